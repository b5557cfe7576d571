// xml_parameter.h - parameter trees as XML elements and back.
//
// A tree is one element: each parameter is an attribute whose name carries
// the type ("arr" for arrays of two or more elements, then "str_", "int8_",
// "int16_", "int32_", "int64_", "bool_", "fp32_" or "fp64_", then the
// parameter name; "int_" is also read, as INT64), each subtree a child
// element named like it. Values: integers in decimal, BOOL "true"/"false",
// FP32 "%.9g", FP64 "%.17g", arrays as comma lists without blanks; a
// one-element array is written as a scalar. Every document the writer
// produces reads back to an equal tree.
//
// The codec owns nothing: wrappers belong to their document, trees to their
// callers. Every refusal is logged once at level 0 without instance and
// returned as its code; a failing parameter or subtree ends the whole
// operation, and what was written or read before it stays. Trees nested
// deeper than kMaxTreeDepth levels below the given one are refused (13) in
// both directions.
#ifndef ZORVA_CORE_FILES_XML_PARAMETER_H
#define ZORVA_CORE_FILES_XML_PARAMETER_H

#include <cstdint>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/files/simple_xml_document.h"

class mlXmlParameter {
 public:
  // Levels of subtrees below the tree handed in that the codec follows.
  static constexpr int32_t kMaxTreeDepth = 64;

  // Writes the tree's parameters (insertion order) as attributes of `node`,
  // then each subtree as a new child element. 13: null node, a subtree name
  // that is not a valid XML name, nesting too deep; 15: a child element
  // could not be added; a parameter's code from Write.
  static mlReturnCode WriteTree(const mlParameterTree& tree, mlSimpleXMLNode_Write_pugixml* node);
  // Writes one parameter as an attribute of `node`. 16: empty name; 9:
  // STRING array; 21: array of no elements or of type 0; 27: scalar of type
  // 0; the setter's code (13 for a name that makes no valid attribute name).
  static mlReturnCode Write(const mlParameter& parameter, mlSimpleXMLNode_Write_pugixml* node);

  // Reads the element's attributes into parameters of `tree` (overwriting
  // those of the same name) and each child element into the subtree of its
  // name (get-or-create: equal names merge). Text and CDATA children carry
  // no parameters and are skipped. 13: null node, nesting too deep; 16:
  // locked tree (nothing read); 15: a parameter or subtree could not be
  // added, or a child could not be visited; an attribute's code from Read.
  static mlReturnCode ReadTree(mlSimpleXMLNode_Read_pugixml* node, mlParameterTree& tree);
  // Reads the named attribute into `parameter` (its name and value are
  // replaced; on failure it is left empty, type 0). 13: null node or empty
  // attribute name; 27: no such attribute, no known prefix or no name after
  // it; else the code of the value reader.
  static mlReturnCode Read(mlSimpleXMLNode_Read_pugixml* node, const char* attributeName, mlParameter& parameter);

  // Splits an attribute name into array marker, type and parameter name
  // (cut to 63 characters, set on `parameter`). False, with *type = 0, for
  // a name without a known prefix or with nothing after the prefix.
  static bool _ParseAttributeName(const char* attributeName, mlParameter& parameter, int32_t* type, bool* isArray);
  // A scalar of `type` from the whole value text (a leading number; what
  // follows it is ignored). INT8 to INT32 keep the low bits of the value
  // read as 64-bit, INT64 saturates. 27: no number, or BOOL other than
  // "true"/"false" (case ignored); 21: type not 1 to 8. An empty text is an
  // empty STRING.
  static mlReturnCode ReadSingleParamFromXMLattribute(int32_t type, const char* text, mlParameter& parameter);
  // An array of `type` from a comma list (each element read like a scalar,
  // blanks before a number skipped; BOOL elements exactly "true"/"false").
  // 13: empty text; 21: STRING or a type not 2 to 8; 27: an element does
  // not read.
  static mlReturnCode ReadArrayFromXMLattributeCSV(int32_t type, const char* text, mlParameter& parameter);

 private:
  mlXmlParameter() = delete;

  static mlReturnCode _WriteTree(const mlParameterTree& tree, mlSimpleXMLNode_Write_pugixml* node, int32_t depth);
  static mlReturnCode _ReadTree(mlSimpleXMLNode_Read_pugixml* node, mlParameterTree& tree, int32_t depth);
  // Read's work once the attribute's value text is known.
  static mlReturnCode _ReadAttribute(const char* attributeName, const char* value, mlParameter& parameter);
};

#endif  // ZORVA_CORE_FILES_XML_PARAMETER_H

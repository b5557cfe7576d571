// simple_xml_document.h - XML document container and node wrappers (pugixml behind them).
//
// A document is made for one root element name and one direction, for good:
// read mode parses a text and hands out read wrappers, write mode builds
// elements and attributes and serialises them to text. Nothing outside this
// unit touches pugixml.
//
// Ownership: the caller owns the document (delete it through the base). The
// document owns every node wrapper it hands out: each call that returns a
// wrapper makes a new one (also for a node that already has one), the
// document registers it and deletes it at Reset or destruction, never the
// caller. A wrapper is invalid after Reset or destruction of its document.
// Wrappers never log; document operations and setters log every refusal once
// and report it by a return code or a null wrapper. All memory, pugixml's
// included, comes from the host allocator; a wrapper that cannot be
// allocated is a null result. A document and its wrappers belong to one
// thread.
#ifndef ZORVA_CORE_FILES_SIMPLE_XML_DOCUMENT_H
#define ZORVA_CORE_FILES_SIMPLE_XML_DOCUMENT_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/return_codes.h"

namespace pugi {
class xml_document;
struct xml_node_struct;
struct xml_parse_result;
}  // namespace pugi

class mlSimpleXMLDocument;

// Document directions.
enum : int32_t {
  ML_XML_DOCUMENT_READ = 0,
  ML_XML_DOCUMENT_WRITE = 1,
};

// True when `name` is a well-formed XML name of the kind this wrapper writes:
// an ASCII letter or '_' first, then ASCII letters, digits, '-', '.' and '_'.
// Null and "" are not.
bool IsValidXmlName(const char* name);

// Base of the node wrappers: registers itself with its document on
// construction, so that the document can delete it. Registration links the
// wrapper into the document's list and allocates nothing, so the only
// allocation of a new wrapper is the wrapper itself.
class mlSimpleXMLNode : public mlHostAllocated {
 public:
  explicit mlSimpleXMLNode(mlSimpleXMLDocument* document);
  virtual ~mlSimpleXMLNode();
  mlSimpleXMLNode(const mlSimpleXMLNode&) = delete;
  mlSimpleXMLNode& operator=(const mlSimpleXMLNode&) = delete;

  mlSimpleXMLDocument* Document() const { return document_; }

 protected:
  mlSimpleXMLDocument* document_;

 private:
  friend class mlSimpleXMLDocument;
  mlSimpleXMLNode* next_registered_;
};

// Read-only view of one node of a parsed document. Text results point into
// the document and stay valid until it is reset or destroyed.
class mlSimpleXMLNode_Read_pugixml : public mlSimpleXMLNode {
 public:
  mlSimpleXMLNode_Read_pugixml(mlSimpleXMLDocument* document, pugi::xml_node_struct* node);
  ~mlSimpleXMLNode_Read_pugixml() override;

  // The element name; "" for nodes without one (text, CDATA). Never null.
  virtual const char* GetName();
  // The node's own value, else the value of its first text or CDATA child;
  // "" when there is none. Never null.
  virtual const char* GetValue();
  // Typed forms of the text above. Without `found` they convert loosely
  // (bool: first character one of 1 t T y Y; integers: decimal or 0x-hex
  // with sign, clamped to 64 bits; floating point: C-locale decimal) and give
  // `def` only when there is no text. With `found`: bool is true for a text
  // starting with '1' or equal to "true", false for one starting with '0' or
  // equal to "false" (case ignored), anything else gives `def` and *found =
  // false; numbers as above, and a missing text or a value equal to the
  // absence marker (-72057594037927937, 1e38f, 1e308) gives `def` and
  // *found = false; otherwise *found = true.
  virtual bool GetValue(bool def, bool* found);
  virtual int64_t GetValue(int64_t def, bool* found);
  virtual float GetValue(float def, bool* found);
  virtual double GetValue(double def, bool* found);
  // The value of the attribute of exactly that name ("" when it has none),
  // or null when the element has no such attribute (or name is null).
  virtual const char* GetAttribute(const char* name);
  // Typed forms on the attribute's value, converting as the typed GetValue.
  virtual bool GetAttribute(const char* name, bool def, bool* found);
  virtual int64_t GetAttribute(const char* name, int64_t def, bool* found);
  virtual float GetAttribute(const char* name, float def, bool* found);
  virtual double GetAttribute(const char* name, double def, bool* found);
  // Empties `names`, then appends every attribute name in document order; 0.
  virtual mlReturnCode GetAttributeNames(mlVector<mlString>& names);
  // Empties `values`, then appends every attribute value in the same order
  // as GetAttributeNames (texts as GetAttribute gives them); 0. Readers of
  // all attributes use it: looking each name up again costs time
  // quadratic in the attribute count.
  mlReturnCode GetAttributeValues(mlVector<const char*>& values);
  // A new wrapper for the first child (the next sibling) with exactly that
  // name, or of any kind when name is null; null when there is none.
  virtual mlSimpleXMLNode_Read_pugixml* FirstChild(const char* name);
  virtual mlSimpleXMLNode_Read_pugixml* NextSibling(const char* name);
  // The number of child nodes with exactly that name (of any kind when name
  // is null). A walk that met fewer children than this ran out of memory
  // for a wrapper (FirstChild / NextSibling answer null then, too).
  uint64_t ChildCount(const char* name);

 private:
  pugi::xml_node_struct* node_;
};

// Builder view of one element of a write-mode document. Refusals are logged
// at level 0 with this wrapper as instance.
class mlSimpleXMLNode_Write_pugixml : public mlSimpleXMLNode {
 public:
  mlSimpleXMLNode_Write_pugixml(mlSimpleXMLDocument* document, pugi::xml_node_struct* node);
  ~mlSimpleXMLNode_Write_pugixml() override;

  // Sets the attribute (replacing the value of an existing one in its place,
  // else appending it). Values: double "%.17g", float "%.9g", integers in
  // decimal, bool "true"/"false", strings as given (escaped on output).
  // 13: null name, name not a valid XML name, null string value; 15: the
  // attribute could not be stored. 0 otherwise.
  virtual mlReturnCode SetAttribute(const char* name, double value);
  virtual mlReturnCode SetAttribute(const char* name, float value);
  virtual mlReturnCode SetAttribute(const char* name, int64_t value);
  virtual mlReturnCode SetAttribute(const char* name, bool value);
  virtual mlReturnCode SetAttribute(const char* name, const char* value);
  virtual mlReturnCode SetAttribute(const char* name, const mlString& value);
  // Sets the element's text content, with the value texts of SetAttribute.
  // 13 for a null text, 15 when the text could not be stored, else 0.
  virtual mlReturnCode SetValue(double value);
  virtual mlReturnCode SetValue(float value);
  virtual mlReturnCode SetValue(int64_t value);
  virtual mlReturnCode SetValue(bool value);
  virtual mlReturnCode SetValue(const char* text);
  // A new wrapper for a new last child element; null (not logged) when the
  // name is not a valid XML name or the element cannot be appended.
  virtual mlSimpleXMLNode_Write_pugixml* AddChild(const char* name);

 private:
  mlReturnCode _SetAttributeText(const char* name, const char* value, const char* kind);
  const char* _ElementName() const;

  pugi::xml_node_struct* node_;
};

// The document container. Operations log their refusals with the document
// as instance.
class mlSimpleXMLDocument : public mlHostAllocated {
 public:
  virtual ~mlSimpleXMLDocument();
  mlSimpleXMLDocument(const mlSimpleXMLDocument&) = delete;
  mlSimpleXMLDocument& operator=(const mlSimpleXMLDocument&) = delete;

  // Deletes every wrapper handed out and empties the document; mode and
  // root name stay. 0.
  virtual mlReturnCode Reset() = 0;
  // Direct file I/O is not part of this build: logs and returns 10.
  virtual mlReturnCode ReadFromFile(const char* file_name) = 0;
  // Parses `text` (UTF-8) after a Reset. 13 for an empty text and 16 in
  // write mode, both before anything changes; parse failures 15, 27 (or 28,
  // 30); 27 for an element with two attributes of one name (not well-formed
  // XML; the message names the attribute and the document is left empty);
  // 26 when no top-level element carries exactly the root name.
  virtual mlReturnCode ReadFromString(const mlString& text) = 0;
  // A new read wrapper of the root element; null in write mode or when no
  // top-level element carries exactly the root name.
  virtual mlSimpleXMLNode_Read_pugixml* GetRootNode() = 0;
  // A new write wrapper of the root element, creating the XML declaration
  // and the root on the first call; null in read mode or out of memory.
  virtual mlSimpleXMLNode_Write_pugixml* CreateRootNode() = 0;
  // Direct file I/O is not part of this build: logs and returns 10.
  virtual mlReturnCode WriteToFile(const char* file_name) = 0;
  // Replaces `out` by the whole document, indented with one tab per level,
  // UTF-8 without byte-order mark. Works in either mode; 0.
  virtual mlReturnCode WriteToString(mlString& out) = 0;
  // ReadFromString on the `length` bytes at `text` (null: none), which the
  // caller keeps: a document text held elsewhere is parsed without being
  // copied into a string first. Same results and log entries.
  virtual mlReturnCode ReadFromText(const char* text, uint64_t length) = 0;

  int32_t Mode() const { return mode_; }
  const mlString& RootName() const { return root_name_; }
  // Wrappers registered right now.
  uint64_t NodeCount() const { return node_count_; }

 protected:
  mlSimpleXMLDocument(const char* root_name, int32_t mode);
  // Deletes every registered wrapper and empties the list.
  void _DeleteNodes();

 private:
  friend class mlSimpleXMLNode;

  // Registered wrappers, newest first.
  mlSimpleXMLNode* nodes_;
  uint64_t node_count_;
  mlString root_name_;
  int32_t mode_;
};

// The pugixml implementation; made by CreateSimpleXMLDocument.
class mlSimpleXMLDocument_pugixml : public mlSimpleXMLDocument {
 public:
  ~mlSimpleXMLDocument_pugixml() override;

  mlReturnCode Reset() override;
  mlReturnCode ReadFromFile(const char* file_name) override;
  mlReturnCode ReadFromString(const mlString& text) override;
  mlSimpleXMLNode_Read_pugixml* GetRootNode() override;
  mlSimpleXMLNode_Write_pugixml* CreateRootNode() override;
  mlReturnCode WriteToFile(const char* file_name) override;
  mlReturnCode WriteToString(mlString& out) override;
  mlReturnCode ReadFromText(const char* text, uint64_t length) override;

  // The return code and message for a pugixml parse result; `what` names
  // the parsed data in the message. 0 and "" for success.
  static mlReturnCode _ParseResultToError(const pugi::xml_parse_result& result, const char* what, mlString& message);

 private:
  friend mlSimpleXMLDocument* CreateSimpleXMLDocument(const char* root_name, int32_t mode);

  mlSimpleXMLDocument_pugixml(const char* root_name, int32_t mode, pugi::xml_document* document);
  mlReturnCode _CheckDocument();
  // The top-level element named exactly like the root, or null.
  pugi::xml_node_struct* _FindRoot() const;

  pugi::xml_document* document_;
};

// A new document for the root element name and mode (ML_XML_DOCUMENT_READ
// or ML_XML_DOCUMENT_WRITE); null for a null or empty root name, a root
// name that is not a valid XML name (logged, 13), another mode, or when
// memory runs out. The caller deletes it.
mlSimpleXMLDocument* CreateSimpleXMLDocument(const char* root_name, int32_t mode);

#endif  // ZORVA_CORE_FILES_SIMPLE_XML_DOCUMENT_H

// xml_serializer.h - the model serializer for XML model documents.
//
// XmlSerializer is the model's serializer component "xml_serializer"
// (created under the root by mlMachineLearningModel::AddSerializer). It
// builds the owning model from an XML document held in the options tree,
// writes the owning model back as one, or only reads the family name. The
// document, as written (one more tab per level, the reader takes any layout
// whitespace; element names exact and case-sensitive):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Zorva_XML_File>
//     <MachineLearningModel modelName="<family>" defaultEngine="<active engine>">
//       <CustomAttributes .../>         the model's custom attributes
//       <AuxiliarySpecifications .../>  the tree "AuxSpecs" of the auxiliary specifications
//       <Configuration .../>            the configuration's tree
//       <Parameters str_engine="<type[::suffix]>" .../>   one per engine
//       <IODistributor str_distributor="<name>" .../>     one per distributor
//
// Each block below "MachineLearningModel" is a parameter tree in the form of
// the XML parameter codec (xml_parameter.h); its two own attributes carry no
// type prefix. "defaultEngine" is written only when there is an active
// engine and the engines are written (subset "all"); engine matrices are
// written one subtree per row.
//
// Options (names and values compare ignoring ASCII case):
//   subset              STRING  "all" (default: absent or not a STRING) or
//                               "configuration" (identifier, configuration,
//                               custom attributes and auxiliary
//                               specifications; no engines, no distributors)
//   mode                STRING  "xmlstring" (text in memory) or "xmlfile"
//                               (files: refused in this build with 10)
//   xmlstring           STRING  read: the document; write: set to it
//   xmlfile             STRING  the file name
//   multipredict_count  integer read: batch rows asked of every engine (1)
//   max_concurrency     integer read: concurrency asked of every engine (1)
//
// Every refusal is logged once at level 0 with the serializer as instance,
// under the step that found it, and returned as its code; the steps above
// add their own entry. A failed read leaves the components made so far in
// the model. Text from the document reaches the log only as a "%s"
// argument. The serializer walks no tree itself: every block goes through
// the codec, which refuses nesting deeper than 64 levels below the block
// with 13. Each call makes its document and deletes it before returning,
// except OpenModelFile, whose document ReadOpenedModel reads and
// CloseModelFile (or the next OpenModelFile, or the destructor) deletes: a
// model file is parsed once per load.
#ifndef ZORVA_CORE_FILES_XML_SERIALIZER_H
#define ZORVA_CORE_FILES_XML_SERIALIZER_H

#include <cstdint>

#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/files/simple_xml_document.h"
#include "zorva_core/model/serializer.h"

class XmlSerializer : public mlMachineLearningModel::Serializer {
 public:
  // Element and attribute names of the document.
  static constexpr const char* kRootElement = "Zorva_XML_File";
  static constexpr const char* kModelElement = "MachineLearningModel";
  static constexpr const char* kModelNameAttribute = "modelName";
  static constexpr const char* kDefaultEngineAttribute = "defaultEngine";
  static constexpr const char* kCustomAttributesElement = "CustomAttributes";
  static constexpr const char* kAuxiliarySpecsElement = "AuxiliarySpecifications";
  static constexpr const char* kConfigurationElement = "Configuration";
  static constexpr const char* kEngineElement = "Parameters";
  static constexpr const char* kDistributorElement = "IODistributor";

  XmlSerializer(mlMachineLearningModel* model, ComposeableObject* parent);
  ~XmlSerializer() override;

  // Opens the document as ReadModel does and returns its "modelName"
  // (26 when missing or empty); the document's codes otherwise.
  mlReturnCode ReadModelName(const mlParameterTree& readParameters, mlString& modelName) override;
  // Writes the owning model. 13 for an invalid subset or mode, 17 without
  // identifier, 22 without configuration, 15 when the document cannot be
  // built, 10 for "xmlfile"; a component's or the codec's code otherwise.
  // With "xmlstring" the text is stored in the options as the STRING
  // "xmlstring" (overwriting).
  mlReturnCode WriteModel(mlParameterTree& writeParameters) override;
  // Builds the owning model (which must not hold a family yet): family,
  // configuration, custom attributes, auxiliary specifications, then (subset
  // "all") the engines, the distributors and the default engine. 13 for an
  // invalid subset, 26 for a document that is no model document, 10 for
  // "xmlfile", the codes of the model and its components otherwise. A
  // required library version newer than this library's is a warning only.
  mlReturnCode ReadModel(const mlParameterTree& readParameters) override;
  // ReadModelName that keeps the parsed document for ReadOpenedModel, which
  // is ReadModel on it (ReadModel itself when nothing is kept).
  mlReturnCode OpenModelFile(const mlParameterTree& readParameters, mlString& modelName) override;
  mlReturnCode ReadOpenedModel(const mlParameterTree& readParameters) override;
  void CloseModelFile() override;

  // The factory's create function for "xml_serializer"; null when memory
  // cannot be had.
  static ComposeableObject* Create(mlMachineLearningModel* model, ComposeableObject* parent);

 private:
  enum Subset : int32_t { kSubsetAll = 0, kSubsetConfiguration = 1, kSubsetInvalid = 2 };

  // "subset" of the options; absent or not a STRING scalar reads as all.
  static Subset _ReadSubset(const mlParameterTree& options);
  // An integer option as a 32-bit value (default 1 when absent or not an
  // integer); values beyond 32 bits saturate rather than wrap.
  static int32_t _ReadCountOption(const mlParameterTree& options, const char* name);

  // The parsed document (owned by the caller from then on) and its
  // "MachineLearningModel" element. On failure nothing is handed out.
  mlReturnCode _OpenXMLforReading(const mlParameterTree* options, mlSimpleXMLDocument** document,
                                  mlSimpleXMLNode_Read_pugixml** modelNode);
  // The same, and the element's "modelName".
  mlReturnCode _OpenXMLandReadModelName(const mlParameterTree* options, mlString& modelName,
                                        mlSimpleXMLDocument** document, mlSimpleXMLNode_Read_pugixml** modelNode);
  // ReadModel after the document is open: takes the document over.
  mlReturnCode _ReadOpenedDocument(const mlParameterTree& readParameters, mlSimpleXMLDocument* document,
                                   mlSimpleXMLNode_Read_pugixml* modelNode, const mlString& modelName);
  // Creates the family and reads custom attributes, auxiliary
  // specifications and the configuration.
  mlReturnCode _CreateModelAndReadConfiguration(const char* modelName, mlSimpleXMLNode_Read_pugixml* modelNode);
  // Creates and reads every engine, then every distributor.
  mlReturnCode _CreateEngineAndReadParameters(const char* modelName, mlSimpleXMLNode_Read_pugixml* modelNode,
                                              int32_t multipredictCount, int32_t maxConcurrency);
  mlReturnCode _WriteModelConfiguration(mlSimpleXMLNode_Write_pugixml* modelNode);
  mlReturnCode _WriteModelParameters(mlSimpleXMLNode_Write_pugixml* modelNode);

  // What OpenModelFile parsed (owned), its model element and model name.
  mlSimpleXMLDocument* openedDocument_ = nullptr;
  mlSimpleXMLNode_Read_pugixml* openedModelNode_ = nullptr;
  mlString openedModelName_;
};

#endif  // ZORVA_CORE_FILES_XML_SERIALIZER_H

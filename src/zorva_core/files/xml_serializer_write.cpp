// xml_serializer_write.cpp - writing a model as an XML model document.
#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/files/xml_parameter.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/identifier.h"
#include "zorva_core/model/multi_engine_io_distributor.h"

namespace {

// Builds the XML document in memory from the owning model and only then hands it out as text or to
// a file. WriteModel sets the attributes of the model element, adds the custom attributes and
// auxiliary specifications itself and leaves the configuration and the engines to two helpers,
// which append to the same element. Components do not produce XML: their data comes as a parameter
// tree, and the codec turns that tree into the content of an element. The element names are the
// constants that reading looks for, so both sides have to change together.
typedef mlSimpleXMLNode_Write_pugixml WriteNode;

// An absent "mode" becomes an empty string and is refused at the end as unknown.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

mlReturnCode XmlSerializer::WriteModel(mlParameterTree& writeParameters) {
  static const char* const kFunction = "XmlSerializer::WriteModel";
  const Subset subset = _ReadSubset(writeParameters);
  if (subset == kSubsetInvalid) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Invalid write subset specified, only 'all' or 'configuration' supported.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlMachineLearningModel* model = GetOwningModel();
  ComposeableObject* identifier =
      ComposeableObject::COC_GetComponentByTypeName(model, mlMachineLearningModel::kTypeIdentifier);
  // Looked up before the document is built: the family name it supplies is the one attribute that
  // reading refuses to do without.
  if (identifier == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_UNKNOWN, kFunction, this,
                 "Cannot retrieve identifier component of machine learning model.");
    return ZORVA_ERROR_MODEL_UNKNOWN;
  }

  // Released on every path.
  mlOwnedPtr<mlSimpleXMLDocument> document(CreateSimpleXMLDocument(kRootElement, ML_XML_DOCUMENT_WRITE));
  if (!document) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Allocation of internal XML document container failed.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  WriteNode* root = document->CreateRootNode();
  if (root == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not write XML root node to internal XML document container.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The nodes are not deleted here; they belong to the document, and its owner releases it on
  // return.
  WriteNode* modelNode = root->AddChild(kModelElement);
  if (modelNode == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this, "Could not write machine learning model node to XML.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }

  mlReturnCode result = modelNode->SetAttribute(
      kModelNameAttribute, static_cast<mlMachineLearningModel::Identifier*>(identifier)->GetFamilyName());
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not write machine learning model name to XML.");
    return result;
  }
  // Only a document that holds the engines names the active one: a reader
  // of the whole document could not activate an engine it never created.
  const mlMachineLearningModel::Engine* active = model->GetActiveEngine();
  // Without an active engine the attribute is left out, and a later read keeps the engine chosen
  // while the model was built.
  if (active != nullptr && subset == kSubsetAll) {
    result = modelNode->SetAttribute(kDefaultEngineAttribute, active->GetName());
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not write machine learning model default engine name to XML.");
      return result;
    }
  }

  // The element is added even when there are no custom attributes. The variable is reused for the
  // next block once this one is written.
  WriteNode* child = modelNode->AddChild(kCustomAttributesElement);
  if (child == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not write machine learning model custom attributes node to XML.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  result = mlXmlParameter::WriteTree(model->GetCustomAttributes(), child);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not write machine learning model custom attributes data to XML.");
    return result;
  }

  // A model without a producer is written as produced by this library.
  model->GetAuxiliarySpecs().SetDefaultProducer();
  mlParameterTree auxSpecs("AuxSpecs");
  // Collected in a local tree first, because the codec writes parameter trees and not components.
  result = model->GetAuxiliarySpecs().WriteToParameterTree(auxSpecs);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this,
                 "Could not write machine learning model auxiliary specifications to parameter tree.");
    return result;
  }
  child = modelNode->AddChild(kAuxiliarySpecsElement);
  if (child == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not write machine learning model auxiliary specifications node to XML.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  result = mlXmlParameter::WriteTree(auxSpecs, child);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this,
                 "Could not write machine learning model auxiliary specifications data to XML.");
    return result;
  }

  // Runs for both subsets. A model without a configuration is found out only in there and ends the
  // write with 22.
  result = _WriteModelConfiguration(modelNode);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not write machine learning model configuration to XML.");
    return result;
  }
  if (subset == kSubsetAll) {
    result = _WriteModelParameters(modelNode);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not write machine learning model engine parameters to XML.");
      return result;
    }
  }

  // The mode is looked at last, after the whole document is built, so a code from a component
  // comes back ahead of the 13 for an unknown mode.
  const char* mode = TextOrEmpty(writeParameters.GetString("mode"));
  if (StrEqualNoCase(mode, "xmlstring")) {
    mlString text;
    result = document->WriteToString(text);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not write machine learning model data structure to XML string.");
      return result;
    }
    // Overwriting lets the same options be used again, for example when they still hold the text
    // of an earlier read. The text is stored only once it is complete, and a failure in the steps
    // above returns with the options unchanged.
    if (writeParameters.AddParameter(mlParameter("xmlstring", text), PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this, "Could not allocate XML string output.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    return ZORVA_OK;
  }
  if (StrEqualNoCase(mode, "xmlfile")) {
    const char* fileName = TextOrEmpty(writeParameters.GetString("xmlfile"));
    // An absent file name arrives here as an empty string. The code of the wrapper is returned as
    // it is, with a log entry added on failure.
    result = document->WriteToFile(fileName);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not write XML to file '%s'.", fileName);
    }
    return result;
  }
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid operation mode for XML serialization.");
  return ZORVA_ERROR_INVALID_PARAMETERS;
}

// Goes in two steps, from the configuration to a local tree and from there to the new element. The
// element is added only once the tree is complete, so a configuration that refuses leaves no empty
// element behind.
mlReturnCode XmlSerializer::_WriteModelConfiguration(WriteNode* modelNode) {
  static const char* const kFunction = "XmlSerializer::_WriteModelConfiguration";
  const mlMachineLearningModel::Configuration* configuration = GetOwningModel()->GetConfiguration();
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kFunction, this,
                 "Could not write model configuration to XML, unable to retrieve model configuration.");
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  mlParameterTree tree("Configuration");
  mlReturnCode result = configuration->WriteToParameterTree(tree);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not save machine learning model to intermediate data structure.");
    return result;
  }
  WriteNode* child = modelNode->AddChild(kConfigurationElement);
  if (child == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not add XML child note for model configuration.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  result = mlXmlParameter::WriteTree(tree, child);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not write model configuration data to XML.");
  }
  return result;
}

// Writes the engines first and the distributors after them, the order in which reading creates
// them. Neither loop writes a name itself: the tree a component gives must hold it, as the STRING
// "engine" or "distributor", because reading refuses a block without it.
mlReturnCode XmlSerializer::_WriteModelParameters(WriteNode* modelNode) {
  static const char* const kFunction = "XmlSerializer::_WriteModelParameters";
  const mlMachineLearningModel* model = GetOwningModel();
  const mlVector<ComposeableObject*> engines =
      ComposeableObject::COC_GetComponentsByMask(model, mlMachineLearningModel::kMaskEngine);
  const mlVector<ComposeableObject*> distributors =
      ComposeableObject::COC_GetComponentsByMask(model, mlMachineLearningModel::kMaskIODistributor);

  // Matrices one subtree per row: the form people can read and edit.
  mlParameterTree writeOptions("WriteOptions");
  // Only engines get this option; distributors are asked to write with no options at all.
  mlParameter flat("flat_matrices");
  flat.SetValue_bool(false);
  if (writeOptions.AddParameter(flat, PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not prepare write options for engine parameters.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }

  // Without the skip a distributor would appear twice, as "Parameters" and as "IODistributor".
  // With two plain engines and one distributor the list holds three entries, and this loop writes
  // two elements.
  for (uint64_t i = 0; i < engines.Count(); ++i) {
    // Distributors carry the engine bit too; they are written below.
    if ((engines[i]->GetTypeMask() & mlMachineLearningModel::kMaskIODistributor) != 0) continue;
    const mlMachineLearningModel::Engine* engine = static_cast<const mlMachineLearningModel::Engine*>(engines[i]);
    // Used for the log entries only.
    const char* name = engine->GetName().CStr();
    WriteNode* child = modelNode->AddChild(kEngineElement);
    if (child == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                   "Could not add XML child note for model parameters of engine '%s'.", name);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    mlParameterTree tree("Parameters");
    // The element is already in the document when this fails, but WriteModel then returns before
    // it produces any output, so a half-filled document is never handed out.
    mlReturnCode result = engine->WriteToParameterTree(tree, &writeOptions);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this,
                   "Could not save model parameters of engine '%s' to intermediate data structure.", name);
      return result;
    }
    result = mlXmlParameter::WriteTree(tree, child);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not write model parameters of engine '%s' to XML.", name);
      return result;
    }
  }

  // This list was selected by the distributor bit, so no entry has to be skipped and the cast
  // below fits each of them.
  for (uint64_t i = 0; i < distributors.Count(); ++i) {
    const mlMachineLearningModel::IODistributor* distributor =
        static_cast<const mlMachineLearningModel::IODistributor*>(distributors[i]);
    const char* name = distributor->GetName().CStr();
    WriteNode* child = modelNode->AddChild(kDistributorElement);
    if (child == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                   "Could not add XML child note for multi-engine I/O distributor '%s'.", name);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    mlParameterTree tree("IODistributor");
    mlReturnCode result = distributor->WriteToParameterTree(tree, nullptr);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this,
                   "Could not save data of multi-engine I/O distributor '%s' to intermediate data structure.", name);
      return result;
    }
    result = mlXmlParameter::WriteTree(tree, child);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not write data of multi-engine I/O distributor '%s' to XML.", name);
      return result;
    }
  }
  // Reached also when the model has neither engines nor distributors; the document then has no
  // such blocks, and reading accepts that.
  return ZORVA_OK;
}

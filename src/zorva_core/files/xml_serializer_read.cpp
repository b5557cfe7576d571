// xml_serializer_read.cpp - building a model from an XML model document.
#include <cstdint>
#include <cstring>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/library_version.h"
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

// Turns an XML model document into the parts of the owning model, in steps that build on each
// other: find the model element, take the family name, create the family and read its
// configuration, create and fill engines and distributors, and last choose the active engine.
// ReadModel and ReadOpenedModel meet in _ReadOpenedDocument and differ in whether the document is
// parsed there or was kept by OpenModelFile. Nodes are borrowed from their document, which has to
// outlive the walks over them. The first refusal ends the read, and nothing created before it is
// undone here.
typedef mlSimpleXMLNode_Read_pugixml ReadNode;

// Gives StrEqualNoCase and ReadFromFile an empty string in place of null when an option is absent.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The first child element of that name into *child (null when there is
// none). 15 when the child exists but no wrapper could be had for it, so
// that running out of memory never reads as a missing element.
mlReturnCode FindChild(ReadNode* node, const char* name, ReadNode** child, const char* function,
                       const void* instance) {
  *child = node->FirstChild(name);
  // A null child with a count of 0 is returned as OK, and the caller decides whether the element
  // was required; a null child with a higher count is the allocation failure.
  if (*child == nullptr && node->ChildCount(name) != 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, function, instance,
                 "Could not allocate access to XML node '%s'.", name);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// Checks that a walk over the children of that name met all of them.
mlReturnCode CheckWalkComplete(ReadNode* node, const char* name, uint64_t visited, const char* function,
                               const void* instance) {
  // A sibling loop ends at null, whether the last element was passed or the next one could not be
  // wrapped. With three "Parameters" elements and a failure on the third, visited is 2 against a
  // count of 3, and the read is refused rather than ending one engine short.
  if (visited == node->ChildCount(name)) return ZORVA_OK;
  ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, function, instance, "Could not allocate access to XML node '%s'.",
               name);
  return ZORVA_ERROR_INTERNAL_ALLOCATION;
}

}  // namespace

// Nothing is kept: the document serves only to reach the attribute. On failure document is still
// null and the delete does nothing.
mlReturnCode XmlSerializer::ReadModelName(const mlParameterTree& readParameters, mlString& modelName) {
  mlSimpleXMLDocument* document = nullptr;
  ReadNode* modelNode = nullptr;
  mlReturnCode result = _OpenXMLandReadModelName(&readParameters, modelName, &document, &modelNode);
  delete document;
  return result;
}

mlReturnCode XmlSerializer::OpenModelFile(const mlParameterTree& readParameters, mlString& modelName) {
  // The previous document goes first, so a failed open leaves nothing kept, and a later
  // ReadOpenedModel parses from its own options instead of reading an older model.
  CloseModelFile();
  mlSimpleXMLDocument* document = nullptr;
  ReadNode* modelNode = nullptr;
  const mlReturnCode result = _OpenXMLandReadModelName(&readParameters, modelName, &document, &modelNode);
  if (result == ZORVA_OK) {
    // Ownership moves to the members only on success. The three are set together because
    // ReadOpenedModel tests the document alone and then relies on the node and the name.
    openedDocument_ = document;
    openedModelNode_ = modelNode;
    openedModelName_ = modelName;
  }
  return result;
}

mlReturnCode XmlSerializer::ReadOpenedModel(const mlParameterTree& readParameters) {
  if (openedDocument_ == nullptr) return ReadModel(readParameters);
  mlSimpleXMLDocument* document = openedDocument_;
  // The order matters: with the member set to null first, CloseModelFile has no document to delete
  // and only clears the node and the name, both copied by then. The document now belongs to
  // _ReadOpenedDocument, which deletes it, so it can be read once and a second call falls back to
  // ReadModel.
  openedDocument_ = nullptr;
  const mlString modelName = openedModelName_;
  ReadNode* modelNode = openedModelNode_;
  CloseModelFile();
  return _ReadOpenedDocument(readParameters, document, modelNode, modelName);
}

mlReturnCode XmlSerializer::ReadModel(const mlParameterTree& readParameters) {
  // A null document asks the shared body to parse one itself and to take the name from it.
  return _ReadOpenedDocument(readParameters, nullptr, nullptr, mlString());
}

mlReturnCode XmlSerializer::_ReadOpenedDocument(const mlParameterTree& readParameters, mlSimpleXMLDocument* opened,
                                                ReadNode* modelNode, const mlString& openedName) {
  static const char* const kFunction = "XmlSerializer::ReadModel";
  // Released on every path from here on.
  mlOwnedPtr<mlSimpleXMLDocument> document(opened);
  // The options are checked before anything is parsed or created, so an invalid subset leaves the
  // model as it was.
  const Subset subset = _ReadSubset(readParameters);
  if (subset == kSubsetInvalid) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Invalid read subset specified, only 'all' or 'configuration' supported.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const int32_t multipredictCount = _ReadCountOption(readParameters, "multipredict_count");
  const int32_t maxConcurrency = _ReadCountOption(readParameters, "max_concurrency");

  mlString modelName = openedName;
  mlReturnCode result = ZORVA_OK;
  if (!document) {
    // The parameters are reused as outputs here. A failed call leaves opened null, so there is
    // nothing to release; after a successful one the owner takes the document and keeps modelNode
    // usable until the return.
    result = _OpenXMLandReadModelName(&readParameters, modelName, &opened, &modelNode);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read machine learning model name from XML.");
      return result;
    }
    document.Reset(opened);
  }

  result = _CreateModelAndReadConfiguration(modelName.CStr(), modelNode);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not read configuration for machine learning model '%s' from XML.",
                 modelName.CStr());
    return result;
  }
  // A whole document can be read this way too: its engine elements and its "defaultEngine" are
  // then ignored, since this read has created no engine to activate.
  if (subset == kSubsetConfiguration) return ZORVA_OK;

  result = _CreateEngineAndReadParameters(modelName.CStr(), modelNode, multipredictCount, maxConcurrency);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not read engines for machine learning model '%s' from XML.",
                 modelName.CStr());
    return result;
  }

  // Without the attribute the model keeps the engine its building chose.
  const char* defaultEngine = modelNode->GetAttribute(kDefaultEngineAttribute);
  // An empty attribute counts as an absent one. The activation stands after both walks because the
  // engine it names has to exist by then.
  if (defaultEngine != nullptr && defaultEngine[0] != '\0') {
    result = GetOwningModel()->SetActiveEngine(defaultEngine);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not activate default engine '%s' for machine learning model '%s'.",
                   defaultEngine, modelName.CStr());
      return result;
    }
  }
  return ZORVA_OK;
}

mlReturnCode XmlSerializer::_OpenXMLforReading(const mlParameterTree* options, mlSimpleXMLDocument** document,
                                               ReadNode** modelNode) {
  static const char* const kFunction = "XmlSerializer::_OpenXMLforReading";
  *document = nullptr;
  *modelNode = nullptr;
  if (options == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Cannot open and read XML, missing internal parameter structure.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The owner deletes the document on each early return below; only the Release at the end hands
  // it to the caller, together with the node that points into it.
  mlOwnedPtr<mlSimpleXMLDocument> opened(CreateSimpleXMLDocument(kRootElement, ML_XML_DOCUMENT_READ));
  if (!opened) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Allocation of internal XML document container failed.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // An absent mode becomes an empty string, matches neither name and so ends at the missing root
  // with 26, not with the 13 that WriteModel gives for an unknown mode.
  const char* mode = TextOrEmpty(options->GetString("mode"));
  if (StrEqualNoCase(mode, "xmlstring")) {
    // The parser reads up to the first zero byte, as the wrapper documents.
    const char* text = options->GetString("xmlstring");
    // The length is taken only from a present text, since strlen must not be given null; an absent
    // one goes on as null with length 0, and the code of the wrapper decides.
    const mlReturnCode result = opened->ReadFromText(text, text != nullptr ? std::strlen(text) : 0);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this,
                   "Cannot read XML, operation mode is set to 'xmlstring' yet not XML data string is provided.");
      return result;
    }
  } else if (StrEqualNoCase(mode, "xmlfile")) {
    const mlReturnCode result = opened->ReadFromFile(TextOrEmpty(options->GetString("xmlfile")));
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Cannot open XML file, no filename is provided.");
      return result;
    }
  }
  // Any other mode has read nothing, so the root is missing below.
  ReadNode* root = opened->GetRootNode();
  if (root == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "The XML data has no valid ZORVA XML root node.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  ReadNode* model = nullptr;
  // The first model element is the one used, and further ones are left unread.
  mlReturnCode result = FindChild(root, kModelElement, &model, kFunction, this);
  if (result != ZORVA_OK) return result;
  if (model == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "The ZORVA XML root node has no child nodes.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  *modelNode = model;
  *document = opened.Release();
  return ZORVA_OK;
}

mlReturnCode XmlSerializer::_OpenXMLandReadModelName(const mlParameterTree* options, mlString& modelName,
                                                     mlSimpleXMLDocument** document, ReadNode** modelNode) {
  static const char* const kFunction = "XmlSerializer::_OpenXMLandReadModelName";
  mlSimpleXMLDocument* openedDocument = nullptr;
  ReadNode* model = nullptr;
  *document = nullptr;
  *modelNode = nullptr;
  mlReturnCode result = _OpenXMLforReading(options, &openedDocument, &model);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not open XML and parse XML for machine learning model name.");
    return result;
  }
  // Taken over at once, because the two refusals below would otherwise leak the document.
  mlOwnedPtr<mlSimpleXMLDocument> opened(openedDocument);
  const char* name = model->GetAttribute(kModelNameAttribute);
  if (name == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Could not find a machine learning model name in the XML data.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (name[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Could not find a valid machine learning model name in the XML data (empty name).");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Written only after both checks, so the caller's string keeps its old value on a refusal.
  modelName = name;
  *modelNode = model;
  *document = opened.Release();
  return ZORVA_OK;
}

// CreateModel has to run first, because the three blocks are read into the model it sets up.
// Custom attributes and auxiliary specifications may be absent from the document, the
// configuration may not.
mlReturnCode XmlSerializer::_CreateModelAndReadConfiguration(const char* modelName, ReadNode* modelNode) {
  static const char* const kFunction = "XmlSerializer::_CreateModelAndReadConfiguration";
  if (modelNode == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "XML node for reading not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlMachineLearningModel* model = GetOwningModel();
  mlReturnCode result = model->CreateModel(modelName);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not create machine learning model '%s' to read configuration.",
                 modelName);
    return result;
  }
  mlMachineLearningModel::Configuration* configuration = model->GetConfiguration();
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kFunction, this,
                 "Cannot retrieve configuration component of machine learning model to read in configuration data.");
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }

  ReadNode* child = nullptr;
  result = FindChild(modelNode, kCustomAttributesElement, &child, kFunction, this);
  if (result != ZORVA_OK) return result;
  if (child != nullptr) {
    // Read straight into the model's own tree, unlike the two blocks below, which pass through a
    // local tree that their component then interprets.
    result = mlXmlParameter::ReadTree(child, model->GetCustomAttributes());
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read custom attributes data structure from XML.");
      return result;
    }
  }

  result = FindChild(modelNode, kAuxiliarySpecsElement, &child, kFunction, this);
  if (result != ZORVA_OK) return result;
  if (child != nullptr) {
    mlParameterTree auxSpecs("AuxSpecs");
    result = mlXmlParameter::ReadTree(child, auxSpecs);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read auxiliary specifications data structure from XML.");
      return result;
    }
    result = model->GetAuxiliarySpecs().ReadFromParameterTree(auxSpecs);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read auxiliary specifications parameters.");
      return result;
    }
    LibraryVersion required;
    model->GetAuxiliarySpecs().GetRequiredVersion(required);
    const LibraryVersion& own = GetLibraryVersion();
    // Compared only when the model states a version. An equal or older one passes without a log
    // entry, and a newer one is logged while the result stays OK.
    if (required.IsSet() && required > own) {
      // A warning only: the model may still work with this library.
      ML_LOG_WARNING(ZORVA_ERROR_VERSION_MISMATCH, kFunction, this,
                     "Model expects %s version %s, but implementation provides version %s", kLibraryProductText,
                     required.GetText(), own.GetText());
    }
  }

  result = FindChild(modelNode, kConfigurationElement, &child, kFunction, this);
  if (result != ZORVA_OK) return result;
  // Unlike the two blocks above, this one is required, so a null child is refused although
  // FindChild returned OK.
  if (child == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "Could not find a configuration node in XML data.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  mlParameterTree tree("Configuration");
  result = mlXmlParameter::ReadTree(child, tree);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not read configuration data structure from XML.");
    return result;
  }
  result = configuration->ReadFromParameterTree(tree);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Failed to read configuration structure for machine learning model '%s'.",
                 modelName);
  }
  return result;
}

// Makes two walks over the children of the model element, engines and then distributors. In each
// pass the block is read into a tree, the component named in it is created, looked up again by its
// full name and filled from the same tree. The look-up is needed because the adding call returns
// only a code.
mlReturnCode XmlSerializer::_CreateEngineAndReadParameters(const char* modelName, ReadNode* modelNode,
                                                           int32_t multipredictCount, int32_t maxConcurrency) {
  static const char* const kFunction = "XmlSerializer::_CreateEngineAndReadParameters";
  if (modelNode == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "XML node for reading not specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlMachineLearningModel* model = GetOwningModel();
  ComposeableObject* identifierComponent =
      ComposeableObject::COC_GetComponentByTypeName(model, mlMachineLearningModel::kTypeIdentifier);
  if (identifierComponent == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_UNKNOWN, kFunction, this,
                 "Cannot retrieve identifier component of machine learning model to read in model parameter data.");
    return ZORVA_ERROR_MODEL_UNKNOWN;
  }
  const mlString& familyName = static_cast<mlMachineLearningModel::Identifier*>(identifierComponent)->GetFamilyName();
  // Guards against filling a family other than the one the document names. Case is ignored, so
  // "MyNet" in the document matches "mynet" in the identifier.
  if (!StrEqualNoCase(familyName.CStr(), modelName)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Retrieved machine learning model does not match XML data, expected '%s' from XML, found '%s' in "
                 "identifier.",
                 modelName, familyName.CStr());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }

  // One tree serves every engine element and is cleared before each, so no value of one engine can
  // reach the next.
  mlParameterTree working("Parameters");
  uint64_t visited = 0;
  for (ReadNode* element = modelNode->FirstChild(kEngineElement); element != nullptr;
       element = element->NextSibling(kEngineElement)) {
    ++visited;
    working.Clear();
    mlReturnCode result = mlXmlParameter::ReadTree(element, working);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read parameter structure for engine parameter set.");
      return result;
    }
    // The name is stored in the block itself, as the attribute "str_engine"; without it there is
    // no type to create.
    const char* engineName = working.GetString("engine");
    if (engineName == nullptr || engineName[0] == '\0') {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "Invalid engine name found in XML.");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    mlString typeName, suffix;
    // A stored name "TypeA::left" gives the type "TypeA" and the suffix "left". AddEngine gets the
    // type, the creation tree carries the suffix, and the look-up uses the whole "TypeA::left".
    SplitComponentName(engineName, typeName, suffix);

    mlParameterTree creation("EngineParameters");
    if (!suffix.Empty() && creation.AddParameter(mlParameter("name_suffix", suffix.CStr()), PARAM_ADD_OVERWRITE) ==
                               nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                   "Could not add name suffix parameter to internal engine creation structure.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    // Only counts above 1 are passed on: 1, 0 and negative values leave the entry out, as if no
    // count had been given. An option of 8 adds the entry with 8 for every engine in the document.
    if (multipredictCount > 1) {
      mlParameter count("multipredict_count");
      count.SetValue_int64(multipredictCount);
      if (creation.AddParameter(count, PARAM_ADD_OVERWRITE) == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                     "Could not add multipredict count parameter to internal engine creation structure.");
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
    }
    if (maxConcurrency > 1) {
      mlParameter concurrency("max_concurrency");
      concurrency.SetValue_int64(maxConcurrency);
      if (creation.AddParameter(concurrency, PARAM_ADD_OVERWRITE) == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                     "Could not add maximum concurrency parameter to internal engine creation structure.");
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
    }
    // The engine takes the memory its configuration claims: the stored
    // data must back the claim before it is created.
    result = model->CheckStoredEngineTree(typeName.CStr(), working);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read XML parameter data for engine '%s'.", engineName);
      return result;
    }
    // With no suffix and both counts at 1 the tree is empty, and null is passed instead.
    const bool withCreation = creation.ParameterCount() != 0 || creation.SubtreeCount() != 0;
    result = model->AddEngine(typeName.CStr(), withCreation ? &creation : nullptr);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Failed to create raw engine '%s' during XML read.", typeName.CStr());
      return result;
    }
    // The full name is searched, suffix included, which tells apart two engines of one type.
    ComposeableObject* created = model->FindEngineByName(engineName);
    if (created == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                   "Could not retrieve newly created engine '%s' during XML read.", engineName);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    // Fills the newly created engine with its stored data, the same tree that
    // CheckStoredEngineTree has accepted above.
    result = static_cast<mlMachineLearningModel::Engine*>(created)->ReadFromParameterTree(working);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read XML parameter data for engine '%s'.", engineName);
      return result;
    }
  }
  // Checked before the distributors start, so a walk cut short is reported as 15 and not taken for
  // the end of the engines.
  mlReturnCode result = CheckWalkComplete(modelNode, kEngineElement, visited, kFunction, this);
  if (result != ZORVA_OK) return result;

  mlParameterTree distributorTree("IODistributor");
  const mlVector<mlString> noEngines;
  // Starts again at 0, since the second check compares against the number of distributor elements
  // alone.
  visited = 0;
  for (ReadNode* element = modelNode->FirstChild(kDistributorElement); element != nullptr;
       element = element->NextSibling(kDistributorElement)) {
    ++visited;
    distributorTree.Clear();
    result = mlXmlParameter::ReadTree(element, distributorTree);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this,
                   "Could not read parameter structure for multi-engine I/O distributor data.");
      return result;
    }
    const char* distributorName = distributorTree.GetString("distributor");
    if (distributorName == nullptr || distributorName[0] == '\0') {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                   "Invalid multi-engine I/O distributor name found in XML.");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    mlString typeName, suffix;
    SplitComponentName(distributorName, typeName, suffix);
    // Only the suffix of the stored name is handed over, with an empty engine list; the content
    // comes from the tree below. The type part of the name counts in the look-up, which uses the
    // stored name whole.
    result = model->AddMultiEngineDistributor("", noEngines, suffix.CStr(), nullptr);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Failed to create raw multi-engine I/O distributor '%s' during XML read.",
                   distributorName);
      return result;
    }
    // Only distributors are searched: a name that belongs to a plain engine
    // must not be read as a distributor.
    ComposeableObject* created =
        ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeIODistributor, distributorName);
    if (created == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                   "Could not retrieve newly created multi-engine I/O distributor '%s' during XML read.",
                   distributorName);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    result = static_cast<mlMachineLearningModel::IODistributor*>(created)->ReadFromParameterTree(distributorTree);
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not read XML parameter data for multi-engine I/O distributor '%s'.",
                   distributorName);
      return result;
    }
  }
  // The last check decides the result: with no distributor elements, visited and the count are
  // both 0 and the read ends with OK.
  return CheckWalkComplete(modelNode, kDistributorElement, visited, kFunction, this);
}

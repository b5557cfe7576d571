// zrq_serializer_read.cpp - a model rebuilt from a ZRQ container.
#include "zorva_core/files/zrq_serializer.h"

#include <cstdio>
#include <cstring>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/library_version.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"

namespace {

// Rebuilds a model from a ZRQ container in two stages: the container is first read whole into
// scratch trees, and only then is the owning model touched. ZrqSerializer_ReadPayload does the
// first stage and _BuildModel the second; ReadModel runs both in one call. OpenModelFile and
// ReadOpenedModel split them across two calls, with the trees held in opened_ between. Building
// follows a fixed order: model, custom attributes, auxiliary specifications, configuration,
// engines, distributors, and last the active engine. The first failing step ends the read with its
// code, and what was added to the model by then stays there.
const char kReadPayload[] = "ZrqSerializer_ReadPayload";
const char kReadModel[] = "ZrqSerializer::ReadModel";

// Accepts only a single, non-null STRING, so callers may use GetString() without further checks.
// An empty string passes; callers that need text test Count() as well.
bool IsStringScalar(const mlParameter* p) {
  return p != nullptr && p->Type() == PARAM_TYPE_STRING && !p->IsArray() && p->GetString() != nullptr;
}

// A count of the payload-info tree: an integer of 0 to 2^32 - 1.
bool ReadCount(const mlParameterTree& info, const char* key, uint32_t* out) {
  const mlParameter* p = info.FindParameter(key);
  bool found = false;
  // An absent parameter gives -1 with `found` still false, so it is refused like a value that
  // cannot be read as an integer.
  const int64_t value = p == nullptr ? -1 : p->GetValue_int64(-1, &found);
  // The range is checked in 64 bits before narrowing: 4294967295 is accepted, while 4294967296 is
  // refused instead of wrapping to 0. On failure *out keeps its old value.
  if (!found || value < 0 || value > int64_t{UINT32_MAX}) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// "subset" of the read parameters: false for a STRING other than "all" and
// "configuration"; *configurationOnly for the latter.
bool ReadSubset(const mlParameterTree& parameters, bool* configurationOnly) {
  *configurationOnly = false;
  const mlParameter* subset = parameters.FindParameter("subset");
  // An absent "subset", or one that is not a single STRING, means "all"; only an unknown text is
  // an error. Case does not matter, so "Configuration" works too.
  if (!IsStringScalar(subset)) return true;
  const mlString text(subset->GetString());
  if (mlString::IsEqualNoCase(text, "all")) return true;
  if (!mlString::IsEqualNoCase(text, "configuration")) return false;
  *configurationOnly = true;
  return true;
}

// Shared by ReadModel and ReadOpenedModel, so that both log and return the same error for a bad
// subset.
mlReturnCode RefuseSubset(const void* serializer) {
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadModel, serializer,
               "Invalid read subset specified, only 'all' or 'configuration' supported.");
  return ZORVA_ERROR_INVALID_PARAMETERS;
}

// An engine-creation count of the read parameters (default 1).
uint32_t ReadCreationCount(const mlParameterTree& parameters, const char* key) {
  const mlParameter* p = parameters.FindParameter(key);
  // The result 1 means "nothing to pass on": _BuildModel hands a count to the engines only when it
  // is above 1.
  return p == nullptr ? 1 : static_cast<uint32_t>(p->GetValue_int64(1, nullptr));
}

// "Engine" or "Distributor" followed by the decimal number.
FixedText64 NumberedName(const char* prefix, uint32_t i) {
  // The longest name is "Distributor4294967295", 21 characters and the terminator, so 64 bytes are
  // enough. The number starts at 1 in the callers, giving "Engine1" first.
  char text[64];
  zorva::FormatText(text, sizeof(text), "%s%u", prefix, i);
  return FixedText64(text);
}

}  // namespace

// Works in two steps on one `reading` object: the payload info is read and checked in full, then
// the payload tree is read. A container with a bad name or bad counts is therefore refused before
// its payload tree is built. The three count pointers may be null when the caller has no use for
// them.
mlReturnCode ZrqSerializer_ReadPayload(const mlParameterTree& readParameters, mlString& modelName, bool skipIntegrity,
                                       mlParameterTree& customAttributes, mlParameterTree& auxiliary,
                                       mlParameterTree& payload, uint32_t* numConfigurations, uint32_t* numEngines,
                                       uint32_t* numDistributors, mlString& defaultEngine) {
  // The password is used where it stands, never copied.
  const mlParameter* key = readParameters.FindParameter("key");
  // A "key" that is not a single STRING counts as no password. The pointer leads into
  // readParameters, which must stay unchanged while `reading` is in use.
  const char* password = IsStringScalar(key) ? key->GetString() : nullptr;
  const uint32_t passwordLength = password != nullptr ? key->Count() : 0;

  mlParameterTree info("PayloadInfo");
  // Verified, decrypted and inflated in one go, each byte hashed once per
  // digest.
  ZrqContainerReading reading(password, passwordLength);
  // The flag is inverted here: ReadPayloadInfoTree is told whether to verify, while the caller
  // says whether to skip.
  mlReturnCode rc = reading.ReadPayloadInfoTree(&readParameters, !skipIntegrity, info);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kReadPayload, nullptr, "Could not read ZRQ payload info parameter structure.");
    return rc;
  }
  const mlParameter* name = info.FindParameter("modelname");
  if (!IsStringScalar(name) || name->Count() == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadPayload, nullptr,
                 "Could not read model name from ZRQ payload info parameter structure.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  uint32_t configurations = 0, engines = 0, distributors = 0;
  const char* countMessage = nullptr;
  // The chain keeps the first problem found. The value of num_configurations is judged only after
  // all three counts could be read, so a container with 2 configurations and no num_distributors
  // reports the missing distributor count.
  if (!ReadCount(info, "num_configurations", &configurations)) {
    countMessage = "Could not read number of configurations from ZRQ payload info parameter structure.";
  } else if (!ReadCount(info, "num_parameters", &engines)) {
    countMessage = "Could not read number of parameters from ZRQ payload info parameter structure.";
  } else if (!ReadCount(info, "num_distributors", &distributors)) {
    countMessage = "Could not read number of distributors from ZRQ payload info parameter structure.";
  } else if (configurations != 1) {
    countMessage = "ZRQ container specified invalid number of model configurations.";
  }
  if (countMessage != nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadPayload, nullptr, "%s", countMessage);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  const mlParameter* defaultName = info.FindParameter("default_engine");
  // An empty name stands for "no default engine", and _BuildModel then activates none.
  defaultEngine = IsStringScalar(defaultName) ? defaultName->GetString() : "";

  const mlParameterTree* custom = info.FindSubtree("CustomAtt");
  // A container without this subtree is valid and leaves the caller's tree as it was. The copy is
  // needed because `info` ends with this function.
  if (custom != nullptr && customAttributes.CopyTree(*custom, PARAM_ADD_OVERWRITE) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadPayload, nullptr,
                 "Could not copy custom attributes from ZRQ container.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  const mlParameterTree* aux = info.FindSubtree("AuxSpecs");
  if (aux != nullptr && auxiliary.CopyTree(*aux, PARAM_ADD_OVERWRITE) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadPayload, nullptr,
                 "Could not copy auxiliary specifications from ZRQ container.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The name and counts are handed out before the payload tree is read. If that last step fails
  // they are already set, so a caller may rely on them only when the result is ZORVA_OK.
  modelName = name->GetString();
  if (numConfigurations != nullptr) *numConfigurations = configurations;
  if (numEngines != nullptr) *numEngines = engines;
  if (numDistributors != nullptr) *numDistributors = distributors;
  return reading.ReadPayloadTree(payload);
}

// Holds a container's content apart from the model, on the stack in ReadModel or on the heap
// behind opened_.
struct ZrqSerializer::Contents : public mlHostAllocated {
  mlParameterTree payload{"Payload"}, custom{"CustomAtt"}, aux{"AuxSpecs"};
  mlString modelName, defaultEngine;
  uint32_t engines = 0, distributors = 0;

  // ZrqSerializer_ReadPayload into these members.
  mlReturnCode Read(const mlParameterTree& readParameters) {
    // Integrity is always verified on this path. The number of configurations is not asked for,
    // since anything but 1 has already been refused.
    return ZrqSerializer_ReadPayload(readParameters, modelName, false, custom, aux, payload, nullptr, &engines,
                                     &distributors, defaultEngine);
  }
};

ZrqSerializer::ZrqSerializer(mlMachineLearningModel* model, ComposeableObject* parent)
    : Serializer(model, parent, "ZrqSerializer") {}

ZrqSerializer::~ZrqSerializer() { CloseModelFile(); }

void ZrqSerializer::CloseModelFile() {
  // Deleting null does nothing, so this may be called at any time and repeatedly. Resetting the
  // pointer prevents a second delete by the destructor and sends ReadOpenedModel back to
  // ReadModel.
  delete opened_;
  opened_ = nullptr;
}

mlReturnCode ZrqSerializer::OpenModelFile(const mlParameterTree& readParameters, mlString& modelName) {
  // The earlier container is dropped first, so a failed open leaves nothing kept, not the trees of
  // another model.
  CloseModelFile();
  Contents* contents = new Contents;
  // Without memory for the kept trees the name is still delivered. opened_ stays null, so the
  // later ReadOpenedModel reads the container again through ReadModel.
  if (contents == nullptr) return ReadModelName(readParameters, modelName);
  const mlReturnCode rc = contents->Read(readParameters);
  if (rc != ZORVA_OK) {
    delete contents;
    return rc;
  }
  modelName = contents->modelName;
  // Ownership passes to opened_ only after a complete read, so a non-null opened_ always holds a
  // whole container.
  opened_ = contents;
  return ZORVA_OK;
}

// The subset and the engine creation counts come from the parameters given here, not from those
// given to OpenModelFile. The container bytes are not looked at again when trees are kept.
mlReturnCode ZrqSerializer::ReadOpenedModel(const mlParameterTree& readParameters) {
  if (opened_ == nullptr) return ReadModel(readParameters);
  bool configurationOnly = false;
  const mlReturnCode rc = ReadSubset(readParameters, &configurationOnly)
                              ? _BuildModel(readParameters, configurationOnly, *opened_)
                              : RefuseSubset(this);
  // The trees are released whatever the outcome, even for a refused subset, so they serve one call
  // only. This must follow _BuildModel, which works on references into them.
  CloseModelFile();
  return rc;
}

ComposeableObject* ZrqSerializer::Create(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new ZrqSerializer(model, parent);
}

mlReturnCode ZrqSerializer::ReadModelName(const mlParameterTree& readParameters, mlString& modelName) {
  mlParameterTree custom("CustomAtt"), aux("AuxSpecs"), payload("Payload");
  mlString defaultEngine;
  // The trees are filled only to be thrown away: the payload is read too, so that a name is
  // reported as good only if the whole container can be read.
  return ZrqSerializer_ReadPayload(readParameters, modelName, false, custom, aux, payload, nullptr, nullptr, nullptr,
                                   defaultEngine);
}

mlReturnCode ZrqSerializer::ReadModel(const mlParameterTree& readParameters) {
  bool configurationOnly = false;
  // The subset is checked before the container is read, so a bad one costs no decryption or
  // inflation and leaves the model untouched.
  if (!ReadSubset(readParameters, &configurationOnly)) return RefuseSubset(this);
  Contents contents;
  const mlReturnCode rc = contents.Read(readParameters);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kReadModel, this, "Could not read the ZRQ machine learning model.");
    return rc;
  }
  return _BuildModel(readParameters, configurationOnly, contents);
}

mlReturnCode ZrqSerializer::_BuildModel(const mlParameterTree& readParameters, bool configurationOnly,
                                        Contents& contents) {
  // The names and trees below are references into `contents`, which must outlive this call.
  mlMachineLearningModel* model = GetOwningModel();
  const mlString& modelName = contents.modelName;
  const mlString& defaultEngine = contents.defaultEngine;
  const mlParameterTree& payload = contents.payload;
  const mlParameterTree& custom = contents.custom;
  const mlParameterTree& aux = contents.aux;
  const uint32_t engines = contents.engines, distributors = contents.distributors;
  mlReturnCode rc = model->CreateModel(modelName.CStr());
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kReadModel, this, "Could not create machine learning model '%s' to read configuration.",
                 modelName.CStr());
    return rc;
  }
  rc = model->GetCustomAttributes().CopyTree(custom, PARAM_ADD_OVERWRITE);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kReadModel, this, "Could not copy over the custom attributes to the machine learning model");
    return rc;
  }
  rc = model->GetAuxiliarySpecs().ReadFromParameterTree(aux);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kReadModel, this, "Could not read the auxiliary specification into the machine learning model");
    return rc;
  }
  LibraryVersion required;
  model->GetAuxiliarySpecs().GetRequiredVersion(required);
  // A model that asks for a newer library is still read: the mismatch is only logged as a warning.
  // An equal or older required version, or none at all, passes silently.
  if (required.IsSet() && required.GetPacked() > GetLibraryVersion().GetPacked()) {
    ML_LOG_WARNING(ZORVA_ERROR_VERSION_MISMATCH, kReadModel, this,
                   "Model expects %s version %s, but implementation provides version %s", kLibraryProductText,
                   required.GetText(), GetLibraryVersion().GetText());
  }

  mlMachineLearningModel::Configuration* configuration = model->GetConfiguration();
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kReadModel, this,
                 "Cannot retrieve configuration component of machine learning model to read in configuration data.");
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  const mlParameterTree* configurationTree = payload.FindSubtree("Configuration1");
  if (configurationTree == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadModel, this,
                 "Cannot retrieve ZRQ configuration component of machine learning model.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  rc = configuration->ReadFromParameterTree(*configurationTree);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kReadModel, this, "Failed to read configuration structure for machine learning model '%s'.",
                 modelName.CStr());
    return rc;
  }
  // The engine trees are skipped here, and so is the default engine, which would name an engine
  // that was not created.
  if (configurationOnly) return ZORVA_OK;

  const uint32_t multipredictCount = ReadCreationCount(readParameters, "multipredict_count");
  const uint32_t maxConcurrency = ReadCreationCount(readParameters, "max_concurrency");
  // The count must be backed by trees numbered without gaps from 1. With a count of 3 and only
  // Engine1 and Engine2 stored, both are added and the read then fails at i = 3. A count of 0
  // skips the loop.
  for (uint32_t i = 1; i <= engines; ++i) {
    const mlParameterTree* engineTree = payload.FindSubtree(NumberedName("Engine", i).CStr());
    if (engineTree == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadModel, this,
                   "Cannot retrieve ZRQ parameter component of machine learning model.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    const mlParameter* engineName = engineTree->FindParameter("engine");
    if (!IsStringScalar(engineName) || engineName->Count() == 0) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadModel, this, "Invalid engine name found in ZRQ.");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    mlString type, suffix;
    // The stored object name is split because creation needs its parts separately: the type goes
    // to AddEngine, the suffix travels as "name_suffix". Both are joined again in fullName to find
    // the engine afterwards.
    SplitComponentName(engineName->GetString(), type, suffix);
    // Built anew for each engine, so that the suffix of one engine cannot reach the next.
    mlParameterTree creation("EngineParameters");
    if (multipredictCount > 1) {
      mlParameter p("multipredict_count");
      p.SetValue_int64(multipredictCount);
      if (creation.AddParameter(p, PARAM_ADD_OVERWRITE) == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadModel, this,
                     "Could not add multipredict count parameter to internal engine creation structure.");
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
    }
    if (maxConcurrency > 1) {
      mlParameter p("max_concurrency");
      p.SetValue_int64(maxConcurrency);
      if (creation.AddParameter(p, PARAM_ADD_OVERWRITE) == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadModel, this,
                     "Could not add maximum concurrency parameter to internal engine creation structure.");
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
    }
    if (!suffix.Empty() && creation.AddParameter(mlParameter("name_suffix", suffix), PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadModel, this,
                   "Could not add name suffix parameter to internal engine creation structure.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const mlString fullName = COC_BuildObjectName(type.CStr(), suffix.CStr());
    // The engine takes the memory its configuration claims: the stored
    // data must back the claim before it is created.
    rc = model->CheckStoredEngineTree(type.CStr(), *engineTree);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kReadModel, this, "Could not read ZRQ parameter data for engine '%s'.", fullName.CStr());
      return rc;
    }
    // Null is passed when there is nothing to say. With multipredict_count 4, max_concurrency 1
    // and no suffix, the tree holds one parameter; with both counts at 1 and no suffix, null is
    // passed.
    rc = model->AddEngine(type.CStr(), creation.ParameterCount() != 0 ? &creation : nullptr);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kReadModel, this, "Failed to create raw engine '%s' during ZRQ read.", type.CStr());
      return rc;
    }
    // AddEngine returns only a code, so the new engine is looked up by its full name. It has no
    // stored data until ReadFromParameterTree fills it below.
    ComposeableObject* created = model->FindEngineByName(fullName.CStr());
    if (created == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadModel, this,
                   "Could not retrieve newly created engine '%s' during ZRQ read.", fullName.CStr());
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    rc = static_cast<mlMachineLearningModel::Engine*>(created)->ReadFromParameterTree(*engineTree);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kReadModel, this, "Could not read ZRQ parameter data for engine '%s'.", fullName.CStr());
      return rc;
    }
  }

  // Runs after all engines are in place and follows the same pattern: find the numbered tree,
  // create an empty object, look it up by name, fill it from the tree.
  for (uint32_t j = 1; j <= distributors; ++j) {
    const mlParameterTree* distributorTree = payload.FindSubtree(NumberedName("Distributor", j).CStr());
    if (distributorTree == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadModel, this,
                   "Cannot retrieve ZRQ distributor component of machine learning model.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    const mlParameter* distributorName = distributorTree->FindParameter("distributor");
    if (!IsStringScalar(distributorName) || distributorName->Count() == 0) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadModel, this,
                   "Invalid multi-engine I/O distributor name found in ZRQ.");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    mlString type, suffix;
    SplitComponentName(distributorName->GetString(), type, suffix);
    // The distributor is created with an empty name and an empty list; its stored state comes from
    // the tree further down. Only the suffix of the stored name is used.
    rc = model->AddMultiEngineDistributor("", mlVector<mlString>(), suffix.CStr(), nullptr);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kReadModel, this, "Failed to create raw multi-engine I/O distributor '%s' during ZRQ read.",
                   distributorName->GetString());
      return rc;
    }
    // The name is built from the fixed distributor type, not from the stored type part.
    // Distributors are found through the same lookup as engines.
    const mlString fullName = COC_BuildObjectName(mlMachineLearningModel::kDistributorTypeName, suffix.CStr());
    ComposeableObject* created = model->FindEngineByName(fullName.CStr());
    if (created == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadModel, this,
                   "Could not retrieve newly created multi-engine I/O distributor '%s' during ZRQ read.",
                   fullName.CStr());
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    rc = static_cast<mlMachineLearningModel::Engine*>(created)->ReadFromParameterTree(*distributorTree);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kReadModel, this, "Could not read ZRQ parameter data for multi-engine I/O distributor '%s'.",
                   fullName.CStr());
      return rc;
    }
  }

  if (!defaultEngine.Empty()) {
    // Comes last because the name can refer to any engine or distributor added above. A name that
    // cannot be activated fails the whole read, although everything else has been built.
    rc = model->SetActiveEngine(defaultEngine.CStr());
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kReadModel, this,
                   "Could not activate default engine '%s' for machine learning model '%s' from ZRQ container.",
                   defaultEngine.CStr(), modelName.CStr());
      return rc;
    }
  }
  return ZORVA_OK;
}

// zrq_serializer_write.cpp - a model written into a ZRQ container.
#include <cstring>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/identifier.h"

namespace {

// Turns the owning model into a ZRQ container in memory and hands it back through the same
// parameter tree that carried the options. WriteModel checks the options, has
// _PrepareModelParameterTrees fill one tree with the model's contents and one with a description
// of them, and passes both to ZrqSerializer_WriteInMemoryFile. The resulting bytes are stored as
// "zrqstring". The first failure ends the write with its return code, and the caller's tree is
// changed only in the last step, so a failed preparation leaves it as it was.
const char kWriteModel[] = "ZrqSerializer::WriteModel";
const char kPrepare[] = "ZrqSerializer::_PrepareModelParameterTrees";

// Lets an option of the wrong type count as absent: a missing parameter, another type, an array or
// a null text all give false. The null test has to come first, since the later ones dereference p.
// Callers may use GetString() only after this returned true.
bool IsStringScalar(const mlParameter* p) {
  return p != nullptr && p->Type() == PARAM_TYPE_STRING && !p->IsArray() && p->GetString() != nullptr;
}

// Joins prefix and number into a subtree name: "Engine" and 1 give "Engine1".
FixedText64 NumberedName(const char* prefix, uint32_t i) {
  char text[64];
  zorva::FormatText(text, sizeof(text), "%s%u", prefix, i);
  return FixedText64(text);
}

// Returns false when the tree hands back no parameter, so several calls can be chained in one
// condition that stops at the first failure.
bool AddInt64(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return tree.AddParameter(p, PARAM_ADD_OVERWRITE) != nullptr;
}

// Compares addresses, not names: two components with equal names are still different entries.
bool Contains(const mlVector<ComposeableObject*>& list, const ComposeableObject* component) {
  for (const ComposeableObject* c : list) {
    if (c == component) return true;
  }
  return false;
}

}  // namespace

mlReturnCode ZrqSerializer::WriteModel(mlParameterTree& writeParameters) {
  bool configurationOnly = false;
  // Without a usable "subset" the whole model is written. "configuration", in upper or lower case,
  // leaves out engines and distributors, and a text other than the two known ones is refused
  // instead of being taken for "all".
  const mlParameter* subset = writeParameters.FindParameter("subset");
  if (IsStringScalar(subset)) {
    const mlString text(subset->GetString());
    configurationOnly = mlString::IsEqualNoCase(text, "configuration");
    if (!configurationOnly && !mlString::IsEqualNoCase(text, "all")) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteModel, this,
                   "Invalid write subset specified, only 'all' or 'configuration' supported.");
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  // A write that stores nothing must not report success.
  const mlParameter* mode = writeParameters.FindParameter("mode");
  const mlString modeText(IsStringScalar(mode) ? mode->GetString() : "");
  // Recognised separately so that the caller can tell a mode this build does not offer from a
  // misspelled one: the two get different return codes.
  if (mlString::IsEqualNoCase(modeText, "zrqfile")) {
    ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, kWriteModel, this,
                 "ZRQ direct file I/O is deactivated in Vantrel RT build.");
    return ZORVA_ERROR_BUILD_DEACTIVATED;
  }
  // From here on the mode is known to be "zrqstring", the one that returns the container in the
  // parameter tree.
  if (!mlString::IsEqualNoCase(modeText, "zrqstring")) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kWriteModel, this, "Invalid operation mode for ZRQ serialization.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }

  const mlParameter* compressionOption = writeParameters.FindParameter("compression");
  // Compression is on unless the caller turns it off; a missing option means true.
  const bool compress = compressionOption == nullptr ? true : compressionOption->GetValue_bool(true, nullptr);
  // The password is used where it stands, never copied.
  const mlParameter* key = writeParameters.FindParameter("key");
  // This pointer refers to text inside writeParameters, so that tree must not be changed before
  // the container is built. Adding "zrqstring" further down comes after its last use.
  const char* password = IsStringScalar(key) ? key->GetString() : nullptr;
  const uint32_t passwordLength = password != nullptr ? key->Count() : 0;

  mlParameterTree payloadInfo("PayloadInfo"), payload("Payload");
  // The configuration is part of both subsets; only the engines and distributors depend on the
  // option. Both trees are local, so whatever a failed preparation left in them is dropped on
  // return.
  mlReturnCode rc = _PrepareModelParameterTrees(true, !configurationOnly, payload, payloadInfo);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kWriteModel, this, "Could not prepare the data structures for ZRQ output.");
    return rc;
  }
  mlVector<uint8_t> container;
  // The description goes first and the payload second here, the reverse of the preparation call
  // above. Both have the same type, so the compiler would not notice a swap.
  rc = ZrqSerializer_WriteInMemoryFile(payloadInfo, payload, container, compress, passwordLength != 0, password,
                                       passwordLength);
  if (rc != ZORVA_OK) {
    ML_LOG_ERROR(rc, kWriteModel, this, "Could not prepare the ZRQ stream.");
    return rc;
  }
  mlParameter stored("zrqstring");
  // The length is passed explicitly because the container is binary: a zero byte inside it would
  // end a plain C string early. Overwrite mode lets the same tree be used for a second write,
  // which replaces the earlier result.
  stored.SetValue_str(reinterpret_cast<const char*>(container.Data()), container.Count());
  if (writeParameters.AddParameter(stored, PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteModel, this,
                 "Could not store the ZRQ container in the write parameters.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// Fills payload with the numbered subtrees and payloadInfo with the counts and names describing
// them. The counts are taken while the subtrees are written, so payloadInfo is filled last. On an
// error return both trees may be partly filled and must not be used.
mlReturnCode ZrqSerializer::_PrepareModelParameterTrees(bool withConfiguration, bool withEngines,
                                                        mlParameterTree& payload, mlParameterTree& payloadInfo) {
  mlMachineLearningModel* model = GetOwningModel();
  ComposeableObject* identifier =
      ComposeableObject::COC_GetComponentByTypeName(model, mlMachineLearningModel::kTypeIdentifier);
  if (identifier == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_UNKNOWN, kPrepare, this,
                 "Cannot retrieve identifier component of machine learning model.");
    return ZORVA_ERROR_MODEL_UNKNOWN;
  }
  // A reference into the identifier component, not a copy; it is read again when "modelname" is
  // stored. The cast relies on the lookup by type name above.
  const mlString& modelName = static_cast<mlMachineLearningModel::Identifier*>(identifier)->GetFamilyName();

  // Becomes 1 only after the configuration was written. A configuration-only write therefore
  // stores the counts 1, 0 and 0.
  int64_t configurations = 0;
  if (withConfiguration) {
    const mlMachineLearningModel::Configuration* configuration = model->GetConfiguration();
    if (configuration == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kPrepare, this, "Unable to retrieve model configuration.");
      return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
    }
    mlParameterTree* tree = payload.AddSubtree("Configuration1");
    if (tree == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                   "Could not creation configuration parameter structure.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const mlReturnCode rc = configuration->WriteToParameterTree(*tree);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, kPrepare, this, "Could not save machine learning model to intermediate data structure.");
      return rc;
    }
    configurations = 1;
  }

  uint32_t engineCount = 0;
  uint32_t distributorCount = 0;
  if (withEngines) {
    // Both lists are fetched before the loops, because the engine loop needs the distributors to
    // know which components to pass over.
    const mlVector<ComposeableObject*> engines =
        ComposeableObject::COC_GetComponentsByMask(model, mlMachineLearningModel::kMaskEngine);
    const mlVector<ComposeableObject*> distributors =
        ComposeableObject::COC_GetComponentsByMask(model, mlMachineLearningModel::kMaskIODistributor);
    mlParameterTree writeOptions("WriteOptions");
    // Built once and shared by the engines written below; the distributors are written without
    // options.
    mlParameter flat("flat_matrices");
    flat.SetValue_bool(true);
    if (writeOptions.AddParameter(flat, PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                   "Could not creation configuration parameter structure.");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    for (ComposeableObject* component : engines) {
      // A component can match both masks and would otherwise be stored twice. With engines A, D, B
      // and distributor D, A becomes "Engine1", B "Engine2" and D "Distributor1", giving the
      // counts 2 and 1. A skipped component uses up no number.
      if (Contains(distributors, component)) continue;
      // The temporary name lives until the end of this statement, so the pointer from CStr() is
      // valid during the call but must not be kept beyond it.
      mlParameterTree* tree = payload.AddSubtree(NumberedName("Engine", engineCount + 1).CStr());
      if (tree == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                     "Could not creation configuration parameter structure.");
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
      const mlReturnCode rc =
          static_cast<const mlMachineLearningModel::Engine*>(component)->WriteToParameterTree(*tree, &writeOptions);
      if (rc != ZORVA_OK) {
        ML_LOG_ERROR(rc, kPrepare, this,
                     "Could not save model parameters of engine '%s' to intermediate data structure.",
                     component->GetName().CStr());
        return rc;
      }
      // Counted only after a successful write, which keeps the numbers without gaps and the count
      // equal to the last number used.
      ++engineCount;
    }
    for (ComposeableObject* component : distributors) {
      mlParameterTree* tree = payload.AddSubtree(NumberedName("Distributor", distributorCount + 1).CStr());
      if (tree == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                     "Could not creation configuration parameter structure.");
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
      // Distributors are written through the Engine interface too, so a component matching the
      // distributor mask has to be an Engine for this cast to hold.
      const mlReturnCode rc =
          static_cast<const mlMachineLearningModel::Engine*>(component)->WriteToParameterTree(*tree, nullptr);
      if (rc != ZORVA_OK) {
        ML_LOG_ERROR(rc, kPrepare, this,
                     "Could not save data of multi-engine I/O distributor '%s' to intermediate data structure.",
                     component->GetName().CStr());
        return rc;
      }
      ++distributorCount;
    }
  }

  // "num_parameters" holds the number of engine subtrees, not of single parameters.
  if (payloadInfo.AddParameter(mlParameter("modelname", modelName), PARAM_ADD_OVERWRITE) == nullptr ||
      !AddInt64(payloadInfo, "num_configurations", configurations) ||
      !AddInt64(payloadInfo, "num_parameters", engineCount) ||
      !AddInt64(payloadInfo, "num_distributors", distributorCount)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                 "Could not prepare ZRQ payload information structure.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Only a container that holds the engines names the active one: a reader
  // could not activate an engine it never created.
  const mlString activeEngine = model->GetActiveEngineName();
  if (withEngines && !activeEngine.Empty() &&
      payloadInfo.AddParameter(mlParameter("default_engine", activeEngine), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                 "Could not write machine learning model default engine name to ZRQ payload information structure.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The subtree is added even when the model has no custom attributes to copy.
  mlParameterTree* custom = payloadInfo.AddSubtree("CustomAtt");
  if (custom == nullptr || custom->CopyTree(model->GetCustomAttributes(), PARAM_ADD_OVERWRITE) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                 "Could not write machine learning model custom attributes to ZRQ payload information structure.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  mlParameterTree* aux = payloadInfo.AddSubtree("AuxSpecs");
  // Has to run before the specs are written below, or the stored copy would lack what it sets.
  model->GetAuxiliarySpecs().SetDefaultProducer();
  if (aux == nullptr || model->GetAuxiliarySpecs().WriteToParameterTree(*aux) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kPrepare, this,
                 "Could not write machine learning model auxiliary attributes to ZRQ payload information structure.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

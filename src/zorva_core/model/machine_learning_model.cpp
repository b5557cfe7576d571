// machine_learning_model.cpp - the model container: building, reading,
// the active engine and the guarded predictions.
#include "zorva_core/model/machine_learning_model.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/fp_exception_guard.h"
#include "zorva_core/model/identifier.h"
#include "zorva_core/model/ml_root_component.h"
#include "zorva_core/model/multi_engine_io_distributor.h"
#include "zorva_core/model/serializer.h"

namespace {

// Keeps a model as a tree of components: identifier and serializers below the root, the
// configuration below the identifier, engines and distributors below the configuration. Building
// follows that order, CreateModel before AddEngine, and AddMultiEngineDistributor needs an active
// engine first; ReadModel has a serializer read a stored model instead. activeEngine_ is a
// borrowed pointer into the tree, set by SetActiveEngine and dropped by Clear. The calls for
// options, transformation, data specification and prediction forward to that engine and return
// ZORVA_ERROR_MODEL_HAS_NO_ENGINE or, for JSON options, an invalid-parameter code when there is
// none.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A record that leaves every value as it is: none, or scalings all 1 and
// offsets all 0.
bool IsIdentity(const mlIOTransformation::Transformation& record) {
  if (!record.IsSet()) return true;
  // Values are compared exactly, so a scaling of 0.999 counts as a change; scalings {1, 1} with
  // offsets {0, 0.5} give false. An empty list passes its loop. ReadModel relies on the answer to
  // choose between a warning and a failure.
  for (double s : record.scalings) {
    if (s != 1.0) return false;
  }
  for (double o : record.offsets) {
    if (o != 0.0) return false;
  }
  return true;
}

// True for a family or serializer name the tables list without a create
// function.
bool IsKnownButNotBuilt(mlComponentFactory::Role role, const char* typeName) {
  // A name missing from the table gives false too, so the callers pass it to COC_CreateComponent
  // just like one that can be built.
  const mlComponentFactoryEntry* entry = mlComponentFactory::Find(role, typeName);
  return entry != nullptr && entry->create == nullptr;
}

bool AddStringParameter(mlParameterTree& tree, const char* name, const char* text) {
  return tree.AddParameter(mlParameter(name, text), PARAM_ADD_OVERWRITE) != nullptr;
}

}  // namespace

// --- Life cycle --------------------------------------------------------------------

mlMachineLearningModel::mlMachineLearningModel() : activeEngine_(nullptr), customAttributes_("CustomAttributes") {
  // The types are registered in the constructor, before any member that creates or looks up
  // components of this model can run.
  ComposeableObject::COC_RegisterComponentType(this, kTypeIdentifier);
  ComposeableObject::COC_RegisterComponentType(this, kTypeConfiguration);
  ComposeableObject::COC_RegisterComponentType(this, kTypeEngine);
  ComposeableObject::COC_RegisterComponentType(this, kTypeLearner);
  ComposeableObject::COC_RegisterComponentType(this, kTypeSerializer);
  ComposeableObject::COC_RegisterComponentType(this, kTypeIODistributor);
  ML_LOG_VERBOSE(ZORVA_OK, "mlMachineLearningModel::mlMachineLearningModel", this,
                 "Instantiated machine learning model container (model adr: %s).", PointerToText(this).CStr());
}

mlMachineLearningModel::~mlMachineLearningModel() {
  // The name is read from the identifier component, which Clear destroys; taken later, it would be
  // the placeholder of GetModelTypeName.
  mlString name = GetModelTypeName();
  Clear();
  ML_LOG_VERBOSE(ZORVA_OK, "mlMachineLearningModel::~mlMachineLearningModel", this,
                 "Destroyed machine learning model '%s' (model adr: %s).", name.CStr(), PointerToText(this).CStr());
}

void mlMachineLearningModel::Clear() {
  mlString name = GetModelTypeName();
  // Dropped before the components are destroyed, so the pointer does not refer to a dead engine at
  // any time during the teardown.
  activeEngine_ = nullptr;
  DestroyAllComponents();
  ML_LOG_VERBOSE(ZORVA_OK, "mlMachineLearningModel::Clear", this,
                 "Cleared machine learning model '%s' (model adr: %s).", name.CStr(), PointerToText(this).CStr());
}

// Creates the root on first need, so CreateModel and AddSerializer can come in either order; later
// calls return the root that is already set.
mlMachineLearningModel::MLRootComponent* mlMachineLearningModel::_GetOrCreateRoot() {
  if (GetRoot() == nullptr) {
    MLRootComponent* root = new MLRootComponent(this);
    if (root == nullptr) return nullptr;
    SetRoot(root);
  }
  return GetRootComponent();
}

mlMachineLearningModel::MLRootComponent* mlMachineLearningModel::GetRootComponent() const {
  // The cast is not checked at run time: it holds because _GetOrCreateRoot sets an MLRootComponent
  // as the root. A null root stays null.
  return static_cast<MLRootComponent*>(GetRoot());
}

// Stands in for COC_CreateComponent in the conditionals of CreateModel and AddSerializer. Since it
// logs and also returns the code, both branches run into the same result check, which adds an
// entry saying what was being created.
mlReturnCode mlMachineLearningModel::_RefuseNotBuilt(const char* function, const char* typeName) {
  ML_LOG_ERROR(ZORVA_ERROR_COC_UNKNOWN_COMPONENT, function, this, "The component '%s' is unknown and cannot be created.",
               typeName);
  return ZORVA_ERROR_COC_UNKNOWN_COMPONENT;
}

mlMachineLearningModel::Engine* mlMachineLearningModel::_AsEngine(ComposeableObject* component) {
  // Both tests have to pass: the mask marks the component as an engine, the cast confirms its C++
  // type. Null is accepted, so the result of a failed look-up can be handed in directly, as
  // FindEngineByName does.
  if (component == nullptr || (component->GetTypeMask() & kMaskEngine) == 0) return nullptr;
  return dynamic_cast<Engine*>(component);
}

// --- Building ------------------------------------------------------------------------

mlReturnCode mlMachineLearningModel::CreateModel(const char* familyTypeName) {
  static const char* const kFunction = "mlMachineLearningModel::CreateModel";
  // Null becomes an empty string, because the text goes into a table look-up and into "%s"
  // arguments.
  const char* family = TextOrEmpty(familyTypeName);
  MLRootComponent* root = _GetOrCreateRoot();
  if (root == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this, "Could not initialized model root element.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The listed-but-not-buildable case is sorted out before the creation, so COC_CreateComponent is
  // not called for an entry without a create function.
  mlReturnCode result = IsKnownButNotBuilt(mlComponentFactory::kFamily, family)
                            ? _RefuseNotBuilt(kFunction, family)
                            : ComposeableObject::COC_CreateComponent(this, root, family, nullptr);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not create identifier component for machine learning model '%s'.",
                 family);
    return result;
  }
  // The creation returns only a code, so the new identifier is fetched from the tree.
  // _GetIdentifier gives null for none and also for two or more, so this check also catches a root
  // that holds more than one.
  ComposeableObject* identifier = _GetIdentifier();
  if (identifier == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not retrieve identifier component for machine learning model '%s'.",
                 GetModelTypeName().CStr());
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The parent has to be the identifier, since GetConfiguration looks nowhere else. A failure here
  // returns without removing the identifier created above.
  result = ComposeableObject::COC_CreateComponent(this, identifier, Identifier::kConfigurationTypeName, nullptr);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not create configuration component for machine learning model '%s'.",
                 GetModelTypeName().CStr());
    return result;
  }
  ML_LOG_VERBOSE(ZORVA_OK, kFunction, this, "Created machine learning model '%s' (model adr: %s).",
                 GetModelTypeName().CStr(), PointerToText(this).CStr());
  return ZORVA_OK;
}

// Needs no identifier or configuration: the serializer hangs directly under the root, which is
// made here if there is none yet. That allows adding one to an empty model, as ReadModel requires
// a serializer to start from.
mlReturnCode mlMachineLearningModel::AddSerializer(const char* typeName, const char* suffix) {
  static const char* const kFunction = "mlMachineLearningModel::AddSerializer";
  const char* type = TextOrEmpty(typeName);
  const char* nameSuffix = TextOrEmpty(suffix);
  MLRootComponent* root = _GetOrCreateRoot();
  if (root == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this, "Could not initialized model root element.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  mlString fullName = COC_BuildObjectName(type, nameSuffix);
  mlParameterTree parameters("");
  // "name_suffix" is added only for a suffix that is not empty; without one the tree stays empty
  // and is not handed on below.
  if (nameSuffix[0] != '\0' && !AddStringParameter(parameters, "name_suffix", nameSuffix)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not prepare internal data structure for creation of serializer '%s'.", fullName.CStr());
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Serializers are children of the root, so a look there finds one of the
  // same name whatever type it was registered under.
  if (!fullName.Empty() && ComposeableObject::COC_FindChildByName(root, fullName.CStr()) != nullptr) {
    // Asking for the same serializer twice succeeds and leaves the first one in place. An empty
    // full name skips the look-up and goes on to the creation.
    return ZORVA_OK;
  }
  mlReturnCode result =
      IsKnownButNotBuilt(mlComponentFactory::kSerializer, type)
          ? _RefuseNotBuilt(kFunction, type)
          : ComposeableObject::COC_CreateComponent(this, root, type, nameSuffix[0] != '\0' ? &parameters : nullptr);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not create serializer '%s'.", fullName.CStr());
    return result;
  }
  ML_LOG_VERBOSE(ZORVA_OK, kFunction, this, "Created serializer '%s'.", fullName.CStr());
  return ZORVA_OK;
}

// Finds the serializer by name, opens the file, compares the model name, reads the model and then
// puts the stored I/O transformation on the active engine. The name check has to stay ahead of
// ReadOpenedModel, so that a file holding another model is refused before it is read into this
// one. A failure after that call is returned without undoing here what was read.
mlReturnCode mlMachineLearningModel::ReadModel(const mlParameterTree& readParameters, const char* serializerName) {
  static const char* const kFunction = "mlMachineLearningModel::ReadModel";
  const char* wanted = TextOrEmpty(serializerName);
  mlVector<ComposeableObject*> serializers = ComposeableObject::COC_GetComponentsByMask(this, kMaskSerializer);
  if (serializers.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_SERIALIZER, kFunction, this,
                 "Machine learning model '%s' has no serializers.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_SERIALIZER;
  }
  Serializer* serializer = nullptr;
  for (ComposeableObject* component : serializers) {
    // Names match without regard to case. A component that has the right name but fails the cast
    // does not end the search; a later one may still fit.
    if (mlString::IsEqualNoCase(component->GetName(), wanted)) {
      serializer = dynamic_cast<Serializer*>(component);
      if (serializer != nullptr) break;
    }
  }
  if (serializer == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Machine learning model has no serializer '%s'.",
                 wanted);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The file is taken in once, for its name and for the model; what the
  // serializer kept is dropped on every way out.
  struct ClosesModelFile {
    Serializer* serializer;
    // The guard is declared before OpenModelFile is called, so this also runs when opening fails;
    // CloseModelFile therefore has to accept a serializer whose file was not opened.
    ~ClosesModelFile() { serializer->CloseModelFile(); }
  } closes{serializer};
  mlString foundName;
  mlReturnCode result = serializer->OpenModelFile(readParameters, foundName);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Serializer '%s' could not read the model name.", wanted);
    return result;
  }
  // A missing or empty "modelname" switches the check off and whatever model the file holds is
  // taken. Otherwise case is ignored: expecting "abc" accepts a file that says "ABC".
  const char* expected = TextOrEmpty(readParameters.GetString("modelname"));
  if (expected[0] != '\0' && !mlString::IsEqualNoCase(foundName, expected)) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Serializer '%s' could not read the model name, expected model '%s', found '%s'.", wanted, expected,
                 foundName.CStr());
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  result = serializer->ReadOpenedModel(readParameters);
  if (result != ZORVA_OK) {
    if (expected[0] == '\0') {
      ML_LOG_ERROR(result, kFunction, this, "Serializer '%s' could not read the stored model.", wanted);
    } else {
      ML_LOG_ERROR(result, kFunction, this, "Serializer '%s' could not read the stored model '%s'.", wanted, expected);
    }
    return result;
  }
  // With no active engine this step is passed over and the read can still succeed.
  if (activeEngine_ != nullptr) {
    const mlIOTransformation& transformation = auxiliarySpecs_.GetIOTransformation();
    result = SetActiveEngineIOTransformation(transformation);
    if (result != ZORVA_OK) {
      // Ignoring a transformation the engine refused would predict on
      // unscaled data; only one that changes nothing may be passed over.
      if (!IsIdentity(transformation.input) || !IsIdentity(transformation.output)) {
        // Example: input scalings {1, 1} with offsets {0, 0} and an unset output end in the
        // warning below, while a single scaling of 0.5 makes the whole read return the engine's
        // code.
        ML_LOG_ERROR(result, kFunction, this,
                     "The I/O transformation in the model data could not be set on the active engine.");
        return result;
      }
      // result still holds the engine's refusal after this, but the ways out below return codes of
      // their own, so it does not reach the caller.
      ML_LOG_WARNING(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                     "The I/O transformation in the model data could not be set on the active engine.");
    }
  }
  mlString modelType;
  // A model without a readable name still counts as read, and the configuration is then not
  // checked. Once there is a name, a missing configuration is an error.
  if (GetModelType(modelType) != ZORVA_OK) {
    ML_LOG_INFO(ZORVA_OK, kFunction, this,
                "Serializer '%s' read the stored model, but could not retrieve the model name or information.", wanted);
    return ZORVA_OK;
  }
  Configuration* configuration = GetConfiguration();
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kFunction, this, "Model has no configuration.");
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  const int32_t engines =
      static_cast<int32_t>(ComposeableObject::COC_GetChildrenByMask(configuration, kMaskEngine).Count());
  const int32_t distributors =
      static_cast<int32_t>(ComposeableObject::COC_GetChildrenByMask(configuration, kMaskIODistributor).Count());
  // A distributor carries the engine mask as well and is counted in both numbers, so it is taken
  // off here: three components with the engine mask, one of them a distributor, are logged as "2
  // engines and 1 I/O distributor".
  const int32_t plain = engines - distributors;
  ML_LOG_INFO(ZORVA_OK, kFunction, this,
              "Serializer '%s' read the stored model '%s', containing %d engine%s and %d I/O distributor%s, active "
              "engine '%s'.",
              wanted, modelType.CStr(), plain, plain == 1 ? "" : "s", distributors, distributors == 1 ? "" : "s",
              GetActiveEngineName().CStr());
  mlParameter::PrintVerboseStatisticsMsg();
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::AddEngine(const char* engineTypeName, const mlParameterTree* parameters) {
  static const char* const kFunction = "mlMachineLearningModel::AddEngine";
  const char* type = TextOrEmpty(engineTypeName);
  // The suffix comes from the same tree that is passed to the creation. It has to give the name
  // the component ends up with, because SetActiveEngine searches for fullName afterwards.
  const char* suffix = parameters != nullptr ? TextOrEmpty(parameters->GetString("name_suffix")) : "";
  mlString fullName = COC_BuildObjectName(type, suffix);
  Configuration* configuration = GetConfiguration();
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kFunction, this,
                 "Could not retrieve configuration component to create engine '%s'.", fullName.CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  // Checked before the creation, so nothing is added to a configuration that is already invalid.
  // Whatever code the validation gives, the caller sees ZORVA_ERROR_CONFIGURATION_INVALID.
  if (configuration->ValidateConfiguration() != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Cannot create engine '%s' while configuration is invalid.", fullName.CStr());
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  mlReturnCode result = ComposeableObject::COC_CreateComponent(this, configuration, type, parameters);
  // The code is passed on as it is, with no entry logged at this level.
  if (result != ZORVA_OK) return result;
  // Only "none" and "exactly one" matter, so two engines end the search.
  mlVector<ComposeableObject*> engines = ComposeableObject::COC_GetComponentsByMask(this, kMaskEngine, 2);
  if (engines.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this, "Could not retrieve newly created engine '%s'.",
                 fullName.CStr());
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The first engine of a model becomes the active one. When a second is added the count is 2 and
  // the earlier choice stays, so switching takes an explicit SetActiveEngine. Distributors count
  // here too, as they carry the engine mask.
  if (engines.Count() == 1) {
    result = SetActiveEngine(fullName.CStr());
    if (result != ZORVA_OK) {
      ML_LOG_ERROR(result, kFunction, this, "Could not set newly created engine '%s' as active engine.",
                   fullName.CStr());
      return result;
    }
  }
  ML_LOG_VERBOSE(ZORVA_OK, kFunction, this, "Created engine '%s' for machine learning model '%s'.", fullName.CStr(),
                 GetModelTypeName().CStr());
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::CheckStoredEngineTree(const char* engineTypeName,
                                                           const mlParameterTree& tree) const {
  // Without a configuration there is nothing to ask and the tree passes; AddEngine refuses that
  // case itself.
  const Configuration* configuration = GetConfiguration();
  return configuration != nullptr ? configuration->CheckStoredEngineTree(TextOrEmpty(engineTypeName), tree) : ZORVA_OK;
}

// Packs the engine type and suffixes into a parameter tree, creates the distributor under the
// configuration, attaches the references and makes it the active engine. This method changes
// activeEngine_ only in that last step, so after an earlier failure the previous engine is still
// active. A distributor already created is not removed when a later step fails.
mlReturnCode mlMachineLearningModel::AddMultiEngineDistributor(const char* engineType,
                                                               const mlVector<mlString>& engineSuffixes,
                                                               const char* suffix,
                                                               const mlVector<EngineReference>* references) {
  static const char* const kFunction = "mlMachineLearningModel::AddMultiEngineDistributor";
  const char* type = TextOrEmpty(engineType);
  const char* nameSuffix = TextOrEmpty(suffix);
  if (activeEngine_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, kFunction, this, "Machine learning model '%s' has no active engine.",
                 GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  Configuration* configuration = GetConfiguration();
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kFunction, this,
                 "Machine learning model '%s' has no configuration.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  mlParameterTree parameters("IODistributor");
  bool added = true;
  if (nameSuffix[0] != '\0') added = AddStringParameter(parameters, "name_suffix", nameSuffix);
  // Suffixes {"a", "b"} give engine_count 2, engine_name0 "a" and engine_name1 "b", beside
  // engine_type. The count and the numbering from 0 have to agree, as both come from the same
  // list.
  if (!engineSuffixes.Empty()) {
    mlParameter count("engine_count");
    count.SetValue_int64(static_cast<int64_t>(engineSuffixes.Count()));
    added = added && AddStringParameter(parameters, "engine_type", type) &&
            parameters.AddParameter(count, PARAM_ADD_OVERWRITE) != nullptr;
    // The first failed add ends the loop, and added stays false for the check below.
    for (uint64_t i = 0; added && i < engineSuffixes.Count(); ++i) {
      char name[64];
      // The longest name is 11 letters and signs plus 20 digits and the closing zero, 32 bytes, so
      // 64 are enough.
      zorva::FormatText(name, sizeof(name), "engine_name%llu", static_cast<unsigned long long>(i));
      added = AddStringParameter(parameters, name, engineSuffixes[i].CStr());
    }
  }
  if (!added) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "Could not prepare internal data structure for creation of multi-engine I/O distributor.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Only a type without suffixes is refused here. With neither of them the distributor is created
  // without an engine list, and suffixes with an empty type go on to the creation.
  if (engineSuffixes.Empty() && type[0] != '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "No engine names specified for creation of the multi-engine I/O distributor of type '%s'.", type);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // When neither a name suffix nor engine suffixes were given the tree is empty, and the creation
  // gets null instead of an empty tree.
  const bool hasContent = parameters.ParameterCount() != 0 || parameters.SubtreeCount() != 0;
  mlReturnCode result = ComposeableObject::COC_CreateComponent(this, configuration, kDistributorTypeName,
                                                               hasContent ? &parameters : nullptr);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "Could not create multi-engine I/O distributor meta-engine.");
    return result;
  }
  // The creation hands back no pointer, so the new object is looked up by the name built from the
  // same type and suffix.
  mlString fullName = COC_BuildObjectName(kDistributorTypeName, nameSuffix);
  if (fullName.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this,
                 "Could not determine full name of newly created multi-engine I/O distributor meta-engine.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Null here means either that no component has this name or that the one found is not an
  // IODistributor.
  IODistributor* distributor = dynamic_cast<IODistributor*>(
      ComposeableObject::COC_FindComponentByName(this, kTypeIODistributor, fullName.CStr()));
  if (distributor == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this,
                 "Could not retrieve newly created multi-engine I/O distributor meta-engine object.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // A null list means no references. The first one that cannot be attached ends the call; those
  // attached before it stay, and the distributor is not activated.
  if (references != nullptr) {
    for (const EngineReference& reference : *references) {
      if (distributor->AddEngineReference(reference.reference.CStr(), reference.engineId) != ZORVA_OK) {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this,
                     "Could not attach reference '%s' to engine %u of newly created multi-engine I/O distributor.",
                     reference.reference.CStr(), reference.engineId);
        return ZORVA_ERROR_CURRUPTED_DATA;
      }
    }
  }
  // Comes after the references, so the distributor takes over the predictions only when it is
  // completely set up. It replaces whichever engine was active until now.
  result = SetActiveEngine(fullName.CStr());
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kFunction, this, "The newly created multi-engine I/O distributor '%s' could not be activated.",
                 fullName.CStr());
    return result;
  }
  return ZORVA_OK;
}

// --- The active engine ------------------------------------------------------------

mlReturnCode mlMachineLearningModel::SetActiveEngine(const char* engineName) {
  static const char* const kFunction = "mlMachineLearningModel::SetActiveEngine";
  mlVector<ComposeableObject*> engines = ComposeableObject::COC_GetComponentsByMask(this, kMaskEngine);
  if (engines.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, kFunction, this,
                 "Machine learning model does not contain any engines.");
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  for (ComposeableObject* component : engines) {
    // The first engine whose name matches, ignoring case, is taken; a null name is compared as an
    // empty one.
    if (!mlString::IsEqualNoCase(component->GetName(), TextOrEmpty(engineName))) continue;
    Engine* engine = _AsEngine(component);
    // A component with the engine mask but another C++ type is passed over, and the search goes
    // on.
    if (engine == nullptr) continue;
    // Borrowed from the component tree, which owns the engine; the engine has to live as long as
    // this pointer is set.
    activeEngine_ = engine;
    return ZORVA_OK;
  }
  // An unknown name is an error but does not deactivate anything: the engine chosen earlier stays
  // active.
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Could not find engine '%s' to set as active engine.",
               TextOrEmpty(engineName));
  return ZORVA_ERROR_INVALID_PARAMETERS;
}

mlString mlMachineLearningModel::GetActiveEngineName() const {
  return activeEngine_ != nullptr ? activeEngine_->GetName() : mlString();
}

mlReturnCode mlMachineLearningModel::SetActiveEngineIOTransformation(const mlIOTransformation& transformation) {
  if (activeEngine_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "mlMachineLearningModel::SetActiveEngineIOTransformation", this,
                 "Machine learning model '%s' has no active engine.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  // The engine's code is returned with no entry logged here, which leaves ReadModel free to report
  // a refusal as an error or as a mere warning.
  return activeEngine_->SetIOTransformation(transformation);
}

mlReturnCode mlMachineLearningModel::SetActiveEngineOptions(const mlParameterTree& options) {
  if (activeEngine_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "mlMachineLearningModel::SetActiveEngineOptions", this,
                 "Machine learning model '%s' has no active engine.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  return activeEngine_->SetOptions(options);
}

mlReturnCode mlMachineLearningModel::SetActiveEngineOptionsJSON(const char* json) {
  static const char* const kFunction = "mlMachineLearningModel::SetActiveEngineOptionsJSON";
  if (json == nullptr || json[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "No JSON string specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlParameterTree options("EngOpt");
  // The text is parsed completely before the engine is touched, so malformed JSON leaves its
  // options as they were.
  if (options.ReadFromJSONstring(json) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid JSON string specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Every failure becomes ZORVA_ERROR_INVALID_PARAMETERS, a missing active engine included; the
  // more exact cause is found only in the log entries written further down.
  if (SetActiveEngineOptions(options) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Could not set active engine options based on JSON string '%s'.", json);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::GetActiveEngineIODataSpecification(IODataSpecification& spec) const {
  if (activeEngine_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "mlMachineLearningModel::GetActiveEngineIODataSpecification", this,
                 "Machine learning model '%s' has no active engine.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  // The engine's refusal is its own log entry; callers check the record.
  activeEngine_->GetIODataSpecification(spec);
  // Success therefore says only that there is an active engine, not that the engine filled the
  // record.
  return ZORVA_OK;
}

// Splits the record into single outputs for callers that want only some of them: a null pointer
// skips its value. Without an active engine none of the outputs is written, so they keep what the
// caller put there.
mlReturnCode mlMachineLearningModel::GetActiveEngineIODataSpecification(
    uint32_t* inputDim, uint32_t* outputDim, DataTypeSet* supportedInputTypes, DataTypeSet* supportedOutputTypes,
    uint32_t* batchRows, uint32_t* maxConcurrency, DataTypeSet* preferredInputTypes,
    DataTypeSet* preferredOutputTypes) const {
  IODataSpecification spec;
  mlReturnCode result = GetActiveEngineIODataSpecification(spec);
  if (result != ZORVA_OK) return result;
  if (inputDim != nullptr) *inputDim = spec.inputDim;
  if (outputDim != nullptr) *outputDim = spec.outputDim;
  if (supportedInputTypes != nullptr) *supportedInputTypes = spec.supportedInputTypes;
  if (supportedOutputTypes != nullptr) *supportedOutputTypes = spec.supportedOutputTypes;
  if (batchRows != nullptr) *batchRows = spec.batchRows;
  if (maxConcurrency != nullptr) *maxConcurrency = spec.maxConcurrency;
  if (preferredInputTypes != nullptr) *preferredInputTypes = spec.preferredInputTypes;
  if (preferredOutputTypes != nullptr) *preferredOutputTypes = spec.preferredOutputTypes;
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::GetActiveMultiEngineDistributorEngineIdFromReference(const char* reference,
                                                                                         int32_t& engineId) const {
  static const char* const kFunction = "mlMachineLearningModel::GetActiveMultiEngineDistributorEngineIdFromReference";
  if (activeEngine_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, kFunction, this, "Machine learning model '%s' has no active engine.",
                 GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  // Known by its mask: the readers create distributors without a suffix too.
  if ((activeEngine_->GetTypeMask() & kMaskIODistributor) != 0) {
    const IODistributor* distributor = dynamic_cast<const IODistributor*>(activeEngine_);
    // When the cast fails despite the mask, control falls through to the refusals below.
    if (distributor != nullptr) return distributor->GetEngineIdFromReference(reference, engineId);
  }
  mlString head;
  mlString tail;
  // The two halves are not used; the split only tells the errors apart. A name that cannot be
  // split is reported as corrupted data, a well-formed one as an ordinary engine that has no
  // references to resolve.
  if (!SplitComponentName(activeEngine_->GetName().CStr(), head, tail)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this,
               "Active engine '%s' is not a multi-engine I/O distributor.", activeEngine_->GetName().CStr());
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

// --- Prediction ------------------------------------------------------------------------

mlReturnCode mlMachineLearningModel::Predict(const IODataBuffers& buffers, uint32_t engineId,
                                             uint32_t concurrencyId) {
  // Read once into a local, so the null test and the call below concern the same engine.
  Engine* engine = activeEngine_;
  if (engine == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "mlMachineLearningModel::Predict", this,
                 "Machine learning model '%s' has no active engine.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  // The lambda captures by reference, so mlGuardedInvoke has to run it before returning. The
  // engine's code comes back through the guard and is not logged here.
  auto call = [&]() -> mlReturnCode { return engine->Predict(buffers, engineId, concurrencyId); };
  return mlGuardedInvoke(call);
}

// Names the engine by text instead of by number; the string is passed to the active engine as it
// is, null included. A plain literal 0 as second argument converts equally well to a number and to
// a pointer, so callers have to write 0u to get the overload above.
mlReturnCode mlMachineLearningModel::Predict(const IODataBuffers& buffers, const char* engineReference,
                                             uint32_t concurrencyId) {
  Engine* engine = activeEngine_;
  if (engine == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "mlMachineLearningModel::Predict", this,
                 "Machine learning model '%s' has no active engine.", GetModelTypeName().CStr());
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  auto call = [&]() -> mlReturnCode { return engine->Predict(buffers, engineReference, concurrencyId); };
  return mlGuardedInvoke(call);
}

// --- Queries -----------------------------------------------------------------------------

mlReturnCode mlMachineLearningModel::GetModelType(mlString& type) const {
  // Cleared first, so a failure leaves the caller with an empty string and not with an older name.
  type.Clear();
  const Identifier* identifier = dynamic_cast<const Identifier*>(_GetIdentifier());
  if (identifier == nullptr) {
    // Both cases are logged as verbose only, since a model without a name is a normal state before
    // CreateModel. They return the same code and differ just in the message, which tells an empty
    // container from one whose root has no single identifier.
    if (GetRoot() != nullptr) {
      ML_LOG_VERBOSE(ZORVA_OK, "mlMachineLearningModel::GetModelType", this,
                     "Could not retrieve identifier component and model name despite initialized COC root element.");
    } else {
      ML_LOG_VERBOSE(ZORVA_OK, "mlMachineLearningModel::GetModelType", this,
                     "Could not retrieve identifier component and model name, COC root element not initialized.");
    }
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  type = identifier->GetFamilyName();
  return ZORVA_OK;
}

mlString mlMachineLearningModel::GetModelTypeName() const {
  mlString type;
  // A readable placeholder keeps the log calls simple, as they can print the result without a
  // check. Code that has to know whether there is a name asks GetModelType, as ReadModel does.
  if (GetModelType(type) != ZORVA_OK) return mlString("{could not retrieve name}");
  return type;
}

ComposeableObject* mlMachineLearningModel::_GetIdentifier() const {
  // Before the root exists this passes null as the parent, so COC_GetChildrenByMask has to answer
  // that with an empty list.
  mlVector<ComposeableObject*> found = ComposeableObject::COC_GetChildrenByMask(GetRoot(), kMaskIdentifier);
  // Two identifiers give null just as none does: the model then counts as unnamed, and
  // GetConfiguration finds nothing either.
  return found.Count() == 1 ? found[0] : nullptr;
}

mlMachineLearningModel::Configuration* mlMachineLearningModel::GetConfiguration() const {
  // Configurations exist only under the identifier, one at the most.
  mlVector<ComposeableObject*> found =
      ComposeableObject::COC_GetChildrenByMask(_GetIdentifier(), kMaskConfiguration);
  // A missing identifier arrives here as an empty list, so callers need only the one null test for
  // a model that was not created and for one without a configuration.
  return found.Count() == 1 ? dynamic_cast<Configuration*>(found[0]) : nullptr;
}

mlMachineLearningModel::Engine* mlMachineLearningModel::FindEngineByName(const char* name) const {
  // Looks only at the children of the configuration, whereas SetActiveEngine searches the whole
  // model. Null means no such name or a component that is not an engine.
  return _AsEngine(ComposeableObject::COC_FindChildByName(GetConfiguration(), name));
}

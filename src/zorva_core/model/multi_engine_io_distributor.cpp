// multi_engine_io_distributor.cpp - routing predictions to one of several engines.
#include "zorva_core/model/multi_engine_io_distributor.h"

#include <utility>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Presents several engines as one engine and passes each prediction to the engine chosen by index
// or by reference text. Setup resolves engine names through the model into engines_, whose index
// is the engine id; references_ holds the texts of each id, and referenceMap_ leads from a text
// back to its id. Engines must exist before setup, and setup must come before references, since a
// reference is checked against the engine count. Settings are passed to the engines in turn, while
// the specification is merged from theirs. The tree form stores one engine type plus a suffix and
// at most one reference per engine, and reading it runs the same setup again.
const char* const kInitFunction = "mlMachineLearningModel::IODistributor::_InitializeDistributor";
const char* const kReferenceFunction = "mlMachineLearningModel::IODistributor::AddEngineReference";
const char* const kPredictFunction = "mlMachineLearningModel::IODistributor::Predict";
const char* const kReadFunction = "mlMachineLearningModel::IODistributor::ReadFromParameterTree";
const char* const kWriteFunction = "mlMachineLearningModel::IODistributor::WriteToParameterTree";

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// "<prefix><i>", e.g. Engine0 or engine_name3.
FixedText64 IndexedName(const char* prefix, uint64_t i) {
  // The longest prefix used here, "engine_name", has 11 characters and a 64-bit number at most 20
  // digits, so with the terminator 32 of the 64 bytes are needed.
  char buffer[64];
  zorva::FormatText(buffer, sizeof(buffer), "%s%llu", prefix, static_cast<unsigned long long>(i));
  return FixedText64(buffer);
}

// The text of a non-empty STRING scalar, else null.
const char* NonEmptyString(const mlParameterTree& tree, const char* path) {
  const char* text = tree.GetString(path);
  return text != nullptr && text[0] != '\0' ? text : nullptr;
}

bool AddString(mlParameterTree& tree, const char* name, const char* text) {
  // Overwriting lets the same tree be written a second time. A false result means that the
  // parameter could not be added, which the writer reports as an allocation failure.
  return tree.AddParameter(mlParameter(name, text), PARAM_ADD_OVERWRITE) != nullptr;
}

}  // namespace

mlMachineLearningModel::IODistributor::IODistributor(mlMachineLearningModel* model, ComposeableObject* parent,
                                                     const mlParameterTree* creationParameters)
    : Engine(model, parent), status_(ZORVA_OK) {
  // A constructor cannot return a code, so the outcome is kept in status_ for later calls to test.
  // Without parameters the distributor starts with a good status but no engines.
  if (creationParameters != nullptr) status_ = _InitializeDistributor(*creationParameters);
}

mlMachineLearningModel::IODistributor::~IODistributor() {}

bool mlMachineLearningModel::IODistributor::COC_CheckChildComponentCreationRequirements_Internal(
    const char* /*typeName*/, uint64_t* /*mask*/, const mlParameterTree* /*parameters*/) {
  // The routed engines are found by name in the model and are not children of the distributor, so
  // no child type is accepted.
  return false;
}

mlReturnCode mlMachineLearningModel::IODistributor::COC_CreateChildComponent_Internal(
    const char* /*typeName*/, ComposeableObject** /*child*/, const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE,
               "mlMachineLearningModel::IODistributor::COC_CreateChildComponent_Internal", this);
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

// --- Initialization ------------------------------------------------------------

mlReturnCode mlMachineLearningModel::IODistributor::_InitializeDistributor(const mlParameterTree& parameters) {
  bool found = false;
  // The flag tells a missing count from a stored 0: a missing one means a raw distributor, while 0
  // or a negative number is refused below.
  const int64_t n = parameters.GetValue_int64("engine_count", 0, &found);
  if (!found) return ZORVA_OK;  // a raw distributor, filled by ReadFromParameterTree
  const char* engineType = NonEmptyString(parameters, "engine_type");
  if (n <= 0 || engineType == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlVector<mlString> suffixes;
  // The first missing name ends the loop, so a count of 1000000 with only engine_name0 and
  // engine_name1 present fails at i = 2.
  for (int64_t i = 0; i < n; ++i) {
    const char* suffix = NonEmptyString(parameters, IndexedName("engine_name", static_cast<uint64_t>(i)).CStr());
    if (suffix == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    suffixes.PushBack(mlString(suffix));
  }
  // The creation parameters carry no references, so the engines start without any and
  // AddEngineReference has to attach them afterwards.
  return _InitializeDistributor(engineType, suffixes, nullptr);
}

mlReturnCode mlMachineLearningModel::IODistributor::_InitializeDistributor(
    const char* engineType, const mlVector<mlString>& engineSuffixes, const mlVector<EngineReference>* references) {
  // Tested before anything is cleared, so a call with unusable arguments leaves the present
  // routing in place.
  if (engineSuffixes.Empty() || engineType == nullptr || engineType[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Old references go with the old engines: kept, they would route to
  // whatever engine now holds their id.
  engines_.Clear();
  references_.Clear();
  referenceMap_.Clear();
  // Later failures in this method leave the good status set here. The constructor then overwrites
  // it with the returned code, whereas after a failed read it is the empty engine list that makes
  // Predict refuse every id.
  status_ = ZORVA_OK;

  // The engines are collected in a local list and moved to engines_ only once all are resolved, so
  // a failure at the third of five names does not leave two engines routable.
  mlVector<Engine*> engines;
  engines.Reserve(engineSuffixes.Count());
  for (const mlString& suffix : engineSuffixes) {
    mlString fullName = COC_BuildObjectName(engineType, suffix.CStr());
    if (fullName.Empty()) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    const mlMachineLearningModel* model = GetModelAs<mlMachineLearningModel>();
    // The engine must already exist under the model's configuration at this point; setup looks
    // engines up and does not create them.
    ComposeableObject* component = model != nullptr ? model->FindEngineByName(fullName.CStr()) : nullptr;
    if (component == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    Engine* engine = dynamic_cast<Engine*>(component);
    if (engine == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    // Distributors carry the engine bit as well (4 | 32 = 36), so the search by name returns them
    // too. Testing the 32 bit prevents nesting, and with it a distributor that would route to
    // itself.
    if ((component->GetTypeMask() & kMaskIODistributor) != 0) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kInitFunction, this,
                   "A multi-engine I/O distributor cannot distribute to the multi-engine I/O distributor '%s'.",
                   fullName.CStr());
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    engines.PushBack(engine);
  }
  engines_ = std::move(engines);
  // One set per engine at the same index. This must come before references are attached, because
  // AddEngineReference indexes the list by engine id.
  references_.Resize(engines_.Count());
  engineType_ = engineType;

  if (references != nullptr) {
    for (const EngineReference& reference : *references) {
      // A refused reference ends the setup with its code, but the engines and the references
      // accepted before it stay in place.
      mlReturnCode result = AddEngineReference(reference.reference.CStr(), reference.engineId);
      if (result != ZORVA_OK) return result;
    }
  }
  const mlString& name = GetName();
  if (engines_.Count() == 1) {
    ML_LOG_VERBOSE(ZORVA_OK, kInitFunction, this, "Created multi-engine I/O distributor '%s' referencing %d engine.",
                   name.CStr(), 1);
  } else {
    ML_LOG_VERBOSE(ZORVA_OK, kInitFunction, this,
                   "Created multi-engine I/O distributor '%s' referencing %d engines.", name.CStr(),
                   static_cast<int32_t>(engines_.Count()));
  }
  return ZORVA_OK;
}

// --- References --------------------------------------------------------------------

const mlMachineLearningModel::IODistributor::ReferenceMap::Node*
mlMachineLearningModel::IODistributor::_FindReference(const char* reference) const {
  // Null is searched as the empty text, which finds nothing because AddEngineReference refuses
  // empty references.
  const char* text = TextOrEmpty(reference);
  const ReferenceMap::Node* node = referenceMap_.Root();
  // The walk depends on the map being ordered by the same comparison that ignores case; with
  // another key order it would take wrong branches and miss entries. "CAM" finds a key stored as
  // "cam".
  while (node != nullptr) {
    int c = StrCompareNoCase(text, node->key.CStr());
    if (c == 0) return node;
    node = c < 0 ? node->left : node->right;
  }
  return nullptr;
}

mlReturnCode mlMachineLearningModel::IODistributor::AddEngineReference(const char* reference, uint32_t engineId) {
  // The id is unsigned, so the upper bound is enough: with 3 engines, ids 0 to 2 pass. A
  // distributor without engines refuses every reference.
  if (reference == nullptr || reference[0] == '\0' || engineId >= engines_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReferenceFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The search ignores case, so "Front" is refused after "front", even when both name the same
  // engine id.
  const ReferenceMap::Node* existing = _FindReference(reference);
  if (existing != nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReferenceFunction, this,
                 "Engine reference '%s' already used to refer to engine id %u.", reference, existing->value);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlString text(reference);
  // Both records must change together: the map serves routing by text, and the set at the engine's
  // index serves WriteToParameterTree.
  referenceMap_.Insert(text, engineId);
  references_[engineId].Insert(text);
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::IODistributor::GetEngineIdFromReference(const char* reference,
                                                                             int32_t& engineId) const {
  const ReferenceMap::Node* node = _FindReference(reference);
  if (node == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlMachineLearningModel::IODistributor::GetEngineIdFromReference",
                 this, "Engine reference '%s' does not exist.", TextOrEmpty(reference));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Reached only for a known reference; for an unknown one the caller's value stays unchanged.
  engineId = static_cast<int32_t>(node->value);
  return ZORVA_OK;
}

// --- Prediction ------------------------------------------------------------------

mlReturnCode mlMachineLearningModel::IODistributor::Predict(const IODataBuffers& buffers, uint32_t engineId,
                                                            uint32_t concurrencyId) {
  // Catches a failed setup in the constructor. A raw distributor passes this test and is refused
  // by the range test below, since its engine count is 0.
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kPredictFunction, this,
                 "Multi-engine I/O distributor engine is not initialized.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  if (engineId >= engines_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kPredictFunction, this,
                 "Specified engine id %u is out of range, only %u engines reference.", engineId,
                 static_cast<uint32_t>(engines_.Count()));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The id has done its work here, so the chosen engine is called with id 0. The u suffix matters:
  // a plain 0 would convert equally well to the reference overload's pointer, and the call would
  // be ambiguous.
  return engines_[engineId]->Predict(buffers, 0u, concurrencyId);
}

mlReturnCode mlMachineLearningModel::IODistributor::Predict(const IODataBuffers& buffers,
                                                            const char* engineReference, uint32_t concurrencyId) {
  const ReferenceMap::Node* node = _FindReference(engineReference);
  if (node == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kPredictFunction, this,
                 "Specified engine reference %s does not exists.", TextOrEmpty(engineReference));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The status and range checks are left to the overload by id, which also does the forwarding.
  return Predict(buffers, node->value, concurrencyId);
}

// --- Queries and fan-out -----------------------------------------------------------

mlReturnCode mlMachineLearningModel::IODistributor::GetIODataSpecification(IODataSpecification& spec) const {
  static const char* const kFunction = "mlMachineLearningModel::IODistributor::GetIODataSpecification";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  if (engines_.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this,
                 "Multi-engine I/O distributor references no engines.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Merged in a local record and copied out at the end, so any failure leaves the caller's record
  // untouched.
  IODataSpecification merged;
  mlReturnCode result = engines_[0]->GetIODataSpecification(merged);
  if (result != ZORVA_OK) return result;
  for (uint64_t i = 1; i < engines_.Count(); ++i) {
    IODataSpecification other;
    result = engines_[i]->GetIODataSpecification(other);
    if (result != ZORVA_OK) return result;
    // The caller sees one specification whatever engine id it predicts with, so the dimensions
    // must agree exactly; there is no common value to fall back on.
    if (other.inputDim != merged.inputDim) {
      ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this,
                   "Input dimensions of multi-engine I/O distributor do not match.");
      return ZORVA_ERROR_WRONG_STATE_OR_MODE;
    }
    if (other.outputDim != merged.outputDim) {
      ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this,
                   "Output dimensions of multi-engine I/O distributor do not match.");
      return ZORVA_ERROR_WRONG_STATE_OR_MODE;
    }
    // Differing batch sizes fall back to single rows: 8, 8, 4 gives 8 after the second engine and
    // 1 after the third. Once at 1 it stays there, whatever the remaining engines report.
    if (other.batchRows != merged.batchRows) merged.batchRows = 1;
    // Keeps the smallest value, because a concurrency id is passed unchanged to whichever engine
    // is chosen: 4, 2, 8 gives 2.
    if (other.maxConcurrency < merged.maxConcurrency) merged.maxConcurrency = other.maxConcurrency;
  }
  spec = merged;
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::IODistributor::RandomizeParameters(const mlParameterTree* options) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "mlMachineLearningModel::IODistributor::RandomizeParameters", this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Stops at the first engine that refuses. The engines before it keep their new parameters, as
  // nothing is rolled back.
  for (Engine* engine : engines_) {
    mlReturnCode result = engine->RandomizeParameters(options);
    if (result != ZORVA_OK) return result;
  }
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::IODistributor::SetOptions(const mlParameterTree& options) {
  // There is no status test here: without engines the loop does nothing and the result is
  // ZORVA_OK. After a refusal the earlier engines keep the new options.
  for (Engine* engine : engines_) {
    mlReturnCode result = engine->SetOptions(options);
    if (result != ZORVA_OK) return result;
  }
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::IODistributor::SetIOTransformation(const mlIOTransformation& transformation) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "mlMachineLearningModel::IODistributor::SetIOTransformation", this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Every engine receives the same transformation, in id order. If the second of three refuses,
  // the first has already taken it and the third has not been asked.
  for (Engine* engine : engines_) {
    mlReturnCode result = engine->SetIOTransformation(transformation);
    if (result != ZORVA_OK) return result;
  }
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::IODistributor::ExportToComputationalGraph(mlCompGraph& /*graph*/) const {
  static const char* const kFunction = "mlMachineLearningModel::IODistributor::ExportToComputationalGraph";
  // A failed setup is reported as a wrong state first; a distributor in good state gets the
  // not-implemented code and the graph is not touched.
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// The answer is false for every engine, even when a distributor is compared with itself.
bool mlMachineLearningModel::IODistributor::IsEqual(const Engine& /*other*/) const { return false; }

// --- Tree form ------------------------------------------------------------------------

mlReturnCode mlMachineLearningModel::IODistributor::ReadFromParameterTree(const mlParameterTree& tree) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kReadFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // The tree must belong to this distributor, so the names are compared ignoring case. A missing
  // "distributor" entry counts as the empty name and matches only a distributor without a name.
  if (!mlString::IsEqualNoCase(GetName(), TextOrEmpty(tree.GetString("distributor")))) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  const char* engineType = NonEmptyString(tree, "engine_type");
  bool found = false;
  const int64_t n = tree.GetValue_int64("engine_count", 0, &found);
  // Unlike in the creation parameters, a missing count is an error here, because a stored
  // distributor must list its engines.
  if (engineType == nullptr || !found || n <= 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Everything is gathered before the setup is called, so a malformed tree is refused while the
  // present engines and references are still in place.
  mlVector<mlString> suffixes;
  mlVector<EngineReference> references;
  // Bounded by the subtrees that exist: a count larger than the file's
  // engine subtrees fails at the first missing one.
  for (int64_t i = 0; i < n; ++i) {
    const mlParameterTree* engine = tree.FindSubtree(IndexedName("Engine", static_cast<uint64_t>(i)).CStr());
    const char* suffix = engine != nullptr ? NonEmptyString(*engine, "engine_name") : nullptr;
    if (suffix == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    suffixes.PushBack(mlString(suffix));
    // The engine pointer is not null here, since a missing subtree gives a null suffix and has
    // already returned. The subtree number becomes the engine id, so a reference in Engine2 routes
    // to id 2. An absent reference adds nothing, while an empty one is passed on and refused by
    // AddEngineReference.
    const char* reference = engine->GetString("reference");
    if (reference != nullptr) references.PushBack(EngineReference{mlString(reference), static_cast<uint32_t>(i)});
  }
  return _InitializeDistributor(engineType, suffixes, &references);
}

mlReturnCode mlMachineLearningModel::IODistributor::WriteToParameterTree(mlParameterTree& tree,
                                                                         const mlParameterTree* /*options*/) const {
  // A raw distributor has nothing to store, and ReadFromParameterTree would refuse a count of 0,
  // so it is not written.
  if (status_ != ZORVA_OK || engines_.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kWriteFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  if (GetName().Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  mlString type;
  mlString suffix;
  // The type is taken from the first engine's object name: "type::a" splits into the type and the
  // suffix "a". The other engines are compared with it below.
  if (!SplitComponentName(engines_[0]->GetName().CStr(), type, suffix)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  mlParameter count("engine_count");
  count.SetValue_int64(static_cast<int64_t>(engines_.Count()));
  // A failure from here on leaves in the tree whatever was added before it, so the caller cannot
  // use the tree after an error code.
  if (!AddString(tree, "distributor", GetName().CStr()) || !AddString(tree, "engine_type", type.CStr()) ||
      tree.AddParameter(count, PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  for (uint64_t i = 0; i < engines_.Count(); ++i) {
    mlString engineType;
    // The tree holds a single engine_type, from which reading rebuilds each full name together
    // with the suffix. An engine of another type could not be found again, so it is refused.
    if (!SplitComponentName(engines_[i]->GetName().CStr(), engineType, suffix) ||
        !mlString::IsEqualNoCase(engineType, type)) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteFunction, this);
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    mlParameterTree* subtree = tree.AddSubtree(IndexedName("Engine", i).CStr());
    if (subtree == nullptr || !AddString(*subtree, "engine_name", suffix.CStr())) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const StringSet& set = references_[i];
    // The tree has room for one reference per engine. An engine with two or more makes the whole
    // write fail, so that none is dropped silently.
    if (set.Count() > 1) {
      ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kWriteFunction, this);
      return ZORVA_ERROR_NOT_IMPLEMENTED;
    }
    // The count is tested first because begin() has a key to give only when the set is not empty.
    // An engine without a reference gets no "reference" entry, which reading accepts.
    if (set.Count() == 1 && !AddString(*subtree, "reference", set.begin().GetKey().CStr())) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  return ZORVA_OK;
}

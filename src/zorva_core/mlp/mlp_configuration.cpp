// mlp_configuration.cpp - the MLP configuration: structure record, tree form, validation and engine creation.
#include "zorva_core/mlp/mlp_configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/mlp/activation_function.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/mlp/mlp_identifier.h"

namespace MlpNeuralNetwork {

// Holds the structure of an MLP (input width, bias flag and layer list), converts it to and from a
// parameter tree, and creates the FP32 or FP64 engine for it. The structure lives in one _Impl
// record, which defaults, validation and reading hand to the shared record helpers, while writing,
// comparing and counting use it directly. SetStructure asks _CheckChangeable before it touches the
// record, and engine creation has to get past _FixForEngine before an engine is constructed. The
// tree form numbers its layers from 1, the vector from 0.
struct Configuration::_Impl : public mlHostAllocated {
  bool usesBias = true;
  uint32_t numInputNeurons = 1;
  mlVector<Layer> layers;

  // The result passes IsValid: one input neuron is enough, and an empty layer list is allowed.
  void SetDefaults() {
    numInputNeurons = 1;
    layers.Clear();
  }
  // Requires at least one input neuron and, for each layer, at least one neuron and an activation
  // code from 1 to kActivationFunctionLast. A network without layers passes, because the loop has
  // nothing to refuse.
  bool IsValid() const {
    if (numInputNeurons == 0) return false;
    for (const Layer& layer : layers) {
      if (layer.neurons == 0 || layer.activation < 1 || layer.activation > kActivationFunctionLast) return false;
    }
    return true;
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree, const void* instance);
};

namespace {

const char* const kReadFunction = "MlpNeuralNetwork::Configuration::_Impl::ReadFromParameterTree";

// GetLayer returns a reference, so its answer for an index out of range has to be an object that
// outlives the call. Zero neurons and code 0 are values IsValid refuses in a real layer.
const Configuration::Layer kNoLayer = {0, 0};

// A creation parameter taken as an unsigned 32-bit count; values outside
// its range become 0, which the engine refuses.
uint32_t CreationCount(const mlParameterTree* parameters, const char* name) {
  // A missing tree or a missing parameter means a count of 1, whereas a value that is present but
  // out of range gives 0.
  if (parameters == nullptr) return 1;
  const mlParameter* p = parameters->FindParameter(name);
  if (p == nullptr) return 1;
  const int64_t value = p->GetValue_int64(1, nullptr);
  // The range is tested on the 64-bit value before narrowing. A plain cast would turn 4294967297
  // into 1 and hide the bad request; here it becomes 0, as does -5.
  return value < 1 || value > 0xFFFFFFFFll ? 0u : static_cast<uint32_t>(value);
}

bool IsEngineName(const char* typeName) {
  return StrEqualNoCase(typeName, kFP32EngineTypeName) || StrEqualNoCase(typeName, kFP64EngineTypeName);
}

}  // namespace

// Starts from the defaults and fills the record as it goes, returning at the first problem with a
// logged message. A failed read can therefore leave this record partly filled.
mlReturnCode Configuration::_Impl::ReadFromParameterTree(const mlParameterTree& tree, const void* instance) {
  SetDefaults();
  bool found = false;
  // The found flag decides here, not the value: a stored 0 gets through and is refused by IsValid
  // at the end.
  const int64_t inputs = tree.GetValue_int64("numInputNeurons", 0, &found);
  if (!found) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                 "Could not read input neuron number (integer parameter '%s') from MLP configuration.",
                 "numInputNeurons");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  numInputNeurons = static_cast<uint32_t>(inputs);
  const int64_t numLayers = tree.GetValue_int64("numLayers", 0, &found);
  if (!found) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                 "Could not read number of layers (integer parameter '%s') from MLP configuration.", "numLayers");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // The flag is optional. If it is absent, not a bool or not a single value, the network uses a
  // bias and no error is raised.
  usesBias = true;
  if (const mlParameter* bias = tree.FindParameter("usesBias")) {
    if (bias->Type() == PARAM_TYPE_BOOL && bias->Count() == 1) usesBias = bias->GetValue_bool(true, nullptr);
  }
  // Compared as unsigned 32-bit: a negative count runs until a layer
  // subtree is missing, so the document bounds the loop.
  const uint32_t count = static_cast<uint32_t>(numLayers);
  // Tags run from MlpLayer1 to the count, and a count of 0 reads no layers. For a count of
  // 4294967295, which is what -1 becomes, i <= count holds for every i, so the test for the wrap
  // to 0 is what ends the loop.
  for (uint32_t i = 1; i <= count && i != 0; ++i) {
    char tag[64];
    zorva::FormatText(tag, sizeof(tag), "MlpLayer%u", i);
    const mlParameterTree* layer = tree.FindSubtree(tag);
    if (layer == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                   "Could not read layer #%d structure (tag '%s') from MLP configuration.", static_cast<int>(i), tag);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    const int64_t neurons = layer->GetValue_int64("numNeurons", 0, &found);
    if (!found) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                   "Could not read number of neurons in layer #%d (integer parameter '%s') from MLP configuration.",
                   static_cast<int>(i), "numNeurons");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    const char* activation = layer->GetString("activationFunction");
    if (activation == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                   "Could not read activation function in layer #%d (string parameter '%s') from MLP configuration.",
                   static_cast<int>(i), "activationFunction");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    const uint32_t n = static_cast<uint32_t>(neurons);
    // IsValid would refuse this too, but only at the end and without saying which layer is at
    // fault.
    if (n == 0) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                   "Invalid number of neurons in layer #%d (found %d, expected number >= 1) in MLP configuration.",
                   static_cast<int>(i), static_cast<int>(n));
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // The tree stores the activation by name and the record by code. A name without a usable code
    // has to map outside 1 to kActivationFunctionLast to be caught here.
    const uint32_t code = ActivationFunctionFromName(activation);
    if (code < 1 || code > kActivationFunctionLast) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                   "Invalid activation function in layer #%d (found '%s') in MLP configuration.", static_cast<int>(i),
                   activation);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    layers.PushBack(Layer{n, code});
  }
  // Each layer was checked as it was read, so the case left for this test is an input neuron count
  // of 0.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                 "Validation of read MLP configuration failed.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

// ---- Options ----------------------------------------------------------------------

mlReturnCode Configuration::Options::Set(mlParameterTree& options, bool fpu, bool sse3, bool avx, bool fma,
                                         bool avx512f) {
  // Anything the caller's tree held before is dropped, so the result contains these five switches
  // and nothing else.
  options.Clear();
  const struct {
    const char* key;
    bool value;
  } values[] = {
      {"allow_FPU", fpu}, {"allow_SSE3", sse3}, {"allow_AVX", avx}, {"allow_FMA", fma}, {"allow_AVX512F", avx512f}};
  for (const auto& v : values) {
    // A null result means the entry could not be stored. The entries added before it stay in the
    // tree, so a caller should not use the tree after an error.
    if (options.AddParameter(BoolParameter(v.key, v.value), PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "MlpNeuralNetwork::Configuration::Options::Set", nullptr);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  return ZORVA_OK;
}

// ---- Configuration --------------------------------------------------------------

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent), impl_(new _Impl) {
  // Needs impl_, which the initializer list has already created by this point.
  SetDefaults();
  COC_AddAllowedChild(this, kFP32EngineTypeName, mlMachineLearningModel::kMaskEngine);
  COC_AddAllowedChild(this, kFP64EngineTypeName, mlMachineLearningModel::kMaskEngine);
}

Configuration::~Configuration() { delete impl_; }

// Engine names are decided by _AdmitEngine alone; any other component type goes to the base class,
// the same split that COC_CreateChildComponent_Internal makes.
bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* parameters) {
  if (IsEngineName(typeName)) return _AdmitEngine(mask);
  return mlMachineLearningModel::Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask,
                                                                                                     parameters);
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* parameters) {
  static const char* const kFunction = "MlpNeuralNetwork::Configuration::COC_CreateChildComponent_Internal";
  if (!IsEngineName(typeName)) {
    return mlMachineLearningModel::Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
  }
  // Comes before any engine is constructed, so a refusal returns its own code and leaves *child
  // untouched.
  const mlReturnCode fixed = _FixForEngine(kFunction);
  if (fixed != ZORVA_OK) return fixed;
  // Both counts are 1 when the caller gives no parameters. A count out of range arrives at the
  // engine as 0 and is refused through its status.
  const uint32_t batchRows = CreationCount(parameters, "multipredict_count");
  const uint32_t maxConcurrency = CreationCount(parameters, "max_concurrency");
  mlReturnCode status = ZORVA_OK;
  if (StrEqualNoCase(typeName, kFP32EngineTypeName)) {
    FP32Engine* engine = new FP32Engine(GetOwningModel(), this, batchRows, maxConcurrency);
    // A constructor cannot return a code, so the engine keeps its result and is asked for it here.
    if (engine != nullptr) status = engine->GetStatus();
    *child = engine;
  } else {
    // IsEngineName let only two names through, so whatever is not FP32 must be FP64. A third
    // engine type would need its own branch here and in CheckStoredEngineTree.
    FP64Engine* engine = new FP64Engine(GetOwningModel(), this, batchRows, maxConcurrency);
    if (engine != nullptr) status = engine->GetStatus();
    *child = engine;
  }
  // Has to be tested before the status, which is still ZORVA_OK when the allocation failed.
  if (*child == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The caller gets ZORVA_ERROR_GENERIC whatever the engine's own status was, and *child stays
  // set.
  if (status != ZORVA_OK) {
    // The container destroys the engine it gets back with a refusal.
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kFunction, this);
    return ZORVA_ERROR_GENERIC;
  }
  return ZORVA_OK;
}

// Without a valid structure or a known engine name there is nothing to compare the tree with, and
// the answer is ZORVA_OK. That result therefore does not prove that the tree was examined.
mlReturnCode Configuration::CheckStoredEngineTree(const char* engineTypeName, const mlParameterTree& tree) const {
  if (impl_ == nullptr || !impl_->IsValid() || !IsEngineName(engineTypeName)) return ZORVA_OK;
  return StrEqualNoCase(engineTypeName, kFP32EngineTypeName) ? FP32Engine::CheckStoredTree(*this, tree)
                                                             : FP64Engine::CheckStoredTree(*this, tree);
}

mlReturnCode Configuration::SetDefaults() { return _SetRecordDefaults(impl_); }

void Configuration::GetDefaultEngineName(mlString& name) const { name = kFP32EngineTypeName; }

// For 4 inputs and one layer of 3 neurons the text is "1 layer, 7 neurons, 12 weights"; the input
// neurons count as neurons.
void Configuration::GetDescription(mlString& text) const {
  char buffer[128];
  const uint32_t layers = NumLayers();
  const uint64_t neurons = NumNeurons();
  const uint64_t weights = NumWeights();
  // The return value serves as the offset of the next piece. The singular formats have no
  // placeholder, so their extra argument is ignored. Even with the largest values the three pieces
  // come to 77 characters, which fits the buffer.
  int n = zorva::FormatText(buffer, sizeof(buffer), layers == 1 ? "1 layer, " : "%u layers, ", layers);
  n += zorva::FormatText(buffer + n, sizeof(buffer) - n, neurons == 1 ? "1 neuron, " : "%llu neurons, ",
                         static_cast<unsigned long long>(neurons));
  zorva::FormatText(buffer + n, sizeof(buffer) - n, weights == 1 ? "1 weight" : "%llu weights",
                    static_cast<unsigned long long>(weights));
  text = buffer;
}

mlReturnCode Configuration::ValidateConfiguration() const {
  return _ValidateRecord(impl_, "MlpNeuralNetwork::Configuration::ValidateConfiguration");
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  static const char* const kFunction = "MlpNeuralNetwork::Configuration::WriteToParameterTree";
  if (impl_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Checked before the tree is cleared, so refusing an invalid structure leaves the caller's tree
  // as it was.
  if (!impl_->IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Cannot write invalid MLP configuration to intermediate data structure.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  tree.Clear();
  // The chain stops at the first entry that cannot be added, and ok then also keeps the layer loop
  // from starting.
  bool ok = tree.AddParameter(Int64Parameter("numInputNeurons", impl_->numInputNeurons), PARAM_ADD_OVERWRITE) &&
            tree.AddParameter(Int64Parameter("numLayers", static_cast<int64_t>(impl_->layers.Count())),
                              PARAM_ADD_OVERWRITE) &&
            tree.AddParameter(BoolParameter("usesBias", impl_->usesBias), PARAM_ADD_OVERWRITE);
  for (uint64_t i = 0; ok && i < impl_->layers.Count(); ++i) {
    char tag[64];
    // The vector index starts at 0 and the tags at 1, so layers[0] is written as MlpLayer1, the
    // first tag the reader looks for.
    zorva::FormatText(tag, sizeof(tag), "MlpLayer%llu", static_cast<unsigned long long>(i + 1));
    mlParameterTree* layer = tree.AddSubtree(tag);
    // The null test must stay first, because the later operands use the subtree. The activation is
    // written by name, which ReadFromParameterTree turns back into its code.
    ok = layer != nullptr &&
         layer->AddParameter(Int64Parameter("numNeurons", impl_->layers[i].neurons), PARAM_ADD_OVERWRITE) &&
         layer->AddParameter(mlParameter("activationFunction", ActivationFunctionToName(impl_->layers[i].activation)),
                             PARAM_ADD_OVERWRITE);
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  return _ReadRecord(impl_, tree, "MlpNeuralNetwork::Configuration::ReadFromParameterTree");
}

bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  // The pointer form of the cast yields null for another configuration class instead of throwing.
  const Configuration* mlp = dynamic_cast<const Configuration*>(&other);
  if (mlp == nullptr) return false;
  // Invalid configurations are never equal, so one compared with itself also gives false.
  if (ValidateConfiguration() != ZORVA_OK || mlp->ValidateConfiguration() != ZORVA_OK) return false;
  // Equal layer counts are established here, which lets the loop below use one index for both
  // sides.
  if (NumInputNeurons() != mlp->NumInputNeurons() || NumLayers() != mlp->NumLayers() ||
      NumOutputs() != mlp->NumOutputs() || UsesBias() != mlp->UsesBias()) {
    return false;
  }
  for (uint32_t i = 0; i < NumLayers(); ++i) {
    if (GetLayer(i).neurons != mlp->GetLayer(i).neurons || GetLayer(i).activation != mlp->GetLayer(i).activation) {
      return false;
    }
  }
  return true;
}

// Stores the values without judging them: a layer of 0 neurons is accepted here and refused later
// by IsValid, for example when the configuration is written.
mlReturnCode Configuration::SetStructure(uint32_t numInputNeurons, bool usesBias, const Layer* layers,
                                         uint32_t numLayers) {
  static const char* const kFunction = "MlpNeuralNetwork::Configuration::SetStructure";
  // Asked before anything is assigned, so a refused call leaves the old structure in place.
  const mlReturnCode rc = _CheckChangeable(impl_, kFunction);
  if (rc != ZORVA_OK) return rc;
  // A null array is fine together with a count of 0, which assigns an empty range and so removes
  // all layers.
  if (layers == nullptr && numLayers > 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  impl_->numInputNeurons = numInputNeurons;
  impl_->usesBias = usesBias;
  impl_->layers.Assign(layers, layers + numLayers);
  return ZORVA_OK;
}

// This and the accessors below also answer without a record, giving false, 0 or kNoLayer, so the
// totals built on them need no null test of their own.
bool Configuration::UsesBias() const { return impl_ != nullptr && impl_->usesBias; }
uint32_t Configuration::NumInputNeurons() const { return impl_ != nullptr ? impl_->numInputNeurons : 0; }
uint32_t Configuration::NumLayers() const {
  return impl_ != nullptr ? static_cast<uint32_t>(impl_->layers.Count()) : 0;
}
const Configuration::Layer& Configuration::GetLayer(uint32_t i) const {
  return impl_ != nullptr && i < impl_->layers.Count() ? impl_->layers[i] : kNoLayer;
}

// Includes the input neurons: 4 inputs with layers of 8 and 3 give 15.
uint64_t Configuration::NumNeurons() const {
  uint64_t n = NumInputNeurons();
  for (uint32_t i = 0; i < NumLayers(); ++i) n += GetLayer(i).neurons;
  return n;
}

// Sums the sizes of the matrices between neighbouring layers: 4 inputs with layers of 8 and 3 give
// 4 * 8 + 8 * 3 = 56. The bias flag does not change the result.
uint64_t Configuration::NumWeights() const {
  uint64_t n = 0;
  // Being 64-bit, width makes the product below 64-bit as well; 100000 * 100000 would not fit in
  // 32 bits.
  uint64_t width = NumInputNeurons();
  for (uint32_t i = 0; i < NumLayers(); ++i) {
    n += width * GetLayer(i).neurons;
    width = GetLayer(i).neurons;
  }
  return n;
}

// Without layers the input is also the output, so its width is returned and NumLayers() - 1 is
// never formed from 0.
uint32_t Configuration::NumOutputs() const {
  return NumLayers() > 0 ? GetLayer(NumLayers() - 1).neurons : NumInputNeurons();
}

}  // namespace MlpNeuralNetwork

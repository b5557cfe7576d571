// mlp_fpxx_engine.cpp - the MLP engine template: construction, tree form, options, transformation, prediction.
#include "zorva_core/mlp/mlp_fpxx_engine.h"

#include <cstring>
#include <new>

#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/random_numbers.h"
#include "zorva_core/core/saturating_arithmetic.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/mlp/activation_function.h"
#include "zorva_core/mlp/mlp_configuration.h"
#include "zorva_core/mlp/mlp_fpxx_learner.h"
#include "zorva_core/mlp/mlp_identifier.h"
#include "zorva_core/mlp/mlp_io_conversion.h"
#include "zorva_core/model/io_data.h"

namespace MlpNeuralNetwork {
namespace {

// Builds, stores, configures and runs a dense neural network, with one template for fp32 and fp64.
// _Construct takes the shapes from the model's configuration, allocates weights and buffers,
// randomizes the weights and lets _SetOptions pick code path, kernels and forward pass. What the
// pass reads is gathered in network_ as raw pointers into the engine's own arrays, so changes to
// weights, kernels or the I/O table are followed by _RefreshNetwork. _Predict converts samples
// into the buffers of one concurrency id, runs the pass chunk by chunk and converts the results
// back.
constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;

using zorva::SaturatingAdd;
using zorva::SaturatingMul;

// ---- per element type ----------------------------------------------------------------

// Activation kernel sets, by the widest registers the code path uses.
enum KernelSet : uint32_t { kKernelsBaseline = 0, kKernelsAVX = 1, kKernelsFMA = 2, kKernelsAVX512 = 3 };

// Connects an element type with its converters, passes, kernels and packing functions. It has no
// general definition, so an element type without a specialization does not compile.
template <typename T>
struct Ops;

template <>
struct Ops<float> {
  typedef zorva::InputRowConverterFP32 In;
  typedef zorva::OutputRowConverterFP32 Out;
  static In Input(uint8_t type) { return zorva::GetInputRowConverterFP32(type); }
  static Out Output(uint8_t type) { return zorva::GetOutputRowConverterFP32(type); }
  static zorva::MlpForwardPassFP32 Pass(uint32_t path, bool bias) { return zorva::GetMlpForwardPassFP32(path, bias); }
  static zorva::ActivationKernelFP32 (*Mapping(uint32_t width))(uint32_t) {
    return width == kKernelsAVX512 ? &zorva::GetActFnImplementationFP32AVX512
           : width == kKernelsFMA  ? &zorva::GetActFnImplementationFP32FMA
           : width == kKernelsAVX  ? &zorva::GetActFnImplementationFP32AVX
                                   : &zorva::GetActFnImplementationFP32;
  }
  static uint64_t PackedElements(uint32_t r, uint32_t c) { return zorva::PackedWeightsElementsFP32(r, c); }
  static bool Pack(zorva::MatrixRowsFP32 w, float* to) { return zorva::PackWeightsFP32(w, to); }
  static constexpr uint8_t kOwnType = IO_TYPE_FP32;
};

template <>
struct Ops<double> {
  typedef zorva::InputRowConverterFP64 In;
  typedef zorva::OutputRowConverterFP64 Out;
  static In Input(uint8_t type) { return zorva::GetInputRowConverterFP64(type); }
  static Out Output(uint8_t type) { return zorva::GetOutputRowConverterFP64(type); }
  static zorva::MlpForwardPassFP64 Pass(uint32_t path, bool bias) { return zorva::GetMlpForwardPassFP64(path, bias); }
  static zorva::ActivationKernelFP64 (*Mapping(uint32_t width))(uint32_t) {
    // fp64 has no FMA set of its own: width 2 (kKernelsFMA) passes the second test and gets the
    // AVX kernels. The AVX512 test must come first, because 3 would pass the second one too.
    return width == kKernelsAVX512 ? &zorva::GetActFnImplementationFP64AVX512
           : width >= kKernelsAVX  ? &zorva::GetActFnImplementationFP64AVX
                                   : &zorva::GetActFnImplementationFP64;
  }
  static uint64_t PackedElements(uint32_t r, uint32_t c) { return zorva::PackedWeightsElementsFP64(r, c); }
  static bool Pack(zorva::MatrixRowsFP64 w, double* to) { return zorva::PackWeightsFP64(w, to); }
  static constexpr uint8_t kOwnType = IO_TYPE_FP64;
};

// The learner each engine creates.
template <typename T>
struct LearnerOf;

template <>
struct LearnerOf<float> {
  typedef FP32Learner Type;
  static constexpr const char* kName = kFP32LearnerTypeName;
};

template <>
struct LearnerOf<double> {
  typedef FP64Learner Type;
  static constexpr const char* kName = kFP64LearnerTypeName;
};

// A BOOL scalar or one-element BOOL array.
bool ReadBool(const mlParameter* p, bool* value) {
  // On failure *value is left alone, so the caller's default survives. An integer 0 or 1 is
  // refused, not converted.
  if (p == nullptr || p->Type() != PARAM_TYPE_BOOL || p->Count() != 1) return false;
  *value = p->GetValue_bool(false, nullptr);
  return true;
}

// An FP32 or FP64 scalar or one-element array; anything else the default.
double ReadReal(const mlParameterTree* options, const char* name, double defaultValue) {
  if (options == nullptr) return defaultValue;
  const mlParameter* p = options->FindParameter(name);
  return p != nullptr ? p->GetValue_fp64(defaultValue, nullptr) : defaultValue;
}

// Indexed with the chosen kMlpCodePath value, so the names must stand in the order of those
// constants.
const char* const kPathNames[] = {"FPU", "SSE3", "AVX", "FMA"};

}  // namespace

// ---- construction and destruction ------------------------------------------------------

template <typename T, class Matrix>
FPxxEngine<T, Matrix>::FPxxEngine(mlMachineLearningModel* model, ComposeableObject* parent)
    : Engine(model, parent),
      usesBias_(true),
      buffers_(nullptr),
      bufferCount_(0),
      layerSlots_(0),
      bufferViews_(nullptr),
      status_(ZORVA_OK),
      inputDim_(0),
      outputDim_(0),
      inputTransformActive_(false),
      outputTransformActive_(false),
      codePath_(zorva::kMlpCodePathFPU),
      forwardPass_(nullptr),
      network_(),
      packedWanted_(false) {}

template <typename T, class Matrix>
FPxxEngine<T, Matrix>::~FPxxEngine() {
  _ReleasePackedWeights();
  _ReleaseBuffers();
}

// Joins class name and operation in one buffer per thread. The next call on the same thread
// overwrites it, so a returned pointer must not be kept across another call.
template <typename T, class Matrix>
const char* FPxxEngine<T, Matrix>::_LogName(const char* operation, bool finalClass) {
  // Formed on error and message paths only; the log call copies it.
  static thread_local char name[96];
  zorva::FormatText(name, sizeof(name), "%s%s", finalClass ? Traits::kClassName : Traits::kTemplateName, operation);
  return name;
}

// A constructor cannot return a code, so the outcome stays in status_, which WriteToParameterTree,
// RandomizeParameters and _Predict test before they do their work.
template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_Construct(uint32_t batchRows, uint32_t maxConcurrency, const char* learnerName) {
  const mlMachineLearningModel* model = GetModelAs<mlMachineLearningModel>();
  auto* configuration = dynamic_cast<Configuration*>(model != nullptr ? model->GetConfiguration() : nullptr);
  if (configuration == nullptr) {
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    ML_LOG_ERROR(status_, _LogName("FPxxEngine", false), this);
    return;
  }
  // Fixed before any shape is read from it: weights and buffers are sized from these numbers, and
  // a later change would no longer match them. It stays fixed even when the creation fails.
  configuration->SetFixed(true);
  status_ = _CreateFromConfiguration(*configuration, batchRows, maxConcurrency);
  if (status_ != ZORVA_OK) return;
  mlParameterTree options("EngineOptions");
  // With all five flags true, _SetOptions is free to take the highest path the processor offers.
  // Until it has run, forwardPass_ is null and _Predict refuses.
  status_ = Configuration::Options::Set(options, true, true, true, true, true);
  if (status_ == ZORVA_OK) status_ = _SetOptions(options);
  COC_AddAllowedChild(this, learnerName, mlMachineLearningModel::kMaskLearner);
}

// The matrices were built with placement new in raw host memory, so their destructors are called
// by hand before the memory goes. bufferCount_ tells how many were really constructed. The cleared
// fields allow a second call, such as the destructor's after a rebuild, without touching freed
// matrices.
template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_ReleaseBuffers() {
  for (uint64_t i = 0; i < bufferCount_; ++i) buffers_[i].~Matrix();
  zorva::HostFree(buffers_);
  zorva::HostFree(bufferViews_);
  buffers_ = nullptr;
  bufferViews_ = nullptr;
  bufferCount_ = 0;
  layerSlots_ = 0;
}

// Refuses bad input, estimates the memory, allocates buffers and weights, then sets views, kernels
// and random weights. If an allocation fails part way, the matrices made so far stay with the
// engine until its destructor releases them.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::_CreateFromConfiguration(const Configuration& configuration, uint32_t batchRows,
                                                             uint32_t maxConcurrency) {
  const char* function = "_CreateFromConfiguration";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName(function, false), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  mlReturnCode rc = configuration.ValidateConfiguration();
  if (rc != ZORVA_OK) return rc;
  if (batchRows == 0 || maxConcurrency == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, false), this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // b is the extra column of activation buffers and weight matrices, 1 with bias and else 0.
  // Pre-activation buffers go without it, because no neuron computes a bias value.
  usesBias_ = configuration.UsesBias();
  const uint32_t b = usesBias_ ? 1 : 0;
  _ReleasePackedWeights();
  _ReleaseBuffers();
  activationCodes_.Clear();
  kernels_.Clear();
  weights_.Clear();
  weightViews_.Clear();

  const uint32_t numLayers = configuration.NumLayers();
  // What the engine will take, computed before anything is requested.
  auto matrixBytes = [](uint64_t rows, uint64_t columns) {
    // Rough size of one matrix, with spare room for padding and a table of row pointers. A 4 x 4
    // fp32 matrix counts 5 * 20 * 4 = 400 bytes of elements and, with 8-byte pointers, 20 * 8 + 64
    // = 224 more, together 624.
    return SaturatingAdd(SaturatingMul(SaturatingMul(rows + 1, columns + 16), sizeof(T)),
                         SaturatingMul(rows + 16, sizeof(T*)) + 64);
  };
  uint64_t weightBytes = 0;
  uint64_t perId = SaturatingMul(2 * (uint64_t(numLayers) + 1), sizeof(Matrix) + sizeof(typename Matrix::RowsView));
  uint64_t columns = uint64_t(configuration.NumInputNeurons()) + b;
  perId = SaturatingAdd(perId, matrixBytes(batchRows, columns));
  // columns is the width that feeds layer l. For 3 inputs, layers of 4 and 2 neurons and bias it
  // runs 4, 5, 3: the weight matrices are 4 x 4 and 2 x 5, and 3 is the width of the output
  // buffer.
  for (uint32_t l = 0; l < numLayers; ++l) {
    const uint64_t neurons = configuration.GetLayer(l).neurons;
    weightBytes = SaturatingAdd(weightBytes, matrixBytes(neurons, columns));
    perId = SaturatingAdd(perId, SaturatingAdd(matrixBytes(batchRows, neurons), matrixBytes(batchRows, neurons + b)));
    columns = neurons + b;
  }
  // Weights exist once, buffers once per concurrency id. The saturating sums matter: a total too
  // large for 64 bits stays at the maximum and cannot wrap to a small number that passes the
  // limit.
  if (SaturatingAdd(weightBytes, SaturatingMul(perId, maxConcurrency)) > EngineMemoryLimit()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this,
                 "The network needs more memory than an engine may take.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  batchRows_ = batchRows;
  maxConcurrency_ = maxConcurrency;
  // Every count in 64 bits: the concurrency comes from the caller and the
  // layer count from the model file.
  const uint64_t slots = uint64_t(numLayers) + 1;
  const uint64_t perKind = slots * maxConcurrency;
  // The largest perKind for which 2 * perKind * element size still fits in 64 bits. Taking the
  // larger of the two element sizes makes one test cover both allocations.
  const uint64_t most =
      ~uint64_t(0) / 2 /
      (sizeof(Matrix) > sizeof(typename Matrix::RowsView) ? sizeof(Matrix) : sizeof(typename Matrix::RowsView));
  // slots must also fit the 32-bit layerSlots_: 2^32 - 1 layers make 2^32 slots, which would be
  // stored as 0.
  if (slots > kMaxU32 || perKind > most) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  buffers_ = static_cast<Matrix*>(zorva::HostAllocate(2 * perKind * sizeof(Matrix)));
  bufferViews_ =
      static_cast<typename Matrix::RowsView*>(zorva::HostAllocate(2 * perKind * sizeof(typename Matrix::RowsView)));
  // One of the two requests may have succeeded, so both pointers are freed and cleared.
  // bufferCount_ is still 0, so no matrix destructor will run.
  if (buffers_ == nullptr || bufferViews_ == nullptr) {
    zorva::HostFree(buffers_);
    zorva::HostFree(bufferViews_);
    buffers_ = nullptr;
    bufferViews_ = nullptr;
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  for (uint64_t i = 0; i < 2 * perKind; ++i) new (&buffers_[i]) Matrix();
  // Set only after the loop above, because _ReleaseBuffers takes it as the number of constructed
  // matrices. With 2 layers and 3 concurrency ids it is 2 * (3 * 3) = 18.
  bufferCount_ = 2 * perKind;
  layerSlots_ = static_cast<uint32_t>(slots);

  weights_.Resize(numLayers);
  activationCodes_.Resize(numLayers);
  bool ok = true;
  uint64_t width = configuration.NumInputNeurons();
  for (uint32_t id = 0; ok && id < maxConcurrency; ++id) {
    // The sum is tested in 64 bits before the cast: 4294967295 inputs plus the bias column would
    // become 0 columns.
    ok = width + b <= kMaxU32 && _Act(id, 0).Allocate(batchRows, static_cast<uint32_t>(width + b));
  }
  for (uint32_t l = 0; ok && l < numLayers; ++l) {
    const uint32_t neurons = configuration.GetLayer(l).neurons;
    // One row per neuron and one column per input of the layer, plus the bias weight. ok is part
    // of the loop conditions, so the first refused allocation leads straight to the error below.
    ok = width + b <= kMaxU32 && uint64_t(neurons) + b <= kMaxU32 &&
         weights_[l].Allocate(neurons, static_cast<uint32_t>(width + b));
    activationCodes_[l] = configuration.GetLayer(l).activation;
    for (uint32_t id = 0; ok && id < maxConcurrency; ++id) {
      ok = _Pre(id, l + 1).Allocate(batchRows, neurons) && _Act(id, l + 1).Allocate(batchRows, neurons + b);
      if (ok && usesBias_) {
        for (uint32_t r = 0; r < batchRows; ++r) _Act(id, l + 1).At(r, neurons) = T(1);
      }
    }
    width = neurons;
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The kernels' views, per concurrency id: the pre-activation buffers, then
  // the activation buffers, as the forward pass takes them.
  for (uint32_t id = 0; id < maxConcurrency; ++id) {
    // Views carry row pointers, so they are taken only now that all buffers have their memory.
    // With 2 layers layerSlots_ is 3: id 1 has its pre-activation views at 6 to 8 and its
    // activation views at 9 to 11, the layout _Predict counts on.
    for (uint32_t l = 0; l < layerSlots_; ++l) {
      bufferViews_[(uint64_t(id) * 2) * layerSlots_ + l] = _Pre(id, l).View();
      bufferViews_[(uint64_t(id) * 2 + 1) * layerSlots_ + l] = _Act(id, l).View();
    }
  }
  // The baseline kernels are only a start, as _SetOptions replaces them to suit its path. A
  // configuration without layers ends here, because there is no activation code to translate.
  rc = _TranslateActFnsToImplFns(Ops<T>::Mapping(kKernelsBaseline));
  if (rc != ZORVA_OK) return rc;
  // The refresh inside the call above ran before these were known; the one in RandomizeParameters
  // puts them into network_. The bias column does not count: 4 buffer columns with bias mean 3
  // inputs.
  inputDim_ = _Act(0, 0).Columns() - b;
  outputDim_ = _Act(0, numLayers).Columns() - b;
  return RandomizeParameters(nullptr);
}

// Collects the kernels in a new list and moves it into kernels_ only when every code has one, so a
// failure leaves the old list in use. The list is in layer order, since the pass indexes it by
// layer number.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::_TranslateActFnsToImplFns(KernelMapping mapping) {
  const char* function = "_TranslateActFnsToImplFns";
  if (activationCodes_.Empty()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName(function, false), this,
                 "Engine has no activation functions.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  if (mapping == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, false), this,
                 "No translation function to map activation functions to implementation functions specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlVector<Kernel> kernels(activationCodes_.Count());
  for (uint64_t l = 0; l < activationCodes_.Count(); ++l) {
    kernels[l] = mapping(activationCodes_[l]);
    if (kernels[l] == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, _LogName(function, false), this,
                   "Engine has invalid activation functions.");
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
  }
  kernels_ = std::move(kernels);
  _RefreshNetwork();
  return ZORVA_OK;
}

// ---- what the forward pass reads -------------------------------------------------------

template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_RefreshNetwork() {
  // network_ holds bare pointers, which go stale when a list is resized or a matrix replaced, so
  // they are all taken afresh here. This must run after a change of weights, kernels, dimensions,
  // I/O table or packing choice, and before the next forward pass.
  const uint32_t numLayers = static_cast<uint32_t>(weights_.Count());
  weightViews_.Resize(numLayers);
  for (uint32_t l = 0; l < numLayers; ++l) weightViews_[l] = weights_[l].View();
  network_.weights = weightViews_.Data();
  network_.kernels = kernels_.Count() == numLayers ? kernels_.Data() : nullptr;
  network_.numLayers = numLayers;
  network_.inputDim = inputDim_;
  network_.outputDim = outputDim_;
  // A null scalings pointer tells the pass that a side has no transformation. The row numbers
  // follow the layout of SetIOTransformation: input scalings, input offsets, output scalings,
  // output offsets.
  const bool table = ioTable_.IsAllocated();
  network_.inputScalings = table && inputTransformActive_ ? ioTable_.Row(0) : nullptr;
  network_.inputOffsets = table && inputTransformActive_ ? ioTable_.Row(1) : nullptr;
  network_.outputScalings = table && outputTransformActive_ ? ioTable_.Row(2) : nullptr;
  network_.outputOffsets = table && outputTransformActive_ ? ioTable_.Row(3) : nullptr;
  if (packedWanted_ && packed_.Count() == numLayers && numLayers > 0) {
    // The packed weights are a second copy that the AVX-512F product reads in place of weights_.
    // Without repacking, new weights would not reach that product.
    _RepackWeights();
    network_.packed = packed_.Data();
  } else {
    network_.packed = nullptr;
  }
}

// Reserves one block per layer but writes no weights; _RefreshNetwork fills the blocks once
// packedWanted_ is set. It is all or nothing: when one request fails, the blocks already taken are
// released and packed_ is empty. The entries start as null because the release walks the whole
// list.
template <typename T, class Matrix>
bool FPxxEngine<T, Matrix>::_AllocatePackedWeights() {
  _ReleasePackedWeights();
  const uint32_t numLayers = static_cast<uint32_t>(weights_.Count());
  packedBlocks_.Resize(numLayers);
  packed_.Resize(numLayers);
  for (uint32_t l = 0; l < numLayers; ++l) packedBlocks_[l] = nullptr;
  for (uint32_t l = 0; l < numLayers; ++l) {
    const uint64_t elements = Ops<T>::PackedElements(weights_[l].Rows(), weights_[l].Columns());
    // Never larger than the padded matrix itself, which passed the size limit.
    void* raw = zorva::HostAllocate(elements * sizeof(T) + 64);
    if (raw == nullptr) {
      _ReleasePackedWeights();
      return false;
    }
    packedBlocks_[l] = raw;
    // Rounds up to a multiple of 64, which the 64 extra bytes make room for. A block at address
    // 4112 gives 4112 + 63 = 4175, and clearing the low six bits leaves 4160, 48 bytes in.
    // packedBlocks_ keeps the raw pointer, because that is the one to free.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 63) & ~static_cast<uintptr_t>(63);
    packed_[l].data = reinterpret_cast<const T*>(aligned);
    packed_[l].numRows = weights_[l].Rows();
    packed_[l].numColumns = weights_[l].Columns();
  }
  return true;
}

// Clearing network_.packed is part of the release: the FMA pass uses the packed product whenever
// that pointer is not null, and would read freed memory.
template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_ReleasePackedWeights() {
  for (void* block : packedBlocks_) zorva::HostFree(block);
  packedBlocks_.Clear();
  packed_.Clear();
  network_.packed = nullptr;
}

// data points to const because the forward pass only reads it, but the engine owns the block and
// may write it. The shapes come from _AllocatePackedWeights, so weights_ must not change its
// shapes while the blocks are in use.
template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_RepackWeights() {
  for (uint64_t l = 0; l < packed_.Count(); ++l) {
    Ops<T>::Pack(weights_[l].View(), const_cast<T*>(packed_[l].data));
  }
}

// ---- children -----------------------------------------------------------------

template <typename T, class Matrix>
bool FPxxEngine<T, Matrix>::COC_CheckChildComponentCreationRequirements_Internal(
    const char* typeName, uint64_t* mask, const mlParameterTree* /*parameters*/) {
  // Another type name is turned down without a message; only a learner that this network cannot
  // serve gets a warning. mask may be null and is written only on success.
  if (!StrEqualNoCase(typeName, LearnerOf<T>::kName)) return false;
  const char* function = _LogName("COC_CheckChildComponentCreationRequirements_Internal", true);
  // The extreme learning machine trains one hidden layer into an identity
  // output layer.
  if (activationCodes_.Count() != 2) {
    ML_LOG_WARNING(ZORVA_ERROR_WRONG_STATE_OR_MODE, function, this,
                   "ELM learning is only available for MLPs having a single hidden layer.");
    return false;
  }
  if (activationCodes_[1] != ACT_FN_IDENTITY) {
    ML_LOG_WARNING(ZORVA_ERROR_WRONG_STATE_OR_MODE, function, this,
                   "ELM learning requires 'Identity' activation function on output layer.");
    return false;
  }
  if (mask != nullptr) *mask = mlMachineLearningModel::kMaskLearner;
  return true;
}

// Makes the learner with this engine as its parent and the widths without bias column. Whether the
// network suits the learner is not tested again here; that is left to the requirements check
// above.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                                      const mlParameterTree* /*parameters*/) {
  if (!StrEqualNoCase(typeName, LearnerOf<T>::kName)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName("COC_CreateChildComponent_Internal", true), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // A null object (no memory) is reported by the container; so is the
  // learner's status, which is never 0 in this build.
  *child = new typename LearnerOf<T>::Type(GetOwningModel(), this, inputDim_, outputDim_);
  return ZORVA_OK;
}

// ---- tree form ------------------------------------------------------------------------------

template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::WriteToParameterTree(mlParameterTree& tree,
                                                         const mlParameterTree* writeOptions) const {
  // Stores name, layer count and bias use, then type, activation name and weights of each layer.
  // The I/O transformation and the options are not written, so they have to be set again after
  // reading. A failure can leave the tree half filled, with its former content already cleared.
  const char* function = "WriteToParameterTree";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName(function, false), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  tree.Clear();
  if (tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) == nullptr ||
      tree.AddParameter(Int64Parameter("numLayers", static_cast<int64_t>(weights_.Count())), PARAM_ADD_OVERWRITE) ==
          nullptr ||
      tree.AddParameter(BoolParameter("usesBias", usesBias_), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  bool flat = false;
  if (writeOptions != nullptr && !ReadBool(writeOptions->FindParameter("flat_matrices"), &flat)) flat = false;
  for (uint32_t l = 0; l < weights_.Count(); ++l) {
    char tag[64];
    // Tags count from 1, so layer 0 is MlpLayer1. _WalkTree builds the same names, and the two
    // must change together.
    zorva::FormatText(tag, sizeof(tag), "MlpLayer%u", l + 1);
    mlParameterTree* layer = tree.AddSubtree(tag);
    mlParameterTree* matrix = nullptr;
    if (layer != nullptr && layer->AddParameter(mlParameter("type", "DENSE"), PARAM_ADD_OVERWRITE) != nullptr &&
        layer->AddParameter(mlParameter("activationFunction", ActivationFunctionToName(activationCodes_[l])),
                            PARAM_ADD_OVERWRITE) != nullptr) {
      matrix = layer->AddSubtree("WeightMatrix");
    }
    if (matrix == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const mlReturnCode rc =
        flat ? weights_[l].WriteFlatArrayToParameterTree(*matrix) : weights_[l].WriteToParameterTree(*matrix, true);
    if (rc != ZORVA_OK) return rc;
  }
  return ZORVA_OK;
}

// The stored engine name has to match this engine's, apart from case, before any weight is
// touched. Everything else is checked by _WalkTree, which gets weights_ as its target.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::ReadFromParameterTree(const mlParameterTree& tree) {
  const char* engine = tree.GetString("engine");
  if (engine == nullptr || !StrEqualNoCase(engine, GetName().CStr())) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, _LogName("ReadFromParameterTree", false), this,
                 "Invalid engine name in MLP engine parameters, found '%s', expected '%s'.",
                 engine != nullptr ? engine : "", GetName().CStr());
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  mlMachineLearningModel* model = GetOwningModel();
  const Configuration* configuration =
      model != nullptr ? dynamic_cast<const Configuration*>(model->GetConfiguration()) : nullptr;
  const mlReturnCode rc = _WalkTree(tree, configuration, usesBias_, &weights_, this);
  // Layers read before a failure keep their new weights; the packed copy
  // follows them either way.
  _RefreshNetwork();
  return rc;
}

// Makes the same walk as reading, but null weights mean that the stored values are checked and
// then dropped. No engine state is used: the bias use comes from the configuration, and messages
// carry no instance.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::CheckStoredTree(const Configuration& configuration, const mlParameterTree& tree) {
  return _WalkTree(tree, &configuration, configuration.UsesBias(), nullptr, nullptr);
}

// With weights it loads, with null it only checks. The layers are taken in order, each one checked
// and then copied, and the first fault ends the walk with its code. The activationFunction entries
// written by WriteToParameterTree are not read here; the engine keeps the codes it took from the
// configuration.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::_WalkTree(const mlParameterTree& tree, const Configuration* configuration,
                                              bool usesBias, mlVector<Matrix>* weights, const void* instance) {
  const char* function = _LogName("ReadFromParameterTree", false);
  bool found = false;
  const int64_t numLayers = tree.GetValue_int64("numLayers", 0, &found);
  if (!found) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                 "Could not read number of layers (integer parameter '%s') from MLP engine parameters.", "numLayers");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Tested while still signed: the comparisons below cast to unsigned, where -1 would be
  // 18446744073709551615.
  if (numLayers < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                 "Invalid number of layers (integer parameter '%s', found '%lld', expected non-negative number) "
                 "from MLP engine parameters.",
                 "numLayers", static_cast<long long>(numLayers));
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  bool bias = false;
  if (!ReadBool(tree.FindParameter("usesBias"), &bias)) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                 "Could not bias usage (boolean parameter '%s') from MLP engine parameters.", "usesBias");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (bias != usesBias) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                 "Mismatch of bias usage (boolean parameter '%s') between MLP configuration and MLP engine "
                 "parameters.",
                 "usesBias");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, function, instance,
                 "Could not retrieve MLP configuration component while reading MLP engine parameters.");
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  if (static_cast<uint64_t>(numLayers) != configuration->NumLayers()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                 "Mismatch between number of layers in MLP configuration and MLP engine parameters.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (weights != nullptr && static_cast<uint64_t>(numLayers) != weights->Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                 "Invalid allocation number of weight matrices.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  const uint32_t b = usesBias ? 1 : 0;
  uint64_t width = configuration->NumInputNeurons();
  // The cast loses nothing, as numLayers equals the configuration's 32-bit count by now. Messages
  // count layers from 0 and tags from 1, so a fault in MlpLayer1 is reported as layer #0.
  for (uint32_t l = 0; l < static_cast<uint32_t>(numLayers); ++l) {
    const int index = static_cast<int>(l);
    char tag[64];
    zorva::FormatText(tag, sizeof(tag), "MlpLayer%u", l + 1);
    const mlParameterTree* layer = tree.FindSubtree(tag);
    if (layer == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                   "Could not find layer #%d (tag '%s') in MLP engine parameters.", index, tag);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    const char* type = layer->GetString("type");
    if (type == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                   "Could not find layer #%d type (string parameter 'type') in MLP engine parameters.", index);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    if (type[0] == '\0') {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                   "Found empty layer #%d type (string parameter 'type') in MLP engine parameters.", index);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    if (!StrEqualNoCase(type, "DENSE")) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                   "Invalid layer #%d type (string parameter 'type') in MLP engine parameters, found '%s' expected "
                   "'dense'.",
                   index, type);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    const mlParameterTree* node = layer->FindSubtree("WeightMatrix");
    if (node == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                   "Could not find layer #%d weight matrix (tag 'WeightMatrix') in MLP engine parameters.", index);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // The stored shape is checked against the configured one before any
    // memory is spent on it: a mismatching matrix would leave the layer
    // predicting from stale values.
    const uint64_t neurons = configuration->GetLayer(l).neurons;
    bool rowsFound = false, columnsFound = false;
    const int64_t rows = node->GetValue_int64("rows", 0, &rowsFound);
    const int64_t columns = node->GetValue_int64("columns", 0, &columnsFound);
    if (rowsFound && columnsFound && rows > 0 && columns > 0) {
      // width is the neuron count of the layer before, or the input count for the first layer. 3
      // inputs with bias ask for 4 columns, and a layer behind 5 neurons asks for 6.
      if (static_cast<uint64_t>(columns) != width + b) {
        ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                     "Wrong dimensions of layer #%d weight matrix in MLP engine parameters, expected '%d' columns, "
                     "found '%d'.",
                     index, static_cast<int>(width + b), static_cast<int>(columns));
        return ZORVA_ERROR_CONFIGURATION_INVALID;
      }
      if (static_cast<uint64_t>(rows) != neurons) {
        ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function, instance,
                     "Wrong dimensions of layer #%d weight matrix in MLP engine parameters, expected '%d' rows, "
                     "found '%d'.",
                     index, static_cast<int>(neurons), static_cast<int>(rows));
        return ZORVA_ERROR_CONFIGURATION_INVALID;
      }
    }
    // Every stored element is there before anything is taken for it (the
    // matrix reader checks first as well); read aside, so that a layer
    // whose rows are incomplete keeps its weights.
    Matrix read;
    const mlReturnCode rc = weights != nullptr ? read.ReadFromParameterTree(*node)
                                               : read.CheckParameterTree(*node, nullptr, nullptr);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, function, instance, "Invalid layer #%d weight matrix in MLP engine parameters.", index);
      return rc;
    }
    if (weights != nullptr) {
      Matrix& target = (*weights)[l];
      // Copies into the existing rows instead of replacing the matrix, so the row pointers in
      // weightViews_ stay valid. It goes row by row because the rows need not follow each other
      // directly in memory.
      for (uint32_t r = 0; r < target.Rows(); ++r) std::memcpy(target.Row(r), read.Row(r), sizeof(T) * target.Columns());
    }
    width = neurons;
  }
  return ZORVA_OK;
}

// ---- randomisation ------------------------------------------------------------------------

template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::RandomizeParameters(const mlParameterTree* options) {
  // During creation status_ is still ZORVA_OK, so this test lets the first randomization through.
  // Without options, or for a missing key, the range is -1 to 1 with a zero threshold of 0.01.
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName("RandomizeParameters", false), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const double minimum = ReadReal(options, "min_value", -1.0);
  const double maximum = ReadReal(options, "max_value", 1.0);
  const double threshold = ReadReal(options, "zero_threshold", 0.01);
  _RandomizeWeightMatrices(static_cast<T>(minimum), static_cast<T>(maximum), static_cast<T>(threshold));
  _RefreshNetwork();
  return ZORVA_OK;
}

// Only a positive threshold selects the fill that takes one; 0 or a negative value turns it off.
// The weights are filled in place, so shapes and row pointers stay, but a packed copy is out of
// date until the caller refreshes the network.
template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_RandomizeWeightMatrices(T minimum, T maximum, T zeroThreshold) {
  for (Matrix& m : weights_) {
    for (uint32_t r = 0; r < m.Rows(); ++r) {
      if (zeroThreshold > T(0)) {
        RandomFillUniform(m.Row(r), m.Columns(), minimum, maximum, zeroThreshold);
      } else {
        RandomFillUniform(m.Row(r), m.Columns(), minimum, maximum);
      }
    }
  }
}

// ---- I/O transformation ------------------------------------------------------------------

template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::SetIOTransformation(const mlIOTransformation& transformation) {
  // Replaces the transformation as a whole: a side given as IO_TRANSFORMATION_NONE is switched
  // off, even if an earlier call had set it. An active side is applied by the pass as scaling *
  // value + offset, so 4 with scaling 0.5 and offset 1 becomes 3.
  const char* function = "SetIOTransformation";
  struct Part {
    const mlIOTransformation::Transformation& record;
    uint32_t dimension;
    const char* side;
  };
  const Part parts[2] = {{transformation.input, inputDim_, "input"}, {transformation.output, outputDim_, "output"}};
  // Both parts are checked before anything changes: a refused
  // transformation leaves the engine as it was.
  for (const Part& part : parts) {
    if (part.record.type == IO_TRANSFORMATION_NONE) continue;
    if (part.record.type != IO_TRANSFORMATION_SCALED_OFFSET) {
      ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, _LogName(function, false), this);
      return ZORVA_ERROR_NOT_IMPLEMENTED;
    }
    if (part.record.offsets.Count() != part.dimension) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, false), this,
                   "Invalid %s offsets vector length in I/O scaled offset transformation, found %u, expected %u.",
                   part.side, static_cast<unsigned>(part.record.offsets.Count()), part.dimension);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    if (part.record.scalings.Count() != part.dimension) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, false), this,
                   "Invalid %s scalings vector length in I/O scaled offset transformation, found %u, expected %u.",
                   part.side, static_cast<unsigned>(part.record.scalings.Count()), part.dimension);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  Matrix table;
  const uint32_t columns = inputDim_ > outputDim_ ? inputDim_ : outputDim_;
  // Both sides share one table, as wide as the wider side: 5 inputs and 2 outputs give 4 x 5, and
  // the last three entries of the output rows go unused. One column is requested even when both
  // dimensions are 0, as after an early failure of the creation.
  if (!table.Allocate(4, columns > 0 ? columns : 1)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName(function, false), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  const bool inputActive = transformation.input.type == IO_TRANSFORMATION_SCALED_OFFSET;
  const bool outputActive = transformation.output.type == IO_TRANSFORMATION_SCALED_OFFSET;
  for (uint32_t j = 0; inputActive && j < inputDim_; ++j) {
    table.At(0, j) = static_cast<T>(transformation.input.scalings[j]);
    table.At(1, j) = static_cast<T>(transformation.input.offsets[j]);
  }
  for (uint32_t j = 0; outputActive && j < outputDim_; ++j) {
    table.At(2, j) = static_cast<T>(transformation.output.scalings[j]);
    table.At(3, j) = static_cast<T>(transformation.output.offsets[j]);
  }
  // No member has changed up to here, so a failed allocation keeps the old transformation too. The
  // new table has other rows, hence the refresh that follows.
  ioTable_ = std::move(table);
  inputTransformActive_ = inputActive;
  outputTransformActive_ = outputActive;
  _RefreshNetwork();
  return ZORVA_OK;
}

// ---- comparison -------------------------------------------------------------------------------

template <typename T, class Matrix>
bool FPxxEngine<T, Matrix>::IsEqual(const mlMachineLearningModel::Engine& other) const {
  // The cast fails for an engine of the other element type, so fp32 and fp64 engines are never
  // equal. Activation codes and bias use must match exactly and weights within a tolerance of
  // 1e-4; batch size, concurrency, options and I/O transformation are not compared here.
  const auto* engine = dynamic_cast<const FPxxEngine<T, Matrix>*>(&other);
  if (engine == nullptr) return false;
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  if (activationCodes_.Count() != engine->activationCodes_.Count() || usesBias_ != engine->usesBias_ ||
      weights_.Count() != engine->weights_.Count()) {
    return false;
  }
  for (uint64_t l = 0; l < activationCodes_.Count(); ++l) {
    if (activationCodes_[l] != engine->activationCodes_[l]) return false;
  }
  for (uint64_t l = 0; l < weights_.Count(); ++l) {
    if (!weights_[l].CompareWithTolerance(engine->weights_[l], 1e-4)) return false;
  }
  return true;
}

// ---- options ----------------------------------------------------------------------------------

template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::_SetOptions(const mlParameterTree& options) {
  // Turns allow flags and processor features into a code path, a kernel set, a forward pass and
  // the decision on packed weights. Members change only after the path is settled and every
  // activation code has its kernel, so refused options leave the former setup in use.
  const char* function = "SetOptions";
  const bool fp32 = std::is_same<T, float>::value;
  mlParameterTree tmp("TmpEngOptions");
  bool jitterFree = false;
  if (tmp.CopyTree(options, PARAM_ADD_OVERWRITE) != ZORVA_OK ||
      mlParameterTree::ReadBoolOptionParameter(&tmp, "jitter_free_mode", false, &jitterFree, nullptr) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, _LogName(function, true), this, "Invalid engine options.");
    return ZORVA_ERROR_INVALID_OPTIONS;
  }
  if (jitterFree) {
    ML_LOG_INFO(ZORVA_OK, _LogName(function, true), this, "Using jitter-free mode for MLP/%s predictions.",
                Traits::kShortName);
    // Set clears the copy first, so allow flags from the caller do not count in this mode. With
    // only FPU and SSE3 allowed, the choice below ends at SSE3, or at FPU on a processor without
    // it.
    const mlReturnCode rc = Configuration::Options::Set(tmp, true, true, false, false, false);
    if (rc != ZORVA_OK) return rc;
  }
  bool allowAVX512F = true, allowFMA = true, allowAVX = true, allowSSE3 = true, allowFPU = true, allowTessral = false;
  const struct {
    const char* key;
    bool defaultValue;
    bool* value;
  } reads[] = {{"allow_AVX512F", true, &allowAVX512F}, {"allow_FMA", true, &allowFMA},
               {"allow_AVX", true, &allowAVX},         {"allow_SSE3", true, &allowSSE3},
               {"allow_FPU", true, &allowFPU},         {"allow_FMA_Tessral", false, &allowTessral}};
  for (const auto& read : reads) {
    if (!fp32 && read.value == &allowTessral) continue;
    if (mlParameterTree::ReadBoolOptionParameter(&tmp, read.key, read.defaultValue, read.value, nullptr) != ZORVA_OK) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, _LogName(function, true), this, "Invalid engine options.");
      return ZORVA_ERROR_INVALID_OPTIONS;
    }
  }
  const bool sse3 = HasSSE3();
  const bool avx = HasAVX();
  // The FMA path uses AVX2 and FMA3 instructions: AVX2 alone (which some
  // processors and virtual machines report without FMA3) is not enough.
  const bool fma = CanRunFmaCodePath();
  const bool avx512f = HasAVX512F();
  uint32_t path;
  // The first match wins, and each path but the last needs both the processor and its flag. With
  // allow_FMA false, a processor with FMA and AVX gets the AVX path. FPU asks for no extension, so
  // the refusal below is reached only with allow_FPU false.
  if (fma && allowFMA) {
    path = zorva::kMlpCodePathFMA;
  } else if (avx && allowAVX) {
    path = zorva::kMlpCodePathAVX;
  } else if (sse3 && allowSSE3) {
    path = zorva::kMlpCodePathSSE3;
  } else if (allowFPU) {
    path = zorva::kMlpCodePathFPU;
  } else {
    if (fp32) {
      char text[160];
      int n = zorva::FormatText(text, sizeof(text),
                                "allowed code paths:%s%s%s%s%s, available CPU ext.:", allowSSE3 ? " SSE3" : "",
                                allowAVX ? " AVX" : "", allowFMA ? " FMA" : "", allowTessral ? " FMA/Tessral" : "",
                                allowAVX512F ? " AVX512F" : "");
      zorva::FormatText(text + n, sizeof(text) - n, "%s%s%s%s", sse3 ? " SSE3" : "", avx ? " AVX" : "",
                        fma ? " FMA" : "", avx512f ? " AVX512F" : "");
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, _LogName(function, true), this, "%s", text);
    } else {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, _LogName(function, true), this);
    }
    return ZORVA_ERROR_INVALID_OPTIONS;
  }
  ML_LOG_VERBOSE(ZORVA_OK, _LogName(function, true), this, "Using %s code path for MLP/%s predictions.",
                 kPathNames[path], Traits::kShortName);
  // The wide activation kernels give the same bits as the baseline ones;
  // they are used only where the path itself uses wide registers, so the
  // FPU and SSE3 paths (and jitter-free mode) stay free of AVX.
  const bool wide512 = path == zorva::kMlpCodePathFMA && allowAVX512F && avx512f;
  // AVX-512F counts only together with the FMA path: with allow_FMA false, allow_AVX512F true
  // still gives the AVX kernels at most.
  const uint32_t width = wide512                             ? kKernelsAVX512
                         : path == zorva::kMlpCodePathFMA ? kKernelsFMA
                         : path == zorva::kMlpCodePathAVX ? kKernelsAVX
                                                          : kKernelsBaseline;
  if (_TranslateActFnsToImplFns(Ops<T>::Mapping(width)) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, _LogName(function, true), this,
                 "Could not translate activation function to actual implementations.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Without memory for the packed copy the FMA path keeps its 256-bit form.
  packedWanted_ = wide512 && (packed_.Count() == weights_.Count() || _AllocatePackedWeights());
  // Also clears network_.packed, without which the FMA pass would go on using the 512-bit product
  // after AVX-512F was disallowed.
  if (!packedWanted_) _ReleasePackedWeights();
  codePath_ = path;
  forwardPass_ = Ops<T>::Pass(path, usesBias_);
  _RefreshNetwork();
  return ZORVA_OK;
}

// ---- prediction -------------------------------------------------------------------------------

template <typename T, class Matrix>
void FPxxEngine<T, Matrix>::_FillIODataSpecification(IODataSpecification& spec) const {
  // The dimensions are per sample and leave out the bias column. batchRows is the size of one
  // chunk, not a limit for a call, since _Predict splits longer input.
  spec.inputDim = inputDim_;
  spec.outputDim = outputDim_;
  spec.batchRows = batchRows_;
  spec.maxConcurrency = maxConcurrency_;
  for (uint8_t type : {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
    spec.supportedInputTypes.Insert(type);
    spec.supportedOutputTypes.Insert(type);
  }
  spec.preferredInputTypes.Insert(Ops<T>::kOwnType);
  spec.preferredOutputTypes.Insert(Ops<T>::kOwnType);
}

// Checks state, id, lengths, types and pointers, then works through the samples in chunks of at
// most batchRows_. The buffers of concurrencyId are the working memory, so calls that overlap need
// different ids. network_ is shared by all ids and must not change while a call runs.
template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::_Predict(const IODataBuffers& buffers, uint32_t concurrencyId) {
  const char* function = "Predict";
  // This test also protects the divisions below: a configuration with a count of 0 is refused at
  // creation, which leaves status_ set.
  if (status_ != ZORVA_OK || forwardPass_ == nullptr) {
    if (std::is_same<T, float>::value) {
      ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName(function, true), this,
                   "MLP fp32 engine is in an invalid state.");
    } else {
      ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName(function, true), this);
    }
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  if (concurrencyId >= maxConcurrency_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, true), this,
                 "Concurrency id %u is out of range, maximum concurrency limited to %u.", concurrencyId,
                 maxConcurrency_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (buffers.inputCount % inputDim_ != 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, true), this,
                 "Input buffer length (%u) is not a multiple of the model input dimension (%u).", buffers.inputCount,
                 inputDim_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (buffers.outputCount % outputDim_ != 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, true), this,
                 "Output buffer length (%u) is not a multiple of the model output dimension (%u).", buffers.outputCount,
                 outputDim_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint32_t samples = buffers.inputCount / inputDim_;
  // Both lengths must stand for the same number of samples. With 3 inputs and 2 outputs, 6 input
  // values are 2 samples and need 4 output values; 6 output values would be 3 samples and are
  // refused.
  if (buffers.outputCount / outputDim_ != samples) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, true), this,
                 "The input and output buffer length multiples do not match.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // An empty call succeeds before types and pointers are looked at, so it may pass null buffers.
  if (samples == 0) return ZORVA_OK;
  // Both types are checked before anything is computed, so a refused call
  // changes nothing at all.
  const typename Ops<T>::In convertIn = Ops<T>::Input(buffers.inputType);
  const typename Ops<T>::Out convertOut = Ops<T>::Output(buffers.outputType);
  if (convertIn == nullptr || convertOut == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, true), this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (buffers.input == nullptr || buffers.output == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName(function, true), this, "No prediction buffer specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Bytes per sample, in 64 bits so that the offsets of large buffers do not overflow. 3 fp32
  // inputs take 12 bytes, so sample 5 starts at byte 60.
  const uint64_t inStride = uint64_t(inputDim_) * IODataTypeElementSize(buffers.inputType);
  const uint64_t outStride = uint64_t(outputDim_) * IODataTypeElementSize(buffers.outputType);
  const uint8_t* in = static_cast<const uint8_t*>(buffers.input);
  uint8_t* out = static_cast<uint8_t*>(buffers.output);
  const typename Matrix::RowsView* pre = bufferViews_ + uint64_t(concurrencyId) * 2 * layerSlots_;
  const typename Matrix::RowsView* act = pre + layerSlots_;
  // Samples go into the first activation buffer and results come out of the last one. The
  // converters get the dimensions without bias, so the extra column is left to the pass.
  T* const* inputRows = act[0].rows;
  T* const* outputRows = act[layerSlots_ - 1].rows;
  for (uint32_t first = 0; first < samples; first += batchRows_) {
    // The last chunk may be short: 10 samples with batchRows_ 4 run as 4, 4 and 2. The pass is
    // given n, so rows left from the chunk before are not computed again.
    const uint32_t n = samples - first < batchRows_ ? samples - first : batchRows_;
    for (uint32_t r = 0; r < n; ++r) convertIn(in + (uint64_t(first) + r) * inStride, inputRows[r], inputDim_);
    forwardPass_(network_, pre, act, n);
    for (uint32_t r = 0; r < n; ++r) convertOut(outputRows[r], out + (uint64_t(first) + r) * outStride, outputDim_);
  }
  return ZORVA_OK;
}

// The member bodies stand in a .cpp file, so other files can link only against the two forms
// instantiated here. A further element type needs its own Ops and LearnerOf specializations
// besides a line here.
template class FPxxEngine<float, RowMajorMatrixFP32>;
template class FPxxEngine<double, RowMajorMatrixFP64>;

}  // namespace MlpNeuralNetwork

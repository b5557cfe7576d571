// svm_fp64_engine.cpp - the SVM engine: construction, buffers, prediction, transformation and comparison.
#include "zorva_core/svm/svm_fp64_engine.h"

#include <cmath>
#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/raw_allocation.h"
#include "zorva_core/core/saturating_arithmetic.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/mlp/mlp_io_conversion.h"
#include "zorva_core/svm/svm_configuration.h"
#include "zorva_core/svm/svm_fp64_learner.h"
#include "zorva_core/svm/svm_identifier.h"
#include "zorva_core/svm/svm_model_block.h"

namespace SupportVectorMachine {
namespace {

// One sample into its node list: x' = x * scaling + offset, the values
// that are not 0 (NaN is not) with their 1-based index, then the end node.
template <typename In>
inline void FillNodes(const In* x, const double* scalings, const double* offsets, uint32_t dim, svm_node* nodes) {
  // With x = {2, 5, 0}, scalings {1, 2, 1} and offsets {0, -10, 3} the values are 2, 0 and 3, so
  // the list becomes (1, 2), (3, 3) and the end node. If no value is 0, all dim + 1 nodes are
  // used, which is why each list has that size.
  svm_node* next = nodes;
  for (uint32_t j = 0; j < dim; ++j) {
    // The conversion to double comes before the arithmetic, so integer inputs cannot overflow
    // here; 64-bit integers beyond 2^53 may be rounded.
    const double v = static_cast<double>(x[j]) * scalings[j] + offsets[j];
    // The test is on the transformed value: an input of 0 with a non-zero offset still gets a
    // node. libsvm takes an index absent from the list as 0.
    if (v != 0.0) {
      next->index = static_cast<int>(j + 1);
      next->value = v;
      ++next;
    }
  }
  // libsvm walks a list until index -1. The list is reused, so without this node it would run on
  // into nodes left by an earlier, longer sample.
  next->index = -1;
  next->value = 0.0;
}

// What one Predict call hands to its sample loop. The pointers are borrowed from the engine, and
// every sample overwrites nodes, so two runs at the same time need different lists.
struct PredictRun {
  const svm_model* model;
  const double* scalings;
  const double* offsets;
  svm_node* nodes;
  uint32_t dim;
  uint64_t samples;
};

// The samples of one input type; outputs as doubles, or through the
// converter of the output type.
template <typename In>
void PredictSamples(const PredictRun& run, const void* input, void* output, zorva::OutputRowConverterFP64 convert,
                    uint32_t outputSize) {
  const In* x = static_cast<const In*>(input);
  char* out = static_cast<char*>(output);
  // Input samples lie one after the other without gaps, dim values each, and each yields exactly
  // one output value.
  for (uint64_t s = 0; s < run.samples; ++s, x += run.dim) {
    FillNodes(x, run.scalings, run.offsets, run.dim, run.nodes);
    const double y = svm_predict(run.model, run.nodes);
    // A null converter means that the output type is double. The copy goes byte by byte, so the
    // output buffer needs no particular alignment.
    if (convert == nullptr) {
      std::memcpy(out + s * sizeof(double), &y, sizeof(double));
    } else {
      convert(&y, out + s * outputSize, 1);
    }
  }
}

// The tolerance is absolute, not relative to the size of the values. A NaN on either side makes
// the comparison false.
bool Near(double a, double b) { return std::fabs(a - b) <= 0.001; }

// With n = 0 the result is true and neither pointer is read.
bool NearArrays(const double* a, const double* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (!Near(a[i], b[i])) return false;
  }
  return true;
}

// The parameter records of two models agree in what their type and kernel
// use.
bool ParametersAgree(const svm_parameter& a, const svm_parameter& b) {
  // From here on both records have the same type and kernel, so the switches need to look only at
  // a.
  if (a.svm_type != b.svm_type || a.kernel_type != b.kernel_type) return false;
  switch (a.svm_type) {
    case C_SVC:
      // The weight counts must match before the loop, which indexes both weight arrays with a's
      // count; with a count of 0 the array pointers are not read.
      if (!Near(a.C, b.C) || a.nr_weight != b.nr_weight) return false;
      for (int i = 0; i < a.nr_weight; ++i) {
        if (!Near(a.weight[i], b.weight[i]) || a.weight_label[i] != b.weight_label[i]) return false;
      }
      break;
    case NU_SVC:
    case ONE_CLASS:
      if (!Near(a.nu, b.nu)) return false;
      break;
    case EPSILON_SVR:
      if (!Near(a.C, b.C) || !Near(a.p, b.p)) return false;
      break;
    case NU_SVR:
      if (!Near(a.C, b.C) || !Near(a.nu, b.nu)) return false;
      break;
    default:
      return false;
  }
  switch (a.kernel_type) {
    case LINEAR:
      break;
    case POLY:
      if (!Near(a.gamma, b.gamma) || !Near(a.coef0, b.coef0) || a.degree != b.degree) return false;
      break;
    case RBF:
      if (!Near(a.gamma, b.gamma)) return false;
      break;
    case SIGMOID:
      if (!Near(a.gamma, b.gamma) || !Near(a.coef0, b.coef0)) return false;
      break;
    default:
      return false;
  }
  return Near(a.eps, b.eps) && a.shrinking == b.shrinking && a.probability == b.probability;
}

}  // namespace

// ---- construction and destruction ------------------------------------------------------

FP64Engine::FP64Engine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t maxConcurrency)
    : Engine(model, parent),
      status_(ZORVA_OK),
      inputDim_(0),
      model_(nullptr),
      block_(nullptr),
      scalings_(nullptr),
      offsets_(nullptr),
      nodes_(nullptr) {
  // The model's single configuration, whoever the parent is.
  auto* configuration = dynamic_cast<Configuration*>(model != nullptr ? model->GetConfiguration() : nullptr);
  // The cast gives null for a missing model, a missing configuration and one of another class
  // alike. The buffer pointers are still null at this return, so the destructor has nothing of its
  // own to free.
  if (configuration == nullptr) {
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    ML_LOG_ERROR(status_, "SupportVectorMachine::FP64Engine::FP64Engine", this);
    return;
  }
  // Fixing comes first, so the values that size the buffers can no longer be changed by a read or
  // by SetRecord.
  configuration->SetFixed(true);
  // CreateFromConfiguration refuses to run unless status_ is 0 and does not set it itself; its
  // result becomes the engine's status here.
  status_ = CreateFromConfiguration(*configuration, maxConcurrency);
  COC_AddAllowedChild(this, kLearnerTypeName, mlMachineLearningModel::kMaskLearner);
}

FP64Engine::~FP64Engine() {
  ReleaseSvmModel();
  _ReleaseBuffers();
}

// The scalings, offsets and nodes point into block_, so one free covers them all and they must be
// cleared with it. This also runs with a null block_: on the first build and when an engine
// without buffers is destroyed. Pointers obtained from GetInputScalings or GetInputOffsets are
// invalid afterwards.
void FP64Engine::_ReleaseBuffers() {
  zorva::HostFree(block_);
  block_ = nullptr;
  scalings_ = nullptr;
  offsets_ = nullptr;
  nodes_ = nullptr;
}

// The namespace must be spelled out: a plain ReleaseSvmModel would find this member, which takes
// no argument.
void FP64Engine::ReleaseSvmModel() { SupportVectorMachine::ReleaseSvmModel(model_); }

void FP64Engine::AdoptSvmModel(svm_model* model) {
  // Adopting the model already held must do nothing, otherwise the release below would free the
  // very model being kept. A null argument simply drops the current model.
  if (model == model_) return;
  ReleaseSvmModel();
  model_ = model;
}

uint32_t FP64Engine::GetNumSupportVectors() const {
  return model_ != nullptr && model_->l > 0 ? static_cast<uint32_t>(model_->l) : 0u;
}

mlReturnCode FP64Engine::CreateFromConfiguration(const Configuration& configuration, uint32_t maxConcurrency) {
  static const char* const kFunction = "SupportVectorMachine::FP64Engine::CreateFromConfiguration";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // This must come before the rest: the code below reads the record without a null test and
  // divides by the input dimension, which a valid record keeps at 1 or more.
  const mlReturnCode rc = configuration.ValidateConfiguration();
  if (rc != ZORVA_OK) return rc;
  if (maxConcurrency == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint32_t dim = configuration.GetNumInputAttributes();
  // libsvm numbers the inputs with int indices from 1.
  if (dim > 0x7FFFFFFEu) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "The input dimension %u is more than libsvm can index.", dim);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The absolute value lets tiny negative numbers count as 0 too. With 4 inputs gamma becomes
  // 0.25. The kernel is not consulted, so a linear configuration gets the value as well.
  if (std::fabs(configuration.GetRecord()->gamma) <= 1e-6) {
    // A configuration built without gamma takes libsvm's usual choice.
    const_cast<Configuration&>(configuration).SetGammaOfFixedConfiguration(1.0 / dim);
  }
  // The sizes come from the model file and the caller: checked, in 64 bits,
  // before anything is requested.
  const uint64_t transformBytes = zorva::SaturatingMul(2 * uint64_t(dim), sizeof(double));
  // One node list per concurrency id. For 3 inputs and 2 ids this gives 8 nodes; with 16-byte
  // nodes the block takes 48 + 128 = 176 bytes.
  const uint64_t nodeCount = zorva::SaturatingMul(uint64_t(dim) + 1, maxConcurrency);
  const uint64_t bytes = zorva::SaturatingAdd(transformBytes, zorva::SaturatingMul(nodeCount, sizeof(svm_node)));
  // Saturated sums stay at the top of the range and so fail this test. With about 2^31 inputs and
  // 2^32 ids the node bytes would pass 2^64, and a wrapped product could look small enough to
  // allocate.
  if (bytes > EngineMemoryLimit()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "The model needs more memory than an engine may take.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Earlier buffers are given up only now, so the refusals above leave them in place.
  _ReleaseBuffers();
  block_ = AllocateZeroed(bytes, 1);
  if (block_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The doubles come first and the nodes last. Both parts before the nodes are whole numbers of
  // doubles, which keeps the nodes aligned for their own double member.
  scalings_ = static_cast<double*>(block_);
  offsets_ = scalings_ + dim;
  nodes_ = reinterpret_cast<svm_node*>(offsets_ + dim);
  // Only the scalings need a value: the block is requested zeroed, so the offsets start at 0 and
  // the transformation leaves inputs as they are.
  for (uint32_t j = 0; j < dim; ++j) scalings_[j] = 1.0;
  // Set only once the buffers exist, so an engine whose construction was refused keeps an input
  // dimension of 0.
  inputDim_ = dim;
  maxConcurrency_ = maxConcurrency;
  return ZORVA_OK;
}

// ---- children ------------------------------------------------------------------------------

bool FP64Engine::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                      const mlParameterTree* /*parameters*/) {
  // An unknown name is answered with false and no log entry, whereas the creation below logs it.
  // The mask is optional.
  if (!StrEqualNoCase(typeName, kLearnerTypeName)) return false;
  if (mask != nullptr) *mask = mlMachineLearningModel::kMaskLearner;
  return true;
}

mlReturnCode FP64Engine::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* /*parameters*/) {
  // The name is tested again here, so creation does not depend on the requirements check having
  // been called first.
  if (!StrEqualNoCase(typeName, kLearnerTypeName)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "SupportVectorMachine::FP64Engine::COC_CreateChildComponent_Internal",
                 this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  *child = new FP64Learner(GetOwningModel(), this);
  return ZORVA_OK;
}

void FP64Engine::GetDefaultLearnerName(mlString& name) const { name = kLearnerTypeName; }

// ---- queries and options -------------------------------------------------------------------

mlReturnCode FP64Engine::GetIODataSpecification(IODataSpecification& spec) const {
  // No status test is made: an engine whose construction was refused reports 0 inputs.
  spec.inputDim = inputDim_;
  spec.outputDim = 1;
  spec.batchRows = 1;
  spec.maxConcurrency = maxConcurrency_;
  // These types match the cases in Predict. A type added here needs a case there too, because the
  // default branch reads the input as doubles.
  for (uint8_t type : {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
    spec.supportedInputTypes.Insert(type);
    spec.supportedOutputTypes.Insert(type);
  }
  spec.preferredInputTypes.Insert(IO_TYPE_FP64);
  spec.preferredOutputTypes.Insert(IO_TYPE_FP64);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::RandomizeParameters(const mlParameterTree* /*options*/) {
  static const char* const kFunction = "SupportVectorMachine::FP64Engine::RandomizeParameters";
  // Neither outcome is a success; a bad status is reported ahead of the missing operation.
  const mlReturnCode rc = status_ != ZORVA_OK ? ZORVA_ERROR_WRONG_STATE_OR_MODE : ZORVA_ERROR_NOT_IMPLEMENTED;
  ML_LOG_ERROR(rc, kFunction, this);
  return rc;
}

mlReturnCode FP64Engine::SetOptions(const mlParameterTree& /*options*/) {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "SupportVectorMachine::FP64Engine::SetOptions", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

mlReturnCode FP64Engine::SetIOTransformation(const mlIOTransformation& transformation) {
  static const char* const kFunction = "SupportVectorMachine::FP64Engine::SetIOTransformation";
  if (transformation.output.type != IO_TRANSFORMATION_NONE) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Output transformation not available for Support Vector Machine model.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // An engine that could not be built has nowhere to keep the values.
  if (block_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlIOTransformation::Transformation& input = transformation.input;
  // No transformation means the identity, which has to be written out because an earlier call may
  // have left other values.
  if (input.type == IO_TRANSFORMATION_NONE) {
    for (uint32_t j = 0; j < inputDim_; ++j) {
      scalings_[j] = 1.0;
      offsets_[j] = 0.0;
    }
    return ZORVA_OK;
  }
  if (input.type != IO_TRANSFORMATION_SCALED_OFFSET) {
    ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this);
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  // Both counts are checked before either array is copied, so a refusal never leaves new offsets
  // beside old scalings. The copies take exactly inputDim_ values, and a shorter source would be
  // read past its end.
  if (input.offsets.Count() != inputDim_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Input transformation offset dimensions mismatch, found %u, expected %u.",
                 static_cast<uint32_t>(input.offsets.Count()), inputDim_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (input.scalings.Count() != inputDim_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Input transformation scaling dimensions mismatch, found %u, expected %u.",
                 static_cast<uint32_t>(input.scalings.Count()), inputDim_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  std::memcpy(scalings_, input.scalings.Data(), sizeof(double) * inputDim_);
  std::memcpy(offsets_, input.offsets.Data(), sizeof(double) * inputDim_);
  return ZORVA_OK;
}

// ---- prediction ------------------------------------------------------------------------------

mlReturnCode FP64Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/, uint32_t concurrencyId) {
  static const char* const kFunction = "SupportVectorMachine::FP64Engine::Predict";
  mlReturnCode refusal = ZORVA_OK;
  // The order of these tests matters: a bad status is caught first because inputDim_ may then be
  // 0, and the last test divides by it. For 4 inputs, 12 input values go with 3 outputs; 13
  // values, or 12 with 2 outputs, are refused.
  if (status_ != ZORVA_OK) {
    refusal = ZORVA_ERROR_WRONG_STATE_OR_MODE;
  } else if (concurrencyId >= maxConcurrency_) {
    refusal = ZORVA_ERROR_INVALID_PARAMETERS;
  } else if (model_ == nullptr) {
    refusal = ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  } else if (buffers.inputCount % inputDim_ != 0 || buffers.inputCount / inputDim_ != buffers.outputCount) {
    refusal = ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (refusal != ZORVA_OK) {
    ML_LOG_ERROR(refusal, kFunction, this);
    return refusal;
  }
  // Each concurrency id owns inputDim_ + 1 consecutive nodes: with 3 inputs, id 2 starts at node
  // 8. This separation is what lets predictions with different ids run together. The offset is
  // computed in 64 bits so that it cannot wrap at 32.
  PredictRun run{model_, scalings_, offsets_, nodes_ + uint64_t(concurrencyId) * (uint64_t(inputDim_) + 1), inputDim_,
                 buffers.outputCount};
  // An empty batch succeeds here, before the buffer types are looked at.
  if (run.samples == 0) return ZORVA_OK;
  // The usual case reads and writes doubles without a conversion call.
  if (buffers.inputType == IO_TYPE_FP64 && buffers.outputType == IO_TYPE_FP64) {
    PredictSamples<double>(run, buffers.input, buffers.output, nullptr, sizeof(double));
    return ZORVA_OK;
  }
  const zorva::OutputRowConverterFP64 convert =
      buffers.outputType == IO_TYPE_FP64 ? nullptr : zorva::GetOutputRowConverterFP64(buffers.outputType);
  const uint32_t outputSize = IODataTypeElementSize(buffers.outputType);
  // Both types are settled before the first sample, so a refusal leaves the output untouched. A
  // null converter is accepted only for double output, since PredictSamples would otherwise write
  // 8-byte values into a buffer of another type.
  if (!IsIODataType(buffers.inputType) || IODataTypeElementSize(buffers.inputType) == 0 ||
      (buffers.outputType != IO_TYPE_FP64 && convert == nullptr)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  switch (buffers.inputType) {
    case IO_TYPE_INT8:
      PredictSamples<int8_t>(run, buffers.input, buffers.output, convert, outputSize);
      break;
    case IO_TYPE_INT16:
      PredictSamples<int16_t>(run, buffers.input, buffers.output, convert, outputSize);
      break;
    case IO_TYPE_INT32:
      PredictSamples<int32_t>(run, buffers.input, buffers.output, convert, outputSize);
      break;
    case IO_TYPE_INT64:
      PredictSamples<int64_t>(run, buffers.input, buffers.output, convert, outputSize);
      break;
    case IO_TYPE_FP32:
      PredictSamples<float>(run, buffers.input, buffers.output, convert, outputSize);
      break;
    // Double input with an output of another type ends up here; double in and out has already
    // returned above.
    default:
      PredictSamples<double>(run, buffers.input, buffers.output, convert, outputSize);
      break;
  }
  return ZORVA_OK;
}

// ---- comparison ------------------------------------------------------------------------------

bool FP64Engine::IsEqual(const mlMachineLearningModel::Engine& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const FP64Engine* svm = dynamic_cast<const FP64Engine*>(&other);
  // Two engines without a model do not count as equal.
  if (svm == nullptr || model_ == nullptr || svm->model_ == nullptr) return false;
  const svm_model& a = *model_;
  const svm_model& b = *svm->model_;
  // Equal dimensions, support vector counts and class counts are a precondition for everything
  // below, which indexes both models with the sizes of a.
  if (!ParametersAgree(a.param, b.param) || inputDim_ != svm->inputDim_ || a.l != b.l || a.nr_class != b.nr_class) {
    return false;
  }
  // One-class and regression models carry no labels or per-class counts:
  // the two models agree when both lack them.
  if ((a.label == nullptr) != (b.label == nullptr) || (a.nSV == nullptr) != (b.nSV == nullptr) ||
      a.rho == nullptr || b.rho == nullptr) {
    return false;
  }
  const uint64_t k = a.nr_class > 0 ? static_cast<uint64_t>(a.nr_class) : 0;
  const uint64_t l = a.l > 0 ? static_cast<uint64_t>(a.l) : 0;
  // One entry per pair of classes: 3 classes give 3, 4 give 6. For k = 0 the unsigned k - 1 wraps,
  // but the product is still 0.
  const uint64_t pairs = k * (k - 1) / 2;
  for (uint64_t i = 0; i < k; ++i) {
    // Testing a's pointers is enough, because the arrays were found above to be present or absent
    // in both models alike.
    if ((a.label != nullptr && a.label[i] != b.label[i]) || (a.nSV != nullptr && a.nSV[i] != b.nSV[i])) return false;
  }
  if (!NearArrays(a.rho, b.rho, pairs)) return false;
  if ((a.probA == nullptr) != (b.probA == nullptr) || (a.probB == nullptr) != (b.probB == nullptr)) return false;
  if (a.probA != nullptr && !NearArrays(a.probA, b.probA, pairs)) return false;
  if (a.probB != nullptr && !NearArrays(a.probB, b.probB, pairs)) return false;
  for (uint64_t i = 0; i < l; ++i) {
    const svm_node* x = a.SV[i];
    const svm_node* y = b.SV[i];
    // Support vectors are compared in stored order. Their lists are sparse, so the indices must
    // match exactly before the values are compared within the tolerance. The bound of inputDim_ +
    // 1 nodes stops the walk even if no end node turns up.
    for (uint32_t n = 0; n <= inputDim_; ++n, ++x, ++y) {
      if (x->index != y->index) return false;
      // The indices are already known to be equal, so both lists end here together.
      if (x->index == -1) break;
      if (!Near(x->value, y->value)) return false;
    }
  }
  // There are k - 1 coefficient rows of l values each, so 3 classes have 2 rows. The test for k >
  // 0 is needed because k - 1 is unsigned and would wrap to a huge bound.
  for (uint64_t r = 0; k > 0 && r < k - 1; ++r) {
    if (!NearArrays(a.sv_coef[r], b.sv_coef[r], l)) return false;
  }
  // The input transformation is part of the comparison: the same libsvm model behind other
  // scalings or offsets predicts differently from the same raw inputs.
  return NearArrays(scalings_, svm->scalings_, inputDim_) && NearArrays(offsets_, svm->offsets_, inputDim_);
}

}  // namespace SupportVectorMachine

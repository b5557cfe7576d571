// mlp_fpxx_learner.cpp - the MLP learners: the training buffer and the refusals of a stub.
#include "zorva_core/mlp/mlp_fpxx_learner.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"

namespace MlpNeuralNetwork {
namespace {

// "<class>::<operation>", formed on error paths only; the log call copies it.
const char* LogName(const char* prefix, const char* operation) {
  // Each thread has its own buffer, so error paths running at the same time don't overwrite each
  // other's text. The next call on the same thread reuses the buffer, so the returned pointer is
  // good only until then.
  static thread_local char name[112];
  zorva::FormatText(name, sizeof(name), "%s%s", prefix, operation);
  return name;
}

}  // namespace

// The constructor is the one place that writes status_, so a learner keeps this status for its
// whole life. The two widths are also fixed here and size every later training buffer.
template <typename T, class Matrix>
FPxxLearner<T, Matrix>::FPxxLearner(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth,
                                    uint32_t outputWidth)
    : Learner(model, engine),
      status_(ZORVA_ERROR_NOT_IMPLEMENTED),
      trainingInputs_(nullptr),
      trainingOutputs_(nullptr),
      matrixInputWidth_(inputWidth),
      matrixOutputWidth_(outputWidth) {}

template <typename T, class Matrix>
FPxxLearner<T, Matrix>::~FPxxLearner() {}

template <typename T, class Matrix>
bool FPxxLearner<T, Matrix>::COC_CheckChildComponentCreationRequirements_Internal(
    const char* /*typeName*/, uint64_t* /*mask*/, const mlParameterTree* /*parameters*/) {
  // The arguments are ignored, and the caller's mask stays as it was.
  return false;
}

template <typename T, class Matrix>
mlReturnCode FPxxLearner<T, Matrix>::COC_CreateChildComponent_Internal(const char* /*typeName*/,
                                                                       ComposeableObject** /*child*/,
                                                                       const mlParameterTree* /*parameters*/) {
  // The child pointer isn't written on this path, so a caller must go by the return code and not
  // read it.
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED,
               LogName(LearnerTraits<T>::kTemplateName, "COC_CreateChildComponent_Internal"), this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

template <typename T, class Matrix>
mlReturnCode FPxxLearner<T, Matrix>::AllocateTrainingDataBuffer(uint32_t numIOpairs) {
  return _AllocateMatrixTrainingDataBuffer(numIOpairs);
}

template <typename T, class Matrix>
mlReturnCode FPxxLearner<T, Matrix>::_AllocateMatrixTrainingDataBuffer(uint32_t pairs) {
  // Both pointers are dropped before the base is asked for a buffer, so a failed attempt can't
  // leave the getters pointing at arrays from an earlier one.
  trainingInputs_ = nullptr;
  trainingOutputs_ = nullptr;
  const int32_t type = LearnerTraits<T>::kParameterType;
  // Both matrices are requested with the parameter type that belongs to T, which is what makes the
  // casts to T* below valid.
  const mlReturnCode rc = _AllocateTrainingDataBuffer(pairs, matrixInputWidth_, type, matrixOutputWidth_, type);
  if (rc != ZORVA_OK) return rc;
  mlParameterTree* buffer = GetTrainingDataBuffer();
  mlParameter* inputs = buffer != nullptr ? buffer->FindParameter("inputmatrix") : nullptr;
  mlParameter* outputs = buffer != nullptr ? buffer->FindParameter("outputmatrix") : nullptr;
  // Exactly the elements the widths say, of the element type.
  T* in = inputs != nullptr ? static_cast<T*>(inputs->GetDataPointer(type, uint64_t(pairs) * matrixInputWidth_))
                            : nullptr;
  // The product is formed in 64 bits: 70000 pairs with a width of 70000 are 4900000000 elements,
  // which would wrap in 32 bits.
  T* out = outputs != nullptr ? static_cast<T*>(outputs->GetDataPointer(type, uint64_t(pairs) * matrixOutputWidth_))
                              : nullptr;
  // A missing buffer, a missing parameter and a refused data pointer all arrive here as null, so
  // this one test covers them.
  if (in == nullptr || out == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION,
                 LogName(LearnerTraits<T>::kTemplateName, "_AllocateMatrixTrainingDataBuffer"), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Set only once both arrays are known, so the members are either both usable or both null.
  trainingInputs_ = in;
  trainingOutputs_ = out;
  return ZORVA_OK;
}

template <typename T, class Matrix>
FPxxLearner_ELM<T, Matrix>::FPxxLearner_ELM(mlMachineLearningModel* model, ComposeableObject* engine,
                                            uint32_t inputWidth, uint32_t outputWidth)
    : FPxxLearner<T, Matrix>(model, engine, inputWidth, outputWidth) {}

template <typename T, class Matrix>
FPxxLearner_ELM<T, Matrix>::~FPxxLearner_ELM() {}

template <typename T, class Matrix>
mlReturnCode FPxxLearner_ELM<T, Matrix>::Train() {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, LogName(LearnerTraits<T>::kELMName, "Train"), this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

template <typename T, class Matrix>
mlReturnCode FPxxLearner_ELM<T, Matrix>::ComputeCost(mlParameterTree& result) {
  // The result is emptied before the refusal, so a caller can't mistake older contents for a
  // computed cost.
  result.Clear();
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// The base constructors are protected, so FP32Learner and FP64Learner are the types that code
// outside the hierarchy can create.
FP32Learner::FP32Learner(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth,
                         uint32_t outputWidth)
    : FPxxLearner_ELM(model, engine, inputWidth, outputWidth) {}

FP32Learner::~FP32Learner() {}

FP64Learner::FP64Learner(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth,
                         uint32_t outputWidth)
    : FPxxLearner_ELM(model, engine, inputWidth, outputWidth) {}

FP64Learner::~FP64Learner() {}

// The template bodies are in this source file and the header declares these instances extern, so
// other sources link against the ones made here. Another element type needs a LearnerTraits
// specialization, an extern declaration and an instantiation.
template class FPxxLearner<float, RowMajorMatrixFP32>;
template class FPxxLearner<double, RowMajorMatrixFP64>;
template class FPxxLearner_ELM<float, RowMajorMatrixFP32>;
template class FPxxLearner_ELM<double, RowMajorMatrixFP64>;

}  // namespace MlpNeuralNetwork

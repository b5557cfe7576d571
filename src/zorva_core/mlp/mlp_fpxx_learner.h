// mlp_fpxx_learner.h - the MLP learners "mlp_fp32_learner" and "mlp_fp64_learner" (extreme learning machine).
//
// A learner is meant to train a network of one hidden layer and an
// identity output layer by the extreme-learning-machine method. In this
// build it is a stub: the engine creates it (mlp_fpxx_engine.h says when),
// it allocates its training buffer (the learner base's "Training I/O
// Wrapper": pairs x input dimension values in "inputmatrix", pairs x output
// dimension values in "outputmatrix", of the engine's element type), but its
// status is 9 from construction on, so COC_IsValid is false, and Train and
// ComputeCost answer 9 (ZORVA_ERROR_NOT_IMPLEMENTED).
//
// Because COC_IsValid is false, the component container destroys a learner
// right after its creation (ComposeableObject::COC_CreateComponent answers
// 1): through the model no MLP learner ever lives. Only code that calls the
// engine's creation operation itself holds one, and owns it then.
//
// Class chain: mlMachineLearningModel::Learner <- FPxxLearner<T, Matrix>
// <- FPxxLearner_ELM<T, Matrix> <- FP32Learner / FP64Learner.
#ifndef ZORVA_CORE_MLP_MLP_FPXX_LEARNER_H
#define ZORVA_CORE_MLP_MLP_FPXX_LEARNER_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/mlp/row_major_matrix.h"
#include "zorva_core/model/learner.h"

namespace MlpNeuralNetwork {

// Per element type: the training data's parameter type and the log names.
template <typename T>
struct LearnerTraits;

template <>
struct LearnerTraits<float> {
  static constexpr int32_t kParameterType = PARAM_TYPE_FP32;
  static constexpr const char* kTemplateName = "MlpNeuralNetwork::FPxxLearner<float,class RowMajorMatrixFP32>::";
  static constexpr const char* kELMName = "MlpNeuralNetwork::FPxxLearner_ELM<float,class RowMajorMatrixFP32>::";
};

template <>
struct LearnerTraits<double> {
  static constexpr int32_t kParameterType = PARAM_TYPE_FP64;
  static constexpr const char* kTemplateName = "MlpNeuralNetwork::FPxxLearner<double,class RowMajorMatrixFP64>::";
  static constexpr const char* kELMName = "MlpNeuralNetwork::FPxxLearner_ELM<double,class RowMajorMatrixFP64>::";
};

template <typename T, class Matrix>
class FPxxLearner : public mlMachineLearningModel::Learner {
 public:
  ~FPxxLearner() override;

  // A learner has no children: false, and 9 (logged with an empty message).
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  // True when the status is 0, which it never is in this build.
  bool COC_IsValid() override { return status_ == ZORVA_OK; }
  // Nothing is kept beside the buffer.
  void FreeTrainingDataBuffer() override {}
  // _AllocateMatrixTrainingDataBuffer.
  mlReturnCode AllocateTrainingDataBuffer(uint32_t numIOpairs) override;

  mlReturnCode GetStatus() const { return status_; }
  // The training arrays inside the buffer (null before a successful
  // allocation): pairs x input width and pairs x output width elements.
  T* GetTrainingInputs() const { return trainingInputs_; }
  T* GetTrainingOutputs() const { return trainingOutputs_; }
  uint32_t GetMatrixInputWidth() const { return matrixInputWidth_; }
  uint32_t GetMatrixOutputWidth() const { return matrixOutputWidth_; }

 protected:
  // Status 9; the widths of the training matrices are the engine's input
  // and output dimensions.
  FPxxLearner(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth, uint32_t outputWidth);

  // Builds the training buffer for `pairs` pairs and points at its two
  // arrays: the base's refusal (13, 15) is returned; 15 when an array is
  // not found (an output width of 0 makes none).
  mlReturnCode _AllocateMatrixTrainingDataBuffer(uint32_t pairs);

 private:
  mlReturnCode status_;
  T* trainingInputs_;
  T* trainingOutputs_;
  uint32_t matrixInputWidth_;
  uint32_t matrixOutputWidth_;
  // Reserved for the training itself, which is not part of this build.
  mlVector<T> hiddenBias_;
  mlVector<T> work_;
  Matrix inputWeights_;
  Matrix hiddenOutputs_;
  Matrix outputWeights_;
};

template <typename T, class Matrix>
class FPxxLearner_ELM : public FPxxLearner<T, Matrix> {
 public:
  ~FPxxLearner_ELM() override;

  // 9, logged with an empty message: training is not part of this build.
  mlReturnCode Train() override;
  // Clears `result`; 9 without a log entry.
  mlReturnCode ComputeCost(mlParameterTree& result) override;

 protected:
  FPxxLearner_ELM(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth,
                  uint32_t outputWidth);
};

class FP32Learner final : public FPxxLearner_ELM<float, RowMajorMatrixFP32> {
 public:
  FP32Learner(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth, uint32_t outputWidth);
  ~FP32Learner() override;
};

class FP64Learner final : public FPxxLearner_ELM<double, RowMajorMatrixFP64> {
 public:
  FP64Learner(mlMachineLearningModel* model, ComposeableObject* engine, uint32_t inputWidth, uint32_t outputWidth);
  ~FP64Learner() override;
};

extern template class FPxxLearner<float, RowMajorMatrixFP32>;
extern template class FPxxLearner<double, RowMajorMatrixFP64>;
extern template class FPxxLearner_ELM<float, RowMajorMatrixFP32>;
extern template class FPxxLearner_ELM<double, RowMajorMatrixFP64>;

}  // namespace MlpNeuralNetwork

#endif  // ZORVA_CORE_MLP_MLP_FPXX_LEARNER_H

// svm_fp64_learner.h - the SVM learner "svm_fp64_learner": trains its engine's libsvm model.
//
// Created under an SVM engine (which it does not own) and destroyed with
// it. The caller asks for a training buffer of n pairs
// (AllocateTrainingDataBuffer), fills its "inputmatrix" (n rows of the
// engine's input dimension, FP64) and "outputmatrix" (n targets: class
// labels or regression values) in place, and calls Train, which turns the
// rows into libsvm's sparse problem, checks the configuration's parameters
// with svm_check_parameter and trains with svm_train. The trained model
// replaces the engine's; its support vectors are copied into a block of the
// model's own, so the engine keeps predicting after the learner and its
// buffer are gone. libsvm prints nothing while it trains.
#ifndef ZORVA_CORE_SVM_SVM_FP64_LEARNER_H
#define ZORVA_CORE_SVM_SVM_FP64_LEARNER_H

#include <libsvm/svm.h>

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/model/learner.h"

namespace SupportVectorMachine {

class FP64Engine;

class FP64Learner final : public mlMachineLearningModel::Learner {
 public:
  // `engine` is the parent (not owned; null leaves a learner that refuses).
  FP64Learner(mlMachineLearningModel* model, FP64Engine* engine);
  ~FP64Learner() override;

  // No children: false, and 9 with an empty message.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // Frees the sparse rows and forgets the buffer's arrays.
  void FreeTrainingDataBuffer() override;
  // A buffer of n pairs of the engine's input dimension and one target,
  // both FP64. 23 without engine, 16 for an engine of input dimension 0,
  // the base's refusal (13, 15), 15 when the arrays are missing.
  mlReturnCode AllocateTrainingDataBuffer(uint32_t numIOpairs) override;
  // Trains the engine's model from the buffer. The engine's earlier model
  // is released first, so after a refusal it holds none: 23 without
  // engine, 27 without samples, 22 without configuration, 26 when the
  // parameters are refused (svm_check_parameter), 15 when memory cannot be
  // had (libsvm's own allocations included), 1 when libsvm gives no model.
  // Every refusal logs an empty message.
  mlReturnCode Train() override;
  // Clears the result and answers 9: the SVM learner computes no cost.
  mlReturnCode ComputeCost(mlParameterTree& result) override;

 private:
  FP64Engine* engine_;
  mlReturnCode status_;
  // Into the training buffer's arrays (owned by the base's tree).
  double* inputRows_;
  double* targets_;
  mlVector<mlVector<svm_node>> nodeRows_;
  mlVector<svm_node*> rowPointers_;
};

}  // namespace SupportVectorMachine

#endif  // ZORVA_CORE_SVM_SVM_FP64_LEARNER_H

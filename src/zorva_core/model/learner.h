// learner.h - base of the learners (training components under an engine).
//
// A learner owns its training buffer: a parameter tree "Training I/O
// Wrapper" holding the zeroed arrays "inputmatrix" (pairs x inputWidth
// elements of inputType) and, when outputWidth > 0, "outputmatrix", plus the
// INT64 scalars "inputwidth", "outputwidth" and "numIOpairs". The finished
// tree is locked; learners fill the arrays in place. The buffer lives from a
// successful _AllocateTrainingDataBuffer until the next allocation with
// other values or the learner's destruction.
//
// Virtual operations in slot order after the four component operations:
// FreeTrainingDataBuffer, AllocateTrainingDataBuffer, Train, ComputeCost.
// A learner that overrides FreeTrainingDataBuffer calls it from its own
// destructor as well: the base destructor can only reach the base version.
#ifndef ZORVA_CORE_MODEL_LEARNER_H
#define ZORVA_CORE_MODEL_LEARNER_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/machine_learning_model.h"

class mlMachineLearningModel::Learner : public ComposeableObject {
 public:
  // Five numbers 0, no buffer.
  Learner(mlMachineLearningModel* model, ComposeableObject* parent);
  // Releases the training buffer.
  ~Learner() override;

  // Releases what a learner keeps beside the buffer; the base has nothing.
  virtual void FreeTrainingDataBuffer();
  // Provides a buffer for that many I/O pairs (each learner knows its widths
  // and types and calls _AllocateTrainingDataBuffer).
  virtual mlReturnCode AllocateTrainingDataBuffer(uint32_t numIOpairs) = 0;
  virtual mlReturnCode Train() = 0;
  // Clears `result` and writes the cost of the current parameters into it.
  virtual mlReturnCode ComputeCost(mlParameterTree& result) = 0;

  // The buffer, or null.
  mlParameterTree* GetTrainingDataBuffer() const { return trainingBuffer_; }
  uint32_t GetInputWidth() const { return inputWidth_; }
  uint32_t GetOutputWidth() const { return outputWidth_; }
  int32_t GetInputType() const { return inputType_; }
  int32_t GetOutputType() const { return outputType_; }
  uint32_t GetNumIOpairs() const { return numIOpairs_; }
  mlMachineLearningModel* GetOwningModel() const { return GetModelAs<mlMachineLearningModel>(); }

 protected:
  // Builds the buffer for `pairs` pairs of inWidth elements of inType
  // (mlParameter type codes 2..8) and outWidth elements of outType. The
  // same five values as the stored ones keep the buffer (0). Refusals,
  // logged under "mlMachineLearningModel::Learner::_AllocateTrainingDataBuffer":
  //   13 pairs or inWidth 0, or an array of more than 2^32 - 1 elements;
  //   15 a tree or array that cannot be had (the partly built tree stays
  //      attached with the stored values 0, so the next call rebuilds it).
  mlReturnCode _AllocateTrainingDataBuffer(uint32_t pairs, uint32_t inWidth, int32_t inType, uint32_t outWidth,
                                           int32_t outType);

 private:
  // FreeTrainingDataBuffer, then frees the tree and zeroes the five numbers.
  void _ReleaseTrainingDataBuffer();

  uint32_t inputWidth_;
  uint32_t outputWidth_;
  int32_t inputType_;
  int32_t outputType_;
  uint32_t numIOpairs_;
  mlParameterTree* trainingBuffer_;
};

#endif  // ZORVA_CORE_MODEL_LEARNER_H

// learner.cpp - the learners' training buffer.
#include "zorva_core/model/learner.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"

namespace {

// Builds and frees the one training buffer a learner owns. _AllocateTrainingDataBuffer checks the
// sizes, keeps a buffer that already fits, and otherwise releases the old tree and fills a new one
// through the two helpers below. The five numbers are stored last, so a nonzero numIOpairs_ stands
// for a finished buffer and the getters report no half-built one.
const char* const kAllocateFunction = "mlMachineLearningModel::Learner::_AllocateTrainingDataBuffer";
constexpr uint64_t kMaxElements = 0xFFFFFFFFull;

// Adds a zeroed array of n elements of `type` named `name`; the message of
// the refusal is the caller's.
mlReturnCode AddZeroedArray(mlParameterTree* tree, const char* name, int32_t type, uint64_t n,
                            const char* arrayMessage, const void* instance) {
  // The array is allocated through the pointer AddParameter returns, because the temporary
  // mlParameter is gone at the end of this statement.
  mlParameter* stored = tree->AddParameter(mlParameter(name), PARAM_ADD_OVERWRITE);
  if (stored == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kAllocateFunction, instance,
                 "Could not allocate training I/O wrapper interface.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  if (!stored->AllocateArray(type, n)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kAllocateFunction, instance, "%s", arrayMessage);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// The callers pass uint32_t values, which int64_t holds without loss: 4294967295 stays positive.
bool AddInt64(mlParameterTree* tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return tree->AddParameter(p, PARAM_ADD_OVERWRITE) != nullptr;
}

}  // namespace

mlMachineLearningModel::Learner::Learner(mlMachineLearningModel* model, ComposeableObject* parent)
    : ComposeableObject(model, parent),
      inputWidth_(0),
      outputWidth_(0),
      inputType_(0),
      outputType_(0),
      numIOpairs_(0),
      trainingBuffer_(nullptr) {}

mlMachineLearningModel::Learner::~Learner() { _ReleaseTrainingDataBuffer(); }

void mlMachineLearningModel::Learner::FreeTrainingDataBuffer() {}

void mlMachineLearningModel::Learner::_ReleaseTrainingDataBuffer() {
  // Runs first, while the tree and the five numbers still stand, so an override can still use
  // them.
  FreeTrainingDataBuffer();
  delete trainingBuffer_;
  // A second release then deletes a null pointer, which does nothing.
  trainingBuffer_ = nullptr;
  inputWidth_ = 0;
  outputWidth_ = 0;
  inputType_ = 0;
  outputType_ = 0;
  numIOpairs_ = 0;
}

mlReturnCode mlMachineLearningModel::Learner::_AllocateTrainingDataBuffer(uint32_t pairs, uint32_t inWidth,
                                                                          int32_t inType, uint32_t outWidth,
                                                                          int32_t outType) {
  // An outWidth of 0 is allowed: outCount becomes 0 and no "outputmatrix" is added.
  if (pairs == 0 || inWidth == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kAllocateFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Element counts in 64 bits: a product that wraps around 32 bits would
  // give a buffer far smaller than the learner then fills.
  const uint64_t inCount = static_cast<uint64_t>(pairs) * inWidth;
  // For example 70000 pairs of width 70000 make 4900000000 elements, above 4294967295, and are
  // refused; in 32 bits the product would have come out as 605032704.
  const uint64_t outCount = static_cast<uint64_t>(pairs) * outWidth;
  if (inCount > kMaxElements || outCount > kMaxElements) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kAllocateFunction, this,
                 "Training data buffer for %u I/O pairs exceeds the largest array size.", pairs);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // A kept buffer is not zeroed again, so it still holds what the learner last wrote. Stored zeros
  // cannot match here, because pairs of 0 were refused above.
  if (trainingBuffer_ != nullptr && pairs == numIOpairs_ && inWidth == inputWidth_ && inType == inputType_ &&
      outWidth == outputWidth_ && outType == outputType_) {
    return ZORVA_OK;
  }
  // The refusals above leave the old buffer in place; from here on it is gone, even when a later
  // step fails.
  _ReleaseTrainingDataBuffer();

  trainingBuffer_ = new mlParameterTree("Training I/O Wrapper");
  if (trainingBuffer_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kAllocateFunction, this,
                 "Could not allocate training I/O wrapper interface.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  mlReturnCode result = AddZeroedArray(trainingBuffer_, "inputmatrix", inType, inCount,
                                       "Could not allocate training input data buffer.", this);
  if (result != ZORVA_OK) return result;
  if (outWidth > 0) {
    result = AddZeroedArray(trainingBuffer_, "outputmatrix", outType, outCount,
                            "Could not allocate training output data buffer.", this);
    if (result != ZORVA_OK) return result;
  }
  if (!AddInt64(trainingBuffer_, "inputwidth", inWidth) || !AddInt64(trainingBuffer_, "outputwidth", outWidth) ||
      !AddInt64(trainingBuffer_, "numIOpairs", pairs)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kAllocateFunction, this,
                 "Could not allocate training I/O wrapper interface.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  trainingBuffer_->Lock(true);
  inputWidth_ = inWidth;
  outputWidth_ = outWidth;
  inputType_ = inType;
  outputType_ = outType;
  numIOpairs_ = pairs;
  return ZORVA_OK;
}

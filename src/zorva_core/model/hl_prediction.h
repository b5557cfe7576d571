// hl_prediction.h - the library's door for the host module: load a model
// from the bytes of its file, then query it and predict with it.
//
// One mlHL_Prediction holds one loaded mlMachineLearningModel (owned). The
// host gets it from LoadModelFromString as an mlSharedPtr and keeps and
// copies that handle; the object and its model are destroyed with the last
// handle. Every handle LoadModelFromString returns holds a loaded model.
//
// Loading picks the serializer from the format name ("xml", "zrq", "onnx",
// ASCII case ignored) and hands it the caller's expectations and the file's
// bytes in a read-parameter tree named "IO Params", built in this order:
//   modelname           STRING  the expected model name, when not empty
//   multipredict_count  INT64   when greater than 1
//   max_concurrency     INT64   when greater than 1
//   key                 STRING  the container key, when not empty
//   mode                STRING  "xmlstring", "zrqstring" or "onnxstring"
//   <mode's value>      STRING  every byte of the file, zero bytes included
// Afterwards the loaded engine's dimensions, batch rows and concurrency are
// checked against the expectations. Every failure is logged by the layer
// that found it and returned as its code; a load in a format whose
// serializer is not part of the build fails with the serializer's code.
//
// Threads: a load runs on one thread. Afterwards the queries and predictions
// may run on several threads at once, each prediction with its own
// concurrency id below GetMaxConcurrency(); nothing here takes a lock. Engine
// options are not changed while predictions run.
#ifndef ZORVA_CORE_MODEL_HL_PREDICTION_H
#define ZORVA_CORE_MODEL_HL_PREDICTION_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/io_data.h"
#include "zorva_core/model/shared_ptr.h"

class mlMachineLearningModel;
class mlParameterTree;

class mlHL_Prediction : public mlHostAllocated {
 public:
  // No model; the four numbers 0.
  mlHL_Prediction();
  // Clear().
  virtual ~mlHL_Prediction();
  mlHL_Prediction(const mlHL_Prediction&) = delete;
  mlHL_Prediction& operator=(const mlHL_Prediction&) = delete;

  // A new object loaded from `modelData` (the whole file) in `format`.
  // expectedInputs / expectedOutputs: the dimensions the caller expects, a
  // negative value skips that check, 0 is refused. multipredictCount and
  // maxConcurrency must be at least 1 and must match the loaded engine. `key`
  // unlocks an encrypted container (empty: none); `modelName` must match the
  // file's model name when not empty. Returns the handle, or an empty handle
  // on failure. *errorCode (may be null) is 0 on success, else the code of
  // the step that failed (15 when the object itself could not be allocated).
  static mlSharedPtr<mlHL_Prediction> LoadModelFromString(const mlString& modelData, const mlString& format,
                                                          const mlString& key, int32_t expectedInputs,
                                                          int32_t expectedOutputs, const mlString& modelName,
                                                          uint32_t multipredictCount, uint32_t maxConcurrency,
                                                          int32_t* errorCode);

  // The load into this object: releases a model held before, then builds and
  // checks the new one (see LoadModelFromString). On failure this object may
  // hold the partly built model until Clear or destruction.
  mlReturnCode _LoadModelFromString(const mlString& modelData, const mlString& format, const mlString& key,
                                    int32_t expectedInputs, int32_t expectedOutputs, const mlString& modelName,
                                    uint32_t multipredictCount, uint32_t maxConcurrency);

  // Clears and deletes the model; the four numbers become 0.
  void Clear();

  // The active engine's values as loaded (they do not follow a later change
  // of the active engine); 0 without a model.
  uint32_t GetInputDim() const { return input_dim_; }
  uint32_t GetOutputDim() const { return output_dim_; }
  uint32_t GetMaxConcurrency() const { return max_concurrency_; }
  uint32_t GetMultipredictCount() const { return multipredict_count_; }

  bool HasModel() const { return model_ != nullptr; }
  // The model (owned by this object), or null.
  mlMachineLearningModel* GetModel() { return model_; }

  // The forwarding operations below add no checks and no log entries of
  // their own, except that an object without a model answers them with
  // ZORVA_ERROR_WRONG_STATE_OR_MODE (16, not logged) / false / empty.

  // The model's family name; empty when it cannot be had.
  mlString GetModelType();
  // The model's "CustomAttributes" tree (owned by the model), or null
  // without a model.
  const mlParameterTree* GetCustomAttributes();
  // The active engine's specification; true when the model answered 0.
  bool GetIODataSpecification(IODataSpecification& spec);
  // The engine id behind a reference of the active multi-engine distributor.
  mlReturnCode GetEngineIdFromRef(const char* engineRef, int32_t& engineId);
  // A prediction on the caller's buffers by engine id / engine reference.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId);
  mlReturnCode PredictRef(const IODataBuffers& buffers, const char* engineRef, uint32_t concurrencyId);
  // Options for the active engine as JSON text.
  mlReturnCode SetActiveEngineOptionsJSON(const char* json);

 private:
  mlMachineLearningModel* model_;
  uint32_t multipredict_count_;
  uint32_t max_concurrency_;
  uint32_t input_dim_;
  uint32_t output_dim_;
};

#endif  // ZORVA_CORE_MODEL_HL_PREDICTION_H

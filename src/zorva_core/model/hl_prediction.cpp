// hl_prediction.cpp - loading a model from its file's bytes and forwarding
// the host's queries and predictions to it.
#include "zorva_core/model/hl_prediction.h"

#include <cstddef>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

constexpr const char* kLoadFunction = "mlHL_Prediction::_LoadModelFromString";

// A model file format: its name, the serializer mode (which is also the key
// of the file's bytes in the read parameters) and the serializer.
struct ModelFormat {
  const char* name;
  const char* mode;
  const char* serializer;
};
// The mode text is used twice by the load: as the value of the "mode" parameter and as the name of
// the parameter that holds the bytes. For "zrq" the tree gets mode = "zrqstring" and the file's
// bytes under "zrqstring", and "zrq_serializer" reads them.
constexpr ModelFormat kModelFormats[] = {
    {"xml", "xmlstring", "xml_serializer"},
    {"zrq", "zrqstring", "zrq_serializer"},
    {"onnx", "onnxstring", "onnx_serializer"},
};

// Ignores case, so "ONNX" finds the "onnx" row. The result points into the constant table, so it
// stays valid and must not be freed; null means no row matched.
const ModelFormat* FindModelFormat(const mlString& name) {
  for (const ModelFormat& format : kModelFormats) {
    if (mlString::IsEqualNoCase(name, format.name)) return &format;
  }
  return nullptr;
}

// Every uint32_t count fits in the int64_t without loss. False means the tree returned no stored
// parameter, which the callers report as an allocation failure.
bool AddInt64(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return tree.AddParameter(p, PARAM_ADD_OVERWRITE) != nullptr;
}

}  // namespace

// A null model_ is the unloaded state, which every forwarding method tests before it uses the
// model.
mlHL_Prediction::mlHL_Prediction()
    : model_(nullptr), multipredict_count_(0), max_concurrency_(0), input_dim_(0), output_dim_(0) {}

mlHL_Prediction::~mlHL_Prediction() { Clear(); }

// Runs from the destructor and again in each load, before the new model is made. Setting the
// pointer to null makes a repeated call harmless, and the zeroed numbers keep values of a deleted
// model from being taken for those of the next one.
void mlHL_Prediction::Clear() {
  if (model_ != nullptr) {
    model_->Clear();
    delete model_;
  }
  model_ = nullptr;
  multipredict_count_ = 0;
  max_concurrency_ = 0;
  input_dim_ = 0;
  output_dim_ = 0;
}

// Creates the object first and loads into it second, so a load failure can be returned as a code.
// `errorCode` may be null; otherwise it is set on every path, with ZORVA_OK on success.
mlSharedPtr<mlHL_Prediction> mlHL_Prediction::LoadModelFromString(
    const mlString& modelData, const mlString& format, const mlString& key, int32_t expectedInputs,
    int32_t expectedOutputs, const mlString& modelName, uint32_t multipredictCount, uint32_t maxConcurrency,
    int32_t* errorCode) {
  mlSharedPtr<mlHL_Prediction> handle = mlSharedPtr<mlHL_Prediction>::TryCreate();
  if (handle.IsNull()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "mlHL_Prediction::LoadModelFromString", nullptr,
                 "Could not allocate memory for Zorva prediction interface container.");
    if (errorCode != nullptr) *errorCode = ZORVA_ERROR_INTERNAL_ALLOCATION;
    return handle;
  }
  const mlReturnCode result = handle->_LoadModelFromString(modelData, format, key, expectedInputs, expectedOutputs,
                                                           modelName, multipredictCount, maxConcurrency);
  if (result == ZORVA_OK) {
    if (errorCode != nullptr) *errorCode = ZORVA_OK;
    return handle;
  }
  // This entry follows the more specific one that _LoadModelFromString has already logged.
  ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, "mlHL_Prediction::LoadModelFromString", nullptr,
               "Could not read model to create Zorva prediction interface container.");
  // The caller learns the real cause, not the summary code above.
  if (errorCode != nullptr) *errorCode = result;
  handle.Release();  // destroys the object and whatever model was built
  return handle;
}

// The order decides what survives a failure. Until Clear runs, an error return leaves a model
// loaded earlier untouched. After it the old model is gone, and a failed read or check leaves the
// new one in model_, possibly with its dimensions filled in; nothing here rolls that back.
// LoadModelFromString deals with this by giving up the whole object.
mlReturnCode mlHL_Prediction::_LoadModelFromString(const mlString& modelData, const mlString& format,
                                                   const mlString& key, int32_t expectedInputs,
                                                   int32_t expectedOutputs, const mlString& modelName,
                                                   uint32_t multipredictCount, uint32_t maxConcurrency) {
  // 1. Arguments.
  if (expectedInputs == 0) {
    // Zero is refused because it has no meaning in the later comparison: a positive number must
    // match the model, and a negative one such as -1 skips the check.
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kLoadFunction, this,
                 "The specified number of expected inputs is invalid, expected positive number or negative to "
                 "ignore check.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (expectedOutputs == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kLoadFunction, this,
                 "The specified number of expected outputs is invalid, expected positive number or negative to "
                 "ignore check.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // There is no "ignore" value for this count or for the concurrency: both are compared exactly
  // with what the engine reports after the read.
  if (multipredictCount == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kLoadFunction, this,
                 "The specified multipredict count is invalid, expected positive number.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (maxConcurrency == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kLoadFunction, this,
                 "The specified maximum concurrency level is invalid, expected positive number.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }

  // 2. The read parameters for the serializer; destroyed on every return.
  mlParameterTree io_params("IO Params");
  // An empty name adds no parameter at all, so the serializer sees the difference between no
  // expected name and a given one.
  if (!modelName.Empty() && io_params.AddParameter(mlParameter("modelname", modelName), PARAM_ADD_OVERWRITE) ==
                                nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                 "Could not add expected model name to internal structure. Out of memory?");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // A count of 1 is left out, as engines start with 1 anyway. A request for 8 stores
  // multipredict_count = 8, and the engine must report 8 at the end; a request for 1 stores
  // nothing but is still compared with 1.
  if (multipredictCount > 1 && !AddInt64(io_params, "multipredict_count", multipredictCount)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                 "Could not add multipredict count parameter to internal structure. Out of memory?");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  if (maxConcurrency > 1 && !AddInt64(io_params, "max_concurrency", maxConcurrency)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                 "Could not add maximum concurrency level parameter to internal structure. Out of memory?");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The key's copies in the read parameters are wiped before they are freed.
  struct KeyWipe {
    mlParameterTree& tree;
    // key_wipe is declared after io_params and is therefore destroyed before it, so the tree still
    // exists when this runs. That holds for every return below, including the successful one.
    ~KeyWipe() {
      // Null when no key was given or adding it failed; then there is nothing to wipe.
      if (mlParameter* stored = tree.FindParameter("key")) stored->WipeData();
    }
  } key_wipe{io_params};
  if (!key.Empty()) {
    mlParameter key_parameter("key", key);
    // The outcome is kept in a bool so that the local parameter is wiped before the error return
    // as well as on success.
    const bool added = io_params.AddParameter(key_parameter, PARAM_ADD_OVERWRITE) != nullptr;
    key_parameter.WipeData();
    if (!added) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                   "Could not add encryption parameter to internal structure. Out of memory?");
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }

  // 3. The format, its mode and the file's bytes.
  const ModelFormat* model_format = FindModelFormat(format);
  // An unknown format ends the load before Clear, so a model held earlier stays usable.
  if (model_format == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kLoadFunction, this,
                 "Could not identify the model data format, should be XML or ZRQ.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (io_params.AddParameter(mlParameter("mode", model_format->mode), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                 "Could not add serializer mode parameter to internal structure. Out of memory?");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The bytes are copied once, straight into the stored parameter; a text
  // parameter counts its bytes in 32 bits, so larger data cannot be handed on
  // whole and is refused rather than cut.
  mlParameter* data = modelData.Count() > UINT32_MAX
                          ? nullptr
                          : io_params.AddParameter(mlParameter(model_format->mode), PARAM_ADD_OVERWRITE);
  // Null stands for two cases, data longer than 4294967295 bytes and a failed add, and both give
  // the same message and code.
  if (data == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                 "Could not add file contents to internal structure. Out of memory?");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The length is passed with the pointer, so the end of the data need not be found by a
  // terminating zero, which binary model data may contain anywhere.
  data->SetValue_str(modelData.CStr(), modelData.Count());

  // 4. A model held before goes first.
  Clear();

  // 5. The new model; owned from here on, also when a later step fails.
  model_ = new mlMachineLearningModel();
  if (model_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kLoadFunction, this,
                 "Could not allocate machine learning model structure.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Signed to match the %zd in both messages. The size check above has already limited the count
  // to 32 bits, so the cast cannot turn it negative on a 64-bit platform.
  const ptrdiff_t byte_count = static_cast<ptrdiff_t>(modelData.Count());
  ML_LOG_VERBOSE(ZORVA_OK, kLoadFunction, this, "Loading model from %zd bytes of data using '%s' serializer.",
                 byte_count, model_format->serializer);

  // 6. Serializer and read.
  mlReturnCode result = model_->AddSerializer(model_format->serializer, "");
  // Errors from adding the serializer and from reading are returned unchanged, and so reach the
  // caller's errorCode. Failures in the checks after the read all become
  // ZORVA_ERROR_CURRUPTED_DATA.
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kLoadFunction, this, "Could not add serializer object to import model.");
    return result;
  }
  // The serializer is picked by name, so it must have been added under that name first. The key,
  // the counts and the file's bytes all reach it through io_params.
  result = model_->ReadModel(io_params, model_format->serializer);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(result, kLoadFunction, this, "Could not read the machine learning model data.");
    return result;
  }

  // 7. What the active engine offers, against what the caller expects.
  result = model_->GetActiveEngineIODataSpecification(&input_dim_, &output_dim_, nullptr, nullptr,
                                                      &multipredict_count_, &max_concurrency_, nullptr, nullptr);
  if (result != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "Could not interpret the internal I/O data wrapper. Currupted data?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Tested apart from the expected number because a caller who passes a negative expectation skips
  // that comparison, and a model without inputs must still be refused.
  if (input_dim_ == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "The model input dimension is invalid. Currupted data?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (output_dim_ == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "The model output dimension is invalid. Currupted data?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The sign test has to come before the cast: -1 would become 4294967295 and never match. With 4
  // expected and 3 found the load fails; with -1 any non-zero dimension passes.
  if (expectedInputs > 0 && static_cast<uint32_t>(expectedInputs) != input_dim_) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "Mismatch between expected and loaded input dimension: found %d, expected %d.",
                 static_cast<int>(input_dim_), static_cast<int>(expectedInputs));
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (expectedOutputs > 0 && static_cast<uint32_t>(expectedOutputs) != output_dim_) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "Mismatch between expected and loaded output dimension: found %d, expected %d.",
                 static_cast<int>(output_dim_), static_cast<int>(expectedOutputs));
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Differs when the engine did not take over the requested count: a request for 8 against an
  // engine that reports 1 is refused.
  if (multipredictCount != multipredict_count_) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "The requested and loaded multipredict count does not match. Currupted data?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Concurrency ids run from 0 to maxConcurrency - 1 and select working buffers, so an engine with
  // fewer than requested would have none for some of the caller's ids. A larger number is refused
  // too.
  if (maxConcurrency != max_concurrency_) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kLoadFunction, this,
                 "The requested and loaded maximum concurrency level does not match. Currupted data?");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  ML_LOG_VERBOSE(ZORVA_OK, kLoadFunction, nullptr,
                 "Model from %zd bytes of data using '%s' serializer successfully loaded.", byte_count,
                 model_format->serializer);
  return ZORVA_OK;
}

// Clears the text on failure so that nothing partly written gets out. An empty result can
// therefore mean no model or a failed query.
mlString mlHL_Prediction::GetModelType() {
  mlString type;
  if (model_ == nullptr || model_->GetModelType(type) != ZORVA_OK) type.Clear();
  return type;
}

// The pointer is borrowed: the caller must not delete it or use it after the model is cleared or
// replaced.
const mlParameterTree* mlHL_Prediction::GetCustomAttributes() {
  return model_ == nullptr ? nullptr : &model_->GetCustomAttributes();
}

// False covers both no model and an engine that could not answer; the contents of `spec` count
// only after true.
bool mlHL_Prediction::GetIODataSpecification(IODataSpecification& spec) {
  return model_ != nullptr && model_->GetActiveEngineIODataSpecification(spec) == ZORVA_OK;
}

// Without a model `engineId` is left as it was, so check the return code before using it.
mlReturnCode mlHL_Prediction::GetEngineIdFromRef(const char* engineRef, int32_t& engineId) {
  if (model_ == nullptr) return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  return model_->GetActiveMultiEngineDistributorEngineIdFromReference(engineRef, engineId);
}

// model_ is read without a lock. Predictions may overlap under different concurrency ids, but none
// may overlap a load or the destruction of this object.
mlReturnCode mlHL_Prediction::Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) {
  if (model_ == nullptr) return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  return model_->Predict(buffers, engineId, concurrencyId);
}

mlReturnCode mlHL_Prediction::PredictRef(const IODataBuffers& buffers, const char* engineRef,
                                         uint32_t concurrencyId) {
  if (model_ == nullptr) return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  // The type of engineRef selects the overload that takes a reference. An engine that keeps the
  // base version of that operation answers ZORVA_ERROR_NOT_IMPLEMENTED, so this call needs a
  // multi-engine distributor.
  return model_->Predict(buffers, engineRef, concurrencyId);
}

// The text is passed on unexamined, and the model's return code comes back unchanged. Options act
// on the engine active at the time, so they need a completed load first.
mlReturnCode mlHL_Prediction::SetActiveEngineOptionsJSON(const char* json) {
  if (model_ == nullptr) return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  return model_->SetActiveEngineOptionsJSON(json);
}

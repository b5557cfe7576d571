// vx_machine_learning_model.h - the module class the control program
// predicts with: it loads the model named by its parameters at PS and
// answers the prediction interface while the model is loaded (states 4 and
// 8).
//
// Class id {45EB62BB-833F-409F-9313-B42BCE94FADF}, class name
// "VxMachineLearningModel!CVxMachineLearningModel". Interfaces: primary,
// data area (no areas: every request 0x9811070B), parameters, prediction
// {9561E2CE-972C-4C98-BDC7-5158847FF5A5}. Registers with its parent at IP.
//
// Parameters (sizes exact on set; any state):
//   0x10        model file path, 256 bytes, zero-terminated
//   0x11        password of an encrypted container, 64 bytes; never read
//               back (a read gives 64 zero bytes), logged or traced; kept
//               for every PS until PI or destruction, which wipe it
//   0x21, 0x22  expected inputs, outputs (signed 32-bit; negative: no check)
//   0x23        expected model name, 64 bytes
//   0x31, 0x32  multipredict count, maximum concurrency (16-bit, at least 1)
//   0x03002103  trace level (32-bit): the event filter at PS
#ifndef VXMACHINELEARNINGMODEL_VX_MACHINE_LEARNING_MODEL_H
#define VXMACHINELEARNINGMODEL_VX_MACHINE_LEARNING_MODEL_H

#include <cstdint>

#include "VxMlModuleInterfaces.h"
#include "VxMachineLearningModel/vx_module_object.h"

class CVxMachineLearningModel final : public CVxModuleObject, public IVxMlPrediction {
 public:
  static constexpr const char* kClassName = "VxMachineLearningModel!CVxMachineLearningModel";
  static constexpr uint32_t kParaModelPath = 0x10;
  static constexpr uint32_t kParaPassword = 0x11;
  static constexpr uint32_t kParaExpectedInputs = 0x21;
  static constexpr uint32_t kParaExpectedOutputs = 0x22;
  static constexpr uint32_t kParaExpectedModelName = 0x23;
  static constexpr uint32_t kParaMultipredictCount = 0x31;
  static constexpr uint32_t kParaMaxConcurrency = 0x32;
  static constexpr uint32_t kPathSize = 256;
  static constexpr uint32_t kPasswordSize = 64;
  static constexpr uint32_t kModelNameSize = 64;

  // Reference count 0; all parameters 0.
  CVxMachineLearningModel();

  VXML_FORWARD_UNKNOWN()

  // Builds the load request from the parameters, applies the trace level to
  // the event filter and runs the wrapper's PS; a failure also reports
  // event 6. The password stays: a restart (SP, then PS) loads again.
  VxResult SetObjStatePS(const VxInitParaListHeader* initList) override;
  // The module object's PI, then the password is wiped (whatever PI gives).
  VxResult SetObjStatePI() override;

  // Whether a password is held (inspection only: it never leaves the object).
  bool HoldsPassword() const { return password_[0] != '\0'; }

  // --- Prediction interface: each forwards to the wrapper -------------------------
  VxResult GetInputDim(uint32_t* dim) override { return wrapper_.GetInputDim(dim); }
  VxResult GetOutputDim(uint32_t* dim) override { return wrapper_.GetOutputDim(dim); }
  VxResult GetMaxConcurrency(uint32_t* count) override { return wrapper_.GetMaxConcurrency(count); }
  VxResult GetModelName(char* buffer, uint32_t bufferSize, uint32_t* length) override {
    return wrapper_.GetModelName(buffer, bufferSize, length);
  }
  VxResult CheckSupportedIODataTypes(uint8_t inputType, uint8_t outputType, bool* supported) override {
    return wrapper_.CheckSupportedIODataTypes(inputType, outputType, supported);
  }
  VxResult CheckPreferredIODataTypes(uint8_t inputType, uint8_t outputType, bool* preferred) override {
    return wrapper_.CheckPreferredIODataTypes(inputType, outputType, preferred);
  }
  VxResult GetCustomAttribute_array(const char* name, uint8_t* typeCode, void* buffer, uint32_t bufferSize,
                                    uint32_t* elementCount, uint32_t* byteCount) override {
    return wrapper_.GetCustomAttribute_array(name, typeCode, buffer, bufferSize, elementCount, byteCount);
  }
  VxResult GetCustomAttribute_bool(const char* name, bool* value) override {
    return wrapper_.GetCustomAttribute_bool(name, value);
  }
  VxResult GetCustomAttribute_int64(const char* name, int64_t* value) override {
    return wrapper_.GetCustomAttribute_int64(name, value);
  }
  VxResult GetCustomAttribute_fp64(const char* name, double* value) override {
    return wrapper_.GetCustomAttribute_fp64(name, value);
  }
  VxResult GetCustomAttribute_str(const char* name, char* buffer, uint32_t bufferSize, uint32_t* length) override {
    return wrapper_.GetCustomAttribute_str(name, buffer, bufferSize, length);
  }
  // A negative result also reports event 5 (severity 3, no source name).
  VxResult Predict(const void* input, uint32_t inputCount, uint8_t inputType, void* output, uint32_t outputCount,
                   uint8_t outputType, uint32_t engineId, uint32_t concurrencyId) override;
  VxResult PredictRef(const void* input, uint32_t inputCount, uint8_t inputType, void* output, uint32_t outputCount,
                      uint8_t outputType, const char* engineRef, uint32_t concurrencyId) override;
  VxResult GetEngineIdFromRef(const char* engineRef, int32_t* engineId) override {
    return wrapper_.GetEngineIdFromRef(engineRef, engineId);
  }
  VxResult SetActiveEngineOptions(const char* json) override { return wrapper_.SetActiveEngineOptions(json); }
  // No reference is added for the caller (see the wrapper).
  VxResult GetLastEventMessage(IVxEventMessage** message) override { return wrapper_.GetLastEventMessage(message); }

 protected:
  void* FindInterface(const VxGuid& iid) override;
  VxResult GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) override;
  VxResult SetOwnPara(uint32_t paraId, uint32_t size, const void* data) override;

 private:
  ~CVxMachineLearningModel() override;

  char model_path_[kPathSize];
  char password_[kPasswordSize];
  int32_t expected_inputs_ = 0;
  int32_t expected_outputs_ = 0;
  char expected_model_name_[kModelNameSize];
  uint16_t multipredict_count_ = 0;
  uint16_t max_concurrency_ = 0;
};

#endif  // VXMACHINELEARNINGMODEL_VX_MACHINE_LEARNING_MODEL_H

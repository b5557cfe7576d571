// VxMlModuleInterfaces.h - ids and the prediction interface of the
// machine-learning module, shared by the module and the host programs that
// drive it (the control program side).
#ifndef HOST_INCLUDE_VXMLMODULEINTERFACES_H
#define HOST_INCLUDE_VXMLMODULEINTERFACES_H

#include <stdint.h>

#include "VxCom.h"

class IVxEventMessage;

constexpr const char* kVxMlModuleFileName = "VxMachineLearningModel.qmx";

// Module classes.
constexpr VxGuid kVxClsidMlModel = {0x45EB62BB, 0x833F, 0x409F, {0x93, 0x13, 0xB4, 0x2B, 0xCE, 0x94, 0xFA, 0xDF}};
constexpr VxGuid kVxClsidMlModelCycal = {0x09EFB43D, 0x82EF, 0x4E37, {0x96, 0x4A, 0x18, 0x33, 0x86, 0x22, 0x38, 0x82}};
constexpr VxGuid kVxClsidKwyMlModel = {0x2526ABD3, 0xBFEB, 0x4D82, {0xB2, 0xF7, 0x74, 0x5A, 0xE8, 0x27, 0x60, 0xA2}};

constexpr VxGuid kVxIidMlPrediction = {0x9561E2CE, 0x972C, 0x4C98, {0xBD, 0xC7, 0x51, 0x58, 0x84, 0x7F, 0xF5, 0xA5}};
// The extra interface of the fp64 cyclic class.
constexpr VxGuid kVxIidKwyAuxiliary = {0x02040010, 0x0001, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
// Event class of the module's events.
constexpr VxGuid kVxMlEventClass = {0xEF45747E, 0x31A3, 0x4FC8, {0x92, 0xA9, 0x94, 0x5D, 0x62, 0x71, 0x26, 0x0A}};

// Prediction interface. Slot order after IVxUnknown: GetInputDim,
// GetOutputDim, GetMaxConcurrency, GetModelName, CheckSupportedIODataTypes,
// CheckPreferredIODataTypes, GetCustomAttribute_array,
// GetCustomAttribute_bool, GetCustomAttribute_int64, GetCustomAttribute_fp64,
// GetCustomAttribute_str, Predict, PredictRef, GetEngineIdFromRef,
// SetActiveEngineOptions, GetLastEventMessage.
// Data type codes: 10, 20, 30, 40 (8- to 64-bit integers), 60 fp32, 70 fp64,
// 99 composite record.
class IVxMlPrediction : public IVxUnknown {
 public:
  virtual VxResult GetInputDim(uint32_t* dim) = 0;
  virtual VxResult GetOutputDim(uint32_t* dim) = 0;
  virtual VxResult GetMaxConcurrency(uint32_t* count) = 0;
  virtual VxResult GetModelName(char* buffer, uint32_t bufferSize, uint32_t* length) = 0;
  virtual VxResult CheckSupportedIODataTypes(uint8_t inputType, uint8_t outputType, bool* supported) = 0;
  virtual VxResult CheckPreferredIODataTypes(uint8_t inputType, uint8_t outputType, bool* preferred) = 0;
  // `byteCount` may be null.
  virtual VxResult GetCustomAttribute_array(const char* name, uint8_t* typeCode, void* buffer, uint32_t bufferSize,
                                            uint32_t* elementCount, uint32_t* byteCount) = 0;
  virtual VxResult GetCustomAttribute_bool(const char* name, bool* value) = 0;
  virtual VxResult GetCustomAttribute_int64(const char* name, int64_t* value) = 0;
  virtual VxResult GetCustomAttribute_fp64(const char* name, double* value) = 0;
  // `length` may be null.
  virtual VxResult GetCustomAttribute_str(const char* name, char* buffer, uint32_t bufferSize, uint32_t* length) = 0;
  virtual VxResult Predict(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                           uint32_t outputCount, uint8_t outputType, uint32_t engineId, uint32_t concurrencyId) = 0;
  virtual VxResult PredictRef(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                              uint32_t outputCount, uint8_t outputType, const char* engineRef,
                              uint32_t concurrencyId) = 0;
  virtual VxResult GetEngineIdFromRef(const char* engineRef, int32_t* engineId) = 0;
  virtual VxResult SetActiveEngineOptions(const char* json) = 0;
  // The message of the last event the object sent (null when none). No
  // reference is added: the caller must not release it. The object keeps
  // the 16 messages replaced last alive as well, so the message stays valid
  // while up to 16 reports (of other callers too) replace it, and until the
  // object's OS or destruction; a caller that keeps it longer adds a
  // reference of its own first.
  virtual VxResult GetLastEventMessage(IVxEventMessage** message) = 0;

 protected:
  ~IVxMlPrediction() = default;
};

// The fp64 cyclic class's extra interface: its one operation answers
// kVxErrNotImplemented.
class IVxKwyAuxiliary : public IVxUnknown {
 public:
  virtual VxResult Unsupported() = 0;

 protected:
  ~IVxKwyAuxiliary() = default;
};

#endif  // HOST_INCLUDE_VXMLMODULEINTERFACES_H

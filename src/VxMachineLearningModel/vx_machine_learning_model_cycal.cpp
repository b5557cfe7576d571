// vx_machine_learning_model_cycal.cpp - the cyclic module class on raw data
// areas.
#include "VxMachineLearningModel/vx_machine_learning_model_cycal.h"

#include <cstring>

#include "VxMachineLearningModel/module_parameters.h"
#include "VxMlModuleInterfaces.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/model/io_data.h"

namespace {

constexpr const char* kFnPS = "CVxMachineLearningModelCycal::SetObjStatePS";

}  // namespace

CVxMachineLearningModelCycal::CVxMachineLearningModelCycal()
    : CVxCyclicModuleObject(kVxClsidMlModelCycal, true, "CVxMachineLearningModelCycal") {
  std::memset(input_area_, 0, sizeof(input_area_));
  std::memset(output_area_, 0, sizeof(output_area_));
  std::memset(model_path_, 0, sizeof(model_path_));
}

uint64_t CVxMachineLearningModelCycal::AreaBytes(uint64_t count, uint8_t type) {
  uint64_t element = type == IO_TYPE_COMPOSITE ? kCompositeRecordSize : IODataTypeElementSize(type);
  if (element == 0) element = 1;
  if (count > kAreaSize) return kAreaSize + 1ull;
  return count * element;
}

VxResult CVxMachineLearningModelCycal::GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) {
  uint64_t count = 0;
  uint8_t type = 0;
  switch (paraId) {
    case kParaInputCount:
      count = input_count_.load(std::memory_order_relaxed);
      return ReadParaValue(&count, 8, size, buffer);
    case kParaOutputCount:
      count = output_count_.load(std::memory_order_relaxed);
      return ReadParaValue(&count, 8, size, buffer);
    case kParaInputType:
      type = input_type_.load(std::memory_order_relaxed);
      return ReadParaValue(&type, 1, size, buffer);
    case kParaOutputType:
      type = output_type_.load(std::memory_order_relaxed);
      return ReadParaValue(&type, 1, size, buffer);
    case kParaModelPath:
      return ReadParaValue(model_path_, kPathSize, size, buffer);
    default:
      return GetCyclicPara(paraId, size, buffer);
  }
}

VxResult CVxMachineLearningModelCycal::SetOwnPara(uint32_t paraId, uint32_t size, const void* data) {
  uint64_t count = 0;
  uint8_t type = 0;
  VxResult r = kVxOk;
  switch (paraId) {
    case kParaInputCount:
    case kParaOutputCount:
      r = WriteFixedPara(&count, 8, size, data);
      if (r >= 0) (paraId == kParaInputCount ? input_count_ : output_count_).store(count, std::memory_order_relaxed);
      return r;
    case kParaInputType:
    case kParaOutputType:
      r = WriteFixedPara(&type, 1, size, data);
      if (r >= 0) (paraId == kParaInputType ? input_type_ : output_type_).store(type, std::memory_order_relaxed);
      return r;
    case kParaModelPath:
      return WriteTextPara(model_path_, kPathSize, size, data);
    default:
      return SetCyclicPara(paraId, size, data);
  }
}

VxResult CVxMachineLearningModelCycal::GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer,
                                                   uint32_t flags) {
  if (area == kInputArea) return AreaRange(input_area_, kAreaSize, offset, size, pointer, flags);
  if (area == kOutputArea) return AreaRange(output_area_, kAreaSize, offset, size, pointer, flags);
  return kVxErrInvalidArg;
}

VxResult CVxMachineLearningModelCycal::SetObjStatePS(const VxInitParaListHeader* initList) {
  const uint64_t inputs = input_count_.load(std::memory_order_relaxed);
  const uint64_t outputs = output_count_.load(std::memory_order_relaxed);
  ModelLoadRequest request;
  request.path.Assign(model_path_, TextParaLength(model_path_, kPathSize));
  request.multipredictCount = 1;
  request.maxConcurrency = 1;
  request.expectedInputs = static_cast<int32_t>(static_cast<uint32_t>(inputs));
  request.expectedOutputs = static_cast<int32_t>(static_cast<uint32_t>(outputs));
  VxResult r = wrapper_._MLwrapPrediction_VxCom_PS_Transition(initList, request);
  if (r < 0) return r;

  // A count whose bytes cannot fit would have a prediction read or write
  // past its area; a count whose low 32 bits are negative or name another
  // count escaped the dimension check. Refused after the load, so that the
  // reason reaches the log file and the event logger.
  const uint8_t input_type = input_type_.load(std::memory_order_relaxed);
  const uint8_t output_type = output_type_.load(std::memory_order_relaxed);
  if (AreaBytes(inputs, input_type) > kAreaSize || AreaBytes(outputs, output_type) > kAreaSize) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFnPS, this,
                 "VxMachineLearningModel (PS): Element counts %llu (type %u) and %llu (type %u) do not fit the "
                 "%u-byte data areas.",
                 static_cast<unsigned long long>(inputs), input_type, static_cast<unsigned long long>(outputs),
                 output_type, kAreaSize);
    wrapper_._MLwrapPrediction_VxCom_SP_Transition();
    wrapper_.ReportEvent(kVxMlEventNoModel, 3, "PS", false);
    r = kVxErrBufferTooSmall;
  }
  return r;
}

VxResult CVxMachineLearningModelCycal::SetObjStateSO() {
  // Zeroed before the caller knows the object: its first cycle may follow
  // at once.
  std::memset(input_area_, 0, sizeof(input_area_));
  std::memset(output_area_, 0, sizeof(output_area_));
  return CVxCyclicModuleObject::SetObjStateSO();
}

VxResult CVxMachineLearningModelCycal::CycleUpdate(uint32_t, uint64_t) {
  if (!HasCyclicCaller()) return kVxOk;
  const uint64_t inputs = input_count_.load(std::memory_order_relaxed);
  const uint64_t outputs = output_count_.load(std::memory_order_relaxed);
  const uint8_t input_type = input_type_.load(std::memory_order_relaxed);
  const uint8_t output_type = output_type_.load(std::memory_order_relaxed);
  if (AreaBytes(inputs, input_type) > kAreaSize || AreaBytes(outputs, output_type) > kAreaSize) {
    std::memset(output_area_, 0, sizeof(output_area_));
    wrapper_.ReportEvent(kVxMlEventBufferTooSmall, 3, "CycleUpdate", false);
    return kVxErrBufferTooSmall;
  }
  const VxResult r = wrapper_.Predict(input_area_, static_cast<uint32_t>(inputs), input_type, output_area_,
                                      static_cast<uint32_t>(outputs), output_type, 0, 0);
  // The wrapper zeroes the outputs of a failing library call only, and only
  // in the layout of a known output type; a type code refused before the
  // call, or a layout changed since the last cycle, would leave the last
  // good outputs in the area, read by the task as this cycle's.
  if (r < 0) std::memset(output_area_, 0, sizeof(output_area_));
  return r;
}

// vx_machine_learning_model_cycal.h - the cyclic module class on raw data
// areas: once per task cycle it predicts from its input area into its
// output area.
//
// Class id {09EFB43D-82EF-4E37-964A-183386223882}, class name
// "VxMachineLearningModel!CVxMachineLearningModelCycal". Interfaces:
// primary, data area, parameters, cyclic. Area 0 is the input, area 1 the
// output, 20000 bytes each inside the object. Registers with its parent at
// IP. Element counts and type codes may change in any state, also while
// cycles run; every cycle checks that count times element size fits its
// area (a composite record counts 42 bytes) and refuses the cycle
// otherwise, with zeroed outputs.
//
// Parameters (sizes exact on set):
//   0x1, 0x2    input, output element count (64-bit; the low 32 bits are
//               the expected inputs and outputs at load)
//   0x3, 0x4    input, output data type code (8-bit)
//   0x10        model file path, 256 bytes
//   0x03002060  task object id (32-bit)
//   0x03002103  trace level (32-bit)
#ifndef VXMACHINELEARNINGMODEL_VX_MACHINE_LEARNING_MODEL_CYCAL_H
#define VXMACHINELEARNINGMODEL_VX_MACHINE_LEARNING_MODEL_CYCAL_H

#include <atomic>
#include <cstdint>

#include "VxMachineLearningModel/vx_cyclic_module_object.h"

class CVxMachineLearningModelCycal final : public CVxCyclicModuleObject {
 public:
  static constexpr const char* kClassName = "VxMachineLearningModel!CVxMachineLearningModelCycal";
  static constexpr uint32_t kAreaSize = 20000;
  static constexpr uint32_t kInputArea = 0;
  static constexpr uint32_t kOutputArea = 1;
  static constexpr uint32_t kParaInputCount = 0x1;
  static constexpr uint32_t kParaOutputCount = 0x2;
  static constexpr uint32_t kParaInputType = 0x3;
  static constexpr uint32_t kParaOutputType = 0x4;
  static constexpr uint32_t kParaModelPath = 0x10;
  static constexpr uint32_t kPathSize = 256;
  // Bytes of one composite (type 99) record.
  static constexpr uint32_t kCompositeRecordSize = 42;

  CVxMachineLearningModelCycal();

  // Loads the model with multipredict 1, concurrency 1, no password and the
  // low 32 bits of the element counts as expected inputs and outputs, then
  // refuses element counts that cannot fit their area (0x98110705, the
  // model released again).
  VxResult SetObjStatePS(const VxInitParaListHeader* initList) override;
  // Zeroes both areas, then registers with the task's cyclic caller.
  VxResult SetObjStateSO() override;
  VxResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t flags) override;
  // One prediction from area 0 into area 1 (engine 0, concurrency id 0)
  // while registered with a caller; 0 otherwise. A failed cycle leaves the
  // whole output area zeroed.
  VxResult CycleUpdate(uint32_t taskObjectId, uint64_t cycle) override;

  // Bytes `count` elements of `type` take in an area, saturated above the
  // area size; the unknown codes count 1 byte an element.
  static uint64_t AreaBytes(uint64_t count, uint8_t type);

 protected:
  VxResult GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) override;
  VxResult SetOwnPara(uint32_t paraId, uint32_t size, const void* data) override;

 private:
  ~CVxMachineLearningModelCycal() override = default;

  alignas(16) uint8_t input_area_[kAreaSize];
  alignas(16) uint8_t output_area_[kAreaSize];
  char model_path_[kPathSize];
  std::atomic<uint64_t> input_count_{0};
  std::atomic<uint64_t> output_count_{0};
  std::atomic<uint8_t> input_type_{0};
  std::atomic<uint8_t> output_type_{0};
};

#endif  // VXMACHINELEARNINGMODEL_VX_MACHINE_LEARNING_MODEL_CYCAL_H

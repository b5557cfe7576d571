// vx_kwy_machine_learning_model.h - the cyclic fp64 module class: once per
// task cycle it predicts from its fp64 input vector into its fp64 output
// vector, both sized from the model by a trial load when the model path is
// set.
//
// Class id {2526ABD3-BFEB-4D82-B2F7-745AE82760A2}, class name
// "VxMachineLearningModel!CVxKWYMachineLearningModel". Interfaces: primary,
// data area, parameters, cyclic, and {02040010-0001-0000-E000-000000000064}
// whose operation answers 0x80004001. Area 1 is the input vector, area 2
// the output vector (8 bytes an element, as allocated). No parent
// registration.
//
// Parameters:
//   0x2         output count, 0x02040006 input count (32-bit): the current
//               value may be set in any state, another one in states 1 and
//               2 only (0x80004005 otherwise), where 0 changes nothing
//   0x02040141  model file path, 256 bytes, states 1 and 2 only; each new
//               path is trial-loaded (the set succeeds whatever the trial
//               gives); the class is ready once a trial succeeded
//   0x0300002A  opaque array of 8-byte elements, kept and returned; the
//               first set fixes its size; read before a set: 0x98110706
//   0x03002060  task object id, 0x03002103 trace level (32-bit)
#ifndef VXMACHINELEARNINGMODEL_VX_KWY_MACHINE_LEARNING_MODEL_H
#define VXMACHINELEARNINGMODEL_VX_KWY_MACHINE_LEARNING_MODEL_H

#include <atomic>
#include <cstdint>

#include "VxMlModuleInterfaces.h"
#include "VxMachineLearningModel/vx_cyclic_module_object.h"

class CVxKWYMachineLearningModel final : public CVxCyclicModuleObject, public IVxKwyAuxiliary {
 public:
  static constexpr const char* kClassName = "VxMachineLearningModel!CVxKWYMachineLearningModel";
  static constexpr uint32_t kInputArea = 1;
  static constexpr uint32_t kOutputArea = 2;
  static constexpr uint32_t kParaOutputCount = 0x2;
  static constexpr uint32_t kParaInputCount = 0x02040006;
  static constexpr uint32_t kParaModelPath = 0x02040141;
  static constexpr uint32_t kParaOpaqueArray = 0x0300002A;
  static constexpr uint32_t kPathSize = 256;
  static constexpr const char* kDefaultModelPath = "C:/temp/Mytest.xml";

  CVxKWYMachineLearningModel();

  VXML_FORWARD_UNKNOWN()

  VxResult Unsupported() override { return kVxErrNotImplemented; }

  // Applies the initialization list again (a failing entry ends it without
  // failing PS); not ready: 0x98110700; sizes the vectors to the counts and
  // loads the model with no dimension checks.
  VxResult SetObjStatePS(const VxInitParaListHeader* initList) override;
  VxResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t flags) override;
  // One fp64 prediction (engine 0, concurrency id 0) when ready; else 0.
  VxResult CycleUpdate(uint32_t taskObjectId, uint64_t cycle) override;

  bool IsReady() const { return ready_.load(std::memory_order_acquire); }
  uint32_t InputCount() const { return input_count_; }
  uint32_t OutputCount() const { return output_count_; }

 protected:
  void* FindInterface(const VxGuid& iid) override;
  VxResult GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) override;
  VxResult SetOwnPara(uint32_t paraId, uint32_t size, const void* data) override;

 private:
  ~CVxKWYMachineLearningModel() override;

  // Loads the model at the path once to learn its dimensions (only when the
  // path differs from the last one that loaded) and releases it again.
  void TrialLoadModel();
  // Both vectors replaced by zeroed ones of the given counts; false (both
  // kept) when memory runs out or a count is 0 or too large for an area.
  bool ResizeVectors(uint32_t inputs, uint32_t outputs);
  VxResult SetCount(uint32_t* count, uint32_t size, const void* data);

  std::atomic<bool> ready_{false};
  double* input_vector_ = nullptr;
  uint32_t input_vector_count_ = 0;
  double* output_vector_ = nullptr;
  uint32_t output_vector_count_ = 0;
  uint32_t input_count_ = 1;
  uint32_t output_count_ = 1;
  char model_path_[kPathSize];
  char last_trial_path_[kPathSize];
  uint64_t* opaque_ = nullptr;
  uint32_t opaque_count_ = 0;
};

#endif  // VXMACHINELEARNINGMODEL_VX_KWY_MACHINE_LEARNING_MODEL_H

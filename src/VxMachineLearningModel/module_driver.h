// module_driver.h - the module control object the host obtains from
// DllGetVxCtrl: it names the module file and its version and carries the
// class factory.
#ifndef VXMACHINELEARNINGMODEL_MODULE_DRIVER_H
#define VXMACHINELEARNINGMODEL_MODULE_DRIVER_H

#include <atomic>
#include <cstdint>

#include "VxModule.h"
#include "zorva_core/core/host_memory.h"

class ModuleDriver final : public IVxModuleControl, public mlHostAllocated {
 public:
  static constexpr const char* kModuleFileName = "VxMachineLearningModel.qmx";
  static constexpr VxModuleVersion kVersion = {22, 6, 8, 0};

  // A driver with one reference for the caller, or null without memory.
  static ModuleDriver* Create();

  uint32_t AddRef() override;
  // The control-object id only; otherwise 0x9811071A and null.
  VxResult QueryInterface(const VxGuid& iid, void** out) override;
  uint32_t Release() override;

  const char* GetModuleFileName() override { return kModuleFileName; }
  VxResult GetModuleVersion(VxModuleVersion* version) override;
  VxResult ClassFactory(uint32_t operation, uint32_t index, VxGuid* classId, const VxGuid* iid, void** object,
                        const char** className) override;

 private:
  ModuleDriver() = default;
  ~ModuleDriver() = default;

  std::atomic<uint32_t> refs_{1};
};

#endif  // VXMACHINELEARNINGMODEL_MODULE_DRIVER_H

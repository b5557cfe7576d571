// vx_cyclic_module_object.h - what the two cyclic module classes share: the
// cyclic interface and the registration with their task's cyclic caller.
//
// SO adds the object to the cyclic caller of the task named by parameter
// 0x03002060; OS removes it again before anything else is released, so
// CycleUpdate runs only in state 8, on the task's thread. The caller
// interface is held from the add to the remove.
#ifndef VXMACHINELEARNINGMODEL_VX_CYCLIC_MODULE_OBJECT_H
#define VXMACHINELEARNINGMODEL_VX_CYCLIC_MODULE_OBJECT_H

#include <atomic>
#include <cstdint>

#include "VxCyclic.h"
#include "VxMachineLearningModel/vx_module_object.h"

class CVxCyclicModuleObject : public CVxModuleObject, public IVxCyclic {
 public:
  VXML_FORWARD_UNKNOWN()

  // Whether the object is registered with a cyclic caller now.
  bool HasCyclicCaller() const { return caller_.load(std::memory_order_acquire) != nullptr; }

 protected:
  // `traceName` is the class name the traces carry (static text).
  CVxCyclicModuleObject(const VxGuid& classId, bool registersWithParent, const char* traceName);
  ~CVxCyclicModuleObject() override;

  void* FindInterface(const VxGuid& iid) override;

  // Asks the task object for its caller and adds the cyclic interface. No
  // task id: 0x9811071D; a refused add releases the caller again.
  VxResult AddModuleToCaller();
  // Removes the object from its caller (waiting for a running cycle) and
  // releases the caller; nothing without one.
  void RemoveModuleFromCaller();

  const char* trace_name_;
  uint32_t task_object_id_ = 0;

 private:
  std::atomic<IVxCyclicCaller*> caller_{nullptr};
  VxCyclicRegistration holder_{0};
};

#endif  // VXMACHINELEARNINGMODEL_VX_CYCLIC_MODULE_OBJECT_H

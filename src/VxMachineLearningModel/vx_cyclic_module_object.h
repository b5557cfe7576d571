// vx_cyclic_module_object.h - what the two cyclic module classes share: the
// cyclic interface, the registration with their task's cyclic caller, the
// SO, OS and SP transitions and the parameters 0x03002060 and 0x03002103.
//
// SO adds the object to the cyclic caller of the task named by parameter
// 0x03002060; OS removes it again before anything else is released, so
// CycleUpdate runs only in state 8, on the task's thread. The caller
// interface is held from the add to the remove. Each transition is traced
// under the class's trace name at level 4.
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

  // Registers with the task's cyclic caller (AddModuleToCaller); a refused
  // add leaves the object unregistered.
  VxResult SetObjStateSO() override;
  // Leaves the cyclic caller first (no cycle may run on what OS releases),
  // then the wrapper's OS.
  VxResult SetObjStateOS() override;
  // The wrapper's SP.
  VxResult SetObjStateSP() override;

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

  // The task object id (0x03002060) and trace level (0x03002103), 32-bit,
  // which the classes' GetOwnPara and SetOwnPara hand on for ids of their
  // own they do not know; kVxErrUnknownParameter / UnknownParaOnSet for
  // other ids.
  VxResult GetCyclicPara(uint32_t paraId, uint32_t* size, void* buffer);
  VxResult SetCyclicPara(uint32_t paraId, uint32_t size, const void* data);

  const char* trace_name_;
  uint32_t task_object_id_ = 0;

 private:
  std::atomic<IVxCyclicCaller*> caller_{nullptr};
  VxCyclicRegistration holder_{0};
};

#endif  // VXMACHINELEARNINGMODEL_VX_CYCLIC_MODULE_OBJECT_H

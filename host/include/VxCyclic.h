// VxCyclic.h - cyclic calls: the cyclic interface a module object offers and
// the cyclic caller of a task object.
//
// An object in state 8 asks its task object (the id in parameter
// kVxParaTaskObjectId) for the caller interface and adds its cyclic
// interface; the task then calls CycleUpdate once per cycle on its own
// thread until the object removes itself.
#ifndef HOST_INCLUDE_VXCYCLIC_H
#define HOST_INCLUDE_VXCYCLIC_H

#include <stdint.h>

#include "VxCom.h"

constexpr VxGuid kVxIidCyclic = {0x03000010, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
constexpr VxGuid kVxIidCyclicCaller = {0x0300001E, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// Cyclic interface. Slot order after IVxUnknown: CycleUpdate.
class IVxCyclic : public IVxUnknown {
 public:
  // One cycle of task `taskObjectId`; `cycle` counts the task's cycles from
  // 1. Runs on the task's thread. A negative result is counted by the task
  // and does not stop it.
  virtual VxResult CycleUpdate(uint32_t taskObjectId, uint64_t cycle) = 0;

 protected:
  ~IVxCyclic() = default;
};

// Registration holder: kept by the registered object, filled by the caller
// at AddModule and handed back at RemoveModule. 0 = not registered.
struct VxCyclicRegistration {
  uint64_t cookie;
};

// Cyclic caller. Slot order after IVxUnknown: AddModule, RemoveModule.
class IVxCyclicCaller : public IVxUnknown {
 public:
  // Registers `cyclic` (the caller holds a reference until removal) and fills
  // `holder`. Null arguments: kVxErrPointer; a holder already registered:
  // kVxErrAlreadyExists.
  virtual VxResult AddModule(VxCyclicRegistration* holder, IVxCyclic* cyclic) = 0;
  // Ends the registration in `holder` and clears it. When a cycle is calling
  // the object on another thread, waits until that call has returned; once
  // RemoveModule returns, the object is never called again. Called from
  // inside the object's own CycleUpdate it does not wait. Unknown holder:
  // kVxErrNotFound.
  virtual VxResult RemoveModule(VxCyclicRegistration* holder) = 0;

 protected:
  ~IVxCyclicCaller() = default;
};

#endif  // HOST_INCLUDE_VXCYCLIC_H

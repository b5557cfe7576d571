// module_framework.h - drives module objects the way the host does: creates
// them, sets id, name and parent, steps them through the states, and reads
// and writes their parameters and data areas.
#ifndef HOST_VX_HOST_MODULE_FRAMEWORK_H
#define HOST_VX_HOST_MODULE_FRAMEWORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "VxObject.h"
#include "vx_host/module_library.h"
#include "vx_host/object_server.h"
#include "vx_host/vx_ref.h"

namespace vxhost {

// One SetObjState call the framework made.
struct StepRecord {
  uint32_t objectId;
  uint32_t from;
  uint32_t to;
  VxResult result;
  uint32_t stateAfter;  // what GetObjState reported afterwards
};

// Runs in the host's system context (one thread at a time).
class ModuleFramework {
 public:
  explicit ModuleFramework(ObjectServer* server);  // keeps a reference to the server
  ModuleFramework(const ModuleFramework&) = delete;
  ModuleFramework& operator=(const ModuleFramework&) = delete;

  IVxObjectServer* Server() const { return server_.Get(); }

  // Creates `classId` from `module` with its primary interface, then sets
  // the object id, name and parent id. A failing step releases the object.
  VxResult CreateObject(const ModuleLibrary& module, const VxGuid& classId, uint32_t objectId,
                        const std::string& name, uint32_t parentId, VxRef<IVxObject>* object);

  // Steps `object` one state at a time towards `target` (1, 2, 4 or 8),
  // handing the server and `initList` (may be null) to every SetObjState.
  // Stops at the first negative result, or when a step returns success but
  // leaves the object in its state (a leave of state 8 parked by users of
  // its data areas); returns the last result.
  VxResult StepTo(IVxObject* object, uint32_t target, const VxInitParaListHeader* initList);
  const std::vector<StepRecord>& Steps() const { return steps_; }
  void ClearSteps() { steps_.clear(); }

  // Parameter access through the object's parameter interface (its primary
  // interface when it has none). ReadParameter: *size is the capacity of
  // `buffer` on entry and the value's size afterwards.
  VxResult ReadParameter(IVxObject* object, uint32_t paraId, void* buffer, uint32_t* size);
  VxResult WriteParameter(IVxObject* object, uint32_t paraId, const void* data, uint32_t size);

  // Data areas through the object's data-area interface.
  VxResult MapDataArea(IVxObject* object, uint32_t area, uint32_t offset, uint32_t size, void** pointer);
  VxResult UnmapDataArea(IVxObject* object, uint32_t area, void* pointer);
  VxResult DataAreaSize(IVxObject* object, uint32_t area, uint32_t* size);

 private:
  VxRef<IVxObjectServer> server_;
  std::vector<StepRecord> steps_;
};

// The state after `state` on the way to `target`: 1 -> 2 -> 4 -> 8 upward,
// 8 -> 4 -> 2 -> 1 downward; `state` itself when it is the target or not a
// state.
uint32_t NextStateTowards(uint32_t state, uint32_t target);

}  // namespace vxhost

#endif  // HOST_VX_HOST_MODULE_FRAMEWORK_H

// module_framework.cpp - creating, stepping and accessing module objects.
#include "vx_host/module_framework.h"

namespace vxhost {

namespace {

// Creates module objects and drives them through the states 1, 2, 4 and 8, where neighbours differ
// by one bit shift. StepTo asks NextStateTowards for each move and reads the state back after each
// SetObjState, so progress rests on what the object reports. The parameter and data-area methods
// query the object for the matching interface on every call and hold it just for that call.
bool IsState(uint32_t s) { return s == kVxStateI || s == kVxStateP || s == kVxStateS || s == kVxStateO; }

}  // namespace

uint32_t NextStateTowards(uint32_t state, uint32_t target) {
  if (!IsState(state) || !IsState(target) || state == target) return state;
  // From 2 towards 8 this gives 4; from 8 towards 1 it also gives 4, so no state is skipped.
  return target > state ? state << 1 : state >> 1;
}

ModuleFramework::ModuleFramework(ObjectServer* server) : server_(server) {}

VxResult ModuleFramework::CreateObject(const ModuleLibrary& module, const VxGuid& classId, uint32_t objectId,
                                       const std::string& name, uint32_t parentId, VxRef<IVxObject>* object) {
  if (object == nullptr) return kVxErrPointer;
  object->Reset();
  VxRef<IVxObject> created;
  VxResult r = module.CreateInstance(classId, kVxIidObject, created.OutVoid());
  if (r < 0) {
    // A failed CreateInstance leaves the pointer null, so there is no reference to release.
    created.Detach();
    return r;
  }
  // A factory may report success and still hand out nothing; that counts as a failure here.
  if (!created) return kVxErrGeneral;
  // On an early return from here on, `created` releases the object and the caller's reference
  // stays empty.
  if ((r = created->SetObjectId(objectId)) < 0) return r;
  if ((r = created->SetObjectName(name.c_str())) < 0) return r;
  if ((r = created->SetParentObjId(parentId)) < 0) return r;
  *object = std::move(created);
  return kVxOk;
}

VxResult ModuleFramework::StepTo(IVxObject* object, uint32_t target, const VxInitParaListHeader* initList) {
  if (object == nullptr) return kVxErrPointer;
  if (!IsState(target)) return kVxErrInvalidArg;
  uint32_t state = 0;
  VxResult r = object->GetObjState(&state);
  if (r < 0) return r;
  // Drops any positive code from GetObjState, so an object already at the target yields kVxOk.
  r = kVxOk;
  while (state != target) {
    const uint32_t next = NextStateTowards(state, target);
    if (next == state) return kVxErrWrongState;  // the object reports no valid state
    r = object->SetObjState(next, server_.Get(), initList);
    uint32_t after = 0;
    // 0 is not a state: if the step itself succeeded, the next pass gets 0 back from
    // NextStateTowards and ends with kVxErrWrongState.
    if (object->GetObjState(&after) < 0) after = 0;
    // Recorded before the checks below, so a failed or parked step shows up in Steps() too. Going
    // from 1 to 8 normally leaves three records: 1 to 2, 2 to 4 and 4 to 8.
    steps_.push_back(StepRecord{object->ObjectId(), state, next, r, after});
    if (r < 0 || after == state) return r;
    state = after;
  }
  return r;
}

VxResult ModuleFramework::ReadParameter(IVxObject* object, uint32_t paraId, void* buffer, uint32_t* size) {
  if (object == nullptr || size == nullptr) return kVxErrPointer;
  void* data = buffer;
  VxRef<IVxParameters> params = QueryAs<IVxParameters>(object, kVxIidParameters);
  if (params) return params->GetObjPara(paraId, size, &data, 0);
  return object->GetObjPara(paraId, size, &data, 0);
}

VxResult ModuleFramework::WriteParameter(IVxObject* object, uint32_t paraId, const void* data, uint32_t size) {
  if (object == nullptr) return kVxErrPointer;
  VxRef<IVxParameters> params = QueryAs<IVxParameters>(object, kVxIidParameters);
  if (params) return params->SetObjPara(paraId, size, data, 0);
  return object->SetObjPara(paraId, size, data, 0);
}

VxResult ModuleFramework::MapDataArea(IVxObject* object, uint32_t area, uint32_t offset, uint32_t size,
                                      void** pointer) {
  if (object == nullptr || pointer == nullptr) return kVxErrPointer;
  *pointer = nullptr;
  VxResult r = kVxOk;
  VxRef<IVxDataArea> areas = QueryAs<IVxDataArea>(object, kVxIidDataArea, &r);
  // Without the interface, the caller gets the query's own result.
  if (!areas) return r;
  // The interface takes size, offset, area, the reverse of this method's order; all three are
  // uint32_t, so the compiler would not notice a swap.
  return areas->GetAreaPointer(size, offset, area, pointer);
}

VxResult ModuleFramework::UnmapDataArea(IVxObject* object, uint32_t area, void* pointer) {
  if (object == nullptr) return kVxErrPointer;
  VxResult r = kVxOk;
  VxRef<IVxDataArea> areas = QueryAs<IVxDataArea>(object, kVxIidDataArea, &r);
  if (!areas) return r;
  return areas->ReleaseAreaPointer(area, pointer);
}

VxResult ModuleFramework::DataAreaSize(IVxObject* object, uint32_t area, uint32_t* size) {
  if (object == nullptr || size == nullptr) return kVxErrPointer;
  VxResult r = kVxOk;
  VxRef<IVxDataArea> areas = QueryAs<IVxDataArea>(object, kVxIidDataArea, &r);
  if (!areas) return r;
  return areas->GetAreaSize(area, 0, size);
}

}  // namespace vxhost

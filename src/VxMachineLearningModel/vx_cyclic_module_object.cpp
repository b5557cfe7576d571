// vx_cyclic_module_object.cpp - registration of cyclic module objects with
// their task.
#include "VxMachineLearningModel/vx_cyclic_module_object.h"

#include "VxMachineLearningModel/module_parameters.h"

// Ties a module object's state changes to its registration with a task's cyclic caller. SO fetches
// the caller interface by task object id and adds the object; OS removes it and then runs the
// wrapper's own step, and SP hands over to the wrapper alone. The atomic caller_ holds one
// reference and doubles as the registered flag that HasCyclicCaller reads, so it is taken out by
// exchange and each reference is released once.
CVxCyclicModuleObject::CVxCyclicModuleObject(const VxGuid& classId, bool registersWithParent, const char* traceName)
    : CVxModuleObject(classId, registersWithParent), trace_name_(traceName) {}

CVxCyclicModuleObject::~CVxCyclicModuleObject() {
  // Only the reference is dropped here; RemoveModule is not called, so the object must have left
  // its caller through OS before it is destroyed.
  IVxCyclicCaller* caller = caller_.exchange(nullptr, std::memory_order_acq_rel);
  if (caller != nullptr) caller->Release();
}

void* CVxCyclicModuleObject::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidCyclic) return static_cast<IVxCyclic*>(this);
  return CVxModuleObject::FindInterface(iid);
}

// Needs a task object id and a server pointer before it asks for the caller; each missing one has
// its own error code.
VxResult CVxCyclicModuleObject::AddModuleToCaller() {
  trace_.Trace(4, "%s::AddModuleToCaller() >>> ", trace_name_);
  VxResult r = kVxOk;
  if (task_object_id_ == 0) {
    r = kVxErrNoTask;
  } else if (server_ == nullptr) {
    r = kVxErrNotReady;
  } else {
    IVxCyclicCaller* held = caller_.exchange(nullptr, std::memory_order_acq_rel);
    if (held != nullptr) held->Release();
    IVxCyclicCaller* caller = nullptr;
    r = server_->GetObjectInterface(task_object_id_, kVxIidCyclicCaller, reinterpret_cast<void**>(&caller));
    // A success code with a null interface is turned into an error, because the pointer is used
    // right after.
    if (r >= 0 && caller == nullptr) r = kVxErrNoInterface;
    if (r >= 0) {
      // Held before the add: the first cycle may come at once.
      caller_.store(caller, std::memory_order_release);
      r = caller->AddModule(&holder_, static_cast<IVxCyclic*>(this));
      if (r < 0) {
        // The pointer is cleared before its reference goes, so HasCyclicCaller turns false again
        // and a later remove finds nothing to release.
        caller_.store(nullptr, std::memory_order_release);
        caller->Release();
      }
    }
  }
  trace_.Trace(4, "%s::AddModuleToCaller() <<< hr=0x%08x", trace_name_, static_cast<uint32_t>(r));
  return r;
}

void CVxCyclicModuleObject::RemoveModuleFromCaller() {
  trace_.Trace(4, "%s::RemoveModuleFromCaller() >>> ", trace_name_);
  // Cleared first: cycles that start from now on predict nothing.
  IVxCyclicCaller* caller = caller_.exchange(nullptr, std::memory_order_acq_rel);
  if (caller != nullptr) {
    // The held reference keeps the caller alive during the removal, so Release has to come second.
    caller->RemoveModule(&holder_);
    caller->Release();
  }
  trace_.Trace(4, "%s::RemoveModuleFromCaller() <<< ", trace_name_);
}

VxResult CVxCyclicModuleObject::SetObjStateSO() {
  trace_.Trace(4, "%s::SetObjStateSO() >>> ", trace_name_);
  const VxResult r = AddModuleToCaller();
  // After a refused add caller_ is already null and this only traces. It matters when the add
  // stopped early, for example on task id 0, while a caller from an earlier registration was still
  // held.
  if (r < 0) RemoveModuleFromCaller();
  trace_.Trace(4, "%s::SetObjStateSO() <<< hr=0x%08x", trace_name_, static_cast<uint32_t>(r));
  return r;
}

VxResult CVxCyclicModuleObject::SetObjStateOS() {
  trace_.Trace(4, "%s::SetObjStateOS() >>> ", trace_name_);
  // No cycle may report through the event logger once it is released.
  RemoveModuleFromCaller();
  const VxResult r = wrapper_._MLwrapPrediction_VxCom_OS_Transition();
  trace_.Trace(4, "%s::SetObjStateOS() <<< hr=0x%08x", trace_name_, static_cast<uint32_t>(r));
  return r;
}

VxResult CVxCyclicModuleObject::SetObjStateSP() {
  trace_.Trace(4, "%s::SetObjStateSP() >>> ", trace_name_);
  const VxResult r = wrapper_._MLwrapPrediction_VxCom_SP_Transition();
  trace_.Trace(4, "%s::SetObjStateSP() <<< hr=0x%08x", trace_name_, static_cast<uint32_t>(r));
  return r;
}

VxResult CVxCyclicModuleObject::GetCyclicPara(uint32_t paraId, uint32_t* size, void* buffer) {
  switch (paraId) {
    case kVxParaTaskObjectId:
      return ReadParaValue(&task_object_id_, 4, size, buffer);
    case kVxParaTraceLevel:
      return ReadParaValue(&trace_level_, 4, size, buffer);
    default:
      return kVxErrUnknownParameter;
  }
}

VxResult CVxCyclicModuleObject::SetCyclicPara(uint32_t paraId, uint32_t size, const void* data) {
  switch (paraId) {
    case kVxParaTaskObjectId:
      // A new id takes effect at the next SO; an existing registration stays with its present
      // caller.
      return WriteFixedPara(&task_object_id_, 4, size, data);
    case kVxParaTraceLevel:
      return WriteFixedPara(&trace_level_, 4, size, data);
    default:
      return UnknownParaOnSet(paraId);
  }
}

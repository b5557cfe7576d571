// host_object.cpp - base of the host's own objects.
#include "vx_host/host_object.h"

#include <cstring>
#include <new>

namespace vxhost {

// Supplies reference counting, identity and stepwise state changes to the classes derived from it.
// SetObjState drives the states: it calls one step method after another, each step runs its hook,
// and state_ moves only after the step succeeds. A step method called directly therefore runs its
// hook but leaves state_ as it was. QueryInterface asks the virtual FindInterface, which derived
// classes extend, and takes the new reference itself. The reference and use counts are atomic; the
// other members are plain and have no lock.
HostObject::HostObject(const VxGuid& classId) : class_id_(classId) {}

HostObject::~HostObject() {
  // Still set when the last reference goes before the object has been stepped back to I.
  if (server_ != nullptr) server_->Release();
}

uint32_t HostObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t HostObject::Release() {
  // Acquire and release order makes the writes of other holders visible before the delete; AddRef
  // can be relaxed because its caller already holds a reference.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

VxResult HostObject::QueryInterface(const VxGuid& iid, void** out) {
  if (out == nullptr) return kVxErrPointer;
  void* p = FindInterface(iid);
  *out = p;
  if (p == nullptr) return kVxErrNoInterface;
  AddRef();
  return kVxOk;
}

void* HostObject::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidObject || iid == kVxIidObjectBase || iid == kVxIidObjectStates) {
    return static_cast<IVxObject*>(this);
  }
  return nullptr;
}

VxResult HostObject::GetClassId(VxGuid* classId) {
  if (classId == nullptr) return kVxErrPointer;
  *classId = class_id_;
  return kVxOk;
}

VxResult HostObject::GetObjectId(uint32_t* objectId) {
  if (objectId == nullptr) return kVxErrPointer;
  *objectId = object_id_;
  return kVxOk;
}

VxResult HostObject::GetObjectName(char* buffer, uint32_t size) {
  if (buffer == nullptr) return kVxErrPointer;
  if (size == 0) return kVxErrBufferTooSmall;
  // A long name is cut and still returns kVxOk: "EventLogger" in a buffer of 6 becomes "Event" and
  // the zero. The test above keeps size - 1 from wrapping.
  const size_t n = name_.size() < size - 1 ? name_.size() : size - 1;
  std::memcpy(buffer, name_.data(), n);
  buffer[n] = '\0';
  return kVxOk;
}

VxResult HostObject::SetObjectId(uint32_t objectId) {
  object_id_ = objectId;
  return kVxOk;
}

VxResult HostObject::SetObjectName(const char* name) {
  try {
    name_ = name != nullptr ? name : "";
  } catch (const std::bad_alloc&) {
    return kVxErrOutOfMemory;
  }
  return kVxOk;
}

VxResult HostObject::SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* initList) {
  if (target != kVxStateI && target != kVxStateP && target != kVxStateS && target != kVxStateO) {
    return kVxErrInvalidArg;
  }
  VxResult r = kVxOk;
  while (state_ < target) {
    if (state_ == kVxStateI) {
      r = SetObjStateIP(server, initList);
      if (r < 0) return r;
      state_ = kVxStateP;
    } else if (state_ == kVxStateP) {
      r = SetObjStatePS(initList);
      if (r < 0) return r;
      state_ = kVxStateS;
    } else {
      r = SetObjStateSO();
      if (r < 0) return r;
      state_ = kVxStateO;
    }
  }
  while (state_ > target) {
    if (state_ == kVxStateO) {
      r = SetObjStateOS();
      if (r < 0) return r;
      state_ = kVxStateS;
    } else if (state_ == kVxStateS) {
      r = SetObjStateSP();
      if (r < 0) return r;
      state_ = kVxStateP;
    } else {
      r = SetObjStatePI();
      if (r < 0) return r;
      state_ = kVxStateI;
    }
  }
  return r;
}

VxResult HostObject::GetObjState(uint32_t* state) {
  if (state == nullptr) return kVxErrPointer;
  *state = state_;
  return kVxOk;
}

VxResult HostObject::GetObjPara(uint32_t, uint32_t*, void**, uint32_t reserved) {
  return reserved != 0 ? kVxErrReservedArgument : kVxErrUnknownParameter;
}

VxResult HostObject::SetObjPara(uint32_t, uint32_t, const void*, uint32_t reserved) {
  return reserved != 0 ? kVxErrReservedArgument : kVxErrUnknownParameter;
}

VxResult HostObject::GetParentObjId(uint32_t* parentId) {
  if (parentId == nullptr) return kVxErrPointer;
  *parentId = parent_id_;
  return kVxOk;
}

VxResult HostObject::SetParentObjId(uint32_t parentId) {
  parent_id_ = parentId;
  return kVxOk;
}

VxResult HostObject::TakeTopStateUse() {
  if (state_ != kVxStateO) return kVxErrFail;
  top_uses_.fetch_add(1);
  return kVxOk;
}

VxResult HostObject::ReleaseTopStateUse() {
  if (state_ != kVxStateO) return kVxErrWrongState;
  if (top_uses_.fetch_sub(1) <= 0) {
    // fetch_sub gives the old count, so 0 or less means there was no use to give back; adding 1
    // again undoes the subtraction.
    top_uses_.fetch_add(1);
    return kVxErrWrongState;
  }
  return kVxOk;
}

VxResult HostObject::EnsureTopStateAndTakeUse() {
  if (state_ != kVxStateO) {
    const VxResult r = SetObjState(kVxStateO, server_, nullptr);
    if (r < 0) return r;
  }
  return TakeTopStateUse();
}

VxResult HostObject::GetDataAreaPtrByParaId(uint32_t paraId, uint32_t*, void** pointer) {
  if (pointer != nullptr) *pointer = nullptr;
  return (paraId & kVxParaDataAreaFlag) == 0 ? kVxErrUnknownParameter : kVxErrInvalidArg;
}

VxResult HostObject::GetDataArea(uint32_t, uint32_t, uint32_t*, void** pointer, uint32_t) {
  if (pointer != nullptr) *pointer = nullptr;
  return kVxErrInvalidArg;
}

VxResult HostObject::SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader*) {
  if (server == nullptr) return kVxErrPointer;
  // AddRef comes before the old server's Release, so passing the same server again cannot drop its
  // last reference in between. server_ is set before OnIP so that the hook can use Server().
  server->AddRef();
  if (server_ != nullptr) server_->Release();
  server_ = server;
  const VxResult r = OnIP();
  if (r < 0) {
    server_->Release();
    server_ = nullptr;
  }
  return r;
}

VxResult HostObject::SetObjStatePS(const VxInitParaListHeader*) { return OnPS(); }
VxResult HostObject::SetObjStateSO() { return OnSO(); }
VxResult HostObject::SetObjStateOS() { return OnOS(); }
VxResult HostObject::SetObjStateSP() { return OnSP(); }

VxResult HostObject::SetObjStatePI() {
  // The hook runs first because it may still need Server(); if it fails, the server is kept, as
  // the object stays in P.
  const VxResult r = OnPI();
  if (r < 0) return r;
  if (server_ != nullptr) {
    server_->Release();
    server_ = nullptr;
  }
  return r;
}

}  // namespace vxhost

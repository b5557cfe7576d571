// parent_object.cpp - parent objects and their children.
#include "vx_host/parent_object.h"

#include <algorithm>
#include <new>

namespace vxhost {

// Keeps a list of child objects behind one mutex, holding a reference to each entry. AddChild
// takes that reference, RemoveChild gives it back, and the destructor releases what is left.
// Create hands the caller a finished, named object or null.
ParentObject* ParentObject::Create(uint32_t objectId, const char* name) {
  ParentObject* p = new (std::nothrow) ParentObject();
  if (p == nullptr) return nullptr;
  p->SetObjectId(objectId);
  if (p->SetObjectName(name) < 0) {
    p->Release();
    return nullptr;
  }
  return p;
}

ParentObject::ParentObject() : HostObject(kVxClsidHostParent) {}

ParentObject::~ParentObject() {
  // No lock is taken: by the time a destructor runs, no other thread may still be using the
  // object.
  for (IVxObject* child : children_) child->Release();
}

void* ParentObject::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidChildContainer) return static_cast<IVxChildContainer*>(this);
  return HostObject::FindInterface(iid);
}

VxResult ParentObject::AddChild(IVxObject* child) {
  if (child == nullptr) return kVxErrPointer;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(children_.begin(), children_.end(), child) != children_.end()) return kVxErrAlreadyExists;
  try {
    // The list grows before the reference is taken, so a failed allocation leaves nothing to undo.
    children_.push_back(child);
  } catch (const std::bad_alloc&) {
    return kVxErrNoMemory;
  }
  // Still under the lock, so a RemoveChild on another thread cannot release the reference before
  // it has been added.
  child->AddRef();
  return kVxOk;
}

VxResult ParentObject::RemoveChild(IVxObject* child) {
  if (child == nullptr) return kVxErrPointer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return kVxErrNotFound;
    children_.erase(it);
  }
  child->Release();  // outside the lock: it may be the child's last reference
  return kVxOk;
}

std::vector<uint32_t> ParentObject::ChildIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> ids;
  for (IVxObject* child : children_) ids.push_back(child->ObjectId());
  return ids;
}

size_t ParentObject::ChildCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return children_.size();
}

}  // namespace vxhost

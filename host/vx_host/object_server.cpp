// object_server.cpp - registered objects, host classes and captured trace.
#include "vx_host/object_server.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "vx_host/text_format.h"

namespace vxhost {

ObjectServer* ObjectServer::Create() { return new (std::nothrow) ObjectServer(); }

ObjectServer::~ObjectServer() { Shutdown(); }

uint32_t ObjectServer::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ObjectServer::Release() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// The server is reached only through the pointer handed at IP; it has no
// interface id of its own to query.
VxResult ObjectServer::QueryInterface(const VxGuid&, void** out) {
  if (out == nullptr) return kVxErrPointer;
  *out = nullptr;
  return kVxErrNoInterface;
}

VxResult ObjectServer::AddObject(uint32_t objectId, const VxGuid& iid, IVxUnknown* object) {
  if (object == nullptr) return kVxErrPointer;
  if (objectId == 0) return kVxErrInvalidArg;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (objects_.count(objectId) != 0) return kVxErrAlreadyExists;
    try {
      objects_.emplace(objectId, Entry{iid, object});
    } catch (const std::bad_alloc&) {
      return kVxErrNoMemory;
    }
    // The reference is taken under the lock so that a concurrent remove of
    // the same id cannot release it before it was added.
    object->AddRef();
  }
  return kVxOk;
}

VxResult ObjectServer::RemoveObject(uint32_t objectId) {
  IVxUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(objectId);
    if (it == objects_.end()) return kVxErrNotFound;
    object = it->second.object;
    objects_.erase(it);
  }
  object->Release();
  return kVxOk;
}

VxResult ObjectServer::GetObjectInterface(uint32_t objectId, const VxGuid& iid, void** out) {
  if (out == nullptr) return kVxErrPointer;
  *out = nullptr;
  IVxUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(objectId);
    if (it == objects_.end()) return kVxErrNotFound;
    object = it->second.object;
    object->AddRef();  // keeps it alive across the query without the lock
  }
  const VxResult r = object->QueryInterface(iid, out);
  if (r < 0) *out = nullptr;
  object->Release();
  return r;
}

VxResult ObjectServer::CreateObject(const VxGuid& classId, const VxGuid& iid, void** out) {
  if (out == nullptr) return kVxErrPointer;
  *out = nullptr;
  HostClassFactory factory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : classes_) {
      if (c.first == classId) factory = c.second;
    }
  }
  if (!factory) return kVxErrClassNotFound;
  const VxResult r = factory(iid, out);
  if (r < 0) *out = nullptr;
  return r;
}

VxResult ObjectServer::Trace(uint32_t levelWord, const char* format, ...) {
  if (format == nullptr) return kVxErrPointer;
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  Record(TraceKind::kFormatted, levelWord, std::move(text));
  return kVxOk;
}

VxResult ObjectServer::TraceMasked(uint32_t mask, const char* format, va_list args) {
  if (format == nullptr) return kVxErrPointer;
  Record(TraceKind::kMasked, mask, FormatTextV(format, args));
  return kVxOk;
}

void ObjectServer::Record(TraceKind kind, uint32_t level, std::string text) {
  if (echo_.load()) {
    std::fprintf(stderr, "[trace %s 0x%02X] %s\n", kind == TraceKind::kFormatted ? "fmt" : "mask", level,
                 text.c_str());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    traces_.push_back(TraceRecord{kind, level, std::move(text)});
  } catch (const std::bad_alloc&) {
    // A trace line lost to exhausted memory is not worth failing the caller.
  }
}

void ObjectServer::RegisterClass(const VxGuid& classId, HostClassFactory factory) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : classes_) {
    if (c.first == classId) {
      c.second = std::move(factory);
      return;
    }
  }
  classes_.emplace_back(classId, std::move(factory));
}

bool ObjectServer::IsRegistered(uint32_t objectId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.count(objectId) != 0;
}

std::vector<uint32_t> ObjectServer::RegisteredIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> ids;
  for (const auto& e : objects_) ids.push_back(e.first);
  return ids;
}

void ObjectServer::Shutdown() {
  // One at a time, highest id first, without the lock held: releasing an
  // object may run its destructor, which may call back into the server.
  for (;;) {
    IVxUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (objects_.empty()) break;
      auto it = std::prev(objects_.end());
      object = it->second.object;
      objects_.erase(it);
    }
    object->Release();
  }
}

std::vector<TraceRecord> ObjectServer::Traces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return traces_;
}

void ObjectServer::ClearTraces() {
  std::lock_guard<std::mutex> lock(mutex_);
  traces_.clear();
}

}  // namespace vxhost

// host_platform.cpp - the server and the host's standard objects together.
#include "vx_host/host_platform.h"

#include <new>

namespace vxhost {

// Brings up one host and tears it down again. Start makes the server, event logger, real-time
// system and file service control, registers the logger and the real-time system under fixed ids,
// adds a factory for the file service and finally sets the root folder. AddParent and AddTask need
// the server that Start made and return null before it.
HostPlatform::HostPlatform() = default;

HostPlatform::~HostPlatform() {
  for (auto& t : tasks_) t->Shutdown();
  if (server_) server_->Shutdown();
  // The framework holds its own reference to the server, so it goes before the members release
  // theirs.
  framework_.reset();
}

VxResult HostPlatform::Start(const std::string& root) {
  if (server_) return kVxErrWrongState;
  server_ = VxRef<ObjectServer>::Adopt(ObjectServer::Create());
  events_ = VxRef<EventLogger>::Adopt(EventLogger::Create());
  rt_ = VxRef<RtSystem>::Adopt(RtSystem::Create());
  files_ = std::shared_ptr<FileServiceControl>(new (std::nothrow) FileServiceControl());
  if (!server_ || !events_ || !rt_ || !files_) return kVxErrNoMemory;
  framework_.reset(new (std::nothrow) ModuleFramework(server_.Get()));
  if (!framework_) return kVxErrNoMemory;

  VxResult r = server_->AddObject(kVxEventLoggerObjectId, kVxIidObject, static_cast<IVxObject*>(events_.Get()));
  if (r < 0) return r;
  r = server_->AddObject(kVxRtSystemObjectId, kVxIidObject, static_cast<IVxObject*>(rt_.Get()));
  if (r < 0) return r;
  // The factory captures a shared pointer instead of the platform, so the control object lives as
  // long as the registered class does.
  std::shared_ptr<FileServiceControl> files = files_;
  server_->RegisterClass(kVxClsidFileService, [files](const VxGuid& iid, void** out) -> VxResult {
    FileService* service = FileService::Create(files);
    if (service == nullptr) return kVxErrNoMemory;
    const VxResult q = service->QueryInterface(iid, out);
    service->Release();  // the query's reference is the caller's
    return q;
  });
  return files_->SetRoot(root);
}

ParentObject* HostPlatform::AddParent(uint32_t objectId, const char* name) {
  if (!server_) return nullptr;
  VxRef<ParentObject> p = VxRef<ParentObject>::Adopt(ParentObject::Create(objectId, name));
  if (!p || server_->AddObject(objectId, kVxIidObject, static_cast<IVxObject*>(p.Get())) < 0) return nullptr;
  parents_.push_back(p);
  // The pointer is borrowed from parents_; the caller must not release it.
  return p.Get();
}

TaskObject* HostPlatform::AddTask(uint32_t objectId, const char* name) {
  if (!server_) return nullptr;
  VxRef<TaskObject> t = VxRef<TaskObject>::Adopt(TaskObject::Create(objectId, name));
  if (!t || server_->AddObject(objectId, kVxIidObject, static_cast<IVxObject*>(t.Get())) < 0) return nullptr;
  tasks_.push_back(t);
  return t.Get();
}

}  // namespace vxhost

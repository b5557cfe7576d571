// host_platform.h - one host in a box: the object server with the event
// logger, the real-time system object and the file service class, plus
// parents and tasks made on request.
#ifndef HOST_VX_HOST_HOST_PLATFORM_H
#define HOST_VX_HOST_HOST_PLATFORM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vx_host/event_logger.h"
#include "vx_host/file_service.h"
#include "vx_host/module_framework.h"
#include "vx_host/object_server.h"
#include "vx_host/parent_object.h"
#include "vx_host/rt_system.h"
#include "vx_host/task_object.h"
#include "vx_host/vx_ref.h"

namespace vxhost {

// Owns the server and the host objects registered with it. Destruction stops
// every task, then releases every registration; module objects and module
// libraries must be released before.
class HostPlatform {
 public:
  HostPlatform();
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  // kVxErrNoMemory when a host object could not be made, or the result of
  // FileServiceControl::SetRoot for `root` (created with <root>/Boot).
  VxResult Start(const std::string& root);

  ObjectServer& Server() { return *server_.Get(); }
  EventLogger& Events() { return *events_.Get(); }
  RtSystem& Rt() { return *rt_.Get(); }
  FileServiceControl& Files() { return *files_; }
  ModuleFramework& Framework() { return *framework_; }

  // A parent or task object registered under `objectId`; null when the id is
  // taken or memory ran out. The platform keeps a reference of its own.
  ParentObject* AddParent(uint32_t objectId, const char* name);
  TaskObject* AddTask(uint32_t objectId, const char* name);

 private:
  VxRef<ObjectServer> server_;
  VxRef<EventLogger> events_;
  VxRef<RtSystem> rt_;
  std::shared_ptr<FileServiceControl> files_;
  std::unique_ptr<ModuleFramework> framework_;
  std::vector<VxRef<ParentObject>> parents_;
  std::vector<VxRef<TaskObject>> tasks_;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_HOST_PLATFORM_H

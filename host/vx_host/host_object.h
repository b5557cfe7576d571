// host_object.h - base of the host's own objects (event logger, real-time
// system, file service, parents, tasks): reference counting, identity and a
// plain state machine.
#ifndef HOST_VX_HOST_HOST_OBJECT_H
#define HOST_VX_HOST_HOST_OBJECT_H

#include <atomic>
#include <cstdint>
#include <string>

#include "VxObject.h"
#include "VxObjectServer.h"

namespace vxhost {

// Implements the primary interface for host objects. A new object has one
// reference, owned by its creator, and is destroyed by its last Release.
// SetObjState steps one transition at a time and stops at the first failing
// one, which leaves the state where it was. The server handed at IP is kept
// (with a reference) until PI. Host objects have no parameters and no data
// areas unless a derived class adds them, and ignore initialization lists.
class HostObject : public IVxObject {
 public:
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  uint32_t AddRef() override;
  VxResult QueryInterface(const VxGuid& iid, void** out) override;
  uint32_t Release() override;

  VxResult GetClassId(VxGuid* classId) override;
  VxResult GetObjectId(uint32_t* objectId) override;
  VxResult GetObjectName(char* buffer, uint32_t size) override;
  VxResult SetObjectId(uint32_t objectId) override;
  VxResult SetObjectName(const char* name) override;
  VxResult SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* initList) override;
  VxResult GetObjState(uint32_t* state) override;
  VxResult GetObjPara(uint32_t paraId, uint32_t* size, void** data, uint32_t reserved) override;
  VxResult SetObjPara(uint32_t paraId, uint32_t size, const void* data, uint32_t reserved) override;
  VxResult GetParentObjId(uint32_t* parentId) override;
  VxResult SetParentObjId(uint32_t parentId) override;
  const VxGuid& ClassId() override { return class_id_; }
  uint32_t ObjectId() override { return object_id_; }
  const char* ObjectName() override { return name_.c_str(); }
  VxResult OnLeaveTopState() override { return kVxOk; }
  VxResult TakeTopStateUse() override;
  VxResult ReleaseTopStateUse() override;
  VxResult EnsureTopStateAndTakeUse() override;
  VxResult GetDataAreaPtrByParaId(uint32_t paraId, uint32_t* size, void** pointer) override;
  VxResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t flags) override;
  VxResult SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader* initList) override;
  VxResult SetObjStatePS(const VxInitParaListHeader* initList) override;
  VxResult SetObjStateSO() override;
  VxResult SetObjStateOS() override;
  VxResult SetObjStateSP() override;
  VxResult SetObjStatePI() override;

  uint32_t State() const { return state_; }
  // Current reference count (for tests).
  uint32_t RefCount() const { return refs_.load(); }

 protected:
  explicit HostObject(const VxGuid& classId);
  virtual ~HostObject();

  // Interface pointer of this object for `iid` (already cast), or null. The
  // base answers the three primary-interface ids.
  virtual void* FindInterface(const VxGuid& iid);
  // Transition hooks run inside the matching SetObjState<XY> (default 0).
  virtual VxResult OnIP() { return kVxOk; }
  virtual VxResult OnPS() { return kVxOk; }
  virtual VxResult OnSO() { return kVxOk; }
  virtual VxResult OnOS() { return kVxOk; }
  virtual VxResult OnSP() { return kVxOk; }
  virtual VxResult OnPI() { return kVxOk; }

  IVxObjectServer* Server() const { return server_; }

 private:
  std::atomic<uint32_t> refs_{1};
  std::atomic<int32_t> top_uses_{0};
  VxGuid class_id_;
  uint32_t object_id_ = 0;
  uint32_t parent_id_ = 0;
  uint32_t state_ = kVxStateI;
  std::string name_;
  IVxObjectServer* server_ = nullptr;
};

// Re-declares the three IVxUnknown operations in a class deriving from
// HostObject and from further interfaces, so that one implementation answers
// for every base.
#define VXHOST_FORWARD_UNKNOWN()                                                                    \
  uint32_t AddRef() override { return ::vxhost::HostObject::AddRef(); }                             \
  VxResult QueryInterface(const VxGuid& iid, void** out) override {                                 \
    return ::vxhost::HostObject::QueryInterface(iid, out);                                          \
  }                                                                                                 \
  uint32_t Release() override { return ::vxhost::HostObject::Release(); }

}  // namespace vxhost

#endif  // HOST_VX_HOST_HOST_OBJECT_H

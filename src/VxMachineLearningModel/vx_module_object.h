// vx_module_object.h - the host-object machinery the three module classes
// share: the primary, data-area and parameter interfaces, reference
// counting, the state machine with its state-8 use counter, the
// initialization parameter list, parent registration and the embedded
// prediction wrapper.
//
// Objects are made by the class factory with a reference count of 0 (the
// factory's interface query adds the first) and destroyed by their last
// Release. Transitions, parameter access and identity run in the host's
// system context. The state-8 use counter is taken and released by users of
// the data areas from any context: while a use is held the object does not
// leave state 8; a leave asked for meanwhile is parked and carried out by
// the release of the last use. Counter and parked leave live in one atomic
// word, so no leave is lost between the check and the park.
#ifndef VXMACHINELEARNINGMODEL_VX_MODULE_OBJECT_H
#define VXMACHINELEARNINGMODEL_VX_MODULE_OBJECT_H

#include <atomic>
#include <cstdint>

#include "VxObject.h"
#include "VxObjectServer.h"
#include "VxMachineLearningModel/module_trace.h"
#include "VxMachineLearningModel/zorva_wrapper_prediction.h"
#include "zorva_core/core/host_memory.h"

class CVxModuleObject : public IVxObject, public IVxDataArea, public IVxParameters, public mlHostAllocated {
 public:
  CVxModuleObject(const CVxModuleObject&) = delete;
  CVxModuleObject& operator=(const CVxModuleObject&) = delete;

  // --- IVxUnknown, answering for every interface of the object ------------
  uint32_t AddRef() override;
  // The interface with one reference added; unknown ids: 0x9811071A, null.
  VxResult QueryInterface(const VxGuid& iid, void** out) override;
  uint32_t Release() override;

  // --- Identity ----------------------------------------------------------------
  VxResult GetClassId(VxGuid* classId) override;
  VxResult GetObjectId(uint32_t* objectId) override;
  VxResult GetObjectName(char* buffer, uint32_t size) override;
  VxResult SetObjectId(uint32_t objectId) override;
  VxResult SetObjectName(const char* name) override;
  VxResult GetParentObjId(uint32_t* parentId) override;
  VxResult SetParentObjId(uint32_t parentId) override;
  const VxGuid& ClassId() override { return class_id_; }
  uint32_t ObjectId() override { return object_id_; }
  const char* ObjectName() override { return name_ != nullptr ? name_ : ""; }

  // --- States --------------------------------------------------------------------
  // Steps towards `target` (1, 2, 4 or 8; others 0x9811070B). Upward: 8
  // only from 4 (else 0x98110712); IP from 1, PS from 2 (with `initList`
  // unless IP ran in the same call), SO from 4 when no use is held
  // (0x98110704 otherwise). Downward from 8 only to 4 (else 0x98110712),
  // parked while uses are held (0 and the object stays in 8); then SP and
  // PI. A failing step leaves the state where it was and is returned.
  VxResult SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* initList) override;
  VxResult GetObjState(uint32_t* state) override;
  VxResult OnLeaveTopState() override { return kVxOk; }
  // A use of state 8: 0 while the object is in state 8 (its own use held),
  // else 0x80004005.
  VxResult TakeTopStateUse() override;
  // Drops a use; the last one carries out a parked leave of state 8 and
  // returns its result. Outside state 8, or with no use held: 0x98110712.
  VxResult ReleaseTopStateUse() override;
  // TakeTopStateUse, stepping the object to state 8 first when needed.
  VxResult EnsureTopStateAndTakeUse() override;

  // --- Parameters -------------------------------------------------------------------
  // Ids with bit 31 address the data areas (area in bits 24 to 29; bit 30
  // set: a bit offset in bits 0 to 23, one byte 0 or 1; clear: a byte
  // offset, reads clipped to the area, writes must fit). Other ids are the
  // class's own. A non-zero `reserved`: 0x98110702. A read buffer smaller
  // than the value: 0x98110705 with the size reported in *size.
  VxResult GetObjPara(uint32_t paraId, uint32_t* size, void** data, uint32_t reserved) override;
  VxResult SetObjPara(uint32_t paraId, uint32_t size, const void* data, uint32_t reserved) override;
  // Ids without bit 31: 0x98110703.
  VxResult GetDataAreaPtrByParaId(uint32_t paraId, uint32_t* size, void** pointer) override;
  VxResult CheckDataAreaRange(uint32_t paraId, uint32_t size) override;
  // The class's data areas; the base has none (0x9811070B).
  VxResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t flags) override;

  // --- Data-area interface --------------------------------------------------------------
  // Takes a use (stepping to state 8 when needed) and hands out the range;
  // a failure drops the use again. Null `pointer`: 0x80004003.
  VxResult GetAreaPointer(uint32_t size, uint32_t offset, uint32_t area, void** pointer) override;
  VxResult ReleaseAreaPointer(uint32_t area, void* pointer) override;
  VxResult GetAreaSize(uint32_t area, uint32_t offset, uint32_t* size) override;

  // --- Transitions (the shared forms) ------------------------------------------------------
  // The wrapper's IP, the server kept, the object added to the server under
  // its id, the initialization list applied, the parent registration. A
  // failure undoes every step, so IP can be tried again.
  VxResult SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader* initList) override;
  VxResult SetObjStateSO() override { return kVxOk; }
  VxResult SetObjStateOS() override { return wrapper_._MLwrapPrediction_VxCom_OS_Transition(); }
  VxResult SetObjStateSP() override { return wrapper_._MLwrapPrediction_VxCom_SP_Transition(); }
  // The wrapper's PI, removal from the server (its result returned), on
  // success removal from the parent; the server is released.
  VxResult SetObjStatePI() override;

  // --- Inspection --------------------------------------------------------------------------------
  uint32_t State() const { return state_.load(std::memory_order_acquire); }
  // Uses of state 8 held now, the object's own included.
  uint32_t TopStateUses() const { return top_word_.load(std::memory_order_acquire) & kTopUseMask; }
  // 4 while a leave of state 8 is parked, else 0.
  uint32_t ParkedTarget() const {
    return (top_word_.load(std::memory_order_acquire) & kTopLeaveParked) != 0 ? kVxStateS : 0;
  }
  uint32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }
  CZorvaWrapperPrediction& Wrapper() { return wrapper_; }
  IVxObjectServer* Server() const { return server_; }

  // The rules of GetDataArea for an area of `n` bytes at `base` (null: not
  // allocated): size 0 asks for the size behind `offset` (a given pointer
  // or an offset above n: 0x9811070B); a null pointer or base 0x80004003;
  // an offset at or beyond n 0x98110706; a range past the end 0x98110705,
  // or cut to the end with kVxDataAreaClip.
  static VxResult AreaRange(uint8_t* base, uint32_t n, uint32_t offset, uint32_t* size, void** pointer,
                            uint32_t flags);
  // Copies `length` bytes of a parameter value into `buffer` of capacity
  // *size, or reports the size with 0x98110705.
  static VxResult ReadParaValue(const void* value, uint32_t length, uint32_t* size, void* buffer);
  // The result for a set of an unknown id: 1 with bit 15, else 0x98110703.
  static VxResult UnknownParaOnSet(uint32_t paraId);

 protected:
  CVxModuleObject(const VxGuid& classId, bool registersWithParent);
  virtual ~CVxModuleObject();

  // Interface pointer for `iid` (already cast), or null. The base answers
  // the primary, data-area and parameter ids.
  virtual void* FindInterface(const VxGuid& iid);
  // The class's own parameters: *size is the capacity of `buffer` (which
  // may be null when *size is 0).
  virtual VxResult GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) = 0;
  virtual VxResult SetOwnPara(uint32_t paraId, uint32_t size, const void* data) = 0;

  // Applies the entries of `list` with SetObjPara in order. The first
  // failure is traced and returned, with its 1-based entry number in bits
  // 12 to 15 for host codes 0x9811xxxx of the first 15 entries. An entry
  // running past the list: 0x98110706 in the same form.
  VxResult ApplyInitParaList(const VxInitParaListHeader* list);

  CZorvaWrapperPrediction wrapper_;
  IVxObjectServer* server_ = nullptr;
  int32_t trace_level_ = 0;
  ModuleTrace trace_;

 private:
  static constexpr uint32_t kTopUseMask = 0x3FFFFFFFu;
  static constexpr uint32_t kTopLeaving = 0x40000000u;
  static constexpr uint32_t kTopLeaveParked = 0x80000000u;

  VxResult LeaveTopState();
  // Runs OS for a leave of state 8 that no use holds back any more.
  VxResult FinishLeaveTopState();
  void UndoIP();
  void RegisterWithParent();
  void UnregisterFromParent();
  VxResult ReadDataAreaPara(uint32_t paraId, uint32_t* size, void* buffer);
  VxResult WriteDataAreaPara(uint32_t paraId, uint32_t size, const void* data);

  std::atomic<uint32_t> refs_{0};
  VxGuid class_id_;
  uint32_t object_id_ = 0;
  uint32_t parent_id_ = 0;
  char* name_ = nullptr;
  std::atomic<uint32_t> state_{kVxStateI};
  // Uses of state 8 in the low 30 bits; bit 30 while a leave of state 8
  // runs OS; bit 31 while a leave is parked.
  std::atomic<uint32_t> top_word_{0};
  IVxChildContainer* parent_child_ = nullptr;
  uint32_t registered_parent_id_ = 0;
  // The id the object was added to the server under (0: not added).
  uint32_t registered_object_id_ = 0;
  const bool registers_with_parent_;
};

// Re-declares the three IVxUnknown operations in a module class that adds
// interfaces of its own, so that the one implementation answers for all.
#define VXML_FORWARD_UNKNOWN()                                                                             \
  uint32_t AddRef() override { return CVxModuleObject::AddRef(); }                                         \
  VxResult QueryInterface(const VxGuid& iid, void** out) override { return CVxModuleObject::QueryInterface(iid, out); } \
  uint32_t Release() override { return CVxModuleObject::Release(); }

#endif  // VXMACHINELEARNINGMODEL_VX_MODULE_OBJECT_H

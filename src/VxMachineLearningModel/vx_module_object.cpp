// vx_module_object.cpp - identity, states, parameters and data areas of the
// module objects.
#include "VxMachineLearningModel/vx_module_object.h"

#include <cstring>

namespace {

// Carries what the module classes share: reference counting, interface lookup, the state machine,
// parameters and data areas. SetObjState walks the states one step at a time and calls a virtual
// hook for each step, which derived classes extend. While the object is in O, top_word_ counts the
// state's own use plus one for each borrower, and leaving O is put off until the borrowers are
// gone. Direct parameter calls and the init list both pass through SetObjPara, which sends an id
// either to the class's own parameters or to its data areas. The server reference taken at IP is
// given up at PI, on a failed IP or in the destructor.
bool IsState(uint32_t s) { return s == kVxStateI || s == kVxStateP || s == kVxStateS || s == kVxStateO; }

constexpr uint32_t kHostCodeMask = 0xFFFF0000u;
constexpr uint32_t kHostCodeBase = 0x98110000u;
// The entry number has bits 12 to 15 of a result code to itself. 15 << 12 is 0xF000 and fits; 16
// << 12 is 0x10000 and would alter the upper half.
constexpr uint32_t kMaxNumberedEntry = 15;

}  // namespace

CVxModuleObject::CVxModuleObject(const VxGuid& classId, bool registersWithParent)
    : trace_(&trace_level_, &server_), class_id_(classId), registers_with_parent_(registersWithParent) {
  wrapper_.SetEventFilter(0);
}

CVxModuleObject::~CVxModuleObject() {
  UnregisterFromParent();
  // Still set when the object dies after IP without a PI.
  if (server_ != nullptr) {
    server_->Release();
    server_ = nullptr;
  }
  zorva::HostFree(name_);
}

// --- IVxUnknown -----------------------------------------------------------------

uint32_t CVxModuleObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t CVxModuleObject::Release() {
  // Acquire-release ordering lets the thread that drops the last reference see the other threads'
  // writes before it deletes. The count is kept in a local because no member may be read after the
  // delete.
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

VxResult CVxModuleObject::QueryInterface(const VxGuid& iid, void** out) {
  if (out == nullptr) return kVxErrPointer;
  // The result is stored before it is tested, so a caller asking for an unknown interface gets a
  // null pointer along with the error. Success hands over one reference, which the caller must
  // release.
  void* p = FindInterface(iid);
  *out = p;
  if (p == nullptr) return kVxErrNoInterface;
  AddRef();
  return kVxOk;
}

void* CVxModuleObject::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidObject || iid == kVxIidObjectBase || iid == kVxIidObjectStates) {
    return static_cast<IVxObject*>(this);
  }
  if (iid == kVxIidDataArea) return static_cast<IVxDataArea*>(this);
  if (iid == kVxIidParameters) return static_cast<IVxParameters*>(this);
  return nullptr;
}

// --- Identity ------------------------------------------------------------------------

VxResult CVxModuleObject::GetClassId(VxGuid* classId) {
  if (classId == nullptr) return kVxErrPointer;
  *classId = class_id_;
  return kVxOk;
}

VxResult CVxModuleObject::GetObjectId(uint32_t* objectId) {
  if (objectId == nullptr) return kVxErrPointer;
  *objectId = object_id_;
  return kVxOk;
}

VxResult CVxModuleObject::GetObjectName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return kVxErrInvalidArg;
  const char* name = ObjectName();
  const size_t length = std::strlen(name);
  // A long name is cut without an error: "Model" read into 4 bytes gives "Mod" and the terminator.
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
  return kVxOk;
}

VxResult CVxModuleObject::SetObjectId(uint32_t objectId) {
  object_id_ = objectId;
  return kVxOk;
}

VxResult CVxModuleObject::SetObjectName(const char* name) {
  if (name == nullptr) name = "";
  const size_t length = std::strlen(name);
  // The copy is made before the old name is freed, so a failed allocation keeps the old name, and
  // passing in the current name itself also works.
  char* copy = static_cast<char*>(zorva::HostAllocate(length + 1));
  if (copy == nullptr) return kVxErrOutOfMemory;
  std::memcpy(copy, name, length + 1);
  zorva::HostFree(name_);
  name_ = copy;
  return kVxOk;
}

VxResult CVxModuleObject::GetParentObjId(uint32_t* parentId) {
  if (parentId == nullptr) return kVxErrPointer;
  *parentId = parent_id_;
  return kVxOk;
}

VxResult CVxModuleObject::SetParentObjId(uint32_t parentId) {
  parent_id_ = parentId;
  return kVxOk;
}

// --- States ------------------------------------------------------------------------------

VxResult CVxModuleObject::GetObjState(uint32_t* state) {
  if (state == nullptr) return kVxErrPointer;
  *state = State();
  return kVxOk;
}

VxResult CVxModuleObject::SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* initList) {
  if (!IsState(target)) return kVxErrInvalidArg;
  uint32_t current = State();
  if (target == current) return kVxOk;

  if (target > current) {
    if (target == kVxStateO && current != kVxStateS) return kVxErrWrongState;
    VxResult r = kVxOk;
    bool ip_ran = false;
    if (current == kVxStateI) {
      r = SetObjStateIP(server, initList);
      if (r < 0) return r;
      state_.store(kVxStateP, std::memory_order_release);
      current = kVxStateP;
      ip_ran = true;
    }
    if (current == kVxStateP && current < target) {
      // If IP ran in this same call, it has already applied the list, so PS gets null. Starting
      // from P, the list goes to PS instead.
      r = SetObjStatePS(ip_ran ? nullptr : initList);
      if (r < 0) return r;
      state_.store(kVxStateS, std::memory_order_release);
      current = kVxStateS;
    }
    if (current == kVxStateS && target == kVxStateO) {
      // The state's own use; users that raced in between keep the object
      // out of state 8.
      uint32_t expected = 0;
      if (!top_word_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return kVxErrInUse;
      r = SetObjStateSO();
      if (r < 0) {
        // TakeTopStateUse can succeed while SO runs, since the word is already 1. Subtracting
        // gives back only this use, where storing 0 would erase the others.
        top_word_.fetch_sub(1, std::memory_order_acq_rel);
        return r;
      }
      state_.store(kVxStateO, std::memory_order_release);
    }
    return r;
  }

  VxResult r = kVxOk;
  if (current == kVxStateO) {
    if (target != kVxStateS) return kVxErrWrongState;
    // kVxOk does not prove that S was reached: with borrowers left, the leave is parked and the
    // state stays O until the last of them releases.
    return LeaveTopState();
  }
  while (target < current) {
    if (current == kVxStateS) {
      // Going down, the new state is published before the hook runs, so nobody sees S while the
      // model is being released. A failing hook puts the old state back.
      state_.store(kVxStateP, std::memory_order_release);
      r = SetObjStateSP();
      if (r < 0) {
        state_.store(kVxStateS, std::memory_order_release);
        return r;
      }
      current = kVxStateP;
    } else {
      state_.store(kVxStateI, std::memory_order_release);
      r = SetObjStatePI();
      if (r < 0) {
        state_.store(kVxStateP, std::memory_order_release);
        return r;
      }
      current = kVxStateI;
    }
  }
  return r;
}

// With only the state's own use (word 1), the word goes straight to kTopLeaving and OS runs here.
// With two borrowers (word 3), the state gives up its use but the hook takes one, so the word
// stays 3 while OnLeaveTopState runs. Asking again while parked runs the hook once more under a
// fresh use.
VxResult CVxModuleObject::LeaveTopState() {
  uint32_t word = top_word_.load(std::memory_order_acquire);
  const bool was_parked = (word & kTopLeaveParked) != 0;
  uint32_t others = 0;
  for (;;) {
    if ((word & kTopLeaving) != 0) return kVxOk;  // being carried out right now
    uint32_t next = 0;
    if (was_parked) {
      // Asked again while parked: the state's own use is gone already.
      if ((word & kTopLeaveParked) == 0) return kVxOk;  // the last release carried it out
      others = word & kTopUseMask;
      next = word + 1;  // a use for the hook
    } else {
      const uint32_t uses = word & kTopUseMask;
      others = uses != 0 ? uses - 1 : 0;              // without the state's own use
      next = others != 0 ? others + 1 : kTopLeaving;  // a use for the hook, or the leave itself
    }
    if (top_word_.compare_exchange_weak(word, next, std::memory_order_acq_rel)) break;
  }
  if (others == 0) return FinishLeaveTopState();

  // The use held for the hook keeps a borrower's release from reaching zero and running OS while
  // the hook is still busy.
  OnLeaveTopState();
  // Drop the hook's use; park the leave in the same step while users
  // remain, so the release of the last one carries it out.
  word = top_word_.load(std::memory_order_acquire);
  for (;;) {
    // From word 3, if no borrower let go during the hook, rest is 2 and the leave is parked with 2
    // uses. If both did, the word is 1, rest is 0 and OS runs right here.
    const uint32_t rest = (word & kTopUseMask) - 1;
    const uint32_t next = rest != 0 ? (rest | kTopLeaveParked) : kTopLeaving;
    if (top_word_.compare_exchange_weak(word, next, std::memory_order_acq_rel)) {
      if (rest != 0) return kVxOk;
      break;
    }
  }
  return FinishLeaveTopState();
}

VxResult CVxModuleObject::FinishLeaveTopState() {
  // Claimed through the leaving bit: no use can be taken and no other leave
  // starts while OS runs.
  const VxResult r = SetObjStateOS();
  if (r < 0) {
    top_word_.store(1, std::memory_order_release);  // still in state 8, with its own use
    return r;
  }
  // The state is stored before the word is cleared. In the other order, a request for O could
  // still read O, return kVxOk at once and then see the object drop to S.
  state_.store(kVxStateS, std::memory_order_release);
  top_word_.store(0, std::memory_order_release);
  return r;
}

VxResult CVxModuleObject::TakeTopStateUse() {
  uint32_t word = top_word_.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t uses = word & kTopUseMask;
    // Zero uses means the object is not in O, as the state itself would hold one. A full count is
    // refused because one more would carry out of the count field. A parked leave does not refuse
    // new uses; they postpone it further.
    if (uses == 0 || uses == kTopUseMask || (word & kTopLeaving) != 0) return kVxErrFail;
    if (top_word_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel)) return kVxOk;
  }
}

// Must pair with a successful take, because the count cannot tell a borrower's use from the
// state's own. The release that ends a parked leave runs OS on the caller's thread and returns its
// result.
VxResult CVxModuleObject::ReleaseTopStateUse() {
  if (State() != kVxStateO) return kVxErrWrongState;
  uint32_t word = top_word_.load(std::memory_order_acquire);
  bool finish = false;
  for (;;) {
    const uint32_t uses = word & kTopUseMask;
    if (uses == 0) return kVxErrWrongState;
    finish = uses == 1 && (word & kTopLeaveParked) != 0;
    const uint32_t next = finish ? kTopLeaving : word - 1;
    if (top_word_.compare_exchange_weak(word, next, std::memory_order_acq_rel)) break;
  }
  return finish ? FinishLeaveTopState() : kVxOk;
}

VxResult CVxModuleObject::EnsureTopStateAndTakeUse() {
  if (TakeTopStateUse() >= 0) return kVxOk;
  const VxResult r = SetObjState(kVxStateO, server_, nullptr);
  if (r < 0) return r;
  return TakeTopStateUse();
}

// --- Transitions ---------------------------------------------------------------------------

void CVxModuleObject::UndoIP() {
  // A nonzero registered id shows that AddObject succeeded. This needs the server, so its
  // reference is released last.
  if (registered_object_id_ != 0 && server_ != nullptr) server_->RemoveObject(registered_object_id_);
  registered_object_id_ = 0;
  wrapper_._MLwrapPrediction_VxCom_IP_Undo();
  if (server_ != nullptr) {
    server_->Release();
    server_ = nullptr;
  }
}

VxResult CVxModuleObject::SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader* initList) {
  VxResult r = wrapper_._MLwrapPrediction_VxCom_IP_Transition(server);
  if (r < 0) return r;
  if (server == nullptr) {
    wrapper_._MLwrapPrediction_VxCom_IP_Undo();
    return kVxErrPointer;
  }
  // The new reference is taken before the old one is released, so passing the same server again
  // cannot drop its count to zero in between.
  server->AddRef();
  if (server_ != nullptr) server_->Release();
  server_ = server;

  if (object_id_ != 0) {
    r = server_->AddObject(object_id_, kVxIidObject, static_cast<IVxObject*>(this));
    if (r < 0) {
      UndoIP();
      return r;
    }
    // Remembered separately so that RemoveObject uses the id that was added, even if SetObjectId
    // changes object_id_ later.
    registered_object_id_ = object_id_;
  }
  r = ApplyInitParaList(initList);
  if (r < 0) {
    UndoIP();
    return r;
  }
  // Comes last and cannot fail IP, so UndoIP never has a parent registration to reverse. An
  // unreachable parent simply leaves the object unregistered there.
  if (registers_with_parent_) RegisterWithParent();
  return kVxOk;
}

VxResult CVxModuleObject::SetObjStatePI() {
  wrapper_._MLwrapPrediction_VxCom_PI_Transition();
  VxResult r = kVxOk;
  if (registered_object_id_ != 0 && server_ != nullptr) {
    r = server_->RemoveObject(registered_object_id_);
    // If the server refuses the removal, the id and the parent registration are both kept, and
    // SetObjState returns the object to P.
    if (r >= 0) registered_object_id_ = 0;
  }
  if (r >= 0) UnregisterFromParent();
  if (server_ != nullptr) {
    server_->Release();
    server_ = nullptr;
  }
  return r;
}

void CVxModuleObject::RegisterWithParent() {
  registered_parent_id_ = parent_id_;
  if (parent_id_ == 0 || server_ == nullptr || parent_child_ != nullptr) return;
  IVxChildContainer* children = nullptr;
  if (server_->GetObjectInterface(parent_id_, kVxIidChildContainer, reinterpret_cast<void**>(&children)) < 0 ||
      children == nullptr) {
    return;
  }
  if (children->AddChild(static_cast<IVxObject*>(this)) < 0) {
    children->Release();
    return;
  }
  // On success, the reference obtained from GetObjectInterface is kept here until
  // UnregisterFromParent releases it; a refused AddChild gives it back at once.
  parent_child_ = children;
}

void CVxModuleObject::UnregisterFromParent() {
  if (parent_child_ == nullptr) return;
  IVxChildContainer* children = parent_child_;
  // Cleared first, so a call that comes back in during RemoveChild finds nothing left to do.
  parent_child_ = nullptr;
  children->RemoveChild(static_cast<IVxObject*>(this));
  children->Release();
}

// The list is a header followed by entries, each with its data padded to 4 bytes. Processing stops
// at the first failing entry, and values set by earlier entries stay set.
VxResult CVxModuleObject::ApplyInitParaList(const VxInitParaListHeader* list) {
  if (list == nullptr) return kVxOk;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(list);
  const uint64_t total = list->byteSize;
  uint64_t at = sizeof(VxInitParaListHeader);
  for (uint32_t i = 0; i < list->entryCount; ++i) {
    const uint32_t number = i + 1;
    VxInitParaEntry entry{0, 0, 0};
    VxResult r = kVxOk;
    // The first test guards the unsigned subtraction, since padding can carry the position past
    // the end. That is accepted after the last entry, but another entry there is invalid data.
    if (total < at || total - at < sizeof(VxInitParaEntry)) {
      r = kVxErrInvalidData;
    } else {
      std::memcpy(&entry, base + at, sizeof(entry));
      at += sizeof(entry);
      if (total - at < entry.length) {
        r = kVxErrInvalidData;
      } else {
        r = SetObjPara(entry.paraId, entry.length, base + at, entry.reserved);
        // A length of 5 advances by 8. The sum is made in 64 bits so that a length close to the
        // 32-bit limit cannot wrap to a small step.
        at += (static_cast<uint64_t>(entry.length) + 3u) & ~static_cast<uint64_t>(3u);
      }
    }
    if (r < 0) {
      if (server_ != nullptr) {
        server_->Trace(kVxTraceLevelError, "VxSetObjPara failed ('%s' OID 0x%08X) hr = 0x%08X, PID = 0x%08X, LEN = %d",
                       ObjectName(), object_id_, static_cast<uint32_t>(r), entry.paraId,
                       static_cast<int>(entry.length));
      }
      uint32_t code = static_cast<uint32_t>(r);
      // 0x98110705 from the second entry becomes 0x98112705, so the caller can see which entry
      // failed. From entry 16 on, the code is passed through without a number.
      if ((code & kHostCodeMask) == kHostCodeBase && number <= kMaxNumberedEntry) code |= number << 12;
      return static_cast<VxResult>(code);
    }
  }
  return kVxOk;
}

// --- Parameters ------------------------------------------------------------------------------

VxResult CVxModuleObject::ReadParaValue(const void* value, uint32_t length, uint32_t* size, void* buffer) {
  // Asking with size 0 is the way to learn the length: for a 64-byte value, the call fails but
  // leaves 64 in size.
  if (*size < length) {
    *size = length;
    return kVxErrBufferTooSmall;
  }
  if (length != 0) std::memcpy(buffer, value, length);
  *size = length;
  return kVxOk;
}

VxResult CVxModuleObject::UnknownParaOnSet(uint32_t paraId) {
  return (paraId & 0x8000u) != 0 ? kVxFalse : kVxErrUnknownParameter;
}

VxResult CVxModuleObject::GetObjPara(uint32_t paraId, uint32_t* size, void** data, uint32_t reserved) {
  if (reserved != 0) return kVxErrReservedArgument;
  // The caller supplies the buffer through data; a null buffer is allowed only with size 0, as a
  // length query.
  if (size == nullptr || data == nullptr || (*data == nullptr && *size != 0)) return kVxErrPointer;
  // Ids carrying the data-area flag never reach GetOwnPara, so a derived class must not use that
  // flag in its own parameter ids.
  if ((paraId & kVxParaDataAreaFlag) != 0) return ReadDataAreaPara(paraId, size, *data);
  return GetOwnPara(paraId, size, *data);
}

VxResult CVxModuleObject::SetObjPara(uint32_t paraId, uint32_t size, const void* data, uint32_t reserved) {
  if (reserved != 0) return kVxErrReservedArgument;
  if (data == nullptr && size != 0) return kVxErrPointer;
  if ((paraId & kVxParaDataAreaFlag) != 0) return WriteDataAreaPara(paraId, size, data);
  return SetOwnPara(paraId, size, data);
}

VxResult CVxModuleObject::ReadDataAreaPara(uint32_t paraId, uint32_t* size, void* buffer) {
  const uint32_t area = (paraId >> kVxParaDataAreaShift) & kVxParaDataAreaMask;
  const uint32_t offset = paraId & kVxParaDataAreaOffsetMask;
  void* p = nullptr;
  if ((paraId & kVxParaDataAreaBitFlag) != 0) {
    uint32_t n = 1;
    // A bit id counts its offset in bits: offset 13 is byte 1 (13 >> 3), bit 5 (13 & 7). The
    // caller gets one byte holding 0 or 1.
    const VxResult r = GetDataArea(area, offset >> 3, &n, &p, 0);
    if (r < 0) return r;
    if (*size < 1) {
      *size = 1;
      return kVxErrBufferTooSmall;
    }
    *static_cast<uint8_t*>(buffer) = (*static_cast<const uint8_t*>(p) >> (offset & 7u)) & 1u;
    *size = 1;
    return kVxOk;
  }
  uint32_t n = *size;
  // Reads are clipped: with AreaRange over 100 bytes, asking for 20 at offset 90 returns 10 and
  // sets size to 10.
  const VxResult r = GetDataArea(area, offset, &n, &p, kVxDataAreaClip);
  if (r < 0) return r;
  std::memcpy(buffer, p, n);
  *size = n;
  return kVxOk;
}

VxResult CVxModuleObject::WriteDataAreaPara(uint32_t paraId, uint32_t size, const void* data) {
  const uint32_t area = (paraId >> kVxParaDataAreaShift) & kVxParaDataAreaMask;
  const uint32_t offset = paraId & kVxParaDataAreaOffsetMask;
  void* p = nullptr;
  if ((paraId & kVxParaDataAreaBitFlag) != 0) {
    if (size < 1) return kVxErrBufferTooSmall;
    uint32_t n = 1;
    const VxResult r = GetDataArea(area, offset >> 3, &n, &p, 0);
    if (r < 0) return r;
    uint8_t* byte = static_cast<uint8_t*>(p);
    const uint8_t bit = static_cast<uint8_t>(1u << (offset & 7u));
    if (*static_cast<const uint8_t*>(data) != 0) {
      *byte = static_cast<uint8_t>(*byte | bit);
    } else {
      *byte = static_cast<uint8_t>(*byte & ~bit);
    }
    return kVxOk;
  }
  uint32_t n = size;
  // Writes are not clipped. A range that runs past the area is refused as a whole, so no partial
  // value is stored.
  const VxResult r = GetDataArea(area, offset, &n, &p, 0);
  if (r < 0) return r;
  std::memcpy(p, data, n);
  return kVxOk;
}

VxResult CVxModuleObject::GetDataAreaPtrByParaId(uint32_t paraId, uint32_t* size, void** pointer) {
  if ((paraId & kVxParaDataAreaFlag) == 0) return kVxErrUnknownParameter;
  if (size == nullptr || pointer == nullptr) return kVxErrPointer;
  const uint32_t area = (paraId >> kVxParaDataAreaShift) & kVxParaDataAreaMask;
  uint32_t offset = paraId & kVxParaDataAreaOffsetMask;
  // A bit id yields the pointer to the byte that holds the bit; the caller has to pick out the bit
  // itself.
  if ((paraId & kVxParaDataAreaBitFlag) != 0) offset >>= 3;
  return GetDataArea(area, offset, size, pointer, 0);
}

VxResult CVxModuleObject::CheckDataAreaRange(uint32_t paraId, uint32_t size) {
  // Works on a copy because GetDataArea may rewrite the size.
  uint32_t n = size;
  void* p = nullptr;
  const VxResult r = GetDataAreaPtrByParaId(paraId, &n, &p);
  return r < 0 ? r : kVxOk;
}

// The default for classes without areas. A class that has them overrides this and can leave the
// range checks to AreaRange.
VxResult CVxModuleObject::GetDataArea(uint32_t, uint32_t, uint32_t*, void**, uint32_t) { return kVxErrInvalidArg; }

VxResult CVxModuleObject::AreaRange(uint8_t* base, uint32_t n, uint32_t offset, uint32_t* size, void** pointer,
                                    uint32_t flags) {
  if (size == nullptr) return kVxErrPointer;
  // Size 0 with a null pointer asks how much is left: offset 19990 in a 20000-byte area gives 10,
  // and offset 20000 gives 0.
  if (*size == 0) {
    if (pointer != nullptr || offset > n) return kVxErrInvalidArg;
    *size = n - offset;
    return kVxOk;
  }
  if (pointer == nullptr || base == nullptr) return kVxErrPointer;
  if (offset >= n) return kVxErrInvalidData;
  // Written as a subtraction, which the check above keeps from going negative; offset plus size
  // could wrap around 32 bits and pass.
  if (*size > n - offset) {
    if ((flags & kVxDataAreaClip) == 0) return kVxErrBufferTooSmall;
    *size = n - offset;
  }
  *pointer = base + offset;
  return kVxOk;
}

// --- Data-area interface -------------------------------------------------------------------------

VxResult CVxModuleObject::GetAreaPointer(uint32_t size, uint32_t offset, uint32_t area, void** pointer) {
  if (pointer == nullptr) return kVxErrPointer;
  *pointer = nullptr;
  // May raise the object from S to O. The use taken here keeps it in O while the pointer is out,
  // so each success needs one ReleaseAreaPointer.
  VxResult r = EnsureTopStateAndTakeUse();
  if (r < 0) return r;
  uint32_t n = size;
  r = GetDataArea(area, offset, &n, pointer, 0);
  if (r < 0) {
    *pointer = nullptr;
    // No pointer was handed out, so the use goes back. An object raised to O by this call stays
    // there.
    ReleaseTopStateUse();
  }
  return r;
}

// The arguments are ignored, so only the number of calls counts. The last release of a parked
// leave also runs OS.
VxResult CVxModuleObject::ReleaseAreaPointer(uint32_t, void*) { return ReleaseTopStateUse(); }

VxResult CVxModuleObject::GetAreaSize(uint32_t area, uint32_t offset, uint32_t* size) {
  if (size == nullptr) return kVxErrPointer;
  *size = 0;
  // The zero size and null pointer select the size query, which takes no use and leaves the state
  // as it is.
  return GetDataArea(area, offset, size, nullptr, 0);
}

// fake_module.cpp - a small module library with one class, used to drive the
// host layer end to end: it registers with the server and its parent, reads
// a file through the file service, uses the clock, a critical section and
// the event logger, and runs cyclically on a task.
//
// Parameters: 0x10 file path (256 bytes), 0x20 scale (u32), the task id and
// trace level; read-only: 0x100 transition log text, 0x101 file bytes read at
// PS, 0x102 cycle count (u64), 0x103 time at PS (u64), 0x104 DllMain attach
// count (u32). Data areas: 0 input, 1 output, 16 u32 words each; every cycle
// writes output[i] = input[i] * scale.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

#include "VxCyclic.h"
#include "VxEvents.h"
#include "VxFileService.h"
#include "VxModule.h"
#include "VxObject.h"
#include "VxObjectServer.h"
#include "VxRtSystem.h"

namespace {

// Moves a host-driven object up and down a ladder of states and records each step so that tests
// can read it back. The host calls DllMain, takes a control object from DllGetVxCtrl and creates
// objects through its ClassFactory, which refuses until an attach has been counted. SetObjState
// then runs one transition at a time: the climb gathers the server, the file content, the clock
// and the task, and the descent gives them back in reverse. Parameter and data area calls share
// one bounds check in GetDataArea, and CycleUpdate works on the same two arrays. Lifetime is by
// reference count throughout.
constexpr VxGuid kFakeClassId = {0x7CFE5F49, 0x6F9B, 0x434C, {0x95, 0xA6, 0xD2, 0xE8, 0x0E, 0x45, 0x7F, 0x08}};
constexpr VxGuid kFakeEventClass = {0xC1B9ACD2, 0x5112, 0x4938, {0xB4, 0x83, 0xC0, 0x9B, 0xEA, 0x04, 0x8B, 0xEA}};
constexpr const char* kFakeClassName = "FakeModule!CFakeObject";
constexpr uint32_t kAreaWords = 16;

// Raised by DllMain on each process attach and not lowered again; ClassFactory needs it above
// zero, and parameter 0x104 reports it.
std::atomic<uint32_t> g_attached{0};

// Clearing the pointer along with the release makes a second call harmless, so transitions and the
// destructor can both run it on the same member.
template <typename T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

// Argument list with one text item.
class TextArgs final : public IVxEventArgumentList {
 public:
  // The terminator is part of the payload: "Fake (PS)" has 9 characters and gives a length of 10.
  explicit TextArgs(const char* text) : data_(text, std::strlen(text) + 1) {
    item_ = VxEventArgItem{kVxEventArgText, 0, static_cast<uint32_t>(data_.size())};
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  VxResult QueryInterface(const VxGuid& iid, void** out) override {
    if (iid != kVxIidEventArgumentList) {
      *out = nullptr;
      return kVxErrNoInterface;
    }
    *out = static_cast<IVxEventArgumentList*>(this);
    AddRef();
    return kVxOk;
  }
  uint32_t GetItemCount() override { return 1; }
  const VxEventArgItem* GetItems() override { return &item_; }
  uint32_t GetTotalDataLength() override { return item_.length; }
  const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(data_.data()); }

 private:
  // Private, so an instance can live only on the heap and ends through Release.
  ~TextArgs() override = default;
  // Starts at 1, the creator's own reference, unlike the object and control classes below, which
  // start at 0. Event drops it once the message is sent.
  std::atomic<uint32_t> refs_{1};
  std::string data_;
  VxEventArgItem item_;
};

// One object behind four interfaces with a single reference count. The state methods own the
// interface pointers: each is taken in one upward transition and released in the matching downward
// one, with the destructor catching what is left.
class FakeObject final : public IVxObject, public IVxParameters, public IVxDataArea, public IVxCyclic {
 public:
  FakeObject() { std::memset(path_, 0, sizeof(path_)); }

  // IVxUnknown, shared by all four interfaces.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  VxResult QueryInterface(const VxGuid& iid, void** out) override {
    if (out == nullptr) return kVxErrPointer;
    *out = nullptr;
    // Each branch casts to the exact interface before the pointer becomes void*, because the four
    // bases lie at different addresses and the caller will use the result as that interface
    // without a further cast.
    if (iid == kVxIidObject || iid == kVxIidObjectBase || iid == kVxIidObjectStates) {
      *out = static_cast<IVxObject*>(this);
    } else if (iid == kVxIidParameters) {
      *out = static_cast<IVxParameters*>(this);
    } else if (iid == kVxIidDataArea) {
      *out = static_cast<IVxDataArea*>(this);
    } else if (iid == kVxIidCyclic) {
      *out = static_cast<IVxCyclic*>(this);
    } else {
      return kVxErrNoInterface;
    }
    AddRef();
    return kVxOk;
  }

  // Identity.
  VxResult GetClassId(VxGuid* id) override {
    *id = kFakeClassId;
    return kVxOk;
  }
  VxResult GetObjectId(uint32_t* id) override {
    *id = id_;
    return kVxOk;
  }
  VxResult GetObjectName(char* buffer, uint32_t size) override {
    if (buffer == nullptr || size == 0) return kVxErrInvalidArg;
    // Cuts a long name to fit and always terminates it: a 10-character name in a 4-byte buffer
    // yields 3 characters and the zero.
    const size_t n = name_.size() < size - 1 ? name_.size() : size - 1;
    std::memcpy(buffer, name_.data(), n);
    buffer[n] = '\0';
    return kVxOk;
  }
  VxResult SetObjectId(uint32_t id) override {
    id_ = id;
    return kVxOk;
  }
  VxResult SetObjectName(const char* name) override {
    // A null name is stored as empty, since a std::string cannot be built from a null pointer.
    name_ = name != nullptr ? name : "";
    return kVxOk;
  }
  VxResult GetParentObjId(uint32_t* id) override {
    *id = parent_id_;
    return kVxOk;
  }
  VxResult SetParentObjId(uint32_t id) override {
    parent_id_ = id;
    return kVxOk;
  }
  const VxGuid& ClassId() override { return kFakeClassId; }
  uint32_t ObjectId() override { return id_; }
  // The pointer refers to the stored string, so it holds only until the name is next set or the
  // object goes away.
  const char* ObjectName() override { return name_.c_str(); }

  // States: one transition at a time.
  VxResult SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* list) override {
    VxResult r = kVxOk;
    while (state_ < target) {
      r = state_ == kVxStateI ? SetObjStateIP(server, list) : state_ == kVxStateP ? SetObjStatePS(list) : SetObjStateSO();
      if (r < 0) return r;
      // The state constants are used as neighbouring single bits, so one shift is one step. It
      // comes after the check, so a failed transition leaves state_ at the last state reached.
      state_ <<= 1;
    }
    while (state_ > target) {
      r = state_ == kVxStateO ? SetObjStateOS() : state_ == kVxStateS ? SetObjStateSP() : SetObjStatePI();
      if (r < 0) return r;
      state_ >>= 1;
    }
    return r;
  }
  VxResult GetObjState(uint32_t* state) override {
    *state = state_;
    return kVxOk;
  }
  VxResult OnLeaveTopState() override { return kVxOk; }
  // No use count is kept: these answers depend on state_ alone, and EnsureTopStateAndTakeUse does
  // not start a transition.
  VxResult TakeTopStateUse() override { return state_ == kVxStateO ? kVxOk : kVxErrFail; }
  VxResult ReleaseTopStateUse() override { return state_ == kVxStateO ? kVxOk : kVxErrWrongState; }
  VxResult EnsureTopStateAndTakeUse() override { return TakeTopStateUse(); }

  VxResult SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader* list) override {
    // Every transition logs before its first check, so a failed attempt shows too: a PS that fails
    // once and is then repeated leaves "IP PS PS".
    Log("IP");
    if (server == nullptr) return kVxErrPointer;
    // The new reference is taken before the old one is dropped. On a repeated attempt both may be
    // the same server, and releasing first could end it.
    server->AddRef();
    ReleaseAndClear(server_);
    server_ = server;
    // Id 0 means the object is not registered with the server; the removals below and in
    // SetObjStatePI test the same condition.
    if (id_ != 0) {
      const VxResult r = server_->AddObject(id_, kVxIidObject, static_cast<IVxObject*>(this));
      if (r < 0) return r;
    }
    const VxResult r = ApplyList(list);
    if (r < 0) {
      // Undoes the AddObject above, so that a rejected parameter list does not leave the object
      // registered.
      if (id_ != 0) server_->RemoveObject(id_);
      return r;
    }
    // A parent that cannot be found is not an error: the transition still succeeds, only without
    // the AddChild call.
    if (server_->GetObjectInterface(parent_id_, kVxIidChildContainer, reinterpret_cast<void**>(&parent_)) >= 0) {
      parent_->AddChild(static_cast<IVxObject*>(this));
    }
    return kVxOk;
  }

  VxResult SetObjStatePS(const VxInitParaListHeader* list) override {
    Log("PS");
    VxResult r = ReadFile(list);
    if (r < 0) {
      // The result of this event is ignored so that the caller gets the read error itself.
      Event(6, 3, "Fake (PS)");
      return r;
    }
    r = server_->GetObjectInterface(kVxRtSystemObjectId, kVxIidRtSystem, reinterpret_cast<void**>(&rt_));
    if (r < 0) return r;
    rt_->GetTime(&ps_time_);
    if ((r = rt_->InitCriticalSection(&section_)) < 0) return r;
    // Set only after InitCriticalSection succeeds, so SetObjStateSP deletes a section only if
    // there is one.
    section_live_ = true;
    // Entering and leaving once exercises the section; nothing is guarded by it here.
    if ((r = rt_->EnterCriticalSection(&section_, 1)) < 0) return r;
    rt_->LeaveCriticalSection(&section_);
    Trace(kVxTraceMaskLevel2, "Fake PS read %u bytes", static_cast<uint32_t>(content_.size()));
    // The event's result is the result of the transition, so an event that cannot be sent keeps
    // the object out of the next state.
    return Event(17, 0, "Fake (PS)");
  }

  VxResult SetObjStateSO() override {
    Log("SO");
    // The task id arrives as a parameter, through the IP list or SetObjPara, and must be set
    // before this step.
    if (task_id_ == 0) return kVxErrNoTask;
    VxResult r = server_->GetObjectInterface(task_id_, kVxIidCyclicCaller, reinterpret_cast<void**>(&caller_));
    if (r < 0) return r;
    r = caller_->AddModule(&holder_, static_cast<IVxCyclic*>(this));
    // Without a registration there is nothing for SetObjStateOS to undo, so the caller is given up
    // at once.
    if (r < 0) ReleaseAndClear(caller_);
    return r;
  }

  VxResult SetObjStateOS() override {
    Log("OS");
    // Deregisters before releasing the caller, because the call needs that pointer and must name
    // the same holder_ that AddModule received.
    if (caller_ != nullptr) caller_->RemoveModule(&holder_);
    ReleaseAndClear(caller_);
    return kVxOk;
  }

  VxResult SetObjStateSP() override {
    Log("SP");
    if (section_live_) rt_->DeleteCriticalSection(&section_);
    section_live_ = false;
    ReleaseAndClear(rt_);
    return kVxOk;
  }

  VxResult SetObjStatePI() override {
    Log("PI");
    if (parent_ != nullptr) parent_->RemoveChild(static_cast<IVxObject*>(this));
    ReleaseAndClear(parent_);
    VxResult r = kVxOk;
    // The object leaves the server's table while server_ is still held; the result is kept and
    // returned after the release.
    if (id_ != 0 && server_ != nullptr) r = server_->RemoveObject(id_);
    ReleaseAndClear(server_);
    return r;
  }

  // Parameters.
  VxResult GetObjPara(uint32_t id, uint32_t* size, void** data, uint32_t reserved) override {
    if (reserved != 0) return kVxErrReservedArgument;
    if (size == nullptr || data == nullptr) return kVxErrPointer;
    if ((id & kVxParaDataAreaFlag) != 0) {
      void* p = nullptr;
      uint32_t n = *size;
      const VxResult r = GetDataAreaPtrByParaId(id, &n, &p);
      if (r < 0) return r;
      std::memcpy(*data, p, n);
      *size = n;
      return kVxOk;
    }
    // These locals sit outside the switch because value may point at them until the final copy.
    std::string text;
    uint64_t u64 = 0;
    uint32_t u32 = 0;
    const void* value = nullptr;
    uint32_t length = 0;
    switch (id) {
      case 0x10: value = path_; length = sizeof(path_); break;
      case 0x20: value = &scale_; length = 4; break;
      case kVxParaTaskObjectId: value = &task_id_; length = 4; break;
      case kVxParaTraceLevel: value = &trace_level_; length = 4; break;
      // The terminator is counted: a log of "IP PS" needs 6 bytes, and an empty log needs 1.
      case 0x100: text = log_; value = text.c_str(); length = static_cast<uint32_t>(text.size() + 1); break;
      case 0x101: value = content_.data(); length = static_cast<uint32_t>(content_.size()); break;
      case 0x102: u64 = cycles_.load(); value = &u64; length = 8; break;
      case 0x103: u64 = ps_time_; value = &u64; length = 8; break;
      case 0x104: u32 = g_attached.load(); value = &u32; length = 4; break;
      default: return kVxErrUnknownParameter;
    }
    // Reports the needed length and copies nothing, so a caller can ask with size 0 and a non-null
    // data pointer, then repeat with a large enough buffer.
    if (*size < length) {
      *size = length;
      return kVxErrBufferTooSmall;
    }
    // The file content is empty before a successful read, and its length of 0 is a valid answer.
    if (length != 0) std::memcpy(*data, value, length);
    *size = length;
    return kVxOk;
  }

  VxResult SetObjPara(uint32_t id, uint32_t size, const void* data, uint32_t reserved) override {
    if (reserved != 0) return kVxErrReservedArgument;
    if (data == nullptr && size != 0) return kVxErrPointer;
    if ((id & kVxParaDataAreaFlag) != 0) {
      void* p = nullptr;
      uint32_t n = size;
      const VxResult r = GetDataAreaPtrByParaId(id, &n, &p);
      if (r < 0) return r;
      std::memcpy(p, data, n);
      return kVxOk;
    }
    void* field = nullptr;
    uint32_t length = 0;
    switch (id) {
      case 0x10: field = path_; length = sizeof(path_); break;
      case 0x20: field = &scale_; length = 4; break;
      case kVxParaTaskObjectId: field = &task_id_; length = 4; break;
      case kVxParaTraceLevel: field = &trace_level_; length = 4; break;
      // Unknown ids with bit 0x8000 set get kVxFalse, the rest an error.
      default: return (id & 0x8000u) != 0 ? kVxFalse : kVxErrUnknownParameter;
    }
    // The size must match exactly, so a longer value is refused with the same code as a shorter
    // one. The path must come as all 256 bytes.
    if (size != length) return kVxErrBufferTooSmall;
    std::memcpy(field, data, length);
    // Forces a terminator, because ReadFile passes path_ on as a C string; at most 255 characters
    // of a path count.
    if (id == 0x10) path_[sizeof(path_) - 1] = '\0';
    return kVxOk;
  }

  VxResult CheckDataAreaRange(uint32_t id, uint32_t size) override {
    void* p = nullptr;
    uint32_t n = size;
    // Runs the real lookup and discards the pointer. As &p is not null, this is never a size
    // query: offset 64 fails even with size 0.
    return GetDataAreaPtrByParaId(id, &n, &p);
  }

  // Data areas.
  VxResult GetDataAreaPtrByParaId(uint32_t id, uint32_t* size, void** pointer) override {
    if ((id & kVxParaDataAreaFlag) == 0) return kVxErrUnknownParameter;
    if ((id & kVxParaDataAreaBitFlag) != 0) return kVxErrInvalidArg;
    // The id packs the area number and the byte offset. Flags of 0 mean no clipping, so a range
    // that runs past the end fails instead of being shortened.
    return GetDataArea((id >> kVxParaDataAreaShift) & kVxParaDataAreaMask, id & kVxParaDataAreaOffsetMask, size,
                       pointer, 0);
  }
  // Bounds check behind all data area calls. Size 0 with a null pointer asks how many bytes remain
  // from the offset; otherwise the pointer is returned if the range fits. Each area is 64 bytes:
  // at offset 60 a request for 8 fails with kVxErrBufferTooSmall, or becomes 4 if kVxDataAreaClip
  // is set.
  VxResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t flags) override {
    if (area > 1 || size == nullptr) return kVxErrInvalidArg;
    const uint32_t n = sizeof(input_);
    if (*size == 0 && pointer == nullptr) {
      // A size query may point just past the end: offset 64 gives 0 remaining bytes, while the
      // pointer request below refuses it.
      if (offset > n) return kVxErrInvalidArg;
      *size = n - offset;
      return kVxOk;
    }
    if (pointer == nullptr) return kVxErrPointer;
    if (offset >= n) return kVxErrInvalidData;
    // Compares with the remainder instead of adding offset and size, as that sum could wrap in 32
    // bits.
    if (*size > n - offset) {
      if ((flags & kVxDataAreaClip) == 0) return kVxErrBufferTooSmall;
      *size = n - offset;
    }
    *pointer = reinterpret_cast<uint8_t*>(area == 0 ? input_ : output_) + offset;
    return kVxOk;
  }
  VxResult GetAreaPointer(uint32_t size, uint32_t offset, uint32_t area, void** pointer) override {
    if (pointer == nullptr) return kVxErrPointer;
    uint32_t n = size;
    return GetDataArea(area, offset, &n, pointer, 0);
  }
  // Nothing to give back: the pointers handed out lead straight into the object's own arrays.
  VxResult ReleaseAreaPointer(uint32_t, void*) override { return kVxOk; }
  VxResult GetAreaSize(uint32_t area, uint32_t offset, uint32_t* size) override {
    if (size == nullptr) return kVxErrPointer;
    *size = 0;
    return GetDataArea(area, offset, size, nullptr, 0);
  }

  // Cyclic.
  VxResult CycleUpdate(uint32_t, uint64_t) override {
    // The product is unsigned and wraps at 32 bits: 0x80000000 times 2 gives 0.
    for (uint32_t i = 0; i < kAreaWords; ++i) output_[i] = input_[i] * scale_;
    cycles_.fetch_add(1);
    return kVxOk;
  }

 private:
  // Releases what the transitions still held if the object ends before it is taken back down. It
  // only drops references and does not deregister from the task, parent or server.
  ~FakeObject() {
    ReleaseAndClear(caller_);
    ReleaseAndClear(rt_);
    ReleaseAndClear(parent_);
    ReleaseAndClear(server_);
  }

  void Log(const char* step) {
    if (!log_.empty()) log_ += ' ';
    log_ += step;
  }

  // Passes the argument list on as a va_list; server_ must be set, so it can be used only after
  // SetObjStateIP.
  void Trace(uint32_t mask, const char* format, ...) {
    va_list args;
    va_start(args, format);
    server_->TraceMasked(mask, format, args);
    va_end(args);
  }

  // Walks the entries that follow the header, each a VxInitParaEntry and its value, and hands them
  // to SetObjPara. A null list is valid and changes nothing. The first failure stops the walk, and
  // values already applied stay.
  VxResult ApplyList(const VxInitParaListHeader* list) {
    if (list == nullptr) return kVxOk;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(list + 1);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(list) + list->byteSize;
    for (uint32_t i = 0; i < list->entryCount; ++i) {
      if (end - at < static_cast<std::ptrdiff_t>(sizeof(VxInitParaEntry))) return kVxErrInvalidData;
      VxInitParaEntry e;
      // Copied out instead of read in place, so the entry needs no particular alignment in the
      // list.
      std::memcpy(&e, at, sizeof(e));
      at += sizeof(e);
      // Values are padded to a multiple of 4 bytes: a length of 5 takes up 8, a length of 4 stays
      // 4. SetObjPara still gets the unpadded length.
      const uint32_t padded = (e.length + 3u) & ~3u;
      if (static_cast<size_t>(end - at) < padded) return kVxErrInvalidData;
      const VxResult r = SetObjPara(e.paraId, e.length, at, e.reserved);
      if (r < 0) {
        server_->Trace(kVxTraceLevelError, "VxSetObjPara failed ('%s' OID 0x%08X) hr = 0x%08X, PID = 0x%08X, LEN = %d",
                       name_.c_str(), id_, static_cast<uint32_t>(r), e.paraId, static_cast<int>(e.length));
        return r;
      }
      at += padded;
    }
    return kVxOk;
  }

  // The file named by parameter 0x10, through a file-service object made
  // for this read alone.
  VxResult ReadFile(const VxInitParaListHeader* list) {
    IVxFileAccess* files = nullptr;
    VxResult r = server_->CreateObject(kVxClsidFileService, kVxIidFileAccess, reinterpret_cast<void**>(&files));
    if (r < 0) return r;
    IVxObject* object = nullptr;
    IVxFileSystem* fs = nullptr;
    uint64_t handle = 0;
    uint64_t size = 0;
    // The chain stops at the first failure and leaves its code in r. The service must be brought
    // to state P with this server before the file is opened, and pointers not reached stay null
    // for the releases below.
    if ((r = files->QueryInterface(kVxIidObjectStates, reinterpret_cast<void**>(&object))) >= 0 &&
        (r = object->SetObjState(kVxStateP, server_, list)) >= 0 &&
        (r = files->QueryInterface(kVxIidFileSystem, reinterpret_cast<void**>(&fs))) >= 0 &&
        (r = files->Open(path_, kVxFileBootFolder | kVxFileOpenRead, &handle)) >= 0) {
      // Finds the size by seeking to the end and asking for the position, then returns to the
      // start so that the read begins at byte 0.
      if ((r = fs->Seek(handle, 0, kVxSeekEnd, nullptr)) >= 0 && (r = fs->Tell(handle, &size)) >= 0 &&
          (r = fs->Seek(handle, 0, kVxSeekBegin, nullptr)) >= 0) {
        content_.assign(size, '\0');
        uint32_t got = 0;
        r = files->Read(handle, &content_[0], static_cast<uint32_t>(size), &got);
        // A short read counts as a failure: 60 bytes from a 100-byte file give kVxErrIo, and the
        // content is cleared so that no partial data shows at parameter 0x101.
        if (r >= 0 && got != size) r = kVxErrIo;
        if (r < 0) content_.clear();
      }
      files->Close(handle);
    }
    ReleaseAndClear(fs);
    ReleaseAndClear(object);
    files->Release();
    return r;
  }

  // Looks up the logger, wraps the source text as the only argument and sends the message. It
  // needs server_, and any success code is reduced to kVxOk.
  VxResult Event(uint32_t id, uint32_t severity, const char* source) {
    IVxEventLogger* logger = nullptr;
    VxResult r = server_->GetObjectInterface(kVxEventLoggerObjectId, kVxIidEventLogger, reinterpret_cast<void**>(&logger));
    if (r < 0) return r;
    TextArgs* args = new TextArgs(source);
    IVxEventMessage* message = nullptr;
    r = logger->SendEvent(kFakeEventClass, id, severity, args, &message);
    if (r >= 0) {
      r = message->Send(0);
      message->Release();
    }
    // Gives up the creator's reference from new on both paths, whether or not SendEvent succeeded.
    args->Release();
    logger->Release();
    return r < 0 ? r : kVxOk;
  }

  // Starts at 0: the QueryInterface call in ClassFactory adds the first reference, which then
  // belongs to the caller.
  std::atomic<uint32_t> refs_{0};
  uint32_t id_ = 0;
  uint32_t parent_id_ = 0;
  uint32_t state_ = kVxStateI;
  std::string name_;
  std::string log_;
  IVxObjectServer* server_ = nullptr;
  IVxChildContainer* parent_ = nullptr;
  IVxRtSystem* rt_ = nullptr;
  IVxCyclicCaller* caller_ = nullptr;
  // AddModule and RemoveModule both receive this member's address, so it has to stay in place
  // while the object is registered.
  VxCyclicRegistration holder_{0};
  VxCriticalSectionBlock section_{};
  bool section_live_ = false;
  char path_[256];
  uint32_t scale_ = 1;
  uint32_t task_id_ = 0;
  int32_t trace_level_ = 0;
  std::string content_;
  uint64_t ps_time_ = 0;
  // Atomic so that parameter 0x102 can be read while a cycle is counting on another thread.
  std::atomic<uint64_t> cycles_{0};
  uint32_t input_[kAreaWords] = {};
  uint32_t output_[kAreaWords] = {};
};

// The library's entry object: it names the single class and creates instances of it. It holds no
// state but its reference count.
class FakeControl final : public IVxModuleControl {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  VxResult QueryInterface(const VxGuid& iid, void** out) override {
    if (out == nullptr) return kVxErrPointer;
    if (iid != kVxIidModuleControl) {
      *out = nullptr;
      return kVxErrNoInterface;
    }
    *out = static_cast<IVxModuleControl*>(this);
    AddRef();
    return kVxOk;
  }
  const char* GetModuleFileName() override { return "FakeModule.qmx"; }
  VxResult GetModuleVersion(VxModuleVersion* v) override {
    if (v == nullptr) return kVxErrPointer;
    *v = VxModuleVersion{1, 2, 3, 4};
    return kVxOk;
  }
  // Enumerating gives the class id at index 0 and kVxFalse for other indexes, which ends a
  // caller's loop. Creating and naming take the class id as input and reject a different one.
  VxResult ClassFactory(uint32_t operation, uint32_t index, VxGuid* classId, const VxGuid* iid, void** object,
                        const char** className) override {
    if (classId == nullptr) return kVxErrPointer;
    switch (operation) {
      case kVxFactoryEnumerate:
        if (index != 0) return kVxFalse;
        *classId = kFakeClassId;
        return kVxOk;
      case kVxFactoryCreate: {
        if (iid == nullptr || object == nullptr) return kVxErrPointer;
        if (*classId != kFakeClassId) return kVxErrClassNotFound;
        if (g_attached.load() == 0) return kVxErrWrongState;
        FakeObject* o = new FakeObject();
        const VxResult r = o->QueryInterface(*iid, object);
        if (r < 0) {  // a new object has no reference yet: one round trip destroys it
          o->AddRef();
          o->Release();
        }
        return r;
      }
      case kVxFactoryName:
        if (className == nullptr) return kVxErrPointer;
        if (*classId != kFakeClassId) return kVxErrClassNotFound;
        *className = kFakeClassName;
        return kVxOk;
      default:
        return kVxErrClassNotFound;
    }
  }

 private:
  ~FakeControl() = default;
  std::atomic<uint32_t> refs_{0};
};

}  // namespace

// Returns 1 for every reason; only a process attach has an effect.
VX_MODULE_EXPORT int32_t DllMain(void*, uint32_t reason, void*) {
  if (reason == kVxDllProcessAttach) g_attached.fetch_add(1);
  return 1;
}

// The count starts at 0, so the AddRef here is the one reference the caller receives and must
// release.
VX_MODULE_EXPORT VxResult DllGetVxCtrl(IVxModuleControl** control) {
  if (control == nullptr) return kVxErrPointer;
  FakeControl* c = new FakeControl();
  c->AddRef();
  *control = c;
  return kVxOk;
}

// VxObject.h - host objects: the primary object interface with the object
// state machine, the data-area and parameter interfaces, and the layout of
// the initialization parameter list.
//
// Every object the host manages (module objects and the host's own) answers
// the primary interface. The host creates an object, sets its id, name and
// parent, then steps it through the states with SetObjState.
#ifndef HOST_INCLUDE_VXOBJECT_H
#define HOST_INCLUDE_VXOBJECT_H

#include <stdint.h>

#include "VxCom.h"

class IVxObjectServer;

// Object states. Transitions upward: IP (1 to 2), PS (2 to 4), SO (4 to 8);
// downward: OS (8 to 4), SP (4 to 2), PI (2 to 1).
constexpr uint32_t kVxStateI = 1;  // created
constexpr uint32_t kVxStateP = 2;  // initialised: server known, registered
constexpr uint32_t kVxStateS = 4;  // ready: resources loaded
constexpr uint32_t kVxStateO = 8;  // operating: in use by tasks

// The three ids that all give the primary interface.
constexpr VxGuid kVxIidObject = {0x00000001, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
constexpr VxGuid kVxIidObjectBase = {0x00000002, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
constexpr VxGuid kVxIidObjectStates = {0x00000012, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
constexpr VxGuid kVxIidDataArea = {0x03000012, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};
constexpr VxGuid kVxIidParameters = {0x03000018, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// Parameter ids with bit 31 set address data areas: area number in bits 24
// to 29; bit 30 clear: bits 0 to 23 are a byte offset; bit 30 set: a bit
// offset (one byte 0 or 1 is read or written).
constexpr uint32_t kVxParaDataAreaFlag = 0x80000000u;
constexpr uint32_t kVxParaDataAreaBitFlag = 0x40000000u;
constexpr uint32_t kVxParaDataAreaShift = 24;
constexpr uint32_t kVxParaDataAreaMask = 0x3Fu;
constexpr uint32_t kVxParaDataAreaOffsetMask = 0x00FFFFFFu;
// Parameters every object may carry: its task object id and its trace level.
constexpr uint32_t kVxParaTaskObjectId = 0x03002060u;
constexpr uint32_t kVxParaTraceLevel = 0x03002103u;

// GetDataArea flag: cut a request that runs past the area's end instead of
// refusing it.
constexpr uint32_t kVxDataAreaClip = 0x1u;

// Initialization parameter list, handed to SetObjState and applied by the
// object at IP: a header, then entryCount entries. Each entry is followed by
// `length` data bytes padded with zeros to a multiple of 4, so the next entry
// starts 12 + ((length + 3) & ~3) bytes after the current one. byteSize is
// the size of the whole list, header included, so a reader can check every
// entry against it. All fields are little-endian 32-bit words.
struct VxInitParaListHeader {
  uint32_t byteSize;    // whole list in bytes, this header included
  uint32_t entryCount;  // number of entries that follow
  uint32_t reserved;    // 0
};
struct VxInitParaEntry {
  uint32_t reserved;  // passed as SetObjPara's last argument; 0 in every list the host builds
  uint32_t paraId;    // parameter id
  uint32_t length;    // data bytes (before padding)
  // uint8_t data[(length + 3) & ~3];
};
static_assert(sizeof(VxInitParaListHeader) == 12, "list header is three words");
static_assert(sizeof(VxInitParaEntry) == 12, "entry header is three words");

// Primary interface. Slot order after the three IVxUnknown operations:
//  3 GetClassId          4 GetObjectId          5 GetObjectName
//  6 SetObjectId         7 SetObjectName        8 SetObjState
//  9 GetObjState        10 GetObjPara          11 SetObjPara
// 12 GetParentObjId     13 SetParentObjId      14 ClassId
// 15 ObjectId           16 ObjectName          17 OnLeaveTopState
// 18 TakeTopStateUse    19 ReleaseTopStateUse  20 EnsureTopStateAndTakeUse
// 21 GetDataAreaPtrByParaId  22 GetDataArea    23 SetObjStateIP
// 24 SetObjStatePS      25 SetObjStateSO       26 SetObjStateOS
// 27 SetObjStateSP      28 SetObjStatePI
// The host calls SetObjState; the SetObjState<XY> operations are the single
// transitions an object runs inside it.
class IVxObject : public IVxUnknown {
 public:
  virtual VxResult GetClassId(VxGuid* classId) = 0;
  virtual VxResult GetObjectId(uint32_t* objectId) = 0;
  // Copies at most size - 1 characters and a terminating zero.
  virtual VxResult GetObjectName(char* buffer, uint32_t size) = 0;
  virtual VxResult SetObjectId(uint32_t objectId) = 0;
  // Copies the text; kVxErrOutOfMemory when the copy cannot be made.
  virtual VxResult SetObjectName(const char* name) = 0;
  // Steps the object to `target` (1, 2, 4 or 8). `server` is the object
  // server (kept by the object at IP); `initList` may be null.
  virtual VxResult SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* initList) = 0;
  virtual VxResult GetObjState(uint32_t* state) = 0;
  // On entry *size is the capacity of the buffer at *data; on success the
  // value is copied there and *size is its size. A buffer that is too small
  // gives kVxErrBufferTooSmall with the needed size in *size. `reserved`
  // must be 0.
  virtual VxResult GetObjPara(uint32_t paraId, uint32_t* size, void** data, uint32_t reserved) = 0;
  virtual VxResult SetObjPara(uint32_t paraId, uint32_t size, const void* data, uint32_t reserved) = 0;
  virtual VxResult GetParentObjId(uint32_t* parentId) = 0;
  virtual VxResult SetParentObjId(uint32_t parentId) = 0;
  // Direct accessors; the name stays valid until the next SetObjectName.
  virtual const VxGuid& ClassId() = 0;
  virtual uint32_t ObjectId() = 0;
  virtual const char* ObjectName() = 0;
  // Called while leaving state 8; 0 when nothing is to be done.
  virtual VxResult OnLeaveTopState() = 0;
  // State-8 use counter: a user of the data areas holds a use while it works
  // on them, and the object does not leave state 8 before the last use ends.
  virtual VxResult TakeTopStateUse() = 0;
  virtual VxResult ReleaseTopStateUse() = 0;
  virtual VxResult EnsureTopStateAndTakeUse() = 0;
  // Data area addressed by a data-area parameter id (bit 31 set): on entry
  // *size is the wanted size, on success the size handed out.
  virtual VxResult GetDataAreaPtrByParaId(uint32_t paraId, uint32_t* size, void** pointer) = 0;
  // Area `area` from `offset`: *size 0 with a null pointer asks for the size
  // remaining behind the offset; otherwise *size bytes are wanted (cut to the
  // area's end with kVxDataAreaClip in flags).
  virtual VxResult GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer, uint32_t flags) = 0;
  virtual VxResult SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader* initList) = 0;
  virtual VxResult SetObjStatePS(const VxInitParaListHeader* initList) = 0;
  virtual VxResult SetObjStateSO() = 0;
  virtual VxResult SetObjStateOS() = 0;
  virtual VxResult SetObjStateSP() = 0;
  virtual VxResult SetObjStatePI() = 0;

 protected:
  ~IVxObject() = default;
};

// Data-area interface, for the task image and other users of an object's
// data areas. Slot order after IVxUnknown: GetAreaPointer,
// ReleaseAreaPointer, GetAreaSize. Every pointer handed out holds a state-8
// use until ReleaseAreaPointer.
class IVxDataArea : public IVxUnknown {
 public:
  // Ensures state 8, takes a use and hands out `size` bytes of `area` from
  // `offset`; a failure releases the use again. Null `pointer`: kVxErrPointer.
  virtual VxResult GetAreaPointer(uint32_t size, uint32_t offset, uint32_t area, void** pointer) = 0;
  // Drops the use taken by GetAreaPointer.
  virtual VxResult ReleaseAreaPointer(uint32_t area, void* pointer) = 0;
  // Bytes of `area` behind `offset`.
  virtual VxResult GetAreaSize(uint32_t area, uint32_t offset, uint32_t* size) = 0;

 protected:
  ~IVxDataArea() = default;
};

// Parameter interface. Slot order after IVxUnknown: CheckDataAreaRange,
// GetObjPara, SetObjPara, GetDataAreaPtrByParaId (the last three as on the
// primary interface).
class IVxParameters : public IVxUnknown {
 public:
  // 0 when the data-area parameter id and size name a valid range.
  virtual VxResult CheckDataAreaRange(uint32_t paraId, uint32_t size) = 0;
  virtual VxResult GetObjPara(uint32_t paraId, uint32_t* size, void** data, uint32_t reserved) = 0;
  virtual VxResult SetObjPara(uint32_t paraId, uint32_t size, const void* data, uint32_t reserved) = 0;
  // kVxErrUnknownParameter for ids without bit 31.
  virtual VxResult GetDataAreaPtrByParaId(uint32_t paraId, uint32_t* size, void** pointer) = 0;

 protected:
  ~IVxParameters() = default;
};

#endif  // HOST_INCLUDE_VXOBJECT_H

// VxObjectServer.h - the host's object server and the child interface of
// parent objects.
//
// The server keeps every registered object under its 32-bit object id,
// hands out their interfaces, creates host objects by class id and carries
// the host's trace. A module object receives the server at IP.
#ifndef HOST_INCLUDE_VXOBJECTSERVER_H
#define HOST_INCLUDE_VXOBJECTSERVER_H

#include <stdarg.h>
#include <stdint.h>

#include "VxCom.h"

class IVxObject;

constexpr VxGuid kVxIidChildContainer = {0x00000022, 0x0000, 0x0000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}};

// Level word of the formatted trace that modules use for failures.
constexpr uint32_t kVxTraceLevelError = 20;
// Masks of the masked trace: 0x80 plain, 0x81 level 3, 0x82 level 2,
// 0x84 level 1 (0x83 is accepted too).
constexpr uint32_t kVxTraceMaskPlain = 0x80;
constexpr uint32_t kVxTraceMaskLevel3 = 0x81;
constexpr uint32_t kVxTraceMaskLevel2 = 0x82;
constexpr uint32_t kVxTraceMaskLevel1 = 0x84;

// Object server. Slot order after IVxUnknown: AddObject, RemoveObject,
// GetObjectInterface, CreateObject, Trace, TraceMasked. Callable from any
// thread.
class IVxObjectServer : public IVxUnknown {
 public:
  // Registers `object` (one of its interfaces, named by `iid`) under
  // `objectId`; the server holds a reference until RemoveObject. Id 0:
  // kVxErrInvalidArg; id taken: kVxErrAlreadyExists; null object: kVxErrPointer.
  virtual VxResult AddObject(uint32_t objectId, const VxGuid& iid, IVxUnknown* object) = 0;
  // Drops the registration; kVxErrNotFound for an unknown id.
  virtual VxResult RemoveObject(uint32_t objectId) = 0;
  // Interface `iid` of the object registered under `objectId`, with one
  // reference added. Unknown id: kVxErrNotFound; the object lacks the
  // interface: its QueryInterface result (kVxErrNoInterface). *out is null
  // on failure.
  virtual VxResult GetObjectInterface(uint32_t objectId, const VxGuid& iid, void** out) = 0;
  // Creates a host object of class `classId` and hands out interface `iid`
  // (the caller owns that reference). Unknown class: kVxErrClassNotFound.
  virtual VxResult CreateObject(const VxGuid& classId, const VxGuid& iid, void** out) = 0;
  // printf-style trace line with a leading level word (kVxTraceLevelError).
  virtual VxResult Trace(uint32_t levelWord, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
  // printf-style trace line with a mask (kVxTraceMask...) and an argument list.
  virtual VxResult TraceMasked(uint32_t mask, const char* format, va_list args) = 0;

 protected:
  ~IVxObjectServer() = default;
};

// Child interface of a parent object. Slot order after IVxUnknown: AddChild,
// RemoveChild. The parent holds a reference to each child until it is
// removed.
class IVxChildContainer : public IVxUnknown {
 public:
  // Adds `child`; a child already present: kVxErrAlreadyExists.
  virtual VxResult AddChild(IVxObject* child) = 0;
  // Removes `child`; not present: kVxErrNotFound.
  virtual VxResult RemoveChild(IVxObject* child) = 0;

 protected:
  ~IVxChildContainer() = default;
};

#endif  // HOST_INCLUDE_VXOBJECTSERVER_H

// VxCom.h - the host's component model: interface ids, result codes and the
// reference-counted base every host and module interface derives from.
//
// Interfaces are C++ abstract classes whose virtual functions stand in the
// slot order the host and the modules agree on; nothing else crosses the
// boundary between a module and the host. Results are signed 32-bit values,
// negative on failure. This header includes nothing but <stdint.h>.
#ifndef HOST_INCLUDE_VXCOM_H
#define HOST_INCLUDE_VXCOM_H

#include <stdint.h>

// 16-byte interface, class and event-class id, in the usual text order
// {data1-data2-data3-data4[0..1]-data4[2..7]}.
struct VxGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(VxGuid) == 16, "a VxGuid is 16 bytes");

constexpr bool operator==(const VxGuid& a, const VxGuid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}
constexpr bool operator!=(const VxGuid& a, const VxGuid& b) { return !(a == b); }

// Result codes. Negative means failure; 0 and other non-negative values mean
// success. The 0x9811xxxx codes are the host's own.
using VxResult = int32_t;

constexpr bool VxSucceeded(VxResult r) { return r >= 0; }
constexpr bool VxFailed(VxResult r) { return r < 0; }

constexpr VxResult kVxOk = 0;
constexpr VxResult kVxFalse = 1;  // success without effect (or "nothing more")

constexpr VxResult kVxErrNotImplemented = static_cast<VxResult>(0x80004001u);
constexpr VxResult kVxErrPointer = static_cast<VxResult>(0x80004003u);       // null pointer
constexpr VxResult kVxErrFail = static_cast<VxResult>(0x80004005u);          // unspecified failure
constexpr VxResult kVxErrOutOfMemory = static_cast<VxResult>(0x8007000Eu);
constexpr VxResult kVxErrInvalidValue = static_cast<VxResult>(0x80070057u);   // a value out of range (e.g. a file size)

constexpr VxResult kVxErrGeneral = static_cast<VxResult>(0x98110700u);          // general failure
constexpr VxResult kVxErrNotFound = static_cast<VxResult>(0x98110701u);         // no object, file or handle of that name
constexpr VxResult kVxErrReservedArgument = static_cast<VxResult>(0x98110702u); // a reserved argument was not 0
constexpr VxResult kVxErrUnknownParameter = static_cast<VxResult>(0x98110703u); // parameter id not known
constexpr VxResult kVxErrInUse = static_cast<VxResult>(0x98110704u);            // state held by other users
constexpr VxResult kVxErrBufferTooSmall = static_cast<VxResult>(0x98110705u);   // also: wrong size, short write
constexpr VxResult kVxErrInvalidData = static_cast<VxResult>(0x98110706u);      // invalid model or data type
constexpr VxResult kVxErrAlreadyExists = static_cast<VxResult>(0x98110707u);    // object id taken
constexpr VxResult kVxErrAccessDenied = static_cast<VxResult>(0x98110708u);     // path outside the file root
constexpr VxResult kVxErrNotSupported = static_cast<VxResult>(0x98110709u);     // operation not supported
constexpr VxResult kVxErrNoMemory = static_cast<VxResult>(0x9811070Au);         // out of memory
constexpr VxResult kVxErrInvalidArg = static_cast<VxResult>(0x9811070Bu);       // invalid argument
constexpr VxResult kVxErrIo = static_cast<VxResult>(0x9811070Cu);               // the file system failed
constexpr VxResult kVxErrBusy = static_cast<VxResult>(0x9811070Du);             // lock held elsewhere, no wait asked
constexpr VxResult kVxErrInvalidHandle = static_cast<VxResult>(0x9811070Eu);    // file handle not open
constexpr VxResult kVxErrAlreadyOpen = static_cast<VxResult>(0x9811070Fu);      // file already open
constexpr VxResult kVxErrWrongState = static_cast<VxResult>(0x98110712u);
constexpr VxResult kVxErrNotReady = static_cast<VxResult>(0x98110718u);         // service or model not there
constexpr VxResult kVxErrNoInterface = static_cast<VxResult>(0x9811071Au);      // interface not supported
constexpr VxResult kVxErrEventLoggerUnavailable = static_cast<VxResult>(0x9811071Bu);
constexpr VxResult kVxErrClassNotFound = static_cast<VxResult>(0x9811071Cu);
constexpr VxResult kVxErrNoTask = static_cast<VxResult>(0x9811071Du);           // no task object id given
constexpr VxResult kVxErrFloatingPointWarning = static_cast<VxResult>(0x9811072Cu);

// Base of every interface. Slot order: AddRef, QueryInterface, Release.
// AddRef and Release return the new count (for diagnostics only). A
// successful QueryInterface stores the interface with one reference added;
// an unknown id stores null and returns kVxErrNoInterface.
class IVxUnknown {
 public:
  virtual uint32_t AddRef() = 0;
  virtual VxResult QueryInterface(const VxGuid& iid, void** out) = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IVxUnknown() = default;  // objects are destroyed by Release, never by delete
};

#endif  // HOST_INCLUDE_VXCOM_H

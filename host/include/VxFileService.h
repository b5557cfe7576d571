// VxFileService.h - the host's file service: one host object class with a
// file-access interface (open, read, write, flush, close) and a file-system
// interface (seek, tell).
//
// A user creates the object through the object server, steps it to state 2
// (IP) with the server and its initialization list, and then opens files by
// path. Paths are relative to the host's boot folder; the service refuses
// every path that leaves its root folder.
#ifndef HOST_INCLUDE_VXFILESERVICE_H
#define HOST_INCLUDE_VXFILESERVICE_H

#include <stdint.h>

#include "VxCom.h"

constexpr VxGuid kVxClsidFileService = {0xB8F15811, 0x5278, 0x4AD8, {0xA1, 0x5D, 0x26, 0x2F, 0x5A, 0xD7, 0x68, 0xCA}};
constexpr VxGuid kVxIidFileAccess = {0x5FA8045E, 0xCB2C, 0x4981, {0x87, 0x5F, 0xC1, 0x17, 0xFB, 0x2F, 0x7A, 0x31}};
constexpr VxGuid kVxIidFileSystem = {0x1750EFB8, 0x09AC, 0x458E, {0x96, 0x50, 0xF3, 0x66, 0x8E, 0x1D, 0x38, 0xD5}};

// Open flag word: access and disposition bits, plus a folder class in bits
// 16 to 19. Read opens use kVxFileOpenRead (0x11), write opens
// kVxFileOpenWrite (0x62).
constexpr uint32_t kVxFileRead = 0x01;
constexpr uint32_t kVxFileWrite = 0x02;
constexpr uint32_t kVxFileOpenExisting = 0x10;  // fail when the file does not exist
constexpr uint32_t kVxFileCreate = 0x20;        // create when missing
constexpr uint32_t kVxFileTruncate = 0x40;      // empty the file on open
constexpr uint32_t kVxFileOpenRead = kVxFileRead | kVxFileOpenExisting;
constexpr uint32_t kVxFileOpenWrite = kVxFileWrite | kVxFileCreate | kVxFileTruncate;
// Folder classes a path may be marked with. Every relative path resolves
// against the boot folder, whatever its class.
constexpr uint32_t kVxFileBootFolder = 0x40000;
constexpr uint32_t kVxFileFunctionFolder = 0x70000;
constexpr uint32_t kVxFileFolderMask = 0xF0000;

// Seek origins.
constexpr uint32_t kVxSeekBegin = 0;
constexpr uint32_t kVxSeekCurrent = 1;
constexpr uint32_t kVxSeekEnd = 2;

// File-access interface. Slot order after IVxUnknown: Open, Read, Write,
// Flush, Close. Handles are non-zero; 0 never names a file.
class IVxFileAccess : public IVxUnknown {
 public:
  // Opens `path` with `flags` and stores a handle. Failures: kVxErrWrongState
  // before IP, kVxErrAccessDenied for a path leaving the root (".." past it,
  // absolute paths, symbolic links pointing out), kVxErrNotFound for a
  // missing file, kVxErrInvalidArg for bad flags or a path that is not a
  // regular file.
  virtual VxResult Open(const char* path, uint32_t flags, uint64_t* handle) = 0;
  // Reads up to `length` bytes; *bytesRead tells how many (0 at the end).
  virtual VxResult Read(uint64_t handle, void* buffer, uint32_t length, uint32_t* bytesRead) = 0;
  // Writes `length` bytes; *bytesWritten tells how many were written.
  virtual VxResult Write(uint64_t handle, const void* data, uint32_t length, uint32_t* bytesWritten) = 0;
  virtual VxResult Flush(uint64_t handle) = 0;
  virtual VxResult Close(uint64_t handle) = 0;

 protected:
  ~IVxFileAccess() = default;
};

// File-system interface. Slot order after IVxUnknown: Seek, Tell.
class IVxFileSystem : public IVxUnknown {
 public:
  // Moves the position by `offset` from `origin`; *position (may be null)
  // receives the new position.
  virtual VxResult Seek(uint64_t handle, int64_t offset, uint32_t origin, uint64_t* position) = 0;
  virtual VxResult Tell(uint64_t handle, uint64_t* position) = 0;

 protected:
  ~IVxFileSystem() = default;
};

#endif  // HOST_INCLUDE_VXFILESERVICE_H

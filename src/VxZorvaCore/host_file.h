// host_file.h - the module's file access through the host's file service.
//
// The module reads model files and writes its log file only through one
// process-wide host file-service object: its file-access interface (open,
// read, write, flush, close) and its file-system interface (seek, tell).
// HostFile_Init creates them (the first PS of any module object) and
// HostFile_Release drops them (the first PI, or module unload). Both run in
// the host's system context; the file operations may run in any context
// while the interfaces exist.
//
// Paths may start with a folder prefix, compared with ASCII case ignored:
//   "[%VXBOOTDIR%]"   -> removed (the boot folder), folder class 0x40000
//   "[%VXMLFUNCDIR%]" -> "../Functions/RK52xx-Machine-Learning/", 0x70000
//   none              -> the path as it stands, folder class 0
// and are opened with the flag word folder class | 0x11 (read) or | 0x62
// (write: create, truncate).
//
// Every operation returns a host result code (negative on failure) and
// logs nothing; callers log. Without the service interfaces every operation
// answers 0x98110718.
#ifndef VXZORVACORE_HOST_FILE_H
#define VXZORVACORE_HOST_FILE_H

#include <cstdint>

#include "VxCom.h"
#include "VxObject.h"
#include "VxObjectServer.h"
#include "zorva_core/core/host_memory.h"

// The log file's path as the module passes it.
constexpr const char* kZorvaLogFilePath = "[%VXMLFUNCDIR%]Logs/zorva.log";

// One file of the host's file service, owned by its user. Handle 0 means not
// open. Destroying an open file closes it (when the service still exists).
class HostFile : public mlHostAllocated {
 public:
  HostFile() = default;
  virtual ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  uint64_t Handle() const { return handle_; }
  bool IsOpen() const { return handle_ != 0; }

 private:
  friend VxResult HostFile_Open(HostFile* file, const char* path, bool for_reading);
  friend VxResult HostFile_Close(HostFile* file);

  uint64_t handle_ = 0;
};

// Creates the file-service object through `server`, steps it to state 2 with
// `init_list` (may be null) and takes both interfaces. 0 when they exist
// already; null server: 0x9811070B; otherwise the failing step's result
// (creation, query, state step), and then nothing is kept, so later calls
// answer 0x98110718 and a later HostFile_Init tries again.
VxResult HostFile_Init(IVxObjectServer* server, const VxInitParaListHeader* init_list);
// Drops the file-system interface, then the file-access interface. Files
// still open are closed by the service when its object goes.
void HostFile_Release();
// Whether HostFile_Init has succeeded and HostFile_Release not run since.
bool HostFile_IsReady();

// Opens `path` (prefixes above) for reading or for writing and keeps the
// handle in `file`. No service: 0x98110718; `file` open already: 0x9811070F
// (its handle is kept); null file or path: 0x9811070B; no memory for the
// host path: 0x9811070A; a refused open: the service's result.
VxResult HostFile_Open(HostFile* file, const char* path, bool for_reading);
// Reads up to `length` bytes into `buffer`; *bytes_read (may be null) gets
// the count. The service's result (null file: 0x9811070B).
VxResult HostFile_Read(HostFile* file, void* buffer, uint32_t length, uint32_t* bytes_read);
// Writes `length` bytes: 0 when the service succeeds and wrote them all,
// 0x98110705 for a short or failed write (null file: 0x9811070B).
VxResult HostFile_Write(HostFile* file, const void* data, uint32_t length);
// The service's result (null file: 0x9811070B).
VxResult HostFile_Flush(HostFile* file);
// Closes the handle and sets it to 0 whatever the service answers; the
// service's failure is returned, success gives 0 (null file: 0x9811070B).
VxResult HostFile_Close(HostFile* file);
// Size in bytes of the file at `path`: opened for reading, sought to its end,
// position told, closed again on every path. No service: 0x98110718; null
// path or size: 0x9811070B; a failing open, seek or tell: its result (and
// *size 0).
VxResult HostFile_GetSize(const char* path, uint64_t* size);

#endif  // VXZORVACORE_HOST_FILE_H

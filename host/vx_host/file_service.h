// file_service.h - the host's file service class (kVxClsidFileService),
// rooted at a folder the host chooses, with fault injection for tests.
#ifndef HOST_VX_HOST_FILE_SERVICE_H
#define HOST_VX_HOST_FILE_SERVICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VxFileService.h"
#include "vx_host/host_object.h"
#include "vx_host/root_path.h"

namespace vxhost {

// One Open as the service saw it.
struct FileOpenRecord {
  std::string path;      // as passed
  uint32_t flags;        // as passed
  VxResult result;
  std::string resolved;  // below the root, "" when resolution failed
};

// Settings shared by every file-service object of one host: the root, the
// faults to inject and the record of opens. The boot folder is
// <root>/Boot; every relative path resolves against it. Thread-safe.
class FileServiceControl {
 public:
  // Opens `root` (created when missing, with its Boot folder).
  VxResult SetRoot(const std::string& root);
  std::string RootPath() const;
  std::string BootPath() const;

  // The next `count` opens fail with `result` (before the path is looked at).
  void FailOpens(uint32_t count, VxResult result);
  // The next `count` reads deliver at most `maxBytes` bytes each.
  void ShortReads(uint32_t count, uint32_t maxBytes);
  // The next `count` writes write at most `maxBytes` bytes each (and report so).
  void ShortWrites(uint32_t count, uint32_t maxBytes);
  void ClearFaults();

  std::vector<FileOpenRecord> Opens() const;
  void ClearOpens();
  // Files open right now across every service object.
  uint32_t OpenHandles() const;

  // Used by the service objects.
  VxResult OpenFile(const char* path, uint32_t flags, int* fd);
  uint32_t TakeReadLimit(uint32_t length);
  uint32_t TakeWriteLimit(uint32_t length);
  uint64_t NextHandle();
  void CountHandle(int delta);

 private:
  mutable std::mutex mutex_;
  RootFolder root_;
  uint32_t fail_opens_ = 0;
  VxResult fail_result_ = kVxErrIo;
  uint32_t short_reads_ = 0;
  uint32_t short_read_bytes_ = 0;
  uint32_t short_writes_ = 0;
  uint32_t short_write_bytes_ = 0;
  std::vector<FileOpenRecord> opens_;
  uint64_t next_handle_ = 1;
  uint32_t open_handles_ = 0;
};

// A file-service object. Open needs state 2 or above (kVxErrWrongState
// before). Files still open when the object is destroyed are closed.
class FileService : public HostObject, public IVxFileAccess, public IVxFileSystem {
 public:
  // One reference for the caller.
  static FileService* Create(std::shared_ptr<FileServiceControl> control);

  VXHOST_FORWARD_UNKNOWN()
  VxResult Open(const char* path, uint32_t flags, uint64_t* handle) override;
  VxResult Read(uint64_t handle, void* buffer, uint32_t length, uint32_t* bytesRead) override;
  VxResult Write(uint64_t handle, const void* data, uint32_t length, uint32_t* bytesWritten) override;
  VxResult Flush(uint64_t handle) override;
  VxResult Close(uint64_t handle) override;
  VxResult Seek(uint64_t handle, int64_t offset, uint32_t origin, uint64_t* position) override;
  VxResult Tell(uint64_t handle, uint64_t* position) override;

 protected:
  void* FindInterface(const VxGuid& iid) override;

 private:
  explicit FileService(std::shared_ptr<FileServiceControl> control);
  ~FileService() override;
  int FdOf(uint64_t handle) const;

  std::shared_ptr<FileServiceControl> control_;
  mutable std::mutex mutex_;
  std::map<uint64_t, int> files_;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_FILE_SERVICE_H

// file_service.cpp - the host's file service class.
#include "vx_host/file_service.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace vxhost {

namespace {

// Gives handle-based file access below one root folder, using POSIX descriptors. FileService
// checks state and arguments and maps its handles to descriptors, while the FileServiceControl it
// shares opens paths, hands out handle numbers, counts open files and applies injected faults.
// Open goes through the control's OpenFile and NextHandle and then fills the object's own table;
// Read and Write look the descriptor up there and ask the control how many bytes they may move.
// Each class has its own mutex, and FileService calls the control without holding its own.
constexpr uint32_t kAccessBits = kVxFileRead | kVxFileWrite;
constexpr uint32_t kKnownBits = kAccessBits | kVxFileOpenExisting | kVxFileCreate | kVxFileTruncate | kVxFileFolderMask;
const char* const kBootFolder = "Boot";

// open(2) flags for a flag word; false for words the service does not know.
bool OpenFlags(uint32_t flags, int* out) {
  if ((flags & ~kKnownBits) != 0) return false;
  const uint32_t folder = flags & kVxFileFolderMask;
  // The folder bits are checked but choose nothing: OpenFile resolves with kBootFolder for either
  // value.
  if (folder != 0 && folder != kVxFileBootFolder && folder != kVxFileFunctionFolder) return false;
  int f;
  // The open(2) access modes are values, not bits to combine: on Linux O_RDONLY | O_WRONLY equals
  // O_WRONLY, so read plus write needs its own case. A word with neither access bit is refused.
  switch (flags & kAccessBits) {
    case kVxFileRead: f = O_RDONLY; break;
    case kVxFileWrite: f = O_WRONLY; break;
    case kVxFileRead | kVxFileWrite: f = O_RDWR; break;
    default: return false;
  }
  // The two contradict each other. With neither, O_CREAT stays unset, just as with
  // kVxFileOpenExisting alone.
  if ((flags & kVxFileOpenExisting) != 0 && (flags & kVxFileCreate) != 0) return false;
  if ((flags & kVxFileCreate) != 0) f |= O_CREAT;
  if ((flags & kVxFileTruncate) != 0) {
    // POSIX leaves O_TRUNC with O_RDONLY undefined, so truncation needs write access.
    if ((flags & kVxFileWrite) == 0) return false;
    f |= O_TRUNC;
  }
  *out = f;
  return true;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

}  // namespace

VxResult FileServiceControl::SetRoot(const std::string& root) {
  if (root.empty()) return kVxErrInvalidArg;
  // Each level of the root, then its Boot folder.
  for (size_t at = root.find('/', 1); at != std::string::npos; at = root.find('/', at + 1)) {
    // For /a/b/c this makes /a and /a/b; the search starts at index 1 to skip the leading slash.
    // Results are ignored here because a missing parent makes MakeFolder(root) fail below.
    MakeFolder(root.substr(0, at));
  }
  if (!MakeFolder(root) || !MakeFolder(root + "/" + kBootFolder)) return kVxErrIo;
  std::lock_guard<std::mutex> lock(mutex_);
  return root_.Open(root);
}

std::string FileServiceControl::RootPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return root_.RealPath();
}

std::string FileServiceControl::BootPath() const { return RootPath() + "/" + kBootFolder; }

void FileServiceControl::FailOpens(uint32_t count, VxResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_opens_ = count;
  fail_result_ = result;
}

void FileServiceControl::ShortReads(uint32_t count, uint32_t maxBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_reads_ = count;
  short_read_bytes_ = maxBytes;
}

void FileServiceControl::ShortWrites(uint32_t count, uint32_t maxBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_writes_ = count;
  short_write_bytes_ = maxBytes;
}

void FileServiceControl::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero counts are enough: the stored result and byte limits are read only while their count is
  // above zero.
  fail_opens_ = short_reads_ = short_writes_ = 0;
}

std::vector<FileOpenRecord> FileServiceControl::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

void FileServiceControl::ClearOpens() {
  std::lock_guard<std::mutex> lock(mutex_);
  opens_.clear();
}

uint32_t FileServiceControl::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_handles_;
}

// One lock covers the fault count, the open and the record, so opens_ keeps the order in which the
// opens were made. An injected failure comes first and is used up even by a call whose flags would
// be refused.
VxResult FileServiceControl::OpenFile(const char* path, uint32_t flags, int* fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  *fd = -1;
  FileOpenRecord record{path, flags, kVxOk, std::string()};
  VxResult r = kVxOk;
  int os_flags = 0;
  std::vector<std::string> components;
  if (fail_opens_ > 0) {
    --fail_opens_;
    r = fail_result_;
  } else if (!OpenFlags(flags, &os_flags)) {
    r = kVxErrInvalidArg;
  } else {
    r = root_.Resolve(path, {kBootFolder}, &components);
    if (r >= 0) {
      record.resolved = JoinComponents(components);
      r = root_.OpenResolved(components, os_flags, fd);
    }
  }
  record.result = r;
  try {
    opens_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
  }
  return r;
}

// After ShortReads(2, 4), three reads of 10 bytes get the limits 4, 4 and 10. A read shorter than
// the limit, or of length 0, uses up a count too.
uint32_t FileServiceControl::TakeReadLimit(uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (short_reads_ == 0) return length;
  --short_reads_;
  return length < short_read_bytes_ ? length : short_read_bytes_;
}

uint32_t FileServiceControl::TakeWriteLimit(uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (short_writes_ == 0) return length;
  --short_writes_;
  return length < short_write_bytes_ ? length : short_write_bytes_;
}

// Numbers start at 1 and count up across the service objects sharing this control, so 0 can stand
// for no handle and a closed handle does not come to mean another file.
uint64_t FileServiceControl::NextHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_handle_++;
}

void FileServiceControl::CountHandle(int delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A delta of -1 becomes 4294967295 and the unsigned sum wraps: 3 plus that gives 2.
  open_handles_ += static_cast<uint32_t>(delta);
}

FileService* FileService::Create(std::shared_ptr<FileServiceControl> control) {
  if (!control) return nullptr;
  return new (std::nothrow) FileService(std::move(control));
}

FileService::FileService(std::shared_ptr<FileServiceControl> control)
    : HostObject(kVxClsidFileService), control_(std::move(control)) {}

FileService::~FileService() {
  for (const auto& f : files_) {
    close(f.second);
    control_->CountHandle(-1);
  }
}

void* FileService::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidFileAccess) return static_cast<IVxFileAccess*>(this);
  if (iid == kVxIidFileSystem) return static_cast<IVxFileSystem*>(this);
  return HostObject::FindInterface(iid);
}

int FileService::FdOf(uint64_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(handle);
  return it == files_.end() ? -1 : it->second;
}

VxResult FileService::Open(const char* path, uint32_t flags, uint64_t* handle) {
  if (handle == nullptr || path == nullptr) return kVxErrPointer;
  *handle = 0;
  if (State() < kVxStateP) return kVxErrWrongState;
  int fd = -1;
  const VxResult r = control_->OpenFile(path, flags, &fd);
  if (r < 0) return r;
  const uint64_t h = control_->NextHandle();
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.emplace(h, fd);
  } catch (const std::bad_alloc&) {
    // Without a table entry nothing could close fd later. CountHandle has not run yet, so the
    // shared count needs no correction.
    close(fd);
    return kVxErrNoMemory;
  }
  control_->CountHandle(1);
  *handle = h;
  return kVxOk;
}

// Reads on until the limit or the end of the file, so kVxOk with fewer bytes than asked means end
// of file or an injected short read: with 6 bytes left, a request for 10 reads 6, then 0, and
// reports 6. After an error the bytes already read are still reported.
VxResult FileService::Read(uint64_t handle, void* buffer, uint32_t length, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (buffer == nullptr && length != 0) return kVxErrPointer;
  const int fd = FdOf(handle);
  if (fd < 0) return kVxErrInvalidHandle;
  const uint32_t want = control_->TakeReadLimit(length);
  uint32_t done = 0;
  while (done < want) {
    const ssize_t n = read(fd, static_cast<uint8_t*>(buffer) + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytesRead != nullptr) *bytesRead = done;
      return kVxErrIo;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (bytesRead != nullptr) *bytesRead = done;
  return kVxOk;
}

VxResult FileService::Write(uint64_t handle, const void* data, uint32_t length, uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (data == nullptr && length != 0) return kVxErrPointer;
  const int fd = FdOf(handle);
  if (fd < 0) return kVxErrInvalidHandle;
  // An injected short write still returns kVxOk, so the caller learns of it only from
  // bytesWritten.
  const uint32_t want = control_->TakeWriteLimit(length);
  uint32_t done = 0;
  while (done < want) {
    const ssize_t n = write(fd, static_cast<const uint8_t*>(data) + done, want - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytesWritten != nullptr) *bytesWritten = done;
      return kVxErrIo;
    }
    done += static_cast<uint32_t>(n);
  }
  if (bytesWritten != nullptr) *bytesWritten = done;
  return kVxOk;
}

// Writes go straight to the file descriptor, so there is nothing buffered
// to push out; the handle is still checked.
VxResult FileService::Flush(uint64_t handle) { return FdOf(handle) < 0 ? kVxErrInvalidHandle : kVxOk; }

VxResult FileService::Close(uint64_t handle) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(handle);
    if (it == files_.end()) return kVxErrInvalidHandle;
    fd = it->second;
    // Erased under the lock before the close, so a second Close of the same handle finds nothing
    // and the descriptor is closed once. The handle is gone even when close reports an error.
    files_.erase(it);
  }
  control_->CountHandle(-1);
  return close(fd) == 0 ? kVxOk : kVxErrIo;
}

VxResult FileService::Seek(uint64_t handle, int64_t offset, uint32_t origin, uint64_t* position) {
  const int fd = FdOf(handle);
  if (fd < 0) return kVxErrInvalidHandle;
  int whence;
  switch (origin) {
    case kVxSeekBegin: whence = SEEK_SET; break;
    case kVxSeekCurrent: whence = SEEK_CUR; break;
    case kVxSeekEnd: whence = SEEK_END; break;
    default: return kVxErrInvalidArg;
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
  // lseek gives EINVAL for a position before the start of the file, such as kVxSeekBegin with -1:
  // a bad argument, not an I/O failure.
  if (at < 0) return errno == EINVAL ? kVxErrInvalidArg : kVxErrIo;
  if (position != nullptr) *position = static_cast<uint64_t>(at);
  return kVxOk;
}

VxResult FileService::Tell(uint64_t handle, uint64_t* position) {
  if (position == nullptr) return kVxErrPointer;
  *position = 0;
  const int fd = FdOf(handle);
  if (fd < 0) return kVxErrInvalidHandle;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return kVxErrIo;
  *position = static_cast<uint64_t>(at);
  return kVxOk;
}

}  // namespace vxhost

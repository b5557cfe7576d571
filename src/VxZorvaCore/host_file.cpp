// host_file.cpp - file access through the host's file service.
#include "VxZorvaCore/host_file.h"

#include <atomic>
#include <cstring>

#include "VxFileService.h"

namespace {

// Set and cleared in the host's system context (PS, PI); read from any
// context by the file operations, hence atomics.
std::atomic<IVxFileAccess*> g_file_access{nullptr};
std::atomic<IVxFileSystem*> g_file_system{nullptr};

struct PathPrefix {
  const char* text;
  size_t length;
  const char* replacement;
  uint32_t folder_class;
};

const PathPrefix kPathPrefixes[] = {
    {"[%VXBOOTDIR%]", 13, "", kVxFileBootFolder},
    {"[%VXMLFUNCDIR%]", 15, "../Functions/RK52xx-Machine-Learning/", kVxFileFunctionFolder},
};

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether `text` starts with the `n` characters of `prefix`, ASCII case
// ignored. A shorter text stops at its terminating zero, which matches no
// prefix character.
bool StartsWithNoCase(const char* text, const char* prefix, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\0' || AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  }
  return true;
}

// The path the service is asked for, in a host block the caller frees, and
// its flag word; null when the host has no memory for it.
char* BuildHostPath(const char* path, bool for_reading, uint32_t* flags) {
  const char* rest = path;
  const char* replacement = "";
  uint32_t folder_class = 0;
  for (const PathPrefix& prefix : kPathPrefixes) {
    if (StartsWithNoCase(path, prefix.text, prefix.length)) {
      rest = path + prefix.length;
      replacement = prefix.replacement;
      folder_class = prefix.folder_class;
      break;
    }
  }
  const size_t head = std::strlen(replacement);
  const size_t tail = std::strlen(rest);
  char* host_path = static_cast<char*>(zorva::HostAllocate(head + tail + 1));
  if (host_path == nullptr) return nullptr;
  std::memcpy(host_path, replacement, head);
  std::memcpy(host_path + head, rest, tail + 1);
  *flags = folder_class | (for_reading ? kVxFileOpenRead : kVxFileOpenWrite);
  return host_path;
}

// Drops, at module unload, whatever interface a missing PI left behind.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() { HostFile_Release(); }
} g_release_at_unload;

}  // namespace

HostFile::~HostFile() {
  if (handle_ != 0 && g_file_access.load() != nullptr && g_file_system.load() != nullptr) HostFile_Close(this);
}

VxResult HostFile_Init(IVxObjectServer* server, const VxInitParaListHeader* init_list) {
  if (g_file_access.load() != nullptr && g_file_system.load() != nullptr) return kVxOk;
  if (server == nullptr) return kVxErrInvalidArg;
  // A half-made start is never kept: either both interfaces exist or none.
  HostFile_Release();

  IVxFileAccess* access = nullptr;
  VxResult r = server->CreateObject(kVxClsidFileService, kVxIidFileAccess, reinterpret_cast<void**>(&access));
  if (r < 0) return r;
  if (access == nullptr) return kVxErrNoInterface;

  IVxObject* object = nullptr;
  r = access->QueryInterface(kVxIidObjectStates, reinterpret_cast<void**>(&object));
  if (r >= 0 && object == nullptr) r = kVxErrNoInterface;
  if (r >= 0) {
    r = object->SetObjState(kVxStateP, server, init_list);
    object->Release();
  }
  IVxFileSystem* system = nullptr;
  if (r >= 0) {
    r = access->QueryInterface(kVxIidFileSystem, reinterpret_cast<void**>(&system));
    if (r >= 0 && system == nullptr) r = kVxErrNoInterface;
  }
  if (r < 0) {
    // A failed query's out pointer is not trusted, so only a successful
    // query's interface is released here.
    access->Release();
    return r;
  }
  g_file_system.store(system);
  g_file_access.store(access);
  return kVxOk;
}

void HostFile_Release() {
  if (IVxFileSystem* system = g_file_system.exchange(nullptr)) system->Release();
  if (IVxFileAccess* access = g_file_access.exchange(nullptr)) access->Release();
}

bool HostFile_IsReady() { return g_file_access.load() != nullptr && g_file_system.load() != nullptr; }

VxResult HostFile_Open(HostFile* file, const char* path, bool for_reading) {
  IVxFileAccess* access = g_file_access.load();
  if (access == nullptr) return kVxErrNotReady;
  if (file == nullptr) return kVxErrInvalidArg;
  if (file->handle_ != 0) return kVxErrAlreadyOpen;
  if (path == nullptr) return kVxErrInvalidArg;
  uint32_t flags = 0;
  char* host_path = BuildHostPath(path, for_reading, &flags);
  if (host_path == nullptr) return kVxErrNoMemory;
  uint64_t handle = 0;
  const VxResult r = access->Open(host_path, flags, &handle);
  zorva::HostFree(host_path);
  if (r < 0) return r;
  file->handle_ = handle;
  return kVxOk;
}

VxResult HostFile_Read(HostFile* file, void* buffer, uint32_t length, uint32_t* bytes_read) {
  IVxFileAccess* access = g_file_access.load();
  if (access == nullptr) return kVxErrNotReady;
  if (file == nullptr) return kVxErrInvalidArg;
  return access->Read(file->Handle(), buffer, length, bytes_read);
}

VxResult HostFile_Write(HostFile* file, const void* data, uint32_t length) {
  IVxFileAccess* access = g_file_access.load();
  if (access == nullptr) return kVxErrNotReady;
  if (file == nullptr) return kVxErrInvalidArg;
  uint32_t written = 0;
  const VxResult r = access->Write(file->Handle(), data, length, &written);
  // A failure is never success, even when the count claims every byte.
  return (r >= 0 && written == length) ? kVxOk : kVxErrBufferTooSmall;
}

VxResult HostFile_Flush(HostFile* file) {
  IVxFileAccess* access = g_file_access.load();
  if (access == nullptr) return kVxErrNotReady;
  if (file == nullptr) return kVxErrInvalidArg;
  return access->Flush(file->Handle());
}

VxResult HostFile_Close(HostFile* file) {
  IVxFileAccess* access = g_file_access.load();
  if (access == nullptr) return kVxErrNotReady;
  if (file == nullptr) return kVxErrInvalidArg;
  const VxResult r = access->Close(file->handle_);
  file->handle_ = 0;
  return r < 0 ? r : kVxOk;
}

VxResult HostFile_GetSize(const char* path, uint64_t* size) {
  IVxFileSystem* system = g_file_system.load();
  if (g_file_access.load() == nullptr || system == nullptr) return kVxErrNotReady;
  if (path == nullptr || size == nullptr) return kVxErrInvalidArg;
  *size = 0;
  HostFile file;
  VxResult r = HostFile_Open(&file, path, true);
  if (r < 0) return r;
  uint64_t position = 0;
  r = system->Seek(file.Handle(), 0, kVxSeekEnd, nullptr);
  if (r >= 0) r = system->Tell(file.Handle(), &position);
  HostFile_Close(&file);
  if (r < 0) return r;
  *size = position;
  return kVxOk;
}

// object_server.h - the host's object server: registered objects by id,
// host classes by class id, and the captured trace.
#ifndef HOST_VX_HOST_OBJECT_SERVER_H
#define HOST_VX_HOST_OBJECT_SERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VxObjectServer.h"

namespace vxhost {

enum class TraceKind { kFormatted, kMasked };

// One trace line as a module sent it.
struct TraceRecord {
  TraceKind kind;
  uint32_t level;  // level word (formatted) or mask (masked)
  std::string text;
};

// Creates a new host object of one class and hands out interface `iid` (the
// caller owns that reference); a negative result leaves *out null.
using HostClassFactory = std::function<VxResult(const VxGuid& iid, void** out)>;

// Implements IVxObjectServer. Made with one reference for its creator (the
// platform); registered objects are held with a reference each until they
// are removed or Shutdown runs. Every operation is thread-safe and calls no
// object while holding its lock, so objects may call the server back.
class ObjectServer final : public IVxObjectServer {
 public:
  static ObjectServer* Create();  // one reference for the caller

  uint32_t AddRef() override;
  VxResult QueryInterface(const VxGuid& iid, void** out) override;
  uint32_t Release() override;
  VxResult AddObject(uint32_t objectId, const VxGuid& iid, IVxUnknown* object) override;
  VxResult RemoveObject(uint32_t objectId) override;
  VxResult GetObjectInterface(uint32_t objectId, const VxGuid& iid, void** out) override;
  VxResult CreateObject(const VxGuid& classId, const VxGuid& iid, void** out) override;
  VxResult Trace(uint32_t levelWord, const char* format, ...) override __attribute__((format(printf, 3, 4)));
  VxResult TraceMasked(uint32_t mask, const char* format, va_list args) override;

  // Host side.
  // Makes `classId` creatable through CreateObject (replaces an earlier
  // factory of the same id).
  void RegisterClass(const VxGuid& classId, HostClassFactory factory);
  bool IsRegistered(uint32_t objectId) const;
  std::vector<uint32_t> RegisteredIds() const;
  // Releases every registered object (in descending id order).
  void Shutdown();
  std::vector<TraceRecord> Traces() const;
  void ClearTraces();
  // Also writes every trace line to stderr while on.
  void SetTraceEcho(bool on) { echo_.store(on); }
  uint32_t RefCount() const { return refs_.load(); }

 private:
  ObjectServer() = default;
  ~ObjectServer();
  void Record(TraceKind kind, uint32_t level, std::string text);

  struct Entry {
    VxGuid iid;
    IVxUnknown* object;
  };

  std::atomic<uint32_t> refs_{1};
  std::atomic<bool> echo_{false};
  mutable std::mutex mutex_;
  std::map<uint32_t, Entry> objects_;
  std::vector<std::pair<VxGuid, HostClassFactory>> classes_;
  std::vector<TraceRecord> traces_;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_OBJECT_SERVER_H

// event_logger.h - the host's event logger: records every delivered event
// for tests and the runner to inspect.
#ifndef HOST_VX_HOST_EVENT_LOGGER_H
#define HOST_VX_HOST_EVENT_LOGGER_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VxEvents.h"
#include "vx_host/host_object.h"

namespace vxhost {

constexpr VxGuid kVxClsidHostEventLogger = {0x7ECBFA58, 0xC2F9, 0x4551, {0xBA, 0x31, 0xA4, 0x53, 0x5A, 0x17, 0x04, 0xEA}};

struct EventArgument {
  uint32_t type;
  std::vector<uint8_t> bytes;
};

// One event as the sender described it.
struct EventRecord {
  uint64_t sequence;  // 1, 2, ... in order of delivery
  VxGuid eventClass;
  uint32_t eventId;
  uint32_t severity;
  uint32_t sendArgument;  // the argument of the message's Send
  std::string source;     // the first text argument (without its zero), "" when none
  std::vector<EventArgument> arguments;
};

// Object kVxEventLoggerObjectId. SendEvent copies the arguments into a new
// message object; the message's first Send appends the record. Every item
// is checked against the list's data buffer: an item running past the total
// data length gives kVxErrInvalidData and no message. Thread-safe.
class EventLogger : public HostObject, public IVxEventLogger {
 public:
  static EventLogger* Create();  // one reference for the caller

  VXHOST_FORWARD_UNKNOWN()
  VxResult SendEvent(const VxGuid& eventClass, uint32_t eventId, uint32_t severity, IVxEventArgumentList* args,
                     IVxEventMessage** message) override;

  std::vector<EventRecord> Events() const;
  void Clear();
  // Messages created and not yet sent.
  uint32_t PendingMessages() const;
  // Messages created and not yet destroyed (sent or not).
  uint32_t LiveMessages() const;

  // Called by a message on its first Send.
  void Deliver(EventRecord record);
  void ForgetPending();
  // Called by a message when it is destroyed.
  void ForgetMessage();

 protected:
  void* FindInterface(const VxGuid& iid) override;

 private:
  EventLogger();
  ~EventLogger() override = default;

  mutable std::mutex mutex_;
  std::vector<EventRecord> events_;
  uint64_t next_sequence_ = 1;
  uint32_t pending_ = 0;
  uint32_t live_ = 0;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_EVENT_LOGGER_H

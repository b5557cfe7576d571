// event_logger.cpp - event logger and its message objects.
#include "vx_host/event_logger.h"

#include <atomic>
#include <new>

#include "vx_host/vx_ref.h"

namespace vxhost {

namespace {

// Message of one event; holds the logger so that a late Send still lands.
class EventMessage final : public IVxEventMessage {
 public:
  EventMessage(EventLogger* logger, EventRecord record) : logger_(logger), record_(std::move(record)) {}

  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  VxResult QueryInterface(const VxGuid& iid, void** out) override {
    if (out == nullptr) return kVxErrPointer;
    if (iid != kVxIidEventMessage) {
      *out = nullptr;
      return kVxErrNoInterface;
    }
    *out = static_cast<IVxEventMessage*>(this);
    AddRef();
    return kVxOk;
  }
  VxResult Send(uint32_t argument) override {
    // exchange returns the old flag, so of several Sends only the first sees false and delivers;
    // the others return kVxFalse and leave record_ alone.
    if (sent_.exchange(true)) return kVxFalse;
    record_.sendArgument = argument;
    // Deliver takes its record by value, so record_ stays here for GetEventClass, GetEventId and
    // GetSeverity after the Send.
    logger_->Deliver(record_);
    return kVxOk;
  }
  VxResult GetEventClass(VxGuid* eventClass) override {
    if (eventClass == nullptr) return kVxErrPointer;
    *eventClass = record_.eventClass;
    return kVxOk;
  }
  uint32_t GetEventId() override { return record_.eventId; }
  uint32_t GetSeverity() override { return record_.severity; }
  bool IsSent() override { return sent_.load(); }

 private:
  // Settles the logger's counts. A sent message has already left pending_ through Deliver, so only
  // an unsent one calls ForgetPending; calling it for both would take another message off the
  // count.
  ~EventMessage() {
    if (!sent_.load()) logger_->ForgetPending();
    logger_->ForgetMessage();
  }

  std::atomic<uint32_t> refs_{1};
  std::atomic<bool> sent_{false};
  VxRef<EventLogger> logger_;
  EventRecord record_;
};

}  // namespace

EventLogger* EventLogger::Create() { return new (std::nothrow) EventLogger(); }

EventLogger::EventLogger() : HostObject(kVxClsidHostEventLogger) {
  SetObjectId(kVxEventLoggerObjectId);
  SetObjectName("EventLogger");
}

void* EventLogger::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidEventLogger) return static_cast<IVxEventLogger*>(this);
  return HostObject::FindInterface(iid);
}

VxResult EventLogger::SendEvent(const VxGuid& eventClass, uint32_t eventId, uint32_t severity,
                                IVxEventArgumentList* args, IVxEventMessage** message) {
  if (message == nullptr) return kVxErrPointer;
  *message = nullptr;
  if (severity > kVxEventSeverityMax) return kVxErrInvalidArg;
  EventRecord record{0, eventClass, eventId, severity, 0, std::string(), {}};
  try {
    if (args != nullptr) {
      const uint32_t count = args->GetItemCount();
      const VxEventArgItem* items = args->GetItems();
      const uint8_t* data = args->GetData();
      const uint64_t total = args->GetTotalDataLength();
      if (count != 0 && items == nullptr) return kVxErrInvalidData;
      bool have_source = false;
      for (uint32_t i = 0; i < count; ++i) {
        const VxEventArgItem& item = items[i];
        EventArgument argument{item.type, {}};
        if (item.type != kVxEventArgNone && item.length != 0) {
          // The sum is formed in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010 and
          // is tested as such, where 32 bits would wrap to 0x10.
          if (data == nullptr || static_cast<uint64_t>(item.offset) + item.length > total) return kVxErrInvalidData;
          argument.bytes.assign(data + item.offset, data + item.offset + item.length);
        }
        // The first text item alone names the source, even when it is empty, which is why a flag
        // and not the string tells that it was seen. The text ends at its first zero byte or at
        // the end of the item: bytes 'A' 'B' 0 'C' give "AB".
        if (item.type == kVxEventArgText && !have_source) {
          have_source = true;
          const std::vector<uint8_t>& b = argument.bytes;
          size_t n = 0;
          while (n < b.size() && b[n] != 0) ++n;
          record.source.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        }
        record.arguments.push_back(std::move(argument));
      }
    }
    // A failed new throws to the handler below, so the counts rise only for a message that exists.
    // They rise before the caller gets the pointer, hence before a Send or Release can lower them.
    EventMessage* m = new EventMessage(this, std::move(record));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pending_;
      ++live_;
    }
    *message = m;
  } catch (const std::bad_alloc&) {
    return kVxErrNoMemory;
  }
  return kVxOk;
}

// Turns a pending message into a recorded event under one lock, so sequence numbers and the order
// in events_ agree. The number is used up even when push_back fails, which leaves a gap.
void EventLogger::Deliver(EventRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ > 0) --pending_;
  record.sequence = next_sequence_++;
  try {
    events_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    // The record is lost; the sender is not to fail for it.
  }
}

void EventLogger::ForgetPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_ > 0) --pending_;
}

void EventLogger::ForgetMessage() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (live_ > 0) --live_;
}

uint32_t EventLogger::LiveMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

std::vector<EventRecord> EventLogger::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Drops the recorded events only: next_sequence_ runs on, so after events 1 to 3 and a Clear the
// next one is 4, and the pending and live counts still follow their messages.
void EventLogger::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

uint32_t EventLogger::PendingMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

}  // namespace vxhost

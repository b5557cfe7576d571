// event_logger_test.cpp - the event logger's records and message objects.
#include "vx_host/event_logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vx_host/vx_ref.h"

namespace {

using vxhost::EventLogger;
using vxhost::VxRef;

// Sends events through the IVxEventLogger interface and checks what EventLogger records. SendEvent
// validates the event and its arguments and returns a message object; the event enters Events()
// only when Send is called on that message. Until then it counts as pending, and dropping the
// message discards it. Args plays the sender's argument list and exposes its reference count, so a
// reference kept by the logger would show.
constexpr VxGuid kClass = {0xEF45747E, 0x31A3, 0x4FC8, {0x92, 0xA9, 0x94, 0x5D, 0x62, 0x71, 0x26, 0x0A}};

// An argument list over fixed items and bytes, as a sender would build it.
class Args final : public IVxEventArgumentList {
 public:
  // Items are stored unchecked, which lets a test describe ranges that lie outside the data.
  Args(std::vector<VxEventArgItem> items, std::string data) : items_(std::move(items)), data_(std::move(data)) {}
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // lives on the test's stack
  VxResult QueryInterface(const VxGuid&, void** out) override {
    *out = nullptr;
    return kVxErrNoInterface;
  }
  uint32_t GetItemCount() override { return static_cast<uint32_t>(items_.size()); }
  const VxEventArgItem* GetItems() override { return items_.data(); }
  uint32_t GetTotalDataLength() override { return static_cast<uint32_t>(data_.size()); }
  const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(data_.data()); }
  // Starts at 1 for the test's own hold; balanced AddRef and Release calls bring it back there.
  uint32_t refs_ = 1;

 private:
  std::vector<VxEventArgItem> items_;
  std::string data_;
};

class EventLoggerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use events_
  // without checking it.
  void SetUp() override {
    logger_ = VxRef<EventLogger>::Adopt(EventLogger::Create());
    events_ = vxhost::QueryAs<IVxEventLogger>(static_cast<IVxObject*>(logger_.Get()), kVxIidEventLogger);
    ASSERT_TRUE(events_);
  }
  // The concrete class is kept for inspecting records and pending messages; events are sent
  // through events_.
  VxRef<EventLogger> logger_;
  VxRef<IVxEventLogger> events_;
};

TEST_F(EventLoggerTest, RecordsDeliveredEvents) {
  // The text has 25 characters. The explicit count of 26 takes in the zero, at which the plain
  // constructor would stop.
  const std::string text("VX3 Machine Learning (PS)", 26);  // with its zero
  // The text fills bytes 0 to 25 and the second item bytes 26 to 29, 30 bytes in all.
  Args args({{kVxEventArgText, 0, 26}, {7, 26, 4}}, text + std::string("\x01\x02\x03\x04", 4));
  VxRef<IVxEventMessage> message;
  ASSERT_EQ(events_->SendEvent(kClass, 6, 3, &args, message.Out()), kVxOk);
  ASSERT_TRUE(message);
  EXPECT_EQ(args.refs_, 1u);  // nothing kept
  EXPECT_TRUE(logger_->Events().empty());  // not before Send
  EXPECT_EQ(logger_->PendingMessages(), 1u);
  EXPECT_FALSE(message->IsSent());
  EXPECT_EQ(message->GetEventId(), 6u);
  EXPECT_EQ(message->GetSeverity(), 3u);
  VxGuid cls{};
  EXPECT_EQ(message->GetEventClass(&cls), kVxOk);
  EXPECT_EQ(cls, kClass);

  EXPECT_EQ(message->Send(0), kVxOk);
  EXPECT_EQ(message->Send(0), kVxFalse);  // delivered once
  EXPECT_TRUE(message->IsSent());
  EXPECT_EQ(logger_->PendingMessages(), 0u);

  VxRef<IVxEventMessage> second;
  // An event may come without an argument list; its record then has an empty source and no
  // arguments.
  ASSERT_EQ(events_->SendEvent(kClass, 17, 0, nullptr, second.Out()), kVxOk);
  EXPECT_EQ(second->Send(0), kVxOk);

  const auto events = logger_->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].sequence, 1u);
  EXPECT_EQ(events[0].eventClass, kClass);
  EXPECT_EQ(events[0].eventId, 6u);
  EXPECT_EQ(events[0].severity, 3u);
  // The source is the text argument without its zero, while the stored argument below keeps all 26
  // bytes.
  EXPECT_EQ(events[0].source, "VX3 Machine Learning (PS)");
  ASSERT_EQ(events[0].arguments.size(), 2u);
  EXPECT_EQ(events[0].arguments[0].type, kVxEventArgText);
  EXPECT_EQ(events[0].arguments[0].bytes.size(), 26u);
  EXPECT_EQ(events[0].arguments[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(events[1].sequence, 2u);
  EXPECT_EQ(events[1].source, "");
  EXPECT_TRUE(events[1].arguments.empty());
}

TEST_F(EventLoggerTest, RefusesBadEvents) {
  VxRef<IVxEventMessage> message;
  EXPECT_EQ(events_->SendEvent(kClass, 1, 5, nullptr, message.Out()), kVxErrInvalidArg);
  EXPECT_EQ(events_->SendEvent(kClass, 1, 0, nullptr, nullptr), kVxErrPointer);
  struct Case {
    const char* name;
    VxEventArgItem item;
  };
  // The data is 4 bytes long. In the first case 2 + 4 = 6 runs past it. In the second 0xFFFFFFFF +
  // 2 wraps to 1 in 32 bits, so a plain sum of offset and length would seem to fit.
  const Case cases[] = {
      {"past the data", {kVxEventArgText, 2, 4}},
      {"offset overflow", {kVxEventArgText, 0xFFFFFFFFu, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Args args({c.item}, "abcd");
    EXPECT_EQ(events_->SendEvent(kClass, 1, 0, &args, message.Out()), kVxErrInvalidData);
    // The same message variable serves every case, so a refusal must leave it empty.
    EXPECT_FALSE(message);
  }
  // A type-0 item carries nothing, whatever its fields say.
  Args empty({{kVxEventArgNone, 1000, 1000}}, "");
  EXPECT_EQ(events_->SendEvent(kClass, 1, 0, &empty, message.Out()), kVxOk);
  message.Reset();  // dropped unsent: nothing recorded, nothing pending
  EXPECT_EQ(logger_->PendingMessages(), 0u);
  EXPECT_TRUE(logger_->Events().empty());
}

}  // namespace

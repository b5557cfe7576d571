// VxEvents.h - the host's event logger, its message objects and the
// argument list a sender hands with an event.
//
// A sender asks the logger (object kVxEventLoggerObjectId) to create a
// message for an event and then calls the message's Send to deliver it.
#ifndef HOST_INCLUDE_VXEVENTS_H
#define HOST_INCLUDE_VXEVENTS_H

#include <stdint.h>

#include "VxCom.h"

constexpr uint32_t kVxEventLoggerObjectId = 0x01000070u;

constexpr VxGuid kVxIidEventLogger = {0xB2D5D4E2, 0x07F6, 0x44F4, {0xA2, 0x92, 0x92, 0xCA, 0x80, 0x35, 0xAA, 0x86}};
constexpr VxGuid kVxIidEventArgumentList = {0xF7BF6767, 0x548B, 0x493C, {0x89, 0x9B, 0x06, 0xA4, 0x77, 0x97, 0x6F, 0x11}};
constexpr VxGuid kVxIidEventMessage = {0x4E621CE1, 0xC872, 0x4A20, {0xB4, 0x83, 0x4A, 0x56, 0x09, 0xC7, 0xFC, 0xBE}};

// Severities run from 0 (information) to 4 (most severe).
constexpr uint32_t kVxEventSeverityMax = 4;

// Item types of an argument list. Type 0 items carry no data and are not
// counted in the total data length.
constexpr uint32_t kVxEventArgNone = 0;
constexpr uint32_t kVxEventArgText = 4;  // zero-terminated text, the zero included in the length

struct VxEventArgItem {
  uint32_t type;    // kVxEventArg...
  uint32_t offset;  // into the data buffer
  uint32_t length;  // bytes
};

// Argument list, implemented by the sender. Slot order after IVxUnknown:
// GetItemCount, GetItems, GetTotalDataLength, GetData, then the destructor.
// The logger copies what it needs while SendEvent runs and keeps no pointer
// into the list afterwards.
class IVxEventArgumentList : public IVxUnknown {
 public:
  virtual uint32_t GetItemCount() = 0;
  virtual const VxEventArgItem* GetItems() = 0;
  // Sum of the lengths of the items whose type is not kVxEventArgNone.
  virtual uint32_t GetTotalDataLength() = 0;
  virtual const uint8_t* GetData() = 0;

 protected:
  virtual ~IVxEventArgumentList() = default;
};

// Message object of one event. Slot order after IVxUnknown: Send, then the
// accessors GetEventClass, GetEventId, GetSeverity, IsSent.
class IVxEventMessage : public IVxUnknown {
 public:
  // Delivers the message (`argument` 0 for an ordinary delivery). A message
  // is delivered once: a second Send returns kVxFalse and records nothing.
  virtual VxResult Send(uint32_t argument) = 0;
  virtual VxResult GetEventClass(VxGuid* eventClass) = 0;
  virtual uint32_t GetEventId() = 0;
  virtual uint32_t GetSeverity() = 0;
  virtual bool IsSent() = 0;

 protected:
  ~IVxEventMessage() = default;
};

// Event logger. Slot order after IVxUnknown: SendEvent.
class IVxEventLogger : public IVxUnknown {
 public:
  // Creates the message of an event of `eventClass` with `eventId` and
  // `severity` (0..4, kVxErrInvalidArg above) and the arguments of `args`
  // (may be null), and hands it out in *message (the caller owns that
  // reference). Nothing is delivered before the message's Send.
  virtual VxResult SendEvent(const VxGuid& eventClass, uint32_t eventId, uint32_t severity,
                             IVxEventArgumentList* args, IVxEventMessage** message) = 0;

 protected:
  ~IVxEventLogger() = default;
};

#endif  // HOST_INCLUDE_VXEVENTS_H

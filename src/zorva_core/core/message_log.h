// message_log.h - the process-wide message log and the log call.
//
// Logging from library code (the format is checked like printf; numbers are
// printed in the "C" locale; the message is formatted with the bound 4095,
// so it keeps at most 4094 characters):
//
//   ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlParameterTree::AddParameter", this,
//                "Parameter '%s' has no type.", name);
//   return ZORVA_ERROR_INVALID_PARAMETERS;
//
//   ML_LOG_WARNING(code, "Class::Method", this, "text %d", value);
//   ML_LOG_INFO(ZORVA_OK, "Class::Method", nullptr, "File logging activated.");
//   ML_LOG_VERBOSE(ZORVA_OK, "Class::Method", this, "Step %u done.", step);
//   ML_LOG_ERROR(ZORVA_ERROR_GENERIC, "Class::Method", this);   // empty message
//
// Each macro formats into the calling thread's own 4096-byte buffer and calls
// mlLog_Message with the level, the code, the message, the qualified function
// name, the source file name without folders, the line, the instance (any
// pointer or null) and detail 0. It returns nothing; without a log it does
// nothing. Levels: 0 error, 1 warning, 2 info, 3 verbose.
//
// All log operations are serialised by the one installed lock object (none:
// no locking, and only one thread may log). The log does not own the lock
// object; its owner uninstalls it (mlLog_SetLockObject(nullptr)) before
// destroying it. The callback runs inside the lock on the logging thread.
#ifndef ZORVA_CORE_CORE_MESSAGE_LOG_H
#define ZORVA_CORE_CORE_MESSAGE_LOG_H

#include <cstdint>

#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/core/text_functions.h"

enum : int32_t {
  ML_LOG_LEVEL_ERROR = 0,
  ML_LOG_LEVEL_WARNING = 1,
  ML_LOG_LEVEL_INFO = 2,
  ML_LOG_LEVEL_VERBOSE = 3,
};

// Size of a message buffer, and the bound messages are formatted with (at
// most kLogMessageBound - 1 = 4094 characters and the zero).
constexpr int32_t kLogMessageBufferSize = 4096;
constexpr int32_t kLogMessageBound = 4095;
// Entries the in-memory log keeps by default (the newest win).
constexpr uint64_t kLogDefaultMaxEntries = 65536;

struct mlMessageLogEntry {
  int32_t level = 0;
  // Assigned by the log, counting from 1; 64-bit so that it never repeats.
  int64_t serial = 0;
  // Printed in hexadecimal; every call passes 0.
  int32_t detail = 0;
  mlReturnCode code = ZORVA_OK;
  // The object the caller works for (may be null); printed as a number.
  const void* instance = nullptr;
  mlString message;
  // At most 79 characters each.
  FixedText80 function;
  FixedText80 file;
  int32_t line = 0;
};

// Receives an entry as the caller built it; must not keep the pointer.
typedef void (*mlLogCallback)(const mlMessageLogEntry* entry, void* user);

// Abstract lock guarding every log operation (a host critical section in the
// host module).
class mlLockObject {
 public:
  virtual ~mlLockObject() {}
  // True when the lock is held afterwards. The log always waits.
  virtual bool Lock(bool wait) = 0;
  virtual void Unlock() = 0;
};

// The operations of a message log.
class mlMessageLogBase {
 public:
  virtual void AddEntry(mlMessageLogEntry& entry) = 0;
  virtual void GetMessages(mlVector<mlString>& out, int32_t max_level, bool multi_line) = 0;
  virtual void GetAllMessagesText(mlString& out) = 0;
  virtual void Clear() = 0;
  virtual void SetCallback(mlLogCallback callback, void* user, bool replay) = 0;
  virtual void SetCallbackLevel(int32_t level) = 0;
  virtual ~mlMessageLogBase() {}
};

// The in-memory log: numbers every entry, keeps the newest entries up to a
// bound, and passes each entry within the callback level to the callback.
class mlMessageLog : public mlMessageLogBase, public mlHostAllocated {
 public:
  mlMessageLog();
  ~mlMessageLog() override;
  mlMessageLog(const mlMessageLog&) = delete;
  mlMessageLog& operator=(const mlMessageLog&) = delete;

  // Sets entry.serial to the next serial, stores a copy (dropping the oldest
  // stored entry when the bound is reached) and calls the callback with
  // `entry` when one is set and entry.level <= the callback level.
  void AddEntry(mlMessageLogEntry& entry) override;
  // Empties `out`, then appends the text (mlLog_FormatEntry, size 4095) of
  // every stored entry with level <= max_level, oldest first.
  void GetMessages(mlVector<mlString>& out, int32_t max_level, bool multi_line) override;
  // Replaces `out` by one line per stored entry: "<n>:  <single-line text>\n"
  // with n counting from 1.
  void GetAllMessagesText(mlString& out) override;
  // Drops all stored entries; the serial numbering continues.
  void Clear() override;
  // Stores callback and user pointer; with replay, passes every stored entry
  // within the callback level to a non-null callback, oldest first.
  void SetCallback(mlLogCallback callback, void* user, bool replay) override;
  // Entries above this level are stored but not passed on (starts at 3).
  void SetCallbackLevel(int32_t level) override;

  // The most entries kept (default 65536; 0 keeps none). Lowering it drops
  // the oldest entries at once. The callback still sees every entry.
  void SetMaxEntries(uint64_t max_entries);
  uint64_t MaxEntries() const { return max_entries_; }
  // Stored entries, and entry i of them (0 = oldest); null when i is out of
  // range. The pointer is valid until the next change of the log.
  uint64_t EntryCount() const;
  const mlMessageLogEntry* Entry(uint64_t i) const;
  int32_t CallbackLevel() const { return callback_level_; }

 private:
  struct Store;

  uint64_t next_serial_ = 1;
  Store* store_;
  mlLogCallback callback_ = nullptr;
  void* user_ = nullptr;
  int32_t callback_level_ = ML_LOG_LEVEL_VERBOSE;
  uint64_t max_entries_ = kLogDefaultMaxEntries;
};

// Creates the process-wide log when none exists. 15 when it cannot be created
// or the lock cannot be taken, else 0.
mlReturnCode mlLog_CreateLogger();
// Deletes the process-wide log (entries and callback go with it); nothing
// without a log or when the lock cannot be taken.
void mlLog_DestroyLogger();
// Installs another lock object (null: none). True on success (also when it
// is installed already); false, with nothing changed, when the current or
// the new lock cannot be taken. On success it returns only once no thread
// can still call the replaced lock object, so its owner may destroy it then;
// it must therefore not be called from inside a log callback.
bool mlLog_SetLockObject(mlLockObject* lock);
// Sets the log's callback (see mlMessageLog::SetCallback). 16 without a log
// or when the lock cannot be taken, else 0.
mlReturnCode mlLog_SetCallback(mlLogCallback callback, void* user, bool replay);
// Sets the log's callback level; nothing without a log.
void mlLog_SetCallbackLevel(int32_t level);
// Sets the most entries the log keeps; nothing without a log.
void mlLog_SetMaxEntries(uint64_t max_entries);
// The calling thread's 4096-byte message buffer, zeroed. Format into it with
// the bound 4095; it stays valid for the life of the thread.
char* mlLog_GetMessageBuffer();
// The log call: builds an entry (null texts become empty; function and file
// cut to 79 characters) and adds it. Nothing without a log or when the lock
// cannot be taken.
void mlLog_Message(int32_t level, mlReturnCode code, const char* message, const char* function, const char* file,
                   int32_t line, const void* instance, int32_t detail);
// Writes the text of one entry into buffer (at most size - 2 characters and
// a terminating zero; the last byte is never written) and returns the number
// of characters. Nothing (0) for a null buffer or entry or size <= 0.
int32_t mlLog_FormatEntry(const mlMessageLogEntry* entry, char* buffer, int32_t size, bool multi_line);
// The texts of the stored entries up to max_level (mlMessageLog::GetMessages)
// of the process-wide log; 16 without a log or when the lock cannot be taken.
mlReturnCode mlLog_GetMessages(mlVector<mlString>& out, int32_t max_level, bool multi_line);
// Runs `visit` on the process-wide log inside the lock, for readers that
// need the entries themselves; false without a log or when the lock cannot
// be taken.
bool mlLog_WithLog(void (*visit)(mlMessageLog* log, void* user), void* user);

// The log macros' worker: formats into the thread's buffer and logs. Without
// a format the message is empty.
void mlLog_Printf(int32_t level, mlReturnCode code, const char* function, const char* file, int32_t line,
                  const void* instance);
void mlLog_Printf(int32_t level, mlReturnCode code, const char* function, const char* file, int32_t line,
                  const void* instance, const char* format, ...) __attribute__((format(printf, 7, 8)));

#define ML_LOG_SOURCE_FILE mlLog_FileNameFromPath(&(__FILE__)[1], __FILE__)
#define ML_LOG_AT_LEVEL(level, code, function, instance, ...) \
  mlLog_Printf((level), (code), (function), ML_LOG_SOURCE_FILE, __LINE__, (instance) __VA_OPT__(, ) __VA_ARGS__)
#define ML_LOG_ERROR(code, function, instance, ...) \
  ML_LOG_AT_LEVEL(ML_LOG_LEVEL_ERROR, code, function, instance __VA_OPT__(, ) __VA_ARGS__)
#define ML_LOG_WARNING(code, function, instance, ...) \
  ML_LOG_AT_LEVEL(ML_LOG_LEVEL_WARNING, code, function, instance __VA_OPT__(, ) __VA_ARGS__)
#define ML_LOG_INFO(code, function, instance, ...) \
  ML_LOG_AT_LEVEL(ML_LOG_LEVEL_INFO, code, function, instance __VA_OPT__(, ) __VA_ARGS__)
#define ML_LOG_VERBOSE(code, function, instance, ...) \
  ML_LOG_AT_LEVEL(ML_LOG_LEVEL_VERBOSE, code, function, instance __VA_OPT__(, ) __VA_ARGS__)

#endif  // ZORVA_CORE_CORE_MESSAGE_LOG_H

// zorva_logging.h - the log file: the library's message log written, one
// timestamped line per entry, to a file of the host's file service.
//
// File logging is process-wide. The first PS of any module object starts it
// (InitializeFileLogging_DuringPS): the file is opened for writing (emptied),
// receives a header naming the library build, the processor and its vector
// extensions and the creation time, and a callback appends every entry up to
// the log's callback level (earlier entries replayed first), flushing after
// each. Before all that a host critical section becomes the message log's
// lock; it stays installed when the file cannot be started, since the tasks
// of running objects log through the message log either way. Later PS calls
// share the running file (or try the file again, on the lock in place). The
// first PI of any module object ends it (ShutdownFileLogging_DuringPI) and
// destroys the message log, and the PI of the last running object removes
// the lock; a later PS starts it again on a new log.
//
// Both run in the host's system context. Entries are written in the context
// of the thread that logs, under the message log's lock. Failures are logged
// to the message log and returned; file logging then stays off, which must
// never fail a PS.
#ifndef VXZORVACORE_ZORVA_LOGGING_H
#define VXZORVACORE_ZORVA_LOGGING_H

#include <atomic>
#include <cstdint>

#include "VxObject.h"
#include "VxObjectServer.h"
#include "VxRtSystem.h"
#include "VxZorvaCore/host_critical_section.h"
#include "VxZorvaCore/host_file.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/message_log.h"

// The user pointer of the message log's callback while file logging runs.
struct LogFileCallbackRecord : mlHostAllocated {
  static constexpr int32_t kTextSize = 4096;

  // Non-zero while entries may be written.
  std::atomic<int32_t> active{0};
  // The real-time system object's interface (the clock), one reference held.
  IVxRtSystem* time_source = nullptr;
  uint32_t time_source_id = kVxRtSystemObjectId;
  // The log file (owned by the logging instance).
  HostFile* file = nullptr;
  // One formatted entry.
  char text[kTextSize];
};

// The running file logging: its file and its callback record (the message
// log's lock lives beside it, process-wide, for the same span or longer).
class CZorvaLogging : public mlHostAllocated {
 public:
  // Starts file logging at `path` (null: "zorva.log"; the module passes
  // kZorvaLogFilePath) with the file service and clock reached through
  // `server`. Creates the message log when there is none (callback level:
  // info). 0 when logging runs (also when it ran already: the first file
  // stays in use, untouched); null server: 0x9811070B; no lock: 0x98110700;
  // no memory: 0x9811070A; the lock or callback refused by the message log:
  // 0x98110700; otherwise the failing host call's result (file service,
  // clock, open, header write or flush). A failure logs its reason (a
  // missing log folder as a warning) and leaves nothing behind but the
  // message log's lock, installed; the file glue of HostFile_Init stays for
  // the model reader.
  static VxResult InitializeFileLogging_DuringPS(const char* path, IVxObjectServer* server,
                                                 const VxInitParaListHeader* init_list);
  // Ends file logging: logs "Shutting down logging system." as the file's
  // last line, destroys the message log and closes the file; then, unless
  // `keepLock`, uninstalls and destroys the lock (also the lock of a start
  // that found no file). The module keeps the lock while other objects
  // still run: their tasks may log into the message log the next object
  // creates. Without file logging or lock it does nothing. 0.
  static VxResult ShutdownFileLogging_DuringPI(bool keepLock = false);
  // Whether file logging runs.
  static bool IsFileLoggingActive();

  virtual ~CZorvaLogging();
  CZorvaLogging(const CZorvaLogging&) = delete;
  CZorvaLogging& operator=(const CZorvaLogging&) = delete;

 private:
  CZorvaLogging() = default;
  // Releases the clock and frees the callback record.
  void _DropRecord();

  HostFile file_;
  LogFileCallbackRecord* record_ = nullptr;
};

// The message log's callback: appends "\n<yyyy/mm/dd hh:mm:ss.mmm> - " and
// the entry's single-line text to the record's file and flushes. Does
// nothing for a null entry or record, an inactive record, or one without
// clock or file; write failures are not reported.
void LogFileWriteEntry(const mlMessageLogEntry* entry, void* record);

#endif  // VXZORVACORE_ZORVA_LOGGING_H

// zorva_logging.cpp - the log file bound to the library's message log.
#include "VxZorvaCore/zorva_logging.h"

#include "VxZorvaCore/calendar_time.h"
#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/core/library_version.h"
#include "zorva_core/core/text_format.h"

namespace {

constexpr const char* kInitFunction = "CZorvaLogging::InitializeFileLogging_DuringPS";
constexpr const char* kShutdownFunction = "CZorvaLogging::ShutdownFileLogging_DuringPI";
constexpr const char* kDefaultLogFileName = "zorva.log";

constexpr int32_t kHeaderSize = 2048;
constexpr int32_t kBannerSize = 1024;
constexpr int32_t kTimestampSize = 48;

// Set and cleared in the host's system context.
std::atomic<CZorvaLogging*> g_active{nullptr};
// The message log's lock. Installed by the first PS and kept even when the
// file cannot be started, until no module object runs any more: without a
// lock the message log allows one logging thread only, and the tasks of
// running objects log whether or not a file is written, also into the log
// the next object creates after a PI.
std::atomic<HostCriticalSection*> g_lock{nullptr};

bool MessageLogExists() {
  return mlLog_WithLog([](mlMessageLog*, void*) {}, nullptr);
}

uint64_t CurrentTicks(IVxRtSystem* clock) {
  uint64_t ticks = 0;
  if (clock->GetTime(&ticks) < 0) ticks = 0;
  return ticks;
}

// The header: library banner, processor, the extensions the prediction code
// paths can use, creation time. Returns its length.
int32_t BuildHeader(char* header, IVxRtSystem* clock) {
  char banner[kBannerSize];
  PrintLibraryBanner(banner, kBannerSize, 3, true, 0);
  CpuInfo& cpu = ProcessCpuInfo();
  CpuInfo::Identify(cpu);
  const CalendarTime t = CalendarTimeFromTicks(CurrentTicks(clock));
  // FMA3 is named only when the FMA code path may run (AVX2 and the FMA
  // instructions both usable), so the header never promises more than the
  // engines will use.
  return zorva::FormatText(header, kHeaderSize,
                           "Orbelund Zorva log file\n***********************\n%s\nCPU: %s\nsupporting: FPU%s%s%s%s\n"
                           "log created at %04d/%02d/%02d %02d:%02d:%02d.%03d\n\n",
                           banner, cpu.brand, HasSSE3() ? " SSE3" : "", HasAVX() ? " AVX" : "",
                           CanRunFmaCodePath() ? " FMA3" : "", HasAVX512F() ? " AVX512F" : "", t.year, t.month,
                           t.day, t.hour, t.minute, t.second, t.millisecond);
}

// Uninstalls and destroys the message log's lock. A lock the message log
// cannot let go of stays installed (and known) rather than be destroyed
// under the log's feet.
void DropLock() {
  HostCriticalSection* lock = g_lock.load();
  if (lock == nullptr || !mlLog_SetLockObject(nullptr)) return;
  g_lock.store(nullptr);
  delete lock;
}

}  // namespace

CZorvaLogging::~CZorvaLogging() {
  if (record_ != nullptr) record_->active.store(0);
  if (file_.IsOpen()) HostFile_Close(&file_);
  _DropRecord();
}

void CZorvaLogging::_DropRecord() {
  if (record_ == nullptr) return;
  if (record_->time_source != nullptr) record_->time_source->Release();
  delete record_;
  record_ = nullptr;
}

bool CZorvaLogging::IsFileLoggingActive() { return g_active.load() != nullptr; }

VxResult CZorvaLogging::InitializeFileLogging_DuringPS(const char* path, IVxObjectServer* server,
                                                       const VxInitParaListHeader* init_list) {
  if (g_active.load() != nullptr) return kVxOk;
  if (server == nullptr) return kVxErrInvalidArg;
  if (path == nullptr) path = kDefaultLogFileName;

  // An earlier PI destroyed the message log; this object's entries need one.
  if (!MessageLogExists()) {
    if (mlLog_CreateLogger() != ZORVA_OK) return kVxErrNoMemory;
    mlLog_SetCallbackLevel(ML_LOG_LEVEL_INFO);
  }

  // The lock goes in first and stays when a later step fails (see g_lock).
  if (g_lock.load() == nullptr) {
    HostCriticalSection* lock = HostCriticalSection::Create(server);
    if (lock == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kInitFunction, nullptr, "Could not create a critical section instance.");
      return kVxErrGeneral;
    }
    if (!mlLog_SetLockObject(lock)) {
      delete lock;
      ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kInitFunction, nullptr,
                   "Could not install the critical section as the message log's lock.");
      return kVxErrGeneral;
    }
    g_lock.store(lock);
  }
  VxResult r = HostFile_Init(server, init_list);
  if (r < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kInitFunction, nullptr, "Could not create file access module instance.");
    return r;
  }
  LogFileCallbackRecord* record = new LogFileCallbackRecord;
  if (record == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kInitFunction, nullptr, "Could not allocate memory for logging file callback.");
    return kVxErrNoMemory;
  }
  r = server->GetObjectInterface(record->time_source_id, kVxIidRtSystem,
                                 reinterpret_cast<void**>(&record->time_source));
  if (r < 0 || record->time_source == nullptr) {
    record->time_source = nullptr;  // a failed query's pointer is not trusted
    delete record;
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kInitFunction, nullptr, "Could not acquire timing module.");
    return r < 0 ? r : kVxErrNoInterface;
  }
  CZorvaLogging* logging = new CZorvaLogging;
  if (logging == nullptr) {
    record->time_source->Release();
    delete record;
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kInitFunction, nullptr,
                 "Could not allocate memory for logging file system instance.");
    return kVxErrNoMemory;
  }
  // From here on the instance owns the record.
  logging->record_ = record;
  record->file = &logging->file_;

  r = HostFile_Open(&logging->file_, path, false);
  if (r < 0) {
    delete logging;
    if (r == kVxErrNotFound) {
      // Opening for writing creates the file, so only its folder can be
      // missing: an installation without a log folder runs without a file.
      ML_LOG_WARNING(ZORVA_ERROR_FILE_COULD_NOT_BE_OPENED, kInitFunction, nullptr,
                     "Cannot open ZORVA log file '%s' for writing: its folder does not exist, file logging stays off.",
                     path);
    } else {
      ML_LOG_ERROR(ZORVA_ERROR_FILE_COULD_NOT_BE_OPENED, kInitFunction, nullptr,
                   "Cannot open ZORVA log file '%s' for writing.", path);
    }
    return r;
  }

  char header[kHeaderSize];
  const int32_t length = BuildHeader(header, record->time_source);
  r = HostFile_Write(&logging->file_, header, static_cast<uint32_t>(length));
  if (r >= 0) r = HostFile_Flush(&logging->file_);
  if (r < 0) {
    delete logging;
    ML_LOG_ERROR(ZORVA_ERROR_FILE_WRITE_ERROR, kInitFunction, nullptr, "Cannot write header to ZORVA log file '%s'.",
                 path);
    return r;
  }

  g_active.store(logging);
  record->active.store(1);
  // Earlier entries are replayed into the file; a refusal here would leave
  // the file silently empty, so it ends file logging instead.
  if (mlLog_SetCallback(&LogFileWriteEntry, record, true) != ZORVA_OK) {
    g_active.store(nullptr);
    delete logging;
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kInitFunction, nullptr,
                 "Could not connect the log file to the message log.");
    return kVxErrGeneral;
  }
  ML_LOG_INFO(ZORVA_OK, kInitFunction, nullptr, "File logging activated.");
  return kVxOk;
}

VxResult CZorvaLogging::ShutdownFileLogging_DuringPI(bool keepLock) {
  CZorvaLogging* logging = g_active.load();
  if (logging != nullptr) {
    ML_LOG_INFO(ZORVA_OK, kShutdownFunction, nullptr, "Shutting down logging system.");
    logging->record_->active.store(0);
    // Destroying the log takes its lock, so no entry is being written once
    // it returns, and none is written later.
    mlLog_DestroyLogger();
    g_active.store(nullptr);
    delete logging;
  }
  if (!keepLock) DropLock();
  return kVxOk;
}

void LogFileWriteEntry(const mlMessageLogEntry* entry, void* user) {
  LogFileCallbackRecord* record = static_cast<LogFileCallbackRecord*>(user);
  if (entry == nullptr || record == nullptr || record->active.load() == 0 || record->time_source == nullptr ||
      record->file == nullptr) {
    return;
  }
  const CalendarTime t = CalendarTimeFromTicks(CurrentTicks(record->time_source));
  char stamp[kTimestampSize] = {};
  const int32_t stamp_length = zorva::FormatText(stamp, sizeof(stamp), "\n%04d/%02d/%02d %02d:%02d:%02d.%03d - ",
                                                 t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  const int32_t text_length = mlLog_FormatEntry(entry, record->text, LogFileCallbackRecord::kTextSize, false);
  HostFile_Write(record->file, stamp, static_cast<uint32_t>(stamp_length));
  HostFile_Write(record->file, record->text, static_cast<uint32_t>(text_length));
  HostFile_Flush(record->file);
}

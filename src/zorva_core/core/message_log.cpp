// message_log.cpp - the in-memory message log and the log call.
#include "zorva_core/core/message_log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <utility>

#include "zorva_core/core/block_store.h"
#include "zorva_core/core/text_format.h"

// Stored entries sit in a block store (1024 per block, never moved). Once
// the bound is reached the store is used as a ring: the newest entry
// overwrites the oldest, so memory stays bounded however long the log runs.
struct mlMessageLog::Store : mlHostAllocated {
  BlockStore<mlMessageLogEntry, 1024> entries;
  uint64_t first = 0;  // index of the oldest entry once the ring is full

  uint64_t Count() const { return entries.Count(); }
  mlMessageLogEntry& At(uint64_t i) { return entries[(first + i) % entries.Count()]; }
  void Add(const mlMessageLogEntry& entry, uint64_t max_entries) {
    if (max_entries == 0) return;
    if (entries.Count() < max_entries) {
      entries.PushBack(entry);
    } else {
      entries[first] = entry;
      first = (first + 1) % entries.Count();
    }
  }
  void Clear() {
    entries.Clear();
    first = 0;
  }
  // Keeps the newest max_entries entries, oldest first, with the ring
  // unrolled so that appending can continue in order.
  void Shrink(uint64_t max_entries) {
    uint64_t count = entries.Count();
    if (count <= max_entries && first == 0) return;
    uint64_t start = count <= max_entries ? 0 : count - max_entries;
    BlockStore<mlMessageLogEntry, 1024> kept;
    for (uint64_t i = start; i < count; ++i) kept.PushBack(At(i));
    entries = std::move(kept);
    first = 0;
  }
};

namespace {

const char kCorrupted[] = "!!!  ERROR  -  LOG CORRUPTED  -  ERROR  !!!";

std::atomic<mlMessageLog*> g_log{nullptr};
std::atomic<mlLockObject*> g_lock{nullptr};
thread_local char t_message_buffer[kLogMessageBufferSize];

// A thread that has read the lock pointer may still be about to call it, or
// be inside its Unlock, after another thread uninstalled it. Users are
// therefore counted in two halves by an epoch that mlLog_SetLockObject
// advances; it waits for the old half to drain, so once it returns no thread
// can touch the uninstalled lock object and its owner may destroy it.
std::atomic<uint64_t> g_lock_epoch{0};
std::atomic<int32_t> g_lock_users[2];

struct HeldLock {
  mlLockObject* lock = nullptr;
  uint32_t half = 0;
};

// Takes the installed lock object, if any. False when it cannot be taken.
// A lock object swapped while this thread waited is let go and the new one
// taken, so the caller always holds the lock that guards the log now.
bool TakeLock(HeldLock* held) {
  // Count this thread in the half of an epoch that was still current after
  // the count went up, so a setter that advanced it waits for us.
  for (;;) {
    const uint64_t epoch = g_lock_epoch.load();
    held->half = static_cast<uint32_t>(epoch & 1u);
    g_lock_users[held->half].fetch_add(1);
    if (g_lock_epoch.load() == epoch) break;
    g_lock_users[held->half].fetch_sub(1);
  }
  for (;;) {
    mlLockObject* lock = g_lock.load(std::memory_order_acquire);
    if (lock == nullptr) {
      held->lock = nullptr;
      return true;
    }
    if (!lock->Lock(true)) {
      g_lock_users[held->half].fetch_sub(1);
      return false;
    }
    if (g_lock.load(std::memory_order_acquire) == lock) {
      held->lock = lock;
      return true;
    }
    lock->Unlock();
  }
}

void GiveLock(const HeldLock& held) {
  if (held.lock != nullptr) held.lock->Unlock();
  g_lock_users[held.half].fetch_sub(1);
}

// The log with its lock taken, or null (and no lock held).
mlMessageLog* AcquireLog(HeldLock* held) {
  if (!TakeLock(held)) return nullptr;
  mlMessageLog* log = g_log.load(std::memory_order_acquire);
  if (log == nullptr) GiveLock(*held);
  return log;
}

// Appends pieces to a bounded buffer: each with the bound (room left - 1),
// so the last byte of the buffer is never written.
class BoundedText {
 public:
  BoundedText(char* buffer, int32_t size) : buffer_(buffer), size_(size) {}
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    int32_t bound = size_ - used_ - 1;
    if (bound <= 0) return;
    va_list args;
    va_start(args, format);
    used_ += zorva::FormatTextV(buffer_ + used_, static_cast<size_t>(bound), format, args);
    va_end(args);
  }
  int32_t Used() const { return used_; }

 private:
  char* buffer_;
  int32_t size_;
  int32_t used_ = 0;
};

}  // namespace

mlMessageLog::mlMessageLog() {
  void* block = zorva::HostAllocateOrDie(sizeof(Store));
  store_ = new (block) Store;
}

mlMessageLog::~mlMessageLog() {
  store_->~Store();
  zorva::HostFree(store_);
}

void mlMessageLog::AddEntry(mlMessageLogEntry& entry) {
  entry.serial = static_cast<int64_t>(next_serial_++);
  store_->Add(entry, max_entries_);
  if (callback_ != nullptr && entry.level <= callback_level_) callback_(&entry, user_);
}

void mlMessageLog::GetMessages(mlVector<mlString>& out, int32_t max_level, bool multi_line) {
  out.Clear();
  char text[kLogMessageBound];
  for (uint64_t i = 0; i < store_->Count(); ++i) {
    const mlMessageLogEntry& entry = store_->At(i);
    if (entry.level > max_level) continue;
    mlLog_FormatEntry(&entry, text, sizeof(text), multi_line);
    out.EmplaceBack(text);
  }
}

void mlMessageLog::GetAllMessagesText(mlString& out) {
  out.Clear();
  char text[kLogMessageBound];
  // Measured first and reserved once: appending entry after entry to a
  // string that grows exactly would copy the whole text every time, which
  // for a full log takes minutes, all of them inside the log's lock.
  uint64_t total = 0;
  for (uint64_t i = 0; i < store_->Count(); ++i) {
    total += UIntToText(static_cast<uint32_t>(i + 1)).Count() + 3;
    total += static_cast<uint64_t>(mlLog_FormatEntry(&store_->At(i), text, sizeof(text), false)) + 1;
  }
  out.Reserve(total);
  for (uint64_t i = 0; i < store_->Count(); ++i) {
    out.Append(UIntToText(static_cast<uint32_t>(i + 1)));
    out.Append(":  ");
    mlLog_FormatEntry(&store_->At(i), text, sizeof(text), false);
    out.Append(text);
    out.Append("\n");
  }
}

void mlMessageLog::Clear() { store_->Clear(); }

void mlMessageLog::SetCallback(mlLogCallback callback, void* user, bool replay) {
  callback_ = callback;
  user_ = user;
  if (!replay || callback == nullptr) return;
  for (uint64_t i = 0; i < store_->Count(); ++i) {
    const mlMessageLogEntry& entry = store_->At(i);
    if (entry.level <= callback_level_) callback(&entry, user);
  }
}

void mlMessageLog::SetCallbackLevel(int32_t level) { callback_level_ = level; }

void mlMessageLog::SetMaxEntries(uint64_t max_entries) {
  max_entries_ = max_entries;
  store_->Shrink(max_entries);
}

uint64_t mlMessageLog::EntryCount() const { return store_->Count(); }

const mlMessageLogEntry* mlMessageLog::Entry(uint64_t i) const {
  if (i >= store_->Count()) return nullptr;
  return &store_->At(i);
}

mlReturnCode mlLog_CreateLogger() {
  HeldLock held;
  if (!TakeLock(&held)) return ZORVA_ERROR_INTERNAL_ALLOCATION;
  bool failed = false;
  if (g_log.load(std::memory_order_acquire) == nullptr) {
    mlMessageLog* log = new mlMessageLog;
    if (log == nullptr) {
      failed = true;
    } else {
      g_log.store(log, std::memory_order_release);
    }
  }
  GiveLock(held);
  return failed ? ZORVA_ERROR_INTERNAL_ALLOCATION : ZORVA_OK;
}

void mlLog_DestroyLogger() {
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return;
  g_log.store(nullptr, std::memory_order_release);
  delete log;
  GiveLock(held);
}

bool mlLog_SetLockObject(mlLockObject* lock) {
  mlLockObject* old = g_lock.load(std::memory_order_acquire);
  if (lock == old) return true;
  if (old != nullptr && !old->Lock(true)) return false;
  if (lock != nullptr && !lock->Lock(true)) {
    if (old != nullptr) old->Unlock();
    return false;
  }
  g_lock.store(lock, std::memory_order_release);
  if (lock != nullptr) lock->Unlock();
  if (old != nullptr) old->Unlock();
  // Wait until no thread can still reach the old lock object.
  const uint32_t old_half = static_cast<uint32_t>(g_lock_epoch.fetch_add(1) & 1u);
  while (g_lock_users[old_half].load() != 0) std::this_thread::yield();
  return true;
}

mlReturnCode mlLog_SetCallback(mlLogCallback callback, void* user, bool replay) {
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  log->SetCallback(callback, user, replay);
  GiveLock(held);
  return ZORVA_OK;
}

void mlLog_SetCallbackLevel(int32_t level) {
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return;
  log->SetCallbackLevel(level);
  GiveLock(held);
}

void mlLog_SetMaxEntries(uint64_t max_entries) {
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return;
  log->SetMaxEntries(max_entries);
  GiveLock(held);
}

char* mlLog_GetMessageBuffer() {
  std::memset(t_message_buffer, 0, sizeof(t_message_buffer));
  return t_message_buffer;
}

void mlLog_Message(int32_t level, mlReturnCode code, const char* message, const char* function, const char* file,
                   int32_t line, const void* instance, int32_t detail) {
  // Without a log there is nothing to build the entry for.
  if (g_log.load(std::memory_order_acquire) == nullptr) return;
  mlMessageLogEntry entry;
  entry.level = level;
  entry.code = code;
  entry.instance = instance;
  entry.detail = detail;
  entry.message = message;  // null becomes the empty text
  entry.function.Set(function);
  entry.file.Set(file);
  entry.line = line;
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return;
  log->AddEntry(entry);
  GiveLock(held);
}

int32_t mlLog_FormatEntry(const mlMessageLogEntry* entry, char* buffer, int32_t size, bool multi_line) {
  if (entry == nullptr || buffer == nullptr || size <= 0) return 0;
  if (size == 1) {
    // No room for any character: still leave a terminated text.
    buffer[0] = '\0';
    return 0;
  }
  BoundedText text(buffer, size);
  const long long serial = static_cast<long long>(entry->serial);
  const unsigned detail = static_cast<unsigned>(entry->detail);
  switch (entry->level) {
    case ML_LOG_LEVEL_ERROR: text.Add("%4lld @ %02X - ERROR:   ", serial, detail); break;
    case ML_LOG_LEVEL_WARNING: text.Add("%4lld @ %02X - Warning: ", serial, detail); break;
    case ML_LOG_LEVEL_INFO: text.Add("%4lld @ %02X - Info:    ", serial, detail); break;
    case ML_LOG_LEVEL_VERBOSE: text.Add("%4lld @ %02X - verbose: ", serial, detail); break;
    default: text.Add("%s", kCorrupted); break;
  }
  if (entry->code != ZORVA_OK) {
    text.Add("%s", mlReturnCodeName(entry->code));
    if (!entry->message.Empty()) text.Add(":  %s", entry->message.CStr());
  } else {
    text.Add("%s", entry->message.Empty() ? "(no message provided)" : entry->message.CStr());
  }
  if (entry->level == ML_LOG_LEVEL_ERROR || entry->level == ML_LOG_LEVEL_WARNING) {
    char instance[24];
    zorva::FormatText(instance, sizeof(instance), "0x%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(entry->instance)));
    text.Add("%s[instance %s  / function \"%s\" in \"%s\" line %d]", multi_line ? "\n         " : "   ", instance,
             entry->function.CStr(), entry->file.CStr(), entry->line);
  } else if (entry->level != ML_LOG_LEVEL_INFO && entry->level != ML_LOG_LEVEL_VERBOSE) {
    text.Add("%s", kCorrupted);
  }
  return text.Used();
}

mlReturnCode mlLog_GetMessages(mlVector<mlString>& out, int32_t max_level, bool multi_line) {
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  log->GetMessages(out, max_level, multi_line);
  GiveLock(held);
  return ZORVA_OK;
}

bool mlLog_WithLog(void (*visit)(mlMessageLog* log, void* user), void* user) {
  if (visit == nullptr) return false;
  HeldLock held;
  mlMessageLog* log = AcquireLog(&held);
  if (log == nullptr) return false;
  visit(log, user);
  GiveLock(held);
  return true;
}

void mlLog_Printf(int32_t level, mlReturnCode code, const char* function, const char* file, int32_t line,
                  const void* instance) {
  mlLog_Message(level, code, mlLog_GetMessageBuffer(), function, file, line, instance, 0);
}

void mlLog_Printf(int32_t level, mlReturnCode code, const char* function, const char* file, int32_t line,
                  const void* instance, const char* format, ...) {
  if (g_log.load(std::memory_order_acquire) == nullptr) return;
  char* buffer = mlLog_GetMessageBuffer();
  va_list args;
  va_start(args, format);
  zorva::FormatTextV(buffer, kLogMessageBound, format, args);
  va_end(args);
  mlLog_Message(level, code, buffer, function, file, line, instance, 0);
}

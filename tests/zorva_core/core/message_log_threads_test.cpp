// message_log_threads_test.cpp - several threads logging through one lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zorva_core/core/message_log.h"

namespace {

class MutexLock : public mlLockObject {
 public:
  bool Lock(bool) override {
    mutex_.lock();
    return true;
  }
  void Unlock() override { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Written only by the callback, which runs inside the log's lock.
struct Seen {
  std::set<int64_t> serials;
  std::vector<int> per_thread;
  int malformed = 0;
};

void Check(const mlMessageLogEntry* entry, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  seen->serials.insert(entry->serial);
  // Each message is "thread <t> entry <i> <t repeated>": a buffer shared by
  // two threads would mix them.
  int t = -1;
  int i = -1;
  char tail[64] = {};
  if (std::sscanf(entry->message.CStr(), "thread %d entry %d %63s", &t, &i, tail) != 3 || t < 0 ||
      t >= static_cast<int>(seen->per_thread.size()) || std::string(tail) != std::string(40, static_cast<char>('a' + t))) {
    ++seen->malformed;
    return;
  }
  ++seen->per_thread[t];
}

TEST(MessageLogThreads, ConcurrentLoggingThroughTheLock) {
  constexpr int kThreads = 8;
  constexpr int kEntries = 1500;
  MutexLock lock;
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
  ASSERT_TRUE(mlLog_SetLockObject(&lock));
  Seen seen;
  seen.per_thread.assign(kThreads, 0);
  ASSERT_EQ(mlLog_SetCallback(Check, &seen, false), ZORVA_OK);

  std::vector<const char*> buffers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &buffers] {
      buffers[t] = mlLog_GetMessageBuffer();
      const std::string tail(40, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) {
        ML_LOG_INFO(ZORVA_OK, "Worker::Run", nullptr, "thread %d entry %d %s", t, i, tail.c_str());
        if (i % 500 == 0) mlLog_SetCallbackLevel(3);
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(std::set<const char*>(buffers.begin(), buffers.end()).size(), static_cast<size_t>(kThreads))
      << "each thread has its own message buffer";
  EXPECT_EQ(seen.malformed, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen.per_thread[t], kEntries) << t;
  ASSERT_EQ(seen.serials.size(), static_cast<size_t>(kThreads * kEntries));
  EXPECT_EQ(*seen.serials.begin(), 1);
  EXPECT_EQ(*seen.serials.rbegin(), kThreads * kEntries);
  mlVector<mlString> texts;
  ASSERT_EQ(mlLog_GetMessages(texts, 3, false), ZORVA_OK);
  EXPECT_EQ(texts.Count(), static_cast<uint64_t>(kThreads * kEntries));

  mlLog_DestroyLogger();
  EXPECT_TRUE(mlLog_SetLockObject(nullptr));
}

// A lock that records any use after its owner declared it gone.
class CheckedLock : public mlLockObject {
 public:
  explicit CheckedLock(std::atomic<int>* late_uses) : late_uses_(late_uses) {}
  bool Lock(bool) override {
    if (gone_.load()) late_uses_->fetch_add(1);
    mutex_.lock();
    return true;
  }
  void Unlock() override {
    mutex_.unlock();
    // Linger after letting go, as a preempted thread would: the owner must
    // not consider the lock free of users yet.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (gone_.load()) late_uses_->fetch_add(1);
  }
  void MarkGone() { gone_.store(true); }

 private:
  std::atomic<bool> gone_{false};
  std::atomic<int>* late_uses_;
  std::mutex mutex_;
};

TEST(MessageLogThreads, NoThreadTouchesALockOnceItIsUninstalled) {
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);
  mlLog_SetMaxEntries(16);
  std::atomic<int> late_uses{0};
  // A lock is always installed (logging from several threads needs one);
  // each round replaces it, and the replaced one is gone at once.
  auto current = std::make_unique<CheckedLock>(&late_uses);
  ASSERT_TRUE(mlLog_SetLockObject(current.get()));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop] {
      while (!stop.load()) ML_LOG_VERBOSE(ZORVA_OK, "Worker::Run", nullptr, "tick");
    });
  }
  // Replaced locks are kept (not freed) so that a late use is counted, not a crash.
  std::vector<std::unique_ptr<CheckedLock>> replaced;
  for (int round = 0; round < 400; ++round) {
    auto next = std::make_unique<CheckedLock>(&late_uses);
    ASSERT_TRUE(mlLog_SetLockObject(next.get()));
    // From here on the owner may destroy the replaced lock object.
    current->MarkGone();
    replaced.push_back(std::move(current));
    current = std::move(next);
  }
  stop.store(true);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(late_uses.load(), 0);
  mlLog_DestroyLogger();
  EXPECT_TRUE(mlLog_SetLockObject(nullptr));
}

}  // namespace

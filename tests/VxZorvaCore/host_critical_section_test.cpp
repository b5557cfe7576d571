// host_critical_section_test.cpp - the message log's lock object over a host
// critical section.
#include "VxZorvaCore/host_critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "host/vx_host/test_root.h"
#include "support/host_allocator_guard.h"
#include "vx_host/host_platform.h"
#include "vx_host/object_server.h"
#include "vx_host/vx_ref.h"

namespace {

// Makes a lock from the host's object server and checks who may hold it and what it leaves behind.
// Each test starts a host in its own folder, creates the lock through that server and deletes it
// before the host goes. The real-time system object supplies the critical section, so its
// live-section and reference counts show whether a lock was fully undone. The threaded tests use
// promises to fix the order of events, so that their results don't rest on timing.
class HostCriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_.Start(root_.Path()), kVxOk); }

  // Declared before the host, so the folder outlives it on destruction.
  vxhost_test::TestRoot root_;
  vxhost::HostPlatform host_;
};

TEST_F(HostCriticalSectionTest, CreationFailuresLeaveNothing) {
  zorva_test::ScopedLeakCheck leaks;
  // The host may hold references of its own, so later checks compare with this baseline and not
  // with zero.
  const uint32_t rt_refs = host_.Rt().RefCount();
  EXPECT_EQ(HostCriticalSection::Create(nullptr), nullptr);
  {
    // A server without the real-time system object.
    vxhost::VxRef<vxhost::ObjectServer> bare = vxhost::VxRef<vxhost::ObjectServer>::Adopt(vxhost::ObjectServer::Create());
    EXPECT_EQ(HostCriticalSection::Create(bare.Get()), nullptr);
  }
  {
    // Fails the first host allocation made inside this scope, which is the one Create needs.
    zorva_test::ScopedAllocationFailure fail(1);
    EXPECT_EQ(HostCriticalSection::Create(&host_.Server()), nullptr);
  }
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
  EXPECT_EQ(host_.Rt().RefCount(), rt_refs);

  // A made lock holds one section and one reference until it is destroyed.
  HostCriticalSection* lock = HostCriticalSection::Create(&host_.Server());
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 1);
  EXPECT_EQ(host_.Rt().RefCount(), rt_refs + 1);
  delete lock;
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
  EXPECT_EQ(host_.Rt().RefCount(), rt_refs);
}

TEST_F(HostCriticalSectionTest, OneThreadAtATime) {
  HostCriticalSection* lock = HostCriticalSection::Create(&host_.Server());
  ASSERT_NE(lock, nullptr);
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  int counter = 0;  // guarded by the lock only
  // Threads now between Lock and Unlock. fetch_add returns the count before the addition, so any
  // value but 0 means another thread is already inside.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (!lock->Lock(true)) {
          // A waiting lock that fails counts as an error too, and the round is skipped because a
          // lock not held must not be unlocked.
          ++overlaps;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++counter;
        inside.fetch_sub(1);
        lock->Unlock();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(overlaps.load(), 0);
  delete lock;
}

TEST_F(HostCriticalSectionTest, NoWaitFailsWhileAnotherThreadHoldsIt) {
  HostCriticalSection* lock = HostCriticalSection::Create(&host_.Server());
  ASSERT_NE(lock, nullptr);
  std::promise<void> held, release;
  std::thread holder([&] {
    ASSERT_TRUE(lock->Lock(true));
    held.set_value();
    release.get_future().wait();
    lock->Unlock();
  });
  held.get_future().wait();
  // The holder lets go only after release is set below, so a call that waited here would never
  // return.
  EXPECT_FALSE(lock->Lock(false));
  release.set_value();
  holder.join();
  // Free again, and re-enterable by its owner.
  ASSERT_TRUE(lock->Lock(false));
  ASSERT_TRUE(lock->Lock(true));
  // Each successful Lock needs its own Unlock, nested ones included.
  lock->Unlock();
  lock->Unlock();
  delete lock;
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
}

TEST_F(HostCriticalSectionTest, DestructionWaitsForTheHolder) {
  HostCriticalSection* lock = HostCriticalSection::Create(&host_.Server());
  ASSERT_NE(lock, nullptr);
  std::promise<void> held;
  std::atomic<bool> released{false};
  std::thread holder([&] {
    ASSERT_TRUE(lock->Lock(true));
    held.set_value();
    // Gives the destroying thread time to reach its wait; the outcome does
    // not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before Unlock, so a delete that returns while this is still false did not wait for the
    // holder.
    released.store(true);
    lock->Unlock();
  });
  held.get_future().wait();
  delete lock;
  EXPECT_TRUE(released.load());
  // Joined after the check, since joining first would make released true whether or not the delete
  // had waited.
  holder.join();
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
}

}  // namespace

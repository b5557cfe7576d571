// shared_ptr_test.cpp - the shared handle: one control block, use counting,
// destruction on the last release, allocation failure, and copies released
// on several threads.
#include "zorva_core/model/shared_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using zorva_test::LiveHostBlocks;
using zorva_test::ScopedAllocationFailure;
using zorva_test::ScopedLeakCheck;

std::atomic<int> g_destroyed{0};

struct Counted {
  explicit Counted(int v) : value(v) {}
  ~Counted() { g_destroyed.fetch_add(1); }
  int value;
};

TEST(SharedPtr, OneBlockAndDestructionOnTheLastRelease) {
  ScopedLeakCheck leaks;
  g_destroyed = 0;
  mlSharedPtr<Counted> empty;
  EXPECT_TRUE(empty.IsNull());
  EXPECT_FALSE(empty.NotNull());
  EXPECT_EQ(empty.UseCount(), 0u);
  empty.Release();  // nothing to do

  const uint64_t blocks_before = LiveHostBlocks();
  mlSharedPtr<Counted> a = mlSharedPtr<Counted>::Create(42);
  EXPECT_EQ(LiveHostBlocks(), blocks_before + 1);  // object and counts share one block
  ASSERT_TRUE(a.NotNull());
  EXPECT_EQ(a->value, 42);
  EXPECT_EQ(a.UseCount(), 1u);
  {
    mlSharedPtr<Counted> b = a;
    mlSharedPtr<Counted> c;
    c = b;
    EXPECT_EQ(a.UseCount(), 3u);
    EXPECT_EQ(c.Get(), a.Get());
    c = c;  // self-assignment keeps the use
    EXPECT_EQ(a.UseCount(), 3u);
    mlSharedPtr<Counted> d = std::move(b);
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(a.UseCount(), 3u);
  }
  EXPECT_EQ(a.UseCount(), 1u);
  EXPECT_EQ(g_destroyed.load(), 0);

  // Assigning another object releases the first.
  mlSharedPtr<Counted> other = mlSharedPtr<Counted>::TryCreate(7);
  mlSharedPtr<Counted> keep = a;
  a = other;
  EXPECT_EQ(g_destroyed.load(), 0);
  keep.Release();
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_TRUE(keep.IsNull());
  EXPECT_EQ(a->value, 7);
  a = mlSharedPtr<Counted>();
  other.Release();
  EXPECT_EQ(g_destroyed.load(), 2);
  EXPECT_EQ(LiveHostBlocks(), blocks_before);
}

TEST(SharedPtr, AllocationFailure) {
  ScopedLeakCheck leaks;
  {
    ScopedAllocationFailure fail(1);
    mlSharedPtr<Counted> handle = mlSharedPtr<Counted>::TryCreate(1);
    EXPECT_TRUE(handle.IsNull());
  }
  EXPECT_DEATH(
      {
        VxMemTest_FailAllAllocations(1);
        mlSharedPtr<Counted>::Create(1);
      },
      "Zorva fatal stop 0xE8910102");
}

// Copies of one handle taken, passed on and released on several threads at
// once: the object is destroyed exactly once, by whichever release is last.
// Meant to be run under ThreadSanitizer too (-DZORVA_TSAN=ON).
TEST(SharedPtr, CopiesReleasedOnSeveralThreads) {
  ScopedLeakCheck leaks;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  for (int release_main_first = 0; release_main_first < 2; ++release_main_first) {
    g_destroyed = 0;
    mlSharedPtr<Counted> source = mlSharedPtr<Counted>::Create(5);
    std::atomic<int> ready{0};
    std::atomic<long> sum{0};
    std::vector<std::thread> threads;
    std::vector<mlSharedPtr<Counted>> seeds(kThreads, source);  // one copy per thread, made before they start
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        mlSharedPtr<Counted> mine = std::move(seeds[t]);
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        long local = 0;
        for (int i = 0; i < kRounds; ++i) {
          mlSharedPtr<Counted> copy = mine;
          mlSharedPtr<Counted> moved = std::move(copy);
          local += moved->value;
          mlSharedPtr<Counted> assigned;
          assigned = moved;
        }
        sum.fetch_add(local);
      });
    }
    if (release_main_first) source.Release();  // a worker thread makes the last release
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(sum.load(), 5L * kThreads * kRounds);
    EXPECT_EQ(g_destroyed.load(), release_main_first ? 1 : 0);
    if (!release_main_first) {
      EXPECT_EQ(source.UseCount(), 1u);
      source.Release();
      EXPECT_EQ(g_destroyed.load(), 1);
    }
  }
}

}  // namespace

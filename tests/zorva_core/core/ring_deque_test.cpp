// ring_deque_test.cpp - node pool, ring deque and block store.
#include "zorva_core/core/ring_deque.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/block_store.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/node_pool.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Each case drains a pool of a known size and asks for one node more, so that only the last
// allocation has to grow it. The total then shows the step: 12 nodes grow by 12 / 2 = 6 to 18, 4
// nodes by 5 to 9, and a minimum growth of 63 overrides the 6 and gives 75.
TEST(NodePool, GrowthRule) {
  ScopedLeakCheck leaks;
  struct Case {
    uint64_t start;
    uint64_t minimum_growth;
    uint64_t after_running_out;
  } cases[] = {
      {12, 1, 18},  // total > 11: by total / 2
      {4, 1, 9},    // otherwise by 5
      {0, 0, 5},
      {12, 63, 75},  // never less than the minimum growth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    NodePool<uint64_t> pool(c.minimum_growth);
    if (c.start != 0) {
      // Reserve runs with a minimum growth of 1 so that the pool holds exactly c.start nodes. The
      // case's own minimum goes in afterwards, because a value such as 63 must act on the growth
      // under test and not on this preparation.
      pool.SetMinimumGrowth(1);
      pool.Reserve(c.start);
      pool.SetMinimumGrowth(c.minimum_growth);
    }
    ASSERT_EQ(pool.TotalCount(), c.start);
    std::vector<NodePool<uint64_t>::Node*> nodes;
    // The bound is inclusive: c.start + 1 allocations, one more than the pool holds.
    for (uint64_t i = 0; i <= c.start; ++i) nodes.push_back(pool.Allocate());
    EXPECT_EQ(pool.TotalCount(), c.after_running_out);
    EXPECT_EQ(pool.InUseCount(), c.start + 1);
    for (auto* n : nodes) pool.Release(n);
    EXPECT_EQ(pool.InUseCount(), 0u);
  }
}

// The pool keeps its nodes in use in a list with the newest at the head, and a released node stays
// in the pool's own memory, which is why b can still be read after its release. Node a and the
// reused b are left in use at the end. The leak check is declared before the pool and so outlives
// it.
TEST(NodePool, ReleasedNodesAreZeroedAndReused) {
  ScopedLeakCheck leaks;
  NodePool<uint64_t> pool(8);
  NodePool<uint64_t>::Node* a = pool.Allocate();
  NodePool<uint64_t>::Node* b = pool.Allocate();
  *a->Payload() = 0x1111;
  *b->Payload() = 0x2222;
  EXPECT_EQ(pool.FirstInUse(), b);  // newest first
  EXPECT_EQ(b->next, a);
  pool.Release(b);
  EXPECT_EQ(pool.FirstInUse(), a);
  EXPECT_EQ(*b->Payload(), 0u);
  // The host allocation count restarts here, so the zero below covers just the next Allocate,
  // which has to hand out b again without going to the host.
  VxMemTest_ResetPeak();
  EXPECT_EQ(pool.Allocate(), b);
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
}

// Reads the deque through its iterators, so the result is in logical order even when the ring
// wraps and the first element sits in a higher slot than the last.
std::vector<int> Contents(const RingDeque<int>& d) {
  std::vector<int> out;
  for (auto it = d.begin(); it != d.end(); ++it) out.push_back(*it);
  return out;
}

// One slot of the ring stays free, so a capacity of 64 serves 63 elements, the same number as the
// nodes the first push puts in the pool. The 64th element therefore doubles the ring although one
// slot is still empty.
TEST(RingDeque, FirstPushAndDoubling) {
  ScopedLeakCheck leaks;
  RingDeque<int> d;
  d.PushBack(0);
  EXPECT_EQ(d.Capacity(), 64u);
  EXPECT_EQ(d.Pool().TotalCount(), 63u);
  for (int i = 1; i < 63; ++i) d.PushBack(i);
  EXPECT_EQ(d.Capacity(), 64u);
  d.PushBack(63);  // the 64th element
  EXPECT_EQ(d.Capacity(), 128u);
  std::vector<int> expected;
  for (int i = 0; i < 64; ++i) expected.push_back(i);
  EXPECT_EQ(Contents(d), expected);
}

TEST(RingDeque, DoublingAWrappedRingKeepsTheOrder) {
  ScopedLeakCheck leaks;
  RingDeque<int> d;
  for (int i = 0; i < 40; ++i) d.PushBack(i);
  // The pops leave ten elements, 30 to 39, and free the slots in front of them. The 53 pushes that
  // follow bring the size to 63: 24 of them fill slots 40 to 63 and the other 29 go to slots 0 to
  // 28, which leaves slot 29 as the free one.
  for (int i = 0; i < 30; ++i) d.PopFront();
  std::vector<int> expected;
  for (int i = 30; i < 40; ++i) expected.push_back(i);
  for (int i = 40; i < 93; ++i) {  // wraps at slot 64, then fills the ring
    d.PushBack(i);
    expected.push_back(i);
  }
  EXPECT_EQ(d.Capacity(), 64u);
  EXPECT_GT(d.begin().Position(), d.end().Position()) << "the ring should be wrapped";
  // This push finds the ring full while it is wrapped. Doubling must join the two parts in logical
  // order; copying the slots as they lie would put the newer elements before the older ones.
  d.PushBack(93);
  expected.push_back(93);
  EXPECT_EQ(d.Capacity(), 128u);
  EXPECT_EQ(Contents(d), expected);
  EXPECT_EQ(d.Front(), 30);
  EXPECT_EQ(d.Back(), 93);
  EXPECT_EQ(d[5], 35);
}

TEST(RingDeque, EraseKeepsOrderAndAddresses) {
  ScopedLeakCheck leaks;
  RingDeque<mlString> d;
  d.PushBack(mlString("first element on the heap"));
  d.PushBack(mlString("second element on the heap"));
  d.PushBack(mlString("third element on the heap"));
  // The address is taken after the pushes and compared after each erase. An erase may shift ring
  // slots, but the elements themselves must stay where they are.
  mlString* second = &d[1];
  auto it = d.Erase(d.begin(), d.begin() + 1);  // from the front
  EXPECT_EQ(it, d.begin());
  EXPECT_EQ(&d[0], second);
  d.PushBack(mlString("fourth"));
  d.Erase(d.begin() + 2, d.end());  // the last, from the back
  ASSERT_EQ(d.Size(), 2u);
  EXPECT_STREQ(d[0].CStr(), "second element on the heap");
  EXPECT_STREQ(d[1].CStr(), "third element on the heap");
  EXPECT_EQ(&d[0], second);
  // An empty range removes nothing and returns its own position.
  EXPECT_EQ(d.Erase(d.begin(), d.begin()), d.begin());
}

TEST(RingDeque, RandomisedAgainstStdDeque) {
  ScopedLeakCheck leaks;
  std::mt19937 random(7);
  RingDeque<std::string> d(5);
  std::deque<std::string> expected;
  for (int step = 0; step < 5000; ++step) {
    // Of ten outcomes, four push at the back, one pushes at the front, two pop the front, one pops
    // the back and two erase a range. On an empty deque the removing outcomes fall through every
    // branch and the step changes nothing.
    int op = static_cast<int>(random() % 10);
    if (op < 4) {
      std::string s = "element " + std::to_string(step);
      d.PushBack(s);
      expected.push_back(s);
    } else if (op < 5) {
      std::string s = "front " + std::to_string(step);
      d.PushFront(s);
      expected.push_front(s);
    } else if (op < 7 && !expected.empty()) {
      d.PopFront();
      expected.pop_front();
    } else if (op < 8 && !expected.empty()) {
      d.PopBack();
      expected.pop_back();
    } else if (!expected.empty()) {
      uint64_t first = random() % expected.size();
      // The length runs from 0 up to all that is left after first, so empty ranges and ranges
      // reaching the end both occur. With 10 elements and first = 7, n is 0 to 3.
      uint64_t n = random() % (expected.size() - first + 1);
      std::vector<const std::string*> kept;
      for (uint64_t i = 0; i < d.Size(); ++i) {
        if (i < first || i >= first + n) kept.push_back(&d[i]);
      }
      auto it = d.Erase(d.begin() + first, d.begin() + first + n);
      expected.erase(expected.begin() + first, expected.begin() + first + n);
      ASSERT_EQ(it - d.begin(), first);
      for (uint64_t i = 0; i < kept.size(); ++i) ASSERT_EQ(&d[i], kept[i]) << "an element moved";
    }
    ASSERT_EQ(d.Size(), expected.size());
    ASSERT_EQ(d.Pool().InUseCount(), expected.size());
    // The size stays below the capacity because of the free slot. Before the ring exists the
    // capacity is 0, and the bound of 1 then admits just an empty deque.
    ASSERT_LT(d.Size(), d.Capacity() == 0 ? 1 : d.Capacity());
    for (uint64_t i = 0; i < expected.size(); ++i) ASSERT_EQ(d[i], expected[i]) << "step " << step;
  }
  d.Clear(true);
  EXPECT_EQ(d.Capacity(), 0u);
}

// The pointer to the first entry is held while 1024 more are added. With 1024 elements to a block,
// index 1023 is the last place of block 0 and index 1024 the first place of block 1, so a new
// block must leave the earlier ones untouched.
TEST(BlockStore, ElementsNeverMove) {
  ScopedLeakCheck leaks;
  BlockStore<mlString, 1024> store;
  const mlString* first = store.PushBack(mlString("entry number 1, long enough for the heap"));
  EXPECT_EQ(store.Blocks().Capacity(), 64u);
  EXPECT_EQ(store.Blocks().Pool().TotalCount(), 63u);
  for (int i = 2; i <= 1024; ++i) store.PushBack(mlString(("entry " + std::to_string(i)).c_str()));
  EXPECT_EQ(store.BlockCount(), 1u);
  mlString* last = store.PushBack(mlString("entry 1025"));
  EXPECT_EQ(store.BlockCount(), 2u);  // the 1025th opens a second block
  EXPECT_EQ(&store[0], first);
  EXPECT_EQ(&store[1024], last);
  EXPECT_STREQ(store[1023].CStr(), "entry 1024");
  EXPECT_EQ(store.Count(), 1025u);
  store.Clear();
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.BlockCount(), 0u);
  store.PushBack(mlString("again"));
  EXPECT_EQ(store.BlockCount(), 1u);
  // The minimum growth of 63 nodes outlasts Clear, so a store that is filled again grows as a new
  // one does.
  EXPECT_EQ(store.Blocks().Pool().MinimumGrowth(), 63u);
  EXPECT_STREQ(store.At(0).CStr(), "again");
  BlockStore<mlString, 1024> moved(std::move(store));
  EXPECT_EQ(moved.Count(), 1u);
  EXPECT_EQ(store.Count(), 0u);
}

// Index 1 lies inside the block of 8 but equals the element count, so At must check against the
// count and not against the block size.
TEST(BlockStoreDeathTest, CheckedAccess) {
  BlockStore<int, 8> store;
  store.PushBack(1);
  EXPECT_DEATH(store.At(1), "Zorva fatal stop 0xE8910202");
}

}  // namespace

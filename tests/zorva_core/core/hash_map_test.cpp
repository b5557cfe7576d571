// hash_map_test.cpp - the hash map: hashing, bucket counts, order.
#include "zorva_core/core/hash_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/host_allocator_guard.h"

namespace {

using zorva_test::ScopedLeakCheck;

TEST(HashMap, Fnv1a64PublishedVectors) {
  // From the FNV reference test suite.
  EXPECT_EQ(mlHashFnv1a64("", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(mlHashFnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(mlHashFnv1a64("foobar", 6), 0x85944171f73967e8ull);
  // A string key hashes its characters alone, without terminator or length, and so equals the hash
  // of the six raw bytes.
  EXPECT_EQ(mlHashKey<mlString>::Hash(mlString("foobar")), 0x85944171f73967e8ull);
  uint64_t key = 0x0807060504030201ull;  // little-endian: bytes 01 02 ... 08
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(mlHashKey<uint64_t>::Hash(key), mlHashFnv1a64(bytes, 8));
}

TEST(HashMap, BucketCountsAndReserve) {
  ScopedLeakCheck leaks;
  HashMap<uint64_t, double> votes;
  EXPECT_EQ(votes.BucketCount(), 0u);
  // A map without buckets has nothing to take a remainder by, so Find must handle this case before
  // computing an index.
  EXPECT_EQ(votes.Find(1), votes.end());
  std::vector<uint64_t> counts;
  for (uint64_t k = 1; k <= 200; ++k) {
    votes.Insert(k * 1000003, 1.0);
    if (counts.empty() || counts.back() != votes.BucketCount()) counts.push_back(votes.BucketCount());
    // Nine keys in nine buckets are a load of exactly 1, which does not yet cause growth. The
    // tenth key exceeds it and gives 2 * 10 + 1 = 21 buckets; likewise the 22nd gives 45.
    if (k == 9) {
      EXPECT_EQ(votes.BucketCount(), 9u);
    }
    if (k == 10) {
      EXPECT_EQ(votes.BucketCount(), 21u);
    }
  }
  EXPECT_EQ(counts, (std::vector<uint64_t>{9, 21, 45, 93, 189, 381}));
  for (uint64_t k = 1; k <= 200; ++k) ASSERT_NE(votes.Find(k * 1000003), votes.end()) << k;

  // A power of two is raised by one, so 16 becomes 17 and 8 becomes 9, while 10 stays. Small
  // requests are lifted to 8 first, so 3 also gives 9. Zero reserves nothing.
  struct Case {
    uint64_t reserve;
    uint64_t buckets;
  } cases[] = {{16, 17}, {10, 10}, {3, 9}, {8, 9}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserve);
    HashMap<uint64_t, int> m(c.reserve);
    EXPECT_EQ(m.BucketCount(), c.buckets);
    HashMap<uint64_t, int> later;
    later.Reserve(c.reserve);
    EXPECT_EQ(later.BucketCount(), c.buckets);
  }
}

TEST(HashMap, PresentKeysKeepTheirFirstValueAndCaseMatters) {
  ScopedLeakCheck leaks;
  HashMap<mlString, mlString> names;
  EXPECT_TRUE(names.Insert(mlString("new"), mlString("host allocation of bytes")).inserted);
  auto again = names.Insert(mlString("new"), mlString("other"));
  EXPECT_FALSE(again.inserted);
  // The position leads to the entry already present, so a caller can reach the old value after a
  // refused insertion.
  EXPECT_STREQ(again.position.GetValue().CStr(), "host allocation of bytes");
  EXPECT_TRUE(names.Insert(mlString("NEW"), mlString("upper")).inserted);
  EXPECT_TRUE(names.Insert(mlString(), mlString("empty key")).inserted);
  EXPECT_EQ(names.Count(), 3u);
  EXPECT_STREQ(names.Find(mlString())->value.CStr(), "empty key");
  // Taken before the erase below, to show that the copy owns its entries.
  HashMap<mlString, mlString> copy(names);
  EXPECT_EQ(copy.BucketCount(), names.BucketCount());
  EXPECT_TRUE(names.Erase(mlString("new")));
  EXPECT_FALSE(names.Erase(mlString("new")));
  EXPECT_TRUE(copy.Contains(mlString("new")));
}

// A reference model of the chaining rules: insert at the tail of the chain,
// grow by the float rule, move nodes in old bucket order.
struct ModelMap {
  // Each inner vector is one chain from head to tail, so reading the vectors in sequence gives the
  // expected iteration order.
  std::vector<std::vector<uint64_t>> buckets;
  uint64_t count = 0;
  static uint64_t Index(uint64_t key, uint64_t n) { return mlHashFnv1a64(&key, 8) % n; }
  void Rehash(uint64_t n) {
    // Powers of two are avoided, so a request for 8 gives 9 buckets.
    if ((n & (n - 1)) == 0) ++n;
    // The table only grows; a smaller or equal request leaves the order untouched.
    if (buckets.size() >= n) return;
    std::vector<std::vector<uint64_t>> fresh(n);
    for (auto& chain : buckets) {
      for (uint64_t k : chain) fresh[Index(k, n)].push_back(k);
    }
    buckets.swap(fresh);
  }
  void Insert(uint64_t key) {
    // Needed before Index, which would otherwise divide by zero.
    if (buckets.empty()) Rehash(8);
    auto& chain = buckets[Index(key, buckets.size())];
    for (uint64_t k : chain) {
      if (k == key) return;
    }
    chain.push_back(key);
    ++count;
    float c = static_cast<float>(count);
    float b = static_cast<float>(buckets.size());
    // With 10 keys in 9 buckets this gives 20 + 1 = 21. The steps are kept in float because
    // rounding before the truncation can decide the bucket count. Rehash replaces the chains, so
    // it must come after the last use of chain.
    if (c / b > 1.0f) Rehash(static_cast<uint64_t>(c / b * b / 1.0f * 2.0f) + 1);
  }
  std::vector<uint64_t> Order() const {
    std::vector<uint64_t> out;
    for (auto& chain : buckets) out.insert(out.end(), chain.begin(), chain.end());
    return out;
  }
};

TEST(HashMap, IterationOrderIsBucketsThenChains) {
  ScopedLeakCheck leaks;
  std::mt19937_64 random(11);
  HashMap<uint64_t, double> map;
  ModelMap model;
  for (int i = 0; i < 500; ++i) {
    uint64_t key = random() % 700;  // repeats included
    map.Insert(key, static_cast<double>(i));
    model.Insert(key);
    // Checked after each insertion, so a wrong growth step is reported where it happens and not as
    // a confusing order at the end.
    ASSERT_EQ(map.BucketCount(), model.buckets.size());
  }
  std::vector<uint64_t> order;
  for (auto it = map.begin(); it != map.end(); ++it) {
    order.push_back(it.GetKey());
    ASSERT_EQ(it.BucketIndex(), ModelMap::Index(it.GetKey(), map.BucketCount()));
  }
  EXPECT_EQ(order, model.Order());
  HashMap<uint64_t, double> copy;
  // A copy must keep chain order as well as contents, since iteration shows both.
  copy.Assign(map);
  std::vector<uint64_t> copied;
  for (auto& pair : copy) copied.push_back(pair.key);
  EXPECT_EQ(copied, order);
}

// A map reset between fills must iterate as a new map filled the same way
// (the random forest's tie order depends on it) and, once it has held its
// largest fill, allocate nothing more.
TEST(HashMap, ResetFillsLikeANewMapWithoutAllocating) {
  ScopedLeakCheck leaks;
  std::mt19937_64 random(23);
  HashMap<uint64_t, double> reused;
  auto fill = [&](std::vector<uint64_t> keys) {
    HashMap<uint64_t, double> fresh;
    reused.Reset();
    for (uint64_t k : keys) {
      // Adding through the returned position also reaches keys already present: a key given twice
      // ends at 1 + 1 + 1 = 3 in both maps.
      fresh.Insert(k, 1.0).position.GetValue() += 1.0;
      reused.Insert(k, 1.0).position.GetValue() += 1.0;
    }
    ASSERT_EQ(reused.BucketCount(), fresh.BucketCount());
    std::vector<std::pair<uint64_t, double>> a, b;
    for (auto& p : fresh) a.push_back({p.key, p.value});
    for (auto& p : reused) b.push_back({p.key, p.value});
    ASSERT_EQ(b, a);
  };
  std::vector<std::vector<uint64_t>> fills;
  for (int i = 0; i < 40; ++i) {
    std::vector<uint64_t> keys(random() % 120);
    for (uint64_t& k : keys) k = random() % 150;  // up to three growths, repeats included
    fills.push_back(keys);
  }
  // An empty fill after the others shows that Reset leaves no old entries behind.
  fills.push_back({});
  // A failed ASSERT leaves only the lambda, so this wrapper is needed to end the test as well.
  for (const auto& keys : fills) ASSERT_NO_FATAL_FAILURE(fill(keys));
  // Every fill again, now counting: the map alone must not allocate.
  for (const auto& keys : fills) {
    reused.Reset();
    // The counter restarts after Reset, so it covers the insertions alone. No second map is filled
    // here, as its allocations would be counted too.
    VxMemTest_ResetPeak();
    for (uint64_t k : keys) reused.Insert(k, 0.0);
    ASSERT_EQ(zorva_test::HostAllocationsSinceReset(), 0u) << keys.size() << " keys";
  }
  reused.Clear();
  EXPECT_EQ(reused.BucketCount(), 0u);
}

TEST(HashMap, EraseReturnsTheNextNode) {
  ScopedLeakCheck leaks;
  HashMap<uint64_t, int> map;
  // Nine keys just fit the first nine buckets, so no growth disturbs the order that is recorded
  // next.
  for (uint64_t k = 0; k < 9; ++k) map.Insert(k, static_cast<int>(k));
  // Walk and erase everything, checking each returned iterator against the
  // iteration order.
  std::vector<uint64_t> order;
  for (auto& pair : map) order.push_back(pair.key);
  auto it = map.begin();
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(it.GetKey(), order[i]);
    // The erased node is gone, so the walk can go on only through the returned iterator.
    it = map.Erase(it);
  }
  EXPECT_EQ(it, map.end());
  EXPECT_TRUE(map.Empty());
  EXPECT_EQ(map.BucketCount(), 9u);
  EXPECT_EQ(map.Erase(map.end()), map.end());
  map.Clear();
  EXPECT_EQ(map.BucketCount(), 0u);
}

TEST(HashMap, RandomisedAgainstUnorderedMap) {
  ScopedLeakCheck leaks;
  std::mt19937_64 random(5);
  HashMap<uint64_t, uint64_t> map(0);
  std::unordered_map<uint64_t, uint64_t> expected;
  for (int step = 0; step < 6000; ++step) {
    uint64_t key = random() % 900;
    if (random() % 3 != 0) {
      // Both containers keep the first value of a repeated key, so the step number shows whether
      // an old value was overwritten.
      auto r = map.Insert(key, step);
      auto e = expected.insert({key, step});
      ASSERT_EQ(r.inserted, e.second);
      ASSERT_EQ(r.position.GetValue(), e.first->second);
    } else {
      ASSERT_EQ(map.Erase(key), expected.erase(key) == 1);
    }
    ASSERT_EQ(map.Count(), expected.size());
    // Nodes in use must match the entries, which shows that Erase gives its node back to the pool.
    ASSERT_EQ(map.Pool().InUseCount(), expected.size());
    ASSERT_NE(map.BucketCount() & (map.BucketCount() - 1), 0u) << "power-of-two bucket count";
  }
  uint64_t seen = 0;
  for (auto& pair : map) {
    ASSERT_EQ(expected.at(pair.key), pair.value);
    ++seen;
  }
  // The lookups above find wrong entries, and this count finds missing ones.
  EXPECT_EQ(seen, expected.size());
}

}  // namespace

// llrb_tree_test.cpp - the ordered maps and sets.
#include "zorva_core/core/llrb_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/ordered_containers.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Checks ordered sets and maps built on a left-leaning red-black tree: balance, lookup, insertion,
// erasure, iteration, copying and allocation failure. Keys walks a tree from begin to end and
// returns plain values, so the tests can compare both order and contents. CheckInvariants is
// called after changes to the shape, which catches damage that still leaves the keys in order. The
// last large test replays random operations against std::map as the reference.
template <typename Tree>
std::vector<typename std::decay<decltype(*std::declval<typename Tree::Iterator>())>::type> Keys(const Tree& t) {
  std::vector<typename std::decay<decltype(*std::declval<typename Tree::Iterator>())>::type> keys;
  for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(*it);
  return keys;
}

TEST(LLRBTree, AscendingInsertionStaysBalanced) {
  ScopedLeakCheck leaks;
  OrderedIntSet set;
  for (int32_t i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(set.Insert(i).inserted);
    ASSERT_TRUE(set.CheckInvariants()) << i;
  }
  EXPECT_EQ(set.Count(), 1000u);
  EXPECT_FALSE(set.Root()->red);
  // For 1000 keys the limit is 2 * log2(1001), about 19.9, cut to 19. Ascending keys would turn an
  // unbalanced search tree into a chain 1000 nodes deep.
  EXPECT_LE(set.Height(), static_cast<uint32_t>(2 * std::log2(1001.0)));
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 1000; ++i) expected.push_back(i);
  EXPECT_EQ(Keys(set), expected);
}

TEST(LLRBTree, InvariantCheckCatchesBrokenTrees) {
  OrderedIntSet set;
  for (int32_t k = 1; k <= 15; ++k) set.Insert(k);
  ASSERT_TRUE(set.CheckInvariants());
  OrderedIntSet::Node* root = set.Root();
  root->red = 1;  // red root
  EXPECT_FALSE(set.CheckInvariants());
  root->red = 0;
  // The xor flips the colour whatever it was, and the same xor two lines on restores it, so each
  // breakage is tested alone.
  root->right->red ^= 1;  // a red right link, or unequal black heights
  EXPECT_FALSE(set.CheckInvariants());
  root->right->red ^= 1;
  std::swap(root->left->key, root->right->key);  // order broken
  EXPECT_FALSE(set.CheckInvariants());
  std::swap(root->left->key, root->right->key);
  EXPECT_TRUE(set.CheckInvariants());
}

TEST(LLRBTree, InsertingAPresentKeyChangesNothing) {
  ScopedLeakCheck leaks;
  ComponentIdMap<int> ids;
  int a = 1;
  int b = 2;
  auto first = ids.Insert(7, &a);
  ASSERT_TRUE(first.inserted);
  auto again = ids.Insert(7, &b);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.position.GetNode(), first.position.GetNode());
  EXPECT_EQ(again.position.GetValue(), &a);  // the value is not replaced
  EXPECT_EQ(ids.Count(), 1u);
  EXPECT_EQ(ids.Find(8), ids.end());
}

struct Named {
  FixedText64 name;
  int id;
};

TEST(LLRBTree, NamesCompareWithoutCaseStringsWithCase) {
  ScopedLeakCheck leaks;
  Named engine{FixedText64("ML_Engine::fp32"), 1};
  Named config{FixedText64("ML_Configuration"), 2};
  NameMap<Named> names;
  names.Insert(engine.name.CStr(), &engine);
  names.Insert(config.name.CStr(), &config);
  EXPECT_EQ(names.Get("ml_engine::FP32"), &engine);
  // A prefix is no match: the stored key goes on with ::fp32.
  EXPECT_EQ(names.Get("ML_ENGINE"), nullptr);
  EXPECT_FALSE(names.Insert("ML_CONFIGURATION", &engine).inserted);
  NameMap<Named>::Node* node = nullptr;
  EXPECT_TRUE(names.Find("ML_configuration", &node));
  EXPECT_EQ(node->value, &config);
  // ML_D sorts between the two stored names. The failed search still reports the node where it
  // ended, whose missing child is the slot for the new key.
  EXPECT_FALSE(names.Find("ML_D", &node));
  ASSERT_NE(node, nullptr);  // the parent a new key would get
  EXPECT_TRUE(node->left == nullptr || node->right == nullptr);
  NameMap<Named> empty;
  // node still points into names here, so the null shows that a search in an empty map writes the
  // output too.
  EXPECT_FALSE(empty.Find("x", &node));
  EXPECT_EQ(node, nullptr);
  NameMap<Named> copy(names);
  EXPECT_EQ(copy.Get("ML_CONFIGURATION"), &config);

  StringSet refs;
  // Case counts in this set: Engine and ENGINE are two keys, and with the empty one the count is
  // 3.
  EXPECT_TRUE(refs.Insert(mlString("Engine")).inserted);
  EXPECT_TRUE(refs.Insert(mlString("ENGINE")).inserted);
  EXPECT_FALSE(refs.Insert(mlString("Engine")).inserted);
  EXPECT_TRUE(refs.Insert(mlString()).inserted);  // the empty key is ordinary
  EXPECT_EQ(refs.Count(), 3u);
  EXPECT_TRUE(refs.Contains(mlString()));
  refs.Clear();
  EXPECT_EQ(refs.Count(), 0u);
}

TEST(LLRBTree, ErasingAnAbsentKeyLeavesTheTreeIntact) {
  ScopedLeakCheck leaks;
  OrderedIntSet set;
  EXPECT_FALSE(set.Erase(5));  // empty tree
  for (int32_t k : {10, 20, 30, 40, 50, 60, 70}) set.Insert(k);
  std::vector<int32_t> before = Keys(set);
  // The keys lie below the smallest, in gaps between neighbours and above the largest, so the
  // search fails at different places in the tree.
  for (int32_t absent : {-100, 5, 15, 45, 65, 75, 1000}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(set.Erase(absent));
    EXPECT_EQ(set.Count(), 7u);
    EXPECT_EQ(Keys(set), before);
    EXPECT_TRUE(set.CheckInvariants());
  }
}

TEST(LLRBTree, ErasingANodeWithTwoChildrenMovesNoOtherNode) {
  ScopedLeakCheck leaks;
  OrderedIntSet set;
  for (int32_t k = 1; k <= 31; ++k) set.Insert(k);
  OrderedIntSet::Node* root = set.Root();
  ASSERT_NE(root->left, nullptr);
  ASSERT_NE(root->right, nullptr);
  int32_t victim = root->key;
  std::map<int32_t, const void*> addresses;
  // Remembers which node holds which key. If the erase had filled the root by copying a
  // neighbour's key into it, that key would now sit at another address and the loop below would
  // fail.
  for (auto it = set.begin(); it != set.end(); ++it) addresses[*it] = it.GetNode();
  ASSERT_TRUE(set.Erase(victim));
  EXPECT_TRUE(set.CheckInvariants());
  for (auto it = set.begin(); it != set.end(); ++it) {
    EXPECT_EQ(addresses[*it], it.GetNode()) << *it;
  }
  EXPECT_EQ(set.Count(), 30u);
  EXPECT_FALSE(set.Contains(victim));
}

TEST(LLRBTree, ErasingWhileWalkingRemovesEveryElementOnce) {
  ScopedLeakCheck leaks;
  StringSet set;
  for (int i = 0; i < 200; ++i) set.Insert(mlString(("key number " + std::to_string(i)).c_str()));
  std::set<std::string> visited;
  // No increment in the loop head: Erase removes the current node and returns its successor, which
  // the loop goes on with.
  for (auto it = set.begin(); it != set.end();) {
    EXPECT_TRUE(visited.insert(it.GetKey().CStr()).second);
    it = set.Erase(it);
    ASSERT_TRUE(set.CheckInvariants());
  }
  EXPECT_EQ(visited.size(), 200u);
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.Erase(set.end()), set.end());
}

TEST(LLRBTree, AdvancingFromEnd) {
  OrderedIntSet set;
  auto it = set.end();
  ++it;
  EXPECT_EQ(it, set.end());
  for (int32_t k : {5, -3, 9}) set.Insert(k);
  it = set.end();
  // In a non-empty tree, advancing from end wraps to the smallest key, here -3, unlike in the
  // empty tree above.
  ++it;
  ASSERT_NE(it, set.end());
  EXPECT_EQ(*it, -3);
  // The range excludes its end: -3 and 5 are erased and the result points at 9.
  it = set.Erase(set.begin(), set.Find(9));
  EXPECT_EQ(*it, 9);
  EXPECT_EQ(Keys(set), (std::vector<int32_t>{9}));
}

TEST(LLRBTree, CopiesAreDeepAndIndependent) {
  ScopedLeakCheck leaks;
  DataTypeSet types;
  for (uint8_t t : {70, 10, 60}) types.Insert(t);
  DataTypeSet copy(types);
  EXPECT_EQ(Keys(copy), (std::vector<uint8_t>{10, 60, 70}));
  EXPECT_TRUE(copy.CheckInvariants());
  EXPECT_NE(copy.Root(), types.Root());
  types.Erase(60);
  copy.Insert(99);
  EXPECT_EQ(Keys(types), (std::vector<uint8_t>{10, 70}));
  EXPECT_EQ(Keys(copy), (std::vector<uint8_t>{10, 60, 70, 99}));
  copy = types;
  EXPECT_EQ(Keys(copy), (std::vector<uint8_t>{10, 70}));
  DataTypeSet moved(std::move(copy));
  EXPECT_TRUE(copy.Empty());
  EXPECT_EQ(moved.Count(), 2u);
}

TEST(LLRBTree, RandomisedAgainstStdMap) {
  ScopedLeakCheck leaks;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    OrderedMap<int32_t, int64_t> tree;
    std::map<int32_t, int64_t> expected;
    for (int step = 0; step < 4000; ++step) {
      // The remainder 0 to 299 becomes a key from -150 to 149. With 4000 steps on 300 keys,
      // duplicates and hits come often. The cast precedes the subtraction to keep it signed.
      int32_t key = static_cast<int32_t>(random() % 300) - 150;
      switch (random() % 6) {
        case 0:
        case 1:
        case 2: {
          auto r = tree.Insert(key, step);
          auto e = expected.insert({key, step});
          ASSERT_EQ(r.inserted, e.second);
          // step is a new value each time, so an insertion that overwrote a present key would show
          // here.
          ASSERT_EQ(r.position.GetValue(), e.first->second);
          break;
        }
        case 3:
        case 4:
          ASSERT_EQ(tree.Erase(key), expected.erase(key) == 1);
          break;
        case 5: {
          auto it = tree.Find(key);
          auto e = expected.find(key);
          ASSERT_EQ(it == tree.end(), e == expected.end());
          if (it != tree.end()) {
            auto next = tree.Erase(it);
            e = expected.erase(e);
            ASSERT_EQ(next == tree.end(), e == expected.end());
            if (next != tree.end()) {
              ASSERT_EQ(next.GetKey(), e->first);
            }
          }
          break;
        }
      }
      ASSERT_TRUE(tree.CheckInvariants()) << "step " << step;
      ASSERT_EQ(tree.Count(), expected.size());
      if (step % 97 == 0) {
        OrderedMap<int32_t, int64_t> copy(tree);
        ASSERT_TRUE(copy.CheckInvariants());
        auto e = expected.begin();
        for (auto it = copy.begin(); it != copy.end(); ++it, ++e) {
          ASSERT_EQ(it.GetKey(), e->first);
          ASSERT_EQ(it.GetValue(), e->second);
        }
        ASSERT_EQ(e, expected.end());
      }
    }
  }
}

TEST(LLRBTreeDeathTest, NodeAllocationFailureIsFatal) {
  OrderedIntSet set;
  // The statement runs in a child process, so the armed failure and the stop don't touch the
  // parent. The text is matched against the child's error output.
  EXPECT_DEATH(
      {
        zorva_test::ScopedAllocationFailure fail(1);
        set.Insert(1);
      },
      "Zorva fatal stop 0xE8910102");
}

}  // namespace

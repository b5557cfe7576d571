// forest_predictor_test.cpp - the forest prediction core: walks, votes, ties, binary mode, sums, no allocation.
#include "zorva_core/random_forest/forest_predictor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/random_numbers.h"

namespace {

using namespace RandomForest;

// One tree in the engine's form.
struct Tree {
  std::vector<double> values;
  std::vector<uint64_t> variables, left, right;

  ForestTreeTables Tables() const {
    ForestTreeTables t;
    t.nodeCount = values.size();
    t.splitValues = values.data();
    t.splitValueCount = values.size();
    t.splitVariables = variables.data();
    t.splitVariableCount = variables.size();
    t.leftChildIds = left.data();
    t.leftChildCount = left.size();
    t.rightChildIds = right.data();
    t.rightChildCount = right.size();
    return t;
  }
};

// A single leaf voting `key` with `weight` (or holding the value `weight`).
Tree Leaf(uint64_t key, double weight) { return Tree{{weight}, {key}, {0}, {0}}; }

std::vector<ForestTreeTables> Views(const std::vector<Tree>& trees) {
  std::vector<ForestTreeTables> v;
  for (const Tree& t : trees) v.push_back(t.Tables());
  return v;
}

struct Classifier {
  ClassificationForestPredictor forest;
  Classifier(const std::vector<Tree>& trees, uint32_t inputs, bool binary = false, bool positive = true) {
    ForestLoadFault fault;
    const std::vector<ForestTreeTables> v = Views(trees);
    EXPECT_TRUE(forest.LoadForest(v.data(), static_cast<uint32_t>(v.size()), inputs, binary, positive, fault))
        << fault.kind;
  }
};

struct Regressor {
  RegressionForestPredictor forest;
  Regressor(const std::vector<Tree>& trees, uint32_t inputs) {
    ForestLoadFault fault;
    const std::vector<ForestTreeTables> v = Views(trees);
    EXPECT_TRUE(forest.LoadForest(v.data(), static_cast<uint32_t>(v.size()), inputs, fault)) << fault.kind;
  }
};

// The reference: the walk as the tables say it, one tree after another.
uint64_t WalkTables(const Tree& t, const std::vector<double>& x) {
  uint64_t node = 0;
  while (t.left[node] != 0 || t.right[node] != 0)
    node = x[t.variables[node]] <= t.values[node] ? t.left[node] : t.right[node];
  return node;
}

// The reference vote: a new map per sample, filled in tree order.
double ReferenceVote(const std::vector<Tree>& trees, const std::vector<double>& x) {
  VoteMap votes;
  for (const Tree& t : trees) {
    const uint64_t leaf = WalkTables(t, x);
    votes.Insert(t.variables[leaf], 0.0).position.GetValue() += t.values[leaf];
  }
  mlVector<uint64_t> candidates;
  return ChooseWinningClass(votes, candidates);
}

TEST(ForestPredictor, OneNodeTreesStopAtTheirRoots) {
  const std::vector<Tree> trees = {Leaf(3, 0.25), Leaf(1, 0.5), Leaf(3, 0.375)};
  const double x[2] = {1e300, -1e300};
  Regressor r(trees, 2);
  EXPECT_EQ(r.forest.PredictSample(x), 0.25 + 0.5 + 0.375);
  Classifier c(trees, 2);
  EXPECT_EQ(c.forest.PredictSample(x), 3.0);  // 0.625 against 0.5
  EXPECT_EQ(c.forest.GetNumTrees(), 3u);
  // Fifty leaves of 1.0 sum to 50, not divided by the number of trees.
  Regressor fifty(std::vector<Tree>(50, Leaf(0, 1.0)), 1);
  EXPECT_EQ(fifty.forest.PredictSample(x), 50.0);
}

TEST(ForestPredictor, TheHeavierClassWins) {
  Classifier c({Leaf(1, 0.4), Leaf(2, 0.7), Leaf(1, 0.4)}, 1);
  const float x = 0.0f;
  EXPECT_EQ(c.forest.PredictSample(&x), 1.0);
}

// A stump on input 0 at 0.5: left leaf value 10, right leaf value 20.
Tree Stump(double threshold) { return Tree{{threshold, 10, 20}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}; }

TEST(ForestPredictor, EqualGoesLeftNaNGoesRightBothInputTypes) {
  Regressor r({Stump(0.5)}, 1);
  const struct {
    double x;
    double expected;
  } cases[] = {{0.5, 10}, {0.4999999, 10}, {0.5000001, 20}, {std::nan(""), 20}, {-INFINITY, 10}, {INFINITY, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(r.forest.PredictSample(&c.x), c.expected);
    const float f = static_cast<float>(c.x);
    EXPECT_EQ(r.forest.PredictSample(&f), static_cast<double>(f) <= 0.5 ? 10.0 : 20.0);
  }
  // A NaN threshold sends everything right, as the comparison says.
  Regressor nan({Stump(std::nan(""))}, 1);
  const double zero = 0.0;
  EXPECT_EQ(nan.forest.PredictSample(&zero), 20.0);
}

// Ties: every tree a single leaf, votes in tree order; class keys chosen so
// the hash map's bucket order (9 buckets: 3, 1, 5 for the keys 5, 1, 3)
// differs from their insertion order. The draw is the first value of the
// seeded 15-bit generator, modulo the number of candidates (seed 1: 16838,
// seed 3: 17747, seed 5: 18655, seed 9: 20472).
struct TieCase {
  const char* name;
  std::vector<std::pair<uint64_t, double>> votes;
  uint32_t seed;
  double expected;
  uint32_t draws;
};

const TieCase kTieCases[] = {
    {"three-way tie, seed 1 picks candidate 2 of 3, 1, 5", {{5, 1}, {1, 1}, {3, 1}}, 1, 5, 1},
    {"three-way tie, seed 5 picks candidate 1", {{5, 1}, {1, 1}, {3, 1}}, 5, 1, 1},
    {"three-way tie, seed 9 picks candidate 0: bucket order, not insertion order", {{5, 1}, {1, 1}, {3, 1}}, 9, 3, 1},
    {"0.500004 met before 0.5 (buckets) ties although inserted after", {{5, 0.5}, {3, 0.500004}}, 3, 5, 1},
    {"0.5 met before 0.500004 is replaced by it alone", {{3, 0.5}, {5, 0.500004}}, 3, 5, 0},
    {"0.500011 then 0.5 keeps the first alone", {{3, 0.500011}, {5, 0.5}}, 3, 3, 0},
    {"all sums 0.0 are ties of the initial best", {{5, 0}, {1, 0}, {3, 0}}, 9, 3, 1},
    // Twelve keys grow the map from 9 to 21 buckets; the rehash moves the
    // chains in old bucket order: 3, 14, 2, 7, 9, 6, 8, 1, 11, 0, 12, 5.
    {"twelve-way tie after a rehash, seed 1 picks candidate 2",
     {{11, 1}, {3, 1}, {7, 1}, {0, 1}, {9, 1}, {14, 1}, {2, 1}, {5, 1}, {8, 1}, {1, 1}, {12, 1}, {6, 1}},
     1,
     2,
     1},
    {"twelve-way tie after a rehash, seed 3 picks candidate 11",
     {{11, 1}, {3, 1}, {7, 1}, {0, 1}, {9, 1}, {14, 1}, {2, 1}, {5, 1}, {8, 1}, {1, 1}, {12, 1}, {6, 1}},
     3,
     5,
     1},
    {"only negative sums: the greatest wins, nothing drawn", {{5, -0.5}, {1, -0.25}, {3, -0.75}}, 1, 1, 0},
};

TEST(ForestPredictor, TiesDrawFromTheSeededGeneratorInBucketOrder) {
  for (const TieCase& c : kTieCases) {
    SCOPED_TRACE(c.name);
    std::vector<Tree> trees;
    for (const auto& v : c.votes) trees.push_back(Leaf(v.first, v.second));
    Classifier forest(trees, 1);
    // Predicting twice from the same seed gives the same class: the map
    // reset between samples orders like a new one.
    for (int repeat = 0; repeat < 2; ++repeat) {
      SetRandomSeed(c.seed);
      const double x = 0.0;
      EXPECT_EQ(forest.forest.PredictSample(&x), c.expected);
      const uint32_t next = NextRandom15();
      SetRandomSeed(c.seed);
      for (uint32_t d = 0; d < c.draws; ++d) NextRandom15();
      EXPECT_EQ(next, NextRandom15()) << "the prediction drew a different number of values";
    }
  }
}

TEST(ForestPredictor, BinaryModeLooksUpKeyOneOnlyWhenTwoKeysVoted) {
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, double>> votes;
    bool positive;
    double expected;
  } cases[] = {
      {"keys 0 and 1, key 1 sums 0.6 > 0.5", {{0, 0.4}, {1, 0.3}, {1, 0.3}}, true, 1},
      {"keys 0 and 1, key 1 sums exactly 0.5", {{0, 0.9}, {1, 0.25}, {1, 0.25}}, true, 0},
      {"only key 0, signed weights, sum above 0", {{0, 0.25}, {0, -0.125}}, false, 1},
      {"only key 0, signed weights, sum 0", {{0, 0.25}, {0, -0.25}}, false, 0},
      {"only key 0, positive weights, sum 0.4", {{0, 0.2}, {0, 0.2}}, true, 0},
      {"keys 0 and 2: key 1 did not vote, sum 0", {{0, 0.1}, {2, 0.9}}, false, 0},
      {"every tree votes key 1: key 0 did not vote, sum 0", {{1, 0.9}, {1, 0.9}}, false, 0},
      {"a NaN sum gives 0", {{0, std::nan("")}}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tree> trees;
    for (const auto& v : c.votes) trees.push_back(Leaf(v.first, v.second));
    Classifier forest(trees, 1, true, c.positive);
    SetRandomSeed(1);
    const double x = 0.0;
    EXPECT_EQ(forest.forest.PredictSample(&x), c.expected);
    SetRandomSeed(1);
    const uint32_t first = NextRandom15();
    SetRandomSeed(1);
    forest.forest.PredictSample(&x);
    EXPECT_EQ(NextRandom15(), first) << "binary mode draws nothing";
  }
}

// A random tree of `nodes` nodes in the engine's form, node ids shuffled so
// children may come before their parents.
Tree RandomTree(std::mt19937_64& random, uint32_t nodes, uint32_t inputs, uint32_t keys, bool chain) {
  std::vector<uint64_t> id(nodes);
  for (uint32_t i = 0; i < nodes; ++i) id[i] = i;
  std::shuffle(id.begin() + 1, id.end(), random);  // the root stays 0
  Tree t{std::vector<double>(nodes), std::vector<uint64_t>(nodes), std::vector<uint64_t>(nodes, 0),
         std::vector<uint64_t>(nodes, 0)};
  std::normal_distribution<double> normal;
  // Grow from a list of open leaves: split one (the newest for a chain,
  // else a random one) until the nodes are used up.
  std::vector<uint32_t> open = {0};
  uint32_t used = 1;
  while (used + 2 <= nodes) {
    const size_t pick = chain ? open.size() - 1 : random() % open.size();
    const uint32_t n = open[pick];
    open.erase(open.begin() + pick);
    t.left[id[n]] = id[used];
    t.right[id[n]] = id[used + 1];
    t.variables[id[n]] = random() % inputs;
    t.values[id[n]] = normal(random);
    open.push_back(used);
    open.push_back(used + 1);
    used += 2;
  }
  for (uint32_t n : open) {
    t.variables[id[n]] = random() % keys;
    t.values[id[n]] = static_cast<double>(random() % 4);  // small integers: many exact ties
  }
  return t;
}

TEST(ForestPredictor, PackedLockStepWalkReproducesTheTablesVotesAndDraws) {
  std::mt19937_64 random(4132);
  const uint32_t inputs = 6;
  std::vector<Tree> trees;
  // 13 trees: one full group of eight and a short one; shapes from a single
  // leaf to a 401-node chain.
  for (uint32_t t = 0; t < 13; ++t) {
    const uint32_t nodes = t == 0 ? 1 : 1 + 2 * static_cast<uint32_t>(random() % 200);
    trees.push_back(RandomTree(random, nodes, inputs, 5, t % 4 == 1));
  }
  Classifier classifier(trees, inputs);
  Regressor regressor(trees, inputs);
  std::normal_distribution<double> normal;
  for (uint32_t seed : {7u, 99u}) {
    SetRandomSeed(seed);
    std::vector<std::vector<double>> samples(300, std::vector<double>(inputs));
    std::vector<double> expected;
    for (auto& x : samples) {
      for (double& v : x) v = normal(random);
      expected.push_back(ReferenceVote(trees, x));
    }
    const uint32_t afterReference = NextRandom15();
    SetRandomSeed(seed);
    for (size_t s = 0; s < samples.size(); ++s) {
      ASSERT_EQ(classifier.forest.PredictSample(samples[s].data()), expected[s]) << "sample " << s;
      double sum = 0.0;
      for (const Tree& t : trees) sum += t.values[WalkTables(t, samples[s])];
      ASSERT_EQ(regressor.forest.PredictSample(samples[s].data()), sum) << "sample " << s;
    }
    EXPECT_EQ(NextRandom15(), afterReference) << "the same draws in the same order";
  }
}

TEST(ForestPredictor, DeepChainsNeedNoRecursion) {
  std::mt19937_64 random(1);
  Regressor r({RandomTree(random, 200001, 2, 1, true)}, 2);
  const double x[2] = {0.0, 0.0};
  EXPECT_TRUE(std::isfinite(r.forest.PredictSample(x)));
  EXPECT_EQ(r.forest.GetPackedNodeCount(), 200002u);
}

TEST(ForestPredictor, PredictionsAllocateNothingAfterLoading) {
  std::mt19937_64 random(3);
  std::vector<Tree> trees;
  // Many distinct keys per sample: the vote map grows past several bucket
  // counts on the first predictions unless loading sized it.
  for (uint32_t t = 0; t < 100; ++t) trees.push_back(RandomTree(random, 63, 4, 1000, false));
  Classifier classifier(trees, 4);
  Regressor regressor(trees, 4);
  std::vector<double> x(4 * 1000);
  std::normal_distribution<double> normal;
  for (double& v : x) v = normal(random);
  VxMemTest_ResetPeak();
  double sink = 0;
  for (uint32_t s = 0; s < 1000; ++s) {
    sink += classifier.forest.PredictSample(&x[4 * s]);
    sink += regressor.forest.PredictSample(&x[4 * s]);
  }
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace

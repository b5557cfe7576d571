// den_stream_test.cpp - DenStream: absorption, promotion, fading and pruning in small cases, the pruning period,
// and the slots, lists, neighbour lists and clusters checked after every step of long random streams.
#include "zorva_core/clustering/den_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "clustering_test_model.h"
#include "support/host_allocator_guard.h"

namespace {

using ClusteringUnsupervised::FP64Engine;
using ClusteringUnsupervised::OutlierPruningPeriod;
using Stream = FP64Engine::DenStream;

constexpr uint64_t kStep = 1000000;

using Params = zorva_test::DenStreamParams;

void Configure(Stream& s, const Params& p) {
  ASSERT_EQ(s.Configure(p.maxEps, p.lambda, p.mubeta, p.epsilon, p.minWeights, p.dim, p.potential, p.outlier),
            ZORVA_OK);
}

struct Answer {
  mlReturnCode rc;
  int32_t label;
  uint32_t clusters, potential, outliers;
};

Answer Call(Stream& s, const std::vector<double>& x, uint64_t t) {
  Answer a{};
  a.rc = s.Call(x.data(), x.data() + x.size(), t, &a.label, &a.clusters, &a.potential, &a.outliers);
  return a;
}

double Distance(const double* a, const double* b, uint32_t d) {
  double s = 0.0;
  for (uint32_t j = 0; j < d; ++j) s += (b[j] - a[j]) * (b[j] - a[j]);
  return std::sqrt(s);
}

// Everything the stream promises about its slots, lists, neighbour lists and
// (while it learns) the clusters of its last DBSCAN run.
void CheckInvariants(const Stream& s, const Params& p) {
  const uint32_t d = s.GetInputDimension();
  struct Kind {
    const char* name;
    uint32_t count, capacity;
    const uint32_t* list;
    const uint32_t* free;
  };
  const Kind kinds[2] = {
      {"potential", s.GetPotentialCount(), s.GetPotentialCapacity(), s.GetPotentialList(), s.GetPotentialFreeSlots()},
      {"outlier", s.GetOutlierCount(), s.GetOutlierCapacity(), s.GetOutlierList(), s.GetOutlierFreeSlots()}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_LE(k.count, k.capacity);
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < k.count; ++i) ASSERT_TRUE(seen.insert(k.list[i]).second) << "slot listed twice";
    for (uint32_t i = k.count; i < k.capacity; ++i) ASSERT_TRUE(seen.insert(k.free[i]).second) << "slot twice";
    ASSERT_EQ(seen.size(), k.capacity);
    ASSERT_LT(*seen.rbegin(), k.capacity);
    const bool potential = k.list == s.GetPotentialList();
    for (uint32_t i = 0; i < k.capacity; ++i) {
      const uint32_t slot = i < k.count ? k.list[i] : k.free[i];
      const FP64Engine::outlierMicroCluster& mc =
          potential ? static_cast<const FP64Engine::outlierMicroCluster&>(s.GetPotentialMicroClusters()[slot])
                    : s.GetOutlierMicroClusters()[slot];
      ASSERT_EQ(mc.dimension, d);
      if (i < k.count) {
        ASSERT_TRUE(mc.weight > 0.0 && std::isfinite(mc.weight)) << mc.weight;
        for (uint32_t j = 0; j < d; ++j) ASSERT_TRUE(std::isfinite(mc.centre[j]) && std::isfinite(mc.M2[j]));
        if (potential && s.IsLearning()) {
          ASSERT_GE(mc.weight, p.lambda > 0 ? p.mubeta : 0.0);
        }
      } else {
        // A free slot is reset.
        ASSERT_EQ(mc.weight, 0.0);
        for (uint32_t j = 0; j < d; ++j) ASSERT_TRUE(mc.centre[j] == 0.0 && mc.M2[j] == 0.0);
        if (potential) {
          ASSERT_EQ(s.GetPotentialMicroClusters()[slot].label, -1);
        }
      }
    }
  }
  // Neighbour lists: exactly the listed slots within epsilon, in list order.
  const uint32_t n = s.GetPotentialCount();
  const uint32_t* list = s.GetPotentialList();
  const FP64Engine::potentialMicroCluster* pmc = s.GetPotentialMicroClusters();
  const auto& lists = s.GetNeighbourLists();
  for (uint32_t i = n; i < s.GetPotentialCapacity(); ++i) ASSERT_EQ(lists.RowCount(s.GetPotentialFreeSlots()[i]), 0u);
  for (uint32_t a = 0; a < n; ++a) {
    std::vector<uint32_t> expected;
    for (uint32_t b = 0; b < n; ++b) {
      if (a == b || Distance(pmc[list[a]].centre, pmc[list[b]].centre, d) <= p.epsilon) expected.push_back(list[b]);
    }
    const std::vector<uint32_t> got(lists.Row(list[a]), lists.Row(list[a]) + lists.RowCount(list[a]));
    ASSERT_EQ(got, expected) << "neighbours of list position " << a;
  }
  if (!s.IsLearning()) return;
  // Clusters: every core point is in a cluster, core neighbours share it,
  // a border point has the cluster of one of its core neighbours, and the
  // clusters are numbered 0 .. count - 1.
  std::vector<bool> core(n);
  for (uint32_t a = 0; a < n; ++a) {
    double w = 0.0;
    for (uint32_t k = 0; k < lists.RowCount(list[a]); ++k) w += pmc[lists.Row(list[a])[k]].weight;
    core[a] = w >= p.minWeights;
  }
  std::set<int32_t> numbers;
  for (uint32_t a = 0; a < n; ++a) {
    const int32_t label = pmc[list[a]].label;
    bool nearCore = false, sharesCore = false;
    for (uint32_t b = 0; b < n; ++b) {
      if (!core[b] || (a != b && Distance(pmc[list[a]].centre, pmc[list[b]].centre, d) > p.epsilon)) continue;
      nearCore = true;
      sharesCore = sharesCore || pmc[list[b]].label == label;
      if (core[a]) {
        ASSERT_EQ(pmc[list[b]].label, label) << "core neighbours in two clusters";
      }
    }
    if (core[a]) {
      ASSERT_GE(label, 0);
      numbers.insert(label);
    }
    if (nearCore) {
      ASSERT_TRUE(sharesCore) << "border point outside its core neighbours' clusters";
    }
  }
  ASSERT_EQ(numbers.size(), s.GetClusterCount());
  if (!numbers.empty()) {
    ASSERT_EQ(*numbers.rbegin(), int32_t(s.GetClusterCount()) - 1);
  }
}

TEST(DenStream, PruningPeriodStaysInRange) {
  struct Case {
    double lambda, mubeta;
    int32_t expected;
  };
  const Case cases[] = {
      {1e-6, 2.0, 693148},        // the defaults
      {0.0, 2.0, 1000000000},     // no decay
      {1.0, 1.0015, 7},           // ceil(6.50...)
      {1e-6, 1.0, 0x7FFFFFFF},    // log of +infinity
      {1e-6, 0.5, 0x7FFFFFFF},    // log of a negative number
      {1e-12, 2.0, 0x7FFFFFFF},   // beyond 32 bits
      {1e-300, 2.0, 0x7FFFFFFF},  // +infinity
      {1e300, 2.0, 1},            // below 1
      {1e-6, 1e300, 1},           // log(1) = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lambda) + " " + std::to_string(c.mubeta));
    EXPECT_EQ(OutlierPruningPeriod(c.lambda, c.mubeta), c.expected);
  }
}

TEST(DenStream, FirstSamplesMakeAnOutlierThenAPotentialMicroCluster) {
  Stream s;
  Params p;
  Configure(s, p);
  EXPECT_EQ(s.GetPruningPeriod(), 693148);
  const std::vector<double> x = {0.5, -0.25};
  Answer a = Call(s, x, kStep);
  EXPECT_EQ(a.rc, ZORVA_OK);
  EXPECT_EQ(a.label, -1);
  EXPECT_EQ(a.outliers, 1u);
  const FP64Engine::outlierMicroCluster& first = s.GetOutlierMicroClusters()[s.GetOutlierList()[0]];
  EXPECT_EQ(first.weight, 1.0);
  EXPECT_EQ(first.creationTime, kStep);
  EXPECT_EQ(first.centre[0], 0.5);
  a = Call(s, x, 2 * kStep);
  EXPECT_EQ(a.label, -1);
  EXPECT_EQ(a.outliers, 1u);
  EXPECT_EQ(a.potential, 0u);
  const double f = std::pow(2.0, -1e-6 * 1e6 / 1e9);
  EXPECT_EQ(first.weight, f + 1.0);
  EXPECT_LT(first.weight, 2.0);
  a = Call(s, x, 3 * kStep);
  EXPECT_EQ(a.label, 0);
  EXPECT_EQ(a.clusters, 1u);
  EXPECT_EQ(a.potential, 1u);
  EXPECT_EQ(a.outliers, 0u);
  const FP64Engine::potentialMicroCluster& promoted = s.GetPotentialMicroClusters()[s.GetPotentialList()[0]];
  EXPECT_EQ(promoted.weight, f * (f + 1.0) + 1.0);
  EXPECT_EQ(promoted.creationTime, kStep);
  EXPECT_EQ(promoted.updateTime, 3 * kStep);
  EXPECT_EQ(promoted.centre[1], -0.25);
  // A sample farther than maxEps from everything starts a new outlier.
  a = Call(s, {3.0, 3.0}, 4 * kStep);
  EXPECT_EQ(a.label, -1);
  EXPECT_EQ(a.outliers, 1u);
  EXPECT_EQ(a.potential, 1u);
  // A nearby one is absorbed by the potential micro-cluster and labelled.
  a = Call(s, {0.55, -0.2}, 5 * kStep);
  EXPECT_EQ(a.label, 0);
  EXPECT_GT(promoted.weight, 3.0);
  CheckInvariants(s, p);
}

TEST(DenStream, WithoutDecayNothingFadesOrIsPruned) {
  Stream s;
  Params p;
  p.lambda = 0.0;
  Configure(s, p);
  EXPECT_EQ(s.GetPruningPeriod(), 1000000000);
  for (int i = 1; i <= 3; ++i) Call(s, {0.0, 0.0}, uint64_t(i) * 1000000000u);
  ASSERT_EQ(s.GetPotentialCount(), 1u);
  EXPECT_EQ(s.GetPotentialMicroClusters()[s.GetPotentialList()[0]].weight, 3.0);
  // Outliers of weight 1 survive a time stamp that is a multiple of Tp.
  Call(s, {5.0, 5.0}, 4000000000u);
  Call(s, {-5.0, 5.0}, 5000000000u);
  EXPECT_EQ(s.GetOutlierCount(), 2u);
  CheckInvariants(s, p);
}

TEST(DenStream, OutliersBelowXiAreAllReleasedInOnePass) {
  Stream s;
  Params p;
  p.lambda = 1.0;
  p.mubeta = 1.0015;  // Tp = 7
  Configure(s, p);
  ASSERT_EQ(s.GetPruningPeriod(), 7);
  // Three lone samples make three outlier micro-clusters at times that are
  // not multiples of 7 ...
  Call(s, {0.0, 0.0}, 1);
  Call(s, {3.0, 0.0}, 2);
  Call(s, {6.0, 0.0}, 3);
  // ... a sample at time 4 absorbed by the middle one makes it grow, and
  // promotes it.
  Call(s, {3.01, 0.0}, 4);
  ASSERT_EQ(s.GetOutlierCount(), 2u);
  ASSERT_EQ(s.GetPotentialCount(), 1u);
  Call(s, {9.0, 0.0}, 5);
  ASSERT_EQ(s.GetOutlierCount(), 3u);
  // At t = 7e9 (a multiple of 7, ages of billions) xi is about 1 + 2^-7
  // and every weight-1 outlier is released in the same pass.
  Call(s, {-9.0, 0.0}, 7000000000u);
  EXPECT_EQ(s.GetOutlierCount(), 1u);
  EXPECT_EQ(s.GetOutlierMicroClusters()[s.GetOutlierList()[0]].centre[0], -9.0);
  CheckInvariants(s, p);
}

TEST(DenStream, FadedPotentialMicroClusterGoesBeforeTheDbscanRun) {
  Stream s;
  Params p;
  p.lambda = 1.0;
  p.mubeta = 1.0015;
  p.minWeights = 1.0;
  Configure(s, p);
  Call(s, {0.0, 0.0}, 1);
  Answer a = Call(s, {0.0, 0.0}, 2);
  ASSERT_EQ(a.potential, 1u);
  EXPECT_EQ(a.label, 0);
  EXPECT_EQ(a.clusters, 1u);
  // A second later the weight of about 2 has halved, below mubeta: the
  // micro-cluster is pruned in this very call, before the DBSCAN run, which
  // then finds no cluster.
  a = Call(s, {5.0, 5.0}, 2 + 1000000000u);
  EXPECT_EQ(a.potential, 0u);
  EXPECT_EQ(a.clusters, 0u);
  EXPECT_EQ(a.outliers, 1u);
  CheckInvariants(s, p);
}

TEST(DenStream, PromotionIntoFullPotentialBufferOverflows) {
  Stream s;
  Params p;
  p.potential = 1;
  Configure(s, p);
  for (int i = 1; i <= 3; ++i) Call(s, {0.0, 0.0}, uint64_t(i) * kStep);
  ASSERT_EQ(s.GetPotentialCount(), 1u);
  Call(s, {5.0, 5.0}, 4 * kStep);
  Call(s, {5.0, 5.0}, 5 * kStep);
  zorva_test::LogCapture log;
  const Answer a = Call(s, {5.0, 5.0}, 6 * kStep);
  EXPECT_EQ(a.rc, ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_EQ(a.label, -1);
  EXPECT_TRUE(s.IsBufferFull());
  // The overflowing call still clusters; the next one freezes the stream.
  EXPECT_TRUE(s.IsLearning());
  EXPECT_EQ(Call(s, {0.1, 0.0}, 7 * kStep).label, 0);
  EXPECT_FALSE(s.IsLearning());
  EXPECT_EQ(s.GetOutlierMicroClusters()[s.GetOutlierList()[0]].weight, 1.0 + std::pow(2.0, -1e-6 * 1e6 / 1e9));
  CheckInvariants(s, p);
}

TEST(DenStream, RefusesSamplesBeforeConfigureAndOfAnotherLength) {
  zorva_test::LogCapture log;
  Stream s;
  const std::vector<double> x = {1.0, 2.0};
  EXPECT_EQ(Call(s, x, kStep).rc, ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(s.Append(x.data()), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(s.FindMC(x.data()), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(s.Call_DBSCAN(), ZORVA_ERROR_CONFIGURATION_INVALID);
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries()[0].message, "The object was not configured.");
  Configure(s, Params());
  log.Clear();
  EXPECT_EQ(Call(s, {1.0, 2.0, 3.0}, kStep).rc, ZORVA_ERROR_GENERIC);
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries()[0].message, "Input size mismatch.");
  EXPECT_EQ(s.GetOutlierCount(), 0u);
  EXPECT_EQ(s.Configure(0.5, 1e-6, 2.0, 0.75, 2.0, 0, 4, 4), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_FALSE(s.IsConfigured());
}

// Samples of a few blobs that wander and every 1000 samples move elsewhere
// (leaving their micro-clusters to fade), and uniform noise.
std::vector<std::vector<double>> RandomStream(uint32_t n, uint32_t d, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.12);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<std::vector<double>> blobs(4, std::vector<double>(d));
  for (auto& b : blobs)
    for (double& v : b) v = u(rng);
  std::vector<std::vector<double>> out;
  for (uint32_t s = 0; s < n; ++s) {
    std::vector<double> x(d);
    if (s % 1000 == 999) {
      for (auto& b : blobs) {
        for (double& v : b) v = u(rng);
      }
    }
    if (rng() % 10 == 0) {
      for (double& v : x) v = u(rng);
    } else {
      auto& b = blobs[rng() % blobs.size()];
      for (uint32_t j = 0; j < d; ++j) {
        b[j] += 0.002 * (double(rng() % 3) - 1.0);
        x[j] = b[j] + noise(rng);
      }
    }
    out.push_back(x);
  }
  return out;
}

TEST(DenStream, InvariantsHoldAfterEveryStepOfLongRandomStreams) {
  struct Case {
    const char* name;
    Params p;
    uint32_t samples;
    bool releases, freezes;
  };
  Params fast;  // weights halve over 200 samples, outliers pruned every 7
  fast.maxEps = 0.3;
  fast.lambda = 5.0;
  fast.mubeta = 1.00000000000001;
  fast.epsilon = 0.5;
  fast.minWeights = 3.0;
  fast.potential = 200;
  fast.outlier = 200;
  Params small = fast;  // overflows and freezes
  small.potential = 12;
  small.outlier = 6;
  Params slow;  // the default decay, three dimensions
  slow.dim = 3;
  slow.potential = 120;
  slow.outlier = 120;
  Params still = slow;
  still.lambda = 0.0;
  const Case cases[] = {{"fast fading", fast, 4000, true, false},
                        {"small buffers", small, 1500, false, true},
                        {"default decay", slow, 2000, false, false},
                        {"no decay", still, 1500, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    Configure(s, c.p);
    const auto samples = RandomStream(c.samples, c.p.dim, 17);
    uint32_t potentialReleases = 0, frozen = 0;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < samples.size(); ++i) {
      const Answer a = Call(s, samples[i], uint64_t(i + 1) * kStep);
      ASSERT_TRUE(a.rc == ZORVA_OK || a.rc == ZORVA_ERROR_INTERNAL_ALLOCATION) << a.rc;
      ASSERT_EQ(a.potential, s.GetPotentialCount());
      ASSERT_EQ(a.outliers, s.GetOutlierCount());
      ASSERT_EQ(a.clusters, s.GetClusterCount());
      const int32_t last = s.GetLastMicroCluster();
      ASSERT_EQ(a.label, last >= 0 ? s.GetPotentialMicroClusters()[last].label : -1);
      if (a.potential < previous) ++potentialReleases;
      previous = a.potential;
      frozen += s.IsLearning() ? 0 : 1;
      ASSERT_NO_FATAL_FAILURE(CheckInvariants(s, c.p)) << "after sample " << i;
    }
    EXPECT_EQ(potentialReleases > 0, c.releases);
    EXPECT_EQ(frozen > 0, c.freezes);
  }
}

TEST(DenStream, ConfigureReservesEverythingAndASampleAllocatesNothing) {
  Stream s;
  Params p;
  p.potential = 64;
  p.outlier = 64;
  Configure(s, p);
  const auto samples = RandomStream(3000, 2, 3);
  VxMemTest_ResetPeak();
  for (uint32_t i = 0; i < samples.size(); ++i) Call(s, samples[i], uint64_t(i + 1) * kStep);
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
  EXPECT_GT(s.GetPotentialCount(), 1u);
}

}  // namespace

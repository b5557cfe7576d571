// dbscan_test.cpp - the weighted DBSCAN over neighbour lists against scikit-learn's DBSCAN with sample weights,
// and what it leaves for points no cluster reaches.
#include "zorva_core/clustering/dbscan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "clustering_test_model.h"
#include "zorva_core/clustering/micro_cluster.h"
#include "zorva_core/clustering/neighbour_lists.h"

namespace {

using ClusteringUnsupervised::FP64Engine;
using ClusteringUnsupervised::NeighbourLists;

// One weighted point set; x, weights and the expected labels are parallel.
struct PointSet {
  std::string description;
  uint32_t dim = 0;
  double eps = 0, minWeights = 0;
  std::vector<std::vector<double>> x;
  std::vector<double> weights;
  std::vector<int32_t> labels;
};

// If the file cannot be read, count stays 0 and the result is empty; the EXPECT below records the
// failure and the caller checks the number of sets.
std::vector<PointSet> ReadSets() {
  std::ifstream f(zorva_test::FixturePath("dbscan_weighted.txt"));
  std::string line, word;
  std::getline(f, line);
  size_t count = 0;
  f >> word >> count;
  std::vector<PointSet> sets(count);
  for (PointSet& s : sets) {
    size_t n = 0;
    f >> word >> n >> word >> s.dim >> word >> s.eps >> word >> s.minWeights;
    // The rest of the header line serves as the trace text when a set fails.
    std::getline(f, s.description);
    for (size_t i = 0; i < n; ++i) {
      std::vector<double> x(s.dim);
      for (double& v : x) f >> v;
      double w = 0;
      int32_t label = 0;
      f >> w >> label;
      s.x.push_back(x);
      s.weights.push_back(w);
      s.labels.push_back(label);
    }
  }
  EXPECT_FALSE(f.fail());
  return sets;
}

// The points as potential micro-clusters in slots 0 .. n-1, listed in order,
// with their neighbour lists, ready for a DBSCAN run.
struct Points {
  explicit Points(const PointSet& s)
      : n(uint32_t(s.x.size())), values(2 * n * s.dim), clusters(n), list(n) {
    EXPECT_TRUE(neighbours.Allocate(n));
    for (uint32_t i = 0; i < n; ++i) {
      // Each point gets two runs of dim values in the shared array: with dim 2, point 1 uses
      // elements 4-5 and 6-7. The array must not be resized afterwards.
      clusters[i].Bind(&values[2 * i * s.dim], &values[(2 * i + 1) * s.dim], s.dim);
      // Reset comes before the centre and weight are filled in, because it clears them.
      clusters[i].Reset();
      for (uint32_t j = 0; j < s.dim; ++j) clusters[i].centre[j] = s.x[i][j];
      clusters[i].weight = s.weights[i];
      list[i] = i;
      neighbours.Take(i);
      // The count i + 1 covers the points placed so far, including this one; later slots have no
      // coordinates yet.
      neighbours.Update(i, list.data(), i + 1, clusters.data(), s.eps);
    }
  }
  // The view only points into this object, which therefore has to outlive the run.
  FP64Engine::DBSCAN::Points View() { return {list.data(), n, clusters.data(), &neighbours}; }

  // Declared first because the vectors below are sized from it during initialisation.
  uint32_t n;
  std::vector<double> values;
  std::vector<FP64Engine::potentialMicroCluster> clusters;
  std::vector<uint32_t> list;
  NeighbourLists neighbours;
};

TEST(DBSCAN, LabelsEqualScikitLearnsWithSampleWeights) {
  const std::vector<PointSet> sets = ReadSets();
  // Keeps an unreadable file from passing as a loop over nothing.
  ASSERT_EQ(sets.size(), 3u);
  for (const PointSet& s : sets) {
    SCOPED_TRACE(s.description);
    Points points(s);
    FP64Engine::DBSCAN dbscan;
    ASSERT_EQ(dbscan.Initialize(s.eps, s.minWeights, s.dim, points.n), ZORVA_OK);
    ASSERT_EQ(dbscan.Configure(s.eps, s.minWeights, s.dim, points.n), ZORVA_OK);
    ASSERT_EQ(dbscan.Run(points.View()), ZORVA_OK);
    int32_t most = -1;
    for (uint32_t i = 0; i < points.n; ++i) {
      EXPECT_EQ(points.clusters[i].label, s.labels[i]) << "point " << i;
      most = std::max(most, s.labels[i]);
    }
    // The counter is the highest label, not the number of clusters: labels 0 to 2 give 2.
    EXPECT_EQ(dbscan.GetClusterCounter(), most);
    EXPECT_GE(most, 1) << "a fixture with at least two clusters";
  }
}

TEST(DBSCAN, UnreachedPointsKeepTheirLabelAndRunsRestartNumbering) {
  PointSet s;
  s.dim = 1;
  s.eps = 1.0;
  s.minWeights = 2.0;
  // Two heavy neighbours form cluster 0; the far light point is noise.
  s.x = {{0.0}, {0.5}, {9.0}};
  // The first two points lie 0.5 apart and together weigh exactly 2.0, so reaching minWeights is
  // enough. The third has only its own 1.0.
  s.weights = {1.0, 1.0, 1.0};
  Points points(s);
  // A label no run would assign here, so any write to the noise point is noticed.
  points.clusters[2].label = 7;
  FP64Engine::DBSCAN dbscan;
  zorva_test::LogCapture log;
  // The calls must come in the order Initialize, Configure, Run; this call and the Run below each
  // skip a step and are refused.
  EXPECT_EQ(dbscan.Configure(1.0, 2.0, 1, 3), ZORVA_ERROR_CONFIGURATION_INVALID);
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries()[0].message, "The object was not initialized.");
  ASSERT_EQ(dbscan.Initialize(1.0, 2.0, 1, 3), ZORVA_OK);
  EXPECT_EQ(dbscan.Run(points.View()), ZORVA_ERROR_CONFIGURATION_INVALID);
  // Four points exceed the three reserved by Initialize.
  EXPECT_EQ(dbscan.Configure(1.0, 2.0, 1, 4), ZORVA_ERROR_INVALID_PARAMETERS);
  // The second round must give cluster 0 again; a counter carried over from the first would make
  // it 1.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(dbscan.Configure(1.0, 2.0, 1, 3), ZORVA_OK);
    ASSERT_EQ(dbscan.Run(points.View()), ZORVA_OK);
    EXPECT_EQ(dbscan.GetClusterCounter(), 0);
    EXPECT_EQ(points.clusters[0].label, 0);
    EXPECT_EQ(points.clusters[1].label, 0);
    EXPECT_EQ(points.clusters[2].label, 7);
  }
}

}  // namespace

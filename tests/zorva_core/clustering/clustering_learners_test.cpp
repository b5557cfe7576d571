// clustering_learners_test.cpp - k-means training against scikit-learn's inertia, the restart rules, empty clusters,
// refusals (too few samples, no centres to train), and the DBSCAN learner that trains nothing.
#include "zorva_core/clustering/clustering_learners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "clustering_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/random_numbers.h"

namespace {

using namespace zorva_test;
using ClusteringUnsupervised::FP64Engine;
using ClusteringUnsupervised::FP64Learner_DBSCAN;
using ClusteringUnsupervised::FP64Learner_kMeans;

// A k-means model of k centres in d dimensions with its k-means learner.
struct Training {
  // The order matters: the learner is created under the engine, so the engine must exist first,
  // and the learner is then looked up by name in the model. gtest's fatal assertions cannot be
  // used in a constructor, so failures here are recorded without stopping the test.
  Training(int64_t k, int64_t d) : m(Tree(k, d)) {
    EXPECT_EQ(m.AddEngine(), ZORVA_OK);
    engine = m.Engine();
    EXPECT_EQ(ComposeableObject::COC_CreateComponent(&m.Model(), engine, "clustering_fp64_learner_kmeans", nullptr),
              ZORVA_OK);
    learner = dynamic_cast<FP64Learner_kMeans*>(ComposeableObject::COC_FindComponentByName(
        &m.Model(), mlMachineLearningModel::kTypeLearner, "clustering_fp64_learner_kmeans"));
    EXPECT_NE(learner, nullptr);
  }
  // Static because it runs in the initialiser of m, before the object's other members are set.
  static mlParameterTree Tree(int64_t k, int64_t d) {
    mlParameterTree t("Configuration");
    KMeansTree(t, k, d);
    return t;
  }
  // Samples into the training buffer; the learner's code.
  mlReturnCode Fill(const std::vector<double>& samples) {
    // Expects whole samples stored one after another: six values in two dimensions make n = 3. A
    // partial sample would be dropped from n but still counted in the copy below.
    const uint32_t n = uint32_t(samples.size() / engine->GetInputDimension());
    const mlReturnCode rc = learner->AllocateTrainingDataBuffer(n);
    if (rc != ZORVA_OK) return rc;
    // Looked up after the allocation, which is what sizes the matrix for n samples.
    mlParameter* matrix = learner->GetTrainingDataBuffer()->FindParameter("inputmatrix");
    std::memcpy(matrix->GetDataPointer(PARAM_TYPE_FP64, samples.size()), samples.data(),
                sizeof(double) * samples.size());
    return ZORVA_OK;
  }
  // Recomputes the inertia from the centres now in the engine: the smallest squared distance of
  // each sample, summed. It is independent of the learner's GetBestCost, so comparing both shows
  // whether the reported cost belongs to the centres Train left behind.
  double Cost(const std::vector<double>& samples) const {
    const uint32_t d = engine->GetInputDimension(), k = engine->GetClusterCount();
    const double* c = engine->GetClusterCenters().Data();
    double cost = 0.0;
    for (size_t s = 0; s < samples.size() / d; ++s) {
      // Starting at infinity lets the first centre's distance replace it, whatever its size.
      double best = INFINITY;
      for (uint32_t i = 0; i < k; ++i) {
        double sum = 0.0;
        for (uint32_t j = 0; j < d; ++j) sum += (samples[s * d + j] - c[i * d + j]) * (samples[s * d + j] - c[i * d + j]);
        best = std::fmin(best, sum);
      }
      cost += best;
    }
    return cost;
  }
  // A flat copy, one centre after another, k * d values in all.
  std::vector<double> Centres() const {
    return std::vector<double>(engine->GetClusterCenters().begin(), engine->GetClusterCenters().end());
  }

  // Holds the model that the two raw pointers below point into, so they are valid only while this
  // object lives.
  ClusteringTestModel m;
  FP64Engine* engine = nullptr;
  FP64Learner_kMeans* learner = nullptr;
};

TEST(ClusteringKMeansLearner, ReachesScikitLearnsInertiaOnSeparatedBlobs) {
  std::ifstream f(FixturePath("kmeans_train_blobs.txt"));
  std::string line, word;
  // Skips the heading line; the next values come as word and number pairs, followed by n * d
  // coordinates.
  std::getline(f, line);
  size_t n = 0;
  uint32_t d = 0, k = 0;
  double inertia = 0;
  f >> word >> n >> word >> d >> word >> k >> word >> inertia;
  std::vector<double> samples(n * d);
  for (double& v : samples) f >> v;
  // A failed read leaves the stream in the failed state, so this one check covers a missing file,
  // a bad header and too few coordinates.
  ASSERT_FALSE(f.fail());
  Training t(k, d);
  ASSERT_EQ(t.Fill(samples), ZORVA_OK);
  SetRandomSeed(12345);
  // Reset right before Train, so the zero allocation count below covers training and not the setup
  // or Fill, which may allocate.
  VxMemTest_ResetPeak();
  ASSERT_EQ(t.learner->Train(), ZORVA_OK);
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
  // The tolerance is relative: an inertia of 500 allows 5e-7. This line judges the centres, the
  // next one the cost the learner reports.
  EXPECT_NEAR(t.Cost(samples), inertia, 1e-9 * inertia);
  EXPECT_NEAR(t.learner->GetBestCost(), inertia, 1e-9 * inertia);
  // The point counts are the file's business, not the learner's.
  for (uint32_t i = 0; i < k; ++i) EXPECT_EQ(t.engine->GetPointCounts()[i], 0);
}

// The seed pairs the next three restarts of three samples and k = 2 draw.
std::vector<std::vector<int32_t>> Draws(uint32_t seed) {
  // Seeds, previews the draws and seeds again, so the generator is back at the start when Train
  // runs. The preview holds only if Train makes the same draws in the same order and nothing else
  // uses the generator in between.
  SetRandomSeed(seed);
  std::vector<std::vector<int32_t>> draws(3, std::vector<int32_t>(2));
  for (auto& d : draws) EXPECT_TRUE(RandomDistinctInts(d.data(), 2, 0, 2));
  SetRandomSeed(seed);
  return draws;
}

// Ignores order, since swapping the two seeds changes which cluster comes first but not the
// grouping or its cost.
bool Pair(const std::vector<int32_t>& d, int32_t a, int32_t b) {
  return (d[0] == a && d[1] == b) || (d[0] == b && d[1] == a);
}

// A seed whose three draws satisfy `want`.
uint32_t SeedWhere(const std::function<bool(const std::vector<std::vector<int32_t>>&)>& want) {
  // Draws reseeds as its last step, so on success the generator is already set to the returned
  // seed and a caller may discard the result.
  for (uint32_t seed = 1; seed < 100000; ++seed) {
    if (want(Draws(seed))) return seed;
  }
  ADD_FAILURE() << "no seed found";
  return 1;
}

TEST(ClusteringKMeansLearner, KeepsTheCheapestRestartUnlessALaterOneIsCheaperByLittle) {
  // Samples 0, 1 and 1.99499: seeded with samples 1 and 2, Lloyd stops at
  // {0, 1} {1.99499} (cost 0.5); any other seeding at {0} {1, 1.99499}
  // (cost about 0.495), cheaper by only 0.005.
  const std::vector<double> samples = {0.0, 1.0, 1.99499};
  struct Case {
    const char* name;
    std::function<bool(const std::vector<std::vector<int32_t>>&)> draws;
    double cost;
  };
  // The second case leaves the middle draw open: cheap or expensive, it does not displace a cheap
  // first restart.
  const std::vector<Case> cases = {
      {"first restart expensive: the later cheaper ones are dropped",
       [](const auto& d) { return Pair(d[0], 1, 2) && !Pair(d[1], 1, 2) && !Pair(d[2], 1, 2); }, 0.5},
      {"first restart cheap, the last expensive: its centres are put back",
       [](const auto& d) { return !Pair(d[0], 1, 2) && Pair(d[2], 1, 2); }, 0.4950},
      {"every restart cheap: the first stays", [](const auto& d) { return !Pair(d[0], 1, 2) && !Pair(d[1], 1, 2) && !Pair(d[2], 1, 2); }, 0.4950},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so no centres or best cost carry over from the previous one.
    Training t(2, 1);
    ASSERT_EQ(t.Fill(samples), ZORVA_OK);
    // Called for its side effect on the generator, so it has to stay directly before Train.
    SeedWhere(c.draws);
    ASSERT_EQ(t.learner->Train(), ZORVA_OK);
    // The tolerance of 1e-4 is far below the 0.005 between the two outcomes, so they cannot be
    // confused. Checking the engine's centres as well catches a best cost that is kept while the
    // centres of a later restart stay in place.
    EXPECT_NEAR(t.Cost(samples), c.cost, 1e-4);
    EXPECT_NEAR(t.learner->GetBestCost(), c.cost, 1e-4);
  }
}

TEST(ClusteringKMeansLearner, CostSumsEachSamplesSquaredDistance) {
  // One centre: every restart ends at the mean (-2.18, -0.96). Summed
  // sample by sample the squared distances give 7.952; added coordinate
  // by coordinate into one sum they would give 7.951999999999999.
  Training t(1, 2);
  ASSERT_EQ(t.Fill({-2.27, -0.62, -3.77, -2.23, -0.5, -0.03}), ZORVA_OK);
  ASSERT_EQ(t.learner->Train(), ZORVA_OK);
  // Compared exactly, because a tolerance would hide the difference in summation order. The three
  // samples contribute 0.1237, 4.141 and 3.6873. No seed is set since the starting sample does not
  // affect the mean.
  EXPECT_EQ(t.learner->GetBestCost(), 7.952);
}

TEST(ClusteringKMeansLearner, IdenticalSamplesLeaveAnEmptyClusterAtTheOrigin) {
  Training t(2, 2);
  const std::vector<double> samples = {5.0, -3.0, 5.0, -3.0, 5.0, -3.0};
  ASSERT_EQ(t.Fill(samples), ZORVA_OK);
  ASSERT_EQ(t.learner->Train(), ZORVA_OK);
  // Whichever samples are drawn, both starting centres coincide and all distances tie. The
  // expected values show the first centre taking all the samples and the second, left without any,
  // ending at zero.
  EXPECT_EQ(t.Centres(), (std::vector<double>{5.0, -3.0, 0.0, 0.0}));
  EXPECT_EQ(t.learner->GetBestCost(), 0.0);
}

TEST(ClusteringKMeansLearner, Refusals) {
  LogCapture log;
  {
    // Fewer samples than clusters.
    Training t(3, 1);
    // Filling succeeds with two samples for three centres; the count is checked in Train.
    ASSERT_EQ(t.Fill({1.0, 2.0}), ZORVA_OK);
    EXPECT_EQ(t.learner->Train(), ZORVA_ERROR_CURRUPTED_DATA);
  }
  {
    // A sample without a nearest centre (NaN).
    Training t(2, 1);
    // Distances to a NaN sample are NaN and compare false with everything, so no centre can be
    // picked as nearest.
    ASSERT_EQ(t.Fill({1.0, NAN, 2.0}), ZORVA_OK);
    EXPECT_EQ(t.learner->Train(), ZORVA_ERROR_CURRUPTED_DATA);
  }
  {
    // No samples: nothing changes.
    Training t(2, 1);
    // Training without a buffer is a successful no-op, whereas asking for a buffer of zero samples
    // is an error.
    EXPECT_EQ(t.learner->Train(), ZORVA_OK);
    EXPECT_EQ(t.learner->AllocateTrainingDataBuffer(0), ZORVA_ERROR_INVALID_PARAMETERS);
    mlParameterTree result("Cost");
    // Planted so that the zero count below shows ComputeCost empties the result even though it
    // refuses.
    result.AddParameter(mlParameter("x", "y"), PARAM_ADD_OVERWRITE);
    EXPECT_EQ(t.learner->ComputeCost(result), ZORVA_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(result.ParameterCount(), 0u);
    EXPECT_FALSE(t.learner->COC_CheckChildComponentCreationRequirements_Internal("x", nullptr, nullptr));
  }
  {
    // Without an engine.
    mlMachineLearningModel model;
    // Built directly with a null engine, bypassing the component factory; the model is declared
    // first and so outlives both learners.
    FP64Learner_kMeans orphan(&model, nullptr);
    EXPECT_EQ(orphan.AllocateTrainingDataBuffer(4), ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
    EXPECT_EQ(orphan.Train(), ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
    FP64Learner_DBSCAN other(&model, nullptr);
    EXPECT_EQ(other.AllocateTrainingDataBuffer(4), ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
  }
}

TEST(ClusteringLearners, UnderADenStreamEngine) {
  mlParameterTree tree("Configuration");
  DBSCANTree(tree, DenStreamParams());
  ClusteringTestModel m(tree);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* engine = m.Engine();
  ASSERT_EQ(ComposeableObject::COC_CreateComponent(&m.Model(), engine, "clustering_fp64_learner_kmeans", nullptr),
            ZORVA_OK);
  ASSERT_EQ(ComposeableObject::COC_CreateComponent(&m.Model(), engine, "clustering_fp64_learner_dbscan", nullptr),
            ZORVA_OK);
  auto* kmeans = dynamic_cast<FP64Learner_kMeans*>(ComposeableObject::COC_FindComponentByName(
      &m.Model(), mlMachineLearningModel::kTypeLearner, "clustering_fp64_learner_kmeans"));
  auto* dbscan = dynamic_cast<FP64Learner_DBSCAN*>(ComposeableObject::COC_FindComponentByName(
      &m.Model(), mlMachineLearningModel::kTypeLearner, "clustering_fp64_learner_dbscan"));
  ASSERT_TRUE(kmeans != nullptr && dbscan != nullptr);
  LogCapture log;
  // The DenStream engine holds no centres: the k-means learner writes none.
  EXPECT_EQ(kmeans->AllocateTrainingDataBuffer(8), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(kmeans->Train(), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(engine->GetClusterCenters().Count(), 0u);
  // Drops whatever the k-means calls logged, so the final check speaks for the DBSCAN learner
  // alone.
  log.Clear();
  ASSERT_EQ(dbscan->AllocateTrainingDataBuffer(8), ZORVA_OK);
  // 8 samples of 2 inputs give 16 values.
  EXPECT_EQ(dbscan->GetTrainingDataBuffer()->FindParameter("inputmatrix")->Count(), 16u);
  EXPECT_EQ(dbscan->GetNumIOpairs(), 8u);
  // Refused even though the buffer was allocated, so the answer does not depend on missing data.
  EXPECT_EQ(dbscan->Train(), ZORVA_ERROR_NOT_IMPLEMENTED);
  mlParameterTree result("Cost");
  EXPECT_EQ(dbscan->ComputeCost(result), ZORVA_ERROR_NOT_IMPLEMENTED);
  ComposeableObject* child = nullptr;
  EXPECT_EQ(dbscan->COC_CreateChildComponent_Internal("x", &child, nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
  // The DBSCAN learner logs none of its answers.
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace

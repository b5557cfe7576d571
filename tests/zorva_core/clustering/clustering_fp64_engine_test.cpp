// clustering_fp64_engine_test.cpp - the clustering engine: k-means prediction and its output types, the tree form,
// comparison, the DenStream branch's refusals, its one caller at a time, memory bounds and no allocation per sample.
#include "zorva_core/clustering/clustering_fp64_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../core/log_capture.h"
#include "clustering_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/clustering/den_stream.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/io_transformation.h"

namespace {

using namespace zorva_test;
using ClusteringUnsupervised::FP64Engine;

// The engine tree of k centres of dimension d taken from `centres`.
void CentresTree(mlParameterTree& tree, const std::vector<std::vector<double>>& centres,
                 const std::vector<int64_t>& counts) {
  // Clearing first lets a test call this on a tree that is already filled and get exactly the new
  // content.
  tree.Clear();
  tree.AddParameter(mlParameter("engine", "clustering_fp64_engine"), PARAM_ADD_OVERWRITE);
  mlParameterTree* sub = tree.AddSubtree("ClusterCenters");
  // The number of counts is taken from `counts`, not from `centres`, so that a test can build a
  // tree in which the two disagree.
  sub->AddArrayParameter("PointCount", counts.data(), PARAM_TYPE_INT64, counts.size(), PARAM_ADD_OVERWRITE);
  for (size_t i = 0; i < centres.size(); ++i) {
    // Centres are stored as one array each, named by index: CC0, CC1 and so on. The array length
    // is that centre's own size, which allows a centre of the wrong dimension.
    sub->AddArrayParameter(("CC" + std::to_string(i)).c_str(), centres[i].data(), PARAM_TYPE_FP64,
                           centres[i].size(), PARAM_ADD_OVERWRITE);
  }
}

// A k-means model with its engine holding `centres`.
struct KMeansModel {
  // The configuration must exist before the engine, and the engine before its centres, so `m` is
  // built first and the body does the rest. Each centre gets a point count of 3. EXPECT is used
  // because ASSERT cannot return from a constructor.
  explicit KMeansModel(const std::vector<std::vector<double>>& centres) : m(Tree(centres)) {
    EXPECT_EQ(m.AddEngine(), ZORVA_OK);
    engine = m.Engine();
    mlParameterTree tree("Parameters");
    CentresTree(tree, centres, std::vector<int64_t>(centres.size(), 3));
    EXPECT_EQ(engine->ReadFromParameterTree(tree), ZORVA_OK);
  }
  // The number of clusters and the dimension both come from `centres`, so it must hold at least
  // one centre.
  static mlParameterTree Tree(const std::vector<std::vector<double>>& centres) {
    mlParameterTree t("Configuration");
    KMeansTree(t, int64_t(centres.size()), int64_t(centres[0].size()));
    return t;
  }
  ClusteringTestModel m;
  FP64Engine* engine = nullptr;
};

// Counts are numbers of values, not samples: with dimension 2, an inputCount of 4 means two
// samples and calls for an outputCount of 2, one label per sample. The default concurrency id 0 is
// the one the engines here accept.
mlReturnCode Predict(FP64Engine& e, const void* in, uint32_t inCount, uint8_t inType, void* out, uint32_t outCount,
                     uint8_t outType, uint32_t concurrencyId = 0) {
  IODataBuffers b;
  b.input = in;
  b.inputCount = inCount;
  b.inputType = inType;
  b.output = out;
  b.outputCount = outCount;
  b.outputType = outType;
  return e.Predict(b, 0u, concurrencyId);
}

// Centre i lies at (i, 0), so the expected label for a sample on that line can be read off its
// first coordinate: 299.2 is nearest to centre 299.
std::vector<std::vector<double>> LineOfCentres(int n) {
  std::vector<std::vector<double>> c;
  for (int i = 0; i < n; ++i) c.push_back({double(i), 0.0});
  return c;
}

TEST(ClusteringFP64Engine, KMeansIndexInEveryOutputType) {
  // 300 centres give indexes that no longer fit 8 bits, which makes the narrowing to INT8 visible:
  // 299 - 256 = 43.
  KMeansModel k(LineOfCentres(300));
  // Index 299 (low byte 43) and -1 for a sample whose distances are all NaN.
  const double in[4] = {299.2, 0.0, NAN, 0.0};
  // `check` gets raw bytes and copies them into an array of its own type, so one buffer serves all
  // output types without alignment or aliasing trouble.
  struct Case {
    uint8_t type;
    std::function<void(const uint8_t*)> check;
  };
  const std::vector<Case> cases = {
      {IO_TYPE_INT8, [](const uint8_t* o) { int8_t v[2]; std::memcpy(v, o, 2); EXPECT_EQ(v[0], 43); EXPECT_EQ(v[1], -1); }},
      {IO_TYPE_INT16, [](const uint8_t* o) { int16_t v[2]; std::memcpy(v, o, 4); EXPECT_EQ(v[0], 299); EXPECT_EQ(v[1], -1); }},
      {IO_TYPE_INT32, [](const uint8_t* o) { int32_t v[2]; std::memcpy(v, o, 8); EXPECT_EQ(v[0], 299); EXPECT_EQ(v[1], -1); }},
      {IO_TYPE_INT64, [](const uint8_t* o) { int64_t v[2]; std::memcpy(v, o, 16); EXPECT_EQ(v[0], 299); EXPECT_EQ(v[1], -1); }},
      {IO_TYPE_FP32, [](const uint8_t* o) { float v[2]; std::memcpy(v, o, 8); EXPECT_EQ(v[0], 299.0f); EXPECT_EQ(v[1], -1.0f); }},
      {IO_TYPE_FP64, [](const uint8_t* o) { double v[2]; std::memcpy(v, o, 16); EXPECT_EQ(v[0], 299.0); EXPECT_EQ(v[1], -1.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    // 16 bytes hold the two labels in the widest types, INT64 and FP64.
    uint8_t out[16];
    // A known fill that matches no expected label, so an output the engine did not write is
    // noticed.
    std::memset(out, 0x5A, sizeof(out));
    ASSERT_EQ(Predict(*k.engine, in, 4, IO_TYPE_FP64, out, 2, c.type), ZORVA_OK);
    c.check(out);
  }
  // An input buffer not aligned for doubles reads the same.
  alignas(8) uint8_t unaligned[8 * 4 + 1];
  // The array is aligned to 8, so starting at byte 1 is certain to be misaligned for a double.
  std::memcpy(unaligned + 1, in, sizeof(in));
  int32_t out[2] = {7, 7};
  ASSERT_EQ(Predict(*k.engine, unaligned + 1, 4, IO_TYPE_FP64, out, 2, IO_TYPE_INT32), ZORVA_OK);
  EXPECT_EQ(out[0], 299);
  EXPECT_EQ(out[1], -1);
}

TEST(ClusteringFP64Engine, KMeansRefusalsChangeNothing) {
  // The centres are (0, 0), (1, 0) and (2, 0), so the two samples (0, 0) and (2, 0) belong to
  // labels 0 and 2.
  KMeansModel k(LineOfCentres(3));
  const double in[4] = {0.0, 0.0, 2.0, 0.0};
  const float in32[4] = {0, 0, 2, 0};
  struct Case {
    const char* name;
    const void* in;
    uint32_t inCount;
    uint8_t inType;
    uint32_t outCount;
    uint8_t outType;
    uint32_t concurrencyId;
    mlReturnCode expected;
  };
  // Rows differ from the valid first one in what their name says. With dimension 2, three input
  // values are one and a half samples, and one output for four input values is one label too few.
  const std::vector<Case> cases = {
      {"two samples", in, 4, IO_TYPE_FP64, 2, IO_TYPE_INT32, 0, ZORVA_OK},
      {"fp32 input", in32, 4, IO_TYPE_FP32, 2, IO_TYPE_INT32, 0, ZORVA_ERROR_INVALID_PARAMETERS},
      {"input count not a multiple of the dimension", in, 3, IO_TYPE_FP64, 2, IO_TYPE_INT32, 0,
       ZORVA_ERROR_INVALID_PARAMETERS},
      {"output count of another sample count", in, 4, IO_TYPE_FP64, 1, IO_TYPE_INT32, 0,
       ZORVA_ERROR_INVALID_PARAMETERS},
      {"concurrency id 1", in, 4, IO_TYPE_FP64, 2, IO_TYPE_INT32, 1, ZORVA_ERROR_INVALID_PARAMETERS},
      {"composite output", in, 4, IO_TYPE_FP64, 2, IO_TYPE_COMPOSITE, 0, ZORVA_ERROR_INVALID_PARAMETERS},
      {"no samples", in, 0, IO_TYPE_FP64, 0, 42, 0, ZORVA_OK},
      {"no input buffer", nullptr, 4, IO_TYPE_FP64, 2, IO_TYPE_INT32, 0, ZORVA_ERROR_INVALID_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // -7 is never a label, so it shows whether a call wrote to the output.
    int32_t out[2] = {-7, -7};
    EXPECT_EQ(Predict(*k.engine, c.in, c.inCount, c.inType, out, c.outCount, c.outType, c.concurrencyId), c.expected);
    // The call without samples succeeds but has nothing to write, so it is checked together with
    // the refusals: the output must still be -7.
    if (c.expected == ZORVA_OK && c.inCount > 0) {
      EXPECT_EQ(out[0], 0);
      EXPECT_EQ(out[1], 2);
    } else {
      EXPECT_EQ(out[0], -7);
      EXPECT_EQ(out[1], -7);
    }
    if (c.expected != ZORVA_OK) {
      // Exactly one entry: a refusal is logged once, by Predict itself.
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].function, "ClusteringUnsupervised::FP64Engine::Predict");
    }
  }
}

TEST(ClusteringFP64Engine, KMeansTreeRoundTripAndRefusals) {
  const std::vector<std::vector<double>> centres = {{1.0, 2.0, 3.0}, {-4.0, 0.5, 1e-300}};
  mlParameterTree config("Configuration");
  KMeansTree(config, 2, 3);
  ClusteringTestModel m(config);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  mlParameterTree good("Parameters");
  // A centre with a count of 0 is valid; only negative or too large counts are refused below.
  CentresTree(good, centres, {10, 0});
  EXPECT_EQ(m.Config().CheckStoredEngineTree("clustering_fp64_engine", good), ZORVA_OK);
  ASSERT_EQ(e->ReadFromParameterTree(good), ZORVA_OK);
  EXPECT_EQ(e->GetPointCounts()[0], 10);
  // Centres lie one after another in a single array: index 5 is centre 1, value 2 (1 * 3 + 2). The
  // tiny 1e-300 has to come back exactly, so it must not pass through a narrower type.
  EXPECT_EQ(e->GetClusterCenters()[5], 1e-300);

  mlParameterTree written("Parameters");
  ASSERT_EQ(e->WriteToParameterTree(written, nullptr), ZORVA_OK);
  // The engine name is the only parameter at the top; the numbers are all in the subtree.
  ASSERT_EQ(written.Parameters().Count(), 1u);
  EXPECT_STREQ(written.GetString("engine"), "clustering_fp64_engine");
  ASSERT_EQ(written.Subtrees().Count(), 1u);
  const mlParameterTree* sub = written.FindSubtree("ClusterCenters");
  ASSERT_NE(sub, nullptr);
  // PointCount and one array for each of the two centres.
  ASSERT_EQ(sub->Parameters().Count(), 3u);
  EXPECT_STREQ(sub->Parameters()[0]->NameCStr(), "PointCount");
  EXPECT_STREQ(sub->Parameters()[1]->NameCStr(), "CC0");
  EXPECT_STREQ(sub->Parameters()[2]->NameCStr(), "CC1");
  // Asks for the array as two INT64 values, the type the reader insists on: the same counts as
  // INT32 are refused below.
  EXPECT_NE(sub->FindParameter("PointCount")->GetDataPointer(PARAM_TYPE_INT64, 2), nullptr);

  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> spoil;
  };
  // Each row makes a valid tree unreadable in one way for a configuration of 2 clusters and
  // dimension 3. The row with 2^31 shows that the limit of a count is that of a signed 32-bit
  // integer, since 2^31 would still fit an unsigned one.
  const std::vector<Case> cases = {
      {"PointCount of k + 1", [&](mlParameterTree& t) { CentresTree(t, centres, {1, 2, 3}); }},
      {"negative count", [&](mlParameterTree& t) { CentresTree(t, centres, {1, -2}); }},
      {"count beyond 32 bits", [&](mlParameterTree& t) { CentresTree(t, centres, {1, int64_t(1) << 31}); }},
      {"PointCount as INT32", [&](mlParameterTree& t) { const int32_t c[2] = {1, 2}; t.FindSubtree("ClusterCenters")->AddArrayParameter("PointCount", c, PARAM_TYPE_INT32, 2, PARAM_ADD_OVERWRITE); }},
      {"second centre missing", [&](mlParameterTree& t) { CentresTree(t, {centres[0]}, {1, 2}); }},
      {"centre of another dimension", [&](mlParameterTree& t) { CentresTree(t, {centres[0], {1.0, 2.0}}, {1, 2}); }},
      {"no ClusterCenters", [&](mlParameterTree& t) { t.Clear(); t.AddParameter(mlParameter("engine", "clustering_fp64_engine"), PARAM_ADD_OVERWRITE); }},
      {"another engine name", [&](mlParameterTree& t) { t.AddParameter(mlParameter("engine", "clustering_fp64_engine::b"), PARAM_ADD_OVERWRITE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Parameters");
    // None of the trees tried here has a first count of 10, so a count taken from a refused tree
    // would show in the check at the end of the loop.
    CentresTree(tree, {{7, 7, 7}, {8, 8, 8}}, {5, 5});
    c.spoil(tree);
    LogCapture log;
    // The check readers run before creating the engine refuses what the
    // engine would (the engine name aside, which it does not know), logged
    // alike.
    if (std::string(c.name) != "another engine name") {
      EXPECT_EQ(m.Config().CheckStoredEngineTree("clustering_fp64_engine", tree), ZORVA_ERROR_CONFIGURATION_INVALID);
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].function, "ClusteringUnsupervised::FP64Engine::ReadFromParameterTree");
      // Drops the entry of the check above, so that the next assertions see only what the engine's
      // own read logs.
      log.Clear();
    }
    EXPECT_EQ(e->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries()[0].function, "ClusteringUnsupervised::FP64Engine::ReadFromParameterTree");
    // Nothing of a refused tree is taken.
    EXPECT_EQ(e->GetClusterCenters()[0], 1.0);
    EXPECT_EQ(e->GetPointCounts()[0], 10);
  }
  // What was written reads into another engine that then compares equal.
  ClusteringTestModel other(config);
  // The second engine starts without these centres, so equality can only come from the written
  // tree.
  ASSERT_EQ(other.AddEngine(), ZORVA_OK);
  ASSERT_EQ(other.Engine()->ReadFromParameterTree(written), ZORVA_OK);
  EXPECT_TRUE(e->IsEqual(*other.Engine()));
}

TEST(ClusteringFP64Engine, Comparison) {
  // Centres are compared with a tolerance. `b` is off by 0.0009 in two values and still equal,
  // while `c` is off by 0.0021 in one value and not, so the limit lies between these. `d` differs
  // in the number of centres.
  KMeansModel a({{0.0, 0.0}, {1.0, 1.0}});
  KMeansModel b({{0.0009, 0.0}, {1.0, 0.9991}});
  KMeansModel c({{0.0021, 0.0}, {1.0, 1.0}});
  KMeansModel d({{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}});
  EXPECT_TRUE(a.engine->IsEqual(*b.engine));
  EXPECT_FALSE(a.engine->IsEqual(*c.engine));
  EXPECT_FALSE(a.engine->IsEqual(*d.engine));

  // DenStream engines compare counts and dimension; never equal to k-means.
  mlParameterTree tree("Configuration");
  DenStreamParams p;
  DBSCANTree(tree, p);
  ClusteringTestModel s1(tree), s2(tree);
  ASSERT_EQ(s1.AddEngine(), ZORVA_OK);
  ASSERT_EQ(s2.AddEngine(), ZORVA_OK);
  // Two engines that have seen no samples have equal counts.
  EXPECT_TRUE(s1.Engine()->IsEqual(*s2.Engine()));
  // Tested both ways, since the answer must not depend on which engine is asked.
  EXPECT_FALSE(s1.Engine()->IsEqual(*a.engine));
  EXPECT_FALSE(a.engine->IsEqual(*s1.Engine()));
  // Two clusters in both: a k-means engine with k = 2 and a DenStream engine
  // that read ClusterCount 2 still differ.
  mlParameterTree labels("Parameters");
  labels.AddParameter(mlParameter("engine", "clustering_fp64_engine"), PARAM_ADD_OVERWRITE);
  mlParameterTree* sub = labels.AddSubtree("ClusterLabels");
  AddInt64(*sub, "ClusterCount", 2);
  AddInt64(*sub, "NoiseCount", 0);
  AddInt64(*sub, "PotentialMCs", 0);
  ASSERT_EQ(s1.Engine()->ReadFromParameterTree(labels), ZORVA_OK);
  EXPECT_FALSE(s1.Engine()->IsEqual(*a.engine));
  // The labels read above changed only s1, so the two streams that were equal before now differ in
  // their cluster count.
  EXPECT_FALSE(s1.Engine()->IsEqual(*s2.Engine()));
}

TEST(ClusteringFP64Engine, DenStreamTreeHoldsOnlyTheCounts) {
  mlParameterTree tree("Configuration");
  DBSCANTree(tree, DenStreamParams());
  ClusteringTestModel m(tree);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  // `present` false leaves the subtree empty, and the three numbers of that row are then not used.
  struct Case {
    const char* name;
    int64_t clusters, noise, potential;
    bool present;
    mlReturnCode expected;
    std::string message;
  };
  // The accepted row has to stay first: it sets 3, 4 and 5, and the refused rows after it are
  // checked to leave exactly these. One message serves all three counts, so a bad noise count is
  // reported as a number of clusters too. A missing count is reported as -1, and 4294967296 is
  // 2^32, one more than 32 bits hold.
  const std::vector<Case> cases = {
      {"counts", 3, 4, 5, true, ZORVA_OK, ""},
      {"negative cluster count", -3, 4, 5, true, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid number '-3' of clusters specified, expected positive value."},
      {"negative noise count", 3, -1, 5, true, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid number '-1' of clusters specified, expected positive value."},
      {"potential count beyond 32 bits", 3, 4, int64_t(1) << 32, true, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid number '4294967296' of clusters specified, expected positive value."},
      {"counts missing", 0, 0, 0, false, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid number '-1' of clusters specified, expected positive value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree labels("Parameters");
    labels.AddParameter(mlParameter("engine", "clustering_fp64_engine"), PARAM_ADD_OVERWRITE);
    mlParameterTree* sub = labels.AddSubtree("ClusterLabels");
    if (c.present) {
      AddInt64(*sub, "ClusterCount", c.clusters);
      AddInt64(*sub, "NoiseCount", c.noise);
      AddInt64(*sub, "PotentialMCs", c.potential);
    }
    LogCapture log;
    EXPECT_EQ(e->ReadFromParameterTree(labels), c.expected);
    // The same three checks serve accepted and refused trees, because a refusal must keep the
    // earlier counts.
    EXPECT_EQ(e->GetClusterCount(), 3u);
    EXPECT_EQ(e->GetOutlierCount(), 4u);
    EXPECT_EQ(e->GetPotentialCount(), 5u);
    if (c.expected != ZORVA_OK) {
      ASSERT_FALSE(log.Entries().empty());
      EXPECT_EQ(log.Entries()[0].message, c.message);
    }
  }
  mlParameterTree written("Parameters");
  ASSERT_EQ(e->WriteToParameterTree(written, nullptr), ZORVA_OK);
  const mlParameterTree* sub = written.FindSubtree("ClusterLabels");
  ASSERT_NE(sub, nullptr);
  // The fallback -1 is none of the expected counts, so a key that was not written cannot pass.
  EXPECT_EQ(sub->GetValue_int64("ClusterCount", -1, nullptr), 3);
  EXPECT_EQ(sub->GetValue_int64("NoiseCount", -1, nullptr), 4);
  EXPECT_EQ(sub->GetValue_int64("PotentialMCs", -1, nullptr), 5);
  // The micro-clusters are not in the tree: the stream is still empty.
  EXPECT_EQ(e->GetStream()->GetPotentialCount(), 0u);
}

TEST(ClusteringFP64Engine, SpecificationOptionsTransformationAndLearners) {
  KMeansModel k(LineOfCentres(2));
  mlParameterTree tree("Configuration");
  DBSCANTree(tree, DenStreamParams());
  ClusteringTestModel s(tree);
  ASSERT_EQ(s.AddEngine(), ZORVA_OK);
  // Both branches of the engine run through the same checks; `kmeans` picks the expectation where
  // they differ.
  for (FP64Engine* e : {k.engine, s.Engine()}) {
    const bool kmeans = e == k.engine;
    SCOPED_TRACE(kmeans ? "k-means" : "DenStream");
    IODataSpecification spec;
    ASSERT_EQ(e->GetIODataSpecification(spec), ZORVA_OK);
    EXPECT_EQ(spec.inputDim, 2u);
    EXPECT_EQ(spec.outputDim, 1u);
    EXPECT_EQ(spec.batchRows, 1u);
    EXPECT_EQ(spec.maxConcurrency, 1u);
    EXPECT_EQ(spec.supportedInputTypes.Count(), 1u);
    EXPECT_TRUE(spec.supportedInputTypes.Contains(IO_TYPE_FP64));
    // K-means can write its label in all six number types tested above; the DenStream branch
    // writes INT32 and nothing else.
    EXPECT_EQ(spec.supportedOutputTypes.Count(), kmeans ? 6u : 1u);
    EXPECT_TRUE(spec.supportedOutputTypes.Contains(IO_TYPE_INT32));
    EXPECT_TRUE(spec.preferredOutputTypes.Contains(IO_TYPE_INT32));
    LogCapture log;
    // A transformation left as constructed is accepted, because there is nothing to apply.
    mlIOTransformation none;
    EXPECT_EQ(e->SetIOTransformation(none), ZORVA_OK);
    mlIOTransformation scaled;
    // One scaling other than 1 is enough to make the transformation a real one, which this engine
    // does not support.
    const double scalings[2] = {1.0, 2.0}, offsets[2] = {0.0, 0.0};
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(scaled.input, scalings, offsets, 2), ZORVA_OK);
    EXPECT_EQ(e->SetIOTransformation(scaled), ZORVA_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(e->SetOptions(mlParameterTree("Options")), ZORVA_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(e->RandomizeParameters(nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
    mlString name;
    e->GetDefaultLearnerName(name);
    EXPECT_STREQ(name.CStr(), kmeans ? "clustering_fp64_learner_kmeans" : "clustering_fp64_learner_dbscan");
    uint64_t mask = 0;
    // The name is matched without regard to case, and the k-means engine accepts the DBSCAN
    // learner here as well: this check looks at the learner's name, not at the engine's algorithm.
    EXPECT_TRUE(e->COC_CheckChildComponentCreationRequirements_Internal("Clustering_FP64_Learner_DBSCAN", &mask,
                                                                        nullptr));
    EXPECT_EQ(mask, mlMachineLearningModel::kMaskLearner);
    EXPECT_FALSE(e->COC_CheckChildComponentCreationRequirements_Internal("mlp_fp64_learner", &mask, nullptr));
    ComposeableObject* child = nullptr;
    // Creating the foreign learner in spite of the failed check is refused too and leaves `child`
    // null.
    EXPECT_EQ(e->COC_CreateChildComponent_Internal("mlp_fp64_learner", &child, nullptr),
              ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(child, nullptr);
  }
}

// ---- DenStream ---------------------------------------------------------------------

struct StreamModel {
  // Same order as in KMeansModel, but there are no centres to read: the stream begins empty and
  // learns from the samples it predicts.
  explicit StreamModel(const DenStreamParams& p) : m(Tree(p)) {
    EXPECT_EQ(m.AddEngine(), ZORVA_OK);
    engine = m.Engine();
  }
  static mlParameterTree Tree(const DenStreamParams& p) {
    mlParameterTree t("Configuration");
    DBSCANTree(t, p);
    return t;
  }
  ClusteringTestModel m;
  FP64Engine* engine = nullptr;
};

TEST(ClusteringFP64Engine, DenStreamThirdIdenticalSampleFormsTheFirstCluster) {
  StreamModel s(DenStreamParams{});
  const double in[6] = {1, 1, 1, 1, 1, 1};
  int32_t out[3] = {9, 9, 9};
  // The buffer has the type the refused calls name, so the output type is the only thing wrong
  // with the first of them.
  double wrong[3];
  LogCapture log;
  EXPECT_EQ(Predict(*s.engine, in, 6, IO_TYPE_FP64, wrong, 3, IO_TYPE_FP64), ZORVA_ERROR_INVALID_PARAMETERS);
  // The output type is the stream's before any sample: a call without
  // samples is refused as well.
  EXPECT_EQ(Predict(*s.engine, in, 0, IO_TYPE_FP64, wrong, 0, IO_TYPE_FP64), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(Predict(*s.engine, in, 0, IO_TYPE_FP64, out, 0, IO_TYPE_INT32), ZORVA_OK);
  // Neither the refused calls nor the one without samples moved the clock.
  EXPECT_EQ(s.engine->GetClock(), 0u);
  // Predicting also trains the stream, and labels are given sample by sample: the first two points
  // get -1, since no cluster exists yet, and the third, at the same place, completes cluster 0.
  // Earlier labels are not revised.
  ASSERT_EQ(Predict(*s.engine, in, 6, IO_TYPE_FP64, out, 3, IO_TYPE_INT32), ZORVA_OK);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], 0);
  // The clock advances by 1,000,000 for each sample taken, so three samples give 3,000,000.
  EXPECT_EQ(s.engine->GetClock(), 3000000u);
  EXPECT_EQ(s.engine->GetClusterCount(), 1u);
  EXPECT_EQ(s.engine->GetPotentialCount(), 1u);
  // The micro-cluster left the outliers when it became a potential one; it is not counted in both.
  EXPECT_EQ(s.engine->GetOutlierCount(), 0u);
  EXPECT_EQ(s.engine->GetLastLabel(), 0);
  EXPECT_EQ(s.engine->GetStream()->GetTime(), 3000000u);
}

TEST(ClusteringFP64Engine, DenStreamRefusesNonFiniteSamplesUntouched) {
  StreamModel s(DenStreamParams{});
  // Four samples of dimension 2; the third has the NaN.
  const double in[8] = {1, 1, 1, 1, NAN, 1, 1, 1};
  int32_t out[4] = {9, 9, 9, 9};
  LogCapture log;
  // The batch is not refused as a whole. The two samples before the NaN are taken, with labels and
  // clock ticks, and the call then stops, so a caller that gets this error must not send the same
  // batch again from the start.
  EXPECT_EQ(Predict(*s.engine, in, 8, IO_TYPE_FP64, out, 4, IO_TYPE_INT32), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], -1);
  // The output of the refused sample keeps its old value.
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(s.engine->GetClock(), 2000000u);
  const double inf[2] = {INFINITY, 0.0};
  EXPECT_EQ(Predict(*s.engine, inf, 2, IO_TYPE_FP64, out, 1, IO_TYPE_INT32), ZORVA_ERROR_INVALID_PARAMETERS);
  // The stream goes on as if the refused samples had never come.
  ASSERT_EQ(Predict(*s.engine, in, 2, IO_TYPE_FP64, out, 1, IO_TYPE_INT32), ZORVA_OK);
  // This is the third good sample at (1, 1), after the two taken from the first batch, so it forms
  // the cluster just as three in a row would.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(s.engine->GetStream()->GetOutlierCount(), 0u);
}

TEST(ClusteringFP64Engine, BuildingAgainReplacesTheStream) {
  // Declared before the model, so it is destroyed after it and counts the blocks once the model
  // has freed its own.
  ScopedLeakCheck leaks;
  StreamModel s(DenStreamParams{});
  const double in[2] = {1, 1};
  int32_t out = 9;
  ASSERT_EQ(Predict(*s.engine, in, 2, IO_TYPE_FP64, &out, 1, IO_TYPE_INT32), ZORVA_OK);
  // One sample makes one outlier micro-cluster, which gives the old stream something that the new
  // one must not have.
  ASSERT_EQ(s.engine->GetStream()->GetOutlierCount(), 1u);
  // The new stream is empty; the old one is freed, not left behind.
  ASSERT_EQ(s.engine->CreateFromConfiguration(s.m.Config()), ZORVA_OK);
  EXPECT_EQ(s.engine->GetStream()->GetOutlierCount(), 0u);
}

TEST(ClusteringFP64Engine, DenStreamOverflowAnswers15ThenOnlyFinds) {
  DenStreamParams p;
  // A single outlier slot lets the second far point overflow the buffer.
  p.outlier = 1;
  StreamModel s(p);
  // Three samples make a potential micro-cluster at (0, 0); (9, 9) takes the
  // one outlier slot; (-9, 9) finds no slot.
  const double in[12] = {0, 0, 0, 0, 0, 0, 9, 9, -9, 9, 0.1, 0};
  int32_t out[6] = {7, 7, 7, 7, 7, 7};
  LogCapture log;
  // The fifth sample finds no slot and ends the batch. The first four keep their labels, and the
  // last two outputs stay at 7, although the sixth sample, at (0.1, 0), lies close enough to the
  // cluster to get a label.
  EXPECT_EQ(Predict(*s.engine, in, 12, IO_TYPE_FP64, out, 6, IO_TYPE_INT32), ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], -1);
  EXPECT_EQ(out[4], 7);
  EXPECT_EQ(out[5], 7);
  EXPECT_TRUE(s.engine->GetStream()->IsBufferFull());
  // Frozen: samples near the potential micro-cluster get its label, others
  // -1, and nothing changes any more.
  const double weight = s.engine->GetStream()->GetPotentialMicroClusters()[0].weight;
  const double more[6] = {0.1, 0, 9, 9, -9, 9};
  ASSERT_EQ(Predict(*s.engine, more, 6, IO_TYPE_FP64, out, 3, IO_TYPE_INT32), ZORVA_OK);
  EXPECT_EQ(out[0], 0);
  // The outlier micro-cluster at (9, 9) still exists, but it belongs to no cluster, so a sample
  // right on it gets -1.
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], -1);
  EXPECT_FALSE(s.engine->GetStream()->IsLearning());
  EXPECT_EQ(s.engine->GetStream()->GetPotentialMicroClusters()[0].weight, weight);
  EXPECT_EQ(s.engine->GetPotentialCount(), 1u);
  EXPECT_EQ(s.engine->GetOutlierCount(), 1u);
}

TEST(ClusteringFP64Engine, DenStreamTakesOneCallerAtATime) {
  StreamModel s(DenStreamParams{2.0, 1e-6, 2.0, 0.75, 2.0, 2, 64, 64});
  // 20,000 samples of two values make a call long enough for the other thread to run into it.
  std::vector<double> batch(2 * 20000);
  // Gives the same 13 values in every run, from 0 to 0.6, so the samples stay close together and
  // need few micro-clusters.
  for (size_t i = 0; i < batch.size(); ++i) batch[i] = double((i * 7919) % 13) * 0.05;
  std::vector<int32_t> batchOut(20000);
  std::atomic<bool> go{false}, done{false};
  std::atomic<uint64_t> refused{0}, accepted{0};
  LogCapture log;
  std::thread other([&] {
    const double one[2] = {0.3, 0.3};
    int32_t out = 0;
    // Waits for the main thread, so that the single calls do not all happen before the first
    // batch.
    while (!go.load()) {
    }
    while (!done.load()) {
      const mlReturnCode rc = Predict(*s.engine, one, 2, IO_TYPE_FP64, &out, 1, IO_TYPE_INT32);
      // This code means that another prediction was running. The sample was not taken, so it must
      // not be counted as accepted.
      if (rc == ZORVA_ERROR_WRONG_STATE_OR_MODE) {
        ++refused;
      } else if (rc == ZORVA_OK) {
        ++accepted;
      } else {
        ADD_FAILURE() << rc;
      }
    }
  });
  go.store(true);
  // Rounds until the other caller has met a running prediction (a loaded
  // machine may keep the two threads apart for a while).
  for (int round = 0; round < 5 || (refused.load() == 0 && round < 1000); ++round) {
    const mlReturnCode rc = Predict(*s.engine, batch.data(), uint32_t(batch.size()), IO_TYPE_FP64, batchOut.data(),
                                    uint32_t(batchOut.size()), IO_TYPE_INT32);
    // The batch can be the refused one as well, when the other thread's single sample is just
    // being predicted.
    EXPECT_TRUE(rc == ZORVA_OK || rc == ZORVA_ERROR_WRONG_STATE_OR_MODE) << rc;
    // A batch is taken whole or not at all here, so an accepted one adds all 20,000 samples.
    if (rc == ZORVA_OK) accepted += batchOut.size();
  }
  done.store(true);
  // Joined before the clock is read, so no prediction is still running and `accepted` is final.
  other.join();
  // Every accepted sample, and only those, advanced the clock.
  EXPECT_EQ(s.engine->GetClock(), accepted.load() * 1000000u);
  EXPECT_GT(refused.load(), 0u);
}

TEST(ClusteringFP64Engine, NoAllocationPerPrediction) {
  KMeansModel k(LineOfCentres(8));
  DenStreamParams p;
  // Room for 300 micro-clusters of each kind, so that the drifting samples below do not fill the
  // buffers, which would make Predict fail.
  p.potential = 300;
  p.outlier = 300;
  StreamModel s(p);
  std::vector<double> in(2 * 64);
  for (size_t i = 0; i < in.size(); ++i) in[i] = double((i * 31) % 17) * 0.1;
  std::vector<int32_t> out(64);
  // One k-means call before the count begins. The stream gets no such call, so its very first
  // prediction has to manage without allocating too.
  ASSERT_EQ(Predict(*k.engine, in.data(), 128, IO_TYPE_FP64, out.data(), 64, IO_TYPE_INT32), ZORVA_OK);
  VxMemTest_ResetPeak();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Predict(*k.engine, in.data(), 128, IO_TYPE_FP64, out.data(), 64, IO_TYPE_INT32), ZORVA_OK);
    // Moves the samples a little in every round: values with j % 3 of 1 and 2 grow by 0.013 and
    // 0.026, the others stay. After 1000 rounds they have moved by about 13 and 26, which makes
    // the stream form new micro-clusters instead of updating the same few.
    for (size_t j = 0; j < in.size(); ++j) in[j] += 0.013 * double(j % 3);
    ASSERT_EQ(Predict(*s.engine, in.data(), 128, IO_TYPE_FP64, out.data(), 64, IO_TYPE_INT32), ZORVA_OK);
  }
  // Counts successful host allocations since the reset above, over all 2000 predictions.
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
  // The stream did its work meanwhile: micro-clusters were made and moved.
  EXPECT_GT(s.engine->GetPotentialCount(), 0u);
}

TEST(ClusteringFP64Engine, SizesFromTheFileAreBoundedBeforeAnythingIsAllocated) {
  // `logged` is the code expected in the engine's own log entry; AddEngine itself only has to
  // fail.
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> build;
    mlReturnCode logged;
  };
  // The first row's size in bytes, (2^32 - 1)^2 * 8, does not fit 64 bits, so a plain product
  // would wrap to a smaller number. The second, about 2^31 * 2^12 * 2^3 = 2^46 bytes, can be
  // computed but is far too much to allocate, and it is refused with the allocation code instead.
  const std::vector<Case> cases = {
      {"k-means of 2^32 - 1 centres of 2^32 - 1 values", [](mlParameterTree& t) { KMeansTree(t, 0xFFFFFFFFll, 0xFFFFFFFFll); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"k-means of 2^31 - 1 centres of 4096 values", [](mlParameterTree& t) { KMeansTree(t, 0x7FFFFFFFll, 4096); },
       ZORVA_ERROR_INTERNAL_ALLOCATION},
      {"DenStream buffers of 2^32 - 1", [](mlParameterTree& t) { DenStreamParams p; p.potential = 0xFFFFFFFFu; p.outlier = 0xFFFFFFFFu; DBSCANTree(t, p); },
       ZORVA_ERROR_INTERNAL_ALLOCATION},
      {"DenStream dimension 2^32 - 1", [](mlParameterTree& t) { DenStreamParams p; p.dim = 0xFFFFFFFFu; DBSCANTree(t, p); },
       ZORVA_ERROR_INTERNAL_ALLOCATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Configuration");
    c.build(tree);
    ClusteringTestModel m(tree);
    LogCapture log;
    VxMemTest_ResetPeak();
    EXPECT_NE(m.AddEngine(), ZORVA_OK);
    EXPECT_EQ(m.Engine(), nullptr);
    bool found = false;
    // All entries are searched, because the layers above the engine may log the failure as well.
    for (const CapturedEntry& e : log.Entries()) {
      found = found || (e.code == c.logged && e.function == "ClusteringUnsupervised::FP64Engine::CreateFromConfiguration");
    }
    EXPECT_TRUE(found);
  }
  // A lowered limit refuses what the default admits.
  ClusteringUnsupervised::SetEngineMemoryLimit(4096);
  mlParameterTree tree("Configuration");
  DenStreamParams p;
  p.potential = 64;
  DBSCANTree(tree, p);
  {
    ClusteringTestModel m(tree);
    LogCapture log;
    EXPECT_NE(m.AddEngine(), ZORVA_OK);
  }
  // 0 puts the default limit back. The limit is set by a free function and is not tied to one
  // model, so the value 4096 would also hold for engines made later.
  ClusteringUnsupervised::SetEngineMemoryLimit(0);
  // The same tree is now accepted, so it was the lowered limit that refused it and nothing in the
  // configuration.
  ClusteringTestModel m(tree);
  EXPECT_EQ(m.AddEngine(), ZORVA_OK);
}

// A k-means document of a few hundred bytes whose configuration claims
// 200,000 centres of 1,000 values (1.6 GB) while it stores two is refused
// before the engine takes memory for the claim, with the code and log entry
// the centres' reader gives.
TEST(ClusteringFP64Engine, ADocumentClaimingMoreCentresThanItStoresIsRefusedBeforeTheEngineAllocates) {
  // The centres in the file hold two values each and PointCount two entries, so they contradict
  // the configuration in both the number of centres and the dimension.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorva_XML_File>\n"
      "<MachineLearningModel modelName=\"clustering_unsupervised\" defaultEngine=\"clustering_fp64_engine\">\n"
      "<Configuration str_clusteringAlg=\"CLUST_TYPE_K_MEANS\" int64_numClusters=\"200000\" "
      "int64_inputDimension=\"1000\" />\n<Parameters str_engine=\"clustering_fp64_engine\">\n"
      "<ClusterCenters arrint64_PointCount=\"1,1\" arrfp64_CC0=\"0,0\" arrfp64_CC1=\"1,1\" />\n"
      "</Parameters>\n</MachineLearningModel>\n</Zorva_XML_File>\n";
  LogCapture log;
  int32_t code = ZORVA_OK;
  // Declared outside the measured step, so that a model, had one been loaded, would still be held
  // when the peak is read.
  mlSharedPtr<mlHL_Prediction> h;
  const uint64_t peak = PeakHostBytesOf([&] {
    h = mlHL_Prediction::LoadModelFromString(mlString(document.data(), document.size()), "xml", "", -1, -1, "", 1, 1,
                                             &code);
  });
  EXPECT_TRUE(h.IsNull());
  EXPECT_EQ(code, ZORVA_ERROR_CONFIGURATION_INVALID);
  // 64 MiB leaves ample room for parsing the document but is far below the 1.6 GB that the claimed
  // centres would take.
  EXPECT_LT(peak, 64u << 20);
  bool logged = false;
  for (const CapturedEntry& e : log.Entries()) {
    // One matching entry is enough, since the loader may log entries of its own around it.
    logged |= e.code == ZORVA_ERROR_CONFIGURATION_INVALID &&
              e.function == "ClusteringUnsupervised::FP64Engine::ReadFromParameterTree";
  }
  EXPECT_TRUE(logged);
}

}  // namespace

// clustering_configuration_test.cpp - the clustering identifier and configuration: reading, validation, writing, comparison, children.
#include "zorva_core/clustering/clustering_configuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "clustering_test_model.h"
#include "support/host_allocator_guard.h"

namespace {

using namespace zorva_test;

// Checks the clustering configuration by reading parameter trees into test models and comparing
// the results through getters, log entries, written trees and IsEqual. The tables mostly start
// from a valid k-means or DBSCAN tree and change one key, so a wrong result points to that key.
// Names joins a tree's parameter names with commas, which lets one string comparison check both
// the set of keys and their order. Models are built anew for the cases, because a configuration is
// fixed once its model has an engine and then refuses to read. The last test goes one level up, to
// the identifier above the configuration.
std::string Names(const mlParameterTree& tree) {
  std::string out;
  for (const mlParameter* p : tree.Parameters()) out += std::string(out.empty() ? "" : ",") + p->NameCStr();
  return out;
}

void Remove(mlParameterTree& tree, const char* key) {
  // Replacing by an empty parameter makes the key absent for every typed read.
  tree.AddParameter(mlParameter(key), PARAM_ADD_OVERWRITE);
}

// One row of the read table: `build` fills an empty tree, `expected` is the code of the read, and
// `message` is compared with the first log entry only when the read is refused.
struct ReadCase {
  const char* name;
  std::function<void(mlParameterTree&)> build;
  mlReturnCode expected;
  std::string message;
};

// KMeans32 means 3 clusters of dimension 2. Both functions give the valid tree that the rows below
// alter, in the signature the tables' `build` field takes.
void KMeans32(mlParameterTree& t) { KMeansTree(t, 3, 2); }
void DBSCAN(mlParameterTree& t) { DBSCANTree(t, DenStreamParams()); }

TEST(ClusteringConfiguration, ReadFromParameterTree) {
  // The two refusal codes tell apart where a number fails. A required key that is missing, or an
  // integer that does not fit 32 unsigned bits, gives ZORVA_ERROR_CURRUPTED_DATA. A value that can
  // be held but makes no valid configuration, such as dimension 0 or a NaN lambda, gives
  // ZORVA_ERROR_CONFIGURATION_INVALID. The dimension 2^32 would be 0 if cut to 32 bits and would
  // then fail with the second code, so its row also shows that the range is tested before
  // narrowing.
  const std::vector<ReadCase> cases = {
      {"k-means", KMeans32, ZORVA_OK, ""},
      {"DBSCAN", DBSCAN, ZORVA_OK, ""},
      {"algorithm in lower case", [](mlParameterTree& t) { DBSCAN(t); t.AddParameter(mlParameter("clusteringAlg", "clust_type_dbscan"), PARAM_ADD_OVERWRITE); },
       ZORVA_OK, ""},
      {"no algorithm", [](mlParameterTree& t) { KMeans32(t); AddInt64(t, "clusteringAlg", 1); },
       ZORVA_ERROR_CONFIGURATION_INVALID, "Clustering operation type not specified."},
      {"unknown algorithm", [](mlParameterTree& t) { KMeans32(t); t.AddParameter(mlParameter("clusteringAlg", "CLUST_TYPE_OPTICS"), PARAM_ADD_OVERWRITE); },
       ZORVA_ERROR_CURRUPTED_DATA, "Unknown Clustering operation type 'CLUST_TYPE_OPTICS' was specified."},
      {"k-means needs numClusters despite its default", [](mlParameterTree& t) { KMeans32(t); Remove(t, "numClusters"); },
       ZORVA_ERROR_CURRUPTED_DATA, ""},
      {"numClusters as FP64 is absent", [](mlParameterTree& t) { KMeans32(t); AddFP64(t, "numClusters", 3.0); },
       ZORVA_ERROR_CURRUPTED_DATA, ""},
      {"negative dimension", [](mlParameterTree& t) { KMeans32(t); AddInt64(t, "inputDimension", -1); },
       ZORVA_ERROR_CURRUPTED_DATA, "Clustering configuration has an invalid 'dimension' parameter value."},
      {"no dimension", [](mlParameterTree& t) { KMeans32(t); Remove(t, "inputDimension"); },
       ZORVA_ERROR_CURRUPTED_DATA, "Clustering configuration has an invalid 'dimension' parameter value."},
      {"dimension beyond 32 bits", [](mlParameterTree& t) { KMeans32(t); AddInt64(t, "inputDimension", int64_t(1) << 32); },
       ZORVA_ERROR_CURRUPTED_DATA, "Clustering configuration has an invalid 'dimension' parameter value."},
      {"dimension 0 fails the validity test", [](mlParameterTree& t) { KMeans32(t); AddInt64(t, "inputDimension", 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"negative numClusters", [](mlParameterTree& t) { KMeans32(t); AddInt64(t, "numClusters", -1); },
       ZORVA_ERROR_CURRUPTED_DATA, "Clustering configuration has an invalid 'numClusters' parameter value."},
      {"numClusters 0", [](mlParameterTree& t) { KMeans32(t); AddInt64(t, "numClusters", 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"DBSCAN without potentialBuffer", [](mlParameterTree& t) { DBSCAN(t); Remove(t, "potentialBuffer"); },
       ZORVA_ERROR_CURRUPTED_DATA, ""},
      {"DBSCAN without lambda", [](mlParameterTree& t) { DBSCAN(t); Remove(t, "lambda"); },
       ZORVA_ERROR_CURRUPTED_DATA, ""},
      {"negative potentialBuffer", [](mlParameterTree& t) { DBSCAN(t); AddInt64(t, "potentialBuffer", -5); },
       ZORVA_ERROR_CURRUPTED_DATA, "Clustering configuration has an invalid 'potentialBuffer' parameter value."},
      {"outliersBuffer beyond 32 bits", [](mlParameterTree& t) { DBSCAN(t); AddInt64(t, "outliersBuffer", int64_t(1) << 33); },
       ZORVA_ERROR_CURRUPTED_DATA, "Clustering configuration has an invalid 'outliersBuffer' parameter value."},
      {"lambda 0: no decay", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "lambda", 0.0); }, ZORVA_OK, ""},
      {"epsilon 0", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "epsilon", 0.0); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"negative lambda", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "lambda", -1e-6); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"NaN lambda", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "lambda", NAN); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"infinite lambda", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "lambda", INFINITY); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"infinite mubeta", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "mubeta", INFINITY); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"NaN minWeights", [](mlParameterTree& t) { DBSCAN(t); AddFP64(t, "minWeights", NAN); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"outliersBuffer 0", [](mlParameterTree& t) { DBSCAN(t); AddInt64(t, "outliersBuffer", 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"FP32 values count as present", [](mlParameterTree& t) { DBSCAN(t); mlParameter p("maxEps"); p.SetValue_fp32(0.25f); t.AddParameter(p, PARAM_ADD_OVERWRITE); },
       ZORVA_OK, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree initial("Configuration");
    // The starting values, 5 clusters of dimension 7, differ from the defaults 2 and 1, so values
    // left over from before a failed read would show in the checks at the end of the loop.
    KMeansTree(initial, 5, 7);
    ClusteringTestModel m(initial);
    // The capture begins after the model is built, so the first entry comes from the read under
    // test.
    LogCapture log;
    mlParameterTree tree("Configuration");
    c.build(tree);
    EXPECT_EQ(m.Config().ReadFromParameterTree(tree), c.expected);
    if (c.expected == ZORVA_OK) {
      // An accepted tree must also pass the separate validation; the checks below are for
      // refusals.
      EXPECT_EQ(m.Config().ValidateConfiguration(), ZORVA_OK);
      continue;
    }
    // ASSERT, because the next lines index the first entry.
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries()[0].code, c.expected);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].function, "ClusteringUnsupervised::Configuration::_Impl::ReadFromParameterTree");
    // A failed read leaves the defaults, never a half-read record.
    EXPECT_EQ(m.Config().GetClusteringAlgorithm(), ClusteringUnsupervised::CLUST_TYPE_K_MEANS);
    EXPECT_EQ(m.Config().GetInputDimension(), 1u);
    EXPECT_EQ(m.Config().GetNumClusters(), 2u);
    // The k-means tree read at the start stores 0 here, as the next test shows, so 10000 can only
    // come from the defaults being put back.
    EXPECT_EQ(m.Config().GetPotentialBuffer(), 10000u);
  }
}

// The reader takes every known key that the tree has, not just those of the chosen algorithm: the
// DBSCAN tree carries numClusters 9, and the getter answers 9.
TEST(ClusteringConfiguration, ValuesReadWhateverTheAlgorithm) {
  mlParameterTree tree("Configuration");
  DenStreamParams p;
  // These three differ from the values the other tests use, so each getter is seen to answer its
  // own key.
  p.maxEps = 0.3;
  p.epsilon = 1.5;
  p.dim = 4;
  DBSCANTree(tree, p);
  AddInt64(tree, "numClusters", 9);
  ClusteringTestModel m(tree);
  const ClusteringUnsupervised::Configuration& c = m.Config();
  EXPECT_EQ(c.GetClusteringAlgorithm(), ClusteringUnsupervised::CLUST_TYPE_DBSCAN);
  EXPECT_EQ(c.GetNumClusters(), 9u);
  EXPECT_EQ(c.GetInputDimension(), 4u);
  // Exact comparison is right here: the double is stored and returned without any arithmetic.
  EXPECT_EQ(c.GetMaxEps(), 0.3);
  EXPECT_EQ(c.GetEpsilon(), 1.5);
  EXPECT_EQ(c.GetLambda(), 1e-6);
  EXPECT_EQ(c.GetMubeta(), 2.0);
  EXPECT_EQ(c.GetMinWeights(), 2.0);
  EXPECT_EQ(c.GetOutliersBuffer(), 16u);
  EXPECT_EQ(c.GetPotentialBuffer(), 16u);

  // A k-means tree without buffers stores 0 there (not the default).
  mlParameterTree kmeans("Configuration");
  KMeansTree(kmeans, 3, 2);
  ClusteringTestModel k(kmeans);
  EXPECT_EQ(k.Config().GetOutliersBuffer(), 0u);
  EXPECT_EQ(k.Config().GetPotentialBuffer(), 0u);
}

TEST(ClusteringConfiguration, WritesTheAlgorithmsKeysAndReadsThemBackEqual) {
  // `keys` is the full comma-separated list of names expected in the written tree, in order.
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> build;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"k-means", KMeans32, "clusteringAlg,numClusters,inputDimension"},
      {"DBSCAN", DBSCAN,
       "clusteringAlg,minWeights,epsilon,maxEps,lambda,mubeta,outliersBuffer,potentialBuffer,inputDimension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Configuration");
    c.build(tree);
    ClusteringTestModel a(tree);
    mlParameterTree written("Configuration");
    // This key belongs to no configuration. It has to be gone afterwards, since the list of names
    // below is compared whole, so the writer replaces the tree's content instead of adding to it.
    written.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
    ASSERT_EQ(a.Config().WriteToParameterTree(written), ZORVA_OK);
    EXPECT_EQ(Names(written), c.keys);
    // The getter answers 32 bits, but the tree holds INT64. The type matters because a typed read
    // treats another type as absent, as the FP64 numClusters row of the read table shows.
    EXPECT_EQ(written.FindParameter("inputDimension")->Type(), PARAM_TYPE_INT64);
    ClusteringTestModel b(written);
    // Compared both ways, so that an IsEqual that looks at one side's values alone would be
    // noticed.
    EXPECT_TRUE(a.Config().IsEqual(b.Config()));
    EXPECT_TRUE(b.Config().IsEqual(a.Config()));
  }
}

// Two k-means configurations are equal when their k-means values agree, whatever DBSCAN values
// they hold.
TEST(ClusteringConfiguration, ComparesOnlyTheAlgorithmsOwnValues) {
  mlParameterTree tree("Configuration");
  KMeansTree(tree, 3, 2);
  ClusteringTestModel a(tree);
  // The tree is extended step by step, and each model is built from its state at that moment: `b`
  // differs from `a` only in keys that k-means does not use, while `c` also has 4 clusters in
  // place of 3.
  AddFP64(tree, "lambda", 0.5);
  AddInt64(tree, "potentialBuffer", 7);
  ClusteringTestModel b(tree);
  EXPECT_TRUE(a.Config().IsEqual(b.Config()));
  AddInt64(tree, "numClusters", 4);
  ClusteringTestModel c(tree);
  EXPECT_FALSE(a.Config().IsEqual(c.Config()));

  DenStreamParams p;
  DBSCANTree(tree, p);
  ClusteringTestModel d(tree);
  EXPECT_FALSE(a.Config().IsEqual(d.Config()));
  // Seven rounds, one for each DBSCAN value that takes part in the comparison: 0 to 4 are the
  // reals, 5 and 6 the two buffer sizes.
  for (int field = 0; field < 7; ++field) {
    SCOPED_TRACE(field);
    // A fresh copy of `p` for each round, so that exactly one value differs from `d`.
    DenStreamParams q = p;
    double* reals[] = {&q.minWeights, &q.epsilon, &q.maxEps, &q.lambda, &q.mubeta};
    // Scaling by 1.5 changes a real only if it is not 0; lambda, for example, goes from 1e-6 to
    // 1.5e-6. The buffer sizes are integers and go up by one, 16 to 17.
    if (field < 5) {
      *reals[field] *= 1.5;
    } else {
      (field == 5 ? q.outlier : q.potential) += 1;
    }
    DBSCANTree(tree, q);
    ClusteringTestModel e(tree);
    EXPECT_FALSE(d.Config().IsEqual(e.Config()));
  }
}

TEST(ClusteringConfiguration, ChildrenAndFixing) {
  mlParameterTree tree("Configuration");
  KMeansTree(tree, 3, 2);
  ClusteringTestModel m(tree);
  LogCapture log;
  uint64_t mask = 0;
  // A distributor is refused at both steps: the check answers false, and creating one anyway fails
  // and leaves `child` null.
  EXPECT_FALSE(m.Config().COC_CheckChildComponentCreationRequirements_Internal(
      mlMachineLearningModel::kDistributorTypeName, &mask, nullptr));
  ComposeableObject* child = nullptr;
  EXPECT_EQ(m.Config().COC_CreateChildComponent_Internal(mlMachineLearningModel::kDistributorTypeName, &child,
                                                         nullptr),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(child, nullptr);
  // The name is given in upper case and still accepted, so component names are matched without
  // regard to case.
  EXPECT_TRUE(m.Config().COC_CheckChildComponentCreationRequirements_Internal("CLUSTERING_FP64_ENGINE", &mask,
                                                                              nullptr));
  EXPECT_EQ(mask, mlMachineLearningModel::kMaskEngine);
  mlString name;
  m.Config().GetDefaultEngineName(name);
  EXPECT_STREQ(name.CStr(), "clustering_fp64_engine");
  m.Config().GetDescription(name);
  EXPECT_STREQ(name.CStr(), "");

  // Adding the engine is what fixes the configuration; everything before this line ran on one that
  // could still change.
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  EXPECT_TRUE(m.Config().IsFixed());
  mlParameterTree other("Configuration");
  KMeansTree(other, 5, 5);
  EXPECT_EQ(m.Config().ReadFromParameterTree(other), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // On a fixed configuration SetDefaults answers ZORVA_OK but changes nothing: the count stays 3,
  // although the default is 2. A caller cannot tell from the code alone whether the defaults were
  // set.
  EXPECT_EQ(m.Config().SetDefaults(), ZORVA_OK);
  EXPECT_EQ(m.Config().GetNumClusters(), 3u);
  // A distributor cannot be had through the model either.
  mlVector<mlString> suffixes;
  EXPECT_NE(m.Model().AddMultiEngineDistributor("", suffixes, "d", nullptr), ZORVA_OK);
}

TEST(ClusteringIdentifier, CreatesOneConfiguration) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel("clustering_unsupervised"), ZORVA_OK);
  ASSERT_NE(dynamic_cast<ClusteringUnsupervised::Configuration*>(model.GetConfiguration()), nullptr);
  // The model hands out the configuration, and the identifier is reached as its parent.
  auto* identifier = dynamic_cast<ClusteringUnsupervised::Identifier*>(
      model.GetConfiguration()->GetParent());
  ASSERT_NE(identifier, nullptr);
  EXPECT_STREQ(identifier->GetFamilyName().CStr(), "clustering_unsupervised");
  LogCapture log;
  ComposeableObject* child = nullptr;
  // CreateModel has already made the one configuration, so a second is refused; an engine is no
  // child of the identifier at all. Both answer the same code.
  EXPECT_EQ(identifier->COC_CreateChildComponent_Internal("configuration", &child, nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(identifier->COC_CreateChildComponent_Internal("engine", &child, nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(child, nullptr);
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries()[0].function, "ClusteringUnsupervised::Identifier::COC_CreateChildComponent_Internal");
  // The family records the library version its models need.
  EXPECT_STREQ(model.GetAuxiliarySpecs().GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.220310.0");
}

}  // namespace

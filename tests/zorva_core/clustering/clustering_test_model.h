// clustering_test_model.h - clustering models built in code and the fixtures of tests/data/clustering/.
#ifndef TESTS_ZORVA_CORE_CLUSTERING_CLUSTERING_TEST_MODEL_H
#define TESTS_ZORVA_CORE_CLUSTERING_CLUSTERING_TEST_MODEL_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/clustering/clustering_configuration.h"
#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/clustering_identifier.h"
#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/machine_learning_model.h"

namespace zorva_test {

// DenStream and DBSCAN parameters of a configuration tree.
struct DenStreamParams {
  // A sample farther than this from the existing micro-clusters starts a new outlier
  // micro-cluster.
  double maxEps = 0.5;
  // Decay rate: over a time step dt a weight is multiplied by 2^(-lambda * dt / 1e9), and 0
  // switches fading off.
  double lambda = 1e-6;
  // Weight an outlier micro-cluster needs for promotion. With the default, three equal samples are
  // needed, since after two the faded weight is still just under 2.
  double mubeta = 2.0;
  // Neighbourhood radius between potential micro-cluster centres in the DBSCAN step; a distance
  // equal to it still counts.
  double epsilon = 0.75;
  // Summed weight of a point and its neighbours from which the point is a core point.
  double minWeights = 2.0;
  uint32_t dim = 2;
  // Slots for potential micro-clusters. A promotion that finds them all taken makes the call
  // return ZORVA_ERROR_INTERNAL_ALLOCATION.
  uint32_t potential = 16;
  uint32_t outlier = 16;
};

inline void AddInt64(mlParameterTree& tree, const char* key, int64_t value) {
  mlParameter p(key);
  p.SetValue_int64(value);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
}

inline void AddFP64(mlParameterTree& tree, const char* key, double value) {
  mlParameter p(key);
  p.SetValue_fp64(value);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
}

// Clearing first lets a test reuse one tree without settings left over from another algorithm.
inline void KMeansTree(mlParameterTree& tree, int64_t k, int64_t d) {
  tree.Clear();
  tree.AddParameter(mlParameter("clusteringAlg", "CLUST_TYPE_K_MEANS"), PARAM_ADD_OVERWRITE);
  AddInt64(tree, "numClusters", k);
  AddInt64(tree, "inputDimension", d);
}

// The stream has no algorithm name of its own here: CLUST_TYPE_DBSCAN selects it, and one tree
// carries both the DBSCAN and the micro-cluster settings.
inline void DBSCANTree(mlParameterTree& tree, const DenStreamParams& p) {
  tree.Clear();
  tree.AddParameter(mlParameter("clusteringAlg", "CLUST_TYPE_DBSCAN"), PARAM_ADD_OVERWRITE);
  AddFP64(tree, "minWeights", p.minWeights);
  AddFP64(tree, "epsilon", p.epsilon);
  AddFP64(tree, "maxEps", p.maxEps);
  AddFP64(tree, "lambda", p.lambda);
  AddFP64(tree, "mubeta", p.mubeta);
  AddInt64(tree, "outliersBuffer", p.outlier);
  AddInt64(tree, "potentialBuffer", p.potential);
  AddInt64(tree, "inputDimension", p.dim);
}

// A model of the clustering family whose configuration read `tree`.
class ClusteringTestModel {
 public:
  // A constructor cannot use ASSERT, so failures are recorded and construction goes on. The tree
  // is read only if the model has a configuration of the expected class.
  explicit ClusteringTestModel(const mlParameterTree& configuration) : model_(new mlMachineLearningModel) {
    EXPECT_EQ(model_->CreateModel(ClusteringUnsupervised::kFamilyName), ZORVA_OK);
    configuration_ = dynamic_cast<ClusteringUnsupervised::Configuration*>(model_->GetConfiguration());
    EXPECT_NE(configuration_, nullptr);
    if (configuration_ != nullptr) {
      EXPECT_EQ(configuration_->ReadFromParameterTree(configuration), ZORVA_OK);
    }
  }

  mlMachineLearningModel& Model() { return *model_; }
  // Valid only if the constructor found the configuration, as the pointer is dereferenced
  // unchecked.
  ClusteringUnsupervised::Configuration& Config() { return *configuration_; }

  // Adds an engine (named by `suffix` when given); its code.
  mlReturnCode AddEngine(const char* suffix = nullptr) {
    mlParameterTree parameters("EngineParameters");
    if (suffix != nullptr) parameters.AddParameter(mlParameter("name_suffix", suffix), PARAM_ADD_OVERWRITE);
    return model_->AddEngine(ClusteringUnsupervised::kEngineTypeName, suffix != nullptr ? &parameters : nullptr);
  }
  // The default name fits an engine added without a suffix; one added with a suffix has to be
  // asked for by its own name. A component of another class gives null.
  ClusteringUnsupervised::FP64Engine* Engine(const std::string& name = ClusteringUnsupervised::kEngineTypeName) {
    return dynamic_cast<ClusteringUnsupervised::FP64Engine*>(
        ComposeableObject::COC_FindComponentByName(model_.get(), mlMachineLearningModel::kTypeEngine, name.c_str()));
  }

 private:
  std::unique_ptr<mlMachineLearningModel> model_;
  // Borrowed from the model, which has to outlive its use.
  ClusteringUnsupervised::Configuration* configuration_ = nullptr;
};

// ---- fixtures ------------------------------------------------------------------------

inline std::string FixturePath(const std::string& name) {
  return std::string(ZORVA_TEST_DATA_DIR) + "/clustering/" + name;
}

inline std::string ReadFixture(const std::string& name) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string, so
  // the failure appears only where the content is used.
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// kmeans_<name>.cases.txt: samples and scikit-learn's labels.
struct KMeansCases {
  uint32_t inputs = 0;
  // x and labels run in parallel, one entry per sample.
  std::vector<std::vector<double>> x;
  std::vector<int32_t> labels;
};

inline void ReadKMeansCases(const std::string& name, KMeansCases& cases) {
  std::ifstream f(FixturePath(name));
  ASSERT_TRUE(f.good()) << name;
  std::string line, word;
  std::getline(f, line);
  size_t outputs = 0, samples = 0;
  // Each number follows a name that is read and dropped, so the order of the header fields
  // matters, not their spelling.
  f >> word >> cases.inputs >> word >> outputs >> word >> samples;
  ASSERT_EQ(outputs, 1u);
  for (size_t s = 0; s < samples; ++s) {
    std::vector<double> x(cases.inputs);
    for (double& v : x) f >> v;
    int32_t label = -2;
    f >> label;
    cases.x.push_back(x);
    cases.labels.push_back(label);
  }
  // A stream failure sticks, so this one check covers every read above, including a file that ends
  // early.
  ASSERT_FALSE(f.fail()) << name;
}

// denstream_<name>.stream.txt: the parameters, the samples with what the
// reference stream answered, and the checkpoints.
struct StreamSample {
  std::vector<double> x;
  // rc is the code the call must return; label counts only when rc is ZORVA_OK.
  int32_t rc = 0, label = 0;
  uint32_t clusters = 0, potential = 0, outliers = 0;
};

struct StreamCheckpoint {
  // Number of samples fed before the state was recorded.
  uint32_t after = 0;
  // Per potential micro-cluster in list order.
  std::vector<std::vector<double>> centres;
  std::vector<double> weights;
  // labels are those of the reference stream, sklearnLabels those of scikit-learn for the same
  // micro-clusters, negative for noise.
  std::vector<int32_t> labels, sklearnLabels;
};

struct StreamFixture {
  DenStreamParams params;
  std::vector<StreamSample> samples;
  std::vector<StreamCheckpoint> checkpoints;
};

inline void ReadStream(const std::string& name, StreamFixture& fixture) {
  std::ifstream f(FixturePath(name));
  ASSERT_TRUE(f.good()) << name;
  std::string line, word;
  std::getline(f, line);
  DenStreamParams& p = fixture.params;
  // Two words precede the first number, then names and values alternate in this fixed order.
  f >> word >> word >> p.maxEps >> word >> p.lambda >> word >> p.mubeta >> word >> p.epsilon >> word >>
      p.minWeights >> word >> p.dim >> word >> p.potential >> word >> p.outlier;
  size_t samples = 0, checkpoints = 0;
  f >> word >> samples >> word >> checkpoints;
  // Samples and checkpoints are interleaved, so reading goes on until both announced counts are
  // reached.
  while (fixture.samples.size() < samples || fixture.checkpoints.size() < checkpoints) {
    // Without this check a truncated file would keep adding entries from the stale word, or never
    // end.
    ASSERT_TRUE(f >> word) << name;
    if (word == "checkpoint") {
      StreamCheckpoint c;
      size_t count = 0;
      f >> c.after >> word >> count;
      for (size_t i = 0; i < count; ++i) {
        std::vector<double> centre(p.dim);
        for (double& v : centre) f >> v;
        double weight = 0;
        int32_t label = 0, sklearn = 0;
        f >> weight >> label >> sklearn;
        c.centres.push_back(centre);
        c.weights.push_back(weight);
        c.labels.push_back(label);
        c.sklearnLabels.push_back(sklearn);
      }
      fixture.checkpoints.push_back(c);
      continue;
    }
    StreamSample s;
    s.x.resize(p.dim);
    // The word that was tested for "checkpoint" is already the first coordinate, so only the
    // others are read from the stream. This needs dim to be at least 1.
    s.x[0] = std::stod(word);
    for (uint32_t j = 1; j < p.dim; ++j) f >> s.x[j];
    f >> s.rc >> s.label >> s.clusters >> s.potential >> s.outliers;
    fixture.samples.push_back(s);
  }
  ASSERT_FALSE(f.fail()) << name;
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_CLUSTERING_CLUSTERING_TEST_MODEL_H

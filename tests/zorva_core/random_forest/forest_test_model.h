// forest_test_model.h - random-forest models built in code, and the scikit-learn fixture cases, for the family's tests.
#ifndef TESTS_ZORVA_CORE_RANDOM_FOREST_FOREST_TEST_MODEL_H
#define TESTS_ZORVA_CORE_RANDOM_FOREST_FOREST_TEST_MODEL_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/random_forest/random_forest_configuration.h"
#include "zorva_core/random_forest/random_forest_identifier.h"
#include "zorva_core/random_forest/rf_fp64_engine.h"

namespace zorva_test {

// One tree in the document's form: per node split value, split variable,
// left and right child id (both 0: a leaf).
struct ForestTree {
  std::vector<double> values;
  std::vector<int64_t> variables, left, right;
};

// A forest document's configuration and engine tables.
struct ForestSpec {
  const char* type = "TREE_TYPE_CLASSIFIER";
  int64_t inputs = 2;
  int64_t classes = 2;
  std::vector<ForestTree> trees;
  std::vector<double> weights;  // empty: one 1.0 per leaf (x classes above two)
  int64_t leaves = -1;          // "LF"; -1: the leaves counted
  int64_t binSet = 0, weightsPos = 1;
};

// A stump on input `variable` at `threshold`: leaves voting (or holding)
// `low` and `high` with weight (value) `value`.
inline ForestTree Stump(int64_t variable, double threshold, int64_t low, int64_t high, double value = 1.0) {
  return ForestTree{{threshold, value, value}, {variable, low, high}, {1, 0, 0}, {2, 0, 0}};
}

inline int64_t CountLeaves(const ForestSpec& spec) {
  int64_t n = 0;
  for (const ForestTree& t : spec.trees) {
    // Malformed trees may have fewer right than left ids.
    for (size_t i = 0; i < t.left.size() && i < t.right.size(); ++i) n += t.left[i] == 0 && t.right[i] == 0;
  }
  return n;
}

inline void FillConfigurationTree(const ForestSpec& spec, mlParameterTree& tree) {
  tree.AddParameter(Int64Parameter("inputDimension", spec.inputs), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("numTrees", static_cast<int64_t>(spec.trees.size())), PARAM_ADD_OVERWRITE);
  tree.AddParameter(mlParameter("TreeType", spec.type), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("numClasses", spec.classes), PARAM_ADD_OVERWRITE);
}

// The engine tree `spec` describes (every key present; tests remove or
// replace what they break).
inline void FillEngineTree(const ForestSpec& spec, mlParameterTree& tree, const char* engine = "rf_fp64_engine") {
  tree.AddParameter(mlParameter("engine", engine), PARAM_ADD_OVERWRITE);
  mlParameterTree* binary = tree.AddSubtree("BinaryClassifier");
  binary->AddParameter(Int64Parameter("BinSet", spec.binSet), PARAM_ADD_OVERWRITE);
  binary->AddParameter(Int64Parameter("WheightsPos", spec.weightsPos), PARAM_ADD_OVERWRITE);
  const int64_t leaves = CountLeaves(spec);
  std::vector<double> weights = spec.weights;
  if (weights.empty()) weights.assign(leaves * (spec.classes > 2 ? spec.classes : 1), 1.0);
  mlParameterTree* cw = tree.AddSubtree("ClassWeights");
  cw->AddParameter(Int64Parameter("LF", spec.leaves >= 0 ? spec.leaves : leaves), PARAM_ADD_OVERWRITE);
  cw->AddParameter(Int64Parameter("N", static_cast<int64_t>(weights.size())), PARAM_ADD_OVERWRITE);
  if (!weights.empty())
    cw->AddArrayParameter("Weights", weights.data(), PARAM_TYPE_FP64, weights.size(), PARAM_ADD_OVERWRITE);
  mlParameterTree* values = tree.AddSubtree("SplitValues");
  mlParameterTree* variables = tree.AddSubtree("SplitVars");
  mlParameterTree* children = tree.AddSubtree("ChildNodes");
  for (size_t i = 0; i < spec.trees.size(); ++i) {
    const ForestTree& t = spec.trees[i];
    const std::string nd = "ND_" + std::to_string(i), tr = "TR_" + std::to_string(i);
    const int64_t nodes = static_cast<int64_t>(t.values.size());
    std::vector<int64_t> ids = t.left;
    ids.insert(ids.end(), t.right.begin(), t.right.end());
    for (mlParameterTree* sub : {values, variables, children}) {
      sub->AddParameter(Int64Parameter(nd.c_str(), nodes), PARAM_ADD_OVERWRITE);
    }
    values->AddArrayParameter(tr.c_str(), t.values.data(), PARAM_TYPE_FP64, t.values.size(), PARAM_ADD_OVERWRITE);
    variables->AddArrayParameter(tr.c_str(), t.variables.data(), PARAM_TYPE_INT64, t.variables.size(),
                                 PARAM_ADD_OVERWRITE);
    children->AddArrayParameter(tr.c_str(), ids.data(), PARAM_TYPE_INT64, ids.size(), PARAM_ADD_OVERWRITE);
  }
}

// The family table names the family's create function; a build whose table
// still lacks it gets it here, once.
inline void EnsureForestFamily() {
  const mlComponentFactoryEntry* row = mlComponentFactory::Find(mlComponentFactory::kFamily, "random_forest");
  if (row == nullptr || row->create == nullptr) {
    ASSERT_EQ(
        mlComponentFactory::Register(mlComponentFactory::kFamily, "random_forest", &RandomForest::CreateIdentifier),
        ZORVA_OK);
  }
}

// A model of the family with the configuration `spec` describes and one
// engine (its tables not yet read: Read() does that).
class ForestTestModel {
 public:
  explicit ForestTestModel(const ForestSpec& spec) : spec_(spec), model_(new mlMachineLearningModel) {
    EnsureForestFamily();
    EXPECT_EQ(model_->CreateModel("random_forest"), ZORVA_OK);
    configuration_ = dynamic_cast<RandomForest::Configuration*>(model_->GetConfiguration());
    EXPECT_NE(configuration_, nullptr);
    if (configuration_ == nullptr) return;
    mlParameterTree tree("Configuration");
    FillConfigurationTree(spec, tree);
    EXPECT_EQ(configuration_->ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_EQ(model_->AddEngine("rf_fp64_engine", nullptr), ZORVA_OK);
    engine_ = dynamic_cast<RandomForest::FP64Engine*>(model_->GetActiveEngine());
    EXPECT_NE(engine_, nullptr);
  }

  // Reads the engine tree the forest's description gives, or `tree` when given.
  mlReturnCode Read(const mlParameterTree* tree = nullptr) {
    if (tree != nullptr) return engine_->ReadFromParameterTree(*tree);
    mlParameterTree own("Parameters");
    FillEngineTree(spec_, own);
    return engine_->ReadFromParameterTree(own);
  }

  mlMachineLearningModel& Model() { return *model_; }
  RandomForest::Configuration& Config() { return *configuration_; }
  RandomForest::FP64Engine& Engine() { return *engine_; }

 private:
  ForestSpec spec_;
  std::unique_ptr<mlMachineLearningModel> model_;
  RandomForest::Configuration* configuration_ = nullptr;
  RandomForest::FP64Engine* engine_ = nullptr;
};

// A fixture's cases: inputs, then the reference outputs, per sample.
struct ForestCases {
  uint32_t inputs = 0, outputs = 0;
  std::vector<std::vector<double>> x, y;
};

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void ReadForestCases(const std::string& path, ForestCases& cases) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line, word;
  std::getline(in, line);  // the description
  size_t samples = 0;
  in >> word >> cases.inputs >> word >> cases.outputs >> word >> samples;
  for (size_t s = 0; s < samples; ++s) {
    std::vector<double> x(cases.inputs), y(cases.outputs);
    for (double& v : x) in >> v;
    for (double& v : y) in >> v;
    cases.x.push_back(x);
    cases.y.push_back(y);
  }
  ASSERT_TRUE(in) << path;
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_RANDOM_FOREST_FOREST_TEST_MODEL_H

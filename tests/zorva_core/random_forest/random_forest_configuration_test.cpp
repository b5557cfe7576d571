// random_forest_configuration_test.cpp - the random-forest identifier and configuration: tree form, checks,
// description, children.
#include "zorva_core/random_forest/random_forest_configuration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "forest_test_model.h"
#include "support/host_allocator_guard.h"

namespace {

using namespace zorva_test;
using RandomForest::Configuration;

// Owns a random_forest model made through the family table and keeps a borrowed pointer to its
// configuration. The pointer is good only as long as the model lives. It stays null if the model's
// configuration is of another class, which the constructor records as a test failure.
struct Model {
  std::unique_ptr<mlMachineLearningModel> model{new mlMachineLearningModel};
  Configuration* config = nullptr;
  Model() {
    // The family's create function has to be in the table before CreateModel looks the family up
    // by name.
    EnsureForestFamily();
    EXPECT_EQ(model->CreateModel("random_forest"), ZORVA_OK);
    config = dynamic_cast<Configuration*>(model->GetConfiguration());
    EXPECT_NE(config, nullptr);
  }
};

// Makes a parameter of type FP64. The one row that uses it passes 3, a value that would be fine as
// an integer, so the refusal can only come from the type.
mlParameter Fp64(const char* name, double v) {
  mlParameter p(name);
  p.SetValue_fp64(v);
  return p;
}

// One document and the state expected after reading it. The last four fields are checked for
// refused documents too, where they hold the defaults (type 1, 2 inputs, 50 trees, 2 classes): a
// failed read must not leave some of its values behind. The message is compared only when the code
// is not 0.
struct ReadCase {
  const char* name;
  std::vector<mlParameter> parameters;
  mlReturnCode code;
  const char* message;
  int32_t type;
  uint32_t inputs, trees, classes;
};

// Two kinds of refusal are kept apart. A value that is missing, negative or of the wrong type
// gives 27 and a message naming it, while values that can be read but fail the final validity test
// give 26 and an empty message. Narrowing to 32 bits comes before that test: 2^32 + 6 is read as 6
// and accepted, while 2^32 becomes 0 and is refused just like numTrees 0. A missing TreeType also
// gives 26, but with its own message and before the other values are looked at.
TEST(RfConfiguration, ReadsItsFourValuesAndRefusesBadOnes) {
  const ReadCase cases[] = {
      {"classifier",
       {mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), Int64Parameter("inputDimension", 7),
        Int64Parameter("numTrees", 3), Int64Parameter("numClasses", 5)},
       0,
       "",
       1,
       7,
       3,
       5},
      {"regressor in lower case ignores numClasses",
       {mlParameter("TreeType", "tree_type_regressor"), Int64Parameter("inputDimension", 4),
        Int64Parameter("numTrees", 10), Int64Parameter("numClasses", 9)},
       0,
       "",
       2,
       4,
       10,
       2},
      {"regressor without numClasses",
       {mlParameter("TreeType", "TREE_TYPE_REGRESSOR"), Int64Parameter("inputDimension", 4),
        Int64Parameter("numTrees", 10)},
       0,
       "",
       2,
       4,
       10,
       2},
      {"values above 32 bits keep their low bits",
       {mlParameter("TreeType", "TREE_TYPE_REGRESSOR"), Int64Parameter("inputDimension", (int64_t(1) << 32) + 6),
        Int64Parameter("numTrees", 1)},
       0,
       "",
       2,
       6,
       1,
       2},
      {"no TreeType, nothing else looked at",
       {Int64Parameter("inputDimension", -1)},
       26,
       "Random Forest operation type not specified.",
       1,
       2,
       50,
       2},
      {"unknown type",
       {mlParameter("TreeType", "TREE_TYPE_BOOSTED")},
       27,
       "Unknown Random Forest operation type 'TREE_TYPE_BOOSTED' was specified.",
       1,
       2,
       50,
       2},
      {"input dimension as FP64",
       {mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), Fp64("inputDimension", 3), Int64Parameter("numTrees", 3),
        Int64Parameter("numClasses", 2)},
       27,
       "Random Forest configuration has an invalid 'input dimension' parameter value.",
       1,
       2,
       50,
       2},
      {"classifier without numClasses",
       {mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), Int64Parameter("inputDimension", 3),
        Int64Parameter("numTrees", 3)},
       27,
       "Random Forest configuration has an invalid 'target dimension' parameter value.",
       1,
       2,
       50,
       2},
      {"numTrees -1",
       {mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), Int64Parameter("inputDimension", 3),
        Int64Parameter("numTrees", -1), Int64Parameter("numClasses", 2)},
       27,
       "Random Forest configuration has an invalid 'num trees' parameter value.",
       1,
       2,
       50,
       2},
      {"numTrees 0 fails the validity test",
       {mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), Int64Parameter("inputDimension", 3),
        Int64Parameter("numTrees", 0), Int64Parameter("numClasses", 2)},
       26,
       "",
       1,
       2,
       50,
       2},
      {"input dimension 2^32 is 0 in 32 bits",
       {mlParameter("TreeType", "TREE_TYPE_REGRESSOR"), Int64Parameter("inputDimension", int64_t(1) << 32),
        Int64Parameter("numTrees", 1)},
       26,
       "",
       1,
       2,
       50,
       2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first and so destroyed last, after the model, the tree and the captured log have
    // given back their memory.
    ScopedLeakCheck leaks;
    LogCapture log;
    Model m;
    mlParameterTree tree("Configuration");
    for (const mlParameter& p : c.parameters) tree.AddParameter(p, PARAM_ADD_OVERWRITE);
    // Drops whatever building the model logged, so that the count below covers the read alone.
    log.Clear();
    EXPECT_EQ(m.config->ReadFromParameterTree(tree), c.code);
    if (c.code != ZORVA_OK) {
      // Exactly one entry is required even where the message is empty. The ASSERT also guards the
      // index 0 below; when it fails it ends the whole test, not just this row.
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].message, c.message);
      EXPECT_EQ(log.Entries()[0].function, "RandomForest::Configuration::_Impl::ReadFromParameterTree");
    }
    EXPECT_EQ(m.config->GetTreeType(), c.type);
    EXPECT_EQ(m.config->GetInputDimension(), c.inputs);
    EXPECT_EQ(m.config->GetNumTrees(), c.trees);
    EXPECT_EQ(m.config->GetNumClasses(), c.classes);
  }
}

// Flattens a tree's own parameters to "name=value" strings in stored order, so one comparison
// checks names, values and order together. Subtrees are not visited.
std::vector<std::string> Keys(const mlParameterTree& tree) {
  std::vector<std::string> keys;
  for (const mlParameter* p : tree.Parameters()) {
    keys.push_back(std::string(p->NameCStr()) + "=" +
                   (p->Type() == PARAM_TYPE_STRING ? std::string(p->GetString())
                                                   : std::to_string(p->GetValue_int64(-1, nullptr))));
  }
  return keys;
}

TEST(RfConfiguration, WritesDefaultsInOrderAndDescribesItself) {
  Model m;
  mlParameterTree tree("Configuration");
  // This key is absent from the list expected below, so writing has to empty the tree before it
  // adds its own values.
  tree.AddParameter(Int64Parameter("stale", 1), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(m.config->WriteToParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(Keys(tree), (std::vector<std::string>{"inputDimension=2", "numTrees=50", "TreeType=TREE_TYPE_CLASSIFIER",
                                                  "numClasses=2"}));
  mlString text;
  m.config->GetDescription(text);
  EXPECT_STREQ(text.CStr(), "classifier, 50 trees, 2 classes");
  mlString engine;
  m.config->GetDefaultEngineName(engine);
  EXPECT_STREQ(engine.CStr(), "rf_fp64_engine");

  // Counts of 1 take the singular in the description, for trees and classes separately. This also
  // shows that a classifier with a single class is accepted.
  mlParameterTree one("Configuration");
  one.AddParameter(mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), PARAM_ADD_OVERWRITE);
  one.AddParameter(Int64Parameter("inputDimension", 1), PARAM_ADD_OVERWRITE);
  one.AddParameter(Int64Parameter("numTrees", 1), PARAM_ADD_OVERWRITE);
  one.AddParameter(Int64Parameter("numClasses", 1), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(m.config->ReadFromParameterTree(one), ZORVA_OK);
  m.config->GetDescription(text);
  EXPECT_STREQ(text.CStr(), "classifier, 1 tree, 1 class");

  // A regressor writes no numClasses, yet its description still mentions the 2 classes it holds by
  // default.
  Model r;
  mlParameterTree regressor("Configuration");
  regressor.AddParameter(mlParameter("TreeType", "TREE_TYPE_REGRESSOR"), PARAM_ADD_OVERWRITE);
  regressor.AddParameter(Int64Parameter("inputDimension", 3), PARAM_ADD_OVERWRITE);
  regressor.AddParameter(Int64Parameter("numTrees", 4), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(r.config->ReadFromParameterTree(regressor), ZORVA_OK);
  mlParameterTree written("Configuration");
  ASSERT_EQ(r.config->WriteToParameterTree(written), ZORVA_OK);
  EXPECT_EQ(Keys(written),
            (std::vector<std::string>{"inputDimension=3", "numTrees=4", "TreeType=TREE_TYPE_REGRESSOR"}));
  r.config->GetDescription(text);
  EXPECT_STREQ(text.CStr(), "regressor, 4 trees, 2 classes");
}

// Both configurations read from the same tree, changed between the reads. With 3 classes against 7
// they still compare equal; with 4 trees against 5 they do not.
TEST(RfConfiguration, ComparesTypeInputsAndTreesOnly) {
  Model a, b;
  mlParameterTree tree("Configuration");
  tree.AddParameter(mlParameter("TreeType", "TREE_TYPE_CLASSIFIER"), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("inputDimension", 3), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("numTrees", 4), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("numClasses", 3), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(a.config->ReadFromParameterTree(tree), ZORVA_OK);
  // Overwrites the value in the shared tree. It affects only what b reads next, since a has done
  // its reading.
  tree.AddParameter(Int64Parameter("numClasses", 7), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(b.config->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_TRUE(a.config->IsEqual(*b.config));
  tree.AddParameter(Int64Parameter("numTrees", 5), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(b.config->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_FALSE(a.config->IsEqual(*b.config));
}

// The steps depend on their order: the name checks run while the configuration is still open, then
// adding the engine fixes it, and the refusals after that rely on it being fixed.
TEST(RfConfiguration, ItsOnlyChildIsTheEngineAndCreatingItFixesIt) {
  LogCapture log;
  Model m;
  uint64_t mask = 0;
  EXPECT_FALSE(
      m.config->COC_CheckChildComponentCreationRequirements_Internal("multi_engine_io_distributor", &mask, nullptr));
  // The upper-case spelling is accepted, so names are matched without regard to case. The mask
  // tells the caller which kind of child the name stands for.
  EXPECT_TRUE(m.config->COC_CheckChildComponentCreationRequirements_Internal("RF_FP64_ENGINE", &mask, nullptr));
  EXPECT_EQ(mask, mlMachineLearningModel::kMaskEngine);
  ComposeableObject* child = nullptr;
  // An engine name of another family is refused at creation, too, not only by the check above.
  EXPECT_EQ(m.config->COC_CreateChildComponent_Internal("mlp_fp32_engine", &child, nullptr),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
  ASSERT_EQ(m.model->AddEngine("rf_fp64_engine", nullptr), ZORVA_OK);
  EXPECT_TRUE(m.config->IsFixed());
  auto* engine = dynamic_cast<RandomForest::FP64Engine*>(m.model->GetActiveEngine());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetStatus(), ZORVA_OK);
  // Nothing has been read into the configuration, so the engine must have taken the defaults, 50
  // trees and 2 inputs, from it.
  EXPECT_EQ(engine->GetNumTrees(), 50u);
  EXPECT_EQ(engine->GetInputDimension(), 2u);
  mlParameterTree tree("Configuration");
  tree.AddParameter(mlParameter("TreeType", "TREE_TYPE_REGRESSOR"), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("inputDimension", 3), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64Parameter("numTrees", 4), PARAM_ADD_OVERWRITE);
  // The same kind of document is accepted by an open configuration, so the refusal here comes from
  // the fixed state. The type staying classifier shows that nothing was taken over.
  EXPECT_EQ(m.config->ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(m.config->GetTreeType(), RandomForest::TREE_TYPE_CLASSIFIER);
  // SetDefaults answers OK even on a fixed configuration. The tree count was 50 before the call
  // and has to be 50 after it.
  ASSERT_EQ(m.config->SetDefaults(), ZORVA_OK);
  EXPECT_EQ(m.config->GetNumTrees(), 50u);
  // The identifier makes one configuration only.
  ComposeableObject* second = nullptr;
  // The configuration's parent is the identifier, which already has its one configuration and so
  // refuses a second.
  ComposeableObject* identifier = m.config->GetParent();
  ASSERT_NE(identifier, nullptr);
  EXPECT_EQ(identifier->COC_CreateChildComponent_Internal("configuration", &second, nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
}

}  // namespace

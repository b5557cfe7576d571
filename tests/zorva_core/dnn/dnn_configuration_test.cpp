// dnn_configuration_test.cpp - the DNN configuration: its graph read,
// validated and written back, its refusals, the engine no model ever gets,
// and comparison.
#include "zorva_core/dnn/dnn_configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/dnn/dnn_cpu_engine.h"
#include "zorva_core/dnn/dnn_test_model.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::dnn::BuildModel;
using zorva_test::dnn::BuildSmallGraph;
using zorva_test::dnn::Config;
using zorva_test::dnn::GraphConfigurationTree;
using zorva_test::graph::BuildGraphOfEveryKind;

TEST(DnnConfiguration, ReadsValidatesAndWritesItsGraph) {
  ScopedLeakCheck leaks;
  {
    mlMachineLearningModel model;
    ASSERT_EQ(model.CreateModel("deep_neural_network"), ZORVA_OK);
    DeepNeuralNetwork::Configuration* config = Config(model);
    ASSERT_NE(config, nullptr);
    mlString engine;
    config->GetDefaultEngineName(engine);
    EXPECT_STREQ(engine.CStr(), "dnn_cpu_mkldnn_engine");
    {
      LogCapture log;
      EXPECT_EQ(config->ValidateConfiguration(), ZORVA_ERROR_CONFIGURATION_INVALID) << "an empty graph";
      mlParameterTree out("Configuration");
      // The write makes its own check: it logs one entry under its own function and none from
      // ValidateConfiguration, hence two entries in total.
      EXPECT_EQ(config->WriteToParameterTree(out), ZORVA_ERROR_CONFIGURATION_INVALID);
      // Empty messages: function, file and line name each refusal.
      ASSERT_EQ(log.Entries().size(), 2u);
      EXPECT_EQ(log.Entries()[0].function, "DeepNeuralNetwork::Configuration::ValidateConfiguration");
      EXPECT_EQ(log.Entries()[1].function, "DeepNeuralNetwork::Configuration::_Impl::WriteToParameterTree");
      for (const auto& e : log.Entries()) {
        EXPECT_EQ(e.message, "");
        EXPECT_EQ(e.file, "dnn_configuration.cpp");
      }
      // Different lines show that the two refusals come from two places in the source, which is
      // what tells them apart when the messages are empty.
      EXPECT_NE(log.Entries()[0].line, log.Entries()[1].line);
    }

    mlParameterTree tree("Configuration");
    GraphConfigurationTree(&BuildGraphOfEveryKind, tree);
    ASSERT_EQ(config->ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_EQ(config->ValidateConfiguration(), ZORVA_OK);
    EXPECT_EQ(config->GetGraph()->Nodes().Size(), 34u);
    mlParameterTree written("Configuration");
    // An entry that is not part of the configuration. The dumps below match only if the write
    // clears the target tree before filling it.
    written.AddParameter(mlParameter("stale", "cleared"), PARAM_ADD_OVERWRITE);
    ASSERT_EQ(config->WriteToParameterTree(written), ZORVA_OK);
    EXPECT_EQ(DumpTree(written), DumpTree(tree));
  }
}

TEST(DnnConfiguration, RefusedReadsLeaveNoGraph) {
  ScopedLeakCheck leaks;
  {
    mlMachineLearningModel model;
    // Starts from a model that already has a graph, so the zero nodes after the failed read show
    // that the old graph was dropped, not kept.
    BuildModel(model, &BuildSmallGraph);
    DeepNeuralNetwork::Configuration* config = Config(model);
    LogCapture log;
    mlParameterTree noGraph("Configuration");
    EXPECT_EQ(config->ReadFromParameterTree(noGraph), ZORVA_ERROR_CONFIGURATION_INVALID);
    EXPECT_EQ(config->GetGraph()->Nodes().Size(), 0u);

    // One node on one edge: the graph reader's 16, and nothing kept.
    mlParameterTree tree("Configuration");
    GraphConfigurationTree(&BuildSmallGraph, tree);
    mlParameterTree* graph = tree.FindSubtree("ComputationalGraph");
    mlParameter one("numEdges");
    one.SetValue_int64(1);
    // The two edits belong together: the edge count goes down to 1, and the node's output then
    // names "x", so that it does not ask for a second edge.
    graph->FindSubtree("EdgeTensors")->AddParameter(one, PARAM_ADD_OVERWRITE);
    graph->FindSubtree("ComputationNodes/Node0")->AddParameter(mlParameter("output0", "x"), PARAM_ADD_OVERWRITE);
    // A graph that is present but refused passes on the graph reader's own code, unlike the
    // missing graph above, which gives ZORVA_ERROR_CONFIGURATION_INVALID.
    EXPECT_EQ(config->ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(config->GetGraph()->Edges().Size(), 0u);

    // A fixed configuration refuses to read and keeps its graph on SetDefaults.
    mlParameterTree good("Configuration");
    GraphConfigurationTree(&BuildSmallGraph, good);
    ASSERT_EQ(config->ReadFromParameterTree(good), ZORVA_OK);
    // Must come after the successful read, because a fixed configuration accepts none. The same
    // tree is then read again, so its refusal can only come from the fixed state.
    config->SetFixed(true);
    EXPECT_EQ(config->ReadFromParameterTree(good), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    // SetDefaults reports success although it leaves the graph alone; the single node below proves
    // that.
    EXPECT_EQ(config->SetDefaults(), ZORVA_OK);
    EXPECT_EQ(config->GetGraph()->Nodes().Size(), 1u);
  }
}

TEST(DnnConfiguration, NoEngineIsEverCreated) {
  ScopedLeakCheck leaks;
  {
    mlMachineLearningModel model;
    BuildModel(model, &BuildSmallGraph);
    DeepNeuralNetwork::Configuration* config = Config(model);
    LogCapture log;
    EXPECT_EQ(model.AddEngine("dnn_cpu_mkldnn_engine", nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(model.GetActiveEngine(), nullptr);
    // A refused engine must not leave the configuration fixed, or it could no longer be read.
    EXPECT_FALSE(config->IsFixed());
    bool named = false;
    for (const auto& e : log.Entries()) {
      // Looks through all entries for a message that starts with this text, so other entries
      // logged on the way do no harm.
      named = named || e.message.find("Component 'dnn_cpu_mkldnn_engine' cannot be created") == 0;
    }
    EXPECT_TRUE(named);

    // The configuration's own checks: the engine while valid, never a
    // distributor.
    uint64_t mask = 0;
    // The engine's name is matched without regard to case, and the mask receives the component
    // type.
    EXPECT_TRUE(config->COC_CheckChildComponentCreationRequirements_Internal("DNN_CPU_MKLDNN_ENGINE", &mask, nullptr));
    EXPECT_EQ(mask, mlMachineLearningModel::kMaskEngine);
    EXPECT_FALSE(
        config->COC_CheckChildComponentCreationRequirements_Internal("multi_engine_io_distributor", &mask, nullptr));
    ComposeableObject* child = nullptr;
    EXPECT_EQ(config->COC_CreateChildComponent_Internal("multi_engine_io_distributor", &child, nullptr),
              ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(child, nullptr);
  }
}

TEST(DnnConfiguration, ConfigurationsWithValidGraphsCompareEqual) {
  ScopedLeakCheck leaks;
  {
    mlMachineLearningModel a;
    mlMachineLearningModel b;
    BuildModel(a, &BuildSmallGraph);
    BuildModel(b, &BuildGraphOfEveryKind);
    // The two graphs differ, with 1 node against 34, yet the configurations are equal: the
    // comparison asks whether the graphs are valid, not what they contain.
    EXPECT_TRUE(Config(a)->IsEqual(*Config(b)));
    LogCapture log;
    mlParameterTree none("Configuration");
    // The failed read is the means here: it empties b's graph, so b no longer validates and the
    // comparison turns false.
    EXPECT_NE(Config(b)->ReadFromParameterTree(none), ZORVA_OK);
    EXPECT_FALSE(Config(a)->IsEqual(*Config(b))) << "an empty graph does not validate";
  }
}

}  // namespace

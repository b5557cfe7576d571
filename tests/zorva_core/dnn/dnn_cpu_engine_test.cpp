// dnn_cpu_engine_test.cpp - the deactivated CPU engine, constructed
// directly (no model creates one): every operation's refusal.
#include "zorva_core/dnn/dnn_cpu_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/dnn/dnn_test_model.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

TEST(DnnCpuEngine, NeverReadyAndRefusesEverything) {
  ScopedLeakCheck leaks;
  {
    mlMachineLearningModel model;
    zorva_test::dnn::BuildModel(model, &zorva_test::dnn::BuildSmallGraph);
    // The model is declared first and so outlives the engine, which is built on it and on its
    // configuration.
    DeepNeuralNetwork::CpuEngine engine(&model, model.GetConfiguration());
    EXPECT_FALSE(engine.IsReady());
    EXPECT_FALSE(engine.COC_IsValid());
    EXPECT_EQ(engine.GetStatus(), ZORVA_ERROR_BUILD_DEACTIVATED);
    EXPECT_EQ(engine.GetBatchRows(), 1u);
    EXPECT_EQ(engine.GetMaxConcurrency(), 1u);
    // Starts as "x" so that the empty result shows the call clears the text and does not merely
    // leave it alone.
    mlString learner("x");
    engine.GetDefaultLearnerName(learner);
    EXPECT_STREQ(learner.CStr(), "");

    LogCapture log;
    mlParameterTree tree("Parameters");
    IODataBuffers buffers;
    IODataSpecification spec;
    mlIOTransformation trafo;
    ComposeableObject* child = nullptr;
    const struct {
      const char* operation;
      // Each call is stored and runs only in the loop below, after the log has been cleared. The
      // lambdas capture by reference, so the objects they use must be declared before the table
      // and outlive it.
      std::function<mlReturnCode()> call;
      mlReturnCode code;
    } cases[] = {
        {"Predict", [&] { return engine.Predict(buffers, 0u, 0u); }, ZORVA_ERROR_WRONG_STATE_OR_MODE},
        {"Predict by reference", [&] { return engine.Predict(buffers, "a", 0u); }, ZORVA_ERROR_NOT_IMPLEMENTED},
        {"WriteToParameterTree", [&] { return engine.WriteToParameterTree(tree, nullptr); },
         ZORVA_ERROR_WRONG_STATE_OR_MODE},
        {"ExportToComputationalGraph",
         [&] {
           // The graph is made within the call and owned there, so it is released when the lambda
           // returns.
           mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph(""));
           return engine.ExportToComputationalGraph(*graph);
         },
         ZORVA_ERROR_WRONG_STATE_OR_MODE},
        {"GetIODataSpecification", [&] { return engine.GetIODataSpecification(spec); }, ZORVA_ERROR_NOT_IMPLEMENTED},
        {"RandomizeParameters", [&] { return engine.RandomizeParameters(nullptr); }, ZORVA_ERROR_WRONG_STATE_OR_MODE},
        {"SetOptions", [&] { return engine.SetOptions(tree); }, ZORVA_ERROR_NOT_IMPLEMENTED},
        {"SetIOTransformation", [&] { return engine.SetIOTransformation(trafo); }, ZORVA_ERROR_NOT_IMPLEMENTED},
        {"COC_CreateChildComponent_Internal",
         [&] { return engine.COC_CreateChildComponent_Internal("x", &child, nullptr); },
         ZORVA_ERROR_WRONG_STATE_OR_MODE},
    };
    // The refusals carry no message: function, code, file and line name them.
    std::set<int32_t> lines;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.operation);
      // Clearing before each call makes the single entry checked below belong to this operation
      // alone.
      log.Clear();
      EXPECT_EQ(c.call(), c.code);
      // Has to stop the test on failure, since the next lines read the first entry.
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].code, c.code);
      // By reference the engine interface's default answers, with its message.
      if (std::string(c.operation) != "Predict by reference") {
        EXPECT_EQ(log.Entries()[0].message, "");
        EXPECT_EQ(log.Entries()[0].file, "dnn_cpu_engine.cpp");
        lines.insert(log.Entries()[0].line);
      }
    }
    // A set keeps equal lines once, so two refusals sharing a line would make it smaller. Nine
    // cases less the one by reference leave 8 lines.
    EXPECT_EQ(lines.size(), std::size(cases) - 1) << "each refusal at its own line";
    // The log now holds just the last case's entry, so COC_CreateChildComponent_Internal has to
    // stay at the end of the table.
    EXPECT_EQ(log.Entries().back().function, "DeepNeuralNetwork::CpuEngine::COC_CreateChildComponent_Internal");
    EXPECT_FALSE(engine.COC_CheckChildComponentCreationRequirements_Internal("x", nullptr, nullptr));
    // Even a comparison with itself is false.
    EXPECT_FALSE(engine.IsEqual(engine));

    // Reading only checks the engine's name (empty when "engine" is absent;
    // an engine built outside the container has no object name).
    ASSERT_STREQ(engine.GetName().CStr(), "");
    // Succeeds because the tree still has no "engine" entry and the engine's own name is empty
    // too. Once the entry is added the names differ and the same call fails, so the order of the
    // two reads matters.
    EXPECT_EQ(engine.ReadFromParameterTree(tree), ZORVA_OK);
    tree.AddParameter(mlParameter("engine", "dnn_cpu_mkldnn_engine"), PARAM_ADD_OVERWRITE);
    EXPECT_EQ(engine.ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  }
}

}  // namespace

// mlp_graph_export_test.cpp - the MLP engines exported into a computational
// graph: the graph's structure, its Scaler nodes, and on the scikit-learn
// fixtures the graph evaluated by the tests' reference evaluator against the
// engines' own predictions (and the ONNX form checked with python3-onnx).
#include "zorva_core/mlp/mlp_graph_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mlp_test_model.h"
#include "sklearn_fixtures.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/graph/onnx_form_check.h"
#include "zorva_core/graph/reference_evaluator.h"
#include "zorva_core/model/hl_prediction.h"

namespace {

using MlpNeuralNetwork::FP32Engine;
using MlpNeuralNetwork::FP64Engine;
using zorva_test::MlpLayer;
using zorva_test::MlpTestModel;
using zorva_test::graph::ReferenceEvaluator;
using zorva_test::graph::Tensor;

// A missing edge records a failure and yields an empty list, so the caller's comparison fails too
// and the test goes on without touching a null pointer.
std::vector<int32_t> DimsOf(const mlCompGraph& graph, const char* edge) {
  const mlCompGraph::TensorEdge* e = graph.FindTensorEdge(edge);
  EXPECT_NE(e, nullptr) << edge;
  return e != nullptr ? std::vector<int32_t>(e->Dims().begin(), e->Dims().end()) : std::vector<int32_t>{};
}

// Returns the operator's type name, or "none" for a missing node, so a comparison fails with
// readable text.
std::string OperatorOf(const mlCompGraph& graph, const char* node) {
  const mlCompGraph::ComputationNode* n = graph.FindNode(node);
  return n != nullptr ? FindOperatorInfoByType(n->Operator()->Type())->typeName : "none";
}

// Keeps the order of the node's inputs, which matters because operators tell data, weights and
// bias apart by position. The node must exist, as its pointer is used without a check.
std::vector<std::string> InputsOf(const mlCompGraph& graph, const char* node) {
  std::vector<std::string> names;
  for (const auto* e : graph.FindNode(node)->Inputs()) names.push_back(e->Name().CStr());
  return names;
}

TEST(MlpGraphExport, ActivationsMapToOperators) {
  // Indexed by activation code, so it needs an entry for each code up to kActivationFunctionLast.
  // Code 0 has no operator and maps to 0.
  const int32_t expected[] = {
      0,          CG_OP_ABS,     CG_OP_COS, CG_OP_EXP,     CG_OP_IDENTITY, CG_OP_LOGSOFTMAX, CG_OP_RELU,
      CG_OP_SIGN, CG_OP_SIGMOID, CG_OP_SIN, CG_OP_SOFTMAX, CG_OP_SOFTPLUS, CG_OP_SOFTSIGN,   CG_OP_TANH};
  for (uint32_t code = 0; code <= kActivationFunctionLast; ++code) {
    EXPECT_EQ(MlpNeuralNetwork::TranslateActFnToOperatorType(code), expected[code]) << code;
  }
  // Code 14 lies one past the table's last index, 13, and must give the same 0 as code 0 instead
  // of some operator.
  EXPECT_EQ(MlpNeuralNetwork::TranslateActFnToOperatorType(14), 0);
}

TEST(MlpGraphExport, TwoLayersWithBias) {
  zorva_test::ScopedLeakCheck leaks;
  {
    MlpTestModel m(2, true, {MlpLayer{3, ACT_FN_RELU}, MlpLayer{1, ACT_FN_IDENTITY}});
    ASSERT_EQ(m.AddEngine("mlp_fp64_engine"), ZORVA_OK);
    auto* engine = m.Engine<FP64Engine>("mlp_fp64_engine");
    ASSERT_NE(engine, nullptr);
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("mlp"));
    ASSERT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_OK);

    // Data edges are row vectors with a leading 1, and weights are stored as inputs by neurons:
    // {1, 2} times {2, 3} gives the {1, 3} of layer_1. The edge count of 8 equals the table's
    // length, so an additional edge would fail the test.
    const struct {
      const char* edge;
      std::vector<int32_t> dims;
    } edges[] = {{"input", {1, 2}},       {"weights_1", {2, 3}}, {"bias_1", {1, 3}}, {"layer_1", {1, 3}},
                 {"layer_1_act", {1, 3}}, {"weights_2", {3, 1}}, {"bias_2", {1, 1}}, {"layer_2", {1, 1}}};
    EXPECT_EQ(graph->Edges().Size(), 8u);
    for (const auto& e : edges) EXPECT_EQ(DimsOf(*graph, e.edge), e.dims) << e.edge;
    // Two layers and one activation make three nodes. The identity activation of layer 2 gets no
    // node, which is why the graph's output is "layer_2" and not "layer_2_act".
    EXPECT_EQ(graph->Nodes().Size(), 3u);
    EXPECT_EQ(OperatorOf(*graph, "mlp_layer_1"), "CG_OP_GEMM");
    EXPECT_EQ(OperatorOf(*graph, "activation_1"), "CG_OP_RELU");
    EXPECT_EQ(OperatorOf(*graph, "mlp_layer_2"), "CG_OP_GEMM");
    EXPECT_EQ(InputsOf(*graph, "mlp_layer_2"), (std::vector<std::string>{"layer_1_act", "weights_2", "bias_2"}));
    mlVector<mlCompGraph::TensorEdge*> outputs;
    graph->GetOutputEdges(outputs);
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_STREQ(outputs[0]->Name().CStr(), "layer_2");

    // weights_1 (i, j) = weight (j, i) of layer 1, rounded to float; the bias
    // is the last column.
    const auto& w = engine->GetWeights(0);
    const float* data = static_cast<const float*>(graph->FindTensorEdge("weights_1")->InitData());
    const float* bias = static_cast<const float*>(graph->FindTensorEdge("bias_1")->InitData());
    for (uint32_t i = 0; i < 2; ++i) {
      // The exported matrix is the transpose of the engine's, whose rows are neurons. For i = 1
      // and j = 2, data[5] must equal Row(2)[1], the weight from the second input to the third
      // neuron.
      for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(data[i * 3 + j], static_cast<float>(w.Row(j)[i]));
    }
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(bias[j], static_cast<float>(w.Row(j)[2]));

    // A second export into the same graph gives the same graph.
    mlParameterTree first("ComputationalGraph");
    ASSERT_EQ(graph->WriteToParameterTree(first), ZORVA_OK);
    // The graph is already filled here. An export that added to the old content instead of
    // replacing it would show up as a difference between the two dumps.
    ASSERT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_OK);
    mlParameterTree second("ComputationalGraph");
    ASSERT_EQ(graph->WriteToParameterTree(second), ZORVA_OK);
    EXPECT_EQ(zorva_test::DumpTree(second), zorva_test::DumpTree(first));
  }
}

TEST(MlpGraphExport, WithoutBiasAndWithTransformations) {
  zorva_test::ScopedLeakCheck leaks;
  {
    // Softmax on the last layer, unlike identity, keeps its own node, so the network's result is
    // on "layer_2_act".
    MlpTestModel m(2, false, {MlpLayer{3, ACT_FN_TANH}, MlpLayer{2, ACT_FN_SOFTMAX}});
    // Both arrays serve the input and the output transformation, which works because the network
    // has two inputs and two outputs.
    const double inScalings[] = {2, 4};
    const double inOffsets[] = {1, -2};
    mlIOTransformation& trafo = m.Model().GetAuxiliarySpecs().GetIOTransformation();
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.input, inScalings, inOffsets, 2), ZORVA_OK);
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(trafo.output, inScalings, inOffsets, 2), ZORVA_OK);
    ASSERT_EQ(m.AddEngine("mlp_fp32_engine"), ZORVA_OK);
    auto* engine = m.Engine<FP32Engine>("mlp_fp32_engine");
    ASSERT_NE(engine, nullptr);
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("mlp"));
    ASSERT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_OK);
    // Without a bias the layer becomes a plain matrix product, and no bias edge may be left in the
    // graph.
    EXPECT_EQ(OperatorOf(*graph, "mlp_layer_1"), "CG_OP_MATMUL");
    EXPECT_EQ(OperatorOf(*graph, "activation_2"), "CG_OP_SOFTMAX");
    EXPECT_EQ(graph->FindTensorEdge("bias_1"), nullptr);
    EXPECT_EQ(InputsOf(*graph, "input_scaler"), (std::vector<std::string>{"input"}));
    // The scaler sits in front of the first layer, which now reads "scaled_input" in place of
    // "input"; the output scaler follows the last activation in the same way.
    EXPECT_EQ(InputsOf(*graph, "mlp_layer_1"), (std::vector<std::string>{"scaled_input", "weights_1"}));
    EXPECT_EQ(InputsOf(*graph, "output_scaler"), (std::vector<std::string>{"layer_2_act"}));
    EXPECT_EQ(DimsOf(*graph, "scaled_input"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(DimsOf(*graph, "scaled_output"), (std::vector<int32_t>{1, 2}));
    const auto* scaler = static_cast<const mlCGOperator_Scaler*>(graph->FindNode("input_scaler")->Operator());
    // The Scaler subtracts its offset before it multiplies, so scaling * x + offset is rewritten
    // with -offset / scaling. For 2x + 1 that is -1 / 2 = -0.5, and for 4x - 2 it is 2 / 4 = 0.5.
    EXPECT_EQ(scaler->GetOffsets()[0], -0.5);
    EXPECT_EQ(scaler->GetOffsets()[1], 0.5);
  }
}

TEST(MlpGraphExport, ATransformationWithAZeroScalingIsRefused) {
  zorva_test::ScopedLeakCheck leaks;
  zorva_test::LogCapture log;
  {
    MlpTestModel m(2, true, {MlpLayer{1, ACT_FN_IDENTITY}});
    // The second input has scaling 0 and offset 1, so the Scaler offset -offset / scaling has no
    // finite value. Setting the transformation and adding the engine both succeed; the export is
    // the step that must refuse.
    const double scalings[] = {1, 0};
    const double offsets[] = {0, 1};
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(m.Model().GetAuxiliarySpecs().GetIOTransformation().input, scalings,
                                                  offsets, 2),
              ZORVA_OK);
    ASSERT_EQ(m.AddEngine("mlp_fp64_engine"), ZORVA_OK);
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("mlp"));
    EXPECT_EQ(m.Engine<FP64Engine>("mlp_fp64_engine")->ExportToComputationalGraph(*graph),
              ZORVA_ERROR_INVALID_PARAMETERS);
  }
}

// --- scikit-learn fixtures ---------------------------------------------------------------

class MlpGraphExportFixture : public testing::TestWithParam<const char*> {};

// For each fixture the test runs both engines over all samples, exports the active engine to a
// graph, evaluates that graph sample by sample and compares the result with the engine's
// prediction and with the fixture's reference output.
TEST_P(MlpGraphExportFixture, TheGraphComputesWhatTheEnginesPredict) {
  using namespace zorva_test::sklearn;
  zorva_test::EnsureMlpFamily();
  Fixture fixture;
  // A fatal assertion inside a helper only returns from that helper. The wrapper ends this test as
  // well, so a half-loaded fixture is never used.
  ASSERT_NO_FATAL_FAILURE(LoadFixture(GetParam(), fixture));
  const Network& net = fixture.net;
  const Cases& cases = fixture.cases;
  const std::string& document = fixture.document;
  std::vector<double>& x = fixture.x;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = mlHL_Prediction::LoadModelFromString(
      mlString(document.data(), document.size()), mlString("xml"), mlString(""), static_cast<int32_t>(cases.inputs),
      static_cast<int32_t>(cases.outputs), mlString("mlp_neural_network"), 1, 1, &error);
  ASSERT_EQ(error, ZORVA_OK);
  mlHL_Prediction& p = *handle.Get();
  const uint32_t samples = static_cast<uint32_t>(cases.x.size());

  ReferenceEvaluator evaluator;
  for (const char* engine : {"mlp_fp64_engine", "mlp_fp32_engine"}) {
    SCOPED_TRACE(engine);
    const bool fp32 = std::string(engine) == "mlp_fp32_engine";
    ASSERT_EQ(p.GetModel()->SetActiveEngine(engine), ZORVA_OK);
    // Set again after each engine switch, because it applies to the engine that is active at the
    // time, and before both the prediction and the export.
    ASSERT_EQ(p.GetModel()->SetActiveEngineIOTransformation(p.GetModel()->GetAuxiliarySpecs().GetIOTransformation()),
              ZORVA_OK);
    // Flat, one sample after another: with 3 outputs, output 1 of sample 2 is at 2 * 3 + 1 = 7.
    std::vector<double> predicted(samples * cases.outputs);
    IODataBuffers b;
    b.input = x.data();
    b.inputCount = static_cast<uint32_t>(x.size());
    // Both engines read and write doubles here, whatever type they compute in, so the same inputs
    // and comparisons serve both.
    b.inputType = IO_TYPE_FP64;
    b.output = predicted.data();
    b.outputCount = static_cast<uint32_t>(predicted.size());
    b.outputType = IO_TYPE_FP64;
    ASSERT_EQ(p.Predict(b, 0, 0), ZORVA_OK);

    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph(GetParam()));
    ASSERT_EQ(p.GetModel()->GetActiveEngine()->ExportToComputationalGraph(*graph), ZORVA_OK);
    mlVector<mlCompGraph::TensorEdge*> inputs, outputs;
    graph->GetInputEdges(inputs);
    graph->GetOutputEdges(outputs);
    ASSERT_EQ(inputs.Count(), 1u);
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_EQ(std::vector<int32_t>(outputs[0]->Dims().begin(), outputs[0]->Dims().end()),
              (std::vector<int32_t>{1, static_cast<int32_t>(cases.outputs)}));

    // The graph's input has a leading dimension of 1, so it is run once per sample, while Predict
    // took all samples in one call.
    for (uint32_t i = 0; i < samples; ++i) {
      std::map<std::string, Tensor> values;
      std::string failure;
      ASSERT_TRUE(evaluator.Run(*graph, {{"input", Tensor({1, cases.inputs}, cases.x[i])}}, &values, &failure))
          << failure;
      // The output is looked up by the edge's own name, since that name depends on whether the
      // network ends in a layer, an activation or a scaler.
      const Tensor* y = ReferenceEvaluator::Find(values, outputs[0]->Name().CStr());
      ASSERT_NE(y, nullptr);
      ASSERT_EQ(y->values.size(), cases.outputs);
      // The graph holds the weights as float and computes in double: it is
      // within the fp32 bound of the exact result, as the fp32 engine is.
      const std::vector<double> bound32 = ErrorBound(net, cases.x[i], std::ldexp(1.0, -24));
      const std::vector<double> bound64 = ErrorBound(net, cases.x[i], std::ldexp(1.0, -53));
      for (uint32_t j = 0; j < cases.outputs; ++j) {
        const double engineBound = fp32 ? bound32[j] : bound64[j];
        const double got = y->values[j];
        // Graph and engine may each miss the exact result by their own bound, possibly in opposite
        // directions, so they may differ by the sum. The tiny constant keeps the limit above zero
        // when both bounds are zero.
        EXPECT_LE(std::fabs(got - predicted[i * cases.outputs + j]), bound32[j] + engineBound + 1e-300)
            << "sample " << i << " output " << j << ": graph " << got << ", engine "
            << predicted[i * cases.outputs + j];
        // The limit against the fixture's value is the graph's float bound plus two double bounds,
        // and it is the same whichever engine was exported.
        EXPECT_LE(std::fabs(got - cases.y[i][j]), bound32[j] + 2 * bound64[j] + 1e-300)
            << "sample " << i << " output " << j << ": graph " << got << ", reference " << cases.y[i][j];
      }
    }

    // Limited to the fp32 pass, so the ONNX form is checked once per fixture.
    if (fp32) {
      std::string report;
      const auto check = zorva_test::graph::CheckOnnxForm(*graph, GetParam(), &report);
      std::printf("%s", report.c_str());
      // A skipped check does not fail the test; the report is printed beforehand, so the output
      // still shows what happened.
      if (check != zorva_test::graph::OnnxCheck::kSkipped) {
        EXPECT_EQ(check, zorva_test::graph::OnnxCheck::kPassed) << report;
      }
    }
  }
}

// Uses the fixture's name as the test's suffix. GoogleTest accepts only letters, digits and
// underscores there and needs the suffixes to be unique, so the names in kFixtures must follow
// both rules.
INSTANTIATE_TEST_SUITE_P(Networks, MlpGraphExportFixture, testing::ValuesIn(zorva_test::sklearn::kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

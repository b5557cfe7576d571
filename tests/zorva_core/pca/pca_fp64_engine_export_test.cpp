// pca_fp64_engine_export_test.cpp - the PCA engine exported into a computational graph: edges, nodes and
// initializers, and the graph evaluated by the tests' reference evaluator against the engine's predictions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "../graph/reference_evaluator.h"
#include "../mlp/sklearn_fixtures.h"
#include "pca_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/io_transformation.h"

namespace {

using PrincipalComponentAnalysis::FP64Engine;
using zorva_test::LogCapture;
using zorva_test::PcaTestModel;
using zorva_test::graph::ReferenceEvaluator;
using zorva_test::graph::Tensor;

std::vector<int32_t> DimsOf(const mlCompGraph& graph, const char* edge) {
  const mlCompGraph::TensorEdge* e = graph.FindTensorEdge(edge);
  EXPECT_NE(e, nullptr) << edge;
  return e == nullptr ? std::vector<int32_t>() : std::vector<int32_t>(e->Dims().begin(), e->Dims().end());
}

std::vector<float> DataOf(const mlCompGraph& graph, const char* edge, size_t count) {
  const auto* data = static_cast<const float*>(graph.FindTensorEdge(edge)->InitData());
  return data == nullptr ? std::vector<float>() : std::vector<float>(data, data + count);
}

// "name:type(input,input)->output" of every node, in order.
std::vector<std::string> NodesOf(const mlCompGraph& graph) {
  std::vector<std::string> out;
  for (const auto& node : graph.Nodes()) {
    std::string s = std::string(node.Name().CStr()) + ":" + std::to_string(node.Operator()->Type()) + "(";
    for (uint64_t k = 0; k < node.Inputs().Count(); ++k) {
      s += (k ? "," : "") + std::string(node.Inputs()[k]->Name().CStr());
    }
    s += ")->";
    for (uint64_t k = 0; k < node.Outputs().Count(); ++k) s += node.Outputs()[k]->Name().CStr();
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> EdgesOf(const mlCompGraph& graph) {
  std::vector<std::string> out;
  for (const auto& edge : graph.Edges()) out.push_back(edge.Name().CStr());
  return out;
}

TEST(PcaExport, CentringAndProjectionNodes) {
  zorva_test::ScopedLeakCheck leaks;
  PcaTestModel m(3, 2);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  mlParameterTree tree("Parameters");
  zorva_test::EngineTree(tree, "pca_fp64_engine", {{0.5, -1, 0.1}}, {{1, 2, 3}, {-4, 5, -6}});
  ASSERT_EQ(e->ReadFromParameterTree(tree), ZORVA_OK);
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("pca"));
  // Whatever the graph held before goes.
  graph->AddTensorEdge("stale", true);
  ASSERT_EQ(e->ExportToComputationalGraph(*graph), ZORVA_OK);
  EXPECT_EQ(EdgesOf(*graph),
            (std::vector<std::string>{"input", "mean_vector", "transformation_weights", "tmp", "output"}));
  EXPECT_EQ(NodesOf(*graph), (std::vector<std::string>{
                                 "centering:" + std::to_string(CG_OP_SUB) + "(input,mean_vector)->tmp",
                                 "projection:" + std::to_string(CG_OP_MATMUL) + "(tmp,transformation_weights)->output",
                             }));
  EXPECT_EQ(DimsOf(*graph, "input"), (std::vector<int32_t>{3}));
  EXPECT_EQ(graph->FindTensorEdge("input")->ElementType(), PARAM_TYPE_FP32);
  EXPECT_EQ(DimsOf(*graph, "mean_vector"), (std::vector<int32_t>{3}));
  EXPECT_EQ(DimsOf(*graph, "transformation_weights"), (std::vector<int32_t>{3, 2}));
  EXPECT_TRUE(DimsOf(*graph, "tmp").empty());
  EXPECT_EQ(DimsOf(*graph, "output"), (std::vector<int32_t>{2}));
  EXPECT_EQ(DataOf(*graph, "mean_vector", 3), (std::vector<float>{0.5f, -1.0f, 0.1f}));
  // The projection transposed: (k, j) = projection (j, k).
  EXPECT_EQ(DataOf(*graph, "transformation_weights", 6), (std::vector<float>{1, -4, 2, 5, 3, -6}));
  EXPECT_TRUE(graph->HasInputsAndOutputs());
  // The graph has a tree form.
  mlParameterTree written("ComputationalGraph");
  EXPECT_EQ(graph->WriteToParameterTree(written), ZORVA_OK);

  // Exporting again gives the same graph.
  ASSERT_EQ(e->ExportToComputationalGraph(*graph), ZORVA_OK);
  EXPECT_EQ(graph->Edges().Size(), 5u);
  EXPECT_EQ(graph->Nodes().Size(), 2u);

  // An engine that is not usable leaves the graph as it is.
  PcaTestModel broken(3, 0);
  LogCapture log;
  FP64Engine unusable(&broken.Model(), &broken.Config());
  EXPECT_EQ(unusable.ExportToComputationalGraph(*graph), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(graph->Nodes().Size(), 2u);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PcaExportOfFixtures : public testing::TestWithParam<const char*> {};

// The exported graph, evaluated in double on the float initializers,
// computes what the engine computes, to the rounding of the weights to
// float: the I/O transformations as Scaler nodes around Sub and MatMul.
TEST_P(PcaExportOfFixtures, TheGraphComputesTheEnginesPredictions) {
  const std::string base = std::string(ZORVA_TEST_DATA_DIR) + "/pca/" + GetParam();
  zorva_test::sklearn::Cases cases;
  ASSERT_NO_FATAL_FAILURE(zorva_test::sklearn::ReadCases(base + ".cases.txt", cases));
  const std::string document = ReadFile(base + ".xml");
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle =
      mlHL_Prediction::LoadModelFromString(mlString(document.data(), document.size()), mlString("xml"), mlString(""),
                                           -1, -1, mlString(""), 1, 1, &error);
  ASSERT_EQ(error, ZORVA_OK);
  mlMachineLearningModel* model = handle->GetModel();
  const mlIOTransformation& trafo = model->GetAuxiliarySpecs().GetIOTransformation();
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("pca"));
  ASSERT_EQ(model->GetActiveEngine()->ExportToComputationalGraph(*graph), ZORVA_OK);
  EXPECT_EQ(graph->FindNode("input_scaler") != nullptr, trafo.input.IsSet());
  EXPECT_EQ(graph->FindNode("output_scaler") != nullptr, trafo.output.IsSet());
  const char* last = trafo.output.IsSet() ? "scaled_output" : "output";
  EXPECT_EQ(DimsOf(*graph, last), (std::vector<int32_t>{static_cast<int32_t>(cases.outputs)}));

  const auto* engine = static_cast<const FP64Engine*>(model->GetActiveEngine());
  ReferenceEvaluator evaluator;
  for (size_t s = 0; s < cases.x.size(); ++s) {
    SCOPED_TRACE(testing::Message() << "sample " << s);
    std::vector<double> y(cases.outputs);
    IODataBuffers b;
    b.input = cases.x[s].data();
    b.inputCount = cases.inputs;
    b.inputType = IO_TYPE_FP64;
    b.output = y.data();
    b.outputCount = cases.outputs;
    b.outputType = IO_TYPE_FP64;
    ASSERT_EQ(model->Predict(b, 0u, 0u), ZORVA_OK);
    std::map<std::string, Tensor> values;
    std::string why;
    ASSERT_TRUE(evaluator.Run(*graph, {{"input", Tensor({cases.inputs}, cases.x[s])}}, &values, &why)) << why;
    const Tensor* out = ReferenceEvaluator::Find(values, last);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->values.size(), cases.outputs);
    // The graph holds floats: the weights and the centre, and the Scalers'
    // scales and offsets in their ONNX form. Each term of output j is off
    // by a few units of 2^-24 of |P(j, k)| (|x'_k| + |c_k|), plus what the
    // input Scaler's rounding of a_k x_k + b_k carries; the output Scaler
    // scales that and rounds once more.
    const RowMajorMatrixFP64& p = engine->GetProjection();
    const RowMajorMatrixFP64& c = engine->GetCentre();
    const double u = std::ldexp(1.0, -24);
    for (uint32_t j = 0; j < cases.outputs; ++j) {
      double err = 0;
      for (uint32_t k = 0; k < cases.inputs; ++k) {
        const double ax = engine->GetInputScalings().At(0, k) * cases.x[s][k];
        const double b = engine->GetInputOffsets().At(0, k);
        err += std::fabs(p.At(j, k)) * (2 * u * (std::fabs(ax + b) + std::fabs(c.At(0, k))) +
                                        4 * u * (std::fabs(ax) + std::fabs(b)));
      }
      const double a = engine->GetOutputScalings().At(0, j);
      const double b = engine->GetOutputOffsets().At(0, j);
      const double bound = 2 * (std::fabs(a) * err + 2 * u * (std::fabs(a * y[j]) + std::fabs(b))) + 1e-12;
      EXPECT_NEAR(out->values[j], y[j], bound) << "output " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, PcaExportOfFixtures, testing::Values("pca_plain", "pca_whitened", "pca_standardized"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

// onnx_form_check_test.cpp - the ONNX-form check itself: python3-onnx
// accepts a graph whose shapes differ from ONNX's only in the library's
// deliberate ways (each reported as known), and fails a shape that is simply
// wrong. Skipped with a message when python3-onnx is absent.
#include "zorva_core/graph/onnx_form_check.h"

#include <gtest/gtest.h>

#include <string>

#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::graph::AddInitializer;
using zorva_test::graph::AddNodeTo;
using zorva_test::graph::CheckOnnxForm;
using zorva_test::graph::Dims;
using zorva_test::graph::OnnxCheck;

// x [3, 4] into MatMul with a vector, ArgMax and ReduceSumSquare keeping
// dimensions, Flatten and Relu; every output dimensioned by its operator.
void BuildDifferences(mlCompGraph& graph) {
  graph.AddTensorEdge("x", true)->SetInitData(Dims({3, 4}), PARAM_TYPE_FP32, nullptr, 0);
  AddInitializer<float>(graph, "v", {4}, PARAM_TYPE_FP32, {1, 2, 3, 4});
  AddNodeTo(graph, "matmul", CG_OP_MATMUL, {"x", "v"}, {"m"});
  AddNodeTo(graph, "argmax", CG_OP_ARGMAX, {"x"}, {"am"},
            [](mlParameterTree& t) { mlCGOperator__ArgMinMax::PrepareNodeParameters(t, 1, true, false); });
  AddNodeTo(graph, "flatten", CG_OP_FLATTEN, {"x"}, {"f"});
  AddNodeTo(graph, "rss", CG_OP_REDUCE_SUM_SQUARE, {"x"}, {"s"}, [](mlParameterTree& t) {
    OrderedIntSet axes;
    axes.Insert(1);
    mlCGOperator_ReduceSumSquare::PrepareNodeParameters(t, axes, true);
  });
  AddNodeTo(graph, "relu", CG_OP_RELU, {"x"}, {"r"});
  for (const auto& node : graph.Nodes()) {
    mlTensorDimsList in;
    for (const auto* e : node.Inputs()) in.PushBack(e->Dims());
    mlTensorDimsList out;
    ASSERT_EQ(node.Operator()->ComputeOutputDimension(in, out), ZORVA_OK);
    ASSERT_EQ(node.Outputs()[0]->SetInitData(out[0], 0, nullptr, 0), ZORVA_OK);
  }
}

TEST(OnnxFormCheck, DeliberateDifferencesAreKnown) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("differences"));
  BuildDifferences(*graph);
  std::string report;
  const OnnxCheck check = CheckOnnxForm(*graph, "differences", &report);
  if (check == OnnxCheck::kSkipped) GTEST_SKIP() << report;
  EXPECT_EQ(check, OnnxCheck::kPassed) << report;
  for (const char* line :
       {"m (from MatMul): library [3, 1], ONNX [3] - known", "am (from ArgMax): library [3, 4], ONNX [3, 1] - known",
        "f (from Flatten): library [12], ONNX [3, 4] - known",
        "s (from ReduceSumSquare): library [3, 4], ONNX [3, 1] - known"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  EXPECT_NE(report.find("5 nodes checked, 4 known differences, 0 failures"), std::string::npos) << report;
}

TEST(OnnxFormCheck, AWrongShapeFails) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("wrong"));
  BuildDifferences(*graph);
  graph->Clear();
  graph->AddTensorEdge("x", true)->SetInitData(Dims({3, 4}), PARAM_TYPE_FP32, nullptr, 0);
  graph->AddTensorEdge("r", true)->SetInitData(Dims({9}), 0, nullptr, 0);
  AddNodeTo(*graph, "relu", CG_OP_RELU, {"x"}, {"r"});
  std::string report;
  const OnnxCheck check = CheckOnnxForm(*graph, "wrong", &report);
  if (check == OnnxCheck::kSkipped) GTEST_SKIP() << report;
  EXPECT_EQ(check, OnnxCheck::kFailed) << report;
  EXPECT_NE(report.find("FAILED shape r (from Relu): library [9], ONNX [3, 4]"), std::string::npos) << report;
}

}  // namespace

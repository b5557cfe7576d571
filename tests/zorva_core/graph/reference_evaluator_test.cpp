// reference_evaluator_test.cpp - the tests' graph evaluator against values
// worked out by hand, so the exports' checks rest on a checked reference.
#include "zorva_core/graph/reference_evaluator.h"

#include <gtest/gtest.h>

#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::graph::AddInitializer;
using zorva_test::graph::AddNodeTo;
using zorva_test::graph::ReferenceEvaluator;
using zorva_test::graph::Tensor;

// Runs the whole graph with x as its single input and hands back one named tensor's values as a
// flat, row-major list. Each call starts with a new evaluator and map, so no result carries over
// between checks. A failed run records the error but does not stop the test, and a name that Find
// doesn't know gives an empty list.
std::vector<double> Evaluate(const mlCompGraph& graph, const Tensor& x, const char* output) {
  ReferenceEvaluator evaluator;
  std::map<std::string, Tensor> values;
  std::string error;
  EXPECT_TRUE(evaluator.Run(graph, {{"x", x}}, &values, &error)) << error;
  const Tensor* t = ReferenceEvaluator::Find(values, output);
  return t != nullptr ? t->values : std::vector<double>{};
}

TEST(ReferenceEvaluator, ElementWiseOperators) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  graph->AddTensorEdge("x", true);
  AddInitializer<float>(*graph, "row", {3}, PARAM_TYPE_FP32, {1, 2, 3});
  AddNodeTo(*graph, "add", CG_OP_ADD, {"x", "row"}, {"sum"});  // broadcast over rows
  // Both inputs are the same edge, so one tensor must be able to feed a node twice.
  AddNodeTo(*graph, "mul", CG_OP_MUL, {"sum", "sum"}, {"square"});
  AddNodeTo(*graph, "softmax", CG_OP_SOFTMAX, {"square"}, {"p"});  // axis 0: one row of all
  AddNodeTo(*graph, "relu", CG_OP_RELU, {"x"}, {"r"});
  // The first list is the scale and the second the offset, which is subtracted first: column 0 of
  // row 0 gives (-1 - 1) * 2 = -4, column 2 gives (1 - 0.5) * -1 = -0.5.
  AddNodeTo(*graph, "scaler", CG_OP_SCALER, {"x"}, {"s"}, [](mlParameterTree& t) {
    mlCGOperator_Scaler::PrepareNodeParameters(t, zorva_test::graph::Doubles({2, 1, -1}),
                                               zorva_test::graph::Doubles({1, 0, 0.5}));
  });
  const Tensor x({2, 3}, {-1, 0, 1, 2, -2, 0.5});
  EXPECT_EQ(Evaluate(*graph, x, "sum"), (std::vector<double>{0, 2, 4, 3, 0, 3.5}));
  EXPECT_EQ(Evaluate(*graph, x, "square"), (std::vector<double>{0, 4, 16, 9, 0, 12.25}));
  EXPECT_EQ(Evaluate(*graph, x, "r"), (std::vector<double>{0, 0, 1, 2, 0, 0.5}));
  EXPECT_EQ(Evaluate(*graph, x, "s"), (std::vector<double>{-4, 0, -0.5, 2, -2, 0}));
  const std::vector<double> p = Evaluate(*graph, x, "p");
  double sum = 0;
  for (double v : p) sum += v;
  // The six values add up to 1 together, not per row, because the softmax treats the matrix as one
  // row.
  EXPECT_NEAR(sum, 1.0, 1e-15);
  // The normalising sum cancels in a ratio, leaving exp(16 - 0) from the squares 16 and 0. The
  // tolerance is scaled by the expected value, which is near 8.9 million.
  EXPECT_NEAR(p[2] / p[0], std::exp(16.0), 1e-6 * std::exp(16.0));
}

TEST(ReferenceEvaluator, MatrixProductsAndReductions) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  graph->AddTensorEdge("x", true);
  // w is [3, 2] read transposed: x [2, 2] * w' [2, 3] = [2, 3].
  AddInitializer<float>(*graph, "w", {3, 2}, PARAM_TYPE_FP32, {1, 0, 0, 1, 1, 1});
  AddInitializer<float>(*graph, "b", {3}, PARAM_TYPE_FP32, {10, 20, 30});
  AddInitializer<float>(*graph, "m", {2, 1}, PARAM_TYPE_FP32, {1, -1});
  AddNodeTo(*graph, "gemm", CG_OP_GEMM, {"x", "w", "b"}, {"g"},
            [](mlParameterTree& t) { mlCGOperator_Gemm::PrepareNodeParameters(t, 2, 0.5, false, true); });
  // Each row gives first minus second: 1 - 2 and 3 - 4, both -1.
  AddNodeTo(*graph, "matmul", CG_OP_MATMUL, {"x", "m"}, {"mm"});
  // Sums squares along each row: 1 + 4 = 5 and 9 + 16 = 25.
  AddNodeTo(*graph, "rss", CG_OP_REDUCE_SUM_SQUARE, {"x"}, {"rss"}, [](mlParameterTree& t) {
    OrderedIntSet axes;
    axes.Insert(1);
    mlCGOperator_ReduceSumSquare::PrepareNodeParameters(t, axes, true);
  });
  // No parameters are set here, so this pins the defaults: the search runs along each row and the
  // reduced axis is dropped, leaving dims {2}.
  AddNodeTo(*graph, "argmin", CG_OP_ARGMIN, {"g"}, {"low"});
  // Axis 0 compares the rows column by column: 11 > 7, 18 > 14 and 29 > 21, so index 1 wins three
  // times.
  AddNodeTo(*graph, "argmax", CG_OP_ARGMAX, {"g"}, {"high"},
            [](mlParameterTree& t) { mlCGOperator__ArgMinMax::PrepareNodeParameters(t, 0, false, false); });
  const Tensor x({2, 2}, {1, 2, 3, 4});
  ReferenceEvaluator evaluator;
  std::map<std::string, Tensor> values;
  std::string error;
  // A fatal check, since the lookups below are dereferenced without a null test.
  ASSERT_TRUE(evaluator.Run(*graph, {{"x", x}}, &values, &error)) << error;
  const Tensor* g = ReferenceEvaluator::Find(values, "g");
  EXPECT_EQ(g->dims, (std::vector<int64_t>{2, 3}));
  // 2 * [1, 2, 3] + 0.5 * b, 2 * [3, 4, 7] + 0.5 * b
  EXPECT_EQ(g->values, (std::vector<double>{7, 14, 21, 11, 18, 29}));
  EXPECT_EQ(ReferenceEvaluator::Find(values, "mm")->values, (std::vector<double>{-1, -1}));
  const Tensor* rss = ReferenceEvaluator::Find(values, "rss");
  EXPECT_EQ(rss->dims, (std::vector<int64_t>{2, 1})) << "ONNX keepdims: size 1";
  EXPECT_EQ(rss->values, (std::vector<double>{5, 25}));
  const Tensor* low = ReferenceEvaluator::Find(values, "low");
  EXPECT_EQ(low->dims, (std::vector<int64_t>{2}));
  EXPECT_EQ(low->values, (std::vector<double>{0, 0}));
  EXPECT_EQ(ReferenceEvaluator::Find(values, "high")->values, (std::vector<double>{1, 1, 1}));
}

TEST(ReferenceEvaluator, UnknownOperatorsAndMissingInputsAreReported) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  graph->AddTensorEdge("x", true);
  AddNodeTo(*graph, "relu", CG_OP_RELU, {"x"}, {"y"});
  ReferenceEvaluator evaluator;
  std::map<std::string, Tensor> values;
  std::string error;
  // With no value for x the relu node can never become ready, and Run must fail and name that node
  // instead of looping or skipping it.
  EXPECT_FALSE(evaluator.Run(*graph, {}, &values, &error));
  EXPECT_EQ(error, "node relu never gets its inputs");
  evaluator.Register(CG_OP_RELU, nullptr);
  EXPECT_TRUE(evaluator.Supports(CG_OP_RELU));
  // A separate evaluator, so the Register call above cannot influence the answer. Adding a
  // built-in convolution would make this expectation fail.
  ReferenceEvaluator fresh;
  EXPECT_FALSE(fresh.Supports(CG_OP_CONV));
}

}  // namespace

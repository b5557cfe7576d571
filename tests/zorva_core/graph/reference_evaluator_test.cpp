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
  AddNodeTo(*graph, "add", CG_OP_ADD, {"x", "row"}, {"sum"});      // broadcast over rows
  AddNodeTo(*graph, "mul", CG_OP_MUL, {"sum", "sum"}, {"square"});
  AddNodeTo(*graph, "softmax", CG_OP_SOFTMAX, {"square"}, {"p"});  // axis 0: one row of all
  AddNodeTo(*graph, "relu", CG_OP_RELU, {"x"}, {"r"});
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
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_NEAR(p[2] / p[0], std::exp(16.0), 1e-6 * std::exp(16.0));
}

TEST(ReferenceEvaluator, UnknownOperatorsAndMissingInputsAreReported) {
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  graph->AddTensorEdge("x", true);
  AddNodeTo(*graph, "relu", CG_OP_RELU, {"x"}, {"y"});
  ReferenceEvaluator evaluator;
  std::map<std::string, Tensor> values;
  std::string error;
  EXPECT_FALSE(evaluator.Run(*graph, {}, &values, &error));
  EXPECT_EQ(error, "node relu never gets its inputs");
  evaluator.Register(CG_OP_RELU, nullptr);
  EXPECT_TRUE(evaluator.Supports(CG_OP_RELU));
  ReferenceEvaluator fresh;
  EXPECT_FALSE(fresh.Supports(CG_OP_CONV));
}

}  // namespace

// graph_test_support.h - small builders for graph tests: dimension and
// name lists, and a graph holding every operator kind.
#ifndef TESTS_ZORVA_CORE_GRAPH_GRAPH_TEST_SUPPORT_H
#define TESTS_ZORVA_CORE_GRAPH_GRAPH_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/computational_graph.h"

namespace zorva_test {
namespace graph {

inline mlTensorDims Dims(std::initializer_list<int32_t> values) {
  return mlTensorDims(values.begin(), values.end());
}

inline mlVector<FixedText64> Names(std::initializer_list<const char*> names) {
  mlVector<FixedText64> out;
  for (const char* n : names) out.PushBack(FixedText64(n));
  return out;
}

inline mlVector<double> Doubles(std::initializer_list<double> values) {
  return mlVector<double>(values.begin(), values.end());
}

// An initializer edge whose data lives in the graph's pool.
template <typename T>
void AddInitializer(mlCompGraph& graph, const char* name, std::initializer_list<int32_t> dims, int32_t type,
                    std::initializer_list<T> values) {
  const uint32_t bytes = static_cast<uint32_t>(values.size() * sizeof(T));
  void* data = graph.GetMemoryPool()->Allocate(bytes, alignof(T), mlString());
  ASSERT_NE(data, nullptr);
  std::memcpy(data, values.begin(), bytes);
  mlCompGraph::TensorEdge* edge = graph.AddTensorEdge(name, true);
  ASSERT_NE(edge, nullptr) << name;
  ASSERT_EQ(edge->SetInitData(Dims(dims), type, data, bytes), ZORVA_OK) << name;
}

// A node whose attribute tree `fill` prepares (null: no attributes).
inline void AddNodeTo(mlCompGraph& graph, const char* name, int32_t type, std::initializer_list<const char*> in,
                      std::initializer_list<const char*> out, void (*fill)(mlParameterTree&) = nullptr) {
  for (const char* e : out) graph.AddTensorEdge(e, false);
  mlParameterTree attributes("Attributes");
  if (fill != nullptr) fill(attributes);
  ASSERT_NE(graph.AddNode(name, type, Names(in), Names(out), fill != nullptr ? &attributes : nullptr), nullptr)
      << name;
}

// One node of every operator kind the graph can hold, chained from the
// input "x" [-1, 4] to the 1-D output "y" [4], with FP32 and INT8
// initializers and non-default attributes wherever an operator has them.
inline void BuildGraphOfEveryKind(mlCompGraph& graph) {
  graph.AddTensorEdge("x", true)->SetInitData(Dims({-1, 4}), PARAM_TYPE_FP32, nullptr, 0);
  AddInitializer<float>(graph, "bias", {4}, PARAM_TYPE_FP32, {0.5f, -1.25f, 3.0f, 1e-3f});
  AddInitializer<int8_t>(graph, "codes", {2, 2}, PARAM_TYPE_INT8, {-3, 5, 127, 0});

  AddNodeTo(graph, "scaler", CG_OP_SCALER, {"x"}, {"scaled"}, [](mlParameterTree& t) {
    EXPECT_EQ(mlCGOperator_Scaler::PrepareNodeParameters(t, Doubles({2, 4, 0.5, 1}), Doubles({-0.5, 0.5, 0, 1e300})),
              ZORVA_OK);
  });
  AddNodeTo(graph, "cast", CG_OP_CAST, {"scaled"}, {"cast"},
            [](mlParameterTree& t) { EXPECT_EQ(mlCGOperator_Cast::PrepareNodeParameters(t, PARAM_TYPE_FP64), ZORVA_OK); });
  AddNodeTo(graph, "add", CG_OP_ADD, {"cast", "bias"}, {"sum"}, [](mlParameterTree& t) {
    EXPECT_EQ(mlCGOperator__ElementWiseBinaryFn::PrepareNodeParameters(t, true), ZORVA_OK);
  });
  AddNodeTo(graph, "sub", CG_OP_SUB, {"sum", "codes"}, {"difference"});
  AddNodeTo(graph, "mul", CG_OP_MUL, {"difference", "difference"}, {"square"});
  AddNodeTo(graph, "softmax", CG_OP_SOFTMAX, {"square"}, {"softmax"}, [](mlParameterTree& t) {
    mlParameter axis("axis");
    axis.SetValue_int64(1);
    t.AddParameter(axis, PARAM_ADD_OVERWRITE);
  });
  AddNodeTo(graph, "logsoftmax", CG_OP_LOGSOFTMAX, {"softmax"}, {"u0"},
            [](mlParameterTree& t) { EXPECT_EQ(mlCGOperator_LogSoftMax::PrepareNodeParameters(t, 1), ZORVA_OK); });
  const int32_t unary[] = {CG_OP_ABS,     CG_OP_COS,      CG_OP_EXP,      CG_OP_IDENTITY,
                           CG_OP_RELU,    CG_OP_SIGMOID,  CG_OP_SIGN,     CG_OP_SIN,
                           CG_OP_SOFTPLUS, CG_OP_SOFTSIGN, CG_OP_SQRT,    CG_OP_TANH};
  const char* in = "u0";
  static const char* const kEdges[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u10", "u11", "y"};
  static const char* const kNodes[] = {"abs",     "cos",      "exp",  "identity", "relu", "sigmoid",
                                       "sign",    "sin",      "softplus", "softsign", "sqrt", "tanh"};
  for (int i = 0; i < 12; ++i) {
    graph.AddTensorEdge(kEdges[i], false);
    ASSERT_NE(graph.AddNode(kNodes[i], unary[i], Names({in}), Names({kEdges[i]}), nullptr), nullptr);
    in = kEdges[i];
  }
  graph.FindTensorEdge("y")->SetInitData(Dims({4}), PARAM_TYPE_FP32, nullptr, 0);
}

}  // namespace graph
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_GRAPH_GRAPH_TEST_SUPPORT_H

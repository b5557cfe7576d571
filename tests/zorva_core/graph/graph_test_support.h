// graph_test_support.h - small builders for graph tests: dimension and
// name lists, and a graph holding every operator kind.
#ifndef TESTS_ZORVA_CORE_GRAPH_GRAPH_TEST_SUPPORT_H
#define TESTS_ZORVA_CORE_GRAPH_GRAPH_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/cg_op_argminmax.h"
#include "zorva_core/graph/cg_op_batch_normalization.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/cg_op_gemm.h"
#include "zorva_core/graph/cg_op_reduce_sum_square.h"
#include "zorva_core/graph/cg_op_reshapings.h"
#include "zorva_core/graph/cg_op_svm.h"
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"
#include "zorva_core/graph/computational_graph.h"

namespace zorva_test {
namespace graph {

// Takes the sizes in order, outermost first, with -1 for one not known yet, as in Dims({-1, 4}).
// The list is walked during the call, so a braced literal is fine as the argument.
inline mlTensorDims Dims(std::initializer_list<int32_t> values) { return mlTensorDims(values.begin(), values.end()); }

// Keeps the order given, which matters because a node's inputs are told apart by position:
// Names({"x", "b"}) makes x input 0 and b input 1.
inline mlVector<FixedText64> Names(std::initializer_list<const char*> names) {
  mlVector<FixedText64> out;
  for (const char* n : names) out.PushBack(FixedText64(n));
  return out;
}

// Lets a braced list stand where PrepareNodeParameters expects a vector of doubles; integer
// literals such as {2, 4, 0.5, 1} are converted on the way.
inline mlVector<double> Doubles(std::initializer_list<double> values) {
  return mlVector<double>(values.begin(), values.end());
}

// An initializer edge whose data lives in the graph's pool.
template <typename T>
void AddInitializer(mlCompGraph& graph, const char* name, std::initializer_list<int32_t> dims, int32_t type,
                    std::initializer_list<T> values) {
  // The size follows from T and the number of values: 24 floats make 96 bytes, four int8_t make 4.
  // T and `type` are given separately, so a caller has to keep them matching, float with
  // PARAM_TYPE_FP32 and int8_t with PARAM_TYPE_INT8.
  const uint32_t bytes = static_cast<uint32_t>(values.size() * sizeof(T));
  // The values of the braced list last only as long as the call, while the graph goes on using its
  // data. Taking the memory from the graph's own pool ties its lifetime to the graph, so the test
  // has nothing to free.
  void* data = graph.GetMemoryPool()->Allocate(bytes, alignof(T), mlString());
  // Stops before the copy into a null pointer. The failure leaves this helper only, and the
  // builder that called it carries on.
  ASSERT_NE(data, nullptr);
  std::memcpy(data, values.begin(), bytes);
  mlCompGraph::TensorEdge* edge = graph.AddTensorEdge(name, true);
  ASSERT_NE(edge, nullptr) << name;
  // `dims` must multiply out to the number of values: "gemm_w" is {3, 8} and lists 3 * 8 = 24 of
  // them.
  ASSERT_EQ(edge->SetInitData(Dims(dims), type, data, bytes), ZORVA_OK) << name;
}

// A node whose attribute tree `fill` prepares (null: no attributes).
inline void AddNodeTo(mlCompGraph& graph, const char* name, int32_t type, std::initializer_list<const char*> in,
                      std::initializer_list<const char*> out, void (*fill)(mlParameterTree&) = nullptr) {
  // Only the output edges are created here. The inputs must exist already, as "x", an initializer
  // or the output of an earlier node, so nodes have to be added in the order in which data flows.
  for (const char* e : out) graph.AddTensorEdge(e, false);
  // The tree is a local and gone when this helper returns, so AddNode has to take what it needs
  // from it during the call.
  mlParameterTree attributes("Attributes");
  // `fill` is a plain function pointer, so a lambda passed for it cannot capture anything. That is
  // why the callers declare their arrays inside the lambda.
  if (fill != nullptr) fill(attributes);
  // Without `fill` the node gets a null pointer rather than an empty tree.
  ASSERT_NE(graph.AddNode(name, type, Names(in), Names(out), fill != nullptr ? &attributes : nullptr), nullptr) << name;
}

// Writes `op`'s attributes in both forms, compares them with the expected
// dumps, and reads each form into a fresh operator of the type, which must
// write the same again.
inline void ExpectAttributeForms(const mlCGOperator& op, const std::string& treeForm, const std::string& onnxForm,
                                 const mlParameterTree* factoryTree = nullptr) {
  mlParameterTree tree("Attributes");
  mlParameterTree onnx("Attributes");
  ASSERT_EQ(op.WriteToParameterTree(tree), ZORVA_OK);
  ASSERT_EQ(op.WriteToONNXparameters(onnx), ZORVA_OK);
  // The dumps are compared with literal text before anything is read back. Otherwise a mistake
  // shared by the writer and the reader would cancel out in the round trip.
  EXPECT_EQ(zorva_test::DumpTree(tree), treeForm);
  EXPECT_EQ(zorva_test::DumpTree(onnx), onnxForm);

  // `factoryTree` goes to the factory, not to the reader: an operator type that needs parameters
  // to be created gets them here, and the others leave it null.
  mlOwnedPtr<mlCGOperator> fromTree(mlCGOperator::CreateOperator(op.Type(), factoryTree));
  ASSERT_TRUE(fromTree);
  ASSERT_EQ(fromTree->ReadFromParameterTree(tree), ZORVA_OK);
  mlParameterTree again("Attributes");
  ASSERT_EQ(fromTree->WriteToParameterTree(again), ZORVA_OK);
  EXPECT_EQ(zorva_test::DumpTree(again), treeForm);
  // Checks the flag separately, since equal dumps do not show what HasAttributes reports.
  EXPECT_EQ(fromTree->HasAttributes(), op.HasAttributes());

  // A second new operator, not the one filled from the tree form. Attributes left over from that
  // read could hide one that the ONNX reader fails to set.
  mlOwnedPtr<mlCGOperator> fromOnnx(mlCGOperator::CreateOperator(op.Type(), factoryTree));
  ASSERT_TRUE(fromOnnx);
  ASSERT_EQ(fromOnnx->ReadFromONNXparameters(onnx), ZORVA_OK);
  mlParameterTree onnxAgain("Attributes");
  ASSERT_EQ(fromOnnx->WriteToONNXparameters(onnxAgain), ZORVA_OK);
  EXPECT_EQ(zorva_test::DumpTree(onnxAgain), onnxForm);
}

// The output dimensions `op` computes from `inputs`, or its code.
struct DimsResult {
  mlReturnCode code;
  // Empty when the computation failed or gave no output, so look at `code` before reading anything
  // into an empty list.
  std::vector<int32_t> dims;
};
// Returns the dimensions of the first output only; those of further outputs are dropped. The
// operator is taken by non-const reference because ComputeOutputDimension is called on it.
inline DimsResult OutputDims(mlCGOperator& op, std::initializer_list<mlTensorDims> inputs) {
  mlTensorDimsList in;
  for (const auto& d : inputs) in.PushBack(d);
  mlTensorDimsList out;
  DimsResult r{op.ComputeOutputDimension(in, out), {}};
  // out[0] is read only after a success with at least one output.
  if (r.code == ZORVA_OK && out.Count() > 0) r.dims.assign(out[0].begin(), out[0].end());
  return r;
}

// One node of every operator kind the graph can hold, from the input "x"
// [-1, 4] on, with FP32 and INT8 initializers (one of a single value), a
// 1-D edge "y" [4] and non-default attributes wherever an operator has
// them. Only the tree form is meant: the shapes do not fit together for
// dimension inference.
inline void BuildGraphOfEveryKind(mlCompGraph& graph) {
  // The batch size is -1, and there is no data: the edge gets its dimensions and type, nothing
  // more.
  graph.AddTensorEdge("x", true)->SetInitData(Dims({-1, 4}), PARAM_TYPE_FP32, nullptr, 0);
  // 0.5, -1.25 and 3 are exact in binary, 1e-3 is not, so the list also holds a value that has
  // been rounded to a float.
  AddInitializer<float>(graph, "bias", {4}, PARAM_TYPE_FP32, {0.5f, -1.25f, 3.0f, 1e-3f});
  // The one INT8 initializer. It returns from the tree form as FP32, and the round-trip test looks
  // it up by this name and expects -3 at index 0 and 127 at index 2, so keep those positions.
  AddInitializer<int8_t>(graph, "codes", {2, 2}, PARAM_TYPE_INT8, {-3, 5, 127, 0});

  AddNodeTo(graph, "scaler", CG_OP_SCALER, {"x"}, {"scaled"}, [](mlParameterTree& t) {
    // Four values in each list, one for each of the 4 columns of x. 1e300 is far beyond the range
    // of a float and fits only a double.
    EXPECT_EQ(mlCGOperator_Scaler::PrepareNodeParameters(t, Doubles({2, 4, 0.5, 1}), Doubles({-0.5, 0.5, 0, 1e300})),
              ZORVA_OK);
  });
  AddNodeTo(graph, "cast", CG_OP_CAST, {"scaled"}, {"cast"}, [](mlParameterTree& t) {
    EXPECT_EQ(mlCGOperator_Cast::PrepareNodeParameters(t, PARAM_TYPE_FP64), ZORVA_OK);
  });
  AddNodeTo(graph, "add", CG_OP_ADD, {"cast", "bias"}, {"sum"}, [](mlParameterTree& t) {
    EXPECT_EQ(mlCGOperator__ElementWiseBinaryFn::PrepareNodeParameters(t, true), ZORVA_OK);
  });
  // sub and mul pass no attributes while add does, so the binary operators occur in both forms.
  AddNodeTo(graph, "sub", CG_OP_SUB, {"sum", "codes"}, {"difference"});
  AddInitializer<float>(graph, "unit", {1}, PARAM_TYPE_FP32, {2.5f});  // one value: a scalar in the documents
  AddNodeTo(graph, "mul", CG_OP_MUL, {"difference", "unit"}, {"square"});
  AddNodeTo(graph, "softmax", CG_OP_SOFTMAX, {"square"}, {"softmax"}, [](mlParameterTree& t) {
    // Softmax gets its axis written by hand as an INT64 parameter, where logsoftmax below goes
    // through PrepareNodeParameters.
    mlParameter axis("axis");
    axis.SetValue_int64(1);
    t.AddParameter(axis, PARAM_ADD_OVERWRITE);
  });
  AddNodeTo(graph, "logsoftmax", CG_OP_LOGSOFTMAX, {"softmax"}, {"u0"},
            [](mlParameterTree& t) { EXPECT_EQ(mlCGOperator_LogSoftMax::PrepareNodeParameters(t, 1), ZORVA_OK); });
  // Three arrays run in parallel: unary[i] is the operator, kNodes[i] the node's name and
  // kEdges[i] its output edge. A new operator needs an entry at the same index in all of them, and
  // the 12 in the loop has to follow.
  const int32_t unary[] = {CG_OP_ABS,  CG_OP_COS, CG_OP_EXP,      CG_OP_IDENTITY, CG_OP_RELU, CG_OP_SIGMOID,
                           CG_OP_SIGN, CG_OP_SIN, CG_OP_SOFTPLUS, CG_OP_SOFTSIGN, CG_OP_SQRT, CG_OP_TANH};
  // Holds the edge that the next node reads. The chain starts at "u0", the output of logsoftmax: i
  // = 0 gives abs from u0 to u1, and i = 11 gives tanh from u11 to y.
  const char* in = "u0";
  static const char* const kEdges[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u10", "u11", "y"};
  static const char* const kNodes[] = {"abs",  "cos", "exp",      "identity", "relu", "sigmoid",
                                       "sign", "sin", "softplus", "softsign", "sqrt", "tanh"};
  for (int i = 0; i < 12; ++i) {
    graph.AddTensorEdge(kEdges[i], false);
    // A failure here returns from the whole builder and leaves the graph unfinished, without the
    // second branch. The calling test still goes on.
    ASSERT_NE(graph.AddNode(kNodes[i], unary[i], Names({in}), Names({kEdges[i]}), nullptr), nullptr);
    in = kEdges[i];
  }
  // The loop added y without dimensions, so they are set afterwards. Null data keeps y a computed
  // edge and not an initializer.
  graph.FindTensorEdge("y")->SetInitData(Dims({4}), PARAM_TYPE_FP32, nullptr, 0);

  // A second branch from x through the reshaping, matrix and reducing
  // operators, joined with y by the FeatureVectorizer.
  AddNodeTo(graph, "flatten", CG_OP_FLATTEN, {"x"}, {"flat"},
            [](mlParameterTree& t) { EXPECT_EQ(mlCGOperator_Flatten::PrepareNodeParameters(t, 0), ZORVA_OK); });
  AddNodeTo(graph, "transpose", CG_OP_TRANSPOSE, {"flat"}, {"transposed"}, [](mlParameterTree& t) {
    const int32_t perm[] = {1, 0};
    // The vector is built from a pointer pair, so the 2 must match the length of the array. {1, 0}
    // swaps the two axes.
    EXPECT_EQ(mlCGOperator_Transpose::PrepareNodeParameters(t, mlVector<int32_t>(perm, perm + 2)), ZORVA_OK);
  });
  AddNodeTo(graph, "reshape", CG_OP_RESHAPE, {"transposed"}, {"reshaped"}, [](mlParameterTree& t) {
    const int32_t dims[] = {2, 2};
    EXPECT_EQ(mlCGOperator_Reshape::PrepareNodeParameters(t, mlVector<int32_t>(dims, dims + 2)), ZORVA_OK);
  });
  // "reshaped" ends the second branch and "y" the unary chain, so both must exist by now.
  AddNodeTo(graph, "join", CG_OP_FEATURE_VECTORIZER, {"reshaped", "y"}, {"joined"});
  AddInitializer<float>(graph, "gemm_w", {3, 8}, PARAM_TYPE_FP32,
                        {1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8, 0, 0, 0, 0, 1, 1, 1, 1});
  AddInitializer<float>(graph, "gemm_b", {3}, PARAM_TYPE_FP32, {0.5f, 0.25f, 0.125f});
  AddNodeTo(graph, "gemm", CG_OP_GEMM, {"joined", "gemm_w", "gemm_b"}, {"g1"}, [](mlParameterTree& t) {
    // The two flags are false, true here and true, false for fusedgemm below, so both values occur
    // in either place.
    EXPECT_EQ(mlCGOperator_Gemm::PrepareNodeParameters(t, 0.5, 1, false, true), ZORVA_OK);
  });
  AddInitializer<float>(graph, "fused_w", {3, 3}, PARAM_TYPE_FP32, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // Two-dimensional, [1, 3], where "gemm_b" is [3]: the graph holds three-value initializers of
  // both ranks.
  AddInitializer<float>(graph, "fused_b", {1, 3}, PARAM_TYPE_FP32, {-1, 0, 1});
  AddNodeTo(graph, "fusedgemm", CG_OP_FUSEDGEMM, {"g1", "fused_w", "fused_b"}, {"g2"}, [](mlParameterTree& t) {
    EXPECT_EQ(mlCGOperator_FusedGemm::PrepareNodeParameters(t, 1, 2, true, false, CG_OP_RELU, 0.5, 1, 3), ZORVA_OK);
  });
  AddInitializer<float>(graph, "matmul_w", {3, 2}, PARAM_TYPE_FP32, {1, 2, 3, 4, 5, 6});
  AddNodeTo(graph, "matmul", CG_OP_MATMUL, {"g2", "matmul_w"}, {"mm"});
  // Four initializers of two values each, matching the 2 columns of "matmul_w". They are told
  // apart only by their place in the node's input list, which has to stay scale, bias, mean, var.
  AddInitializer<float>(graph, "bn_scale", {2}, PARAM_TYPE_FP32, {1, 2});
  AddInitializer<float>(graph, "bn_bias", {2}, PARAM_TYPE_FP32, {0, 1});
  AddInitializer<float>(graph, "bn_mean", {2}, PARAM_TYPE_FP32, {0.5f, -0.5f});
  AddInitializer<float>(graph, "bn_var", {2}, PARAM_TYPE_FP32, {1, 4});
  AddNodeTo(graph, "batchnorm", CG_OP_BATCH_NORMALIZATION, {"mm", "bn_scale", "bn_bias", "bn_mean", "bn_var"},
            {"normalized"}, [](mlParameterTree& t) {
              EXPECT_EQ(mlCGOperator_BatchNormalization::PrepareNodeParameters(t, 1e-3, 0.75), ZORVA_OK);
            });
  AddNodeTo(graph, "reducesumsquare", CG_OP_REDUCE_SUM_SQUARE, {"normalized"}, {"squares"}, [](mlParameterTree& t) {
    OrderedIntSet axes;
    axes.Insert(1);
    EXPECT_EQ(mlCGOperator_ReduceSumSquare::PrepareNodeParameters(t, axes, false), ZORVA_OK);
  });
  // "normalized" is read by this node and by reducesumsquare, so the graph also has one edge that
  // feeds two nodes.
  AddNodeTo(graph, "argmax", CG_OP_ARGMAX, {"normalized"}, {"largest"}, [](mlParameterTree& t) {
    EXPECT_EQ(mlCGOperator__ArgMinMax::PrepareNodeParameters(t, 0, true, true), ZORVA_OK);
  });
  // argmin is left without attributes, the counterpart of argmax, which sets them.
  AddNodeTo(graph, "argmin", CG_OP_ARGMIN, {"squares"}, {"smallest"});

  // The model operators the SVM and random-forest exports build, each on x.
  AddNodeTo(graph, "svm_classifier", CG_OP_SVM_CLASSIFIER, {"x"}, {"svm_labels", "svm_scores"},
            [](mlParameterTree& t) {
              // The two vectors are passed by address, so they need names and must outlive the
              // call.
              const mlVector<double> probA = Doubles({0.25}), probB = Doubles({-0.5});
              // The counts per class add up to the 3 support vectors: 1 + 2. The 12 coordinates
              // below are those 3 vectors of 4 values each, as many as x has columns, followed by
              // one coefficient for each vector.
              const int32_t perClass[] = {1, 2};
              // 3 and 8 are deliberately not 0 and 1, so a label cannot be mistaken for a class
              // position.
              const int64_t labels[] = {3, 8};
              EXPECT_EQ(mlCGOperator_SVM_Classifier::PrepareNodeParameters(
                            t, 4, 3, SVM_KERNEL_POLY, 0.5, 1, 2, SVM_POST_TRANSFORM_LOGISTIC,
                            Doubles({1, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 1, -2}), Doubles({0.75, -0.5, -0.25}),
                            Doubles({0.125}), mlVector<int32_t>(perClass, perClass + 2),
                            mlVector<int64_t>(labels, labels + 2), &probA, &probB),
                        ZORVA_OK);
            });
  AddNodeTo(graph, "svm_regressor", CG_OP_SVM_REGRESSOR, {"x"}, {"svm_value"}, [](mlParameterTree& t) {
    // The same rule of sizes as in the classifier: 2 vectors of 4 values make the 8 coordinates,
    // with 2 coefficients.
    EXPECT_EQ(mlCGOperator_SVM_Regressor::PrepareNodeParameters(t, 4, 2, SVM_KERNEL_RBF, 0.25, 0, 0,
                                                                SVM_POST_TRANSFORM_NONE,
                                                                Doubles({1, 2, 3, 4, -1, -2, -3, -4}),
                                                                Doubles({1.5, -1.5}), Doubles({-0.5}), true),
              ZORVA_OK);
  });
  // Two trees: tree 0 splits input 1 at 0.5 into two leaves, tree 1 is one leaf.
  AddNodeTo(graph, "forest_classifier", CG_OP_TREE_ENSEMBLE_CLASSIFIER, {"x"}, {"forest_labels", "forest_scores"},
            [](mlParameterTree& t) {
              // One entry for each node, and the arrays below with four entries use the same
              // index. Entry 0 is the branch: tree 0, node 0, input 1, compared with 0.5, going to
              // node 1 when true and to node 2 when false. The leaves fill the fields they do not
              // use with 0.
              const int32_t modes[] = {TREE_NODE_BRANCH_LT, TREE_NODE_LEAF, TREE_NODE_LEAF, TREE_NODE_LEAF};
              // Node numbers start again at 0 in each tree, so a node is identified by tree and
              // node together. The leaf arrays pair up the same way: (tree 0, node 1) adds 1 to
              // class 0, (0, 2) adds 0.5 to class 1 and (1, 0) adds 0.25 to class 1. The classes
              // are positions in `labels`, so class 1 is label 9.
              const int64_t labels[] = {4, 9}, nodes[] = {0, 1, 2, 0}, trees[] = {0, 0, 0, 1},
                            features[] = {1, 0, 0, 0}, falses[] = {2, 0, 0, 0}, trues[] = {1, 0, 0, 0},
                            leafNodes[] = {1, 2, 0}, leafTrees[] = {0, 0, 1}, classes[] = {0, 1, 1};
              EXPECT_EQ(mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters(
                            t, mlVector<int32_t>(modes, modes + 4), mlVector<int64_t>(labels, labels + 2),
                            TREE_POST_TRANSFORM_SOFTMAX, Doubles({0.5, 0, 0, 0}), mlVector<int64_t>(nodes, nodes + 4),
                            mlVector<int64_t>(trees, trees + 4), mlVector<int64_t>(features, features + 4),
                            mlVector<int64_t>(falses, falses + 4), mlVector<int64_t>(trues, trues + 4),
                            mlVector<int64_t>(leafNodes, leafNodes + 3), mlVector<int64_t>(leafTrees, leafTrees + 3),
                            mlVector<int64_t>(classes, classes + 3), Doubles({1, 0.5, 0.25})),
                        ZORVA_OK);
            });
  AddNodeTo(graph, "forest_regressor", CG_OP_TREE_ENSEMBLE_REGRESSOR, {"x"}, {"forest_value"},
            [](mlParameterTree& t) {
              // A single tree: node 0 compares input 3 with -1.25 and goes to leaf 1 when true, to
              // leaf 2 when false.
              const int32_t modes[] = {TREE_NODE_BRANCH_GTE, TREE_NODE_LEAF, TREE_NODE_LEAF};
              // Leaf 2 is listed twice because it contributes to both targets: -0.75 to target 0
              // and 8 to target 1. Leaf 1 gives 2.5 to target 0 only. The list of leaf values may
              // therefore be longer than the number of leaves.
              const int64_t nodes[] = {0, 1, 2}, trees[] = {0, 0, 0}, features[] = {3, 0, 0}, falses[] = {2, 0, 0},
                            trues[] = {1, 0, 0}, leafNodes[] = {1, 2, 2}, leafTrees[] = {0, 0, 0}, targets[] = {0, 0, 1};
              EXPECT_EQ(mlCGOperator_TreeEnsembleRegressor::PrepareNodeParameters(
                            t, 2, mlVector<int32_t>(modes, modes + 3), TREE_POST_TRANSFORM_PROBIT,
                            Doubles({-1.25, 0, 0}), mlVector<int64_t>(nodes, nodes + 3),
                            mlVector<int64_t>(trees, trees + 3), mlVector<int64_t>(features, features + 3),
                            mlVector<int64_t>(falses, falses + 3), mlVector<int64_t>(trues, trues + 3),
                            mlVector<int64_t>(leafNodes, leafNodes + 3), mlVector<int64_t>(leafTrees, leafTrees + 3),
                            mlVector<int64_t>(targets, targets + 3), Doubles({2.5, -0.75, 8})),
                        ZORVA_OK);
            });
}

}  // namespace graph
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_GRAPH_GRAPH_TEST_SUPPORT_H

// computational_graph_test.cpp - edges and their data, nodes, lookups and
// dimension inference of mlCompGraph.
#include "zorva_core/graph/computational_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Dims;
using zorva_test::graph::Names;

// Copies the dimensions into a standard vector, which gtest can compare with a literal and print
// on a mismatch.
std::vector<int32_t> Std(const mlTensorDims& d) { return std::vector<int32_t>(d.begin(), d.end()); }

// Gives each test a new graph and short helpers to build it. Edges have to be added before the
// nodes that name them, because AddNode refuses a name it can't find.
struct GraphFixture : ::testing::Test {
  void SetUp() override { graph.Reset(CreateComputationalGraph("test graph")); }
  // Adds a new edge, which must not exist yet: with true, AddTensorEdge returns null for a known
  // name. Without dims the edge stays undimensioned, for the inference to fill in; with dims it is
  // set as FP32 without data.
  mlCompGraph::TensorEdge* Edge(const char* name, std::initializer_list<int32_t> dims = {}) {
    mlCompGraph::TensorEdge* edge = graph->AddTensorEdge(name, true);
    EXPECT_NE(edge, nullptr) << name;
    if (edge != nullptr && dims.size() > 0) {
      EXPECT_EQ(edge->SetInitData(Dims(dims), PARAM_TYPE_FP32, nullptr, 0), ZORVA_OK);
    }
    return edge;
  }
  // Returns null when the graph refuses the node, so callers assert on the result. The operator
  // gets no attribute tree.
  mlCompGraph::ComputationNode* Node(const char* name, int32_t type, std::initializer_list<const char*> in,
                                     std::initializer_list<const char*> out) {
    return graph->AddNode(name, type, Names(in), Names(out), nullptr);
  }
  // The edge must exist, as the lookup's result is used unchecked. An edge whose dimensions were
  // never set gives an empty vector.
  std::vector<int32_t> DimsOf(const char* edge) { return Std(graph->FindTensorEdge(edge)->Dims()); }

  // Must stay above graph: members are destroyed in reverse order, so the graph frees its memory
  // before the leak check ends.
  ScopedLeakCheck leaks;
  mlOwnedPtr<mlCompGraph> graph;
};

// TEST_F takes the suite's name from the fixture class, so this alias makes the tests appear as
// CompGraph.
typedef GraphFixture CompGraph;

TEST_F(CompGraph, NameAndPool) {
  EXPECT_STREQ(graph->GetName().CStr(), "test graph");
  ASSERT_NE(graph->GetMemoryPool(), nullptr);
  // 200 characters are more than the name holds; it is cut to kMaxNameCount and not refused.
  graph->_SetNameAndMemoryPool(std::string(200, 'g').c_str());
  EXPECT_EQ(graph->GetName().Count(), mlCompGraph::kMaxNameCount);
  // Deliberately not freed by the test, so that Clear has to release it along with the pool's
  // other memory.
  void* block = graph->GetMemoryPool()->Allocate(64, 16, mlString());
  ASSERT_NE(block, nullptr);
  Edge("in");
  graph->Clear();  // frees the block (the leak check sees it)
  EXPECT_EQ(graph->Edges().Size(), 0u);
  EXPECT_EQ(graph->GetName().Count(), mlCompGraph::kMaxNameCount) << "the name stays";
}

// Tries SetInitData on both sides of its limits. 16384 * 8192 is 2^27 and refused, while 8192 *
// 16383 is 8192 elements fewer and accepted. Five dimensions of 65536 multiply to 2^80, which
// wraps to 0 in 64 bits, so a plain product would let them pass. With data the length must fit
// too: 3 * 4 floats take 48 bytes, and 44 is refused.
TEST_F(CompGraph, SetInitDataLimits) {
  LogCapture log;
  const float twelve[12] = {};
  const int8_t bytes[4] = {};
  const struct {
    const char* name;
    mlTensorDims dims;
    int32_t type;
    const void* data;
    uint32_t length;
    const char* message;  // null: accepted
  } cases[] = {
      {"unsized batch", Dims({-1, 4}), PARAM_TYPE_FP32, nullptr, 0, nullptr},
      {"no dimension", Dims({}), PARAM_TYPE_FP32, nullptr, 0, "Tensor has no dimension."},
      {"zero", Dims({0, 4}), PARAM_TYPE_FP32, nullptr, 0, "Tensor has a zero/empty dimension."},
      {"2^27", Dims({16384, 8192}), PARAM_TYPE_FP32, nullptr, 0, "Tensor data has more than 128M elements."},
      {"2^27 - 8192", Dims({8192, 16383}), PARAM_TYPE_FP32, nullptr, 0, nullptr},
      {"products past 64 bits", Dims({65536, 65536, 65536, 65536, 65536}), 0, nullptr, 0,
       "Tensor data has more than 128M elements."},
      {"any type without data", Dims({2}), 0, nullptr, 0, nullptr},
      {"FP32 data", Dims({3, 4}), PARAM_TYPE_FP32, twelve, 48, nullptr},
      {"short length", Dims({3, 4}), PARAM_TYPE_FP32, twelve, 44,
       "Tensor data length does not match dimensional information."},
      {"BOOL data", Dims({4}), PARAM_TYPE_BOOL, bytes, 4, "Tensor data is not of fundamental type."},
      {"INT8 data", Dims({2, 2}), PARAM_TYPE_INT8, bytes, 4, nullptr},
      {"no data but a length", Dims({3, 4}), PARAM_TYPE_FP32, nullptr, 48, "Tensor has no initialization data."},
      {"data on an unsized dimension", Dims({-1, 4}), PARAM_TYPE_FP32, twelve, 16,
       "Tensor data needs sized dimensions."},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty log, so the single entry expected below is its own.
    log.Clear();
    // A new edge with its own name for each case: a repeated name would give null, and an edge
    // used before could already have dimensions.
    mlCompGraph::TensorEdge* edge = Edge(("edge" + std::to_string(index++)).c_str());
    const mlReturnCode code = edge->SetInitData(c.dims, c.type, c.data, c.length);
    if (c.message == nullptr) {
      EXPECT_EQ(code, ZORVA_OK);
      // This holds for [-1, 4] as well: an unsized dimension still counts as known, though data
      // can't be attached to it.
      EXPECT_TRUE(edge->DimsKnown());
      EXPECT_EQ(Std(edge->Dims()), Std(c.dims));
      // The edge returns the caller's own pointer, so it keeps no copy, and the array has to stay
      // alive for as long as the edge's data is used.
      EXPECT_EQ(edge->InitData(), c.data);
      EXPECT_EQ(edge->ElementType(), c.type);
      continue;
    }
    EXPECT_EQ(code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_FALSE(edge->DimsKnown()) << "a refusal leaves the edge unchanged";
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].function, "mlCompGraph::TensorEdge::SetInitData");
  }
}

TEST_F(CompGraph, AnEdgeHoldingDataKeepsItsDimensions) {
  LogCapture log;
  const float data[4] = {1, 2, 3, 4};
  mlCompGraph::TensorEdge* edge = Edge("w");
  ASSERT_EQ(edge->SetInitData(Dims({2, 2}), PARAM_TYPE_FP32, data, 16), ZORVA_OK);
  // Accepting this would leave the edge claiming 16 elements over an array of 4. The call must
  // fail and the old [2, 2] must survive.
  EXPECT_EQ(edge->SetInitData(Dims({4, 4}), 0, nullptr, 0), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(Std(edge->Dims()), (std::vector<int32_t>{2, 2}));
  // New data replaces pointer and dimensions together.
  EXPECT_EQ(edge->SetInitData(Dims({4}), PARAM_TYPE_FP32, data, 16), ZORVA_OK);
  EXPECT_EQ(Std(edge->Dims()), (std::vector<int32_t>{4}));
}

TEST_F(CompGraph, EdgeNamesIgnoreCase) {
  mlCompGraph::TensorEdge* w = Edge("w");
  // The second argument decides what happens with a known name: true demands a new edge and gives
  // null, false returns the existing one. "W" and "w" are the same name in both cases.
  EXPECT_EQ(graph->AddTensorEdge("W", true), nullptr);
  EXPECT_EQ(graph->AddTensorEdge("W", false), w);
  EXPECT_EQ(graph->FindTensorEdge("W"), w);
  EXPECT_EQ(graph->Edges().Size(), 1u);
  EXPECT_EQ(graph->FindTensorEdge("x"), nullptr);
}

// Each case makes AddNode fail for another reason and then checks that no node and no link to an
// edge is left behind. A link left on x or y would point to a node that is not in the graph.
TEST_F(CompGraph, RefusedNodesLeaveTheGraphUnchanged) {
  Edge("x", {1, 4});
  Edge("y");
  // The one accepted node sets the counts the cases must preserve: one node, one consumer of x,
  // one producer of y.
  ASSERT_NE(Node("relu", CG_OP_RELU, {"x"}, {"y"}), nullptr);
  mlParameterTree emptyAttributes("Attributes");
  const struct {
    const char* name;
    const char* node;
    int32_t type;
    std::vector<const char*> in;
    std::vector<const char*> out;
    const mlParameterTree* attributes;
  } cases[] = {
      {"missing input edge", "n", CG_OP_RELU, {"nope"}, {"y"}, nullptr},
      {"missing output edge", "n", CG_OP_RELU, {"x"}, {"nope"}, nullptr},
      {"duplicate node name", "RELU", CG_OP_RELU, {"x"}, {"y"}, nullptr},
      {"no factory", "n", CG_OP_CONV, {"x"}, {"y"}, nullptr},
      {"no registry row", "n", 99, {"x"}, {"y"}, nullptr},
      {"attributes refused", "n", CG_OP_SCALER, {"x"}, {"y"}, &emptyAttributes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name lists are built here and not with Names, because the cases hold their names in
    // vectors.
    mlVector<FixedText64> in;
    mlVector<FixedText64> out;
    for (const char* n : c.in) in.PushBack(FixedText64(n));
    for (const char* n : c.out) out.PushBack(FixedText64(n));
    EXPECT_EQ(graph->AddNode(c.node, c.type, in, out, c.attributes), nullptr);
    EXPECT_EQ(graph->Nodes().Size(), 1u);
    // x is a valid input in several of the cases, so a node linked before its failure was noticed
    // would show up as a second consumer here.
    EXPECT_EQ(graph->FindTensorEdge("x")->Consumers().Count(), 1u);
    EXPECT_EQ(graph->FindTensorEdge("y")->Producers().Count(), 1u);
    EXPECT_EQ(graph->FindTensorEdge("y")->Consumers().Count(), 0u);
  }
}

TEST_F(CompGraph, NodesLinkTheirEdgesOncePerSlot) {
  Edge("x", {1, 4});
  Edge("y");
  // Squares x by naming it for both inputs of Mul.
  mlCompGraph::ComputationNode* mul = Node("square", CG_OP_MUL, {"x", "x"}, {"y"});
  ASSERT_NE(mul, nullptr);
  EXPECT_EQ(mul->Operator()->Type(), CG_OP_MUL);
  EXPECT_EQ(graph->FindNode("SQUARE"), mul);
  // x feeds two slots of the same node, so the node is listed twice among its consumers.
  ASSERT_EQ(graph->GetConsumerNodes(*graph->FindTensorEdge("x")).Count(), 2u);
  EXPECT_EQ(graph->FindTensorEdge("y")->Producers()[0], mul);
  mlVector<mlCompGraph::TensorEdge*> inputs;
  mlVector<mlCompGraph::TensorEdge*> outputs;
  graph->GetInputEdges(inputs);
  graph->GetOutputEdges(outputs);
  // The graph's inputs are edges and not slots: x appears once here although it is consumed twice.
  ASSERT_EQ(inputs.Count(), 1u);
  ASSERT_EQ(outputs.Count(), 1u);
  EXPECT_STREQ(inputs[0]->Name().CStr(), "x");
  EXPECT_STREQ(outputs[0]->Name().CStr(), "y");
}

// The operator's input count follows the number of input names the node is given. Three names give
// 3, both without an attribute tree and with one that says 7.
TEST_F(CompGraph, FeatureVectorizerTakesItsInputCountFromTheNode) {
  for (const char* e : {"a", "b", "c", "v", "w"}) Edge(e);
  mlCompGraph::ComputationNode* bare = Node("join", CG_OP_FEATURE_VECTORIZER, {"a", "b", "c"}, {"v"});
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Operator()->NumInputs(), 3);
  // An attribute tree that names another count is overridden by the node's.
  mlParameterTree attributes("Attributes");
  mlParameter count("num_inputs");
  count.SetValue_int64(7);
  attributes.AddParameter(count, PARAM_ADD_OVERWRITE);
  mlCompGraph::ComputationNode* withTree =
      graph->AddNode("join2", CG_OP_FEATURE_VECTORIZER, Names({"a", "b", "c"}), Names({"w"}), &attributes);
  ASSERT_NE(withTree, nullptr);
  EXPECT_EQ(withTree->Operator()->NumInputs(), 3);
}

// Follows the shapes through the network: [1, 2] times [2, 3] gives h = [1, 3], the bias has that
// same shape, and Relu keeps it for a. [1, 3] times [3, 1] then gives the [1, 1] that y was set to
// beforehand.
TEST_F(CompGraph, DimensionsOfATwoLayerMlp) {
  // x [1, 2] -> Gemm(w1 [2, 3], b1 [1, 3]) -> Relu -> MatMul(w2 [3, 1]) -> y [1, 1]
  using zorva_test::graph::AddInitializer;
  Edge("x", {1, 2});
  AddInitializer<float>(*graph, "w1", {2, 3}, PARAM_TYPE_FP32, {1, 2, 3, 4, 5, 6});
  AddInitializer<float>(*graph, "b1", {1, 3}, PARAM_TYPE_FP32, {0, 0, 0});
  AddInitializer<float>(*graph, "w2", {3, 1}, PARAM_TYPE_FP32, {1, 1, 1});
  for (const char* e : {"h", "a"}) Edge(e);
  Edge("y", {1, 1});
  ASSERT_NE(Node("layer1", CG_OP_GEMM, {"x", "w1", "b1"}, {"h"}), nullptr);
  ASSERT_NE(Node("act1", CG_OP_RELU, {"h"}, {"a"}), nullptr);
  ASSERT_NE(Node("layer2", CG_OP_MATMUL, {"a", "w2"}, {"y"}), nullptr);
  EXPECT_TRUE(graph->ComputeTensorDimensions());
  EXPECT_EQ(DimsOf("h"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(DimsOf("a"), (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(graph->HasInputsAndOutputs());
}

TEST_F(CompGraph, HasInputsAndOutputs) {
  Edge("x", {4});
  EXPECT_FALSE(graph->HasInputsAndOutputs()) << "no node";
  // The node reads and writes the same edge, so x has both a producer and a consumer and is
  // neither an input nor an output of the graph.
  ASSERT_NE(Node("loop", CG_OP_RELU, {"x"}, {"x"}), nullptr);
  EXPECT_FALSE(graph->HasInputsAndOutputs()) << "one edge";
  LogCapture log;
  mlParameterTree tree("ComputationalGraph");
  // Put there beforehand to show that the refused write neither removes what the tree holds nor
  // adds to it.
  tree.AddSubtree("kept");
  EXPECT_EQ(graph->WriteToParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(tree.SubtreeCount(), 1u) << "nothing written";
  // Empties the graph so that x can be added again; otherwise the name would still be taken.
  graph->Clear();
  Edge("x", {4});
  Edge("y");
  ASSERT_NE(Node("relu", CG_OP_RELU, {"x"}, {"y"}), nullptr);
  EXPECT_TRUE(graph->HasInputsAndOutputs());
}

// Relu gives h = [1, 4], and the Add of h and the [4] of b gives s = [1, 4]. b has no producer;
// its dimensions come with its data, so the Add node has to wait for h alone.
TEST_F(CompGraph, DimensionsFlowFromTheInputs) {
  const float bias[4] = {1, 2, 3, 4};
  Edge("x", {1, 4});
  mlCompGraph::TensorEdge* b = Edge("b");
  ASSERT_EQ(b->SetInitData(Dims({4}), PARAM_TYPE_FP32, bias, sizeof bias), ZORVA_OK);
  Edge("h");
  Edge("s");
  Edge("y", {1, 4});
  // Listed out of order: the worklist finds the order.
  ASSERT_NE(Node("act", CG_OP_SIGMOID, {"s"}, {"y"}), nullptr);
  ASSERT_NE(Node("shift", CG_OP_ADD, {"h", "b"}, {"s"}), nullptr);
  ASSERT_NE(Node("relu", CG_OP_RELU, {"x"}, {"h"}), nullptr);
  EXPECT_TRUE(graph->ComputeTensorDimensions());
  EXPECT_EQ(DimsOf("h"), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(DimsOf("s"), (std::vector<int32_t>{1, 4}));
  // Visited must be set on the last node too, although its output had dimensions before the run.
  for (const auto& node : graph->Nodes()) EXPECT_TRUE(node.Visited()) << node.Name().CStr();
}

TEST_F(CompGraph, InferenceNeedsDimensionedInputsAndOutputs) {
  Edge("x");
  Edge("y", {4});
  ASSERT_NE(Node("relu", CG_OP_RELU, {"x"}, {"y"}), nullptr);
  // x is an input of the graph without dimensions, so the inference has nothing to start from and
  // fails.
  EXPECT_FALSE(graph->ComputeTensorDimensions());
  // Type 0 is accepted here because no data comes with it. The dimensions alone are enough to let
  // the next run succeed.
  graph->FindTensorEdge("x")->SetInitData(Dims({5}), 0, nullptr, 0);
  // Every output of the node is dimensioned: its operator is not asked, so
  // the [5] it would compute never meets the [4].
  EXPECT_TRUE(graph->ComputeTensorDimensions());
}

TEST_F(CompGraph, AMulNodeIsDimensionedRightAfterItsProducer) {
  // x feeds A, B and C; M = a * a. When A is done, M is queued before B and
  // C, so it is dimensioned before C, whose wrong input count ends the run.
  Edge("x", {1, 3});
  for (const char* e : {"a", "b", "c", "m"}) Edge(e);
  // The graph's outputs get their dimensions beforehand; a, b, c and m are left for the run to
  // compute.
  for (const char* e : {"ob", "oc", "om"}) Edge(e, {1, 3});
  ASSERT_NE(Node("A", CG_OP_RELU, {"x"}, {"a"}), nullptr);
  ASSERT_NE(Node("B", CG_OP_RELU, {"x"}, {"b"}), nullptr);
  // Add needs two inputs and gets one. AddNode accepts that, and the mistake surfaces when the
  // operator is asked for its output dimensions.
  ASSERT_NE(Node("C", CG_OP_ADD, {"x"}, {"c"}), nullptr);
  ASSERT_NE(Node("M", CG_OP_MUL, {"a", "a"}, {"m"}), nullptr);
  ASSERT_NE(Node("B2", CG_OP_RELU, {"b"}, {"ob"}), nullptr);
  ASSERT_NE(Node("C2", CG_OP_RELU, {"c"}, {"oc"}), nullptr);
  ASSERT_NE(Node("M2", CG_OP_RELU, {"m"}, {"om"}), nullptr);
  LogCapture log;
  EXPECT_FALSE(graph->ComputeTensorDimensions());
  // The nodes run in the order A, M, B, C. If M were queued behind C, the run would end before
  // reaching it and m would still be empty.
  EXPECT_EQ(DimsOf("m"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(DimsOf("b"), (std::vector<int32_t>{1, 3}));
  // What was computed before the failure stays on the edges, but the failing node leaves its own
  // output untouched.
  EXPECT_EQ(DimsOf("c"), std::vector<int32_t>{});
  ASSERT_FALSE(log.Entries().empty());
  // Only the last entry is compared, as the operator may log its own error before the graph names
  // the node.
  EXPECT_EQ(log.Entries().back().message,
            "Could not compute the internal tensor dimensions of the computational graph at node 'C'.");
}

// A node may be added with more outputs than its operator has; the mismatch is found during the
// inference, once the operator has run.
TEST_F(CompGraph, OutputCountsMustMatchTheOperators) {
  // relu names two outputs, one dimensioned: its operator runs and computes
  // one array.
  Edge("x", {2});
  Edge("w", {2});
  Edge("z");
  Edge("out", {2});
  ASSERT_NE(Node("relu", CG_OP_RELU, {"x"}, {"w", "z"}), nullptr);
  // Consumes z, which makes it an internal edge. Its missing dimensions are then what forces the
  // relu node's operator to run.
  ASSERT_NE(Node("tail", CG_OP_RELU, {"z"}, {"out"}), nullptr);
  LogCapture log;
  EXPECT_FALSE(graph->ComputeTensorDimensions());
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().code, ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries().back().message, "");
}

TEST_F(CompGraph, PresetOutputsMustAgreeWithTheOperator) {
  // A classifier without attributes computes labels [1] and scores [1, 0];
  // its labels are preset to [2], its scores are not, so the operator runs
  // and the preset labels conflict before the scores are touched.
  Edge("x", {1, 4});
  Edge("labels", {2});
  Edge("scores");
  Edge("out", {1});
  ASSERT_NE(Node("forest", CG_OP_TREE_ENSEMBLE_CLASSIFIER, {"x"}, {"labels", "scores"}), nullptr);
  ASSERT_NE(Node("tail", CG_OP_RELU, {"scores"}, {"out"}), nullptr);
  LogCapture log;
  EXPECT_FALSE(graph->ComputeTensorDimensions());
  // Exactly one entry: the run ends at the first conflict and adds no second message on the way
  // out.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].code, ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries()[0].message, "");
  EXPECT_EQ(log.Entries()[0].function, "mlCompGraph::_ComputeNodeOutputDimensions");
  // The preset value wins in the sense that it is kept; the computed [1] is not written over it.
  EXPECT_EQ(DimsOf("labels"), (std::vector<int32_t>{2}));
  EXPECT_EQ(DimsOf("scores"), std::vector<int32_t>{});
}

// The run must end with an error and not hang when no node is ready any more. The Add node needs
// loop, loop needs y, and y comes from the Add node itself, so back and tail are never reached
// either.
TEST_F(CompGraph, CyclesAndUnreachableNodesEndTheInference) {
  // y = x + loop, loop = relu(y): the Add node waits for loop forever.
  Edge("x", {1, 2});
  Edge("loop");
  Edge("y");
  Edge("out", {1, 2});
  ASSERT_NE(Node("add", CG_OP_ADD, {"x", "loop"}, {"y"}), nullptr);
  ASSERT_NE(Node("back", CG_OP_RELU, {"y"}, {"loop"}), nullptr);
  ASSERT_NE(Node("tail", CG_OP_RELU, {"y"}, {"out"}), nullptr);
  LogCapture log;
  EXPECT_FALSE(graph->ComputeTensorDimensions());
  // The number of entries is left open; what counts is that each of them carries the same code.
  EXPECT_GE(log.Entries().size(), 1u);
  for (const auto& e : log.Entries()) EXPECT_EQ(e.code, ZORVA_ERROR_WRONG_STATE_OR_MODE);
}

TEST_F(CompGraph, NodesWithoutInputsStartTheWorklist) {
  // A source node whose output is set already starts the run; its consumer
  // then has both inputs.
  Edge("x", {3});
  // Produced by a node that has no inputs to derive a shape from, so its dimensions are set here.
  Edge("free", {3});
  Edge("s");
  Edge("out", {3});
  ASSERT_NE(Node("sum", CG_OP_ADD, {"free", "x"}, {"s"}), nullptr);
  ASSERT_NE(Node("tail", CG_OP_RELU, {"s"}, {"out"}), nullptr);
  mlCompGraph::ComputationNode* source =
      graph->AddNode("source", CG_OP_RELU, mlVector<FixedText64>(), Names({"free"}), nullptr);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(graph->ComputeTensorDimensions());
  // The source node counts as visited although its output was already set and its Relu had no
  // input to work on.
  EXPECT_TRUE(source->Visited());
  EXPECT_EQ(DimsOf("s"), (std::vector<int32_t>{3}));
}

}  // namespace

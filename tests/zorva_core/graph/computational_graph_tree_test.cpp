// computational_graph_tree_test.cpp - mlCompGraph written to and read from
// its parameter-tree form: the layout, write->read->write identity, and the
// reader's refusals of malformed and hostile trees.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Dims;
using zorva_test::graph::Names;

// Overwriting replaces an entry together with its type, so SetInt(t, "name", 1) turns the STRING
// name into an INT64 one. The ASSERT needs a function returning void and leaves only this helper
// when it fails; the caller goes on with the tree unchanged.
void SetInt(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  ASSERT_NE(tree.AddParameter(p, PARAM_ADD_OVERWRITE), nullptr);
}

// The text counterpart of SetInt, with the same overwrite rule: an existing entry such as input1
// is redirected in place, and an absent one is created.
void SetText(mlParameterTree& tree, const char* name, const char* text) {
  ASSERT_NE(tree.AddParameter(mlParameter(name, text), PARAM_ADD_OVERWRITE), nullptr);
}

// x [1, 2] + b (data [2]) -> y.
void BuildSmallGraph(mlCompGraph& graph, const float* bias) {
  // Null data with a size of 0 gives x its type and dimensions only. That keeps x an input of the
  // graph, and its written edge has tensorDims but no initData.
  graph.AddTensorEdge("x", true)->SetInitData(Dims({1, 2}), PARAM_TYPE_FP32, nullptr, 0);
  // The 8 bytes are the two 4-byte floats that dimension [2] calls for. The edges are added in the
  // order x, b, y, which makes them Edge0, Edge1 and Edge2 in the tree; the refusal cases address
  // them by these names.
  ASSERT_EQ(graph.AddTensorEdge("b", true)->SetInitData(Dims({2}), PARAM_TYPE_FP32, bias, 8), ZORVA_OK);
  graph.AddTensorEdge("y", true);
  // The edges have to exist before the node that names them. The order of the input names is kept
  // as well: x becomes input0 and b input1.
  ASSERT_NE(graph.AddNode("add", CG_OP_ADD, Names({"x", "b"}), Names({"y"}), nullptr), nullptr);
}

// Pins the whole layout as literal text, which a round trip alone cannot do: a writer and a reader
// that agreed on a different layout would still pass that one. Note that dataLen counts elements,
// 2 here, and not the 8 bytes handed to SetInitData.
TEST(CompGraphTree, WrittenLayout) {
  // Declared first and therefore destroyed last, after the graph and the tree have released their
  // memory. Moved below them, it would end while they still hold it.
  ScopedLeakCheck leaks;
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("small"));
  const float bias[2] = {0.5f, -1.0f};
  BuildSmallGraph(*graph, bias);
  mlParameterTree tree("ComputationalGraph");
  ASSERT_EQ(graph->WriteToParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(DumpTree(tree),
            "name=STRING:\"small\";"
            "ComputationNodes{numNodes=INT64:1;Node0{name=STRING:\"add\";opType=STRING:\"CG_OP_ADD\";"
            "numInputs=INT64:2;numOutputs=INT64:1;input0=STRING:\"x\";input1=STRING:\"b\";output0=STRING:\"y\"}};"
            "EdgeTensors{numEdges=INT64:3;Edge0{name=STRING:\"x\";tensorDims=INT64:[1,2]};"
            "Edge1{name=STRING:\"b\";tensorDims=INT64:[2];initData=STRING:\"Init0\"};Edge2{name=STRING:\"y\"}};"
            "Initializers{numInits=INT64:1;Init0{initData=FP32:[0.5,-1];dataLen=INT64:2}}");
}

// Two graphs are compared through their dumps, and then edge by edge and node by node. The dump
// covers names, attributes and values; the loops check that the graph rebuilt in memory agrees
// too.
TEST(CompGraphTree, WriteReadWriteIsIdentity) {
  ScopedLeakCheck leaks;
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("every kind"));
  zorva_test::graph::BuildGraphOfEveryKind(*graph);
  mlParameterTree first("ComputationalGraph");
  ASSERT_EQ(graph->WriteToParameterTree(first), ZORVA_OK);

  mlOwnedPtr<mlCompGraph> read(CreateComputationalGraph(""));
  // The name of the graph comes out of the tree as well, which is why the next check finds "every
  // kind" here.
  ASSERT_EQ(read->ReadFromParameterTree(first), ZORVA_OK);
  EXPECT_STREQ(read->GetName().CStr(), "every kind");
  mlParameterTree second("ComputationalGraph");
  ASSERT_EQ(read->WriteToParameterTree(second), ZORVA_OK);
  EXPECT_EQ(DumpTree(second), DumpTree(first));

  // The same edges in the same order, with their dimensions and data.
  ASSERT_EQ(read->Edges().Size(), graph->Edges().Size());
  // Only b is tested against its end in the loop. The ASSERT on equal sizes above is what keeps a
  // from running past its own end.
  auto a = graph->Edges().begin();
  for (auto b = read->Edges().begin(); b != read->Edges().end(); ++a, ++b) {
    SCOPED_TRACE(a->Name().CStr());
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(std::vector<int32_t>(a->Dims().begin(), a->Dims().end()),
              std::vector<int32_t>(b->Dims().begin(), b->Dims().end()));
    // This compares whether data is present, not the pointers or the values; the values were
    // already compared as part of the two dumps.
    EXPECT_EQ(a->InitData() != nullptr, b->InitData() != nullptr);
    if (b->InitData() != nullptr) {
      // Holds for "codes" too, although the source graph stores it as INT8: the tree form carries
      // it as FP32, so the element type is not preserved by a round trip.
      EXPECT_EQ(b->ElementType(), PARAM_TYPE_FP32);
    }
  }
  ASSERT_EQ(read->Nodes().Size(), graph->Nodes().Size());
  auto n = graph->Nodes().begin();
  for (auto m = read->Nodes().begin(); m != read->Nodes().end(); ++n, ++m) {
    // n is bounded by the size check above, just as a is in the loop over the edges.
    EXPECT_EQ(n->Operator()->Type(), m->Operator()->Type());
  }
  // INT8 data comes back as FP32 values.
  const float* int8Values = static_cast<const float*>(read->FindTensorEdge("codes")->InitData());
  // "codes" was built as {-3, 5, 127, 0}, so elements 0 and 2 cover a negative value and the
  // largest INT8 value.
  EXPECT_EQ(int8Values[0], -3.0f);
  EXPECT_EQ(int8Values[2], 127.0f);
}

TEST(CompGraphTree, InitializersTheTreeFormCannotHoldAreRefused) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph("g"));
  const float bias[2] = {};
  BuildSmallGraph(*graph, bias);
  const int32_t wide[2] = {1 << 30, 7};
  // Replaces the FP32 data that BuildSmallGraph gave b; 8 bytes are two INT32 values. The
  // dimensions stay [2], so the element type is the only thing that differs from a graph that can
  // be written.
  ASSERT_EQ(graph->FindTensorEdge("b")->SetInitData(Dims({2}), PARAM_TYPE_INT32, wide, 8), ZORVA_OK);
  mlParameterTree tree("ComputationalGraph");
  EXPECT_EQ(graph->WriteToParameterTree(tree), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries().back().message,
            "The initialization data of tensor 'b' is of type INT32, which the graph's tree form cannot hold.");
}

// One row of the refusal table. `change` edits a freshly written, valid tree in place, and `code`
// is what reading the result must return.
struct ReadCase {
  const char* name;
  std::function<void(mlParameterTree&)> change;
  mlReturnCode code;
  const char* message;  // the last entry's, or null when not checked
};

TEST(CompGraphTree, ReaderRefusals) {
  ScopedLeakCheck leaks;
  // The first row changes nothing and must read cleanly. It is the control: if it failed, the
  // refusals below would prove nothing about their own change.
  const ReadCase cases[] = {
      {"the tree as written", [](mlParameterTree&) {}, ZORVA_OK, nullptr},
      {"no name", [](mlParameterTree& t) { SetInt(t, "name", 1); }, ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"no edge subtree",
       [](mlParameterTree& t) {
         // Rebuilds the tree with a name and two of its three sections, leaving EdgeTensors out.
         // numNodes is 1 rather than 0, since a count of 0 is refused on its own account in the
         // next case.
         t.Clear();
         SetText(t, "name", "g");
         SetInt(*t.AddSubtree("ComputationNodes"), "numNodes", 1);
         SetInt(*t.AddSubtree("Initializers"), "numInits", 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"no nodes", [](mlParameterTree& t) { SetInt(*t.FindSubtree("ComputationNodes"), "numNodes", 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"negative numInits", [](mlParameterTree& t) { SetInt(*t.FindSubtree("Initializers"), "numInits", -1); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"more edges than subtrees",
       [](mlParameterTree& t) { SetInt(*t.FindSubtree("EdgeTensors"), "numEdges", int64_t{1} << 60); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"an edge without name", [](mlParameterTree& t) { SetText(*t.FindSubtree("EdgeTensors/Edge1"), "name", ""); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"two edges of one name", [](mlParameterTree& t) { SetText(*t.FindSubtree("EdgeTensors/Edge1"), "name", "X"); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"a 0 dimension",
       [](mlParameterTree& t) {
         const int64_t dims[] = {0, 2};
         t.FindSubtree("EdgeTensors/Edge0")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT64, 2, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"a dimension beyond 32 bits",
       [](mlParameterTree& t) {
         // 2^32 does not fit the int32_t that a dimension is held in; cut to its low 32 bits it
         // would become 0. The reader has to check the range before it narrows the value.
         const int64_t dims[] = {1, int64_t{1} << 32};
         t.FindSubtree("EdgeTensors/Edge0")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT64, 2, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"2^27 elements",
       [](mlParameterTree& t) {
         // 16384 * 8192 is 2^14 * 2^13 = 2^27 = 134217728. Each dimension fits 32 bits easily, so
         // it is the product that is refused, and that on an edge without data.
         const int64_t dims[] = {16384, 8192};
         t.FindSubtree("EdgeTensors/Edge0")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT64, 2, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"tensorDims as INT32",
       [](mlParameterTree& t) {
         // The values are the same [1, 2] that the writer stored for x; only the type differs, so
         // the refusal can come from nothing else.
         const int32_t dims[] = {1, 2};
         t.FindSubtree("EdgeTensors/Edge0")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT32, 2, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"an unsized batch on an input",
       [](mlParameterTree& t) {
         // -1 stands for a size not known yet. x has no data, so there is nothing to count against
         // it and the tree reads.
         const int64_t dims[] = {-1, 2};
         t.FindSubtree("EdgeTensors/Edge0")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT64, 2, 0);
       },
       ZORVA_OK, nullptr},
      {"data on an unsized dimension",
       [](mlParameterTree& t) {
         // The same dimensions as in the case before, now on b, which refers to Init0. With a -1
         // among them there is no element count that dataLen could be compared with.
         const int64_t dims[] = {-1, 2};
         t.FindSubtree("EdgeTensors/Edge1")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT64, 2, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"a missing initializer",
       [](mlParameterTree& t) { SetText(*t.FindSubtree("EdgeTensors/Edge1"), "initData", "Init7"); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"dataLen not the element count",
       [](mlParameterTree& t) { SetInt(*t.FindSubtree("Initializers/Init0"), "dataLen", 3); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"initData as FP64",
       [](mlParameterTree& t) {
         // Both the count and the values match the bias {1, 2} that was written, so the element
         // type alone is wrong.
         const double v[] = {1, 2};
         t.FindSubtree("Initializers/Init0")->AddArrayParameter("initData", v, PARAM_TYPE_FP64, 2, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"initData too short",
       [](mlParameterTree& t) {
         // dataLen and tensorDims still say 2 while the array now holds one value. Going by
         // dataLen alone, a reader would copy past the end of the array.
         const float v[] = {1};
         t.FindSubtree("Initializers/Init0")->AddArrayParameter("initData", v, PARAM_TYPE_FP32, 1, 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"an unknown operator",
       [](mlParameterTree& t) { SetText(*t.FindSubtree("ComputationNodes/Node0"), "opType", "CG_OP_SWISH"); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"an operator without factory",
       [](mlParameterTree& t) { SetText(*t.FindSubtree("ComputationNodes/Node0"), "opType", "CG_OP_CONV"); },
       ZORVA_ERROR_INTERNAL_ALLOCATION, ""},
      {"a node naming no edge",
       [](mlParameterTree& t) { SetText(*t.FindSubtree("ComputationNodes/Node0"), "input1", "nowhere"); },
       ZORVA_ERROR_INTERNAL_ALLOCATION, ""},
      {"a node without edges",
       [](mlParameterTree& t) {
         SetInt(*t.FindSubtree("ComputationNodes/Node0"), "numInputs", 0);
         SetInt(*t.FindSubtree("ComputationNodes/Node0"), "numOutputs", 0);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"more inputs than names",
       [](mlParameterTree& t) { SetInt(*t.FindSubtree("ComputationNodes/Node0"), "numInputs", int64_t{1} << 40); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"fewer inputs than the operator takes",
       [](mlParameterTree& t) { SetInt(*t.FindSubtree("ComputationNodes/Node0"), "numInputs", 1); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Node 'add' has 1 inputs and 1 outputs, its operator 'CG_OP_ADD' takes 2 and 1."},
      {"a cycle",
       [](mlParameterTree& t) {
         // y = add(x, b) and a second node z = relu(y) feeding add's input 1.
         mlParameterTree* nodes = t.FindSubtree("ComputationNodes");
         // "back" computes z from y. Together with the later change of add's input1 from b to z
         // this closes the loop add -> y -> back -> z -> add.
         SetInt(*nodes, "numNodes", 2);
         mlParameterTree* back = nodes->AddSubtree("Node1");
         SetText(*back, "name", "back");
         SetText(*back, "opType", "CG_OP_RELU");
         SetInt(*back, "numInputs", 1);
         SetInt(*back, "numOutputs", 1);
         SetText(*back, "input0", "y");
         SetText(*back, "output0", "z");
         mlParameterTree* edges = t.FindSubtree("EdgeTensors");
         // Three edges were written, so z and out become Edge3 and Edge4 and the count rises to 5.
         // They carry a name only, which is enough, as the written form of y shows.
         SetInt(*edges, "numEdges", 5);
         SetText(*edges->AddSubtree("Edge3"), "name", "z");
         SetText(*edges->AddSubtree("Edge4"), "name", "out");
         SetText(*nodes->FindSubtree("Node0"), "input1", "z");
         // y also feeds a tail, so the graph keeps an input and an output.
         SetInt(*nodes, "numNodes", 3);
         mlParameterTree* tail = nodes->AddSubtree("Node2");
         SetText(*tail, "name", "tail");
         SetText(*tail, "opType", "CG_OP_RELU");
         SetInt(*tail, "numInputs", 1);
         SetInt(*tail, "numOutputs", 1);
         SetText(*tail, "input0", "y");
         SetText(*tail, "output0", "out");
       },
       ZORVA_ERROR_CURRUPTED_DATA,
       "The computational graph has a cycle: node 'add' depends on its own outputs or follows such a node."},
      {"one node on one edge",
       [](mlParameterTree& t) {
         // Lowering the count to 1 leaves x as the only edge, though the subtrees of b and y stay
         // in the tree. The node then reads x and writes x, and the expected code differs from
         // that of the cycle above.
         SetInt(*t.FindSubtree("EdgeTensors"), "numEdges", 1);
         mlParameterTree* node = t.FindSubtree("ComputationNodes/Node0");
         SetText(*node, "opType", "CG_OP_RELU");
         SetInt(*node, "numInputs", 1);
         SetText(*node, "output0", "x");
       },
       ZORVA_ERROR_WRONG_STATE_OR_MODE, ""},
      {"scalars for one-element arrays",
       [](mlParameterTree& t) {
         // SetInt writes a plain number over what was a one-element array. All three entries
         // change together to keep the counts consistent: dimension 1, dataLen 1 and a single
         // value.
         SetInt(*t.FindSubtree("EdgeTensors/Edge1"), "tensorDims", 1);
         SetInt(*t.FindSubtree("Initializers/Init0"), "dataLen", 1);
         mlParameter v("initData");
         v.SetValue_fp32(0.5f);
         t.FindSubtree("Initializers/Init0")->AddParameter(v, PARAM_ADD_OVERWRITE);
         // x [1, 2] + b [1] still reads (dimensions are not inferred here).
       },
       ZORVA_OK, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so that no change carries over into the next one.
    mlParameterTree tree("ComputationalGraph");
    {
      // The source graph is gone at the end of this block, before the tree is read, so the tree
      // has to stand on its own.
      mlOwnedPtr<mlCompGraph> source(CreateComputationalGraph("g"));
      const float bias[2] = {1, 2};
      BuildSmallGraph(*source, bias);
      ASSERT_EQ(source->WriteToParameterTree(tree), ZORVA_OK);
    }
    c.change(tree);
    // Capturing starts after the tree has been written and changed, which keeps the entries to
    // those made while the new graph is created and read.
    LogCapture log;
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph(""));
    EXPECT_EQ(graph->ReadFromParameterTree(tree), c.code);
    if (c.code == ZORVA_OK) {
      // An accepted tree must leave no log entry at all, not merely return ZORVA_OK.
      EXPECT_TRUE(log.Entries().empty());
      continue;
    }
    // An ASSERT, because back() on an empty list is undefined. It leaves the whole test, so the
    // remaining cases do not run after such a failure.
    ASSERT_FALSE(log.Entries().empty());
    // Only the last entry is checked here; earlier ones may be present. It has to carry the code
    // that was returned and name the reader as its function.
    EXPECT_EQ(log.Entries().back().code, c.code);
    EXPECT_EQ(log.Entries().back().function, "mlCompGraph::ReadFromParameterTree");
    if (c.message != nullptr) {
      EXPECT_EQ(log.Entries().back().message, c.message);
    }
  }
}

TEST(CompGraphTree, EachRefusalIsLoggedAtItsOwnCheck) {
  // The reader's refusals carry no message: the entry's line is what tells
  // one check from another.
  ScopedLeakCheck leaks;
  const std::function<void(mlParameterTree&)> changes[] = {
      [](mlParameterTree& t) { SetInt(t, "name", 1); },
      [](mlParameterTree& t) { SetText(*t.FindSubtree("EdgeTensors/Edge1"), "name", "X"); },
      [](mlParameterTree& t) {
        const int32_t dims[] = {1, 2};
        t.FindSubtree("EdgeTensors/Edge0")->AddArrayParameter("tensorDims", dims, PARAM_TYPE_INT32, 2, 0);
      },
      [](mlParameterTree& t) { SetText(*t.FindSubtree("ComputationNodes/Node0"), "opType", "CG_OP_SWISH"); },
  };
  // A set keeps equal line numbers once, so its size is the number of distinct checks that were
  // hit.
  std::set<int32_t> lines;
  for (const auto& change : changes) {
    mlParameterTree tree("ComputationalGraph");
    {
      mlOwnedPtr<mlCompGraph> source(CreateComputationalGraph("g"));
      const float bias[2] = {1, 2};
      BuildSmallGraph(*source, bias);
      ASSERT_EQ(source->WriteToParameterTree(tree), ZORVA_OK);
    }
    change(tree);
    LogCapture log;
    mlOwnedPtr<mlCompGraph> graph(CreateComputationalGraph(""));
    EXPECT_EQ(graph->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
    // Exactly one entry is required, stricter than in ReaderRefusals, and it also makes the index
    // 0 below valid.
    ASSERT_EQ(log.Entries().size(), 1u);
    // Line numbers can be compared only within one source file, so the file is checked before the
    // line is collected.
    EXPECT_EQ(log.Entries()[0].file, "computational_graph_tree.cpp");
    lines.insert(log.Entries()[0].line);
  }
  // If two of the four changes were refused at the same line, the set would hold 3 lines or fewer.
  EXPECT_EQ(lines.size(), 4u) << "four checks, four lines";
}

}  // namespace

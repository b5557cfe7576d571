// rf_fp64_engine_export_test.cpp - the random-forest engine exported as one tree-ensemble node: edges, node tables
// equal to the forest's, class and target entries, refusals, the graph's tree form and python3-onnx's checker.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "forest_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/graph/onnx_form_check.h"
#include "zorva_core/model/hl_prediction.h"

namespace {

using namespace zorva_test;
using zorva_test::DumpTree;

// Copies into a std::vector, so that results compare with brace lists and gtest prints the
// elements when they differ.
template <typename T>
std::vector<T> Std(const mlVector<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// Returns an edge's dimensions. A missing edge records a failure and gives an empty list instead
// of following a null pointer; the lists expected here are not empty, so the comparison fails as
// well.
std::vector<int32_t> Dims(const mlCompGraph& graph, const char* edge) {
  const mlCompGraph::TensorEdge* e = graph.FindTensorEdge(edge);
  EXPECT_NE(e, nullptr) << edge;
  return e != nullptr ? std::vector<int32_t>(e->Dims().begin(), e->Dims().end()) : std::vector<int32_t>();
}

// Owns an empty graph and finds operators in it by node name. The operator returned belongs to the
// graph, and a successful export replaces the graph's contents, so look it up again after each
// export.
struct Graph {
  std::unique_ptr<mlCompGraph> graph{CreateComputationalGraph("forest")};
  template <typename Op>
  const Op* Node(const char* name) const {
    const mlCompGraph::ComputationNode* node = graph->FindNode(name);
    EXPECT_NE(node, nullptr) << name;
    // A node whose operator is of another class gives null without a recorded failure, which is
    // why callers check the result before using it.
    return node != nullptr ? dynamic_cast<const Op*>(node->Operator()) : nullptr;
  }
};

// Exports three forests in turn into the same graph: one whose weights match its leaves, one with
// a weight too few, and one whose stated leaf count is wrong. The second still exports; the third
// is refused.
TEST(RfExport, RegressorOfTwoStumps) {
  ScopedLeakCheck leaks;
  LogCapture log;
  ForestSpec spec;
  spec.type = "TREE_TYPE_REGRESSOR";
  spec.trees = {Stump(0, 0.25, 0, 0, 1.0), Stump(1, -0.5, 0, 0, 2.0)};
  // One weight per leaf, by tree and then by node. They differ from the 1.0 and 2.0 stored in the
  // stumps' leaves, so the targets below can only have come from this list.
  spec.weights = {10, 20, 30, 40};
  ForestTestModel model(spec);
  ASSERT_EQ(model.Read(), ZORVA_OK);
  Graph g;
  // Whatever the graph held goes first.
  ASSERT_NE(g.graph->AddTensorEdge(FixedText64("stale"), true), nullptr);
  ASSERT_EQ(model.Engine().ExportToComputationalGraph(*g.graph), ZORVA_OK);
  EXPECT_EQ(g.graph->Nodes().Size(), 1u);
  EXPECT_EQ(g.graph->FindTensorEdge("stale"), nullptr);
  EXPECT_EQ(Dims(*g.graph, "input"), (std::vector<int32_t>{-1, 2}));
  EXPECT_EQ(Dims(*g.graph, "output"), (std::vector<int32_t>{-1, 1}));
  EXPECT_EQ(g.graph->FindTensorEdge("output")->ElementType(), PARAM_TYPE_FP32);
  const auto* op = g.Node<mlCGOperator_TreeEnsembleRegressor>("TreeEnsembleRegressor");
  ASSERT_NE(op, nullptr);
  const mlTreeEnsembleNodes& n = op->Nodes();
  // Nodes of all trees lie one after another, three per stump. Positions 0 and 3 are the roots,
  // with the branch mode 0; the leaves have mode 6. A leaf's split value is exported as 0, not as
  // the 1.0 or 2.0 it holds.
  EXPECT_EQ(Std(n.modes), (std::vector<int32_t>{0, 6, 6, 0, 6, 6}));
  EXPECT_EQ(Std(n.values), (std::vector<double>{0.25, 0, 0, -0.5, 0, 0}));
  EXPECT_EQ(Std(n.nodeIds), (std::vector<int64_t>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(Std(n.treeIds), (std::vector<int64_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(Std(n.featureIds), (std::vector<int64_t>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Std(n.trueNodeIds), (std::vector<int64_t>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Std(n.falseNodeIds), (std::vector<int64_t>{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(Std(op->TargetIds()), (std::vector<int64_t>{0, 0, 0, 0}));
  // Node ids start again at 0 in each tree, so a target needs both its node and its tree id. Entry
  // 2, weight 30, is node 1 of tree 1.
  EXPECT_EQ(Std(op->TargetNodeIds()), (std::vector<int64_t>{1, 2, 1, 2}));
  EXPECT_EQ(Std(op->TargetTreeIds()), (std::vector<int64_t>{0, 0, 1, 1}));
  EXPECT_EQ(Std(op->TargetWeights()), (std::vector<double>{10, 20, 30, 40}));
  EXPECT_EQ(op->NumTargets(), 1);
  EXPECT_EQ(op->NumTrees(), 2u);

  // Weights that do not match the leaves give zero targets.
  spec.weights = {10, 20, 30};
  // The tree now states 4 leaves but only 3 weights. Reading accepts that; the difference shows
  // only at export.
  ForestTestModel three(spec);
  ASSERT_EQ(three.Read(), ZORVA_OK);
  ASSERT_EQ(three.Engine().ExportToComputationalGraph(*g.graph), ZORVA_OK);
  // The node is looked up afresh because the second export replaced the one that op points to.
  EXPECT_EQ(Std(g.Node<mlCGOperator_TreeEnsembleRegressor>("TreeEnsembleRegressor")->TargetWeights()),
            (std::vector<double>{0, 0, 0, 0}));

  // States 5 leaves where the two stumps have 4. Reading does not compare the two numbers, but the
  // export does and refuses, unlike for the wrong number of weights.
  spec.leaves = 5;
  ForestTestModel wrong(spec);
  ASSERT_EQ(wrong.Read(), ZORVA_OK);
  log.Clear();
  EXPECT_EQ(wrong.Engine().ExportToComputationalGraph(*g.graph), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries().back().message, "Number of leaves in the forest does not match.");
}

// With three classes each leaf gets three entries in a row, so entry i belongs to leaf i / 3 and
// class i % 3. Entry 4 is leaf 1, which is node 2 of tree 0, with class 1 and weight 0.5. With two
// classes there is one entry per leaf, all under class id 0, even for the leaf whose key is 1.
TEST(RfExport, ClassEntriesPerLeafAndClass) {
  ScopedLeakCheck leaks;
  const struct {
    int64_t classes;
    std::vector<int64_t> ids, nodes, trees;
  } cases[] = {
      {3,
       {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2},
       {1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2},
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {2, {0, 0, 0, 0}, {1, 2, 1, 2}, {0, 0, 1, 1}},
      // One class: the entries keep their zeros.
      {1, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.classes);
    ForestSpec spec;
    spec.inputs = 3;
    spec.classes = c.classes;
    // The right leaf of the first stump votes for the last class, which makes its key differ
    // between the three cases: 2, 1 and 0.
    spec.trees = {Stump(0, 0.5, 0, c.classes - 1), Stump(2, 1.5, 0, 0)};
    // Every entry gets its own weight, so a swapped order would show. Multiples of 0.125 are exact
    // in binary, which makes comparing with == sound.
    for (size_t i = 0; i < c.ids.size(); ++i) spec.weights.push_back(0.125 * static_cast<double>(i));
    ForestTestModel model(spec);
    ASSERT_EQ(model.Read(), ZORVA_OK);
    Graph g;
    ASSERT_EQ(model.Engine().ExportToComputationalGraph(*g.graph), ZORVA_OK);
    EXPECT_EQ(Dims(*g.graph, "output"), (std::vector<int32_t>{-1}));
    EXPECT_EQ(g.graph->FindTensorEdge("output")->ElementType(), PARAM_TYPE_INT64);
    // The probabilities have one column per class, also for two classes, where the node holds just
    // one entry per leaf.
    EXPECT_EQ(Dims(*g.graph, "output_probabilities"), (std::vector<int32_t>{-1, static_cast<int32_t>(c.classes)}));
    const auto* op = g.Node<mlCGOperator_TreeEnsembleClassifier>("TreeEnsembleClassifier");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(Std(op->ClassIds()), c.ids);
    EXPECT_EQ(Std(op->ClassNodeIds()), c.nodes);
    EXPECT_EQ(Std(op->ClassTreeIds()), c.trees);
    EXPECT_EQ(Std(op->ClassWeights()), spec.weights);
    EXPECT_EQ(op->ClassLabels().Count(), static_cast<uint64_t>(c.classes));
    EXPECT_EQ(op->PostTransform(), TREE_POST_TRANSFORM_NONE);
    // The leaves' feature ids are their class keys.
    EXPECT_EQ(op->Nodes().featureIds[2], c.classes - 1);
  }
}

// An engine made without its model parts reports that through its status, and each operation tried
// below then refuses with the same code.
TEST(RfExport, RefusesWithABadStatusAndLeavesTheGraph) {
  ScopedLeakCheck leaks;
  LogCapture log;
  RandomForest::FP64Engine orphan(nullptr, nullptr);
  EXPECT_EQ(orphan.GetStatus(), ZORVA_ERROR_COC_INVALID_DEPENDENCIES);
  Graph g;
  // A successful export empties the graph first. This edge has to survive, so the status must be
  // tested before anything is cleared.
  ASSERT_NE(g.graph->AddTensorEdge(FixedText64("kept"), true), nullptr);
  EXPECT_EQ(orphan.ExportToComputationalGraph(*g.graph), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_NE(g.graph->FindTensorEdge("kept"), nullptr);
  mlParameterTree tree("Parameters");
  EXPECT_EQ(orphan.WriteToParameterTree(tree, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  IODataBuffers b;
  EXPECT_EQ(orphan.Predict(b, 0u, 0u), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(orphan.RandomizeParameters(nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
}

// Every node of the exported forest carries its tables: node, tree and
// feature ids, both children, the split value of a branch; the graph's
// tree form reads back to the same node.
TEST(RfExport, SklearnForestsExportTheirTablesAndReadBack) {
  for (const char* fixture : {"rf_classifier_3", "rf_regressor", "rf_binary_positive_weights"}) {
    SCOPED_TRACE(fixture);
    ScopedLeakCheck leaks;
    EnsureForestFamily();
    const std::string document = ReadTextFile(std::string(ZORVA_TEST_DATA_DIR) + "/random_forest/" + fixture + ".xml");
    // Starts at a value other than ZORVA_OK, so a load that never sets it fails the check.
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> handle = mlHL_Prediction::LoadModelFromString(
        mlString(document.data(), document.size()), mlString("xml"), mlString(""), -1, -1, mlString(""), 1, 1, &error);
    ASSERT_EQ(error, ZORVA_OK);
    // The engine belongs to the model inside the handle, so the handle has to stay alive while the
    // engine is used.
    const auto* engine = dynamic_cast<const RandomForest::FP64Engine*>(handle.Get()->GetModel()->GetActiveEngine());
    ASSERT_NE(engine, nullptr);
    Graph g;
    ASSERT_EQ(engine->ExportToComputationalGraph(*g.graph), ZORVA_OK);
    // The tree type picks both the node name and the class for the static_cast below; the two must
    // agree, as a static_cast does not check.
    const bool classifier = engine->GetTreeType() == RandomForest::TREE_TYPE_CLASSIFIER;
    const mlCompGraph::ComputationNode* node =
        g.graph->FindNode(classifier ? "TreeEnsembleClassifier" : "TreeEnsembleRegressor");
    ASSERT_NE(node, nullptr);
    const mlTreeEnsembleNodes& n =
        classifier ? static_cast<const mlCGOperator_TreeEnsembleClassifier*>(node->Operator())->Nodes()
                   : static_cast<const mlCGOperator_TreeEnsembleRegressor*>(node->Operator())->Nodes();
    // Runs on across trees without a reset, matching the flat exported lists: after a first tree
    // of 3 nodes, node 0 of the next is at 3. Comparing it with the count after the loops shows
    // that no extra nodes were exported.
    uint64_t at = 0;
    for (uint64_t t = 0; t < engine->GetTrees().Count(); ++t) {
      const RandomForest::FP64Engine::Tree& tree = engine->GetTrees()[t];
      for (uint32_t i = 0; i < tree.nodeCount; ++i, ++at) {
        ASSERT_LT(at, n.nodeIds.Count());
        // Id 0 is the root, which is nobody's child, so a left child of 0 can mark a leaf.
        const bool leaf = tree.leftChildIds[i] == 0;
        ASSERT_EQ(n.treeIds[at], static_cast<int64_t>(t));
        ASSERT_EQ(n.nodeIds[at], i);
        ASSERT_EQ(n.featureIds[at], static_cast<int64_t>(tree.splitVariables[i]));
        ASSERT_EQ(n.trueNodeIds[at], static_cast<int64_t>(tree.leftChildIds[i]));
        ASSERT_EQ(n.falseNodeIds[at], static_cast<int64_t>(tree.rightChildIds[i]));
        ASSERT_EQ(n.modes[at], leaf ? TREE_NODE_LEAF : TREE_NODE_BRANCH_LEQ);
        ASSERT_EQ(n.values[at], leaf ? 0.0 : tree.splitValues[i]);
      }
    }
    EXPECT_EQ(at, n.nodeIds.Count());

    // Writes the graph, reads it into a second one and writes that again. Equal dumps mean the
    // reader lost nothing that the writer puts out.
    mlParameterTree form("Graph");
    ASSERT_EQ(g.graph->WriteToParameterTree(form), ZORVA_OK);
    Graph back;
    ASSERT_EQ(back.graph->ReadFromParameterTree(form), ZORVA_OK);
    mlParameterTree again("Graph");
    ASSERT_EQ(back.graph->WriteToParameterTree(again), ZORVA_OK);
    EXPECT_EQ(DumpTree(again), DumpTree(form));
    // The ONNX form of the node holds the same number of nodes, and
    // python3-onnx's checker accepts it as an ai.onnx.ml tree ensemble.
    mlParameterTree onnx("Attributes");
    ASSERT_EQ(node->Operator()->WriteToONNXparameters(onnx), ZORVA_OK);
    EXPECT_EQ(onnx.FindParameter("nodes_values")->Count(), n.values.Count());
    std::string report;
    const zorva_test::graph::OnnxCheck check = zorva_test::graph::CheckOnnxForm(*g.graph, fixture, &report);
    // A skipped check does not fail the test; if the checker did run, it has to pass, and its
    // report is printed otherwise.
    if (check != zorva_test::graph::OnnxCheck::kSkipped) {
      EXPECT_EQ(check, zorva_test::graph::OnnxCheck::kPassed) << report;
    }
  }
}

}  // namespace

// cg_op_tree_ensemble_classifier_test.cpp - the tree-ensemble operators: attribute tables in both forms read back
// equal, the readers' failure steps, the writers' refusals and the dimension rule.
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/tree_dump.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Naming T at the call lets a list such as {0.5, 0, 0, 0} become doubles, where deduction would
// stop at the mix of double and int.
template <typename T>
mlVector<T> V(std::initializer_list<T> values) {
  return mlVector<T>(values.begin(), values.end());
}

// Lets EXPECT_EQ compare dimensions with a plain list and print both on failure.
std::vector<int32_t> Std(const mlTensorDims& d) { return std::vector<int32_t>(d.begin(), d.end()); }

// Two trees: tree 0 splits input 1 at 0.5 into two leaves, tree 1 is one
// leaf. Values are exact in float, so both forms hold the same numbers.
struct Forest {
  // The seven arrays are parallel: index i describes the same node in each of them, so their
  // lengths must stay equal. Index 0 is the only branch.
  mlVector<int32_t> modes = V<int32_t>({TREE_NODE_BRANCH_LEQ, TREE_NODE_LEAF, TREE_NODE_LEAF, TREE_NODE_LEAF});
  // Only the branch uses its value, the threshold 0.5. The leaves hold 0 as filler, because the
  // array still needs an entry per node.
  mlVector<double> values = V<double>({0.5, 0, 0, 0});
  // Ids are unique only within a tree: id 0 appears in tree 0 and again in tree 1. A node is
  // identified by its tree id and node id together.
  mlVector<int64_t> nodeIds = V<int64_t>({0, 1, 2, 0});
  mlVector<int64_t> treeIds = V<int64_t>({0, 0, 0, 1});
  // The leaves carry 2 and 1 although they test no input. The forms must keep such entries as they
  // are rather than reset them.
  mlVector<int64_t> featureIds = V<int64_t>({1, 0, 2, 1});
  // Targets are node ids within the same tree. Node 0 goes to node 2 when the test fails and to
  // node 1 when it holds; for the leaves the 0 has no meaning.
  mlVector<int64_t> falseIds = V<int64_t>({2, 0, 0, 0});
  mlVector<int64_t> trueIds = V<int64_t>({1, 0, 0, 0});
};

// A two-class classifier: one class entry (class id 0) per leaf.
mlReturnCode PrepareClassifier(mlParameterTree& tree) {
  const Forest f;
  // The class entries are parallel arrays too. Read downwards they say: node 1 of tree 0 adds
  // 0.25, node 2 of tree 0 adds 0.75 and node 0 of tree 1 adds 0.5, each to class 0. Most
  // arguments share the type mlVector<int64_t>, so the compiler would not notice a swap.
  return mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters(
      tree, f.modes, V<int64_t>({0, 1}), TREE_POST_TRANSFORM_NONE, f.values, f.nodeIds, f.treeIds, f.featureIds,
      f.falseIds, f.trueIds, V<int64_t>({1, 2, 0}), V<int64_t>({0, 0, 1}), V<int64_t>({0, 0, 0}),
      V<double>({0.25, 0.75, 0.5}));
}

// The same forest with one target. The argument order differs from the classifier's: the number of
// targets comes first, and no labels stand between the modes and the post transform.
mlReturnCode PrepareRegressor(mlParameterTree& tree) {
  const Forest f;
  return mlCGOperator_TreeEnsembleRegressor::PrepareNodeParameters(
      tree, 1, f.modes, TREE_POST_TRANSFORM_PROBIT, f.values, f.nodeIds, f.treeIds, f.featureIds, f.falseIds, f.trueIds,
      V<int64_t>({1, 2, 0}), V<int64_t>({0, 0, 1}), V<int64_t>({0, 0, 0}), V<double>({1.5, -2, 4}));
}

// Modes are texts, so they are stored as a subtree with the length under "arrlen" and the elements
// under their index. The tree form spells the branch mode "BLEQ" and the ONNX form "BRANCH_LEQ";
// leaves read the same in both.
const char kModesTree[] = "arrlen=INT64:4;0=STRING:\"BLEQ\";1=STRING:\"LEAF\";2=STRING:\"LEAF\";3=STRING:\"LEAF\"";
const char kModesOnnx[] =
    "arrlen=INT64:4;0=STRING:\"BRANCH_LEQ\";1=STRING:\"LEAF\";2=STRING:\"LEAF\";3=STRING:\"LEAF\"";

// Runs both operators through prepare, read, write in both forms, and a second read from the ONNX
// form. Comparing dumps also pins the order of the keys, which later tests rely on when a write
// stops halfway.
TEST(CgOpTreeEnsemble, AttributeTablesInBothFormsReadBackEqual) {
  ScopedLeakCheck leaks;
  const struct {
    const char* name;
    int32_t type;
    // A function pointer per row lets one loop serve both operators, whose PrepareNodeParameters
    // take different arguments.
    mlReturnCode (*prepare)(mlParameterTree&);
    std::string treeForm, onnxForm;
  } cases[] = {
      {"classifier", CG_OP_TREE_ENSEMBLE_CLASSIFIER, &PrepareClassifier,
       "postTransform=STRING:\"NONE\";classIDs=INT64:[0,0,0];classNodeIDs=INT64:[1,2,0];classTreeIDs=INT64:[0,0,1];"
       "classWeights=FP64:[0.25,0.75,0.5];classlabelsInt64s=INT64:[0,1];nodesFalseNodeIDs=INT64:[2,0,0,0];"
       "nodesFeatureIDs=INT64:[1,0,2,1];nodesNodeIDs=INT64:[0,1,2,0];nodesTreeIDs=INT64:[0,0,0,1];"
       "nodesTrueNodeIDs=INT64:[1,0,0,0];nodesValues=FP64:[0.5,0,0,0];nodesModes{" +
           std::string(kModesTree) + "}",
       "post_transform=STRING:\"NONE\";class_ids=INT64:[0,0,0];class_nodeids=INT64:[1,2,0];"
       "class_treeids=INT64:[0,0,1];class_weights=FP32:[0.25,0.75,0.5];classlabels_int64s=INT64:[0,1];"
       "nodes_falsenodeids=INT64:[2,0,0,0];nodes_featureids=INT64:[1,0,2,1];nodes_nodeids=INT64:[0,1,2,0];"
       "nodes_treeids=INT64:[0,0,0,1];nodes_truenodeids=INT64:[1,0,0,0];nodes_values=FP32:[0.5,0,0,0];"
       "nodes_modes{" +
           std::string(kModesOnnx) + "}"},
      {"regressor", CG_OP_TREE_ENSEMBLE_REGRESSOR, &PrepareRegressor,
       "numTargets=INT64:1;postTransform=STRING:\"PROBIT\";targetIDs=INT64:[0,0,0];targetNodeIDs=INT64:[1,2,0];"
       "targetTreeIDs=INT64:[0,0,1];targetWeights=FP64:[1.5,-2,4];nodesFalseNodeIDs=INT64:[2,0,0,0];"
       "nodesFeatureIDs=INT64:[1,0,2,1];nodesNodeIDs=INT64:[0,1,2,0];nodesTreeIDs=INT64:[0,0,0,1];"
       "nodesTrueNodeIDs=INT64:[1,0,0,0];nodesValues=FP64:[0.5,0,0,0];nodesModes{" +
           std::string(kModesTree) + "}",
       "n_targets=INT64:1;post_transform=STRING:\"PROBIT\";target_ids=INT64:[0,0,0];target_nodeids=INT64:[1,2,0];"
       "target_treeids=INT64:[0,0,1];target_weights=FP32:[1.5,-2,4];nodes_falsenodeids=INT64:[2,0,0,0];"
       "nodes_featureids=INT64:[1,0,2,1];nodes_nodeids=INT64:[0,1,2,0];nodes_treeids=INT64:[0,0,0,1];"
       "nodes_truenodeids=INT64:[1,0,0,0];nodes_values=FP32:[0.5,0,0,0];nodes_modes{" +
           std::string(kModesOnnx) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root's name is not part of the dump: this tree and the one named "Attributes" below are
    // compared with the same text.
    mlParameterTree prepared("RFnode");
    ASSERT_EQ(c.prepare(prepared), ZORVA_OK);
    EXPECT_EQ(DumpTree(prepared), c.treeForm) << "PrepareNodeParameters writes the tree form";
    // Through the registry, as a graph reader creates it.
    mlOwnedPtr<mlCGOperator> op(mlCGOperator::CreateOperator(c.type, &prepared));
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->HasAttributes());
    mlParameterTree treeForm("Attributes"), onnxForm("Attributes");
    ASSERT_EQ(op->WriteToParameterTree(treeForm), ZORVA_OK);
    ASSERT_EQ(op->WriteToONNXparameters(onnxForm), ZORVA_OK);
    EXPECT_EQ(DumpTree(treeForm), c.treeForm);
    EXPECT_EQ(DumpTree(onnxForm), c.onnxForm);
    // Starts without attributes, so the values written at the end can come only from the ONNX
    // form.
    mlOwnedPtr<mlCGOperator> fromOnnx(mlCGOperator::CreateOperator(c.type, nullptr));
    // The written ONNX form is read back directly. Its keys carry no type suffix, so no renaming
    // step is needed in between.
    ASSERT_EQ(fromOnnx->ReadFromONNXparameters(onnxForm), ZORVA_OK);
    mlParameterTree again("Attributes");
    ASSERT_EQ(fromOnnx->WriteToParameterTree(again), ZORVA_OK);
    // Weights and node values went through FP32 and must return as FP64 with the same digits,
    // which works because the chosen numbers are exact in float.
    EXPECT_EQ(DumpTree(again), c.treeForm);
  }
  mlCGOperator_TreeEnsembleClassifier classifier;
  mlParameterTree prepared("RFnode");
  ASSERT_EQ(PrepareClassifier(prepared), ZORVA_OK);
  ASSERT_EQ(classifier.ReadFromParameterTree(prepared), ZORVA_OK);
  // The last tree id is 1, which makes two trees, while the four nodes are counted over both of
  // them.
  EXPECT_EQ(classifier.NumTrees(), 2u);
  EXPECT_EQ(classifier.NumNodes(), 4u);
  EXPECT_EQ(classifier.NumClassLabels(), 2u);
}

// A valid ONNX-form classifier node, changed by each row.
void OnnxClassifier(mlParameterTree& onnx) {
  mlParameterTree prepared("RFnode");
  // ASSERT needs a void function, which is why the tree is an output argument. A failure leaves
  // only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(PrepareClassifier(prepared), ZORVA_OK);
  mlCGOperator_TreeEnsembleClassifier op;
  ASSERT_EQ(op.ReadFromParameterTree(prepared), ZORVA_OK);
  // Using the operator's own writer keeps the starting point valid as the round-trip test defines
  // it, so a later refusal is due to the row's change.
  ASSERT_EQ(op.WriteToONNXparameters(onnx), ZORVA_OK);
}

// Accepts the name of a parameter or of a subtree. A key that is not there changes nothing and is
// not reported, so a misspelled key shows up only as a missing refusal.
void Remove(mlParameterTree& tree, const char* key) {
  // Parameters cannot be removed: rebuild without it.
  mlParameterTree copy("Attributes");
  for (const mlParameter* p : tree.Parameters()) {
    if (std::string(p->NameCStr()) != key) copy.AddParameter(*p, PARAM_ADD_OVERWRITE);
  }
  // Needed for "nodes_modes", which is a subtree and would be lost if only the parameters were
  // copied back.
  for (const mlParameterTree* s : tree.Subtrees()) {
    if (std::string(s->Name().CStr()) != key) copy.AddSubtree(s->Name().CStr())->CopyTree(*s, PARAM_ADD_OVERWRITE);
  }
  tree.Clear();
  // The result goes back into the caller's object, so references to the tree itself stay valid.
  // Pointers to its former parameters or subtrees do not.
  tree.CopyTree(copy, PARAM_ADD_OVERWRITE);
}

// T and the type constant must agree. The array goes in as a data pointer with a separate type
// code, so the compiler cannot check that int32_t belongs to PARAM_TYPE_INT32.
template <typename T>
void SetArray(mlParameterTree& tree, const char* key, int32_t type, std::vector<T> v) {
  ASSERT_NE(tree.AddArrayParameter(key, v.data(), type, v.size(), PARAM_ADD_OVERWRITE), nullptr);
}

// Each failing row breaks one attribute of a valid node and expects exactly one log entry, which
// shows that the reader stops at the first fault. An empty message marks the row that must be read
// successfully.
TEST(CgOpTreeEnsemble, ClassifierReaderStopsAtEachMissingOrBadAttribute) {
  const struct {
    const char* name;
    std::function<void(mlParameterTree&)> change;
    const char* message;
  } cases[] = {
      {"class_ids", [](mlParameterTree& t) { Remove(t, "class_ids"); },
       "ONNX TreeEnsembleClassifier node has no 'class_ids' parameter."},
      {"class_nodeids", [](mlParameterTree& t) { Remove(t, "class_nodeids"); },
       "ONNX TreeEnsembleClassifier node has no 'class_nodeids' parameter."},
      {"class_treeids as INT32",
       [](mlParameterTree& t) {
         // The values are the original ones, but an array of the wrong element type is reported as
         // if the attribute were missing.
         SetArray<int32_t>(t, "class_treeids", PARAM_TYPE_INT32, {0, 0, 1});
       },
       "ONNX TreeEnsembleClassifier node has no 'class_treeids' parameter."},
      {"class_weights as FP64",
       [](mlParameterTree& t) {
         // Double precision is refused as well: the ONNX form holds its weights as FP32, and the
         // reader does not convert.
         SetArray<double>(t, "class_weights", PARAM_TYPE_FP64, {1, 2, 3});
       },
       "ONNX TreeEnsembleClassifier node has no 'class_weights' parameter."},
      {"class_* counts",
       [](mlParameterTree& t) {
         // Two class ids against three node ids, tree ids and weights. Each array is valid by
         // itself and only the comparison fails.
         SetArray<int64_t>(t, "class_ids", PARAM_TYPE_INT64, {0, 0});
       },
       "ONNX TreeEnsembleClassifier node has incompatible number of elements in the 'class_*' parameters."},
      {"no labels", [](mlParameterTree& t) { Remove(t, "classlabels_int64s"); },
       "ONNX TreeEnsembleClassifier node has no valid 'classlabels_int64s' or 'classlabels_strings' parameter."},
      {"nodes_falsenodeids", [](mlParameterTree& t) { Remove(t, "nodes_falsenodeids"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_falsenodeids' parameter."},
      {"nodes_featureids", [](mlParameterTree& t) { Remove(t, "nodes_featureids"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_featureids' parameter."},
      {"nodes_modes", [](mlParameterTree& t) { Remove(t, "nodes_modes"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_modes' parameter."},
      {"a tree-form mode text",
       [](mlParameterTree& t) { t.FindSubtree("nodes_modes")->AddParameter(mlParameter("0", "BLEQ"), 0); },
       "ONNX TreeEnsembleClassifier node has invalid value 'BLEQ' in 'nodes_modes' parameter."},
      {"modes arrlen 5 without element 4",
       [](mlParameterTree& t) {
         // The subtree announces five modes but has elements 0 to 3 only. The gap is reported like
         // an absent attribute, not filled with a default.
         mlParameter n("arrlen");
         n.SetValue_int64(5);
         t.FindSubtree("nodes_modes")->AddParameter(n, 0);
       },
       "ONNX TreeEnsembleClassifier node has no 'nodes_modes' parameter."},
      {"nodes_nodeids", [](mlParameterTree& t) { Remove(t, "nodes_nodeids"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_nodeids' parameter."},
      {"nodes_treeids", [](mlParameterTree& t) { Remove(t, "nodes_treeids"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_treeids' parameter."},
      {"nodes_truenodeids", [](mlParameterTree& t) { Remove(t, "nodes_truenodeids"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_truenodeids' parameter."},
      {"nodes_values", [](mlParameterTree& t) { Remove(t, "nodes_values"); },
       "ONNX TreeEnsembleClassifier node has no 'nodes_values' parameter."},
      {"nodes_* counts",
       [](mlParameterTree& t) {
         // Three values for four nodes: a valid FP32 array that fails only when the node arrays
         // are compared.
         SetArray<float>(t, "nodes_values", PARAM_TYPE_FP32, {0.5, 0, 0});
       },
       "ONNX TreeEnsembleClassifier node has incompatible number of elements in the 'nodes_*' parameters."},
      {"post_transform", [](mlParameterTree& t) { Remove(t, "post_transform"); },
       "ONNX TreeEnsembleClassifier node has no 'post_transform' parameter."},
      {"post_transform text", [](mlParameterTree& t) { t.AddParameter(mlParameter("post_transform", "SIGMOID"), 0); },
       "ONNX TreeEnsembleClassifier node has invalid value 'SIGMOID' in 'post_transform' parameter."},
      {"lower-case texts read",
       [](mlParameterTree& t) {
         // Mode and post-transform texts are matched without regard to case. Both are changed, and
         // the values they are read as are compared in the loop below.
         t.FindSubtree("nodes_modes")->AddParameter(mlParameter("0", "branch_leq"), 0);
         t.AddParameter(mlParameter("post_transform", "softmax_zero"), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    mlParameterTree onnx("Attributes");
    // Without this wrapper a failure inside the helper would end only the helper, and the row
    // would go on with an incomplete tree.
    ASSERT_NO_FATAL_FAILURE(OnnxClassifier(onnx));
    c.change(onnx);
    mlCGOperator_TreeEnsembleClassifier op;
    // Drops whatever building the node may have logged, so the count of one entry below concerns
    // the reader alone.
    log.Clear();
    const mlReturnCode rc = op.ReadFromONNXparameters(onnx);
    // The success row compares the parsed values and then skips the checks on the failure message.
    if (*c.message == 0) {
      EXPECT_EQ(rc, ZORVA_OK);
      EXPECT_EQ(op.Nodes().modes[0], TREE_NODE_BRANCH_LEQ);
      EXPECT_EQ(op.PostTransform(), TREE_POST_TRANSFORM_SOFTMAX_ZERO);
      continue;
    }
    EXPECT_EQ(rc, ZORVA_ERROR_INVALID_PARAMETERS);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    // The entry must name the class and method that failed, which tells this reader apart from the
    // tree-form one.
    EXPECT_EQ(log.Entries()[0].function, "mlCGOperator_TreeEnsembleClassifier::ReadFromONNXparameters");
  }
}

// Pins the wording of the tree-form readers. The key in the tree is "classWeights", but the
// message names "class_weights", so someone searching a tree for the reported key has to translate
// it.
TEST(CgOpTreeEnsemble, TreeFormMessagesStartWithCompGraphAndNameOnnxKeys) {
  LogCapture log;
  mlParameterTree prepared("RFnode");
  ASSERT_EQ(PrepareClassifier(prepared), ZORVA_OK);
  // Replaces the FP64 weights with FP32. The temporary vector lives until the end of the full
  // expression, so the pointer from Data() is valid during the call.
  prepared.AddArrayParameter("classWeights", V<float>({1, 2, 3}).Data(), PARAM_TYPE_FP32, 3, 0);
  mlCGOperator_TreeEnsembleClassifier op;
  log.Clear();
  EXPECT_EQ(op.ReadFromParameterTree(prepared), ZORVA_ERROR_INVALID_PARAMETERS);
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].message, "CompGraph TreeEnsembleClassifier node has no 'class_weights' parameter.");

  // The regressor's readers both use the ONNX wording; its count of targets
  // comes first and must be above 0.
  mlParameterTree regressor("RFnode");
  ASSERT_EQ(PrepareRegressor(regressor), ZORVA_OK);
  mlCGOperator_TreeEnsembleRegressor r;
  // The tree keeps lacking the weights for the rest of the test, which the check on the number of
  // targets further down makes use of.
  Remove(regressor, "targetWeights");
  log.Clear();
  EXPECT_EQ(r.ReadFromParameterTree(regressor), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "ONNX TreeEnsembleRegressor node has no 'target_weights' parameter.");
  mlParameter zero("numTargets");
  zero.SetValue_int64(0);
  regressor.AddParameter(zero, 0);
  log.Clear();
  // Two faults are present now, the missing weights and the zero count. The message about
  // 'n_targets' shows that the count is checked first, and it has its own return code.
  EXPECT_EQ(r.ReadFromParameterTree(regressor), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Entries().back().message,
            "ONNX TreeEnsembleRegressor node has an invalid 'n_targets' parameter value.");
  // The value is 1, the default, and not the 0 that was read. A refused count does not stay in the
  // operator.
  EXPECT_EQ(r.NumTargets(), 1) << "a failed read starts from a reset";
}

// Follows one operator through several reads, so it also checks that a new read replaces the
// labels and tree count of the previous one.
TEST(CgOpTreeEnsemble, TextLabelsTreeCountsAndTheDimensionRule) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree onnx("Attributes");
  ASSERT_NO_FATAL_FAILURE(OnnxClassifier(onnx));
  Remove(onnx, "classlabels_int64s");
  // Text labels use the same layout as the node modes: a subtree with "arrlen" and elements named
  // by index.
  mlParameterTree* labels = onnx.AddSubtree("classlabels_strings");
  mlParameter n("arrlen");
  n.SetValue_int64(2);
  labels->AddParameter(n, 0);
  labels->AddParameter(mlParameter("0", "good"), 0);
  labels->AddParameter(mlParameter("1", "bad"), 0);
  SetArray<int64_t>(onnx, "nodes_treeids", PARAM_TYPE_INT64, {3, 0, 0, 0});
  SetArray<int64_t>(onnx, "nodes_treeids", PARAM_TYPE_INT64, {0, 0, 1, 1});
  mlCGOperator_TreeEnsembleClassifier op;
  ASSERT_EQ(op.ReadFromONNXparameters(onnx), ZORVA_OK);
  EXPECT_EQ(op.NumClassLabels(), 2u);
  // The count is the last tree id plus one: the ids end in 1, so there are 2 trees.
  EXPECT_EQ(op.NumTrees(), 2u);
  ASSERT_EQ(op.ClassLabelTexts().Count(), 2u);
  EXPECT_STREQ(op.ClassLabelTexts()[1].CStr(), "bad");
  mlTensorDimsList in(1), out;
  // An unknown batch of -1 and 7 inputs. The shape is accepted and does not influence the results:
  // the outputs are [1] and a row per class either way.
  in[0].PushBack(-1);
  in[0].PushBack(7);
  ASSERT_EQ(op.ComputeOutputDimension(in, out), ZORVA_OK);
  ASSERT_EQ(out.Count(), 2u);
  EXPECT_EQ(Std(out[0]), (std::vector<int32_t>{1}));
  // The two texts count for NumClassLabels but not here: the width is the number of int64 labels,
  // which is 0.
  EXPECT_EQ(Std(out[1]), (std::vector<int32_t>{1, 0})) << "text labels do not count";
  mlParameterTree written("Attributes");
  log.Clear();
  EXPECT_EQ(op.WriteToParameterTree(written), ZORVA_ERROR_INTERNAL_ALLOCATION) << "only int64 labels are written";
  // The weights come before the labels in the order of writing, so they are already in the tree
  // when the write fails. A refused write can leave a partly filled tree behind.
  EXPECT_NE(written.FindParameter("classWeights"), nullptr);
  EXPECT_EQ(written.FindParameter("classlabelsInt64s"), nullptr);

  SetArray<int64_t>(onnx, "nodes_treeids", PARAM_TYPE_INT64, {3, 0, 0, 0});
  ASSERT_EQ(op.ReadFromONNXparameters(onnx), ZORVA_OK);
  // The ids [3, 0, 0, 0] end in 0, giving 0 + 1 = 1. The count relies on the ids being sorted, and
  // the 3 at the front is not noticed.
  EXPECT_EQ(op.NumTrees(), 1u) << "only the last tree id counts";

  // Int64 labels of the wrong type beside the texts are no labels: they
  // neither become zeros nor count.
  SetArray<int32_t>(onnx, "classlabels_int64s", PARAM_TYPE_INT32, {7, 8, 9});
  ASSERT_EQ(op.ReadFromONNXparameters(onnx), ZORVA_OK);
  EXPECT_EQ(op.ClassLabels().Count(), 0u);
  EXPECT_EQ(op.NumClassLabels(), 2u);
  ASSERT_EQ(op.ComputeOutputDimension(in, out), ZORVA_OK);
  EXPECT_EQ(Std(out[1]), (std::vector<int32_t>{1, 0}));

  mlParameterTree prepared("RFnode");
  ASSERT_EQ(PrepareClassifier(prepared), ZORVA_OK);
  ASSERT_EQ(op.ReadFromParameterTree(prepared), ZORVA_OK);
  ASSERT_EQ(op.ComputeOutputDimension(in, out), ZORVA_OK);
  // With int64 labels read again the width follows their number, 2.
  EXPECT_EQ(Std(out[1]), (std::vector<int32_t>{1, 2}));
  // A regressor with its defaults, without a read. It gives a single output of one value and takes
  // the same input shape.
  mlCGOperator_TreeEnsembleRegressor r;
  mlTensorDimsList rout;
  ASSERT_EQ(r.ComputeOutputDimension(in, rout), ZORVA_OK);
  ASSERT_EQ(rout.Count(), 1u);
  EXPECT_EQ(Std(rout[0]), (std::vector<int32_t>{1}));
}

// Checks two stages of incompleteness: operators that hold nothing, and one whose read stopped
// just before the last node array.
TEST(CgOpTreeEnsemble, WritersRefuseANodeWithoutNodeValues) {
  ScopedLeakCheck leaks;
  LogCapture log;
  // A default operator has no node modes: 27 in either form.
  for (bool onnxForm : {false, true}) {
    SCOPED_TRACE(onnxForm ? "ONNX form" : "tree form");
    mlParameterTree out("Attributes");
    mlCGOperator_TreeEnsembleClassifier classifier;
    EXPECT_EQ(onnxForm ? classifier.WriteToONNXparameters(out) : classifier.WriteToParameterTree(out),
              ZORVA_ERROR_CURRUPTED_DATA);
    mlCGOperator_TreeEnsembleRegressor regressor;
    EXPECT_EQ(onnxForm ? regressor.WriteToONNXparameters(out) : regressor.WriteToParameterTree(out),
              ZORVA_ERROR_CURRUPTED_DATA);
  }
  // A read that stopped at the node values leaves everything before them:
  // both writers now refuse it at "nodes_values" (the ONNX writer used to
  // end there with success, writing a node without values).
  mlParameterTree onnx("Attributes");
  ASSERT_NO_FATAL_FAILURE(OnnxClassifier(onnx));
  Remove(onnx, "nodes_values");
  // The object is kept after its failed read on purpose. The arrays read before the fault are
  // still in it, and the writers below meet them.
  mlCGOperator_TreeEnsembleClassifier partial;
  EXPECT_EQ(partial.ReadFromONNXparameters(onnx), ZORVA_ERROR_INVALID_PARAMETERS);
  for (bool onnxForm : {true, false}) {
    SCOPED_TRACE(onnxForm ? "ONNX form" : "tree form");
    mlParameterTree written("Attributes");
    log.Clear();
    EXPECT_EQ(onnxForm ? partial.WriteToONNXparameters(written) : partial.WriteToParameterTree(written),
              ZORVA_ERROR_INTERNAL_ALLOCATION);
    // The true-branch ids are the key written directly before the node values, so finding them and
    // no values fixes the exact place where the write stopped.
    EXPECT_NE(written.FindParameter(onnxForm ? "nodes_truenodeids" : "nodesTrueNodeIDs"), nullptr);
    EXPECT_EQ(written.FindParameter(onnxForm ? "nodes_values" : "nodesValues"), nullptr);
    // The refusal is logged once, not again by each caller on the way out.
    ASSERT_EQ(log.Entries().size(), 1u);
  }
}

// Feeds the same bad arrays to both static writers and expects the same code from each, since the
// node arrays and the class or target entries follow the same rules.
TEST(CgOpTreeEnsemble, PrepareNodeParametersRefusals) {
  ScopedLeakCheck leaks;
  LogCapture log;
  const Forest f;
  // A row holds only the arguments that vary. The rest come from the valid forest, so the named
  // fault is the only one.
  const struct {
    const char* name;
    mlVector<int64_t> classIds;
    int32_t post;
    mlVector<int32_t> modes;
    mlVector<int64_t> nodeIds;
    mlVector<double> weights;
    // The empty weights differ in count from the class ids too, but they get 15 and not the 27 of
    // the other count mismatches.
    mlReturnCode code;
  } cases[] = {
      {"class arrays of different counts", V<int64_t>({0, 0}), 0, f.modes, f.nodeIds, V<double>({1, 1, 1}), 27},
      {"post transform 5", V<int64_t>({0, 0, 0}), 5, f.modes, f.nodeIds, V<double>({1, 1, 1}), 27},
      {"no node modes", V<int64_t>({0, 0, 0}), 0, mlVector<int32_t>(), f.nodeIds, V<double>({1, 1, 1}), 27},
      {"a mode of 7", V<int64_t>({0, 0, 0}), 0, V<int32_t>({0, 6, 7, 6}), f.nodeIds, V<double>({1, 1, 1}), 27},
      {"node arrays of different counts", V<int64_t>({0, 0, 0}), 0, f.modes, V<int64_t>({0, 1, 2}),
       V<double>({1, 1, 1}), 27},
      {"no class weights", V<int64_t>({0, 0, 0}), 0, f.modes, f.nodeIds, mlVector<double>(), 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("RFnode");
    log.Clear();
    EXPECT_EQ(mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters(
                  tree, c.modes, V<int64_t>({0, 1}), c.post, f.values, c.nodeIds, f.treeIds, f.featureIds, f.falseIds,
                  f.trueIds, V<int64_t>({1, 2, 0}), V<int64_t>({0, 0, 1}), c.classIds, c.weights),
              c.code);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().function, "mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters");
    // These refusals carry no text. The function name and the return code are the only clues to
    // what failed.
    EXPECT_EQ(log.Entries().back().message, "");
    mlParameterTree r("RFnode");
    // The class ids serve as target ids, so a row with two ids against three entries breaks the
    // regressor's target arrays in the same way.
    const mlVector<int64_t> targets = c.classIds;
    EXPECT_EQ(mlCGOperator_TreeEnsembleRegressor::PrepareNodeParameters(
                  r, 1, c.modes, c.post, f.values, c.nodeIds, f.treeIds, f.featureIds, f.falseIds, f.trueIds,
                  V<int64_t>({1, 2, 0}), V<int64_t>({0, 0, 1}), targets, c.weights),
              c.code);
  }
}

}  // namespace

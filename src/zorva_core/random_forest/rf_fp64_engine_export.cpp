// rf_fp64_engine_export.cpp - the random-forest engine as one tree-ensemble node of a computational graph.
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/random_forest/random_forest_configuration.h"
#include "zorva_core/random_forest/rf_fp64_engine.h"

namespace RandomForest {

namespace {

// Turns the tables of a forest engine into a graph with one tree-ensemble node, its input edge and
// its output edges. NodeArrays first flattens the trees into parallel arrays, and the leaves found
// there are then paired with the class weights or, for a regressor, with targets. The resulting
// attributes are attached to the node, which is added last and refers to the edges by name. The
// graph is cleared near the start, so a later failure leaves it empty or partly built.
const char* const kFunction = "RandomForest::FP64Engine::ExportToComputationalGraph";

// Logs and returns in one step. The message goes through "%s", so a percent sign in it would not
// be taken for a conversion.
mlReturnCode Fail(mlReturnCode code, const void* instance, const char* message) {
  ML_LOG_ERROR(code, kFunction, instance, "%s", message);
  return code;
}

// A second value of 0 means there is no second dimension: Dims(-1) gives one entry, Dims(-1, 4)
// gives two. The callers here use -1 in the first place for the number of samples.
mlTensorDims Dims(int32_t first, int32_t second = 0) {
  mlTensorDims dims;
  dims.PushBack(first);
  if (second != 0) dims.PushBack(second);
  return dims;
}

// The ONNX-ML node arrays of every node of every tree (trees in order,
// nodes of a tree in order) and the leaves among them.
struct NodeArrays {
  mlVector<int32_t> modes;
  mlVector<double> values;
  mlVector<int64_t> nodeIds, treeIds, featureIds, falseNodeIds, trueNodeIds;
  mlVector<int64_t> leafNodeIds, leafTreeIds;

  explicit NodeArrays(const mlVector<FP64Engine::Tree>& trees) {
    // Summing the node counts first lets each per-node array reserve its full size once.
    uint64_t total = 0;
    for (const FP64Engine::Tree& tree : trees) total += tree.nodeCount;
    for (mlVector<int64_t>* v : {&nodeIds, &treeIds, &featureIds, &falseNodeIds, &trueNodeIds}) v->Reserve(total);
    modes.Reserve(total);
    values.Reserve(total);
    for (uint64_t t = 0; t < trees.Count(); ++t) {
      const FP64Engine::Tree& tree = trees[t];
      for (uint32_t i = 0; i < tree.nodeCount; ++i) {
        // A left child id 0 marks a leaf; the read made sure the right one
        // is 0 there too.
        const bool leaf = tree.leftChildIds[i] == 0;
        nodeIds.PushBack(i);
        treeIds.PushBack(static_cast<int64_t>(t));
        featureIds.PushBack(static_cast<int64_t>(tree.splitVariables[i]));
        // The left child is the true branch, because BRANCH_LEQ sends an input at or below the
        // split value that way. Swapping the two would mirror every decision.
        trueNodeIds.PushBack(static_cast<int64_t>(tree.leftChildIds[i]));
        falseNodeIds.PushBack(static_cast<int64_t>(tree.rightChildIds[i]));
        modes.PushBack(leaf ? TREE_NODE_LEAF : TREE_NODE_BRANCH_LEQ);
        // A leaf makes no comparison, so its threshold is written as 0.0. What a leaf contributes
        // is passed separately, through the weight arrays.
        values.PushBack(leaf ? 0.0 : tree.splitValues[i]);
        if (leaf) {
          leafNodeIds.PushBack(i);
          leafTreeIds.PushBack(static_cast<int64_t>(t));
        }
      }
    }
  }
};

}  // namespace

mlReturnCode FP64Engine::ExportToComputationalGraph(mlCompGraph& graph) const {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Comes after the status check, so an unusable engine leaves the caller's graph alone.
  graph.Clear();
  mlMachineLearningModel* model = GetOwningModel();
  if (model == nullptr) {
    return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Could not retrieve parent machine learning model container.");
  }
  const Configuration* configuration = dynamic_cast<const Configuration*>(model->GetConfiguration());
  if (configuration == nullptr)
    return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Could not retrieve model configuration.");
  mlCompGraph::TensorEdge* input = graph.AddTensorEdge(FixedText64("input"), true);
  if (input == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate input edge.");
  mlReturnCode rc = input->SetInitData(Dims(-1, static_cast<int32_t>(inputDimension_)), PARAM_TYPE_FP32, nullptr, 0);
  if (rc != ZORVA_OK) return rc;

  const NodeArrays nodes(trees_);
  const uint64_t leaves = nodes.leafNodeIds.Count();
  // leafCount_ is a stored number, whereas leaves is counted from the child ids. They must agree
  // before the weights are assigned to leaves by position.
  if (leaves != leafCount_)
    return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Number of leaves in the forest does not match.");

  const bool classifier = configuration->GetTreeType() == TREE_TYPE_CLASSIFIER;
  mlParameterTree attributes("RFnode");
  if (classifier) {
    // One class entry per leaf (two classes, class id 0 standing for the
    // first label) or one per leaf and class, each with its weight.
    const uint64_t weights = classWeights_.Count();
    const uint64_t classes = numClasses_;
    // Three classes need three weights per leaf, two classes need one. For a single class perLeaf
    // is 0, and the test before the division keeps that from dividing by zero.
    const uint64_t perLeaf = classes > 2 ? classes : classes == 2 ? 1 : 0;
    // Dividing avoids a product that might overflow. With 3 classes and 5 leaves, 14 weights give
    // 14 / 3 = 4, below 5, and are refused; 15 are enough. This also keeps the index e below
    // inside the arrays.
    if (perLeaf != 0 && weights / perLeaf < leaves) {
      return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "The class weights do not cover every leaf.");
    }
    mlVector<int64_t> classIds(weights), classNodeIds(weights), classTreeIds(weights);
    for (uint64_t m = 0; m < leaves; ++m) {
      for (uint64_t c = 0; c < perLeaf; ++c) {
        // Weights lie leaf by leaf, with the classes of a leaf side by side. With 3 classes, leaf
        // 2 and class 1 give e = 2 * 3 + 1 = 7, so classWeights_[7] belongs to that pair.
        const uint64_t e = m * perLeaf + c;
        classIds[e] = classes > 2 ? static_cast<int64_t>(c) : 0;
        classNodeIds[e] = nodes.leafNodeIds[m];
        classTreeIds[e] = nodes.leafTreeIds[m];
      }
    }
    // The labels are the class numbers themselves, 0, 1 and 2 for three classes.
    mlVector<int64_t> labels(classes);
    for (uint64_t c = 0; c < classes; ++c) labels[c] = static_cast<int64_t>(c);
    rc = mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters(
        attributes, nodes.modes, labels, TREE_POST_TRANSFORM_NONE, nodes.values, nodes.nodeIds, nodes.treeIds,
        nodes.featureIds, nodes.falseNodeIds, nodes.trueNodeIds, classNodeIds, classTreeIds, classIds, classWeights_);
  } else if (configuration->GetTreeType() == TREE_TYPE_REGRESSOR) {
    // One target per leaf; its weight is the leaf's class weight when there
    // is exactly one per leaf.
    mlVector<int64_t> targetIds(leaves);
    mlVector<double> targetWeights(leaves);
    if (classWeights_.Count() == leaves && leaves != 0) targetWeights = classWeights_;
    rc = mlCGOperator_TreeEnsembleRegressor::PrepareNodeParameters(
        attributes, 1, nodes.modes, TREE_POST_TRANSFORM_NONE, nodes.values, nodes.nodeIds, nodes.treeIds,
        nodes.featureIds, nodes.falseNodeIds, nodes.trueNodeIds, nodes.leafNodeIds, nodes.leafTreeIds, targetIds,
        targetWeights);
  } else {
    return Fail(ZORVA_ERROR_NOT_IMPLEMENTED, this, "The RandomForest operation type is incompatible with ONNX export.");
  }
  if (rc != ZORVA_OK) return rc;

  mlCompGraph::TensorEdge* output = graph.AddTensorEdge(FixedText64("output"), true);
  if (output == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate output edge.");
  mlCompGraph::TensorEdge* probabilities = nullptr;
  // A classifier has two results, the INT64 label per sample and a row of numClasses_ FP32 values.
  // A regressor has one FP32 column.
  if (classifier) {
    probabilities = graph.AddTensorEdge(FixedText64("output_probabilities"), true);
    if (probabilities == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate output edge.");
    rc = output->SetInitData(Dims(-1), PARAM_TYPE_INT64, nullptr, 0);
    if (rc == ZORVA_OK) {
      rc = probabilities->SetInitData(Dims(-1, static_cast<int32_t>(numClasses_)), PARAM_TYPE_FP32, nullptr, 0);
    }
  } else {
    rc = output->SetInitData(Dims(-1, 1), PARAM_TYPE_FP32, nullptr, 0);
  }
  if (rc != ZORVA_OK) return rc;

  // These names must match the edges added above, and the label has to stay ahead of the
  // probabilities, as ONNX-ML tells a classifier's outputs apart by position.
  mlVector<FixedText64> inputs(1, FixedText64("input"));
  mlVector<FixedText64> outputs(1, FixedText64("output"));
  if (classifier) outputs.PushBack(FixedText64("output_probabilities"));
  const char* name = classifier ? "TreeEnsembleClassifier" : "TreeEnsembleRegressor";
  const int32_t type = classifier ? CG_OP_TREE_ENSEMBLE_CLASSIFIER : CG_OP_TREE_ENSEMBLE_REGRESSOR;
  if (graph.AddNode(FixedText64(name), type, inputs, outputs, &attributes) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate RandomForest node.");
  }
  return ZORVA_OK;
}

}  // namespace RandomForest

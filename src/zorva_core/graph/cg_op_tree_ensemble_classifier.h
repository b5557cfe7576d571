// cg_op_tree_ensemble_classifier.h - the TreeEnsembleClassifier and
// TreeEnsembleRegressor graph operators.
//
// Both describe a forest the way the ONNX-ML operators do: per node arrays
// (tree id, node id, feature id, mode, value, true and false child node
// ids) and per leaf the class entries (class id, node id, tree id, weight)
// of a classifier or the target entries of a regressor, with a post
// transform. Nothing evaluates them; the random-forest engine exports
// itself as one of them (through PrepareNodeParameters).
//
// Attribute keys, tree form / ONNX form (integer arrays INT64; real arrays
// FP64 in the tree form, FP32 in the ONNX form; node modes and label texts
// as string arrays: a subtree holding "arrlen" = n and the STRING elements
// "0" .. "n-1"):
//   classifier  classIDs, classNodeIDs, classTreeIDs, classWeights,
//               classlabelsInt64s (or classlabelsStrings), postTransform /
//               class_ids, class_nodeids, class_treeids, class_weights,
//               classlabels_int64s (or classlabels_strings), post_transform
//   regressor   numTargets, targetIDs, targetNodeIDs, targetTreeIDs,
//               targetWeights, postTransform / n_targets, target_ids,
//               target_nodeids, target_treeids, target_weights,
//               post_transform
//   both        nodesFalseNodeIDs, nodesFeatureIDs, nodesModes,
//               nodesNodeIDs, nodesTreeIDs, nodesTrueNodeIDs, nodesValues /
//               nodes_falsenodeids, nodes_featureids, nodes_modes,
//               nodes_nodeids, nodes_treeids, nodes_truenodeids, nodes_values
// Mode texts: "BRANCH_LEQ", "BRANCH_LT", "BRANCH_GTE", "BRANCH_GT",
// "BRANCH_EQ", "BRANCH_NEQ", "LEAF" (ONNX form), "BLEQ", "BLT", "BGTE",
// "BGT", "BEQ", "BNEQ", "LEAF" (tree form), read ignoring ASCII case; post
// transforms "NONE", "SOFTMAX", "LOGISTIC", "SOFTMAX_ZERO", "PROBIT".
//
// Readers start from a reset operator and stop at the first missing, empty
// or wrongly typed array, or at counts that differ, with 13 (27 for the
// regressor's number of targets) and a message naming the ONNX key.
// Writers refuse a post transform outside 0 to 4 or no node modes with 27,
// an empty array or a failed add with 15 (what was added before stays);
// both forms need node values. Every size read comes from an array the
// tree holds, so nothing is sized from a count alone.
//
// The operator registry creates them through the two factories at the end
// (an attribute tree or null in, a new operator with its defaults or null
// out; the caller owns it).
#ifndef ZORVA_CORE_GRAPH_CG_OP_TREE_ENSEMBLE_CLASSIFIER_H
#define ZORVA_CORE_GRAPH_CG_OP_TREE_ENSEMBLE_CLASSIFIER_H

#include <cstdint>

#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/graph/cg_operator.h"

// What a node does with its feature value (or that it is a leaf).
enum TreeEnsembleNodeMode : int32_t {
  TREE_NODE_BRANCH_LEQ = 0,
  TREE_NODE_BRANCH_LT = 1,
  TREE_NODE_BRANCH_GTE = 2,
  TREE_NODE_BRANCH_GT = 3,
  TREE_NODE_BRANCH_EQ = 4,
  TREE_NODE_BRANCH_NEQ = 5,
  TREE_NODE_LEAF = 6,
};

enum TreeEnsemblePostTransform : int32_t {
  TREE_POST_TRANSFORM_NONE = 0,
  TREE_POST_TRANSFORM_SOFTMAX = 1,
  TREE_POST_TRANSFORM_LOGISTIC = 2,
  TREE_POST_TRANSFORM_SOFTMAX_ZERO = 3,
  TREE_POST_TRANSFORM_PROBIT = 4,
};

// The mode's text in the ONNX or the tree form; null outside 0 to 6.
const char* TreeEnsembleNodeModeText(int32_t mode, bool onnxForm);
// The post transform's text; null outside 0 to 4.
const char* TreeEnsemblePostTransformText(int32_t postTransform);

// Gets or creates the subtree `key` and writes the modes as a string array
// in the form's texts. False for no modes, a mode outside 0 to 6 or a
// failed add (what was added stays).
bool WriteNodeModesParameter(mlParameterTree& tree, const char* key, const mlVector<int32_t>& modes, bool onnxForm);

// The per-node arrays both operators share, in node order.
struct mlTreeEnsembleNodes {
  mlVector<int64_t> falseNodeIds;
  mlVector<int64_t> featureIds;
  mlVector<int32_t> modes;
  mlVector<int64_t> nodeIds;
  mlVector<int64_t> treeIds;
  mlVector<int64_t> trueNodeIds;
  mlVector<double> values;

  void Clear();
  // True when all seven arrays have the same count.
  bool CountsMatch() const;
};

class mlCGOperator_TreeEnsembleClassifier final : public mlCGOperator {
 public:
  mlCGOperator_TreeEnsembleClassifier();
  ~mlCGOperator_TreeEnsembleClassifier() override;

  // Writes the classifier's tree form into a node's attribute tree: 27 for
  // class arrays of different counts, a post transform outside 0 to 4, no
  // or invalid node modes, or node arrays of different counts; 15 for an
  // empty array or a failed add. Logged with an empty message.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, const mlVector<int32_t>& nodeModes,
                                            const mlVector<int64_t>& classLabels, int32_t postTransform,
                                            const mlVector<double>& nodeValues, const mlVector<int64_t>& nodeIds,
                                            const mlVector<int64_t>& treeIds, const mlVector<int64_t>& featureIds,
                                            const mlVector<int64_t>& falseNodeIds, const mlVector<int64_t>& trueNodeIds,
                                            const mlVector<int64_t>& classNodeIds,
                                            const mlVector<int64_t>& classTreeIds, const mlVector<int64_t>& classIds,
                                            const mlVector<double>& classWeights);

  // Output 0: {1}; output 1: {1, number of int64 class labels}. The inputs
  // are not looked at. Always 0.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // Class weights of zeros when the operator has none; only int64 labels
  // (text labels: 15 at that key).
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // As the ONNX writer; 13 first when the class ids, node ids and tree ids
  // differ in count.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return true; }

  const mlVector<int64_t>& ClassIds() const { return classIds_; }
  const mlVector<int64_t>& ClassNodeIds() const { return classNodeIds_; }
  const mlVector<int64_t>& ClassTreeIds() const { return classTreeIds_; }
  const mlVector<double>& ClassWeights() const { return classWeights_; }
  const mlVector<int64_t>& ClassLabels() const { return classLabels_; }
  const mlVector<mlString>& ClassLabelTexts() const { return classLabelTexts_; }
  const mlTreeEnsembleNodes& Nodes() const { return nodes_; }
  uint32_t NumTrees() const { return numTrees_; }
  uint32_t NumNodes() const { return numNodes_; }
  uint32_t NumClassLabels() const { return numClassLabels_; }
  int32_t PostTransform() const { return postTransform_; }

 private:
  void _Reset();
  mlReturnCode _Read(const mlParameterTree& tree, bool onnxForm);
  mlReturnCode _Write(mlParameterTree& tree, bool onnxForm) const;

  mlVector<int64_t> classIds_;
  mlVector<int64_t> classNodeIds_;
  mlVector<int64_t> classTreeIds_;
  mlVector<double> classWeights_;
  mlVector<int64_t> classLabels_;
  mlVector<mlString> classLabelTexts_;
  mlTreeEnsembleNodes nodes_;
  uint32_t numTrees_;
  uint32_t numNodes_;
  uint32_t numClassLabels_;
  int32_t postTransform_;
};

class mlCGOperator_TreeEnsembleRegressor final : public mlCGOperator {
 public:
  mlCGOperator_TreeEnsembleRegressor();
  ~mlCGOperator_TreeEnsembleRegressor() override;

  // Writes the regressor's tree form: 27 for target or node arrays of
  // different counts, no or invalid node modes, or a post transform outside
  // 0 to 4; 15 for an empty array or a failed add. Logged with an empty
  // message.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t numTargets,
                                            const mlVector<int32_t>& nodeModes, int32_t postTransform,
                                            const mlVector<double>& nodeValues, const mlVector<int64_t>& nodeIds,
                                            const mlVector<int64_t>& treeIds, const mlVector<int64_t>& featureIds,
                                            const mlVector<int64_t>& falseNodeIds, const mlVector<int64_t>& trueNodeIds,
                                            const mlVector<int64_t>& targetNodeIds,
                                            const mlVector<int64_t>& targetTreeIds, const mlVector<int64_t>& targetIds,
                                            const mlVector<double>& targetWeights);

  // Output 0: {1}. Always 0.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // "target_weights" only when the operator holds weights.
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Target weights of zeros when the operator has none.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return true; }

  const mlVector<int64_t>& TargetIds() const { return targetIds_; }
  const mlVector<int64_t>& TargetNodeIds() const { return targetNodeIds_; }
  const mlVector<int64_t>& TargetTreeIds() const { return targetTreeIds_; }
  const mlVector<double>& TargetWeights() const { return targetWeights_; }
  const mlTreeEnsembleNodes& Nodes() const { return nodes_; }
  uint32_t NumTrees() const { return numTrees_; }
  uint32_t NumNodes() const { return numNodes_; }
  int32_t NumTargets() const { return numTargets_; }
  int32_t PostTransform() const { return postTransform_; }

 private:
  void _Reset();
  mlReturnCode _Read(const mlParameterTree& tree, bool onnxForm);
  mlReturnCode _Write(mlParameterTree& tree, bool onnxForm) const;

  mlVector<int64_t> targetIds_;
  mlVector<int64_t> targetNodeIds_;
  mlVector<int64_t> targetTreeIds_;
  mlVector<double> targetWeights_;
  mlTreeEnsembleNodes nodes_;
  uint32_t numTrees_;
  uint32_t numNodes_;
  int32_t numTargets_;
  int32_t postTransform_;
};

mlCGOperator* CreateCGOperator_TreeEnsembleClassifier(const mlParameterTree* tree);
mlCGOperator* CreateCGOperator_TreeEnsembleRegressor(const mlParameterTree* tree);

#endif  // ZORVA_CORE_GRAPH_CG_OP_TREE_ENSEMBLE_CLASSIFIER_H

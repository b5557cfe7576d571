// cg_op_tree_ensemble_classifier.cpp - the tree-ensemble operators: attributes in both forms, PrepareNodeParameters,
// dimensions.
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"

#include <cstdio>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

using zorva::cg::AddFailed;

// The position of a text is its mode code: the readers and TreeEnsembleNodeModeText index this
// table with the TREE_NODE_* values, so it must keep the order of those codes, with LEAF last.
const char* const kOnnxModeTexts[] = {"BRANCH_LEQ", "BRANCH_LT",  "BRANCH_GTE", "BRANCH_GT",
                                      "BRANCH_EQ",  "BRANCH_NEQ", "LEAF"};
// Runs parallel to kOnnxModeTexts, one short text for each code. A reader tests only the table of
// its own form, so "BRANCH_LT" is refused in the tree form and "BLT" in the ONNX form.
const char* const kTreeModeTexts[] = {"BLEQ", "BLT", "BGTE", "BGT", "BEQ", "BNEQ", "LEAF"};
// The order in which a mode text is tested.
const int32_t kModeTestOrder[] = {TREE_NODE_BRANCH_EQ, TREE_NODE_BRANCH_GT,  TREE_NODE_BRANCH_GTE, TREE_NODE_BRANCH_LEQ,
                                  TREE_NODE_BRANCH_LT, TREE_NODE_BRANCH_NEQ, TREE_NODE_LEAF};
// Also indexed by code, but both forms share it. The codes count from 0 here, whereas the SVM
// operators' post transforms count from 1, so the two sets of numbers cannot be exchanged.
const char* const kPostTransformTexts[] = {"NONE", "SOFTMAX", "LOGISTIC", "SOFTMAX_ZERO", "PROBIT"};

// Keys of one form; messages always name the ONNX keys.
struct Keys {
  // The tables below fill these fields by position. All of them have the same type, so a field
  // moved or inserted here without the same change in all four tables would still compile and pair
  // keys with the wrong arrays.
  const char* falseNodeIds;
  const char* featureIds;
  const char* modes;
  const char* nodeIds;
  const char* treeIds;
  const char* trueNodeIds;
  const char* values;
  // A single string attribute, unlike the node keys above it, which each name an array with one
  // element per node.
  const char* postTransform;
  // Classifier or regressor entries: ids, node ids, tree ids, weights.
  const char* entryIds;
  const char* entryNodeIds;
  const char* entryTreeIds;
  const char* entryWeights;
  // Classifier: int64 and text labels; regressor: number of targets.
  const char* labels;
  // Null in both regressor tables. Only the classifier's _Read uses it, as the fallback when the
  // int64 labels cannot be read.
  const char* labelTexts;
};

// Keys of the ONNX form. The literals that the readers pass to Missing and Invalid repeat these
// names, so a key renamed here has to be renamed there as well.
const Keys kOnnxClassifier = {"nodes_falsenodeids", "nodes_featureids",   "nodes_modes",   "nodes_nodeids",
                              "nodes_treeids",      "nodes_truenodeids",  "nodes_values",  "post_transform",
                              "class_ids",          "class_nodeids",      "class_treeids", "class_weights",
                              "classlabels_int64s", "classlabels_strings"};
const Keys kTreeClassifier = {"nodesFalseNodeIDs", "nodesFeatureIDs",   "nodesModes",   "nodesNodeIDs",
                              "nodesTreeIDs",      "nodesTrueNodeIDs",  "nodesValues",  "postTransform",
                              "classIDs",          "classNodeIDs",      "classTreeIDs", "classWeights",
                              "classlabelsInt64s", "classlabelsStrings"};
// The label slot holds the key of one int64 number here, not of an array, which is why the
// regressor reads it with GetValue_int64 and writes it with AddInt64Attribute.
const Keys kOnnxRegressor = {
    "nodes_falsenodeids", "nodes_featureids", "nodes_modes",    "nodes_nodeids", "nodes_treeids",
    "nodes_truenodeids",  "nodes_values",     "post_transform", "target_ids",    "target_nodeids",
    "target_treeids",     "target_weights",   "n_targets",      nullptr};
const Keys kTreeRegressor = {"nodesFalseNodeIDs", "nodesFeatureIDs", "nodesModes",    "nodesNodeIDs", "nodesTreeIDs",
                             "nodesTrueNodeIDs",  "nodesValues",     "postTransform", "targetIDs",    "targetNodeIDs",
                             "targetTreeIDs",     "targetWeights",   "numTargets",    nullptr};

// Where a reader logs and how its messages begin ("ONNX TreeEnsembleClassifier").
struct Reader {
  // The public method that was called, not _Read, so a log entry shows which form was being read.
  const char* function;
  const void* instance;
  const char* prefix;
  const char* op;

  // Logs and hands back the code in one step, so a reader can refuse with a single return
  // statement. Incompatible and Invalid work the same way.
  mlReturnCode Missing(const char* onnxKey) const {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function, instance, "%s %s node has no '%s' parameter.", prefix, op,
                 onnxKey);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The group is a pattern such as "nodes_*" or "class_*", because a count mismatch concerns the
  // arrays together and not one key.
  mlReturnCode Incompatible(const char* group) const {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function, instance,
                 "%s %s node has incompatible number of elements in the '%s' parameters.", prefix, op, group);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlReturnCode Invalid(const char* text, const char* onnxKey) const {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function, instance,
                 "%s %s node has invalid value '%s' in '%s' parameter.", prefix, op, text, onnxKey);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
};

// Empty messages: each refusal is logged at its caller's line.
mlReturnCode Logged(mlReturnCode code, const char* function, const void* instance, int32_t line = __builtin_LINE()) {
  // The line number comes from the default argument, which is evaluated where Logged is called.
  // Wrapping Logged in another helper would make every entry show the helper's line, unless the
  // line is passed on.
  mlLog_Printf(ML_LOG_LEVEL_ERROR, code, function, ML_LOG_SOURCE_FILE, line, instance);
  return code;
}

// A real array: FP64 in the tree form, FP32 widened in the ONNX form.
bool ReadRealArray(const mlParameterTree& tree, const char* key, bool onnxForm, mlVector<double>& out) {
  if (!onnxForm) return ReadArrayParameter_FP64(tree, key, out, nullptr);
  mlVector<float> narrow;
  // On failure the output is left as it was, since the values go through a separate float array
  // first.
  if (!ReadArrayParameter_FP32(tree, key, narrow, nullptr)) return false;
  out.Resize(narrow.Count());
  // Widening a float to double is exact but adds no precision: a threshold stored as the float
  // nearest 0.1 arrives as about 0.100000001490116, not as the double 0.1.
  for (uint64_t i = 0; i < narrow.Count(); ++i) out[i] = narrow[i];
  return true;
}

// The counterpart of ReadRealArray. The operators hold doubles in both cases, so only the ONNX
// form narrows them, and a value with no exact float equivalent does not come back unchanged from
// it.
bool AddRealArray(mlParameterTree& tree, const char* key, bool onnxForm, const mlVector<double>& values) {
  return onnxForm ? AddFP32ArrayAttribute(tree, key, values) : AddFP64ArrayAttribute(tree, key, values);
}

// Steps shared by both operators: the node arrays and the post transform.
mlReturnCode ReadNodes(const mlParameterTree& tree, const Keys& keys, bool onnxForm, const Reader& r,
                       mlTreeEnsembleNodes& nodes, int32_t& postTransform) {
  // The arrays go straight into the operator's fields, and the first one that cannot be read ends
  // the work. A refusal therefore leaves the earlier arrays filled; the _Reset at the start of the
  // next read removes them.
  if (!ReadArrayParameter_INT64(tree, keys.falseNodeIds, nodes.falseNodeIds, nullptr)) {
    return r.Missing("nodes_falsenodeids");
  }
  if (!ReadArrayParameter_INT64(tree, keys.featureIds, nodes.featureIds, nullptr)) return r.Missing("nodes_featureids");
  mlVector<mlString> texts;
  if (!ReadStringArrayParameter(tree, keys.modes, texts)) return r.Missing("nodes_modes");
  // Chosen once for the whole array, so one node list cannot mix the texts of the two forms.
  const char* const* modeTexts = onnxForm ? kOnnxModeTexts : kTreeModeTexts;
  nodes.modes.Resize(texts.Count());
  for (uint64_t i = 0; i < texts.Count(); ++i) {
    // Mode codes start at 0, so -1 can stand for "no text matched".
    int32_t mode = -1;
    // The list has to name every mode code. A new mode needs an entry here as well as a text in
    // both tables, otherwise its text is refused as invalid. The texts within a table all differ,
    // so the order does not affect the result.
    for (int32_t candidate : kModeTestOrder) {
      // Letter case is ignored: "branch_lt" in the ONNX form gives TREE_NODE_BRANCH_LT.
      if (StrEqualNoCase(texts[i].CStr(), modeTexts[candidate])) {
        mode = candidate;
        break;
      }
    }
    // One unknown text refuses the whole node. The message quotes the text as it was found but
    // names the ONNX key, even when the tree form is being read.
    if (mode < 0) return r.Invalid(texts[i].CStr(), "nodes_modes");
    nodes.modes[i] = mode;
  }
  if (!ReadArrayParameter_INT64(tree, keys.nodeIds, nodes.nodeIds, nullptr)) return r.Missing("nodes_nodeids");
  if (!ReadArrayParameter_INT64(tree, keys.treeIds, nodes.treeIds, nullptr)) return r.Missing("nodes_treeids");
  if (!ReadArrayParameter_INT64(tree, keys.trueNodeIds, nodes.trueNodeIds, nullptr)) {
    return r.Missing("nodes_truenodeids");
  }
  if (!ReadRealArray(tree, keys.values, onnxForm, nodes.values)) return r.Missing("nodes_values");
  // Element i of all seven arrays together describes one node, so arrays of different lengths
  // cannot be paired up. This has to wait until the last of them, the values, has been read.
  if (!nodes.CountsMatch()) return r.Incompatible("nodes_*");
  const char* text = tree.GetString(keys.postTransform);
  // The attribute is required in both forms: the NONE that _Reset has set does not stand in for a
  // missing one.
  if (text == nullptr) return r.Missing("post_transform");
  // The bound is the number of texts in kPostTransformTexts and must grow with it. The index found
  // is stored as the code, so "logistic" gives 2.
  for (int32_t t = 0; t < 5; ++t) {
    if (StrEqualNoCase(text, kPostTransformTexts[t])) {
      postTransform = t;
      return ZORVA_OK;
    }
  }
  return r.Invalid(text, "post_transform");
}

// The four entry arrays (class or target) read in order, then their counts.
mlReturnCode ReadEntries(const mlParameterTree& tree, const Keys& keys, bool onnxForm, const Reader& r,
                         const char* const onnxKeys[4], const char* group, mlVector<int64_t>& ids,
                         mlVector<int64_t>& nodeIds, mlVector<int64_t>& treeIds, mlVector<double>& weights) {
  // The caller's onnxKeys must be in the order ids, node ids, tree ids, weights, because the
  // messages pick them by position.
  if (!ReadArrayParameter_INT64(tree, keys.entryIds, ids, nullptr)) return r.Missing(onnxKeys[0]);
  if (!ReadArrayParameter_INT64(tree, keys.entryNodeIds, nodeIds, nullptr)) return r.Missing(onnxKeys[1]);
  if (!ReadArrayParameter_INT64(tree, keys.entryTreeIds, treeIds, nullptr)) return r.Missing(onnxKeys[2]);
  if (!ReadRealArray(tree, keys.entryWeights, onnxForm, weights)) return r.Missing(onnxKeys[3]);
  const uint64_t n = ids.Count();
  // Element i of the four arrays forms one entry. The entries have a count of their own, unrelated
  // to the number of nodes, and so are not compared with the node arrays.
  if (nodeIds.Count() != n || treeIds.Count() != n || weights.Count() != n) return r.Incompatible(group);
  return ZORVA_OK;
}

// The last tree id's low 32 bits plus one: tree ids count from 0 in order.
uint32_t TreeCount(const mlVector<int64_t>& treeIds) {
  // Tree ids 0, 0, 0, 1, 1 give 1 + 1 = 2 trees. Only the last element is looked at, so the result
  // depends on the nodes being stored tree by tree. The test for an empty array keeps Count() - 1
  // from wrapping around.
  return treeIds.Count() == 0 ? 0 : static_cast<uint32_t>(treeIds[treeIds.Count() - 1]) + 1;
}

// The node arrays after the entries, in the written order.
bool WriteNodeArrays(mlParameterTree& tree, const Keys& keys, bool onnxForm, const mlTreeEnsembleNodes& nodes) {
  // The chain stops at the first add that fails, and what was added before it stays in the tree.
  // The modes are not part of it, because they are stored as texts and WriteNodeModesParameter has
  // already written them.
  return AddInt64ArrayAttribute(tree, keys.falseNodeIds, nodes.falseNodeIds) &&
         AddInt64ArrayAttribute(tree, keys.featureIds, nodes.featureIds) &&
         AddInt64ArrayAttribute(tree, keys.nodeIds, nodes.nodeIds) &&
         AddInt64ArrayAttribute(tree, keys.treeIds, nodes.treeIds) &&
         AddInt64ArrayAttribute(tree, keys.trueNodeIds, nodes.trueNodeIds) &&
         AddRealArray(tree, keys.values, onnxForm, nodes.values);
}

// The given weights, or zeros as many as the ids when there are none.
mlVector<double> WeightsOrZeros(const mlVector<double>& weights, uint64_t ids) {
  // Keeps the four entry arrays equally long: an operator with 4 ids and no weights writes 4
  // weights, and ReadEntries, which demands equal counts, accepts the result.
  return weights.Count() != 0 ? weights : mlVector<double>(ids);
}

// Looks at the three integer arrays of the entries only. The weights have another element type and
// are handled where they are written.
bool SameCounts(const mlVector<int64_t>& a, const mlVector<int64_t>& b, const mlVector<int64_t>& c) {
  return a.Count() == b.Count() && a.Count() == c.Count();
}

// The node arrays of PrepareNodeParameters, as a view for the shared checks.
mlTreeEnsembleNodes NodesOf(const mlVector<int32_t>& modes, const mlVector<double>& values,
                            const mlVector<int64_t>& nodeIds, const mlVector<int64_t>& treeIds,
                            const mlVector<int64_t>& featureIds, const mlVector<int64_t>& falseNodeIds,
                            const mlVector<int64_t>& trueNodeIds) {
  // Five of the seven parameters have the same type, so two swapped arguments would compile
  // without complaint. Both PrepareNodeParameters functions must pass them in exactly this order.
  mlTreeEnsembleNodes nodes;
  nodes.modes = modes;
  nodes.values = values;
  nodes.nodeIds = nodeIds;
  nodes.treeIds = treeIds;
  nodes.featureIds = featureIds;
  nodes.falseNodeIds = falseNodeIds;
  nodes.trueNodeIds = trueNodeIds;
  return nodes;
}

}  // namespace

// Null is the signal for a code outside the table. WriteNodeModesParameter relies on it to refuse
// a node list with an invalid mode.
const char* TreeEnsembleNodeModeText(int32_t mode, bool onnxForm) {
  // The upper bound assumes that TREE_NODE_LEAF is the highest code. A mode added behind it would
  // be rejected here until the bound is moved.
  if (mode < 0 || mode > TREE_NODE_LEAF) return nullptr;
  return onnxForm ? kOnnxModeTexts[mode] : kTreeModeTexts[mode];
}

// The writers look the text up before they add the attribute and turn a null into
// ZORVA_ERROR_CURRUPTED_DATA.
const char* TreeEnsemblePostTransformText(int32_t postTransform) {
  return postTransform >= 0 && postTransform <= TREE_POST_TRANSFORM_PROBIT ? kPostTransformTexts[postTransform]
                                                                           : nullptr;
}

// Stores the texts as a subtree holding the count under "arrlen" and one string per decimal index.
// Two nodes, a BRANCH_LEQ and a LEAF, give in the tree form "arrlen" = 2, "0" = "BLEQ" and "1" =
// "LEAF". False covers an empty list, an invalid mode and a failed add alike.
bool WriteNodeModesParameter(mlParameterTree& tree, const char* key, const mlVector<int32_t>& modes, bool onnxForm) {
  // The subtree is created before the modes are looked at, so it remains in the tree even when the
  // function returns false.
  mlParameterTree* sub = tree.AddSubtree(key);
  if (sub == nullptr || modes.Count() == 0) return false;
  if (!AddInt64Attribute(*sub, "arrlen", static_cast<int64_t>(modes.Count()))) return false;
  for (uint64_t i = 0; i < modes.Count(); ++i) {
    const char* text = TreeEnsembleNodeModeText(modes[i], onnxForm);
    // The largest 64-bit index has 20 digits, so 24 bytes hold it together with the terminating
    // zero.
    char index[24];
    // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
    std::snprintf(index, sizeof index, "%llu", static_cast<unsigned long long>(i));
    if (text == nullptr || !AddStringAttribute(*sub, index, text)) return false;
  }
  return true;
}

void mlTreeEnsembleNodes::Clear() {
  falseNodeIds.Clear();
  featureIds.Clear();
  modes.Clear();
  nodeIds.Clear();
  treeIds.Clear();
  trueNodeIds.Clear();
  values.Clear();
}

// Six counts are compared with the seventh, so all are equal when it returns true. Seven empty
// arrays match too, which is the state after Clear.
bool mlTreeEnsembleNodes::CountsMatch() const {
  const uint64_t n = featureIds.Count();
  return falseNodeIds.Count() == n && modes.Count() == n && nodeIds.Count() == n && treeIds.Count() == n &&
         trueNodeIds.Count() == n && values.Count() == n;
}

// --- Classifier ------------------------------------------------------------------------------

mlCGOperator_TreeEnsembleClassifier::mlCGOperator_TreeEnsembleClassifier()
    : mlCGOperator(CG_OP_TREE_ENSEMBLE_CLASSIFIER, 1, 2),
      numTrees_(0),
      numNodes_(0),
      numClassLabels_(0),
      postTransform_(TREE_POST_TRANSFORM_NONE) {}

mlCGOperator_TreeEnsembleClassifier::~mlCGOperator_TreeEnsembleClassifier() {}

// Both label arrays must be emptied. _Read fills only one of them and later decides by
// classLabels_ being non-empty which one to count, so labels left from an earlier model would give
// a wrong class count.
void mlCGOperator_TreeEnsembleClassifier::_Reset() {
  classIds_.Clear();
  classNodeIds_.Clear();
  classTreeIds_.Clear();
  classWeights_.Clear();
  classLabels_.Clear();
  classLabelTexts_.Clear();
  nodes_.Clear();
  postTransform_ = TREE_POST_TRANSFORM_NONE;
}

// Writes the tree form without an operator, hence the null instance in its log entries. The
// attributes are added step by step between the checks, so after any code other than ZORVA_OK the
// tree may hold part of the node.
mlReturnCode mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters(
    mlParameterTree& tree, const mlVector<int32_t>& nodeModes, const mlVector<int64_t>& classLabels,
    int32_t postTransform, const mlVector<double>& nodeValues, const mlVector<int64_t>& nodeIds,
    const mlVector<int64_t>& treeIds, const mlVector<int64_t>& featureIds, const mlVector<int64_t>& falseNodeIds,
    const mlVector<int64_t>& trueNodeIds, const mlVector<int64_t>& classNodeIds, const mlVector<int64_t>& classTreeIds,
    const mlVector<int64_t>& classIds, const mlVector<double>& classWeights) {
  static const char* const kFunction = "mlCGOperator_TreeEnsembleClassifier::PrepareNodeParameters";
  const Keys& k = kTreeClassifier;
  const char* post = TreeEnsemblePostTransformText(postTransform);
  // Tested before the first add, so these two refusals leave the tree untouched.
  if (!SameCounts(classNodeIds, classIds, classTreeIds) || post == nullptr) {
    return Logged(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
  }
  if (!AddStringAttribute(tree, k.postTransform, post)) return AddFailed(kFunction, nullptr);
  // Also refuses an empty node list, since WriteNodeModesParameter returns false for one.
  if (!WriteNodeModesParameter(tree, k.modes, nodeModes, false)) {
    return Logged(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
  }
  if (!AddInt64ArrayAttribute(tree, k.entryIds, classIds) ||
      !AddInt64ArrayAttribute(tree, k.entryNodeIds, classNodeIds) ||
      !AddInt64ArrayAttribute(tree, k.entryTreeIds, classTreeIds) ||
      !AddFP64ArrayAttribute(tree, k.entryWeights, classWeights)) {
    return AddFailed(kFunction, nullptr);
  }
  // Gathers the separate arrays so that CountsMatch and WriteNodeArrays, which the operators use
  // on their own nodes_, can serve here too.
  const mlTreeEnsembleNodes nodes =
      NodesOf(nodeModes, nodeValues, nodeIds, treeIds, featureIds, falseNodeIds, trueNodeIds);
  if (!nodes.CountsMatch()) return Logged(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
  if (!AddInt64ArrayAttribute(tree, k.labels, classLabels) || !WriteNodeArrays(tree, k, false, nodes)) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_TreeEnsembleClassifier::_ComputeOutputDimension(const mlTensorDimsList& /*inputDims*/,
                                                                          mlTensorDimsList& outputDims) {
  // PushBack appends, so dimensions left from an earlier call have to be cleared first. The caller
  // must supply a list that already has both outputs.
  outputDims[0].Clear();
  outputDims[0].PushBack(1);
  outputDims[1].Clear();
  outputDims[1].PushBack(1);
  // One score per int64 label: the labels 0, 1 and 2 give the dimensions [1, 3].
  outputDims[1].PushBack(static_cast<int32_t>(classLabels_.Count()));
  return ZORVA_OK;
}

// Does the work of both public readers; the flag selects the keys, the mode texts, the width of
// the real arrays and the wording of the messages. Class entries come first, then labels, then
// nodes, and the counts are derived once all of these have been accepted.
mlReturnCode mlCGOperator_TreeEnsembleClassifier::_Read(const mlParameterTree& tree, bool onnxForm) {
  _Reset();
  const Reader r = {onnxForm ? "mlCGOperator_TreeEnsembleClassifier::ReadFromONNXparameters"
                             : "mlCGOperator_TreeEnsembleClassifier::ReadFromParameterTree",
                    this, onnxForm ? "ONNX" : "CompGraph", "TreeEnsembleClassifier"};
  const Keys& k = onnxForm ? kOnnxClassifier : kTreeClassifier;
  // In the order ReadEntries expects, and with ONNX names for both forms, because these are used
  // for messages only.
  static const char* const kClassKeys[4] = {"class_ids", "class_nodeids", "class_treeids", "class_weights"};
  mlReturnCode rc =
      ReadEntries(tree, k, onnxForm, r, kClassKeys, "class_*", classIds_, classNodeIds_, classTreeIds_, classWeights_);
  if (rc != ZORVA_OK) return rc;
  // Int64 labels take precedence: when they can be read, text labels in the same tree are not
  // looked at.
  if (!ReadArrayParameter_INT64(tree, k.labels, classLabels_, nullptr)) {
    // Makes sure a failed read leaves nothing behind, because a non-empty classLabels_ would later
    // be taken as the source of the class count.
    classLabels_.Clear();
    if (!ReadStringArrayParameter(tree, k.labelTexts, classLabelTexts_)) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, r.function, this,
                   "%s TreeEnsembleClassifier node has no valid 'classlabels_int64s' or 'classlabels_strings' "
                   "parameter.",
                   r.prefix);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  rc = ReadNodes(tree, k, onnxForm, r, nodes_, postTransform_);
  if (rc != ZORVA_OK) return rc;
  numTrees_ = TreeCount(nodes_.treeIds);
  numNodes_ = static_cast<uint32_t>(nodes_.nodeIds.Count());
  // Exactly one label array is in use here, so three text labels and no int64 labels give 3
  // classes.
  numClassLabels_ = static_cast<uint32_t>(classLabels_.Count() != 0 ? classLabels_.Count() : classLabelTexts_.Count());
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_TreeEnsembleClassifier::_Write(mlParameterTree& tree, bool onnxForm) const {
  const char* function = onnxForm ? "mlCGOperator_TreeEnsembleClassifier::WriteToONNXparameters"
                                  : "mlCGOperator_TreeEnsembleClassifier::WriteToParameterTree";
  const Keys& k = onnxForm ? kOnnxClassifier : kTreeClassifier;
  const char* post = TreeEnsemblePostTransformText(postTransform_);
  // Checked before anything is added, so an invalid post transform leaves the tree as it was.
  if (post == nullptr) return Logged(ZORVA_ERROR_CURRUPTED_DATA, function, this);
  if (!AddStringAttribute(tree, k.postTransform, post)) return AddFailed(function, this);
  // The modes are written apart from the other node arrays because their texts depend on the form.
  // An operator without nodes stops here, as an empty list is refused.
  if (!WriteNodeModesParameter(tree, k.modes, nodes_.modes, onnxForm)) {
    return Logged(ZORVA_ERROR_CURRUPTED_DATA, function, this);
  }
  // Only int64 labels are written: text labels fail at their key. Without
  // node values the node cannot be written in either form.
  if (!AddInt64ArrayAttribute(tree, k.entryIds, classIds_) ||
      !AddInt64ArrayAttribute(tree, k.entryNodeIds, classNodeIds_) ||
      !AddInt64ArrayAttribute(tree, k.entryTreeIds, classTreeIds_) ||
      !AddRealArray(tree, k.entryWeights, onnxForm, WeightsOrZeros(classWeights_, classIds_.Count())) ||
      !AddInt64ArrayAttribute(tree, k.labels, classLabels_) || !WriteNodeArrays(tree, k, onnxForm, nodes_)) {
    // One return serves the whole chain, so the code does not tell which attribute failed. Those
    // added before it remain in the tree.
    return AddFailed(function, this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_TreeEnsembleClassifier::ReadFromONNXparameters(const mlParameterTree& tree) {
  return _Read(tree, true);
}

mlReturnCode mlCGOperator_TreeEnsembleClassifier::WriteToONNXparameters(mlParameterTree& tree) const {
  return _Write(tree, true);
}

mlReturnCode mlCGOperator_TreeEnsembleClassifier::ReadFromParameterTree(const mlParameterTree& tree) {
  return _Read(tree, false);
}

mlReturnCode mlCGOperator_TreeEnsembleClassifier::WriteToParameterTree(mlParameterTree& tree) const {
  // Done ahead of _Write so that a mismatch is reported with a message and before the tree is
  // changed. The weights are left out because _Write can fill them with zeros.
  if (!SameCounts(classNodeIds_, classIds_, classTreeIds_)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlCGOperator_TreeEnsembleClassifier::WriteToParameterTree", this,
                 "CompGraph TreeEnsembleClassifier node has incompatible number of elements in the 'class_*' "
                 "parameters.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return _Write(tree, false);
}

// --- Regressor -------------------------------------------------------------------------------

mlCGOperator_TreeEnsembleRegressor::mlCGOperator_TreeEnsembleRegressor()
    : mlCGOperator(CG_OP_TREE_ENSEMBLE_REGRESSOR, 1, 1),
      numTrees_(1),
      numNodes_(1),
      numTargets_(1),
      postTransform_(TREE_POST_TRANSFORM_NONE) {}

mlCGOperator_TreeEnsembleRegressor::~mlCGOperator_TreeEnsembleRegressor() {}

// Puts the counts back to 1 as well, the same values the constructor gives, so a read that is
// refused does not keep the counts of the previous model.
void mlCGOperator_TreeEnsembleRegressor::_Reset() {
  targetIds_.Clear();
  targetNodeIds_.Clear();
  targetTreeIds_.Clear();
  targetWeights_.Clear();
  nodes_.Clear();
  numTrees_ = 1;
  numNodes_ = 1;
  numTargets_ = 1;
  postTransform_ = TREE_POST_TRANSFORM_NONE;
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::PrepareNodeParameters(
    mlParameterTree& tree, int32_t numTargets, const mlVector<int32_t>& nodeModes, int32_t postTransform,
    const mlVector<double>& nodeValues, const mlVector<int64_t>& nodeIds, const mlVector<int64_t>& treeIds,
    const mlVector<int64_t>& featureIds, const mlVector<int64_t>& falseNodeIds, const mlVector<int64_t>& trueNodeIds,
    const mlVector<int64_t>& targetNodeIds, const mlVector<int64_t>& targetTreeIds, const mlVector<int64_t>& targetIds,
    const mlVector<double>& targetWeights) {
  static const char* const kFunction = "mlCGOperator_TreeEnsembleRegressor::PrepareNodeParameters";
  const Keys& k = kTreeRegressor;
  const mlTreeEnsembleNodes nodes =
      NodesOf(nodeModes, nodeValues, nodeIds, treeIds, featureIds, falseNodeIds, trueNodeIds);
  // The order of the operands matters: the modes are written only after both count checks have
  // passed, so mismatched arrays leave the tree unchanged. The post transform is tested
  // afterwards, when the modes are already in the tree.
  if (!SameCounts(targetNodeIds, targetIds, targetTreeIds) || !nodes.CountsMatch() ||
      !WriteNodeModesParameter(tree, k.modes, nodeModes, false)) {
    return Logged(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
  }
  const char* post = TreeEnsemblePostTransformText(postTransform);
  if (post == nullptr) return Logged(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
  // Stored as an int64 because _Read fetches it with GetValue_int64, and it must be positive to be
  // accepted there.
  if (!AddInt64Attribute(tree, k.labels, numTargets) || !AddStringAttribute(tree, k.postTransform, post) ||
      !AddInt64ArrayAttribute(tree, k.entryIds, targetIds) ||
      !AddInt64ArrayAttribute(tree, k.entryNodeIds, targetNodeIds) ||
      !AddInt64ArrayAttribute(tree, k.entryTreeIds, targetTreeIds) ||
      !AddFP64ArrayAttribute(tree, k.entryWeights, targetWeights) || !WriteNodeArrays(tree, k, false, nodes)) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::_ComputeOutputDimension(const mlTensorDimsList& /*inputDims*/,
                                                                         mlTensorDimsList& outputDims) {
  outputDims[0].Clear();
  outputDims[0].PushBack(1);
  return ZORVA_OK;
}

// Unlike the classifier, it reads the single number first and then the entries and nodes.
mlReturnCode mlCGOperator_TreeEnsembleRegressor::_Read(const mlParameterTree& tree, bool onnxForm) {
  _Reset();
  // Both forms use the ONNX wording.
  const Reader r = {onnxForm ? "mlCGOperator_TreeEnsembleRegressor::ReadFromONNXparameters"
                             : "mlCGOperator_TreeEnsembleRegressor::ReadFromParameterTree",
                    this, "ONNX", "TreeEnsembleRegressor"};
  const Keys& k = onnxForm ? kOnnxRegressor : kTreeRegressor;
  bool found = false;
  // The found flag separates a missing attribute from a stored 0, though both are refused. The
  // code is ZORVA_ERROR_CURRUPTED_DATA, whereas the entry and node refusals that follow give
  // ZORVA_ERROR_INVALID_PARAMETERS.
  const int64_t targets = tree.GetValue_int64(k.labels, 0, &found);
  if (!found || targets <= 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, r.function, this,
                 "ONNX TreeEnsembleRegressor node has an invalid 'n_targets' parameter value.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  numTargets_ = static_cast<int32_t>(targets);
  static const char* const kTargetKeys[4] = {"target_ids", "target_nodeids", "target_treeids", "target_weights"};
  mlReturnCode rc = ReadEntries(tree, k, onnxForm, r, kTargetKeys, "target_*", targetIds_, targetNodeIds_,
                                targetTreeIds_, targetWeights_);
  if (rc != ZORVA_OK) return rc;
  rc = ReadNodes(tree, k, onnxForm, r, nodes_, postTransform_);
  if (rc != ZORVA_OK) return rc;
  // Reached only after ReadNodes has accepted the arrays; until then the counts stay at the 1 set
  // by _Reset.
  numTrees_ = TreeCount(nodes_.treeIds);
  numNodes_ = static_cast<uint32_t>(nodes_.nodeIds.Count());
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::_Write(mlParameterTree& tree, bool onnxForm) const {
  const char* function = onnxForm ? "mlCGOperator_TreeEnsembleRegressor::WriteToONNXparameters"
                                  : "mlCGOperator_TreeEnsembleRegressor::WriteToParameterTree";
  const Keys& k = onnxForm ? kOnnxRegressor : kTreeRegressor;
  const char* post = TreeEnsemblePostTransformText(postTransform_);
  if (post == nullptr) return Logged(ZORVA_ERROR_CURRUPTED_DATA, function, this);
  if (!AddInt64Attribute(tree, k.labels, numTargets_) || !AddStringAttribute(tree, k.postTransform, post)) {
    return AddFailed(function, this);
  }
  if (!WriteNodeModesParameter(tree, k.modes, nodes_.modes, onnxForm)) {
    return Logged(ZORVA_ERROR_CURRUPTED_DATA, function, this);
  }
  bool ok = AddInt64ArrayAttribute(tree, k.entryIds, targetIds_) &&
            AddInt64ArrayAttribute(tree, k.entryNodeIds, targetNodeIds_) &&
            AddInt64ArrayAttribute(tree, k.entryTreeIds, targetTreeIds_);
  // The ONNX form leaves out weights the operator does not hold.
  if (ok && (!onnxForm || targetWeights_.Count() != 0)) {
    // With no weights held, only the tree form gets here, so the zeros are written in that form
    // alone: 4 target ids give 4 zero weights.
    ok = AddRealArray(tree, k.entryWeights, onnxForm, WeightsOrZeros(targetWeights_, targetIds_.Count()));
  }
  // A failure among the target arrays skips the node arrays, and both cases end in the same
  // refusal.
  if (!ok || !WriteNodeArrays(tree, k, onnxForm, nodes_)) return AddFailed(function, this);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::ReadFromONNXparameters(const mlParameterTree& tree) {
  return _Read(tree, true);
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::WriteToONNXparameters(mlParameterTree& tree) const {
  return _Write(tree, true);
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::ReadFromParameterTree(const mlParameterTree& tree) {
  return _Read(tree, false);
}

mlReturnCode mlCGOperator_TreeEnsembleRegressor::WriteToParameterTree(mlParameterTree& tree) const {
  return _Write(tree, false);
}

// --- Factories -------------------------------------------------------------------------------

mlCGOperator* CreateCGOperator_TreeEnsembleClassifier(const mlParameterTree* /*tree*/) {
  // The tree is not read here. The operator starts with its defaults, and the attributes arrive
  // through a later call of one of its readers.
  return new mlCGOperator_TreeEnsembleClassifier();
}

mlCGOperator* CreateCGOperator_TreeEnsembleRegressor(const mlParameterTree* /*tree*/) {
  return new mlCGOperator_TreeEnsembleRegressor();
}

// rf_fp64_engine_tables.cpp - the random-forest engine's tables: reading, checking, building the forest, writing.
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/random_forest/random_forest_configuration.h"
#include "zorva_core/random_forest/rf_fp64_engine.h"

namespace RandomForest {

namespace {

// Loads a random forest from a parameter tree into the engine and writes it back in the same
// layout. Reading goes through a local Tables object: _ReadTables takes the class weights and
// flags, _ReadTreeTables the per-tree arrays, and _BuildForest has a predictor load them, after
// which ReadFromParameterTree swaps everything into the members. The engine's own type, class
// count and tree count decide which subtrees are expected, so a document has to match an engine
// that is already configured. WriteToParameterTree works from the members alone and joins the two
// child arrays that reading splits.
const char* const kReadFunction = "RandomForest::FP64Engine::ReadFromParameterTree";
const char* const kWriteFunction = "RandomForest::FP64Engine::WriteToParameterTree";

// Both keys of one tree, formatted together: tree 7 gives "ND_7" for its node count and "TR_7" for
// its array. The same pair is used under SplitValues, SplitVars and ChildNodes, by reader and
// writer alike, so a changed format must keep both in step. The largest uint32_t gives 13
// characters, well within the 32 bytes.
struct TreeKeys {
  char nodes[32];
  char table[32];
  explicit TreeKeys(uint32_t tree) {
    zorva::FormatText(nodes, sizeof(nodes), "ND_%u", tree);
    zorva::FormatText(table, sizeof(table), "TR_%u", tree);
  }
};

// An integer key of `tree` (INT8 to INT64 scalar or one-element array), or
// false.
bool ReadInteger(const mlParameterTree& tree, const char* key, int64_t& value) {
  // A missing key leaves value untouched, while a key of an unsuitable kind may overwrite it, so
  // callers look at value only after a true result.
  const mlParameter* p = tree.FindParameter(key);
  bool found = false;
  if (p != nullptr) value = p->GetValue_int64(0, &found);
  return found;
}

// The leaves of a checked tree: nodes whose two child ids are 0.
uint64_t CountLeaves(const FP64Engine::Tree& tree) {
  uint64_t leaves = 0;
  // Each comparison adds 0 or 1. With left ids {1, 0, 0} and right ids {2, 0, 0} the root adds
  // nothing and the other two nodes count, giving 2 leaves. Both arrays are indexed up to
  // nodeCount without a length check, so this must run only after the forest has loaded.
  for (uint32_t i = 0; i < tree.nodeCount; ++i) leaves += tree.leftChildIds[i] == 0 && tree.rightChildIds[i] == 0;
  return leaves;
}

// A view of the tree's arrays for LoadForest: the pointers refer to the tree's own storage, so the
// tree must stay alive and unresized while the view is in use. The real array lengths travel
// beside nodeCount, which lets a short array be told from a full one.
ForestTreeTables TablesOf(const FP64Engine::Tree& tree) {
  ForestTreeTables t;
  t.nodeCount = tree.nodeCount;
  t.splitValues = tree.splitValues.Data();
  t.splitValueCount = tree.splitValues.Count();
  t.splitVariables = tree.splitVariables.Data();
  t.splitVariableCount = tree.splitVariables.Count();
  t.leftChildIds = tree.leftChildIds.Data();
  t.leftChildCount = tree.leftChildIds.Count();
  t.rightChildIds = tree.rightChildIds.Data();
  t.rightChildCount = tree.rightChildIds.Count();
  return t;
}

}  // namespace

// Replaces the engine's forest with the one in the document, or returns an error and changes no
// member. The model's configuration must exist before anything is read.
mlReturnCode FP64Engine::ReadFromParameterTree(const mlParameterTree& tree) {
  mlMachineLearningModel* model = GetOwningModel();
  if (model == nullptr || model->GetConfiguration() == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kReadFunction, this);
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  const char* name = tree.GetString("engine");
  // The comparison ignores case, and a missing entry is compared as an empty name so that no null
  // pointer reaches it.
  if (!StrEqualNoCase(name != nullptr ? name : "", GetName().CStr())) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Everything is read and checked aside and taken only as a whole, so a
  // refused document leaves the engine exactly as it was.
  Tables tables;
  // The order is fixed: _BuildForest takes views of the arrays that _ReadTables fills, and nothing
  // may be swapped in before both have succeeded.
  mlReturnCode rc = _ReadTables(tree, tables);
  if (rc != ZORVA_OK) return rc;
  mlOwnedPtr<ForestPredictor> forest;
  rc = _BuildForest(tables, forest);
  if (rc != ZORVA_OK) return rc;
  // No step from here on can return an error. The swaps leave the previous arrays in the local
  // tables object, which frees them on return.
  trees_.Swap(tables.trees);
  classWeights_.Swap(tables.classWeights);
  leafCount_ = tables.leafCount;
  binaryMode_ = tables.binaryMode;
  positiveWeights_ = tables.positiveWeights;
  forest_ = static_cast<mlOwnedPtr<ForestPredictor>&&>(forest);
  return ZORVA_OK;
}

// Reads the flags and class weights, then hands over to _ReadTreeTables. All results go into
// tables, never into the engine, which is what lets the caller drop a half-read document.
mlReturnCode FP64Engine::_ReadTables(const mlParameterTree& tree, Tables& tables) const {
  // Only a two-class classifier has this subtree. The writer uses the same condition, so the two
  // must change together.
  if (numClasses_ == 2 && treeType_ == TREE_TYPE_CLASSIFIER) {
    const mlParameterTree* binary = tree.FindSubtree("BinaryClassifier");
    if (binary == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadFunction, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    // Each flag must be present and be exactly 0 or 1. A value such as 2 is refused rather than
    // taken as true.
    int64_t binSet = -1, positive = -1;
    if (!ReadInteger(*binary, "BinSet", binSet) || (binSet != 0 && binSet != 1) ||
        !ReadInteger(*binary, "WheightsPos", positive) || (positive != 0 && positive != 1)) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    tables.binaryMode = binSet == 1;
    tables.positiveWeights = positive == 1;
  }
  const mlParameterTree* weights = tree.FindSubtree("ClassWeights");
  // Both counts must be integers of at least 1, for regression forests as well, since this subtree
  // is required whatever the tree type.
  int64_t leaves = 0, count = 0;
  // "N" only says how many weights were written; the array itself is taken
  // at its own length, so N never sizes anything.
  if (weights == nullptr || !ReadInteger(*weights, "LF", leaves) || leaves < 1 || !ReadInteger(*weights, "N", count) ||
      count < 1 || !ReadArrayParameter_FP64(*weights, "Weights", tables.classWeights, nullptr)) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  tables.leafCount = static_cast<uint32_t>(leaves);
  return _ReadTreeTables(tree, tables);
}

// Fills one Tree per configured tree in two passes. SplitValues comes first because it creates the
// entries and sets each nodeCount; the second pass indexes those entries and holds the other
// tables to that count.
mlReturnCode FP64Engine::_ReadTreeTables(const mlParameterTree& tree, Tables& tables) const {
  const mlParameterTree* values = tree.FindSubtree("SplitValues");
  if (values == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // One tree at a time as the document holds them: a declared number of
  // trees the document does not back ends at the first missing one.
  for (uint32_t t = 0; t < numTrees_; ++t) {
    const TreeKeys keys(t);
    int64_t nodes = 0;
    // The entry is added before its data is checked. A refusal may leave it half filled, which is
    // harmless because the caller then discards tables. The reference is used only within this
    // round, as the next EmplaceBack may move the entries.
    Tree& added = tables.trees.EmplaceBack();
    if (!ReadInteger(*values, keys.nodes, nodes) || nodes < 1 ||
        !ReadArrayParameter_FP64(*values, keys.table, added.splitValues, nullptr)) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // No table holds 2^32 entries: a larger count is short everywhere.
    if (static_cast<uint64_t>(nodes) > added.splitValues.Count()) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                   "Random forest tree %u has %llu split values for its %lld nodes.", t,
                   static_cast<unsigned long long>(added.splitValues.Count()), static_cast<long long>(nodes));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    added.nodeCount = static_cast<uint32_t>(nodes);
  }
  const struct {
    const char* subtree;
    const char* name;  // in the message
  } integerTables[] = {{"SplitVars", "SplitVars"}, {"ChildNodes", "ChildIDs"}};
  // One buffer serves all trees and both tables; each successful read replaces what the previous
  // one left.
  mlVector<int64_t> read;
  for (const auto& table : integerTables) {
    const mlParameterTree* subtree = tree.FindSubtree(table.subtree);
    if (subtree == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // Comparing pointers is enough here, since table refers to an element of integerTables itself.
    // It is true only in the second round.
    const bool children = table.subtree == integerTables[1].subtree;
    for (uint32_t t = 0; t < numTrees_; ++t) {
      const TreeKeys keys(t);
      Tree& into = tables.trees[t];
      int64_t nodes = 0;
      // Each subtree repeats the node count and must agree with SplitValues. The comparison is
      // made in 64 bits, so a negative or oversized count cannot wrap into a match.
      if (!ReadInteger(*subtree, keys.nodes, nodes) || nodes != into.nodeCount) {
        ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this);
        return ZORVA_ERROR_CONFIGURATION_INVALID;
      }
      if (!ReadArrayParameter_INT64(*subtree, keys.table, read, nullptr)) {
        ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kReadFunction, this,
                     "TreeParameter node has invalid '%s' array parameter.", table.name);
        return ZORVA_ERROR_INVALID_PARAMETERS;
      }
      // The first node-count entries (fewer when the array is short, which
      // the checks then refuse); the child ids after them are the right ones.
      const uint64_t first = read.Count() < into.nodeCount ? read.Count() : into.nodeCount;
      if (children) {
        into.leftChildIds.Resize(first);
        into.rightChildIds.Resize(read.Count() - first);
        for (uint64_t i = 0; i < first; ++i) into.leftChildIds[i] = static_cast<uint64_t>(read[i]);
        for (uint64_t i = first; i < read.Count(); ++i) into.rightChildIds[i - first] = static_cast<uint64_t>(read[i]);
      } else {
        into.splitVariables.Resize(first);
        // Split variables keep their low 32 bits.
        for (uint64_t i = 0; i < first; ++i) into.splitVariables[i] = static_cast<uint32_t>(read[i]);
      }
    }
  }
  return ZORVA_OK;
}

// Builds a predictor from tables without touching the engine. On success forest owns it; on a load
// or weight error forest is emptied again.
mlReturnCode FP64Engine::_BuildForest(const Tables& tables, mlOwnedPtr<ForestPredictor>& forest) const {
  mlVector<ForestTreeTables> views;
  views.Reserve(tables.trees.Count());
  for (const Tree& tree : tables.trees) views.PushBack(TablesOf(tree));
  ForestLoadFault fault;
  // The two LoadForest calls take different arguments, so a typed pointer is kept beside the
  // owning one. Exactly one of them is set, and it must not be deleted separately.
  ClassificationForestPredictor* classifier = nullptr;
  RegressionForestPredictor* regressor = nullptr;
  // CreateFromConfiguration admits no other tree type.
  if (treeType_ == TREE_TYPE_CLASSIFIER) {
    forest.Reset(classifier = new ClassificationForestPredictor);
  } else {
    forest.Reset(regressor = new RegressionForestPredictor);
  }
  if (!forest) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  const bool loaded = classifier != nullptr ? classifier->LoadForest(views.Data(), numTrees_, inputDimension_,
                                                                     tables.binaryMode, tables.positiveWeights, fault)
                                            : regressor->LoadForest(views.Data(), numTrees_, inputDimension_, fault);
  if (!loaded) {
    char message[256];
    DescribeForestLoadFault(fault, message, sizeof(message));
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this, "%s", message);
    forest.Reset();
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The export gives every leaf one class entry (two classes) or one per
  // class (more): the weights must be there for each.
  if (treeType_ == TREE_TYPE_CLASSIFIER && numClasses_ >= 2) {
    uint64_t leaves = 0;
    for (const Tree& tree : tables.trees) leaves += CountLeaves(tree);
    const uint64_t perLeaf = numClasses_ == 2 ? 1 : numClasses_;
    // Dividing avoids the overflow that multiplying leaves by classes could bring. With 3 classes
    // and 4 leaves, 12 weights are needed: 11 / 3 gives 3 and is refused, 12 / 3 gives 4 and
    // passes. Surplus weights are accepted.
    if (tables.classWeights.Count() / perLeaf < leaves) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                   "Random forest class weights hold %llu values, fewer than %llu per leaf for %llu leaves.",
                   static_cast<unsigned long long>(tables.classWeights.Count()),
                   static_cast<unsigned long long>(perLeaf), static_cast<unsigned long long>(leaves));
      forest.Reset();
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
  }
  return ZORVA_OK;
}

mlReturnCode FP64Engine::WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* /*writeOptions*/) const {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kWriteFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // The caller's tree loses its old content here, and a failure further down leaves it partly
  // written.
  tree.Clear();
  // ReadFromParameterTree compares this name with its own before it reads anything else.
  bool ok = tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) != nullptr;
  if (ok && treeType_ == TREE_TYPE_CLASSIFIER && numClasses_ == 2) {
    mlParameterTree* binary = tree.AddSubtree("BinaryClassifier");
    ok = binary != nullptr &&
         binary->AddParameter(Int64Parameter("BinSet", binaryMode_ ? 1 : 0), PARAM_ADD_OVERWRITE) &&
         binary->AddParameter(Int64Parameter("WheightsPos", positiveWeights_ ? 1 : 0), PARAM_ADD_OVERWRITE);
  }
  if (ok) {
    mlParameterTree* weights = tree.AddSubtree("ClassWeights");
    // The && chain stops at the first entry that cannot be added, and ok then keeps the later
    // sections from being started.
    ok = weights != nullptr && weights->AddParameter(Int64Parameter("LF", leafCount_), PARAM_ADD_OVERWRITE) &&
         weights->AddParameter(Int64Parameter("N", static_cast<int64_t>(classWeights_.Count())), PARAM_ADD_OVERWRITE) &&
         weights->AddArrayParameter("Weights", classWeights_.Data(), PARAM_TYPE_FP64, classWeights_.Count(),
                                    PARAM_ADD_OVERWRITE);
  }
  // From here a null subtree pointer stands for failure. Each section starts only if the one
  // before it is still non-null, so any error runs through to the single check on children at the
  // end.
  mlParameterTree* values = ok ? tree.AddSubtree("SplitValues") : nullptr;
  for (uint32_t t = 0; values != nullptr && t < trees_.Count(); ++t) {
    const Tree& source = trees_[t];
    const TreeKeys keys(t);
    // The length is compared first because AddArrayParameter is told to take nodeCount values from
    // the array.
    if (source.splitValues.Count() != source.nodeCount ||
        !values->AddParameter(Int64Parameter(keys.nodes, source.nodeCount), PARAM_ADD_OVERWRITE) ||
        !values->AddArrayParameter(keys.table, source.splitValues.Data(), PARAM_TYPE_FP64, source.nodeCount,
                                   PARAM_ADD_OVERWRITE)) {
      values = nullptr;
    }
  }
  mlParameterTree* variables = values != nullptr ? tree.AddSubtree("SplitVars") : nullptr;
  for (uint32_t t = 0; variables != nullptr && t < trees_.Count(); ++t) {
    const Tree& source = trees_[t];
    const TreeKeys keys(t);
    if (source.splitVariables.Count() != source.nodeCount ||
        !variables->AddParameter(Int64Parameter(keys.nodes, source.nodeCount), PARAM_ADD_OVERWRITE) ||
        !variables->AddArrayParameter(keys.table, source.splitVariables.Data(), PARAM_TYPE_INT64, source.nodeCount,
                                      PARAM_ADD_OVERWRITE)) {
      variables = nullptr;
    }
  }
  mlParameterTree* children = variables != nullptr ? tree.AddSubtree("ChildNodes") : nullptr;
  // Left ids first, then right ids, the layout _ReadTreeTables cuts apart at nodeCount. The buffer
  // is reused from tree to tree.
  mlVector<uint64_t> joined;
  for (uint32_t t = 0; children != nullptr && t < trees_.Count(); ++t) {
    const Tree& source = trees_[t];
    const TreeKeys keys(t);
    joined.Assign(source.leftChildIds.begin(), source.leftChildIds.end());
    joined.Insert(joined.end(), source.rightChildIds.begin(), source.rightChildIds.end());
    // A tree of 3 nodes must give 6 ids. The count is widened before doubling so that a large one
    // does not wrap at 32 bits.
    if (joined.Count() != uint64_t(source.nodeCount) * 2 ||
        !children->AddParameter(Int64Parameter(keys.nodes, source.nodeCount), PARAM_ADD_OVERWRITE) ||
        !children->AddArrayParameter(keys.table, joined.Data(), PARAM_TYPE_INT64, joined.Count(),
                                     PARAM_ADD_OVERWRITE)) {
      children = nullptr;
    }
  }
  if (children == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

}  // namespace RandomForest

// random_forest_configuration.cpp - the random-forest configuration: record, tree form, validation and engine creation.
#include "zorva_core/random_forest/random_forest_configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/random_forest/rf_fp64_engine.h"

namespace RandomForest {

// Holds the four hyper-parameters of a random forest in a private record and moves them to and
// from a parameter tree. The record does the checking, reading and writing, while the public
// Configuration methods pass it to inherited helpers such as _ReadRecord and _ValidateRecord. The
// getters and the description cope with a null record, since the allocation in the constructor may
// yield none. Once the configuration has been fixed for an engine, its values must stay put,
// because the engine copies them when it is constructed.
struct Configuration::_Impl : public mlHostAllocated {
  int32_t treeType = TREE_TYPE_CLASSIFIER;
  uint32_t inputDimension = 2;
  uint32_t numTrees = 50;
  uint32_t numClasses = 2;

  // Assigning a fresh record keeps the member initialisers above as the single place where the
  // default values are written.
  void SetDefaults() { *this = _Impl(); }
  // The counts are unsigned, so zero is the one value to rule out. numClasses must be non-zero for
  // a regressor too, which its default of 2 satisfies.
  bool IsValid() const {
    return inputDimension != 0 && numTrees != 0 && numClasses != 0 &&
           (treeType == TREE_TYPE_CLASSIFIER || treeType == TREE_TYPE_REGRESSOR);
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree, const void* instance);
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const void* instance) const;
};

namespace {

// The trailing comma and blank belong to the text, because GetDescription appends the tree count
// directly after it. Null makes the whole description empty.
const char* DescriptionText(int32_t type) {
  return type == TREE_TYPE_CLASSIFIER ? "classifier, " : type == TREE_TYPE_REGRESSOR ? "regressor, " : nullptr;
}

}  // namespace

// These texts are both written to the parameter tree and compared on reading, so changing one
// makes trees stored with the old text unreadable.
const char* TreeTypeName(int32_t type) {
  return type == TREE_TYPE_CLASSIFIER  ? "TREE_TYPE_CLASSIFIER"
         : type == TREE_TYPE_REGRESSOR ? "TREE_TYPE_REGRESSOR"
                                       : nullptr;
}

// Starts from the defaults so that a regressor ends with 2 classes, not with the count of an
// earlier read. The tree type comes first because it decides whether "numClasses" is needed.
// treeType and numClasses are stored as soon as they pass, inputDimension and numTrees after the
// keys have been checked.
mlReturnCode Configuration::_Impl::ReadFromParameterTree(const mlParameterTree& tree, const void* instance) {
  static const char* const kFunction = "RandomForest::Configuration::_Impl::ReadFromParameterTree";
  SetDefaults();
  const char* type = tree.GetString("TreeType");
  if (type == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, instance, "Random Forest operation type not specified.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (StrEqualNoCase(type, TreeTypeName(TREE_TYPE_CLASSIFIER))) {
    treeType = TREE_TYPE_CLASSIFIER;
  } else if (StrEqualNoCase(type, TreeTypeName(TREE_TYPE_REGRESSOR))) {
    treeType = TREE_TYPE_REGRESSOR;
  } else {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, instance,
                 "Unknown Random Forest operation type '%s' was specified.", type);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // found separates a missing key from a stored 0. The value stays a signed 64-bit number until it
  // is checked, since a cast would turn -1 into 4294967295 and hide the sign.
  bool found = false;
  const int64_t inputs = tree.GetValue_int64("inputDimension", 0, &found);
  if (!found || inputs <= 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, instance,
                 "Random Forest configuration has an invalid 'input dimension' parameter value.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // A regressor skips this key entirely, so even a bad "numClasses" in its tree does not make the
  // read fail.
  if (treeType == TREE_TYPE_CLASSIFIER) {
    const int64_t classes = tree.GetValue_int64("numClasses", 0, &found);
    if (!found || classes <= 0) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, instance,
                   "Random Forest configuration has an invalid 'target dimension' parameter value.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    numClasses = static_cast<uint32_t>(classes);
  }
  const int64_t trees = tree.GetValue_int64("numTrees", 0, &found);
  // Zero trees pass this test and are refused by IsValid below, so the caller gets
  // ZORVA_ERROR_CONFIGURATION_INVALID for 0 but ZORVA_ERROR_CURRUPTED_DATA for -1.
  if (!found || trees < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, instance,
                 "Random Forest configuration has an invalid 'num trees' parameter value.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // 32-bit fields: larger values keep their low 32 bits.
  inputDimension = static_cast<uint32_t>(inputs);
  numTrees = static_cast<uint32_t>(trees);
  // Checks the record after narrowing: an input dimension of 4294967296 is positive as read but
  // becomes 0 in 32 bits, and is refused here.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, instance);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

mlReturnCode Configuration::_Impl::WriteToParameterTree(mlParameterTree& tree, const void* instance) const {
  static const char* const kFunction = "RandomForest::Configuration::_Impl::WriteToParameterTree";
  // Must come before Clear, so that an invalid record leaves the caller's tree as it was. It also
  // guarantees that TreeTypeName below returns a text and not null.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, instance);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  tree.Clear();
  // The chain stops at the first add that fails. Keys added before it remain in the tree, as
  // nothing is rolled back.
  bool ok = tree.AddParameter(Int64Parameter("inputDimension", inputDimension), PARAM_ADD_OVERWRITE) &&
            tree.AddParameter(Int64Parameter("numTrees", numTrees), PARAM_ADD_OVERWRITE) &&
            tree.AddParameter(mlParameter("TreeType", TreeTypeName(treeType)), PARAM_ADD_OVERWRITE);
  if (ok && treeType == TREE_TYPE_CLASSIFIER) {
    ok = tree.AddParameter(Int64Parameter("numClasses", numClasses), PARAM_ADD_OVERWRITE) != nullptr;
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, instance);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// ---- Configuration --------------------------------------------------------------

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent), impl_(new _Impl) {
  SetDefaults();
  COC_AddAllowedChild(this, kEngineTypeName, mlMachineLearningModel::kMaskEngine);
}

Configuration::~Configuration() { delete impl_; }

bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* /*parameters*/) {
  // No distributor: a forest engine is the only child.
  if (!StrEqualNoCase(typeName, kEngineTypeName)) return false;
  return _AdmitEngine(mask);
}

// Fixes the configuration before constructing the engine, because the engine's constructor
// validates it and copies its shapes. On a wrong name or a refused fix, *child is not written.
mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* /*parameters*/) {
  static const char* const kFunction = "RandomForest::Configuration::COC_CreateChildComponent_Internal";
  if (!StrEqualNoCase(typeName, kEngineTypeName)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlReturnCode rc = _FixForEngine(kFunction);
  if (rc != ZORVA_OK) return rc;
  // A null object (no memory) is reported by the container.
  *child = new FP64Engine(GetOwningModel(), this);
  return ZORVA_OK;
}

mlReturnCode Configuration::SetDefaults() { return _SetRecordDefaults(impl_); }

void Configuration::GetDefaultEngineName(mlString& name) const { name = kEngineTypeName; }

// Builds the text piece by piece, with n counting the characters so far. The longest case, a
// classifier with 4294967295 trees and as many classes, takes 12 + 18 + 18 = 48 characters and
// fits the buffer. A regressor shows its class count as well.
void Configuration::GetDescription(mlString& text) const {
  const char* type = impl_ != nullptr ? DescriptionText(impl_->treeType) : nullptr;
  if (type == nullptr) {
    text = "";
    return;
  }
  char buffer[128];
  int n = zorva::FormatText(buffer, sizeof(buffer), "%s", type);
  // The singular format has no conversion in it, so the count passed along goes unused when there
  // is exactly one tree.
  n += zorva::FormatText(buffer + n, sizeof(buffer) - n, impl_->numTrees == 1 ? "1 tree, " : "%u trees, ",
                         impl_->numTrees);
  zorva::FormatText(buffer + n, sizeof(buffer) - n, impl_->numClasses == 1 ? "1 class" : "%u classes",
                    impl_->numClasses);
  text = buffer;
}

mlReturnCode Configuration::ValidateConfiguration() const {
  return _ValidateRecord(impl_, "RandomForest::Configuration::ValidateConfiguration");
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  return _WriteRecord(impl_, tree, "RandomForest::Configuration::WriteToParameterTree");
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  return _ReadRecord(impl_, tree, "RandomForest::Configuration::ReadFromParameterTree");
}

// The cast decides whether the other object is a forest configuration at all. Both sides must then
// validate, so an invalid configuration is unequal even to itself, and comparing one writes to the
// log.
bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const Configuration* forest = dynamic_cast<const Configuration*>(&other);
  if (forest == nullptr) return false;
  if (ValidateConfiguration() != ZORVA_OK || forest->ValidateConfiguration() != ZORVA_OK) return false;
  return GetTreeType() == forest->GetTreeType() && GetInputDimension() == forest->GetInputDimension() &&
         GetNumTrees() == forest->GetNumTrees();
}

// 0 is no TreeType code, so callers that test for classifier or regressor match neither when there
// is no record.
int32_t Configuration::GetTreeType() const { return impl_ != nullptr ? impl_->treeType : 0; }
uint32_t Configuration::GetInputDimension() const { return impl_ != nullptr ? impl_->inputDimension : 0; }
uint32_t Configuration::GetNumTrees() const { return impl_ != nullptr ? impl_->numTrees : 0; }
uint32_t Configuration::GetNumClasses() const { return impl_ != nullptr ? impl_->numClasses : 0; }

}  // namespace RandomForest

// pca_configuration.cpp - the PCA configuration: the two dimensions, their tree form and the engine's creation.
#include "zorva_core/pca/pca_configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/pca/pca.h"
#include "zorva_core/pca/pca_fp64_engine.h"

namespace PrincipalComponentAnalysis {

// Keeps the two dimensions of a PCA model in one record and moves them to and from a parameter
// tree. Reading a tree and setting the dimensions both pass _CheckChangeable before they touch the
// record, while writing a tree passes _ValidateRecord first. Engine creation runs _FixForEngine
// and stops at its refusal, so an engine is constructed only after that step succeeded. A new
// record holds 1 and 1, which its own check accepts.
struct Configuration::_Impl : public mlHostAllocated {
  uint32_t inputDim = 1;
  uint32_t targetDim = 1;

  bool IsValid() const { return inputDim != 0; }
};

namespace {

// Reads one dimension: an integer keeps its low 32 bits; a missing one is
// stored as 0 and reported with the dimension's own message.
bool ReadDimension(const mlParameterTree& tree, const char* name, uint32_t& into) {
  bool found = false;
  // The cast wraps modulo 2^32: 4294967299 is stored as 3, and 4294967296 as 0, which IsValid then
  // refuses for the input dimension.
  into = static_cast<uint32_t>(tree.GetValue_int64(name, 0, &found));
  return found;
}

bool AddDimension(mlParameterTree& tree, const char* name, uint32_t value) {
  return tree.AddParameter(Int64Parameter(name, value), PARAM_ADD_OVERWRITE) != nullptr;
}

}  // namespace

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent), impl_(new _Impl) {
  COC_AddAllowedChild(this, kEngineTypeName, mlMachineLearningModel::kMaskEngine);
}

Configuration::~Configuration() { delete impl_; }

bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* /*parameters*/) {
  if (!StrEqualNoCase(typeName, kEngineTypeName)) return false;
  // The mask is written before the record is checked, so a caller can get the engine mask together
  // with false. For another type name it stays untouched.
  if (mask != nullptr) *mask = mlMachineLearningModel::kMaskEngine;
  return impl_ != nullptr && impl_->IsValid();
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* /*parameters*/) {
  static const char* const kFunction = "PrincipalComponentAnalysis::Configuration::COC_CreateChildComponent_Internal";
  if (!StrEqualNoCase(typeName, kEngineTypeName)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // This must come before the engine is constructed; on a refusal its code is returned and *child
  // is left as it was.
  const mlReturnCode rc = _FixForEngine(kFunction);
  if (rc != ZORVA_OK) return rc;
  // A null object (no memory) is reported by the container, and so is an
  // engine whose status is not 0.
  *child = new FP64Engine(GetOwningModel(), this);
  return ZORVA_OK;
}

void Configuration::GetDefaultEngineName(mlString& name) const { name = kEngineTypeName; }

void Configuration::GetDescription(mlString& text) const {
  char buffer[64];
  // The longest text fits: two 10-digit numbers and 23 fixed characters make 43, plus the
  // terminator.
  zorva::FormatText(buffer, sizeof(buffer), "%u dim -> %u dim projection", InputDim(), TargetDim());
  text = buffer;
}

mlReturnCode Configuration::ValidateConfiguration() const {
  return _ValidateRecord(impl_, "PrincipalComponentAnalysis::Configuration::ValidateConfiguration");
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  static const char* const kFunction = "PrincipalComponentAnalysis::Configuration::WriteToParameterTree";
  const mlReturnCode rc = _ValidateRecord(impl_, kFunction);
  if (rc != ZORVA_OK) return rc;
  // Clearing waits until the record has passed, so a refused configuration leaves the caller's
  // tree as it was. A failed add after this point does not bring the old content back.
  tree.Clear();
  if (!AddDimension(tree, "inputDim", impl_->inputDim) || !AddDimension(tree, "targetDim", impl_->targetDim)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "PrincipalComponentAnalysis::Configuration::ReadFromParameterTree";
  const mlReturnCode rc = _CheckChangeable(impl_, kFunction);
  if (rc != ZORVA_OK) return rc;
  // Values go straight into the record, with no rollback. If targetDim is missing, the new
  // inputDim is already stored and targetDim is 0.
  if (!ReadDimension(tree, "inputDim", impl_->inputDim)) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Could not read input dimension (integer parameter '%s') from PCA configuration.", "inputDim");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (!ReadDimension(tree, "targetDim", impl_->targetDim)) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Could not read target dimension (integer parameter '%s') from PCA configuration.", "targetDim");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (!impl_->IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  return SameModelTypeAndNameHead(this, &other) && ValidateConfiguration() == ZORVA_OK && other.ValidateConfiguration() == ZORVA_OK;
}

mlReturnCode Configuration::SetDimensions(uint32_t inputDim, uint32_t targetDim) {
  const mlReturnCode rc = _CheckChangeable(impl_, "PrincipalComponentAnalysis::Configuration::SetDimensions");
  if (rc != ZORVA_OK) return rc;
  // The values are stored unchecked; an inputDim of 0 makes the child creation check answer false.
  impl_->inputDim = inputDim;
  impl_->targetDim = targetDim;
  return ZORVA_OK;
}

// Without a record both getters return 0, so GetDescription can call them in any state.
uint32_t Configuration::InputDim() const { return impl_ != nullptr ? impl_->inputDim : 0; }
uint32_t Configuration::TargetDim() const { return impl_ != nullptr ? impl_->targetDim : 0; }

}  // namespace PrincipalComponentAnalysis

// configuration.cpp - the base configuration: it may create a distributor.
#include "zorva_core/model/configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/model/multi_engine_io_distributor.h"

// Creates distributors for a configuration that validates, and gives family configurations the
// shared steps around engine creation and changes to their values. Those steps rest on the
// family's ValidateConfiguration and on the fixed flag: _FixForEngine sets the flag once
// validation passes, and from then on _CheckChangeable refuses. Both report through _Refuse, which
// logs the file and line handed down to it.
mlMachineLearningModel::Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : ComposeableObject(model, parent), configurationTree_("Configuration") {
  // This only lists the name. Whether a distributor may be created at a given moment is decided in
  // the creation check, since ValidateConfiguration is pure virtual here and cannot be called
  // during this construction.
  COC_AddAllowedChild(this, kDistributorTypeName, kMaskDistributorComponent);
}

mlMachineLearningModel::Configuration::~Configuration() {}

bool mlMachineLearningModel::Configuration::COC_CheckChildComponentCreationRequirements_Internal(
    const char* typeName, uint64_t* mask, const mlParameterTree* /*parameters*/) {
  // Comparing the name first means a foreign name is turned down without running the family's
  // validation. The mask is written only when the answer is true.
  if (!StrEqualNoCase(typeName, kDistributorTypeName)) return false;
  if (ValidateConfiguration() != ZORVA_OK) return false;
  if (mask != nullptr) *mask = kMaskDistributorComponent;
  return true;
}

// Does not validate again, so the creation check has to come first. On a refusal *child is left
// untouched.
mlReturnCode mlMachineLearningModel::Configuration::COC_CreateChildComponent_Internal(
    const char* typeName, ComposeableObject** child, const mlParameterTree* parameters) {
  static const char* const kFunction = "mlMachineLearningModel::Configuration::COC_CreateChildComponent_Internal";
  if (!StrEqualNoCase(typeName, kDistributorTypeName)) {
    ML_LOG_ERROR(ZORVA_ERROR_COC_UNKNOWN_COMPONENT, kFunction, this,
                 "The component '%s' is unknown and cannot be created.", typeName != nullptr ? typeName : "");
    return ZORVA_ERROR_COC_UNKNOWN_COMPONENT;
  }
  IODistributor* distributor = new IODistributor(GetOwningModel(), this, parameters);
  if (distributor == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this, "The component '%s' could not be created.",
                 typeName);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  *child = distributor;
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::Configuration::_Refuse(mlReturnCode code, const char* function, const char* file,
                                                           int32_t line) const {
  mlLog_Printf(ML_LOG_LEVEL_ERROR, code, function, mlLog_FileNameFromPath(file, file), line, this);
  return code;
}

// Unlike the distributor check, this sets the mask even when the answer is false, so callers must
// go by the return value.
bool mlMachineLearningModel::Configuration::_AdmitEngine(uint64_t* mask) const {
  if (mask != nullptr) *mask = kMaskEngine;
  return ValidateConfiguration() == ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::Configuration::_FixForEngine(const char* function, const char* file,
                                                                 int32_t line) {
  // Passing file and line on makes the log entry name the family's call; the defaults of _Refuse
  // would name this line instead.
  if (ValidateConfiguration() != ZORVA_OK) return _Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, function, file, line);
  // Set only after validation, so a refused configuration can still be corrected.
  SetFixed(true);
  return ZORVA_OK;
}

mlReturnCode mlMachineLearningModel::Configuration::_CheckChangeable(const void* record, const char* function,
                                                                    const char* file, int32_t line) const {
  // Being fixed and lacking a record give the same code, 16, so the caller cannot tell them apart
  // by it.
  if (IsFixed() || record == nullptr) return _Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, function, file, line);
  return ZORVA_OK;
}

// Clearing removes whatever text the caller's string held before.
void mlMachineLearningModel::Configuration::GetDescription(mlString& text) const { text.Clear(); }

mlReturnCode mlMachineLearningModel::Configuration::CheckStoredEngineTree(const char*, const mlParameterTree&) const {
  return ZORVA_OK;
}

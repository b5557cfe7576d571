// identifier.cpp - the common part of every family identifier.
#include "zorva_core/model/identifier.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"

// Holds a model family's root child to a single configuration child. The constructor registers
// that one child type, the requirements check refuses other types and a second configuration, and
// the derived template asks _AdmitsConfiguration before it allocates.
mlMachineLearningModel::Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent,
                                               const char* familyName)
    : ComposeableObject(model, parent), familyName_(familyName) {
  valid_ = COC_AddAllowedChild(this, kConfigurationTypeName, kMaskConfiguration);
}

mlMachineLearningModel::Identifier::~Identifier() {}

bool mlMachineLearningModel::Identifier::COC_CheckChildComponentCreationRequirements_Internal(
    const char* typeName, uint64_t* mask, const mlParameterTree* /*parameters*/) {
  if (!StrEqualNoCase(typeName, kConfigurationTypeName)) return false;
  if (!COC_GetChildrenByMask(this, kMaskConfiguration).Empty()) return false;
  // Written only on acceptance, so a refused caller's mask keeps its value.
  if (mask != nullptr) *mask = kMaskConfiguration;
  return true;
}

bool mlMachineLearningModel::Identifier::_AdmitsConfiguration(const char* typeName, const mlParameterTree* parameters,
                                                              const char* function) {
  uint64_t mask = 0;
  if (COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, parameters) &&
      StrEqualNoCase(typeName, kConfigurationTypeName)) {
    return true;
  }
  // Logged under the family's own function name, passed in because this code is shared by all
  // families.
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function, this);
  return false;
}

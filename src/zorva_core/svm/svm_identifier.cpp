// svm_identifier.cpp - the SVM family's identifier.
#include "zorva_core/svm/svm_identifier.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/svm/svm_configuration.h"

namespace SupportVectorMachine {

Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Identifier(model, parent, kFamilyName) {}

Identifier::~Identifier() {}

mlReturnCode Identifier::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* parameters) {
  uint64_t mask = 0;
  if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, parameters) ||
      !StrEqualNoCase(typeName, kConfigurationTypeName)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "SupportVectorMachine::Identifier::COC_CreateChildComponent_Internal",
                 this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // A null object (no memory) is reported by the container.
  *child = new Configuration(GetOwningModel(), this);
  return ZORVA_OK;
}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace SupportVectorMachine

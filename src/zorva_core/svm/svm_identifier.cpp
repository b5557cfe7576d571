// svm_identifier.cpp - the SVM family's identifier.
#include "zorva_core/svm/svm_identifier.h"

#include "zorva_core/svm/svm_configuration.h"

namespace SupportVectorMachine {

Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Identifier(model, parent, kFamilyName) {}

Identifier::~Identifier() {}

mlReturnCode Identifier::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* parameters) {
  static const char* const kFunction = "SupportVectorMachine::Identifier::COC_CreateChildComponent_Internal";
  return _CreateConfiguration<Configuration>(typeName, child, parameters, kFunction);
}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace SupportVectorMachine

// svm_identifier.cpp - the SVM family's identifier.
#include "zorva_core/svm/svm_identifier.h"

#include "zorva_core/svm/svm_configuration.h"

namespace SupportVectorMachine {

// Connects the SVM family to the shared identifier base: the constructor hands over the family
// name and the function name for its messages, and CreateIdentifier returns a new, caller-held
// instance.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "SupportVectorMachine::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace SupportVectorMachine

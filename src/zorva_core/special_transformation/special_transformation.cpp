// special_transformation.cpp - the special transformation family's identifier.
#include "zorva_core/special_transformation/special_transformation.h"

#include "zorva_core/special_transformation/special_trafo_configuration.h"

namespace SpecialTransformation {

Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Identifier(model, parent, kFamilyName) {}

Identifier::~Identifier() {}

mlReturnCode Identifier::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* parameters) {
  return _CreateConfiguration<Configuration>(typeName, child, parameters,
                                             "SpecialTransformation::Identifier::COC_CreateChildComponent_Internal");
}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace SpecialTransformation

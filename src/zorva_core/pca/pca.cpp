// pca.cpp - the PCA family's identifier.
#include "zorva_core/pca/pca.h"

#include "zorva_core/pca/pca_configuration.h"

namespace PrincipalComponentAnalysis {

Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Identifier(model, parent, kFamilyName) {}

Identifier::~Identifier() {}

mlReturnCode Identifier::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* parameters) {
  static const char* const kFunction = "PrincipalComponentAnalysis::Identifier::COC_CreateChildComponent_Internal";
  return _CreateConfiguration<Configuration>(typeName, child, parameters, kFunction);
}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace PrincipalComponentAnalysis

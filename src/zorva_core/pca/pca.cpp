// pca.cpp - the PCA family's identifier.
#include "zorva_core/pca/pca.h"

#include "zorva_core/pca/pca_configuration.h"

namespace PrincipalComponentAnalysis {

// Binds the PCA family name and a function name text to the shared family identifier base.
// CreateIdentifier returns each new instance through the general component pointer.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "PrincipalComponentAnalysis::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace PrincipalComponentAnalysis

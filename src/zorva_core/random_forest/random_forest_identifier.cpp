// random_forest_identifier.cpp - the random-forest family's identifier.
#include "zorva_core/random_forest/random_forest_identifier.h"

#include "zorva_core/random_forest/random_forest_configuration.h"

namespace RandomForest {

// Builds the family's identifier: the constructor passes the family name and a function-name text
// on to mlFamilyIdentifier, and CreateIdentifier wraps construction in a plain function returning
// the base type.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "RandomForest::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace RandomForest

// special_transformation.cpp - the special transformation family's identifier.
#include "zorva_core/special_transformation/special_transformation.h"

#include "zorva_core/special_transformation/special_trafo_configuration.h"

namespace SpecialTransformation {

// The base class gets the family name and the function name to use for child creation. The header
// only forward-declares Configuration; its full definition comes from the include above.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "SpecialTransformation::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace SpecialTransformation

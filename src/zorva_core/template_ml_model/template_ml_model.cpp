// template_ml_model.cpp - the template family's identifier.
#include "zorva_core/template_ml_model/template_ml_model.h"

#include "zorva_core/template_ml_model/template_ml_model_configuration.h"

namespace TemplateMLmodel {

// Connects the template family to the shared identifier base: the constructor passes the family
// name and the function name for its messages, and CreateIdentifier returns a new instance for the
// caller to hold.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "TemplateMLmodel::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace TemplateMLmodel

// template_ml_model.cpp - the template family's identifier.
#include "zorva_core/template_ml_model/template_ml_model.h"

#include "zorva_core/template_ml_model/template_ml_model_configuration.h"

namespace TemplateMLmodel {

Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Identifier(model, parent, kFamilyName) {}

Identifier::~Identifier() {}

mlReturnCode Identifier::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* parameters) {
  return _CreateConfiguration<Configuration>(typeName, child, parameters,
                                             "TemplateMLmodel::Identifier::COC_CreateChildComponent_Internal");
}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace TemplateMLmodel

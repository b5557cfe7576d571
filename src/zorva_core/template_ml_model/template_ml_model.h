// template_ml_model.h - the template model family: its identifier.
//
// The smallest real family and the pattern for the others: an identifier
// (this file), a configuration without parameters and one engine,
// "template_engine", that goes through every engine operation without
// computing anything. The family joins the build through CreateIdentifier,
// which the family table of builtin_components.cpp names.
#ifndef ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_H
#define ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_H

#include "zorva_core/model/identifier.h"

namespace TemplateMLmodel {

// The family's type name.
constexpr const char* kFamilyName = "template_ml_model";

class Configuration;

// Creates a TemplateMLmodel::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace TemplateMLmodel

#endif  // ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_H

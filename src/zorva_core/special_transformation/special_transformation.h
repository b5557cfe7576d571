// special_transformation.h - the special transformation family: its identifier and the family's names.
//
// A special transformation model is the identifier "special_transformation"
// under the model's root, one SpecialTransformation::Configuration under it
// (special_trafo_configuration.h) and, under that, indexed 3-D affine
// engines "idx_3d_affine_fp32_engine" (indexed_3d_affine_fp32_engine.h) and
// multi-engine I/O distributors. The family holds fixed geometric
// transformations rather than learned ones, so it has no learner. It joins
// the build through CreateIdentifier, which the family table of
// builtin_components.cpp names.
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_SPECIAL_TRANSFORMATION_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_SPECIAL_TRANSFORMATION_H

#include "zorva_core/model/identifier.h"

namespace SpecialTransformation {

// The family's type name.
constexpr const char* kFamilyName = "special_transformation";
// The family's only engine type name, also its default engine.
constexpr const char* kIdx3dAffFP32EngineTypeName = "idx_3d_affine_fp32_engine";

class Configuration;

// Creates a SpecialTransformation::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_SPECIAL_TRANSFORMATION_H

// pca.h - the principal component analysis family: its identifier and the family's names.
//
// A PCA model is the identifier "principal_component_analysis" under the
// model's root, one PrincipalComponentAnalysis::Configuration under it
// (pca_configuration.h) and, under that, the one engine "pca_fp64_engine"
// (pca_fp64_engine.h); the family has no learner and no multi-engine I/O
// distributor. It joins the build through CreateIdentifier, which the family
// table of builtin_components.cpp names.
#ifndef ZORVA_CORE_PCA_PCA_H
#define ZORVA_CORE_PCA_PCA_H

#include "zorva_core/model/identifier.h"

namespace PrincipalComponentAnalysis {

// The family's type name.
constexpr const char* kFamilyName = "principal_component_analysis";
// The family's only engine, also its default engine.
constexpr const char* kEngineTypeName = "pca_fp64_engine";

class Configuration;

// Creates a PrincipalComponentAnalysis::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace PrincipalComponentAnalysis

#endif  // ZORVA_CORE_PCA_PCA_H

// random_forest_identifier.h - the random-forest family: its identifier.
//
// The family enters a model through this identifier (family name
// "random_forest"), which creates the family's configuration; the
// configuration creates the family's only engine, "rf_fp64_engine". The
// family joins the build through CreateIdentifier, which the family table
// of builtin_components.cpp names.
#ifndef ZORVA_CORE_RANDOM_FOREST_RANDOM_FOREST_IDENTIFIER_H
#define ZORVA_CORE_RANDOM_FOREST_RANDOM_FOREST_IDENTIFIER_H

#include "zorva_core/model/identifier.h"

namespace RandomForest {

// The family's type name.
constexpr const char* kFamilyName = "random_forest";

class Configuration;

// Creates a RandomForest::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace RandomForest

#endif  // ZORVA_CORE_RANDOM_FOREST_RANDOM_FOREST_IDENTIFIER_H

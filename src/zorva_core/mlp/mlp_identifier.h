// mlp_identifier.h - the MLP family: its identifier and the family's names.
//
// An MLP model is the identifier "mlp_neural_network" under the model's root,
// one MlpNeuralNetwork::Configuration under it (mlp_configuration.h) and,
// under that, engines "mlp_fp32_engine" / "mlp_fp64_engine"
// (mlp_fpxx_engine.h) and multi-engine I/O distributors. The family joins
// the build through CreateIdentifier, which the family table of
// builtin_components.cpp names.
#ifndef ZORVA_CORE_MLP_MLP_IDENTIFIER_H
#define ZORVA_CORE_MLP_MLP_IDENTIFIER_H

#include "zorva_core/model/identifier.h"

namespace MlpNeuralNetwork {

// The family's type name.
constexpr const char* kFamilyName = "mlp_neural_network";
// The engines' type names; the first is the default engine.
constexpr const char* kFP32EngineTypeName = "mlp_fp32_engine";
constexpr const char* kFP64EngineTypeName = "mlp_fp64_engine";
// The learners the engines list as allowed children.
constexpr const char* kFP32LearnerTypeName = "mlp_fp32_learner";
constexpr const char* kFP64LearnerTypeName = "mlp_fp64_learner";

class Configuration;

// Creates an MlpNeuralNetwork::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace MlpNeuralNetwork

#endif  // ZORVA_CORE_MLP_MLP_IDENTIFIER_H

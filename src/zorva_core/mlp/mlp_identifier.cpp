// mlp_identifier.cpp - the MLP family's identifier.
#include "zorva_core/mlp/mlp_identifier.h"

#include "zorva_core/mlp/mlp_configuration.h"

namespace MlpNeuralNetwork {

// Joins the MLP family to the generic family identifier by giving the base its family name and the
// log name for child creation; CreateIdentifier returns a new instance.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "MlpNeuralNetwork::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace MlpNeuralNetwork

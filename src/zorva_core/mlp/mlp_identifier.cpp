// mlp_identifier.cpp - the MLP family's identifier.
#include "zorva_core/mlp/mlp_identifier.h"

#include "zorva_core/mlp/mlp_configuration.h"

namespace MlpNeuralNetwork {

Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Identifier(model, parent, kFamilyName) {}

Identifier::~Identifier() {}

mlReturnCode Identifier::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* parameters) {
  return _CreateConfiguration<Configuration>(typeName, child, parameters,
                                             "MlpNeuralNetwork::Identifier::COC_CreateChildComponent_Internal");
}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace MlpNeuralNetwork

// dnn_identifier.cpp - the DNN family's identifier.
#include "zorva_core/dnn/dnn_identifier.h"

#include "zorva_core/dnn/dnn_configuration.h"

namespace DeepNeuralNetwork {

// Hands the family name and the function name for log entries to the shared identifier template,
// which does the creating; CreateIdentifier returns a new instance as its base type.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "DeepNeuralNetwork::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace DeepNeuralNetwork

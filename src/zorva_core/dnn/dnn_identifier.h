// dnn_identifier.h - the deep-neural-network family: its identifier.
//
// A DNN model describes its computation as a computational graph instead of
// fixed layers. This build carries the family as far as its description
// goes: the configuration reads, validates and writes the graph; its CPU
// engine is deactivated and never created, so a DNN model never predicts.
// The family joins the build through CreateIdentifier (builtin_components.cpp).
#ifndef ZORVA_CORE_DNN_DNN_IDENTIFIER_H
#define ZORVA_CORE_DNN_DNN_IDENTIFIER_H

#include "zorva_core/model/identifier.h"

namespace DeepNeuralNetwork {

// The family's type name.
constexpr const char* kFamilyName = "deep_neural_network";

class Configuration;

// Creates a DeepNeuralNetwork::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace DeepNeuralNetwork

#endif  // ZORVA_CORE_DNN_DNN_IDENTIFIER_H

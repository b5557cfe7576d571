// mlp_configuration.h - the MLP family's configuration: input width, bias use and the layers.
//
// Structure: numInputNeurons inputs, then layers in order (first hidden
// layer first, output layer last), each with a neuron count and an
// activation function code (1..13, activation_function.h); with bias every
// layer has one bias weight per neuron. Engines take their shapes from it
// and fix it when they are created: a fixed configuration is never read or
// changed again.
//
// Tree form (Read/WriteToParameterTree):
//   numInputNeurons  integer (written INT64)
//   numLayers        integer (written INT64)
//   usesBias         BOOL (optional on reading: absent or another type is true)
//   MlpLayer<i>/     one subtree per layer, i from 1:
//     numNeurons          integer (written INT64)
//     activationFunction  STRING "ACT_FN_..." (ASCII case ignored on reading)
//
// Creation parameters of the engines (COC_CreateChildComponent_Internal):
// integers "multipredict_count" (batch rows) and "max_concurrency", default
// 1 each; values outside 1 .. 2^32 - 1 make the engine refuse (13).
//
// Failures are return codes, each logged once; a failed read puts the
// structure back to its defaults (1 input, no layers).
#ifndef ZORVA_CORE_MLP_MLP_CONFIGURATION_H
#define ZORVA_CORE_MLP_MLP_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/model/configuration.h"

namespace MlpNeuralNetwork {

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  // One layer: its neurons and its ActivationFunction code.
  struct Layer {
    uint32_t neurons;
    uint32_t activation;
  };

  // The code-path options of the engines (keys read by their SetOptions).
  class Options {
   public:
    // Clears `options` and adds the BOOL scalars "allow_FPU", "allow_SSE3",
    // "allow_AVX", "allow_FMA", "allow_AVX512F" in this order; 15 when an
    // add is refused.
    static mlReturnCode Set(mlParameterTree& options, bool fpu, bool sse3, bool avx, bool fma, bool avx512f);
  };

  // Bias true, 1 input, no layers; allowed children "mlp_fp32_engine" and
  // "mlp_fp64_engine" (besides the base's distributor).
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // The two engine names: true with mask ML_Engine while the configuration
  // validates; other names go to the base.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Creates the fp32 or fp64 engine with the creation parameters: 26 for an
  // invalid configuration, 15 without memory, 1 (with the engine, which the
  // container destroys) when the engine could not be built. Other names go
  // to the base.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  // False when the private record could not be allocated.
  bool COC_IsValid() override { return impl_ != nullptr; }

  // Unless fixed: 1 input, no layers (bias use stays). Always 0.
  mlReturnCode SetDefaults() override;
  // "mlp_fp32_engine".
  void GetDefaultEngineName(mlString& name) const override;
  // "2 layers, 17 neurons, 70 weights" (singular forms for 1).
  void GetDescription(mlString& text) const override;
  // 16 without record, 26 when an input or layer count is 0 or an
  // activation code is outside 1..13; else 0. A configuration without
  // layers passes (its engines refuse to build).
  mlReturnCode ValidateConfiguration() const override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 once fixed or without record; 26/15 with the messages of a failed
  // read, after which the structure is back to its defaults.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type, same name head, both valid, same structure.
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;
  // For the two engine names, the engine's check of its stored tree against
  // this configuration (FPxxEngine::CheckStoredTree); 0 for other names and
  // while the configuration is not valid (engine creation refuses it then).
  mlReturnCode CheckStoredEngineTree(const char* engineTypeName, const mlParameterTree& tree) const override;

  // Sets the structure directly (for code that builds a model without a
  // file): 16 once fixed or without record, 13 for a null layer array with
  // layers; the values are not validated here (ValidateConfiguration does).
  mlReturnCode SetStructure(uint32_t numInputNeurons, bool usesBias, const Layer* layers, uint32_t numLayers);

  // --- The structure (0 / empty without record) --------------------------------
  bool UsesBias() const;
  uint32_t NumInputNeurons() const;
  uint32_t NumLayers() const;
  // Layer i < NumLayers().
  const Layer& GetLayer(uint32_t i) const;
  // Inputs plus every layer's neurons.
  uint64_t NumNeurons() const;
  // Weights without bias weights: sum of (width before the layer) x neurons.
  uint64_t NumWeights() const;
  // The last layer's neurons, or the inputs without layers.
  uint32_t NumOutputs() const;

 private:
  struct _Impl;
  _Impl* impl_;
};

}  // namespace MlpNeuralNetwork

#endif  // ZORVA_CORE_MLP_MLP_CONFIGURATION_H

// dnn_configuration.h - the DNN family's configuration: one computational
// graph, read from and written to the subtree "ComputationalGraph".
//
// The configuration owns its graph through its implementation record (null
// when either could not be had; the configuration is then invalid and the
// container destroys it). It admits the engine "dnn_cpu_mkldnn_engine" in its
// creation check, but lists no allowed child, so the container refuses every
// engine (and, unlike the base, it admits no distributor): a DNN model has no
// engine and does not predict. A valid configuration holds a graph with
// inputs and outputs. Creating an engine would fix it; a fixed configuration
// refuses ReadFromParameterTree and SetDefaults leaves its graph.
#ifndef ZORVA_CORE_DNN_DNN_CONFIGURATION_H
#define ZORVA_CORE_DNN_DNN_CONFIGURATION_H

#include "zorva_core/model/configuration.h"

class mlCompGraph;

namespace DeepNeuralNetwork {

// The family's engine type name.
constexpr const char* kEngineTypeName = "dnn_cpu_mkldnn_engine";

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  // Deletes the implementation and with it the graph.
  ~Configuration() override;

  // True only for "dnn_cpu_mkldnn_engine" (ASCII case ignored) while the
  // configuration validates, mask ML_Engine.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "dnn_cpu_mkldnn_engine": 26 while invalid, else fixes the configuration
  // and creates the (never ready) CPU engine. Any other name: 16.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return impl_ != nullptr; }

  // Clears the graph unless fixed; 0.
  mlReturnCode SetDefaults() override;
  void GetDefaultEngineName(mlString& name) const override { name = kEngineTypeName; }
  // 16 without implementation, 26 for a graph without inputs and outputs.
  mlReturnCode ValidateConfiguration() const override;
  // Clears `tree` and writes the graph into its subtree "ComputationalGraph":
  // 16 without implementation, 26 for a graph without inputs and outputs,
  // 15 or the graph's code otherwise.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // Reads the graph from the subtree "ComputationalGraph": 16 once fixed or
  // without implementation, 26 without the subtree, the graph reader's code
  // otherwise; a failed read leaves the graph empty.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type and name head, both valid; the graphs are not compared.
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;

  // The graph, or null without implementation. Owned by the configuration.
  const mlCompGraph* GetGraph() const;

  class _Impl;

 private:
  _Impl* impl_;
};

}  // namespace DeepNeuralNetwork

#endif  // ZORVA_CORE_DNN_DNN_CONFIGURATION_H

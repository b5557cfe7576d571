// pca_configuration.h - the PCA family's configuration: the input and the target dimension.
//
// The record holds inputDim (values per input sample, must not be 0) and
// targetDim (principal directions, values per output sample), 1 each until
// read. The one child is the engine "pca_fp64_engine" (mask ML_Engine),
// admitted only while the configuration validates; unlike other families no
// multi-engine I/O distributor can be created under it. Creating the engine
// fixes the configuration: a fixed configuration is never read again.
//
// Tree form (Read/WriteToParameterTree):
//   inputDim   integer (written INT64; the low 32 bits are kept on reading)
//   targetDim  integer (written INT64)
//
// Failures are return codes, each logged once under
// "PrincipalComponentAnalysis::Configuration::<operation>".
#ifndef ZORVA_CORE_PCA_PCA_CONFIGURATION_H
#define ZORVA_CORE_PCA_PCA_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/model/configuration.h"

namespace PrincipalComponentAnalysis {

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  // Dimensions 1 and 1; the allowed child "pca_fp64_engine".
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // "pca_fp64_engine" (ASCII case ignored): true with mask ML_Engine while
  // the configuration validates. Every other name, the distributor
  // included: false.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "pca_fp64_engine": 26 for an invalid configuration, else fixes the
  // configuration and creates the engine, 0 (a null child when memory
  // cannot be had; an engine that could not be built comes back with its
  // status, and the container refuses it). Other names: 16. Empty messages.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  // False when the private record could not be allocated.
  bool COC_IsValid() override { return impl_ != nullptr; }

  // Nothing to reset; 0.
  mlReturnCode SetDefaults() override { return ZORVA_OK; }
  // "pca_fp64_engine".
  void GetDefaultEngineName(mlString& name) const override;
  // "5 dim -> 2 dim projection".
  void GetDescription(mlString& text) const override;
  // 16 without record, 26 for inputDim 0, else 0. targetDim 0 passes (the
  // engine then cannot be built).
  mlReturnCode ValidateConfiguration() const override;
  // 16 without record, 26 when invalid, 15 when an add is refused.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 once fixed or without record. A missing dimension is stored as 0 and
  // gives 26 with the dimension's message; an invalid result gives 26. What
  // was read stays in the record either way.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type and name head (ASCII case ignored), both valid; the
  // dimensions are not compared (the engines' comparison covers them).
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;

  // Sets both dimensions directly (for code that builds a model without a
  // file): 16 once fixed or without record; not validated here.
  mlReturnCode SetDimensions(uint32_t inputDim, uint32_t targetDim);

  // The dimensions (0 without record).
  uint32_t InputDim() const;
  uint32_t TargetDim() const;

 private:
  struct _Impl;
  _Impl* impl_;
};

}  // namespace PrincipalComponentAnalysis

#endif  // ZORVA_CORE_PCA_PCA_CONFIGURATION_H

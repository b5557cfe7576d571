// clustering_configuration.h - the clustering family's configuration: the algorithm and its parameters.
//
// k-means ("CLUST_TYPE_K_MEANS") needs the number of clusters and the input
// dimension; the DenStream/DBSCAN algorithm ("CLUST_TYPE_DBSCAN") needs the
// DBSCAN core weight and radius, the DenStream radius, decay and weight
// threshold, the two micro-cluster buffer capacities and the input
// dimension. The configuration's one child is the engine
// "clustering_fp64_engine"; it refuses every other name, the multi-engine
// I/O distributor included. Creating the engine fixes it: a fixed
// configuration is never read or reset again.
//
// Tree form, in written order:
//   k-means: "clusteringAlg" STRING, "numClusters" INT64, "inputDimension" INT64
//   DBSCAN:  "clusteringAlg" STRING, "minWeights", "epsilon", "maxEps",
//            "lambda", "mubeta" FP64, "outliersBuffer", "potentialBuffer"
//            INT64, "inputDimension" INT64
// On reading every key is read whatever the algorithm (the algorithm text
// ignoring ASCII case, integers of any width); the algorithm's own keys must
// be present. Counts and the dimension must lie in 0 .. 2^32 - 1 (27
// otherwise); the values are then validated (26). NaN and infinite decay
// rates and weight thresholds are invalid: they would make every weight
// NaN. A failed read puts the record back to its defaults.
#ifndef ZORVA_CORE_CLUSTERING_CLUSTERING_CONFIGURATION_H
#define ZORVA_CORE_CLUSTERING_CLUSTERING_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/model/configuration.h"

namespace ClusteringUnsupervised {

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  // The defaults (k-means, 1 input, 2 clusters, DenStream values below);
  // allowed child "clustering_fp64_engine".
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // True with mask ML_Engine only for "clustering_fp64_engine" while the
  // configuration validates; every other name is refused.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "clustering_fp64_engine": 26 for an invalid configuration, else fixes
  // the configuration and creates the engine (0; a null child when memory
  // cannot be had; an engine that could not be built is destroyed by the
  // container). Any other name: 16. Empty messages.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  // False when the private record could not be allocated.
  bool COC_IsValid() override { return impl_ != nullptr; }

  // Unless fixed: every value back to its default. Always 0.
  mlReturnCode SetDefaults() override;
  // "clustering_fp64_engine".
  void GetDefaultEngineName(mlString& name) const override;
  // 16 without record, 26 when the record fails the validity test; else 0.
  mlReturnCode ValidateConfiguration() const override;
  // 16 without record, 26 for an invalid record (tree untouched), 15 when
  // an add is refused (what was written stays).
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 once fixed or without record; 26 / 27 for a tree that does not hold
  // a valid configuration, after which the record holds the defaults.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type and name head, both valid, same algorithm and input
  // dimension, then the algorithm's own values.
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;
  // For "clustering_fp64_engine" of a valid configuration:
  // FP64Engine::CheckStoredTree. 0 for other names.
  mlReturnCode CheckStoredEngineTree(const char* engineTypeName, const mlParameterTree& tree) const override;

  // --- The values (0 without record) --------------------------------------
  int32_t GetClusteringAlgorithm() const;
  uint32_t GetInputDimension() const;
  uint32_t GetNumClusters() const;
  double GetMinWeights() const;
  double GetEpsilon() const;
  double GetMaxEps() const;
  double GetLambda() const;
  double GetMubeta() const;
  uint32_t GetOutliersBuffer() const;
  uint32_t GetPotentialBuffer() const;

 private:
  struct _Impl;
  _Impl* impl_;
};

// "CLUST_TYPE_K_MEANS" / "CLUST_TYPE_DBSCAN" for the codes 1 and 2, null
// otherwise; and back (ASCII case ignored), 0 for any other text.
const char* ClusteringAlgorithmToName(int32_t algorithm);
int32_t ClusteringAlgorithmFromName(const char* name);

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_CLUSTERING_CONFIGURATION_H

// clustering_identifier.h - the unsupervised clustering family: its identifier and the family's names.
//
// A clustering model is the identifier "clustering_unsupervised" under the
// model's root, one ClusteringUnsupervised::Configuration under it
// (clustering_configuration.h) and, under that, engines
// "clustering_fp64_engine" (clustering_fp64_engine.h) with their learners.
// The configuration refuses the multi-engine I/O distributor. The family
// joins the build through CreateIdentifier, which the family table of
// builtin_components.cpp names.
#ifndef ZORVA_CORE_CLUSTERING_CLUSTERING_IDENTIFIER_H
#define ZORVA_CORE_CLUSTERING_CLUSTERING_IDENTIFIER_H

#include <cstdint>

#include "zorva_core/model/identifier.h"

namespace ClusteringUnsupervised {

// The family's type name.
constexpr const char* kFamilyName = "clustering_unsupervised";
// The family's one engine type.
constexpr const char* kEngineTypeName = "clustering_fp64_engine";
// The engine's learners: k-means and DBSCAN (the latter trains nothing).
constexpr const char* kLearnerKMeansTypeName = "clustering_fp64_learner_kmeans";
constexpr const char* kLearnerDBSCANTypeName = "clustering_fp64_learner_dbscan";

// The algorithm a configuration selects (key "clusteringAlg").
enum ClusteringAlgorithm : int32_t {
  // Nearest of k trained cluster centres.
  CLUST_TYPE_K_MEANS = 1,
  // Online DenStream micro-clusters with a weighted DBSCAN over them.
  CLUST_TYPE_DBSCAN = 2,
};

class Configuration;

// Creates a ClusteringUnsupervised::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_CLUSTERING_IDENTIFIER_H

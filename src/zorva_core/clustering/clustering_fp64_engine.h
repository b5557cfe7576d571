// clustering_fp64_engine.h - the clustering engine "clustering_fp64_engine": k-means centres or a DenStream.
//
// FP64Engine is created by the clustering configuration and owned by the
// model through the component container. For "CLUST_TYPE_K_MEANS" it holds
// k cluster centres (row-major, k x input-dimension) and answers the index
// of the nearest centre per sample; for "CLUST_TYPE_DBSCAN" it owns a
// DenStream (den_stream.h) that learns from every predicted sample and
// answers the sample's cluster label.
//
// Status: fixed at construction, 0 when usable (COC_IsValid); 3 without a
// configuration, the configuration's refusal, 15 when the engine would take
// more memory than EngineMemoryLimit() or the memory cannot be had (every
// size computed in 64 bits before anything is requested). Prediction,
// writing, randomisation and export refuse any other status with 16.
//
// Tree form: "engine" STRING (the object name), then for k-means the subtree
// "ClusterCenters" with "PointCount" (INT64 array of k) and "CC0" .. "CC<k-1>"
// (FP64 arrays of input-dimension values); for DenStream the subtree
// "ClusterLabels" with "ClusterCount", "NoiseCount", "PotentialMCs" (INT64).
// The micro-clusters are not part of the tree: a loaded DenStream starts
// empty. A refused read changes nothing.
//
// Prediction: fp64 inputs only, one output per sample; one concurrency id.
// k-means allocates nothing and changes nothing (an input buffer that is
// not aligned for doubles is copied sample by sample into the engine's
// sample buffer). DenStream changes the stream with every sample but allocates
// nothing either (every buffer is sized at creation from the configured
// capacities); one prediction at a time: a call that arrives while another
// runs on the same engine is refused with 16 and changes nothing.
// ReadFromParameterTree, learners and export must not run while a
// prediction runs.
#ifndef ZORVA_CORE_CLUSTERING_CLUSTERING_FP64_ENGINE_H
#define ZORVA_CORE_CLUSTERING_CLUSTERING_FP64_ENGINE_H

#include <atomic>
#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/model/engine.h"

namespace ClusteringUnsupervised {

class Configuration;

// An engine's centres, or micro-clusters and their neighbour lists, count
// toward the library's engine memory limit (engine.h).
using zorva::EngineMemoryLimit;
using zorva::SetEngineMemoryLimit;

class FP64Engine final : public mlMachineLearningModel::Engine {
 public:
  class outlierMicroCluster;
  class potentialMicroCluster;
  class DBSCAN;
  class DenStream;

  // Finds the model's configuration (status 3 without), fixes it, builds the
  // engine from it and lists the two learners.
  FP64Engine(mlMachineLearningModel* model, ComposeableObject* configuration);
  ~FP64Engine() override;

  // The two learner names (ASCII case ignored): true, mask ML_Learner.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Creates the k-means or the DBSCAN learner (0; a null child when memory
  // cannot be had); 16 for any other name.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // "clustering_fp64_learner_kmeans" or "clustering_fp64_learner_dbscan" by
  // algorithm.
  void GetDefaultLearnerName(mlString& name) const override;
  // See the tree form above; 16 for a bad status, 15 when an add fails.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // 22 without configuration, 26 for a tree of the wrong engine, shape or
  // values (nothing changes then).
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // k-means: ReduceSumSquare, Gemm, Add and ArgMin nodes computing
  // argmin_i ||x||^2 - 2 x.c_i + ||c_i||^2. DenStream: 9.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // Input dimension, 1 output, fp64 inputs; int32 outputs (k-means also the
  // other five numeric types); batch rows 1, concurrency 1. Always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // See the prediction rules above; 13 for counts, types or a concurrency id
  // the engine does not take, and for samples holding a NaN or infinity
  // (DenStream), the stream's code otherwise.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // 16 for a bad status, else 9: the centres come from a file or a learner.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // 9: the engine has no options.
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // 0 when both parts are of type none, else 9.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Same model type and name head, both usable, same cluster count and
  // dimension; k-means centres within 0.001. A k-means and a DenStream
  // engine are never equal.
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // The engine allocates what the configuration claims (k x dimension
  // centres): 26, logged as ReadFromParameterTree logs it, for a stored
  // k-means tree that does not back the claim, so a small document cannot
  // claim gigabytes. 0 otherwise, and for DenStream.
  static mlReturnCode CheckStoredTree(const Configuration& configuration, const mlParameterTree& tree);
  // Builds the engine from the configuration (see the status codes).
  mlReturnCode CreateFromConfiguration(const Configuration& configuration);

  // --- State ----------------------------------------------------------------------
  mlReturnCode GetStatus() const { return status_; }
  int32_t GetClusteringAlgorithm() const { return algorithm_; }
  uint32_t GetInputDimension() const { return inputDimension_; }
  uint32_t GetClusterCount() const { return clusterCount_; }
  uint32_t GetOutlierCount() const { return outlierCount_; }
  uint32_t GetPotentialCount() const { return potentialCount_; }
  uint64_t GetClock() const { return clock_; }
  int32_t GetLastLabel() const { return lastLabel_; }
  // k-means: k x input-dimension values, row-major, and one count per centre.
  // The k-means learner refines the centres in place.
  mlVector<double>& GetClusterCenters() { return centres_; }
  const mlVector<double>& GetClusterCenters() const { return centres_; }
  const mlVector<int32_t>& GetPointCounts() const { return pointCounts_; }
  // True for a usable k-means engine whose centres hold k x dimension values.
  bool HasKMeansCentres() const;
  // The stream of a DenStream engine, or null.
  const DenStream* GetStream() const { return stream_; }

 private:
  mlReturnCode _PredictKMeans(const IODataBuffers& buffers, uint32_t samples);
  mlReturnCode _PredictDenStream(const IODataBuffers& buffers, uint32_t samples);

  mlReturnCode status_;
  uint32_t inputDimension_;
  uint32_t clusterCount_;
  uint32_t outlierCount_;
  uint32_t potentialCount_;
  double minWeights_;
  double epsilon_;
  double maxEps_;
  double mubeta_;
  double lambda_;
  uint32_t outliersBuffer_;
  uint32_t potentialBuffer_;
  uint64_t clock_;
  int32_t lastLabel_;
  mlVector<double> centres_;
  mlVector<int32_t> pointCounts_;
  mlVector<double> sample_;
  int32_t algorithm_;
  DenStream* stream_;
  // Set while a DenStream prediction runs: a second caller is refused
  // instead of racing on the stream (no lock is taken).
  std::atomic<bool> predicting_;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_CLUSTERING_FP64_ENGINE_H

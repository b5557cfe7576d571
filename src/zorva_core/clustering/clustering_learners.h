// clustering_learners.h - the learners of the clustering engine: k-means training and the DBSCAN placeholder.
//
// FP64Learner_kMeans ("clustering_fp64_learner_kmeans") computes the k
// centres of its parent k-means engine from unlabelled samples: n random
// restarts (n = the number of samples), each seeded with k distinct samples
// drawn by the library's random generator and refined by at most n Lloyd
// iterations; the engine keeps the centres of the cheapest restart (a later
// restart must be cheaper by more than 0.01). FP64Learner_DBSCAN
// ("clustering_fp64_learner_dbscan") only provides its sample buffer: a
// DenStream engine learns while it predicts, so its Train answers 9.
//
// Both are components under their engine (the engine is not owned; a
// learner under another parent has no engine and answers 23). The samples
// go into the training buffer's "inputmatrix" (n x input-dimension FP64,
// filled by the caller after AllocateTrainingDataBuffer). The k-means
// learner refines only an engine that holds k x input-dimension centres: a
// DenStream engine (which holds none) is refused with 27, so nothing is
// written outside its vectors. Its buffers are sized by
// AllocateTrainingDataBuffer; Train allocates nothing.
#ifndef ZORVA_CORE_CLUSTERING_CLUSTERING_LEARNERS_H
#define ZORVA_CORE_CLUSTERING_CLUSTERING_LEARNERS_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/model/learner.h"

namespace ClusteringUnsupervised {

class FP64Engine;

class FP64Learner_kMeans final : public mlMachineLearningModel::Learner {
 public:
  FP64Learner_kMeans(mlMachineLearningModel* model, ComposeableObject* parent);
  ~FP64Learner_kMeans() override;

  // No children: false, and 9.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // 23 without engine, 27 for an engine without k-means centres, the base's
  // code, 15 when "inputmatrix" is not the expected FP64 array; else 0.
  mlReturnCode AllocateTrainingDataBuffer(uint32_t numIOpairs) override;
  // 0 without samples (centres unchanged); 23 / 27 as above, 27 for fewer
  // samples than clusters or a run that cannot assign a sample (NaN); a
  // failed Train leaves the centres of the run in progress.
  mlReturnCode Train() override;
  // Clears the result and answers 9.
  mlReturnCode ComputeCost(mlParameterTree& result) override;

  // The cost (sum of squared distances) of the restart the engine kept by
  // the last successful Train, +infinity before one.
  double GetBestCost() const { return bestCost_; }

 private:
  // One Lloyd run of at most `iterations` iterations from the engine's
  // centres; its cost, or -1 when a sample has no nearest centre.
  double _LloydRun(uint32_t iterations);
  // 23 without engine, 27 for one without k-means centres (logged under
  // `function` at the caller's line); else 0.
  mlReturnCode _CheckEngine(const char* function, int32_t line = __builtin_LINE()) const;

  FP64Engine* engine_;
  mlReturnCode status_;
  mlVector<uint32_t> clusterSizes_;
  mlVector<int32_t> seedRows_;
  mlVector<int32_t> assignment_;
  mlVector<double> previousCentres_;
  mlVector<double> bestCentres_;
  const double* samples_;
  double bestCost_;
};

class FP64Learner_DBSCAN final : public mlMachineLearningModel::Learner {
 public:
  FP64Learner_DBSCAN(mlMachineLearningModel* model, ComposeableObject* parent);
  ~FP64Learner_DBSCAN() override;

  // No children: false, and 9 (not logged).
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // 23 without engine (not logged), the base's code, 15 without
  // "inputmatrix"; else 0.
  mlReturnCode AllocateTrainingDataBuffer(uint32_t numIOpairs) override;
  // 9: the DenStream engine learns while it predicts.
  mlReturnCode Train() override;
  // Clears the result and answers 9.
  mlReturnCode ComputeCost(mlParameterTree& result) override;

 private:
  FP64Engine* engine_;
  mlReturnCode status_;
  mlVector<int32_t> labels_;
  const double* samples_;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_CLUSTERING_LEARNERS_H

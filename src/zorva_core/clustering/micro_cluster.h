// micro_cluster.h - the DenStream micro-clusters: weight, times, centre and spread of absorbed samples.
//
// A micro-cluster summarises the samples it absorbed: their faded count
// (weight), the time stamps of its first sample and of its last fading or
// absorption, the mean (centre) and per coordinate the running sum of
// squared deviations from the mean (M2). Weights fade as
// f = 2^(-lambda x (t - update time) / 1e9).
//
// The records do not own their vectors: centre and M2 point at `dimension`
// values each inside the stream's storage (den_stream.h), which outlives
// them. The operations that combine two records answer 14 "Input array size
// mismatch." when their dimensions differ; nothing here allocates.
#ifndef ZORVA_CORE_CLUSTERING_MICRO_CLUSTER_H
#define ZORVA_CORE_CLUSTERING_MICRO_CLUSTER_H

#include <cstdint>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/squared_distance.h"
#include "zorva_core/core/return_codes.h"

namespace ClusteringUnsupervised {

// 2^(-lambda x (t - updateTime) / 1e9), the difference taken as an unsigned
// 64-bit value.
double FadingFactor(uint64_t t, uint64_t updateTime, double lambda);

class FP64Engine::outlierMicroCluster {
 public:
  // Points the record at its two vectors (dimension values each).
  void Bind(double* centreValues, double* m2Values, uint32_t dimension);

  // Weight 1, both times t, centre = x, M2 = 0. 14 when n is not the
  // dimension.
  mlReturnCode Create(const double* x, uint32_t n, uint64_t t);
  // The record as it would be after absorbing x without fading, written to
  // `target` (whose times are left as they are): weight + 1, centre moved
  // towards x, M2 grown. 14 for a size mismatch.
  mlReturnCode returnUpdated(const double* x, uint32_t n, outlierMicroCluster& target) const;
  // The same after fading to t: target weight f x weight + 1, M2 from
  // f x M2, creation time kept, update time t.
  mlReturnCode returnUpdated(const double* x, uint32_t n, uint64_t t, double lambda,
                             outlierMicroCluster& target) const;
  // Takes weight, both times, centre and M2 of `source` (same dimension).
  void TakeFrom(const outlierMicroCluster& source);
  // Multiplies the weight by the fading factor to t (FadingFactor of t and
  // the update time) and stores t as the update time.
  void FadeTo(uint64_t t, double factor);
  // Weight, centre and M2 zero (times kept, as a released slot).
  void Reset();

  // Sum over the coordinates of max(M2 / weight, 0).
  double RadiusSquared() const;
  // Euclidean distance between x (dimension values) and the centre, and
  // its square before the root is taken (the sum in coordinate order).
  double DistanceTo(const double* x) const;
  double SquaredDistanceTo(const double* x) const { return SquaredDistance(x, centre, dimension); }

  double weight;
  uint64_t creationTime;
  uint64_t updateTime;
  double* centre;
  double* M2;
  uint32_t dimension;
};

class FP64Engine::potentialMicroCluster : public FP64Engine::outlierMicroCluster {
 public:
  // Copies weight, times, centre and M2 of `source`; label -1, not visited.
  // 14 for a size mismatch.
  mlReturnCode CopyInto(const outlierMicroCluster& source);
  // As outlierMicroCluster::Reset, and label -1, not visited.
  void Reset();

  // Cluster of the last DBSCAN run that reached it, -1 for none.
  int32_t label;
  // DBSCAN bookkeeping.
  bool visited;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_MICRO_CLUSTER_H

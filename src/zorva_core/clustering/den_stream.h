// den_stream.h - DenStream: online micro-clusters of a sample stream, clustered by a weighted DBSCAN.
//
// Every sample is absorbed by the nearest potential micro-cluster when the
// result stays within the radius maxEps, else by the nearest outlier
// micro-cluster (promoted to a potential one once its weight exceeds
// mubeta), else it starts a new outlier micro-cluster. Weights fade at the
// rate lambda; faded outlier micro-clusters are pruned every Tp time units,
// faded potential ones after every sample, and a weighted DBSCAN (radius
// epsilon, core weight minWeights) then numbers the clusters of the
// potential micro-clusters. A sample's label is the cluster of the
// potential micro-cluster that took it, or -1. When a buffer overflows the
// stream stops learning for good and from then on only finds the potential
// micro-cluster a sample falls into.
//
// Slots: both micro-cluster arrays are allocated once; a list names the
// slots in use (in the order they were taken) and a free-slot stack the
// others. Taking a slot reads free[count] and appends it to the list;
// releasing the slot at list position j resets it, pushes it to free[count]
// after decrementing the count and moves the later list entries forward.
//
// Memory: everything, the neighbour lists of the potential micro-clusters
// included, is reserved by Configure (RequiredBytes tells how much before
// anything is requested); a sample allocates nothing. One thread at a time.
#ifndef ZORVA_CORE_CLUSTERING_DEN_STREAM_H
#define ZORVA_CORE_CLUSTERING_DEN_STREAM_H

#include <cstdint>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/dbscan.h"
#include "zorva_core/clustering/host_array.h"
#include "zorva_core/clustering/micro_cluster.h"
#include "zorva_core/clustering/neighbour_lists.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/return_codes.h"

namespace ClusteringUnsupervised {

// The outlier pruning period for a decay rate and weight threshold:
// ceil(ln(mubeta / (mubeta - 1)) / lambda) for lambda > 0, else
// 1,000,000,000. Always in [1, 2^31 - 1]: a period the logarithm cannot
// give (mubeta at most 1, where it has no real value or is infinite) or
// that exceeds the range is 2^31 - 1, one below 1 (a mubeta so large that
// the logarithm is 0) is 1.
int32_t OutlierPruningPeriod(double lambda, double mubeta);

class FP64Engine::DenStream : public mlHostAllocated {
 public:
  // Bytes Configure takes for a dimension and the two capacities
  // (saturating, never wraps).
  static uint64_t RequiredBytes(uint32_t inputDimension, uint32_t potentialCapacity, uint32_t outlierCapacity);

  // Not configured: no memory, learning, last micro-cluster -1.
  DenStream();
  virtual ~DenStream();

  // Sizes and empties the stream: 13 for a dimension or capacity of 0, 15
  // when the memory cannot be had (the stream is then not configured).
  mlReturnCode Configure(double maxEps, double lambda, double mubeta, double epsilon, double minWeights,
                         uint32_t inputDimension, uint32_t potentialCapacity, uint32_t outlierCapacity);
  // Absorbs the sample [sample, sampleEnd) at time stamp t (or, once frozen,
  // only finds its potential micro-cluster) and reports the sample's label,
  // the clusters of the last DBSCAN run and both micro-cluster counts (any
  // out pointer may be null). 26 "The object was not configured.", 1
  // "Input size mismatch." for a sample of another length, 15 when a buffer
  // overflows (the stream freezes); the outputs are written in every case
  // but the first two.
  mlReturnCode Call(const double* sample, const double* sampleEnd, uint64_t t, int32_t* label,
                    uint32_t* clusterCount, uint32_t* potentialCount, uint32_t* outlierCount);
  // The learning step of Call (the sample has the input dimension).
  mlReturnCode Append(const double* sample);
  // The frozen step of Call: the potential micro-cluster that would take
  // the sample, unchanged.
  mlReturnCode FindMC(const double* sample);
  // Prunes the potential micro-clusters (while learning, lambda > 0) and
  // runs the DBSCAN over them; 1 when the DBSCAN refuses.
  mlReturnCode Call_DBSCAN();

  // --- Inspection -----------------------------------------------------------------
  bool IsConfigured() const { return configured_; }
  bool IsLearning() const { return learning_; }
  bool IsBufferFull() const { return bufferFull_; }
  uint32_t GetInputDimension() const { return inputDimension_; }
  uint32_t GetPotentialCapacity() const { return potentialCapacity_; }
  uint32_t GetOutlierCapacity() const { return outlierCapacity_; }
  uint32_t GetPotentialCount() const { return potentialCount_; }
  uint32_t GetOutlierCount() const { return outlierCount_; }
  uint32_t GetClusterCount() const { return clusterCount_; }
  int32_t GetPruningPeriod() const { return Tp_; }
  int32_t GetLastMicroCluster() const { return lastMicroCluster_; }
  uint64_t GetTime() const { return time_; }
  // Slot arrays (capacity entries) and the lists and free-slot stacks.
  const potentialMicroCluster* GetPotentialMicroClusters() const { return potential_.Data(); }
  const outlierMicroCluster* GetOutlierMicroClusters() const { return outlier_.Data(); }
  const uint32_t* GetPotentialList() const { return potentialList_.Data(); }
  const uint32_t* GetPotentialFreeSlots() const { return potentialFree_.Data(); }
  const uint32_t* GetOutlierList() const { return outlierList_.Data(); }
  const uint32_t* GetOutlierFreeSlots() const { return outlierFree_.Data(); }
  const NeighbourLists& GetNeighbourLists() const { return neighbours_; }

 private:
  void _Release();
  // Position in the list of the micro-cluster whose centre is nearest to x
  // (the earliest of equally near ones); the list must not be empty.
  template <typename MicroCluster>
  uint32_t _Nearest(const MicroCluster* clusters, const uint32_t* list, uint32_t count, const double* x) const;
  bool _Accepted(const outlierMicroCluster& work) const { return work.RadiusSquared() <= maxEps_ * maxEps_; }
  uint32_t _TakePotential();
  uint32_t _TakeOutlier();
  void _ReleasePotential(uint32_t position);
  void _ReleaseOutlier(uint32_t position);
  void _PruneOutliers();
  void _PrunePotentials();
  // The outlier weight below which a micro-cluster of that age is pruned.
  double _Xi(double age) const;
  mlReturnCode _BufferFull();

  bool initialised_;
  bool configured_;
  double maxEps_;
  double mubeta_;
  double lambda_;
  double epsilon_;
  double minWeights_;
  uint32_t potentialCapacity_;
  uint32_t outlierCapacity_;
  uint32_t inputDimension_;
  uint64_t time_;
  uint32_t potentialCount_;
  uint32_t outlierCount_;
  int32_t Tp_;
  int32_t lastMicroCluster_;
  uint32_t clusterCount_;
  bool bufferFull_;
  bool learning_;
  NeighbourLists neighbours_;
  HostArray<potentialMicroCluster> potential_;
  HostArray<outlierMicroCluster> outlier_;
  potentialMicroCluster potentialWork_;
  outlierMicroCluster outlierWork_;
  HostArray<uint32_t> outlierList_;
  HostArray<uint32_t> outlierFree_;
  HostArray<uint32_t> potentialList_;
  HostArray<uint32_t> potentialFree_;
  // Centre and M2 of every slot and of both work records.
  HostArray<double> values_;
  DBSCAN dbscan_;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_DEN_STREAM_H

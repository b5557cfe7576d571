// dbscan.h - the weighted DBSCAN over the centres of the potential micro-clusters.
//
// Points are the listed potential micro-clusters, in list order; a point's
// weight is its micro-cluster's weight and its neighbourhood its row of the
// neighbour lists (itself included). A point whose neighbourhood weighs at
// least minWeights is a core point; each core point not yet reached opens
// the next cluster (0, 1, ...), which takes every point reachable from it
// through core points. A point no cluster reaches keeps the label it had.
// Labels and visited marks are written into the micro-clusters.
//
// Memory: the neighbour list (room for every point) and one mark per point,
// reserved by Initialize; a run allocates nothing and cannot fail once
// configured. One thread at a time.
#ifndef ZORVA_CORE_CLUSTERING_DBSCAN_H
#define ZORVA_CORE_CLUSTERING_DBSCAN_H

#include <cstdint>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/host_array.h"
#include "zorva_core/core/return_codes.h"

namespace ClusteringUnsupervised {

class NeighbourLists;

class FP64Engine::DBSCAN {
 public:
  // The points of one run: `count` slots in list order, the micro-clusters
  // indexed by slot and their neighbour lists. Not owned.
  struct Points {
    const uint32_t* list;
    uint32_t count;
    potentialMicroCluster* clusters;
    const NeighbourLists* neighbours;
  };

  DBSCAN();
  virtual ~DBSCAN();

  // Reserves room for `capacity` points and stores the parameters; 15 when
  // the memory cannot be had (the object stays uninitialised).
  mlReturnCode Initialize(double epsilon, double minWeights, uint32_t inputDimension, uint32_t capacity);
  // Starts a run over `pointCount` points: 26 "The object was not
  // initialized." before Initialize, 13 for more points than the capacity;
  // else cluster counter -1 and 0.
  mlReturnCode Configure(double epsilon, double minWeights, uint32_t inputDimension, uint32_t pointCount);
  // Labels the configured points: 26 when not configured, 13 when `points`
  // holds another number of points; else 0.
  mlReturnCode Run(const Points& points);

  // The last cluster opened by the run, -1 for none.
  int32_t GetClusterCounter() const { return clusterCounter_; }

 private:
  void _Expand(const Points& points, uint32_t first);

  bool initialised_;
  bool configured_;
  double epsilon_;
  double minWeights_;
  uint32_t inputDimension_;
  uint32_t pointCount_;
  int32_t clusterCounter_;
  HostArray<uint32_t> neighbours_;
  uint32_t neighbourCount_;
  // Marks the slots in the neighbour list, so that each enters it once.
  HostArray<uint8_t> inList_;
};

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_DBSCAN_H

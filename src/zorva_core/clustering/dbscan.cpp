// dbscan.cpp - region queries and cluster expansion over the potential micro-clusters.
#include "zorva_core/clustering/dbscan.h"

#include "zorva_core/clustering/micro_cluster.h"
#include "zorva_core/clustering/neighbour_lists.h"
#include "zorva_core/core/message_log.h"

namespace ClusteringUnsupervised {

// Groups weighted points into numbered clusters, growing each cluster from a point whose
// neighbourhood is heavy enough. Initialize reserves the buffers, Configure sizes a run and resets
// the numbering, and Run scans the points in list order and hands an unvisited core point to
// _Expand. Run and _Expand share neighbours_ as a work list: Run fills it with the first
// neighbourhood and _Expand extends it in place. The marks in inList_ are zero whenever no
// expansion is in progress.
FP64Engine::DBSCAN::DBSCAN()
    : initialised_(false),
      configured_(false),
      epsilon_(0.0),
      minWeights_(0.0),
      inputDimension_(0),
      pointCount_(0),
      clusterCounter_(-1),
      neighbourCount_(0) {}

FP64Engine::DBSCAN::~DBSCAN() {}

mlReturnCode FP64Engine::DBSCAN::Initialize(double epsilon, double minWeights, uint32_t inputDimension,
                                            uint32_t capacity) {
  // Both flags drop first, so a failed allocation leaves an object that Configure and Run refuse.
  initialised_ = false;
  configured_ = false;
  if (!neighbours_.Allocate(capacity, false) || !inList_.Allocate(capacity, true)) {
    neighbours_.Release();
    inList_.Release();
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "ClusteringUnsupervised::FP64Engine::DBSCAN::Initialize", this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  epsilon_ = epsilon;
  minWeights_ = minWeights;
  inputDimension_ = inputDimension;
  pointCount_ = 0;
  clusterCounter_ = -1;
  neighbourCount_ = 0;
  initialised_ = true;
  return ZORVA_OK;
}

mlReturnCode FP64Engine::DBSCAN::Configure(double epsilon, double minWeights, uint32_t inputDimension,
                                           uint32_t pointCount) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::DBSCAN::Configure";
  if (!initialised_) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "The object was not initialized.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // The work list has one entry per point of capacity. A refusal here changes nothing, so an
  // earlier configuration stays in force.
  if (pointCount > neighbours_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  neighbourCount_ = 0;
  // Run does not reset the counter, so the numbering restarts at 0 only after another Configure.
  clusterCounter_ = -1;
  pointCount_ = pointCount;
  epsilon_ = epsilon;
  minWeights_ = minWeights;
  inputDimension_ = inputDimension;
  configured_ = true;
  return ZORVA_OK;
}

mlReturnCode FP64Engine::DBSCAN::Run(const Points& points) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::DBSCAN::Run";
  if (!configured_) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "The object was not configured.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (points.count != pointCount_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Visited marks stay in the micro-clusters between runs; left set, they would make the scan
  // below skip those points.
  for (uint32_t position = 0; position < pointCount_; ++position) {
    points.clusters[points.list[position]].visited = false;
  }
  for (uint32_t position = 0; position < pointCount_; ++position) {
    const uint32_t p = points.list[position];
    if (points.clusters[p].visited) continue;
    // Region query: the neighbourhood in list order and its weight.
    const uint32_t* row = points.neighbours->Row(p);
    const uint32_t count = points.neighbours->RowCount(p);
    double weight = 0.0;
    for (uint32_t k = 0; k < count; ++k) {
      neighbours_[k] = row[k];
      weight += points.clusters[row[k]].weight;
    }
    neighbourCount_ = count;
    // With minWeights_ 5, row weights 2, 3 and 1 sum to 6 and open a cluster. A lighter point
    // stays unvisited, so a later expansion can still take it as a border point.
    if (weight >= minWeights_) {
      points.clusters[p].visited = true;
      _Expand(points, p);
    }
  }
  return ZORVA_OK;
}

// Expects the row of first in neighbours_ and first already marked visited. The walk therefore
// skips it, which is why its label is set up front.
void FP64Engine::DBSCAN::_Expand(const Points& points, uint32_t first) {
  ++clusterCounter_;
  points.clusters[first].label = clusterCounter_;
  for (uint32_t k = 0; k < neighbourCount_; ++k) inList_[neighbours_[k]] = 1;
  // The list grows while it is walked: core points append their neighbours.
  for (uint32_t k = 0; k < neighbourCount_; ++k) {
    const uint32_t q = neighbours_[k];
    potentialMicroCluster& point = points.clusters[q];
    // A point taken by an earlier cluster keeps that label, so a border point between two clusters
    // goes to the one opened first.
    if (point.visited) continue;
    point.visited = true;
    // The row of q is appended before its weight is known, so the old length is kept for undoing
    // it. With 4 entries, a light point that adds 2 makes 6; entries 4 and 5 are then unmarked and
    // the length returns to 4.
    const uint32_t remembered = neighbourCount_;
    const uint32_t* row = points.neighbours->Row(q);
    const uint32_t count = points.neighbours->RowCount(q);
    double weight = 0.0;
    for (uint32_t m = 0; m < count; ++m) {
      const uint32_t r = row[m];
      weight += points.clusters[r].weight;
      if (inList_[r] == 0) {
        inList_[r] = 1;
        neighbours_[neighbourCount_++] = r;
      }
    }
    if (weight < minWeights_) {
      // A border point: it joins the cluster but does not extend it.
      for (uint32_t m = remembered; m < neighbourCount_; ++m) inList_[neighbours_[m]] = 0;
      neighbourCount_ = remembered;
    }
    point.label = clusterCounter_;
  }
  // Clearing just the listed marks restores the zero state the next expansion relies on without
  // sweeping the whole array.
  for (uint32_t k = 0; k < neighbourCount_; ++k) inList_[neighbours_[k]] = 0;
}

}  // namespace ClusteringUnsupervised

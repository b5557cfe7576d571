// squared_distance.h - the squared Euclidean distance between two points, summed in coordinate order.
//
// The nearest-centre search, the k-means cost and the DenStream
// micro-clusters all compare distances formed by this one sum, so the same
// points always give the same bits whichever of them asks.
#ifndef ZORVA_CORE_CLUSTERING_SQUARED_DISTANCE_H
#define ZORVA_CORE_CLUSTERING_SQUARED_DISTANCE_H

#include <cstdint>

namespace ClusteringUnsupervised {

// Sum over j < d of (x[j] - y[j])^2, in order of j. Allocates nothing.
inline double SquaredDistance(const double* x, const double* y, uint32_t d) {
  double sum = 0.0;
  for (uint32_t j = 0; j < d; ++j) {
    const double delta = x[j] - y[j];
    sum += delta * delta;
  }
  return sum;
}

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_SQUARED_DISTANCE_H

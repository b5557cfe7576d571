// nearest_centre.cpp - the nearest-centre search, four centres per pass.
#include "zorva_core/clustering/nearest_centre.h"

#include <cmath>

#include "zorva_core/clustering/squared_distance.h"

namespace ClusteringUnsupervised {

namespace {

// The decision for one centre in index order: true when the search ends
// at it.
inline bool Consider(double distance, int32_t index, double& best, int32_t& bestIndex) {
  if (distance <= kNearestCentreEarlyReturn) {
    bestIndex = index;
    return true;
  }
  if (distance < best) {
    best = distance;
    bestIndex = index;
  }
  return false;
}

}  // namespace

int32_t NearestCentre(const double* x, const double* centres, uint32_t k, uint32_t d) {
  double best = INFINITY;
  int32_t bestIndex = -1;
  uint32_t i = 0;
  // Four independent sums keep the adder busy; each sum runs over the
  // coordinates in order, so every distance has exactly the bits of the
  // one-centre loop, and the decisions are taken in index order.
  for (; i + 4 <= k; i += 4) {
    const double* c0 = centres + uint64_t(i) * d;
    const double* c1 = c0 + d;
    const double* c2 = c1 + d;
    const double* c3 = c2 + d;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (uint32_t j = 0; j < d; ++j) {
      const double t0 = x[j] - c0[j];
      const double t1 = x[j] - c1[j];
      const double t2 = x[j] - c2[j];
      const double t3 = x[j] - c3[j];
      s0 += t0 * t0;
      s1 += t1 * t1;
      s2 += t2 * t2;
      s3 += t3 * t3;
    }
    const int32_t index = static_cast<int32_t>(i);
    if (Consider(s0, index, best, bestIndex) || Consider(s1, index + 1, best, bestIndex) ||
        Consider(s2, index + 2, best, bestIndex) || Consider(s3, index + 3, best, bestIndex)) {
      return bestIndex;
    }
  }
  for (; i < k; ++i) {
    const double s = SquaredDistance(x, centres + uint64_t(i) * d, d);
    if (Consider(s, static_cast<int32_t>(i), best, bestIndex)) return bestIndex;
  }
  return bestIndex;
}

}  // namespace ClusteringUnsupervised

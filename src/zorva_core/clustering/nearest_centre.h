// nearest_centre.h - the k-means rule: the index of the cluster centre nearest to a sample.
//
// For i = 0 .. k-1 the squared distance d_i = sum over j of (x[j] - c_i[j])^2
// is formed in coordinate order. The first centre with d_i <= 1e-4 (a
// squared distance) is answered at once; otherwise the centre with the
// smallest d_i, the lower index among equal ones; NaN distances never win,
// so a sample whose every distance is NaN gets -1, as does k = 0.
// The engine's prediction and the k-means learner's assignment share it.
#ifndef ZORVA_CORE_CLUSTERING_NEAREST_CENTRE_H
#define ZORVA_CORE_CLUSTERING_NEAREST_CENTRE_H

#include <cstdint>

namespace ClusteringUnsupervised {

// The squared distance at or below which a centre is taken at once.
constexpr double kNearestCentreEarlyReturn = 1e-4;

// x: d values; centres: k rows of d values, row-major. Allocates nothing.
int32_t NearestCentre(const double* x, const double* centres, uint32_t k, uint32_t d);

}  // namespace ClusteringUnsupervised

#endif  // ZORVA_CORE_CLUSTERING_NEAREST_CENTRE_H

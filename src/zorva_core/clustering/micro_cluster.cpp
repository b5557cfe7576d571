// micro_cluster.cpp - creating, tentatively updating, fading and copying micro-clusters.
#include "zorva_core/clustering/micro_cluster.h"

#include <cmath>
#include <cstring>

#include "zorva_core/core/message_log.h"

namespace ClusteringUnsupervised {

namespace {

// Logged at the caller's line: one function refuses at two.
mlReturnCode SizeMismatch(const char* function, const void* instance, int32_t line = __builtin_LINE()) {
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_INVALID_OPTIONS, function, ML_LOG_SOURCE_FILE, line, instance,
               "Input array size mismatch.");
  return ZORVA_ERROR_INVALID_OPTIONS;
}

// The absorption of x into a record of weight w and spread m2 faded by f.
void Absorb(const FP64Engine::outlierMicroCluster& m, const double* x, double f,
            FP64Engine::outlierMicroCluster& r) {
  // The weight comes first because the centre step below divides by the new value. Traced with f =
  // 1, weight 1, centre 2, M2 0 and x = 4: weight 2, delta 2, centre 3, M2 = 2 x (4 - 3) = 2,
  // which is the sum of squared deviations of 2 and 4 from 3.
  r.weight = f * m.weight + 1.0;
  for (uint32_t i = 0; i < m.dimension; ++i) {
    const double delta = x[i] - m.centre[i];
    r.centre[i] = r.weight != 0.0 ? delta / r.weight + m.centre[i] : 0.0;
    // One factor is the deviation from the old centre, the other from the new one; using the same
    // centre twice would give a wrong sum.
    r.M2[i] = delta * (x[i] - r.centre[i]) + f * m.M2[i];
  }
}

}  // namespace

double FadingFactor(uint64_t t, uint64_t updateTime, double lambda) {
  // Stamps 2e9 apart with lambda 1 give 2^-2 = 0.25. t must not lie before updateTime, or the
  // difference wraps to a huge value.
  return std::pow(2.0, -lambda * static_cast<double>(t - updateTime) / 1e9);
}

void FP64Engine::outlierMicroCluster::Bind(double* centreValues, double* m2Values, uint32_t n) {
  centre = centreValues;
  M2 = m2Values;
  dimension = n;
}

mlReturnCode FP64Engine::outlierMicroCluster::Create(const double* x, uint32_t n, uint64_t t) {
  // Checked before the first write, so a refused call leaves the record as it was.
  if (n != dimension) return SizeMismatch("ClusteringUnsupervised::FP64Engine::outlierMicroCluster::Create", this);
  weight = 1.0;
  creationTime = t;
  updateTime = t;
  std::memcpy(centre, x, sizeof(double) * n);
  std::memset(M2, 0, sizeof(double) * n);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::outlierMicroCluster::returnUpdated(const double* x, uint32_t n,
                                                            outlierMicroCluster& target) const {
  if (n != dimension || target.dimension != dimension) {
    return SizeMismatch("ClusteringUnsupervised::FP64Engine::outlierMicroCluster::returnUpdated", this);
  }
  Absorb(*this, x, 1.0, target);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::outlierMicroCluster::returnUpdated(const double* x, uint32_t n, uint64_t t, double lambda,
                                                            outlierMicroCluster& target) const {
  if (n != dimension || target.dimension != dimension) {
    return SizeMismatch("ClusteringUnsupervised::FP64Engine::outlierMicroCluster::returnUpdated", this);
  }
  // `target` must be another record: its update time is overwritten before the factor is formed
  // from this record's, and for one and the same record the difference would be 0 and nothing
  // would fade.
  target.creationTime = creationTime;
  target.updateTime = t;
  Absorb(*this, x, FadingFactor(t, updateTime, lambda), target);
  return ZORVA_OK;
}

void FP64Engine::outlierMicroCluster::TakeFrom(const outlierMicroCluster& source) {
  weight = source.weight;
  creationTime = source.creationTime;
  updateTime = source.updateTime;
  // Values are copied, not pointers, so each record stays bound to its own storage. No size is
  // checked here; CopyInto does that before it calls.
  std::memcpy(centre, source.centre, sizeof(double) * dimension);
  std::memcpy(M2, source.M2, sizeof(double) * dimension);
}

void FP64Engine::outlierMicroCluster::FadeTo(uint64_t t, double factor) {
  // The caller forms the factor from the old update time, so it must be computed before this call
  // replaces that stamp. Centre and M2 are not touched.
  weight *= factor;
  updateTime = t;
}

void FP64Engine::outlierMicroCluster::Reset() {
  weight = 0.0;
  std::memset(centre, 0, sizeof(double) * dimension);
  std::memset(M2, 0, sizeof(double) * dimension);
}

double FP64Engine::outlierMicroCluster::RadiusSquared() const {
  double sum = 0.0;
  for (uint32_t i = 0; i < dimension; ++i) {
    const double v = M2[i] / weight;
    // After Reset the quotient is 0 / 0, a NaN, which fails the comparison and counts as 0. M2 of
    // 6 and 2 at weight 4 gives 1.5 + 0.5 = 2.
    sum += v > 0.0 ? v : 0.0;
  }
  return sum;
}

double FP64Engine::outlierMicroCluster::DistanceTo(const double* x) const { return std::sqrt(SquaredDistanceTo(x)); }

mlReturnCode FP64Engine::potentialMicroCluster::CopyInto(const outlierMicroCluster& source) {
  if (source.dimension != dimension) {
    return SizeMismatch("ClusteringUnsupervised::FP64Engine::potentialMicroCluster::CopyInto", this);
  }
  TakeFrom(source);
  label = -1;
  visited = false;
  return ZORVA_OK;
}

void FP64Engine::potentialMicroCluster::Reset() {
  // The base version must be named: this method hides it, and a plain Reset() would call itself
  // without end.
  outlierMicroCluster::Reset();
  label = -1;
  visited = false;
}

}  // namespace ClusteringUnsupervised

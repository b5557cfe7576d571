// clustering_learners.cpp - k-means training by random restarts and Lloyd iterations; the DBSCAN learner.
#include "zorva_core/clustering/clustering_learners.h"

#include <cmath>
#include <cstring>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/nearest_centre.h"
#include "zorva_core/clustering/squared_distance.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/random_numbers.h"

namespace ClusteringUnsupervised {

namespace {

// An absolute limit per coordinate, not a distance: a run continues as long as one coordinate of
// one centre moved by more than this.
constexpr double kMovedTolerance = 1e-4;
// An absolute difference in cost, so its effect depends on the scale of the samples.
constexpr double kBetterByMoreThan = 0.01;
// Sample indices are drawn as 32-bit signed values.
constexpr uint32_t kMaxSamples = 0x7FFFFFFFu;

// The "inputmatrix" of the training buffer when it holds exactly n x d
// doubles, else null.
const double* InputMatrix(mlParameterTree* buffer, uint64_t elements) {
  mlParameter* matrix = buffer != nullptr ? buffer->FindParameter("inputmatrix") : nullptr;
  return matrix != nullptr ? static_cast<const double*>(matrix->GetDataPointer(PARAM_TYPE_FP64, elements)) : nullptr;
}

}  // namespace

// ---- k-means ------------------------------------------------------------------------

FP64Learner_kMeans::FP64Learner_kMeans(mlMachineLearningModel* model, ComposeableObject* parent)
    : Learner(model, parent),
      engine_(dynamic_cast<FP64Engine*>(parent)),
      status_(ZORVA_OK),
      samples_(nullptr),
      bestCost_(INFINITY) {}

FP64Learner_kMeans::~FP64Learner_kMeans() {}

bool FP64Learner_kMeans::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/,
                                                                              uint64_t* /*mask*/,
                                                                              const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode FP64Learner_kMeans::COC_CreateChildComponent_Internal(const char* /*typeName*/,
                                                                   ComposeableObject** /*child*/,
                                                                   const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED,
               "ClusteringUnsupervised::FP64Learner_kMeans::COC_CreateChildComponent_Internal", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// Allocation and training both call this first, before they size buffers from the engine or take a
// pointer to its centres. The line number defaults to the caller's, so the log shows which of the
// two was refused.
mlReturnCode FP64Learner_kMeans::_CheckEngine(const char* function, int32_t line) const {
  if (engine_ == nullptr) {
    mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_MODEL_HAS_NO_ENGINE, function, ML_LOG_SOURCE_FILE, line, this);
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  if (!engine_->HasKMeansCentres()) {
    mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_CURRUPTED_DATA, function, ML_LOG_SOURCE_FILE, line, this,
                 "The engine holds no k-means cluster centres of the configured shape.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  return ZORVA_OK;
}

mlReturnCode FP64Learner_kMeans::AllocateTrainingDataBuffer(uint32_t numIOpairs) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Learner_kMeans::AllocateTrainingDataBuffer";
  const mlReturnCode ready = _CheckEngine(kFunction);
  if (ready != ZORVA_OK) return ready;
  // Keeps n - 1 within a signed 32-bit value, since Train casts it to int32_t as the upper end of
  // the seed draw.
  if (numIOpairs > kMaxSamples) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint32_t k = engine_->GetClusterCount();
  const uint32_t d = engine_->GetInputDimension();
  // The old pointer is dropped before the base replaces the buffer it points into. If a later step
  // fails, Train finds null and returns without touching the centres.
  samples_ = nullptr;
  // The base refuses counts whose matrix would not fit, before the own
  // buffers are sized from them.
  const mlReturnCode rc = _AllocateTrainingDataBuffer(numIOpairs, d, PARAM_TYPE_FP64, 0, PARAM_TYPE_FP64);
  if (rc != ZORVA_OK) return rc;
  // This points into the training buffer and is no copy, so Train sees what the caller writes
  // there afterwards.
  samples_ = InputMatrix(GetTrainingDataBuffer(), uint64_t(numIOpairs) * d);
  if (samples_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // These sizes rest on the engine's k and d at this moment; Train and _LloydRun index the buffers
  // without checking them again.
  assignment_.Assign(numIOpairs, 0);
  clusterSizes_.Assign(k, 0u);
  seedRows_.Assign(k, 0);
  previousCentres_.Assign(uint64_t(k) * d, 0.0);
  bestCentres_.Assign(uint64_t(k) * d, 0.0);
  return ZORVA_OK;
}

// Refines the centres in place, starting from the seeds Train has put there. With samples 0, 2, 10
// and seeds 0 and 2, the first pass groups {0} and {2, 10} and gives centres 0 and 6; the second
// groups {0, 2} and {10} and gives 1 and 10; the third moves nothing and stops, with cost 1 + 1 +
// 0 = 2. At least one iteration is needed, because the cost below reads the assignment made here.
double FP64Learner_kMeans::_LloydRun(uint32_t iterations) {
  const uint32_t n = GetNumIOpairs();
  const uint32_t k = engine_->GetClusterCount();
  const uint32_t d = engine_->GetInputDimension();
  double* centres = engine_->GetClusterCenters().Data();
  const uint64_t values = uint64_t(k) * d;
  for (uint32_t iteration = 0; iteration < iterations; ++iteration) {
    std::memset(clusterSizes_.Data(), 0, sizeof(uint32_t) * k);
    // The old centres must be saved first, because the same memory is zeroed below and reused to
    // sum up the new ones.
    std::memcpy(previousCentres_.Data(), centres, sizeof(double) * values);
    for (uint32_t s = 0; s < n; ++s) {
      const int32_t nearest = NearestCentre(samples_ + uint64_t(s) * d, centres, k, d);
      // A cost is a sum of squares and cannot be negative, so -1 is free to signal failure. The
      // centres have not been zeroed yet in this iteration.
      if (nearest < 0) return -1.0;
      assignment_[s] = nearest;
      ++clusterSizes_[uint32_t(nearest)];
    }
    std::memset(centres, 0, sizeof(double) * values);
    for (uint32_t s = 0; s < n; ++s) {
      double* centre = centres + uint64_t(assignment_[s]) * d;
      const double* sample = samples_ + uint64_t(s) * d;
      for (uint32_t j = 0; j < d; ++j) centre[j] += sample[j];
    }
    // An empty cluster divides by 1: its centre goes to the origin.
    for (uint32_t c = 0; c < k; ++c) {
      // For an empty cluster the sum is zero, and dividing it by zero would put NaN into the
      // centre.
      const double size = clusterSizes_[c] > 0 ? static_cast<double>(clusterSizes_[c]) : 1.0;
      double* centre = centres + uint64_t(c) * d;
      for (uint32_t j = 0; j < d; ++j) centre[j] /= size;
    }
    bool moved = false;
    // The scan ends at the first coordinate that moved too far, since one is enough to require
    // another iteration.
    for (uint64_t v = 0; v < values && !moved; ++v) {
      moved = std::fabs(centres[v] - previousCentres_[v]) > kMovedTolerance;
    }
    if (!moved) break;
  }
  // Each sample's squared distance is summed on its own before it joins
  // the cost, as the nearest-centre rule sums it.
  double cost = 0.0;
  // The final centres are paired with the assignment they were averaged from; samples are not
  // assigned again after the last update.
  for (uint32_t s = 0; s < n; ++s) {
    cost += SquaredDistance(samples_ + uint64_t(s) * d, centres + uint64_t(assignment_[s]) * d, d);
  }
  return cost;
}

// Each restart seeds the engine's centres, refines them and saves them aside if they are clearly
// cheaper. The work grows steeply with n: n restarts of up to n iterations over n samples and k
// centres, so 1000 samples and 10 centres can need about 1e10 distance computations.
mlReturnCode FP64Learner_kMeans::Train() {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Learner_kMeans::Train";
  const mlReturnCode ready = _CheckEngine(kFunction);
  if (ready != ZORVA_OK) return ready;
  const uint32_t n = GetNumIOpairs();
  // Returning here leaves both the centres and the stored best cost as they were.
  if (n == 0 || samples_ == nullptr) return ZORVA_OK;
  const uint32_t k = engine_->GetClusterCount();
  const uint32_t d = engine_->GetInputDimension();
  double* centres = engine_->GetClusterCenters().Data();
  const uint64_t values = uint64_t(k) * d;
  double best = INFINITY;
  bool lastWasBest = false;
  for (uint32_t restart = 0; restart < n; ++restart) {
    // The draw yields distinct row numbers, not distinct values: two identical samples can still
    // seed two equal centres.
    if (!RandomDistinctInts(seedRows_.Data(), k, 0, static_cast<int32_t>(n - 1))) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    for (uint32_t j = 0; j < k; ++j) {
      std::memcpy(centres + uint64_t(j) * d, samples_ + uint64_t(seedRows_[j]) * d, sizeof(double) * d);
    }
    const double cost = _LloydRun(n);
    if (cost < 0.0) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    // The first restart with a finite cost wins, because infinity minus 0.01 is still infinity.
    // After that the gain must exceed the margin: with a best of 5.00, a cost of 4.995 is passed
    // over and 4.98 is taken.
    lastWasBest = best - kBetterByMoreThan > cost;
    if (lastWasBest) {
      std::memcpy(bestCentres_.Data(), centres, sizeof(double) * values);
      best = cost;
    }
  }
  // The engine still holds the last restart's centres here, so the saved ones are copied back
  // unless that restart was itself the best.
  if (!lastWasBest) std::memcpy(centres, bestCentres_.Data(), sizeof(double) * values);
  // Set only once all restarts are done, so a failed Train keeps the cost of the earlier
  // successful one.
  bestCost_ = best;
  return ZORVA_OK;
}

mlReturnCode FP64Learner_kMeans::ComputeCost(mlParameterTree& result) {
  result.Clear();
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "ClusteringUnsupervised::FP64Learner_kMeans::ComputeCost", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// ---- DBSCAN -----------------------------------------------------------------------------

FP64Learner_DBSCAN::FP64Learner_DBSCAN(mlMachineLearningModel* model, ComposeableObject* parent)
    : Learner(model, parent), engine_(dynamic_cast<FP64Engine*>(parent)), status_(ZORVA_OK), samples_(nullptr) {}

FP64Learner_DBSCAN::~FP64Learner_DBSCAN() {}

bool FP64Learner_DBSCAN::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/,
                                                                              uint64_t* /*mask*/,
                                                                              const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode FP64Learner_DBSCAN::COC_CreateChildComponent_Internal(const char* /*typeName*/,
                                                                   ComposeableObject** /*child*/,
                                                                   const mlParameterTree* /*parameters*/) {
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// Unlike the k-means learner, this takes an engine of either algorithm, since it needs only the
// input dimension from it.
mlReturnCode FP64Learner_DBSCAN::AllocateTrainingDataBuffer(uint32_t numIOpairs) {
  if (engine_ == nullptr) return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  const uint32_t d = engine_->GetInputDimension();
  // Cleared before the base call, so a failed allocation cannot leave a pointer into the previous
  // buffer.
  samples_ = nullptr;
  const mlReturnCode rc = _AllocateTrainingDataBuffer(numIOpairs, d, PARAM_TYPE_FP64, 0, PARAM_TYPE_FP64);
  if (rc != ZORVA_OK) return rc;
  samples_ = InputMatrix(GetTrainingDataBuffer(), uint64_t(numIOpairs) * d);
  if (samples_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION,
                 "ClusteringUnsupervised::FP64Learner_DBSCAN::AllocateTrainingDataBuffer", this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  labels_.Assign(numIOpairs, 0);
  return ZORVA_OK;
}

mlReturnCode FP64Learner_DBSCAN::Train() { return ZORVA_ERROR_NOT_IMPLEMENTED; }

mlReturnCode FP64Learner_DBSCAN::ComputeCost(mlParameterTree& result) {
  // The result is emptied even though the call is refused, so the caller cannot mistake old
  // contents for a cost.
  result.Clear();
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

}  // namespace ClusteringUnsupervised

// den_stream.cpp - absorbing, promoting, pruning and clustering the micro-clusters of a stream.
#include "zorva_core/clustering/den_stream.h"

#include <cmath>
#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/saturating_arithmetic.h"

namespace ClusteringUnsupervised {

namespace {

using zorva::SaturatingAdd;
using zorva::SaturatingMul;

// Summarises a sample stream as potential and outlier micro-clusters and reports a cluster label
// for a sample. Call sets the time, prunes outliers when due, lets Append place the sample, then
// has Call_DBSCAN prune and number the potential micro-clusters. Trial updates go into two work
// records and reach a slot only if their radius is accepted. Once _BufferFull has set its flag,
// Call uses FindMC instead and no further sample is absorbed. Configure must succeed first, since
// it lays out the memory the slots share.
constexpr int32_t kMaxPeriod = 0x7FFFFFFF;

// Fading factors to one time stamp. Pruning fades every micro-cluster to
// the current time, so most of them share the update time of the previous
// pass: the factor of the last update time seen is kept instead of being
// computed again (the same arguments give the same bits).
class FadingCache {
 public:
  FadingCache(uint64_t t, double lambda) : t_(t), lambda_(lambda), updateTime_(0), factor_(0.0), valid_(false) {}
  double Factor(uint64_t updateTime) {
    // The valid_ flag is needed because 0 is a possible update time: without it, a first request
    // for time 0 would match the initial updateTime_ and return the factor 0.0.
    if (!valid_ || updateTime != updateTime_) {
      factor_ = FadingFactor(t_, updateTime, lambda_);
      updateTime_ = updateTime;
      valid_ = true;
    }
    return factor_;
  }

 private:
  uint64_t t_;
  double lambda_;
  uint64_t updateTime_;
  double factor_;
  bool valid_;
};

// Logged at the caller's line, which tells the refusing step.
mlReturnCode NotConfigured(const char* function, const void* instance, int32_t line = __builtin_LINE()) {
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_CONFIGURATION_INVALID, function, ML_LOG_SOURCE_FILE, line, instance,
               "The object was not configured.");
  return ZORVA_ERROR_CONFIGURATION_INVALID;
}

}  // namespace

// With lambda 0.25 and mubeta 2 the logarithm is ln 2, about 0.693; divided by 0.25 it gives 2.77,
// which rounds up to a period of 3. The negated test also sends a NaN lambda to the fixed period.
int32_t OutlierPruningPeriod(double lambda, double mubeta) {
  if (!(lambda > 0.0)) return 1000000000;
  const double period = std::ceil(std::log(mubeta / (mubeta - 1.0)) / lambda);
  // NaN (mubeta below 1) and +infinity (mubeta 1) continue the formula's
  // growth towards mubeta = 1: outlier micro-clusters are kept.
  if (std::isnan(period) || period >= double(kMaxPeriod)) return kMaxPeriod;
  // Call takes the time modulo this period, so 0 must not get out. For a mubeta so large that
  // mubeta - 1 rounds back to mubeta, the logarithm is 0 and the period becomes 1.
  if (period < 1.0) return 1;
  return static_cast<int32_t>(period);
}

// Mirrors the allocations of Configure and has to change with them. A slot needs a centre and an
// M2 vector, and the extra 2 slots are the work records. With dimension 3 and capacities 10 and
// 20, 32 slots of 6 doubles take 1536 bytes before the records, lists and neighbour data are
// added. The two uint32_t per micro-cluster are its list entry and its free-stack entry.
uint64_t FP64Engine::DenStream::RequiredBytes(uint32_t inputDimension, uint32_t potentialCapacity,
                                              uint32_t outlierCapacity) {
  const uint64_t slots = uint64_t(potentialCapacity) + outlierCapacity + 2;
  uint64_t bytes = SaturatingMul(SaturatingMul(slots, 2 * uint64_t(inputDimension)), sizeof(double));
  bytes = SaturatingAdd(bytes, SaturatingMul(potentialCapacity, sizeof(potentialMicroCluster) + 2 * sizeof(uint32_t)));
  bytes = SaturatingAdd(bytes, SaturatingMul(outlierCapacity, sizeof(outlierMicroCluster) + 2 * sizeof(uint32_t)));
  bytes = SaturatingAdd(bytes, NeighbourLists::RequiredBytes(potentialCapacity));
  // The DBSCAN's neighbour list and marks.
  return SaturatingAdd(bytes, SaturatingMul(potentialCapacity, sizeof(uint32_t) + sizeof(uint8_t)));
}

FP64Engine::DenStream::DenStream()
    : initialised_(false),
      configured_(false),
      maxEps_(0.0),
      mubeta_(0.0),
      lambda_(0.0),
      epsilon_(0.0),
      minWeights_(0.0),
      potentialCapacity_(0),
      outlierCapacity_(0),
      inputDimension_(0),
      time_(0),
      potentialCount_(0),
      outlierCount_(0),
      Tp_(0),
      lastMicroCluster_(-1),
      clusterCount_(0),
      bufferFull_(false),
      learning_(true),
      potentialWork_(),
      outlierWork_() {}

FP64Engine::DenStream::~DenStream() { _Release(); }

void FP64Engine::DenStream::_Release() {
  initialised_ = false;
  configured_ = false;
  neighbours_.Release();
  potential_.Release();
  outlier_.Release();
  outlierList_.Release();
  outlierFree_.Release();
  potentialList_.Release();
  potentialFree_.Release();
  values_.Release();
  // The work records were bound to storage inside values_, so they are replaced by fresh ones
  // rather than left pointing at released memory.
  potentialWork_ = potentialMicroCluster();
  outlierWork_ = outlierMicroCluster();
}

mlReturnCode FP64Engine::DenStream::Configure(double maxEps, double lambda, double mubeta, double epsilon,
                                              double minWeights, uint32_t inputDimension,
                                              uint32_t potentialCapacity, uint32_t outlierCapacity) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::DenStream::Configure";
  // Everything is released before the arguments are checked, so a refused call also leaves the
  // stream unconfigured and discards its micro-clusters.
  _Release();
  if (inputDimension == 0 || potentialCapacity == 0 || outlierCapacity == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint64_t d = inputDimension;
  // The sum is widened to 64 bits first, so two large capacities cannot wrap it.
  const uint64_t slots = uint64_t(potentialCapacity) + outlierCapacity + 2;
  bool ok = values_.Allocate(slots * 2 * d, true) && potential_.Allocate(potentialCapacity, true) &&
            outlier_.Allocate(outlierCapacity, true) && potentialList_.Allocate(potentialCapacity, true) &&
            potentialFree_.Allocate(potentialCapacity, false) && outlierList_.Allocate(outlierCapacity, true) &&
            outlierFree_.Allocate(outlierCapacity, false) && neighbours_.Allocate(potentialCapacity);
  // The DBSCAN works on potential micro-clusters only, so their capacity is also its point
  // capacity.
  if (ok) ok = dbscan_.Initialize(epsilon, minWeights, inputDimension, potentialCapacity) == ZORVA_OK;
  if (!ok) {
    _Release();
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  maxEps_ = maxEps;
  lambda_ = lambda;
  mubeta_ = mubeta;
  epsilon_ = epsilon;
  minWeights_ = minWeights;
  inputDimension_ = inputDimension;
  potentialCapacity_ = potentialCapacity;
  outlierCapacity_ = outlierCapacity;
  time_ = 0;
  Tp_ = OutlierPruningPeriod(lambda, mubeta);
  // One pointer walks the value block: potential slots, then outlier slots, then the two work
  // records, each taking 2 * d doubles. With d = 3, potential slot 1 has its centre at entries 6
  // to 8 and its M2 at 9 to 11; after 10 potential slots, the first outlier slot starts at entry
  // 60.
  double* values = values_.Data();
  for (uint32_t s = 0; s < potentialCapacity; ++s, values += 2 * d) {
    potential_[s].Bind(values, values + d, inputDimension);
    potential_[s].Reset();
    // Filling the free stack in ascending order makes an empty stream hand out slots 0, 1, 2 and
    // so on.
    potentialFree_[s] = s;
  }
  for (uint32_t s = 0; s < outlierCapacity; ++s, values += 2 * d) {
    outlier_[s].Bind(values, values + d, inputDimension);
    outlier_[s].Reset();
    outlierFree_[s] = s;
  }
  potentialWork_.Bind(values, values + d, inputDimension);
  potentialWork_.Reset();
  values += 2 * d;
  outlierWork_.Bind(values, values + d, inputDimension);
  outlierWork_.Reset();
  potentialCount_ = 0;
  outlierCount_ = 0;
  lastMicroCluster_ = -1;
  clusterCount_ = 0;
  bufferFull_ = false;
  learning_ = true;
  initialised_ = true;
  configured_ = true;
  return ZORVA_OK;
}

// ---- slots ------------------------------------------------------------------------

uint32_t FP64Engine::DenStream::_TakePotential() {
  // Free slots sit at potentialFree_[potentialCount_] and above, so the count serves as both list
  // length and stack position. The caller must have checked it against the capacity. The new
  // slot's neighbour row still has to be filled with Update once its centre is set.
  const uint32_t slot = potentialFree_[potentialCount_];
  potentialList_[potentialCount_++] = slot;
  neighbours_.Take(slot);
  return slot;
}

uint32_t FP64Engine::DenStream::_TakeOutlier() {
  const uint32_t slot = outlierFree_[outlierCount_];
  outlierList_[outlierCount_++] = slot;
  return slot;
}

// Takes a list position, not a slot number. Releasing position 1 of the list 4, 7, 9 frees slot 7:
// the count becomes 2, slot 7 goes to potentialFree_[2] and will be the next one taken, and one
// entry moves down to leave 4, 9.
void FP64Engine::DenStream::_ReleasePotential(uint32_t position) {
  const uint32_t slot = potentialList_[position];
  neighbours_.Drop(slot);
  --potentialCount_;
  potential_[slot].Reset();
  potentialFree_[potentialCount_] = slot;
  // The ranges overlap, hence memmove. The count is already reduced, so releasing the last entry
  // moves nothing.
  std::memmove(&potentialList_[position], &potentialList_[position] + 1,
               sizeof(uint32_t) * (potentialCount_ - position));
}

// Works like _ReleasePotential but has no neighbour row to drop, as only potential micro-clusters
// are clustered.
void FP64Engine::DenStream::_ReleaseOutlier(uint32_t position) {
  const uint32_t slot = outlierList_[position];
  --outlierCount_;
  outlier_[slot].Reset();
  outlierFree_[outlierCount_] = slot;
  std::memmove(&outlierList_[position], &outlierList_[position] + 1, sizeof(uint32_t) * (outlierCount_ - position));
}

template <typename MicroCluster>
uint32_t FP64Engine::DenStream::_Nearest(const MicroCluster* clusters, const uint32_t* list, uint32_t count,
                                         const double* x) const {
  // The root is monotonic: a sum that is not below the best one cannot give
  // a strictly smaller distance, so the root is taken only for sums that
  // improve, and compared as the distances themselves.
  uint32_t best = 0;
  double bestSum = clusters[list[0]].SquaredDistanceTo(x);
  double bestDistance = std::sqrt(bestSum);
  for (uint32_t position = 1; position < count; ++position) {
    const double sum = clusters[list[position]].SquaredDistanceTo(x);
    // Written as a negated test so that a NaN sum is skipped as well as an equal or larger one.
    if (!(sum < bestSum)) continue;
    bestSum = sum;
    const double distance = std::sqrt(sum);
    // Two different sums can round to the same root. The earlier position then stays, even though
    // bestSum has already been lowered.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = position;
    }
  }
  return best;
}

// ---- pruning ----------------------------------------------------------------------

double FP64Engine::DenStream::_Xi(double age) const {
  if (!(lambda_ > 0.0)) return 0.0;
  const double period = static_cast<double>(Tp_);
  const double denominator = std::pow(2.0, -lambda_ * period) - 1.0;
  // A decay so slow that 2^(-lambda Tp) rounds to 1 has the formula's limit
  // (age + Tp) / Tp rather than 0 / 0.
  if (denominator == 0.0) return (age + period) / period;
  return (std::pow(2.0, -lambda_ * (age + period)) - 1.0) / denominator;
}

void FP64Engine::DenStream::_PruneOutliers() {
  // Each entry is examined once: after a release the entry that moves into
  // the freed position is the next one.
  FadingCache fading(time_, lambda_);
  for (uint32_t position = 0; position < outlierCount_;) {
    outlierMicroCluster& mc = outlier_[outlierList_[position]];
    // Weights are stored as of their own update time, so each is brought to the current time
    // before it is compared with a limit for that time.
    mc.FadeTo(time_, fading.Factor(mc.updateTime));
    if (mc.weight < _Xi(static_cast<double>(time_ - mc.creationTime))) {
      _ReleaseOutlier(position);
    } else {
      ++position;
    }
  }
}

void FP64Engine::DenStream::_PrunePotentials() {
  FadingCache fading(time_, lambda_);
  for (uint32_t position = 0; position < potentialCount_;) {
    potentialMicroCluster& mc = potential_[potentialList_[position]];
    mc.FadeTo(time_, fading.Factor(mc.updateTime));
    // Promotion needs a weight above mubeta_, while removal needs one below it. A micro-cluster at
    // exactly mubeta_ is therefore not promoted, but stays if it is already potential.
    if (mc.weight < mubeta_) {
      _ReleasePotential(position);
    } else {
      ++position;
    }
  }
}

// ---- one sample -------------------------------------------------------------------

mlReturnCode FP64Engine::DenStream::_BufferFull() {
  // The overflowing sample is dropped and gets the label -1. Nothing but Configure clears the
  // flag, so later calls take the FindMC path even if pruning frees slots.
  lastMicroCluster_ = -1;
  bufferFull_ = true;
  ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "ClusteringUnsupervised::FP64Engine::DenStream::Append", this);
  return ZORVA_ERROR_INTERNAL_ALLOCATION;
}

mlReturnCode FP64Engine::DenStream::Append(const double* x) {
  if (!configured_) return NotConfigured("ClusteringUnsupervised::FP64Engine::DenStream::Append", this);
  const uint32_t d = inputDimension_;
  if (potentialCount_ > 0) {
    const uint32_t slot = potentialList_[_Nearest(potential_.Data(), potentialList_.Data(), potentialCount_, x)];
    potentialMicroCluster& mc = potential_[slot];
    // The trial result goes to the work record, so a sample that would push the radius past
    // maxEps_ can be passed on to the outliers without having been absorbed here.
    const mlReturnCode rc = mc.returnUpdated(x, d, time_, lambda_, potentialWork_);
    if (rc != ZORVA_OK) return rc;
    if (_Accepted(potentialWork_)) {
      mc.TakeFrom(potentialWork_);
      // A DBSCAN run leaves the label of an unreached point alone. Clearing it here means the
      // sample reports -1 unless the next run places this micro-cluster in a cluster.
      mc.label = -1;
      mc.visited = false;
      lastMicroCluster_ = static_cast<int32_t>(slot);
      // The new sample can shift the centre, so the neighbour row is brought up to date before the
      // DBSCAN reads it.
      neighbours_.Update(slot, potentialList_.Data(), potentialCount_, potential_.Data(), epsilon_);
      return ZORVA_OK;
    }
  }
  if (outlierCount_ > 0) {
    const uint32_t position = _Nearest(outlier_.Data(), outlierList_.Data(), outlierCount_, x);
    outlierMicroCluster& mc = outlier_[outlierList_[position]];
    const mlReturnCode rc = mc.returnUpdated(x, d, time_, lambda_, outlierWork_);
    if (rc != ZORVA_OK) return rc;
    if (_Accepted(outlierWork_)) {
      // The weight tested already includes this sample. With mubeta_ 2, a result of 2 stays an
      // outlier and 2.5 is promoted.
      if (!(outlierWork_.weight > mubeta_)) {
        mc.TakeFrom(outlierWork_);
        lastMicroCluster_ = -1;
        return ZORVA_OK;
      }
      // Checked before a slot is taken, so on overflow the outlier micro-cluster remains as it
      // was, without the sample.
      if (potentialCount_ >= potentialCapacity_) return _BufferFull();
      // Promotion: the grown outlier micro-cluster becomes a potential one.
      const uint32_t slot = _TakePotential();
      // The copy comes from the work record because the outlier slot does not yet include the
      // sample. Update follows it, since it needs the new centre and a list that already names the
      // slot.
      const mlReturnCode copied = potential_[slot].CopyInto(outlierWork_);
      if (copied != ZORVA_OK) return copied;
      lastMicroCluster_ = static_cast<int32_t>(slot);
      neighbours_.Update(slot, potentialList_.Data(), potentialCount_, potential_.Data(), epsilon_);
      _ReleaseOutlier(position);
      return ZORVA_OK;
    }
  }
  if (outlierCount_ >= outlierCapacity_) return _BufferFull();
  const uint32_t slot = _TakeOutlier();
  const mlReturnCode rc = outlier_[slot].Create(x, d, time_);
  if (rc != ZORVA_OK) return rc;
  lastMicroCluster_ = -1;
  return ZORVA_OK;
}

mlReturnCode FP64Engine::DenStream::FindMC(const double* x) {
  if (!configured_) return NotConfigured("ClusteringUnsupervised::FP64Engine::DenStream::FindMC", this);
  // Within Call this leaves the last micro-cluster at the -1 set by _BufferFull, so the sample is
  // reported as unclustered.
  if (potentialCount_ == 0) return ZORVA_OK;
  const uint32_t slot = potentialList_[_Nearest(potential_.Data(), potentialList_.Data(), potentialCount_, x)];
  // This overload takes neither time nor lambda, and its result is used only for the radius test;
  // it is not taken into the slot.
  const mlReturnCode rc = potential_[slot].returnUpdated(x, inputDimension_, potentialWork_);
  if (rc != ZORVA_OK) return rc;
  lastMicroCluster_ = _Accepted(potentialWork_) ? static_cast<int32_t>(slot) : -1;
  return ZORVA_OK;
}

mlReturnCode FP64Engine::DenStream::Call_DBSCAN() {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::DenStream::Call_DBSCAN";
  if (!configured_) return NotConfigured(kFunction, this);
  // Pruning comes first because the point count and list handed to the DBSCAN must describe the
  // surviving micro-clusters. Once learning has stopped, they are no longer pruned.
  if (lambda_ > 0.0 && learning_) _PrunePotentials();
  if (dbscan_.Configure(epsilon_, minWeights_, inputDimension_, potentialCount_) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kFunction, this, "DBSCAN configuration failed.");
    return ZORVA_ERROR_GENERIC;
  }
  const DBSCAN::Points points = {potentialList_.Data(), potentialCount_, potential_.Data(), &neighbours_};
  if (dbscan_.Run(points) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kFunction, this, "DBSCAN call failed.");
    return ZORVA_ERROR_GENERIC;
  }
  // The counter holds the last cluster number, so -1 gives 0 clusters and 2 gives 3. A failed run
  // returns earlier and keeps the previous count.
  clusterCount_ = static_cast<uint32_t>(dbscan_.GetClusterCounter() + 1);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::DenStream::Call(const double* sample, const double* sampleEnd, uint64_t t, int32_t* label,
                                         uint32_t* clusterCount, uint32_t* potentialCount, uint32_t* outlierCount) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::DenStream::Call";
  if (!configured_) return NotConfigured(kFunction, this);
  // The order of the pointers is tested before the subtraction, as a negative difference would
  // turn into a huge unsigned length.
  if (sample == nullptr || sampleEnd < sample || uint64_t(sampleEnd - sample) != inputDimension_) {
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kFunction, this, "Input size mismatch.");
    return ZORVA_ERROR_GENERIC;
  }
  time_ = t;
  // With a period of 3 this runs at times 0, 3 and 6; a multiple that no sample carries is not
  // made up later. Pruning before Append can free an outlier slot for this very sample.
  if (lambda_ > 0.0 && learning_ && t % static_cast<uint64_t>(Tp_) == 0) _PruneOutliers();
  mlReturnCode rc;
  if (bufferFull_) {
    rc = FindMC(sample);
    // Learning ends here, on the call after the overflow, so the overflowing call still prunes and
    // clusters. From now on labels and the cluster count come from the last DBSCAN run.
    learning_ = false;
  } else {
    rc = Append(sample);
    // Its failure is logged; the sample's result is that of Append.
    (void)Call_DBSCAN();
  }
  if (potentialCount != nullptr) *potentialCount = potentialCount_;
  if (outlierCount != nullptr) *outlierCount = outlierCount_;
  // Read after Call_DBSCAN, because Append resets the label of the micro-cluster it updates and
  // the run assigns the new one.
  if (label != nullptr) *label = lastMicroCluster_ >= 0 ? potential_[uint32_t(lastMicroCluster_)].label : -1;
  if (clusterCount != nullptr) *clusterCount = clusterCount_;
  return rc;
}

}  // namespace ClusteringUnsupervised

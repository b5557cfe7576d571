// clustering_configuration.cpp - the clustering configuration: record, tree form, validation and engine creation.
#include "zorva_core/clustering/clustering_configuration.h"

#include <cmath>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/clustering/clustering_identifier.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_functions.h"

namespace ClusteringUnsupervised {

// The record behind a Configuration: one flat set of fields for both algorithms, with
// clusteringAlg deciding which of them count. Validation, writing and comparison look at the
// selected algorithm's fields alone, so the others may hold defaults or leftovers without harm. A
// new field has to be added in SetDefaults, IsValid, both tree functions and
// Configuration::IsEqual together.
struct Configuration::_Impl : public mlHostAllocated {
  int32_t clusteringAlg;
  uint32_t inputDimension;
  uint32_t numClusters;
  double minWeights;
  double epsilon;
  double maxEps;
  double lambda;
  double mubeta;
  uint32_t outliersBuffer;
  uint32_t potentialBuffer;

  _Impl() { SetDefaults(); }

  // The defaults form a valid K-means record (2 clusters, 1 input), so a fresh record passes
  // IsValid. The DBSCAN fields are filled too, which leaves no member uninitialised whichever
  // algorithm is read later.
  void SetDefaults() {
    clusteringAlg = CLUST_TYPE_K_MEANS;
    inputDimension = 1;
    numClusters = 2;
    minWeights = 2.0;
    epsilon = 0.75;
    maxEps = 0.5;
    lambda = 1e-6;
    mubeta = 2.0;
    outliersBuffer = 10000;
    potentialBuffer = 10000;
  }

  // Judges the fields of the selected algorithm and inputDimension; a K-means record passes
  // whatever its epsilon or buffers hold. No order between epsilon and maxEps is demanded: the
  // defaults are 0.75 and 0.5. Code 0, which an unknown algorithm name yields, ends in the default
  // case and is invalid.
  bool IsValid() const {
    switch (clusteringAlg) {
      case CLUST_TYPE_K_MEANS:
        return numClusters >= 1 && inputDimension >= 1;
      case CLUST_TYPE_DBSCAN:
        // Written so that NaN fails every test; a NaN or infinite decay or
        // weight threshold would make the fading factors and the pruning
        // period NaN.
        return minWeights >= 0.0 && epsilon > 0.0 && maxEps > 0.0 && lambda >= 0.0 && std::isfinite(lambda) &&
               mubeta > 0.0 && std::isfinite(mubeta) && outliersBuffer >= 1 && potentialBuffer >= 1 &&
               inputDimension >= 1;
      default:
        return false;
    }
  }

  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree, const void* instance);
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const void* instance) const;
};

namespace {

const char* const kReadFunction = "ClusteringUnsupervised::Configuration::_Impl::ReadFromParameterTree";
const char* const kWriteFunction = "ClusteringUnsupervised::Configuration::_Impl::WriteToParameterTree";

// The largest value a uint32_t field can hold, 4294967295, kept as int64_t so that the range test
// runs on the signed value before the cast. After the cast it would be too late: 4294967296 would
// have become 0 and -1 would have become 4294967295.
constexpr int64_t kMaxCount = 0xFFFFFFFFll;

mlParameter FP64Parameter(const char* name, double value) {
  mlParameter p(name);
  p.SetValue_fp64(value);
  return p;
}

}  // namespace

// The names are the stored form of the algorithm in the parameter tree, so changing one makes
// trees written earlier unreadable. Null for any other code; the writer validates the record first
// and therefore never passes null on.
const char* ClusteringAlgorithmToName(int32_t algorithm) {
  switch (algorithm) {
    case CLUST_TYPE_K_MEANS:
      return "CLUST_TYPE_K_MEANS";
    case CLUST_TYPE_DBSCAN:
      return "CLUST_TYPE_DBSCAN";
    default:
      return nullptr;
  }
}

// The inverse of ClusteringAlgorithmToName, found by comparing against its answers, so the
// spelling lives in one place. A new algorithm must be added to this list as well, or its written
// trees cannot be read back. 0 stands for a null or unknown name.
int32_t ClusteringAlgorithmFromName(const char* name) {
  if (name == nullptr) return 0;
  for (int32_t code : {CLUST_TYPE_K_MEANS, CLUST_TYPE_DBSCAN}) {
    if (StrEqualNoCase(name, ClusteringAlgorithmToName(code))) return code;
  }
  return 0;
}

// Fills the record in stages: algorithm, dimension, counts, reals, then a completeness test and
// IsValid. Fields are written as they are read, so a failure leaves the record changed, with
// defaults where reading had not got to.
mlReturnCode Configuration::_Impl::ReadFromParameterTree(const mlParameterTree& tree, const void* instance) {
  SetDefaults();
  const char* algorithm = tree.GetString("clusteringAlg");
  if (algorithm == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance,
                 "Clustering operation type not specified.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  clusteringAlg = ClusteringAlgorithmFromName(algorithm);
  if (clusteringAlg == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, instance,
                 "Unknown Clustering operation type '%s' was specified.", algorithm);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // A missing dimension is an error for both algorithms, unlike the other keys, whose absence is
  // judged further down once the algorithm's needs are known. A dimension of 0 passes here and is
  // refused by IsValid at the end.
  bool found = false;
  const int64_t dimension = tree.GetValue_int64("inputDimension", 0, &found);
  // The dimension sizes the engine's buffers: beyond 32 bits it could not
  // be stored, so it is refused like a negative one.
  if (!found || dimension < 0 || dimension > kMaxCount) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, instance,
                 "Clustering configuration has an invalid 'dimension' parameter value.");
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  inputDimension = static_cast<uint32_t>(dimension);

  // Counts read as integers; a negative value (or one beyond 32 bits) would
  // wrap into a huge unsigned count that sizes an allocation.
  struct CountKey {
    const char* key;
    int64_t defaultValue;
    uint32_t* field;
    bool found;
  };
  // The order matters: the completeness test below picks entries by index, 0 for numClusters, 1
  // and 2 for the buffers. The buffer defaults are 0, not the 10000 of SetDefaults, so a K-means
  // tree without these keys yields buffers of 0, which IsValid ignores for K-means.
  CountKey counts[] = {{"numClusters", 2, &numClusters, false},
                       {"outliersBuffer", 0, &outliersBuffer, false},
                       {"potentialBuffer", 0, &potentialBuffer, false}};
  // The range test covers all three counts whatever the algorithm, so a K-means tree with an
  // outliersBuffer of -1 is refused although K-means does not need that key. The loop variable
  // must be a reference, since the found flags are read again below.
  for (CountKey& count : counts) {
    const int64_t value = tree.GetValue_int64(count.key, count.defaultValue, &count.found);
    if (value < 0 || value > kMaxCount) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, instance,
                   "Clustering configuration has an invalid '%s' parameter value.", count.key);
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    *count.field = static_cast<uint32_t>(value);
  }

  struct RealKey {
    const char* key;
    double defaultValue;
    double* field;
    bool found;
  };
  RealKey reals[] = {{"minWeights", 2.0, &minWeights, false},
                     {"epsilon", 0.75, &epsilon, false},
                     {"maxEps", 0.5, &maxEps, false},
                     {"lambda", 1e-6, &lambda, false},
                     {"mubeta", 2.0, &mubeta, false}};
  for (RealKey& real : reals) *real.field = tree.GetValue_fp64(real.key, real.defaultValue, &real.found);

  // Defaults alone cannot show that a key was missing, hence the found flags. A DBSCAN tree
  // without mubeta gets 2.0, which IsValid would accept, yet it is refused here as corrupted data.
  // K-means needs just numClusters, DBSCAN all five reals and both buffers.
  bool complete = true;
  if (clusteringAlg == CLUST_TYPE_K_MEANS) {
    complete = counts[0].found;
  } else {
    for (const RealKey& real : reals) complete = complete && real.found;
    complete = complete && counts[1].found && counts[2].found;
  }
  if (!complete) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, instance);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Catches values that fit their type but make no usable configuration, such as numClusters 0 for
  // K-means or epsilon 0 for DBSCAN. These give the configuration error, not the corrupted-data
  // one.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

// Writes the keys that ReadFromParameterTree requires for the selected algorithm and leaves out
// the other algorithm's. The two functions must be changed together, or a written tree fails the
// completeness test when read.
mlReturnCode Configuration::_Impl::WriteToParameterTree(mlParameterTree& tree, const void* instance) const {
  // Checked before the tree is cleared, so an invalid record leaves the caller's tree untouched.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kWriteFunction, instance);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  tree.Clear();
  // Once one add fails, the && chain skips the remaining ones and the failure is reported once at
  // the end; the tree then holds just the keys added so far.
  bool ok = tree.AddParameter(mlParameter("clusteringAlg", ClusteringAlgorithmToName(clusteringAlg)),
                              PARAM_ADD_OVERWRITE) != nullptr;
  if (clusteringAlg == CLUST_TYPE_K_MEANS) {
    ok = ok && tree.AddParameter(Int64Parameter("numClusters", numClusters), PARAM_ADD_OVERWRITE) != nullptr;
  } else {
    const struct {
      const char* key;
      double value;
    } reals[] = {{"minWeights", minWeights}, {"epsilon", epsilon}, {"maxEps", maxEps},
                 {"lambda", lambda},         {"mubeta", mubeta}};
    for (const auto& real : reals) {
      ok = ok && tree.AddParameter(FP64Parameter(real.key, real.value), PARAM_ADD_OVERWRITE) != nullptr;
    }
    ok = ok && tree.AddParameter(Int64Parameter("outliersBuffer", outliersBuffer), PARAM_ADD_OVERWRITE) != nullptr;
    ok = ok && tree.AddParameter(Int64Parameter("potentialBuffer", potentialBuffer), PARAM_ADD_OVERWRITE) != nullptr;
  }
  ok = ok && tree.AddParameter(Int64Parameter("inputDimension", inputDimension), PARAM_ADD_OVERWRITE) != nullptr;
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, instance);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// ---- Configuration --------------------------------------------------------------

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent), impl_(new _Impl) {
  COC_AddAllowedChild(this, kEngineTypeName, mlMachineLearningModel::kMaskEngine);
}

Configuration::~Configuration() { delete impl_; }

// Admits the engine type alone, by name; whether one may be created now, and with which mask, is
// left to _AdmitEngine.
bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* /*parameters*/) {
  // No distributor: the base configuration's check is not asked.
  if (!StrEqualNoCase(typeName, kEngineTypeName)) return false;
  return _AdmitEngine(mask);
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* /*parameters*/) {
  static const char* const kFunction = "ClusteringUnsupervised::Configuration::COC_CreateChildComponent_Internal";
  if (!StrEqualNoCase(typeName, kEngineTypeName)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Must succeed before the engine is built from this configuration. On this and the earlier
  // failure *child is not written.
  const mlReturnCode rc = _FixForEngine(kFunction);
  if (rc != ZORVA_OK) return rc;
  // The engine keeps one concurrency id whatever the creation parameters
  // ask for; a null object (no memory) is reported by the container.
  *child = new FP64Engine(GetOwningModel(), this);
  return ZORVA_OK;
}

// Answers OK without looking at the tree when the record is missing or invalid or the name is not
// this engine's; OK therefore does not prove that the tree was checked.
mlReturnCode Configuration::CheckStoredEngineTree(const char* engineTypeName, const mlParameterTree& tree) const {
  if (impl_ == nullptr || !impl_->IsValid() || !StrEqualNoCase(engineTypeName, kEngineTypeName)) return ZORVA_OK;
  return FP64Engine::CheckStoredTree(*this, tree);
}

mlReturnCode Configuration::SetDefaults() { return _SetRecordDefaults(impl_); }

void Configuration::GetDefaultEngineName(mlString& name) const { name = kEngineTypeName; }

mlReturnCode Configuration::ValidateConfiguration() const {
  return _ValidateRecord(impl_, "ClusteringUnsupervised::Configuration::ValidateConfiguration");
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  return _WriteRecord(impl_, tree, "ClusteringUnsupervised::Configuration::WriteToParameterTree");
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  return _ReadRecord(impl_, tree, "ClusteringUnsupervised::Configuration::ReadFromParameterTree");
}

// An invalid configuration equals nothing, not even itself. For two K-means configurations the
// DBSCAN fields are skipped: one with buffers of 10000, written and read back, has buffers of 0
// and still compares equal. Reals are compared exactly, without tolerance.
bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const Configuration* clustering = dynamic_cast<const Configuration*>(&other);
  if (clustering == nullptr) return false;
  if (ValidateConfiguration() != ZORVA_OK || clustering->ValidateConfiguration() != ZORVA_OK) return false;
  const _Impl& a = *impl_;
  const _Impl& b = *clustering->impl_;
  if (a.clusteringAlg != b.clusteringAlg || a.inputDimension != b.inputDimension) return false;
  if (a.clusteringAlg == CLUST_TYPE_K_MEANS) return a.numClusters == b.numClusters;
  return a.minWeights == b.minWeights && a.epsilon == b.epsilon && a.maxEps == b.maxEps && a.lambda == b.lambda &&
         a.mubeta == b.mubeta && a.outliersBuffer == b.outliersBuffer && a.potentialBuffer == b.potentialBuffer;
}

// The getters return the stored field whatever the algorithm, so a default K-means configuration
// still reports an epsilon of 0.75. Without a record they answer 0, which for the algorithm is the
// same value as an unknown name.
int32_t Configuration::GetClusteringAlgorithm() const { return impl_ != nullptr ? impl_->clusteringAlg : 0; }
uint32_t Configuration::GetInputDimension() const { return impl_ != nullptr ? impl_->inputDimension : 0; }
uint32_t Configuration::GetNumClusters() const { return impl_ != nullptr ? impl_->numClusters : 0; }
double Configuration::GetMinWeights() const { return impl_ != nullptr ? impl_->minWeights : 0.0; }
double Configuration::GetEpsilon() const { return impl_ != nullptr ? impl_->epsilon : 0.0; }
double Configuration::GetMaxEps() const { return impl_ != nullptr ? impl_->maxEps : 0.0; }
double Configuration::GetLambda() const { return impl_ != nullptr ? impl_->lambda : 0.0; }
double Configuration::GetMubeta() const { return impl_ != nullptr ? impl_->mubeta : 0.0; }
uint32_t Configuration::GetOutliersBuffer() const { return impl_ != nullptr ? impl_->outliersBuffer : 0; }
uint32_t Configuration::GetPotentialBuffer() const { return impl_ != nullptr ? impl_->potentialBuffer : 0; }

}  // namespace ClusteringUnsupervised

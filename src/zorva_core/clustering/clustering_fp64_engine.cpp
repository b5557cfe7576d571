// clustering_fp64_engine.cpp - the clustering engine: construction, tree form, comparison and prediction.
#include "zorva_core/clustering/clustering_fp64_engine.h"

#include <cmath>
#include <cstring>

#include "zorva_core/clustering/clustering_configuration.h"
#include "zorva_core/clustering/clustering_identifier.h"
#include "zorva_core/clustering/clustering_learners.h"
#include "zorva_core/clustering/den_stream.h"
#include "zorva_core/clustering/nearest_centre.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/saturating_arithmetic.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/mlp/mlp_io_conversion.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/io_data.h"

namespace ClusteringUnsupervised {

namespace {

using zorva::SaturatingAdd;
using zorva::SaturatingMul;

// The engine's time stamp advances by this much per DenStream sample.
constexpr uint64_t kClockStep = 1000000;
// Cluster indices are answered as 32-bit signed values.
constexpr uint32_t kMaxClusters = 0x7FFFFFFFu;
// Bound for the three DenStream counts read from a tree: they are stored in uint32_t members, so
// 2^32 - 1 still fits and 2^32 would be cut to 0.
constexpr int64_t kMaxCount = 0xFFFFFFFFll;
// Tighter than kMaxCount because point counts are kept as int32_t, although the tree stores them
// as INT64.
constexpr int64_t kMaxPointCount = 0x7FFFFFFFll;


// Empty messages: each refusal is logged at its caller's line.
mlReturnCode WrongState(const char* function, const void* instance, int32_t line = __builtin_LINE()) {
  // `line` comes from a default argument, which is evaluated where the call is written. Read
  // inside the body instead, it would name this helper's own line for every refusal.
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_WRONG_STATE_OR_MODE, function, ML_LOG_SOURCE_FILE, line, instance);
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

mlReturnCode InvalidParameters(const char* function, const void* instance, int32_t line = __builtin_LINE()) {
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_INVALID_PARAMETERS, function, ML_LOG_SOURCE_FILE, line, instance);
  return ZORVA_ERROR_INVALID_PARAMETERS;
}

// The stored k-means centres of `tree` when they back k centres of d values
// and k point counts in range: the counts' data, else null.
const int64_t* StoredKMeansCounts(const mlParameterTree& tree, uint32_t k, uint32_t d) {
  // Shared by ReadFromParameterTree and CheckStoredTree, so both accept the same trees. Every
  // failed lookup only clears `ok` or leaves a null pointer, and the single return at the end
  // turns either into null.
  const mlParameterTree* centres = tree.FindSubtree("ClusterCenters");
  const mlParameter* counts = centres != nullptr ? centres->FindParameter("PointCount") : nullptr;
  const auto* values =
      counts != nullptr ? static_cast<const int64_t*>(counts->GetDataPointer(PARAM_TYPE_INT64, k)) : nullptr;
  bool ok = values != nullptr;
  // ReadFromParameterTree narrows these values to int32_t without another test, so the range has
  // to be proved here.
  for (uint32_t i = 0; ok && i < k; ++i) ok = values[i] >= 0 && values[i] <= kMaxPointCount;
  // Rows are named "CC0" to "CC<k-1>", the same keys WriteToParameterTree builds. The longest key,
  // "CC" with ten digits and the terminator, takes 13 of the 32 bytes. The loop ends at the first
  // missing row.
  for (uint32_t i = 0; ok && i < k; ++i) {
    char key[32];
    zorva::FormatText(key, sizeof(key), "CC%u", i);
    const mlParameter* row = centres->FindParameter(key);
    ok = row != nullptr && row->GetDataPointer(PARAM_TYPE_FP64, d) != nullptr;
  }
  // The result points to the tree parameter's data and is not the caller's to free; use it only
  // while the tree is alive and unchanged.
  return ok ? values : nullptr;
}

// Stops at the first NaN or infinity; an empty row counts as finite.
bool AllFinite(const double* values, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) {
    if (!std::isfinite(values[j])) return false;
  }
  return true;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

FP64Engine::FP64Engine(mlMachineLearningModel* model, ComposeableObject* parent)
    : Engine(model, parent),
      status_(ZORVA_OK),
      inputDimension_(0),
      clusterCount_(0),
      outlierCount_(0),
      potentialCount_(0),
      minWeights_(0.0),
      epsilon_(0.0),
      maxEps_(0.0),
      mubeta_(0.0),
      lambda_(0.0),
      outliersBuffer_(0),
      potentialBuffer_(0),
      clock_(0),
      lastLabel_(-1),
      algorithm_(CLUST_TYPE_K_MEANS),
      stream_(nullptr),
      predicting_(false) {
  // The cast gives null both for a model without configuration and for one whose configuration is
  // of another type, so one test covers the two.
  const Configuration* configuration =
      model != nullptr ? dynamic_cast<Configuration*>(model->GetConfiguration()) : nullptr;
  if (configuration == nullptr) {
    // A constructor cannot return a code, so the failure is kept in status_, which Predict,
    // WriteToParameterTree and IsEqual test before they use the engine. The learners are not
    // registered on this path.
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    return;
  }
  // Fixed before the values are copied: buffer sizes, algorithm and dimension are taken from the
  // configuration once, and a later change to it would no longer match them. It stays fixed even
  // when the build below fails.
  model->GetConfiguration()->SetFixed(true);
  status_ = CreateFromConfiguration(*configuration);
  // Registered whatever the outcome of the build, and for both algorithms; status_ alone tells
  // whether the engine is usable.
  COC_AddAllowedChild(this, kLearnerDBSCANTypeName, mlMachineLearningModel::kMaskLearner);
  COC_AddAllowedChild(this, kLearnerKMeansTypeName, mlMachineLearningModel::kMaskLearner);
}

// The engine owns stream_. It stays null for k-means, where the delete does nothing.
FP64Engine::~FP64Engine() { delete stream_; }

// Works in a fixed order: validate, add up the memory needed, compare it with the limit, and only
// then size the buffers or build the stream. The result is returned, not stored; the constructor
// is what puts it into status_.
mlReturnCode FP64Engine::CreateFromConfiguration(const Configuration& configuration) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::CreateFromConfiguration";
  if (status_ != ZORVA_OK) return WrongState(kFunction, this);
  const mlReturnCode rc = configuration.ValidateConfiguration();
  if (rc != ZORVA_OK) return rc;
  inputDimension_ = configuration.GetInputDimension();
  // Widened to 64 bits so that the products with d below are not computed in 32 bits.
  const uint64_t d = inputDimension_;
  const int32_t algorithm = configuration.GetClusteringAlgorithm();
  // Must come before the size estimate and the build, whose second branches take everything that
  // is not k-means for DBSCAN.
  if (algorithm != CLUST_TYPE_K_MEANS && algorithm != CLUST_TYPE_DBSCAN) {
    ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this, "The clustering operation type is not implemented.");
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  // What the engine will take, computed before anything is requested: the
  // sizes come from the model file.
  uint64_t bytes = SaturatingMul(d, sizeof(double));
  // Example for k-means with k = 1000 and d = 10: 80 bytes for the sample row, 80000 for the
  // centres and 4000 for the point counts, 84080 in all.
  if (algorithm == CLUST_TYPE_K_MEANS) {
    const uint64_t k = configuration.GetNumClusters();
    // Keeps every index 0 .. k-1 within int32_t, the type NearestCentre's answer is held in. It
    // also bounds the plain product k * sizeof(int32_t) below under 2^33, which is why that one
    // needs no saturating call.
    if (k > kMaxClusters) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                   "%llu clusters cannot be numbered by 32-bit cluster indices.", static_cast<unsigned long long>(k));
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    bytes = SaturatingAdd(SaturatingAdd(bytes, SaturatingMul(SaturatingMul(k, d), sizeof(double))),
                          k * sizeof(int32_t));
  } else {
    // DenStream states its own need from the dimension and the two buffer capacities; the sample
    // row is already in `bytes`.
    bytes = SaturatingAdd(bytes, DenStream::RequiredBytes(inputDimension_, configuration.GetPotentialBuffer(),
                                                          configuration.GetOutliersBuffer()));
  }
  // The sum saturates so that huge counts cannot wrap round to a small number and pass this test.
  if (bytes > EngineMemoryLimit()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this,
                 "The model needs more memory than an engine may take.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Scratch space for one sample: k-means uses it for misaligned input only, DenStream for every
  // sample.
  sample_.Assign(d, 0.0);
  if (algorithm == CLUST_TYPE_K_MEANS) {
    // Centres lie row after row in one array: with d = 3, centre 2 occupies elements 6 to 8.
    // Centres and point counts are zero until a stored tree or other code fills them.
    clusterCount_ = configuration.GetNumClusters();
    centres_.Assign(uint64_t(clusterCount_) * d, 0.0);
    pointCounts_.Assign(clusterCount_, 0);
    algorithm_ = CLUST_TYPE_K_MEANS;
    return ZORVA_OK;
  }
  // clusterCount_ is not set on this path: for DenStream it is a result, updated by each call of
  // the stream or read from a tree, not a configured number.
  minWeights_ = configuration.GetMinWeights();
  epsilon_ = configuration.GetEpsilon();
  maxEps_ = configuration.GetMaxEps();
  mubeta_ = configuration.GetMubeta();
  lambda_ = configuration.GetLambda();
  outliersBuffer_ = configuration.GetOutliersBuffer();
  potentialBuffer_ = configuration.GetPotentialBuffer();
  algorithm_ = CLUST_TYPE_DBSCAN;
  // A second build replaces the stream of the first.
  delete stream_;
  stream_ = new DenStream();
  if (stream_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return stream_->Configure(maxEps_, lambda_, mubeta_, epsilon_, minWeights_, inputDimension_, potentialBuffer_,
                            outliersBuffer_);
}

bool FP64Engine::HasKMeansCentres() const {
  // Besides the state, this compares the array sizes with the counts, so a caller that gets true
  // can index every centre and point count. The product is taken in 64 bits.
  return status_ == ZORVA_OK && algorithm_ == CLUST_TYPE_K_MEANS &&
         centres_.Count() == uint64_t(clusterCount_) * inputDimension_ && pointCounts_.Count() == clusterCount_;
}

// ---- children ------------------------------------------------------------------------

bool FP64Engine::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                      const mlParameterTree* /*parameters*/) {
  // Accepts the same two names as COC_CreateChildComponent_Internal, whatever algorithm the engine
  // runs; a new learner has to be added to both. The mask is written only for an accepted name and
  // may be null.
  if (!StrEqualNoCase(typeName, kLearnerDBSCANTypeName) && !StrEqualNoCase(typeName, kLearnerKMeansTypeName)) {
    return false;
  }
  if (mask != nullptr) *mask = mlMachineLearningModel::kMaskLearner;
  return true;
}

mlReturnCode FP64Engine::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                           const mlParameterTree* /*parameters*/) {
  // A null object (no memory) is reported by the container.
  if (StrEqualNoCase(typeName, kLearnerDBSCANTypeName)) {
    *child = new FP64Learner_DBSCAN(GetOwningModel(), this);
    return ZORVA_OK;
  }
  if (StrEqualNoCase(typeName, kLearnerKMeansTypeName)) {
    *child = new FP64Learner_kMeans(GetOwningModel(), this);
    return ZORVA_OK;
  }
  // Reached only for a name that matches neither learner; `child` is left untouched.
  return WrongState("ClusteringUnsupervised::FP64Engine::COC_CreateChildComponent_Internal", this);
}

void FP64Engine::GetDefaultLearnerName(mlString& name) const {
  // The default follows the engine's algorithm; a code that is neither of the two yields an empty
  // name.
  name = algorithm_ == CLUST_TYPE_K_MEANS ? kLearnerKMeansTypeName
         : algorithm_ == CLUST_TYPE_DBSCAN ? kLearnerDBSCANTypeName
                                           : "";
}

// ---- tree form ---------------------------------------------------------------------------

mlReturnCode FP64Engine::WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* /*writeOptions*/) const {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::WriteToParameterTree";
  if (status_ != ZORVA_OK) return WrongState(kFunction, this);
  // Earlier contents of the tree are dropped, but only once the state test has passed, so an
  // unusable engine leaves the tree alone.
  tree.Clear();
  // ReadFromParameterTree compares this name, ignoring case, before it looks at anything else.
  bool ok = tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) != nullptr;
  if (ok && algorithm_ == CLUST_TYPE_K_MEANS) {
    mlParameterTree* centres = tree.AddSubtree("ClusterCenters");
    // pointCounts_ holds 32-bit values, while the reader asks for an INT64 array; the widened copy
    // keeps the two sides in agreement.
    mlVector<int64_t> counts(clusterCount_);
    for (uint32_t i = 0; i < clusterCount_; ++i) counts[i] = pointCounts_[i];
    ok = centres != nullptr && centres->AddArrayParameter("PointCount", counts.Data(), PARAM_TYPE_INT64,
                                                          clusterCount_, PARAM_ADD_OVERWRITE) != nullptr;
    for (uint32_t i = 0; ok && i < clusterCount_; ++i) {
      char key[32];
      zorva::FormatText(key, sizeof(key), "CC%u", i);
      ok = centres->AddArrayParameter(key, centres_.Data() + uint64_t(i) * inputDimension_, PARAM_TYPE_FP64,
                                      inputDimension_, PARAM_ADD_OVERWRITE) != nullptr;
    }
  } else if (ok && algorithm_ == CLUST_TYPE_DBSCAN) {
    // Only three totals are written for DenStream; the micro-clusters themselves stay in stream_
    // and are not part of the tree.
    mlParameterTree* labels = tree.AddSubtree("ClusterLabels");
    ok = labels != nullptr &&
         labels->AddParameter(Int64Parameter("ClusterCount", clusterCount_), PARAM_ADD_OVERWRITE) != nullptr &&
         labels->AddParameter(Int64Parameter("NoiseCount", outlierCount_), PARAM_ADD_OVERWRITE) != nullptr &&
         labels->AddParameter(Int64Parameter("PotentialMCs", potentialCount_), PARAM_ADD_OVERWRITE) != nullptr;
  } else if (ok) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Every refused add of either algorithm ends here. What was already written stays in the tree,
  // so a caller must not use it after this code.
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlReturnCode FP64Engine::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::ReadFromParameterTree";
  const mlMachineLearningModel* model = GetOwningModel();
  if (model == nullptr || model->GetConfiguration() == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, kFunction, this);
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  const char* engine = tree.GetString("engine");
  // Refuses a tree that was written for another engine type, or that names no engine.
  if (engine == nullptr || !StrEqualNoCase(engine, GetName().CStr())) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (algorithm_ == CLUST_TYPE_K_MEANS) {
    // Everything is checked before anything is taken: a refused tree leaves
    // the centres as they were.
    const mlParameterTree* centres = tree.FindSubtree("ClusterCenters");
    // The size test comes first because the copy below writes clusterCount_ rows of
    // inputDimension_ values into centres_; with a smaller array it would run past the end.
    const int64_t* values = centres_.Count() == uint64_t(clusterCount_) * inputDimension_
                                ? StoredKMeansCounts(tree, clusterCount_, inputDimension_)
                                : nullptr;
    if (values == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    for (uint32_t i = 0; i < clusterCount_; ++i) {
      char key[32];
      zorva::FormatText(key, sizeof(key), "CC%u", i);
      // Neither the cast nor the unchecked lookup of the row needs a test of its own:
      // StoredKMeansCounts has just proved the range of each count and the presence of each row
      // under this same key.
      pointCounts_[i] = static_cast<int32_t>(values[i]);
      std::memcpy(centres_.Data() + uint64_t(i) * inputDimension_,
                  centres->FindParameter(key)->GetDataPointer(PARAM_TYPE_FP64, inputDimension_),
                  sizeof(double) * inputDimension_);
    }
    return ZORVA_OK;
  }
  if (algorithm_ == CLUST_TYPE_DBSCAN) {
    const mlParameterTree* labels = tree.FindSubtree("ClusterLabels");
    if (labels == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // fields, keys and read are matched by position, so their order has to change together.
    uint32_t* const fields[] = {&clusterCount_, &outlierCount_, &potentialCount_};
    const char* const keys[] = {"ClusterCount", "NoiseCount", "PotentialMCs"};
    uint32_t read[3];
    for (int i = 0; i < 3; ++i) {
      // A missing key yields the default -1 and is refused by the same test as a negative count.
      const int64_t value = labels->GetValue_int64(keys[i], -1, nullptr);
      // The counts are 32-bit: a larger value would be stored cut.
      if (value < 0 || value > kMaxCount) {
        ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                     "Invalid number '%lld' of clusters specified, expected positive value.",
                     static_cast<long long>(value));
        return ZORVA_ERROR_CONFIGURATION_INVALID;
      }
      read[i] = static_cast<uint32_t>(value);
    }
    // Stored only after all three have passed, so a refused tree leaves the engine's counts
    // unchanged.
    for (int i = 0; i < 3; ++i) *fields[i] = read[i];
    return ZORVA_OK;
  }
  ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
  return ZORVA_ERROR_CONFIGURATION_INVALID;
}

// Takes k and d from the configuration and touches no engine member, so a stored tree can be
// tested before an engine is built from it. DBSCAN trees are accepted here without a look at their
// contents.
mlReturnCode FP64Engine::CheckStoredTree(const Configuration& configuration, const mlParameterTree& tree) {
  // Only k-means centres come from the file; DenStream's buffers are the
  // configuration's own choice.
  if (configuration.GetClusteringAlgorithm() != CLUST_TYPE_K_MEANS ||
      StoredKMeansCounts(tree, configuration.GetNumClusters(), configuration.GetInputDimension()) != nullptr) {
    return ZORVA_OK;
  }
  // Logged under the reader's name and with a null instance, since no engine is involved yet.
  ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "ClusteringUnsupervised::FP64Engine::ReadFromParameterTree",
               nullptr);
  return ZORVA_ERROR_CONFIGURATION_INVALID;
}

// ---- queries and options ---------------------------------------------------------------------

mlReturnCode FP64Engine::GetIODataSpecification(IODataSpecification& spec) const {
  // These answers must agree with Predict: one index per sample gives outputDim 1, and
  // maxConcurrency 1 matches its refusal of any concurrencyId other than 0.
  spec.inputDim = inputDimension_;
  spec.outputDim = 1;
  spec.batchRows = 1;
  spec.maxConcurrency = 1;
  spec.supportedInputTypes.Insert(IO_TYPE_FP64);
  spec.supportedOutputTypes.Insert(IO_TYPE_INT32);
  // The additional output types hold for k-means alone, whose path converts the index;
  // _PredictDenStream refuses everything but INT32.
  if (algorithm_ == CLUST_TYPE_K_MEANS) {
    for (uint8_t type : {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
      spec.supportedOutputTypes.Insert(type);
    }
  }
  spec.preferredInputTypes.Insert(IO_TYPE_FP64);
  spec.preferredOutputTypes.Insert(IO_TYPE_INT32);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::RandomizeParameters(const mlParameterTree* /*options*/) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::RandomizeParameters";
  if (status_ != ZORVA_OK) return WrongState(kFunction, this);
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

mlReturnCode FP64Engine::SetOptions(const mlParameterTree& /*options*/) {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "ClusteringUnsupervised::FP64Engine::SetOptions", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

mlReturnCode FP64Engine::SetIOTransformation(const mlIOTransformation& transformation) {
  // Both sides must be NONE. Nothing is stored, because there is no transformation to apply later.
  if (transformation.input.type == IO_TRANSFORMATION_NONE && transformation.output.type == IO_TRANSFORMATION_NONE) {
    return ZORVA_OK;
  }
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "ClusteringUnsupervised::FP64Engine::SetIOTransformation", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

bool FP64Engine::IsEqual(const mlMachineLearningModel::Engine& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const FP64Engine* engine = dynamic_cast<const FP64Engine*>(&other);
  // An engine that failed to build equals nothing, not even another failed one.
  if (engine == nullptr || status_ != ZORVA_OK || engine->status_ != ZORVA_OK) return false;
  // For DenStream this compares the cluster counts last reported or read, so two engines with the
  // same configuration can differ after different samples.
  if (clusterCount_ != engine->clusterCount_ || inputDimension_ != engine->inputDimension_) return false;
  // A DenStream engine holds no centres to compare with k-means ones.
  if (algorithm_ != engine->algorithm_) return false;
  // DenStream engines are equal once name, algorithm, dimension and cluster count agree; the
  // streams' contents are not compared.
  if (algorithm_ != CLUST_TYPE_K_MEANS) return true;
  if (centres_.Count() != engine->centres_.Count()) return false;
  for (uint64_t v = 0; v < centres_.Count(); ++v) {
    // Centres may differ by 0.001 per coordinate: 1.0 and 1.0005 match, 1.0 and 1.002 do not. The
    // negated form matters: a NaN difference fails every comparison, so it counts as unequal here,
    // where a plain "> 0.001" would let it through.
    if (!(std::fabs(centres_[v] - engine->centres_[v]) <= 0.001)) return false;
  }
  return true;
}

// ---- prediction --------------------------------------------------------------------------

mlReturnCode FP64Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/, uint32_t concurrencyId) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::Predict";
  if (status_ != ZORVA_OK) return WrongState(kFunction, this);
  // One output per sample: the input holds exactly outputCount samples
  // (a product instead of a division, as cheap as a check can be).
  if (uint64_t(buffers.outputCount) * inputDimension_ != buffers.inputCount || concurrencyId != 0 ||
      buffers.inputType != IO_TYPE_FP64) {
    // With dimension 3 and outputCount 4, inputCount must be 12; 11 or 13 ends here. The product
    // of two 32-bit numbers cannot overflow 64 bits.
    return InvalidParameters(kFunction, this);
  }
  const uint32_t samples = buffers.outputCount;
  return algorithm_ == CLUST_TYPE_K_MEANS ? _PredictKMeans(buffers, samples) : _PredictDenStream(buffers, samples);
}

mlReturnCode FP64Engine::_PredictKMeans(const IODataBuffers& buffers, uint32_t samples) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::Predict";
  // The output type is refused at the first sample: a call without samples
  // has nothing to convert.
  if (samples == 0) return ZORVA_OK;
  if (buffers.input == nullptr || buffers.output == nullptr) return InvalidParameters(kFunction, this);
  // Indices go out through the library's conversions of a double: exact
  // for fp32 and fp64, the low bits of the 32-bit value for int8 and int16,
  // sign-extended for int64.
  const zorva::OutputRowConverterFP64 convert = zorva::GetOutputRowConverterFP64(buffers.outputType);
  // A type without a converter is refused before the first write, so the output buffer is still
  // untouched.
  if (convert == nullptr) return InvalidParameters(kFunction, this);
  const uint32_t d = inputDimension_;
  const uint64_t inStride = uint64_t(d) * sizeof(double);
  const uint32_t outSize = IODataTypeElementSize(buffers.outputType);
  const uint8_t* in = static_cast<const uint8_t*>(buffers.input);
  uint8_t* out = static_cast<uint8_t*>(buffers.output);
  // An input buffer that is not aligned for doubles is read through the
  // sample buffer.
  const bool aligned = reinterpret_cast<uintptr_t>(in) % alignof(double) == 0;
  const bool int32 = buffers.outputType == IO_TYPE_INT32;
  for (uint32_t s = 0; s < samples; ++s) {
    // For misaligned input this pointer is only formed, never read: the branch below replaces it
    // with the copied row.
    const double* x = reinterpret_cast<const double*>(in + s * inStride);
    if (!aligned) {
      std::memcpy(sample_.Data(), in + s * inStride, inStride);
      x = sample_.Data();
    }
    const int32_t index = NearestCentre(x, centres_.Data(), clusterCount_, d);
    if (int32) {
      // The preferred type takes the index as it is.
      std::memcpy(out + uint64_t(s) * sizeof(int32_t), &index, sizeof(int32_t));
    } else {
      // Every int32_t is exactly representable as a double, so the detour through the converter
      // loses nothing.
      const double value = index;
      // Rows are packed by the output element size: with int16, sample 3 is written at byte 6.
      convert(&value, out + uint64_t(s) * outSize, 1);
    }
  }
  return ZORVA_OK;
}

mlReturnCode FP64Engine::_PredictDenStream(const IODataBuffers& buffers, uint32_t samples) {
  static const char* const kFunction = "ClusteringUnsupervised::FP64Engine::Predict";
  if (buffers.outputType != IO_TYPE_INT32) return InvalidParameters(kFunction, this);
  if (stream_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The output type and the stream are checked before any sample, so a
  // call without samples is refused the same way.
  if (samples == 0) return ZORVA_OK;
  if (buffers.input == nullptr || buffers.output == nullptr) return InvalidParameters(kFunction, this);
  // Every sample changes the stream: a second caller must not run at the
  // same time. It is refused rather than made to wait (no lock here).
  if (predicting_.exchange(true, std::memory_order_acquire)) {
    // exchange returned true, so the flag belongs to the running call. This return must leave it
    // set; clearing it would admit a third caller next to the first.
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this,
                 "Another prediction is running on this DenStream engine.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const uint32_t d = inputDimension_;
  const uint8_t* in = static_cast<const uint8_t*>(buffers.input);
  uint8_t* out = static_cast<uint8_t*>(buffers.output);
  // From here to the end the flag is held. Errors leave the loop by break and not by return, since
  // a return would skip the release and every later prediction would be refused.
  mlReturnCode rc = ZORVA_OK;
  for (uint32_t s = 0; s < samples; ++s) {
    double* x = sample_.Data();
    // Copied in every case, so the input buffer needs no alignment and the stream is handed the
    // engine's own row.
    std::memcpy(x, in + uint64_t(s) * d * sizeof(double), sizeof(double) * d);
    // A NaN or infinity would enter a micro-cluster's centre for good and
    // poison every later distance: such a sample is refused untouched.
    if (!AllFinite(x, d)) {
      // Earlier samples of this call stay in the stream and keep their written labels; this one
      // and those after it get none. The test precedes the clock step, so a refused sample takes
      // no time.
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                   "Sample %u holds a value that is not a finite number.", s);
      rc = ZORVA_ERROR_INVALID_PARAMETERS;
      break;
    }
    // The clock runs on across calls of Predict: starting from 0, the third sample is stamped
    // 3000000, whether it came in the same batch or a later one.
    clock_ += kClockStep;
    // Starts from the previous label, -1 before the first sample, so that is the answer if the
    // stream leaves the value alone.
    int32_t label = lastLabel_;
    // x and x + d delimit the sample. The three totals go straight into the members that
    // WriteToParameterTree stores, so they are current after each sample.
    rc = stream_->Call(x, x + d, clock_, &label, &clusterCount_, &potentialCount_, &outlierCount_);
    // Kept before the result is tested, so a failed call also updates it; only the output write is
    // skipped.
    lastLabel_ = label;
    if (rc != ZORVA_OK) break;
    std::memcpy(out + uint64_t(s) * sizeof(int32_t), &label, sizeof(int32_t));
  }
  // Pairs with the acquire in the exchange: the next caller let in sees this call's changes to the
  // stream, clock_ and lastLabel_.
  predicting_.store(false, std::memory_order_release);
  return rc;
}

}  // namespace ClusteringUnsupervised

// rf_fp64_engine.cpp - the random-forest engine: construction, prediction and the operations it does not offer.
#include "zorva_core/random_forest/rf_fp64_engine.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/mlp/mlp_io_conversion.h"
#include "zorva_core/random_forest/random_forest_configuration.h"

namespace RandomForest {

namespace {

// Sets up a forest engine from the model's configuration and predicts one value per sample with
// it. The constructor copies the shapes and keeps the outcome in status_, which Predict,
// RandomizeParameters and IsEqual consult before going on. Prediction also needs forest_, which
// stays null until a parameter tree has been read successfully, so the order is construct, read,
// predict. Operations that a forest does not offer answer with an error code and a log entry. The
// helpers here compare id tables and decide which output types fit the tree type.
template <typename T>
bool EqualValues(const mlVector<T>& a, const mlVector<T>& b) {
  if (a.Count() != b.Count()) return false;
  for (uint64_t i = 0; i < a.Count(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Must agree with the output types that GetIODataSpecification lists, since Predict refuses
// whatever this function rejects. Integer outputs suit a classifier because its result is a class
// key, while a regressor's sum may have a fraction.
bool OutputTypeOffered(int32_t treeType, uint8_t type) {
  if (type == IO_TYPE_FP32 || type == IO_TYPE_FP64) return true;
  return treeType == TREE_TYPE_CLASSIFIER && (type == IO_TYPE_INT32 || type == IO_TYPE_INT64);
}

}  // namespace

// A constructor cannot return a code, so failures end up in status_ and COC_IsValid reports them.
// The members get harmless values first, which leaves the getters usable even when no
// configuration is found.
FP64Engine::FP64Engine(mlMachineLearningModel* model, ComposeableObject* configuration)
    : Engine(model, configuration),
      inputDimension_(0),
      numClasses_(0),
      leafCount_(0),
      numTrees_(0),
      binaryMode_(false),
      positiveWeights_(true),
      treeType_(TREE_TYPE_CLASSIFIER),
      status_(ZORVA_OK) {
  // The model's single configuration, whoever the parent is.
  Configuration* forest = model != nullptr ? dynamic_cast<Configuration*>(model->GetConfiguration()) : nullptr;
  // Covers a missing model, a model without a configuration and a configuration of another family,
  // since the cast yields null for each of them.
  if (forest == nullptr) {
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    return;
  }
  // Fixed before the values are copied, so that the configuration cannot drift away from the
  // engine's own copies later.
  forest->SetFixed(true);
  status_ = CreateFromConfiguration(*forest);
}

FP64Engine::~FP64Engine() {}

bool FP64Engine::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/, uint64_t* /*mask*/,
                                                                      const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode FP64Engine::COC_CreateChildComponent_Internal(const char* /*typeName*/, ComposeableObject** /*child*/,
                                                           const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "RandomForest::FP64Engine::COC_CreateChildComponent_Internal", this);
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

// Returns its result without touching status_; it is the constructor that stores it. Validation
// runs before the first assignment, so an invalid configuration leaves the shapes at their initial
// values. A successful pass guarantees a non-zero inputDimension_, which Predict relies on as a
// divisor.
mlReturnCode FP64Engine::CreateFromConfiguration(const Configuration& configuration) {
  static const char* const kFunction = "RandomForest::FP64Engine::CreateFromConfiguration";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlReturnCode valid = configuration.ValidateConfiguration();
  if (valid != ZORVA_OK) return valid;
  // The per-tree tables are sized by the read, from the trees the document
  // really holds: a declared number of trees or classes alone allocates
  // nothing.
  inputDimension_ = configuration.GetInputDimension();
  numClasses_ = configuration.GetNumClasses();
  numTrees_ = configuration.GetNumTrees();
  const int32_t type = configuration.GetTreeType();
  if (type != TREE_TYPE_CLASSIFIER && type != TREE_TYPE_REGRESSOR) {
    ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this, "This random forest operation type is not implemented.");
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  treeType_ = type;
  return ZORVA_OK;
}

// The type sets are inserted into and not cleared first, so entries the caller already had in spec
// remain. batchRows is 1, yet Predict loops over as many samples as its buffers hold.
mlReturnCode FP64Engine::GetIODataSpecification(IODataSpecification& spec) const {
  spec.inputDim = inputDimension_;
  spec.outputDim = 1;
  spec.batchRows = 1;
  spec.maxConcurrency = 1;
  spec.supportedInputTypes.Insert(IO_TYPE_FP32);
  spec.supportedInputTypes.Insert(IO_TYPE_FP64);
  spec.preferredInputTypes.Insert(IO_TYPE_FP64);
  if (treeType_ == TREE_TYPE_CLASSIFIER) {
    for (uint8_t type : {IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
      spec.supportedOutputTypes.Insert(type);
    }
    spec.preferredOutputTypes.Insert(IO_TYPE_INT32);
  } else {
    spec.supportedOutputTypes.Insert(IO_TYPE_FP32);
    spec.supportedOutputTypes.Insert(IO_TYPE_FP64);
    spec.preferredOutputTypes.Insert(IO_TYPE_FP64);
  }
  return ZORVA_OK;
}

// Runs the checks first and writes output only after the last has passed, so a refused call leaves
// the output buffer untouched. Their order matters: the status check comes before the division by
// inputDimension_, which is 0 in an engine whose setup failed.
mlReturnCode FP64Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/, uint32_t concurrencyId) {
  static const char* const kFunction = "RandomForest::FP64Engine::Predict";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  ForestPredictor* forest = forest_.Get();
  if (forest == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, kFunction, this, "The random forest engine holds no trees yet.");
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  if (concurrencyId >= maxConcurrency_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Concurrency id %u is out of range, maximum concurrency limited to %u.", concurrencyId,
                 maxConcurrency_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // With 3 inputs per sample, 12 input values need exactly 4 outputs: 12 % 3 is 0 and 12 / 3 is 4.
  // 13 inputs fail the first test, 12 inputs with 5 outputs the second.
  if (buffers.inputCount % inputDimension_ != 0 || buffers.inputCount / inputDimension_ != buffers.outputCount) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Buffer lengths (%u inputs, %u outputs) do not hold whole samples of %u inputs and 1 output.",
                 buffers.inputCount, buffers.outputCount, inputDimension_);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (buffers.inputType != IO_TYPE_FP64 && buffers.inputType != IO_TYPE_FP32) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Input data type %u is not supported.",
                 static_cast<unsigned>(buffers.inputType));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!OutputTypeOffered(treeType_, buffers.outputType)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint32_t samples = buffers.outputCount;
  // Comes before the null check, so an empty call may pass null buffers. Its types and concurrency
  // id have been checked all the same.
  if (samples == 0) return ZORVA_OK;
  if (buffers.input == nullptr || buffers.output == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "No prediction buffer specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The converter is chosen once for the whole call and turns the double result into the output
  // type. out is a byte pointer, so offsets are scaled by the element size: with 4-byte INT32
  // outputs, sample 3 is written at byte 12.
  const zorva::OutputRowConverterFP64 store = zorva::GetOutputRowConverterFP64(buffers.outputType);
  uint8_t* out = static_cast<uint8_t*>(buffers.output);
  const uint32_t outSize = IODataTypeElementSize(buffers.outputType);
  // The two branches differ just in the input pointer type, which selects the PredictSample
  // overload and the stride. Samples lie one after another, so with 3 inputs sample 2 starts at
  // element 6.
  if (buffers.inputType == IO_TYPE_FP64) {
    const double* in = static_cast<const double*>(buffers.input);
    for (uint32_t s = 0; s < samples; ++s) {
      const double y = forest->PredictSample(in + uint64_t(s) * inputDimension_);
      store(&y, out + uint64_t(s) * outSize, 1);
    }
  } else {
    const float* in = static_cast<const float*>(buffers.input);
    for (uint32_t s = 0; s < samples; ++s) {
      const double y = forest->PredictSample(in + uint64_t(s) * inputDimension_);
      store(&y, out + uint64_t(s) * outSize, 1);
    }
  }
  return ZORVA_OK;
}

// An unusable engine answers with its state error first, so callers can tell it from a usable one,
// which reports that the operation is not implemented.
mlReturnCode FP64Engine::RandomizeParameters(const mlParameterTree* /*options*/) {
  static const char* const kFunction = "RandomForest::FP64Engine::RandomizeParameters";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

mlReturnCode FP64Engine::SetOptions(const mlParameterTree& /*options*/) {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "RandomForest::FP64Engine::SetOptions", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

mlReturnCode FP64Engine::SetIOTransformation(const mlIOTransformation& transformation) {
  // An unset transformation asks for nothing, so it succeeds without a log entry, even on an
  // engine with a bad status.
  if (!transformation.IsSet()) return ZORVA_OK;
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "RandomForest::FP64Engine::SetIOTransformation", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// Compares structure, not predictions: two forests that differ only in split values count as
// equal. An engine with a bad status is unequal even to itself.
bool FP64Engine::IsEqual(const mlMachineLearningModel::Engine& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const FP64Engine* forest = dynamic_cast<const FP64Engine*>(&other);
  if (forest == nullptr || status_ != ZORVA_OK || forest->status_ != ZORVA_OK) return false;
  if (numTrees_ != forest->numTrees_ || inputDimension_ != forest->inputDimension_) return false;
  // Not covered by numTrees_, which is the configured number, while trees_ holds what was read.
  // Two engines that have read nothing have 0 trees here and are equal if their shapes agree. The
  // check also keeps the index below inside both vectors.
  if (trees_.Count() != forest->trees_.Count()) return false;
  for (uint64_t t = 0; t < trees_.Count(); ++t) {
    const Tree& a = trees_[t];
    const Tree& b = forest->trees_[t];
    if (a.nodeCount != b.nodeCount || !EqualValues(a.leftChildIds, b.leftChildIds) ||
        !EqualValues(a.rightChildIds, b.rightChildIds) || !EqualValues(a.splitVariables, b.splitVariables)) {
      return false;
    }
  }
  return true;
}

}  // namespace RandomForest

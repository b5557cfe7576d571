// svm_fp64_learner.cpp - the SVM learner: training buffer, libsvm problem, training.
#include "zorva_core/svm/svm_fp64_learner.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/svm/svm_configuration.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_model_block.h"
#include "zorva_core/svm/svm_node_conversion.h"

namespace SupportVectorMachine {
namespace {

const char* const kTrainFunction = "SupportVectorMachine::FP64Learner::Train";

void PrintNothing(const char* /*text*/) {}

// libsvm reports its progress through one process-wide print function,
// standard output by default (a null function would restore that).
void SilenceLibsvm() {
  // A static local is initialized once even when several threads train at the same time. The
  // setting then holds for the whole process, so other users of the same libsvm are silenced too.
  static const bool installed = [] {
    svm_set_print_string_function(&PrintNothing);
    return true;
  }();
  (void)installed;
}

mlReturnCode Refuse(mlReturnCode code, const void* instance) {
  ML_LOG_ERROR(code, kTrainFunction, instance);
  return code;
}

}  // namespace

// The engine is also kept under its own type for the libsvm calls. The destructor frees only the
// training data, not the engine.
FP64Learner::FP64Learner(mlMachineLearningModel* model, FP64Engine* engine)
    : Learner(model, engine), engine_(engine), status_(ZORVA_OK), inputRows_(nullptr), targets_(nullptr) {}

FP64Learner::~FP64Learner() { FreeTrainingDataBuffer(); }

// A learner takes no child components: this check says no for any type, and the creation method
// below refuses to match.
bool FP64Learner::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/, uint64_t* /*mask*/,
                                                                       const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode FP64Learner::COC_CreateChildComponent_Internal(const char* /*typeName*/, ComposeableObject** /*child*/,
                                                            const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "SupportVectorMachine::FP64Learner::COC_CreateChildComponent_Internal",
               this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// Frees the node lists made for libsvm. The input and target pointers lead into the base class's
// buffer, so they are only forgotten here; after that Train refuses until a buffer is allocated
// again.
void FP64Learner::FreeTrainingDataBuffer() {
  rowPointers_.Clear();
  nodeRows_.Clear();
  inputRows_ = nullptr;
  targets_ = nullptr;
}

// Has to succeed before Train. The base class allocates the matrices, and this method keeps direct
// pointers to their values.
mlReturnCode FP64Learner::AllocateTrainingDataBuffer(uint32_t numIOpairs) {
  static const char* const kFunction = "SupportVectorMachine::FP64Learner::AllocateTrainingDataBuffer";
  // Cleared first, so that after a failed call Train finds no targets and refuses instead of
  // reading an earlier buffer.
  inputRows_ = nullptr;
  targets_ = nullptr;
  if (engine_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, kFunction, this);
    return ZORVA_ERROR_MODEL_HAS_NO_ENGINE;
  }
  const uint32_t width = engine_->GetInputDimension();
  if (width == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // One row of input values and a single target per sample, both in double precision as libsvm
  // wants its targets.
  const mlReturnCode rc = _AllocateTrainingDataBuffer(numIOpairs, width, PARAM_TYPE_FP64, 1, PARAM_TYPE_FP64);
  if (rc != ZORVA_OK) return rc;
  mlParameterTree* buffer = GetTrainingDataBuffer();
  mlParameter* inputs = buffer != nullptr ? buffer->FindParameter("inputmatrix") : nullptr;
  mlParameter* outputs = buffer != nullptr ? buffer->FindParameter("outputmatrix") : nullptr;
  // The size is multiplied in 64 bits and has to match the whole matrix: 70000 samples of 70000
  // inputs are 4900000000 values.
  double* rows = inputs != nullptr ? static_cast<double*>(inputs->GetDataPointer(PARAM_TYPE_FP64, uint64_t(numIOpairs) * width))
                                   : nullptr;
  double* targets = outputs != nullptr ? static_cast<double*>(outputs->GetDataPointer(PARAM_TYPE_FP64, numIOpairs))
                                       : nullptr;
  if (rows == nullptr || targets == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  inputRows_ = rows;
  targets_ = targets;
  // The row pointers lead into the node lists, so both are dropped together. Train fills them
  // again from the current inputs.
  rowPointers_.Clear();
  nodeRows_.Clear();
  nodeRows_.Resize(numIOpairs);
  return ZORVA_OK;
}

// Converts the dense samples to libsvm's sparse rows, checks the parameters, trains, and gives the
// finished model to the engine.
mlReturnCode FP64Learner::Train() {
  if (engine_ == nullptr) return Refuse(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, this);
  // The old model goes before anything else is checked, so a training that fails leaves the engine
  // without a model.
  engine_->ReleaseSvmModel();
  if (engine_->GetSvmModel() != nullptr) return Refuse(ZORVA_ERROR_INTERNAL_ALLOCATION, this);

  const uint32_t pairs = GetNumIOpairs();
  const uint32_t width = GetInputWidth();
  // libsvm counts the samples in an int.
  if (targets_ == nullptr || pairs > 0x7FFFFFFFu || !DenseToSparseNodes(inputRows_, pairs, width, nodeRows_)) {
    return Refuse(ZORVA_ERROR_CURRUPTED_DATA, this);
  }
  rowPointers_.Resize(pairs);
  // Taken only after all rows are converted, because filling a row can move its storage. The
  // problem below merely borrows these rows and the targets, so they must stay unchanged during
  // training.
  for (uint32_t i = 0; i < pairs; ++i) rowPointers_[i] = nodeRows_[i].Data();
  svm_problem problem;
  problem.l = static_cast<int>(pairs);
  problem.y = targets_;
  problem.x = rowPointers_.Data();

  const mlMachineLearningModel* model = GetOwningModel();
  const auto* configuration = dynamic_cast<const Configuration*>(model != nullptr ? model->GetConfiguration() : nullptr);
  if (configuration == nullptr || configuration->GetRecord() == nullptr) {
    return Refuse(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, this);
  }
  svm_parameter parameter;
  if (!ToSvmParameter(*configuration->GetRecord(), &parameter)) return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this);
  // libsvm answers null when the parameters suit the problem and an error text otherwise.
  if (svm_check_parameter(&problem, &parameter) != nullptr) return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this);

  SilenceLibsvm();
  svm_model* trained = nullptr;
  try {
    trained = svm_train(&problem, &parameter);
  } catch (...) {
    // libsvm's own allocations use new; what it built before is lost.
    return Refuse(ZORVA_ERROR_INTERNAL_ALLOCATION, this);
  }
  if (trained == nullptr) return Refuse(ZORVA_ERROR_GENERIC, this);
  // The model from svm_train still points into nodeRows_, so without this copy it would dangle
  // once the training buffer is freed. A row holds at most width nodes and an end marker: 5 for 4
  // inputs. The sum is formed in 64 bits so that it cannot wrap.
  if (!CopySupportVectorsToOwnBlock(trained, uint64_t(width) + 1)) {
    // The engine has not taken the model yet, so it must be released here.
    ReleaseSvmModel(trained);
    return Refuse(ZORVA_ERROR_INTERNAL_ALLOCATION, this);
  }
  // From here on the engine owns the model, and the training buffer can be freed or refilled
  // without affecting it.
  engine_->AdoptSvmModel(trained);
  return ZORVA_OK;
}

// Costs are not available from this learner. The result is still emptied, so a caller finds no
// values from an earlier use.
mlReturnCode FP64Learner::ComputeCost(mlParameterTree& result) {
  result.Clear();
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "SupportVectorMachine::FP64Learner::ComputeCost", this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

}  // namespace SupportVectorMachine

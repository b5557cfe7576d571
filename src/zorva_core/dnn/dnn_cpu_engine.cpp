// dnn_cpu_engine.cpp - the deactivated DNN CPU engine.
#include "zorva_core/dnn/dnn_cpu_engine.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace DeepNeuralNetwork {

namespace {

// Empty messages: each refusal is logged at its caller's line.
mlReturnCode Refuse(mlReturnCode code, const char* operation, const void* instance, int32_t line = __builtin_LINE()) {
  // The longest operation name passed here gives 63 characters, well within the buffer.
  char function[96];
  zorva::FormatText(function, sizeof function, "DeepNeuralNetwork::CpuEngine::%s", operation);
  mlLog_Printf(ML_LOG_LEVEL_ERROR, code, function, ML_LOG_SOURCE_FILE, line, instance);
  return code;
}

}  // namespace

// Both initial values keep IsReady false, and either alone would do. A working engine needs a
// backend and ZORVA_OK together; setting just one changes no answer that depends on readiness.
CpuEngine::CpuEngine(mlMachineLearningModel* model, ComposeableObject* parent)
    : Engine(model, parent), status_(ZORVA_ERROR_BUILD_DEACTIVATED), backend_(nullptr) {}

CpuEngine::~CpuEngine() {}

bool CpuEngine::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/, uint64_t* /*mask*/,
                                                                     const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode CpuEngine::COC_CreateChildComponent_Internal(const char* /*typeName*/, ComposeableObject** /*child*/,
                                                          const mlParameterTree* /*parameters*/) {
  // The child pointer is not written, so the caller's value stays in place.
  return Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, "COC_CreateChildComponent_Internal", this);
}

mlReturnCode CpuEngine::WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* /*writeOptions*/) const {
  // Asked before Clear, so an engine that is not ready leaves the caller's tree untouched.
  if (!IsReady()) return Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, "WriteToParameterTree", this);
  tree.Clear();
  // Stores the object name under the key that ReadFromParameterTree compares, so both must use
  // "engine".
  if (tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) == nullptr) {
    return Refuse(ZORVA_ERROR_INTERNAL_ALLOCATION, "WriteToParameterTree", this);
  }
  return ZORVA_OK;
}

// Only checks that the tree belongs to this engine; nothing is taken over from it. Readiness is
// not asked, so a matching name gives ZORVA_OK even though WriteToParameterTree refuses in the
// same state.
mlReturnCode CpuEngine::ReadFromParameterTree(const mlParameterTree& tree) {
  const char* name = tree.GetString("engine");
  // A missing entry counts as "", which matches only an engine whose own name is empty.
  if (!StrEqualNoCase(name != nullptr ? name : "", GetName().CStr())) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, "ReadFromParameterTree", this);
  }
  return ZORVA_OK;
}

mlReturnCode CpuEngine::ExportToComputationalGraph(mlCompGraph& /*graph*/) const {
  // The code tells the caller which obstacle comes first: the engine's state, or an operation
  // without a body once it is ready.
  return Refuse(IsReady() ? ZORVA_ERROR_NOT_IMPLEMENTED : ZORVA_ERROR_WRONG_STATE_OR_MODE, "ExportToComputationalGraph",
                this);
}

mlReturnCode CpuEngine::GetIODataSpecification(IODataSpecification& /*spec*/) const {
  // Readiness makes no difference here, and the specification is left unfilled.
  return Refuse(ZORVA_ERROR_NOT_IMPLEMENTED, "GetIODataSpecification", this);
}

mlReturnCode CpuEngine::Predict(const IODataBuffers& /*buffers*/, uint32_t /*engineId*/, uint32_t /*concurrencyId*/) {
  // Even a ready engine refuses, with the deactivated code where the other operations answer not
  // implemented. The buffers are neither read nor written.
  return Refuse(IsReady() ? ZORVA_ERROR_BUILD_DEACTIVATED : ZORVA_ERROR_WRONG_STATE_OR_MODE, "Predict", this);
}

mlReturnCode CpuEngine::RandomizeParameters(const mlParameterTree* /*options*/) {
  return Refuse(IsReady() ? ZORVA_ERROR_NOT_IMPLEMENTED : ZORVA_ERROR_WRONG_STATE_OR_MODE, "RandomizeParameters", this);
}

mlReturnCode CpuEngine::SetOptions(const mlParameterTree& /*options*/) {
  return Refuse(ZORVA_ERROR_NOT_IMPLEMENTED, "SetOptions", this);
}

mlReturnCode CpuEngine::SetIOTransformation(const mlIOTransformation& /*transformation*/) {
  return Refuse(ZORVA_ERROR_NOT_IMPLEMENTED, "SetIOTransformation", this);
}

// Holds for an engine compared with itself too, so this cannot serve as an identity test.
bool CpuEngine::IsEqual(const mlMachineLearningModel::Engine& /*other*/) const { return false; }

}  // namespace DeepNeuralNetwork

// mlp_fp64_engine.cpp - the fp64 MLP engine ("mlp_fp64_engine").
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/mlp/mlp_identifier.h"

namespace MlpNeuralNetwork {

// Gives the shared engine template its fp64 form, with the fp64 learner's name passed to
// _Construct and the remaining methods forwarding to the template's helpers. The constructor
// reports nothing itself, because _Construct leaves its result in the engine's status.
FP64Engine::FP64Engine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t batchRows,
                       uint32_t maxConcurrency)
    : FPxxEngine(model, parent) {
  _Construct(batchRows, maxConcurrency, kFP64LearnerTypeName);
}

FP64Engine::~FP64Engine() {}

mlReturnCode FP64Engine::GetIODataSpecification(IODataSpecification& spec) const {
  _FillIODataSpecification(spec);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/, uint32_t concurrencyId) {
  return _Predict(buffers, concurrencyId);
}

mlReturnCode FP64Engine::SetOptions(const mlParameterTree& options) { return _SetOptions(options); }

}  // namespace MlpNeuralNetwork

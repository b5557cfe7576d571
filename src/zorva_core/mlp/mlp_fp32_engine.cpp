// mlp_fp32_engine.cpp - the fp32 MLP engine ("mlp_fp32_engine").
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/mlp/mlp_identifier.h"

namespace MlpNeuralNetwork {

// Gives the shared engine template its fp32 form: the constructor adds the learner's name and
// leaves the building to _Construct, and the remaining methods forward to the template's helpers.
// Predict ignores the engine id; only the concurrency id selects buffers.
FP32Engine::FP32Engine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t batchRows,
                       uint32_t maxConcurrency)
    : FPxxEngine(model, parent) {
  _Construct(batchRows, maxConcurrency, kFP32LearnerTypeName);
}

FP32Engine::~FP32Engine() {}

mlReturnCode FP32Engine::GetIODataSpecification(IODataSpecification& spec) const {
  _FillIODataSpecification(spec);
  return ZORVA_OK;
}

mlReturnCode FP32Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/, uint32_t concurrencyId) {
  return _Predict(buffers, concurrencyId);
}

mlReturnCode FP32Engine::SetOptions(const mlParameterTree& options) { return _SetOptions(options); }

}  // namespace MlpNeuralNetwork

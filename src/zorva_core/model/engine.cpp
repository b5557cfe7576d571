// engine.cpp - the shared parts of the engine interface.
#include "zorva_core/model/engine.h"

#include <atomic>

#include "zorva_core/core/message_log.h"

namespace {

// The cast comes before the shift because a plain int 1 has no bit 34 to shift into; the result is
// 17179869184 bytes, 16 GiB.
constexpr uint64_t kDefaultEngineMemoryLimit = uint64_t(1) << 34;
std::atomic<uint64_t> g_engineMemoryLimit{kDefaultEngineMemoryLimit};

}  // namespace

void zorva::SetEngineMemoryLimit(uint64_t bytes) {
  // Zero is replaced before the store, so readers never load 0 as a limit: they get either the
  // caller's number or the default.
  g_engineMemoryLimit.store(bytes == 0 ? kDefaultEngineMemoryLimit : bytes);
}

uint64_t zorva::EngineMemoryLimit() { return g_engineMemoryLimit.load(); }

// Both counts start at 1 rather than 0, so an engine whose family sets neither still reports one
// row per batch and one concurrency id.
mlMachineLearningModel::Engine::Engine(mlMachineLearningModel* model, ComposeableObject* parent)
    : ComposeableObject(model, parent), batchRows_(1), maxConcurrency_(1) {}

mlMachineLearningModel::Engine::~Engine() {}

void mlMachineLearningModel::Engine::GetDefaultLearnerName(mlString& name) const { name.Clear(); }

mlReturnCode mlMachineLearningModel::Engine::Predict(const IODataBuffers& /*buffers*/,
                                                     const char* /*engineReference*/,
                                                     uint32_t /*concurrencyId*/) {
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "mlMachineLearningModel::Engine::Predict", this,
               "Predictions using engine references are only available using a multi-engine I/O distributor.");
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

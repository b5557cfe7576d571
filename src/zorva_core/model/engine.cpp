// engine.cpp - the shared parts of the engine interface.
#include "zorva_core/model/engine.h"

#include "zorva_core/core/message_log.h"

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

// rf_fp64_engine_export.cpp - the random-forest engine's export into a computational graph.
#include "zorva_core/core/message_log.h"
#include "zorva_core/random_forest/rf_fp64_engine.h"

namespace RandomForest {

mlReturnCode FP64Engine::ExportToComputationalGraph(mlCompGraph& /*graph*/) const {
  static const char* const kFunction = "RandomForest::FP64Engine::ExportToComputationalGraph";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // The tree-ensemble operators are not part of this build yet.
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

}  // namespace RandomForest

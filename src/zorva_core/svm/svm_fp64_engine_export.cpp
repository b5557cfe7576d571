// svm_fp64_engine_export.cpp - the SVM engine's export into a computational graph.
#include "zorva_core/core/message_log.h"
#include "zorva_core/svm/svm_fp64_engine.h"

namespace SupportVectorMachine {

mlReturnCode FP64Engine::ExportToComputationalGraph(mlCompGraph& /*graph*/) const {
  static const char* const kFunction = "SupportVectorMachine::FP64Engine::ExportToComputationalGraph";
  const mlReturnCode rc = status_ != ZORVA_OK ? ZORVA_ERROR_WRONG_STATE_OR_MODE : ZORVA_ERROR_NOT_IMPLEMENTED;
  ML_LOG_ERROR(rc, kFunction, this);
  return rc;
}

}  // namespace SupportVectorMachine

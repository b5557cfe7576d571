// cg_op_batch_normalization.cpp - BatchNormalization.
#include "zorva_core/graph/cg_op_batch_normalization.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

using zorva::cg::Differs;

// Each pair reads "is the default, or was added", so a skipped default counts as success. With
// epsilon 1e-5 and momentum 0.99 only "momentum" is written. If adding epsilon fails, momentum is
// not tried. One helper serves both forms because their keys are the same.
bool WriteKeys(mlParameterTree& tree, double epsilon, double momentum) {
  return (!Differs(epsilon, mlCGOperator_BatchNormalization::kDefaultEpsilon) ||
          AddFP64Attribute(tree, "epsilon", epsilon)) &&
         (!Differs(momentum, mlCGOperator_BatchNormalization::kDefaultMomentum) ||
          AddFP64Attribute(tree, "momentum", momentum));
}

}  // namespace

// Starts at the defaults, so a new operator reports no attributes and writes no keys.
mlCGOperator_BatchNormalization::mlCGOperator_BatchNormalization()
    : mlCGOperator(CG_OP_BATCH_NORMALIZATION, 5, 1), epsilon_(kDefaultEpsilon), momentum_(kDefaultMomentum) {}

mlReturnCode mlCGOperator_BatchNormalization::PrepareNodeParameters(mlParameterTree& tree, double epsilon,
                                                                    double momentum) {
  if (!WriteKeys(tree, epsilon, momentum)) {
    return zorva::cg::AddFailed("mlCGOperator_BatchNormalization::PrepareNodeParameters", nullptr);
  }
  return ZORVA_OK;
}

bool mlCGOperator_BatchNormalization::HasAttributes() const {
  return Differs(epsilon_, kDefaultEpsilon) || Differs(momentum_, kDefaultMomentum);
}

mlReturnCode mlCGOperator_BatchNormalization::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                      mlTensorDimsList& outputDims) {
  // Only the data tensor's rank is examined; the shapes of the other four inputs are not compared
  // with it.
  if (inputDims[0].Count() < 2) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "mlCGOperator_BatchNormalization::_ComputeOutputDimension", this,
                 "The input tensor (1st input) of the BatchNormalization node has an invalid rank.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  outputDims[0] = inputDims[0];
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_BatchNormalization::ReadFromONNXparameters(const mlParameterTree& tree) {
  // The current field is the fallback: after Set(1e-3, 0.9), a tree holding only momentum 0.8
  // gives 1e-3 and 0.8. Since the writer omits defaults, a written operator is restored exactly
  // only when read into one that still has its defaults.
  epsilon_ = zorva::cg::ReadRealAttribute(tree, "epsilon", epsilon_);
  momentum_ = zorva::cg::ReadRealAttribute(tree, "momentum", momentum_);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_BatchNormalization::WriteToONNXparameters(mlParameterTree& tree) const {
  if (!WriteKeys(tree, epsilon_, momentum_)) {
    return zorva::cg::AddFailed("mlCGOperator_BatchNormalization::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_BatchNormalization::ReadFromParameterTree(const mlParameterTree& tree) {
  // Falls back to the constants, not the fields, so an omitted key restores the default the writer
  // left out, whatever the operator held before.
  epsilon_ = zorva::cg::ReadRealAttribute(tree, "epsilon", kDefaultEpsilon);
  momentum_ = zorva::cg::ReadRealAttribute(tree, "momentum", kDefaultMomentum);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_BatchNormalization::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, epsilon_, momentum_);
}

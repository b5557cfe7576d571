// cg_op_argminmax.cpp - ArgMin and ArgMax.
#include "zorva_core/graph/cg_op_argminmax.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

// Computes output shapes and converts attributes for one reduction operator that has a single
// input and a single output. Both readers fill the same three fields, falling back to fixed
// defaults for absent keys, and the shape computation uses two of them, so attributes must be read
// or set before shapes are computed. The last-index flag is only carried along and never affects
// the shape. The tree-form writer goes through the static PrepareNodeParameters, which can also be
// called without an operator.
mlCGOperator__ArgMinMax::mlCGOperator__ArgMinMax(int32_t type)
    : mlCGOperator(type, 1, 1), axis_(1), keepDims_(false), selectLastIndex_(false) {}

mlReturnCode mlCGOperator__ArgMinMax::PrepareNodeParameters(mlParameterTree& tree, int32_t axis, bool keepDims,
                                                            bool selectLastIndex) {
  // The chain stops at the first add that fails; keys added before it stay in the tree, as nothing
  // here removes them.
  if (!AddInt64Attribute(tree, "axis", axis) || !AddBoolAttribute(tree, "keepDims", keepDims) ||
      !AddBoolAttribute(tree, "selectLastIndex", selectLastIndex)) {
    return zorva::cg::AddFailed("mlCGOperator__ArgMinMax::PrepareNodeParameters", nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ArgMinMax::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                              mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator__ArgMinMax::_ComputeOutputDimension";
  const mlTensorDims& in = inputDims[0];
  const int64_t rank = static_cast<int64_t>(in.Count());
  // Tested first to give a scalar its own message. It also keeps the modulo below from dividing by
  // zero.
  if (rank == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid rank of input tensor.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // For rank 3 the accepted axes are -3 to 2.
  if (axis_ < -rank || axis_ >= rank) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "Argument min/max axis parameter is outside of the rank of input tensor.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlTensorDims& out = outputDims[0];
  if (keepDims_) {
    out = in;
    return ZORVA_OK;
  }
  // Maps a negative axis to its position from the front: with rank 3, axis -1 gives (3 - 1) % 3 =
  // 2, while axis 1 gives 4 % 3 = 1. Input [2, 5, 7] with axis -1 thus becomes [2, 5].
  const int64_t reduced = (rank + axis_) % rank;
  out.Clear();
  for (int64_t i = 0; i < rank; ++i) {
    if (i != reduced) out.PushBack(in[static_cast<uint64_t>(i)]);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ArgMinMax::ReadFromONNXparameters(const mlParameterTree& tree) {
  axis_ = zorva::cg::ReadInt32Attribute(tree, "axis", 1);
  // ONNX carries flags as integers, so every non-zero value counts as true.
  keepDims_ = tree.GetValue_int64("keepdims", 0, nullptr) != 0;
  selectLastIndex_ = tree.GetValue_int64("select_last_index", 0, nullptr) != 0;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ArgMinMax::WriteToONNXparameters(mlParameterTree& tree) const {
  if (!AddInt64Attribute(tree, "axis", axis_) || !AddInt64Attribute(tree, "keepdims", keepDims_ ? 1 : 0) ||
      !AddInt64Attribute(tree, "select_last_index", selectLastIndex_ ? 1 : 0)) {
    return zorva::cg::AddFailed("mlCGOperator__ArgMinMax::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ArgMinMax::ReadFromParameterTree(const mlParameterTree& tree) {
  axis_ = zorva::cg::ReadInt32Attribute(tree, "axis", 1);
  keepDims_ = zorva::cg::ReadBoolAttribute(tree, "keepDims", false);
  selectLastIndex_ = zorva::cg::ReadBoolAttribute(tree, "selectLastIndex", false);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ArgMinMax::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, axis_, keepDims_, selectLastIndex_);
}

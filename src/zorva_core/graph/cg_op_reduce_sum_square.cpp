// cg_op_reduce_sum_square.cpp - ReduceSumSquare.
#include "zorva_core/graph/cg_op_reduce_sum_square.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

// Nothing is sorted here: the ascending order is the set's own iteration order. The values widen
// to 64 bits because both forms store the axes as INT64.
mlVector<int64_t> Ascending(const OrderedIntSet& set) {
  mlVector<int64_t> values;
  values.Reserve(set.Count());
  for (auto it = set.begin(); it != set.end(); ++it) values.PushBack(*it);
  return values;
}

}  // namespace

mlCGOperator_ReduceSumSquare::mlCGOperator_ReduceSumSquare()
    : mlCGOperator(CG_OP_REDUCE_SUM_SQUARE, 1, 1), allAxes_(true), keepDims_(true) {}

mlReturnCode mlCGOperator_ReduceSumSquare::PrepareNodeParameters(mlParameterTree& tree, OrderedIntSet axes,
                                                                 bool keepDims) {
  static const char* const kFunction = "mlCGOperator_ReduceSumSquare::PrepareNodeParameters";
  // The empty test comes first, so an empty set leaves the tree untouched; when only "keepDims"
  // fails, "axes" has already been added.
  if (axes.Count() == 0 || !AddInt64ArrayAttribute(tree, "axes", Ascending(axes)) ||
      !AddBoolAttribute(tree, "keepDims", keepDims)) {
    return zorva::cg::AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

// Negative axes are stored as given, since the rank is unknown until dimension inference checks
// the range.
void mlCGOperator_ReduceSumSquare::SetAxes(const mlVector<int32_t>& axes) {
  axes_.Clear();
  for (int32_t a : axes) axes_.Insert(a);
  allAxes_ = false;
}

void mlCGOperator_ReduceSumSquare::SetAllAxes(uint32_t rank) {
  axes_.Clear();
  for (uint32_t a = 0; a < rank; ++a) axes_.Insert(static_cast<int32_t>(a));
  allAxes_ = false;
}

mlReturnCode mlCGOperator_ReduceSumSquare::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                   mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator_ReduceSumSquare::_ComputeOutputDimension";
  const mlTensorDims& in = inputDims[0];
  const int64_t rank = static_cast<int64_t>(in.Count());
  if (static_cast<uint64_t>(rank) < axes_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid rank of input tensor.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // This also turns allAxes_ off: after a first call with rank 2 the axes stay {0, 1}, even if a
  // later input has rank 4.
  if (allAxes_) SetAllAxes(static_cast<uint32_t>(rank));
  for (auto it = axes_.begin(); it != axes_.end(); ++it) {
    // The rank is held signed so that -rank is a real lower bound; rank 3 admits -3 to 2.
    if (*it < -rank || *it >= rank) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                   "Reduce sum axis is outside of the rank of input tensor.");
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  mlTensorDims& out = outputDims[0];
  if (keepDims_) {
    out = in;
    return ZORVA_OK;
  }
  out.Clear();
  for (int64_t i = 0; i < rank; ++i) {
    // An axis may be stored in either spelling, so both are looked up. For [2, 3, 4] and axes
    // {-1}, i = 2 matches as 2 - 3 = -1 and the output is [2, 3].
    if (axes_.Contains(static_cast<int32_t>(i)) || axes_.Contains(static_cast<int32_t>(i - rank))) continue;
    out.PushBack(in[static_cast<uint64_t>(i)]);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_ReduceSumSquare::ReadFromONNXparameters(const mlParameterTree& tree) {
  mlVector<int32_t> axes;
  if (ReadIntListParameter(tree, "axes#onnx::vectype", axes, nullptr)) {
    SetAxes(axes);
  } else {
    allAxes_ = true;
  }
  // An absent key leaves the field as it is, which is true after construction; a nonzero value
  // counts as true.
  if (zorva::cg::HasAttribute(tree, "keepdims")) keepDims_ = tree.GetValue_int64("keepdims", 1, nullptr) != 0;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_ReduceSumSquare::WriteToONNXparameters(mlParameterTree& tree) const {
  static const char* const kFunction = "mlCGOperator_ReduceSumSquare::WriteToONNXparameters";
  // An explicit but empty set is an error, because leaving the key out would read back as all
  // axes.
  if (!allAxes_ && (axes_.Count() == 0 || !AddInt64ArrayAttribute(tree, "axes#onnx::vectype", Ascending(axes_)))) {
    return zorva::cg::AddFailed(kFunction, this);
  }
  if (!keepDims_ && !AddInt64Attribute(tree, "keepdims", 0)) return zorva::cg::AddFailed(kFunction, this);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_ReduceSumSquare::ReadFromParameterTree(const mlParameterTree& tree) {
  mlVector<int32_t> axes;
  if (ReadIntListParameter(tree, "axes", axes, nullptr)) {
    SetAxes(axes);
  } else {
    allAxes_ = true;
  }
  // Absent means false here, unlike the constructor's true, so the tree writer adds "keepDims" for
  // both values.
  keepDims_ = zorva::cg::ReadBoolAttribute(tree, "keepDims", false);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_ReduceSumSquare::WriteToParameterTree(mlParameterTree& tree) const {
  // No axes in the tree reads back as all axes, so a node whose axes were
  // never resolved is written that way.
  if (allAxes_) {
    if (!AddBoolAttribute(tree, "keepDims", keepDims_)) {
      return zorva::cg::AddFailed("mlCGOperator_ReduceSumSquare::WriteToParameterTree", this);
    }
    return ZORVA_OK;
  }
  // The set is passed by value, so the operator keeps its own axes.
  return PrepareNodeParameters(tree, axes_, keepDims_);
}

// cg_op_reduce_sum_square.h - ReduceSumSquare: the sum of squares over a
// set of axes.
//
// Attribute keys (tree form / ONNX form):
//   axes      "axes" INT64 array, ascending / "axes#onnx::vectype" INT64 array
//   keepDims  "keepDims" BOOL / "keepdims" INT64 (written only when false)
// Without axes every axis is reduced ("all axes"); dimension inference
// resolves that into the explicit axes 0 .. r - 1, which the operator then
// keeps. With keepDims the output keeps the input's dimensions unchanged
// (not set to 1); without, the reduced dimensions are dropped.
#ifndef ZORVA_CORE_GRAPH_CG_OP_REDUCE_SUM_SQUARE_H
#define ZORVA_CORE_GRAPH_CG_OP_REDUCE_SUM_SQUARE_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ordered_containers.h"
#include "zorva_core/graph/cg_operator.h"

class mlCGOperator_ReduceSumSquare final : public mlCGOperator {
 public:
  mlCGOperator_ReduceSumSquare();

  // "axes" (the set's values ascending; an empty set writes nothing and
  // answers 15), then "keepDims". The set handed in is consumed either way.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, OrderedIntSet axes, bool keepDims);

  // 13 when the rank is below the number of axes or an axis lies outside
  // [-r, r).
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "axes#onnx::vectype" (integers) sets the axes, absent means all axes;
  // "keepdims", when present, sets keepDims.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // The axes unless all are reduced, then "keepdims" 0 when keepDims is off.
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "axes" (integers) sets the axes, absent means all axes; "keepDims" BOOL,
  // absent gives false.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // As PrepareNodeParameters; with all axes only "keepDims", which reads
  // back as all axes.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return !(allAxes_ && keepDims_); }

  // The set becomes the values (duplicates collapse); all axes is cleared.
  void SetAxes(const mlVector<int32_t>& axes);
  // The set becomes {0 .. rank - 1}; all axes is cleared.
  void SetAllAxes(uint32_t rank);
  void SetKeepDims(bool keepDims) { keepDims_ = keepDims; }
  bool GetAllAxes() const { return allAxes_; }
  const OrderedIntSet& GetAxes() const { return axes_; }
  bool GetKeepDims() const { return keepDims_; }

 private:
  bool allAxes_;
  OrderedIntSet axes_;
  bool keepDims_;
};

#endif  // ZORVA_CORE_GRAPH_CG_OP_REDUCE_SUM_SQUARE_H

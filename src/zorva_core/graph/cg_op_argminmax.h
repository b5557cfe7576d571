// cg_op_argminmax.h - ArgMin and ArgMax: the index of the smallest or
// largest value along one axis.
//
// Attribute keys (tree form / ONNX form), all always written:
//   axis             "axis" INT64 / "axis" INT64 (default 1)
//   keepDims         "keepDims" BOOL / "keepdims" INT64 0 or 1 (default false)
//   selectLastIndex  "selectLastIndex" BOOL / "select_last_index" INT64 (default false)
// With keepDims the output keeps the input's dimensions unchanged (the
// reduced dimension is not set to 1); without, that dimension is dropped.
#ifndef ZORVA_CORE_GRAPH_CG_OP_ARGMINMAX_H
#define ZORVA_CORE_GRAPH_CG_OP_ARGMINMAX_H

#include <cstdint>

#include "zorva_core/graph/cg_operator.h"

class mlCGOperator__ArgMinMax final : public mlCGOperator {
 public:
  // type: CG_OP_ARGMIN or CG_OP_ARGMAX.
  explicit mlCGOperator__ArgMinMax(int32_t type);

  // "axis", "keepDims", "selectLastIndex" in this order; 15 when an add
  // fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t axis, bool keepDims, bool selectLastIndex);

  // 13 for an input without dimensions or an axis outside [-r, r).
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return axis_ != 1 || keepDims_ || selectLastIndex_; }

  int32_t GetAxis() const { return axis_; }
  bool GetKeepDims() const { return keepDims_; }
  bool GetSelectLastIndex() const { return selectLastIndex_; }
  void Set(int32_t axis, bool keepDims, bool selectLastIndex) {
    axis_ = axis;
    keepDims_ = keepDims;
    selectLastIndex_ = selectLastIndex;
  }

 private:
  int32_t axis_;
  bool keepDims_;
  bool selectLastIndex_;
};

#endif  // ZORVA_CORE_GRAPH_CG_OP_ARGMINMAX_H

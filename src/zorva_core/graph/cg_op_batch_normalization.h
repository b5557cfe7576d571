// cg_op_batch_normalization.h - BatchNormalization: the data tensor, then
// scale, bias, mean and variance in; one output of the data's shape.
//
// Both forms use the keys "epsilon" (default 1e-5) and "momentum" (default
// 0.9), FP64, each written only when it differs from its default (NaN
// differs).
#ifndef ZORVA_CORE_GRAPH_CG_OP_BATCH_NORMALIZATION_H
#define ZORVA_CORE_GRAPH_CG_OP_BATCH_NORMALIZATION_H

#include "zorva_core/graph/cg_operator.h"

class mlCGOperator_BatchNormalization final : public mlCGOperator {
 public:
  static constexpr double kDefaultEpsilon = 1e-5;
  static constexpr double kDefaultMomentum = 0.9;

  mlCGOperator_BatchNormalization();

  // "epsilon", then "momentum", non-defaults only; 15 when an add fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, double epsilon, double momentum);

  // 26 for a data tensor of fewer than two dimensions.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // Absent or other-typed keys leave the fields.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // Absent or other-typed keys give the defaults.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override;

  double GetEpsilon() const { return epsilon_; }
  double GetMomentum() const { return momentum_; }
  void Set(double epsilon, double momentum) {
    epsilon_ = epsilon;
    momentum_ = momentum;
  }

 private:
  double epsilon_;
  double momentum_;
};

#endif  // ZORVA_CORE_GRAPH_CG_OP_BATCH_NORMALIZATION_H

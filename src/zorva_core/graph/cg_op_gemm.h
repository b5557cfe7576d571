// cg_op_gemm.h - Gemm and FusedGemm: Y = alpha * A' * B' + beta * C, where
// A' and B' are A and B, transposed when the flags say so; FusedGemm then
// applies an element-wise activation with up to three parameters.
//
// Attribute keys (tree form / ONNX form), written only when not default:
//   alpha   "scaleW" FP64 / "alpha" FP64 (default 1)
//   beta    "scaleB" FP64 / "beta" FP64 (default 1)
//   transA  "transpI" BOOL / "transA" INT64 1
//   transB  "transpW" BOOL / "transB" INT64 1
// FusedGemm only:
//   activation "activationOp" STRING ONNX name / "activation" STRING, always
//              (default Identity; Abs, Cos, Exp, Identity, LogSoftmax, Relu,
//              Sigmoid, Sign, Sin, SoftMax, SoftPlus, SoftSign, Tanh)
//   actAlpha, actBeta, actGamma "act_alpha", "act_beta", "act_gamma" /
//              "activation_alpha", "activation_beta", "activation_gamma", FP64
// A real differs from its default when it is not equal to it (NaN differs).
#ifndef ZORVA_CORE_GRAPH_CG_OP_GEMM_H
#define ZORVA_CORE_GRAPH_CG_OP_GEMM_H

#include <cstdint>

#include "zorva_core/graph/cg_operator.h"

// The output dimensions of a Gemm of A (input 0), B (input 1) and C (input
// 2): 26 (logged) for ranks or sizes that do not fit together.
mlReturnCode _ComputeGemmOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims, bool transA,
                                         bool transB);

// The registry row of an allowed FusedGemm activation by ONNX name (any
// case), or null.
const mlCGOperatorInfo* FindFusedGemmActivation(const char* onnxName);

// The four fields Gemm and FusedGemm share, under the same keys.
class mlCGOperator__GemmFields : public mlCGOperator {
 public:
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;

  double GetAlpha() const { return alpha_; }
  double GetBeta() const { return beta_; }
  bool GetTransA() const { return transA_; }
  bool GetTransB() const { return transB_; }
  void SetGemm(double alpha, double beta, bool transA, bool transB) {
    alpha_ = alpha;
    beta_ = beta;
    transA_ = transA;
    transB_ = transB;
  }

 protected:
  explicit mlCGOperator__GemmFields(int32_t type);
  bool _GemmHasAttributes() const;
  // Tree form: "scaleW", "scaleB" (else 1), "transpI", "transpW" (else false).
  void _ReadGemmTree(const mlParameterTree& tree);
  // ONNX form: "alpha", "beta", "transA", "transB"; absent keeps the field.
  void _ReadGemmOnnx(const mlParameterTree& tree);
  // "alpha", "beta", "transB", "transA" when not default; false when an add
  // fails.
  bool _WriteGemmOnnx(mlParameterTree& tree) const;

  double alpha_;
  double beta_;
  bool transA_;
  bool transB_;
};

class mlCGOperator_Gemm final : public mlCGOperator__GemmFields {
 public:
  mlCGOperator_Gemm();

  // "scaleW", "scaleB", "transpI", "transpW", the non-defaults in this
  // order; 15 when an add fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, double alpha, double beta, bool transA, bool transB);

  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return _GemmHasAttributes(); }
};

class mlCGOperator_FusedGemm final : public mlCGOperator__GemmFields {
 public:
  mlCGOperator_FusedGemm();

  // 27 for an activation without registry row; else the Gemm keys, then
  // "activationOp" (when not Identity), "act_alpha", "act_beta",
  // "act_gamma", the non-defaults; 15 when an add fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, double alpha, double beta, bool transA, bool transB,
                                            int32_t activation, double actAlpha, double actBeta, double actGamma);

  // "activation" must name an allowed activation (13).
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // 27 for an activation without registry row.
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "activationOp" must name a registry row (13) of an allowed activation
  // (13); absent or not a text gives Identity.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override;

  int32_t GetActivation() const { return activation_; }
  double GetActAlpha() const { return actAlpha_; }
  double GetActBeta() const { return actBeta_; }
  double GetActGamma() const { return actGamma_; }
  void SetActivation(int32_t activation, double actAlpha, double actBeta, double actGamma) {
    activation_ = activation;
    actAlpha_ = actAlpha;
    actBeta_ = actBeta;
    actGamma_ = actGamma;
  }

 private:
  int32_t activation_;
  double actAlpha_;
  double actBeta_;
  double actGamma_;
};

#endif  // ZORVA_CORE_GRAPH_CG_OP_GEMM_H

// cg_op_gemm.cpp - Gemm and FusedGemm.
#include "zorva_core/graph/cg_op_gemm.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

using zorva::cg::AddFailed;
using zorva::cg::Differs;

// Logs and returns the code, so each check in the shape computation can refuse in one return
// statement. No operator is logged because the computation is a free function that has none.
mlReturnCode GemmRefusal(const char* message) {
  ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "_ComputeGemmOutputDimension", nullptr, "%s", message);
  return ZORVA_ERROR_CONFIGURATION_INVALID;
}

// Lists the accepted activations one by one, so a newly added operator type is refused by both
// FusedGemm readers until it is named here.
bool IsAllowedActivation(int32_t type) {
  switch (type) {
    case CG_OP_ABS:
    case CG_OP_COS:
    case CG_OP_EXP:
    case CG_OP_IDENTITY:
    case CG_OP_LOGSOFTMAX:
    case CG_OP_RELU:
    case CG_OP_SIGMOID:
    case CG_OP_SIGN:
    case CG_OP_SIN:
    case CG_OP_SOFTMAX:
    case CG_OP_SOFTPLUS:
    case CG_OP_SOFTSIGN:
    case CG_OP_TANH:
      return true;
    default:
      return false;
  }
}

// The tree-form keys of the four shared fields, non-defaults only.
bool WriteGemmTree(mlParameterTree& tree, double alpha, double beta, bool transA, bool transB) {
  // Each pair reads "is the default, or was added", and the chain stops at the first failure. The
  // tree form names the fields by their role: alpha is "scaleW", beta "scaleB", transA "transpI"
  // and transB "transpW".
  return (!Differs(alpha, 1.0) || AddFP64Attribute(tree, "scaleW", alpha)) &&
         (!Differs(beta, 1.0) || AddFP64Attribute(tree, "scaleB", beta)) &&
         (!transA || AddBoolAttribute(tree, "transpI", true)) && (!transB || AddBoolAttribute(tree, "transpW", true));
}

// An FP32 or FP64 scalar or one-element array, or the field unchanged.
void ReadRealIfPresent(const mlParameterTree& tree, const char* name, double* field) {
  *field = zorva::cg::ReadRealAttribute(tree, name, *field);
}

}  // namespace

// Checks that input, weights and bias fit together, then builds the output shape. All three
// entries are read, so a node without bias still needs a third entry, one with no dimensions.
mlReturnCode _ComputeGemmOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims, bool transA,
                                         bool transB) {
  const mlTensorDims& a = inputDims[0];
  const mlTensorDims& b = inputDims[1];
  const mlTensorDims& c = inputDims[2];
  if (a.Count() == 0) return GemmRefusal("The input tensor (1st input) of the Gemm node has an invalid rank.");
  if (b.Count() != 2) return GemmRefusal("The weight matrix (2nd input) of the Gemm node has not rank 2.");
  if (c.Count() > 2) return GemmRefusal("The bias matrix (3rd input) of the Gemm node has an invalid rank.");
  // k is the side of the weight matrix that must match the input, n the width of the output.
  // Weights [4, 8] give k = 4 and n = 8, or k = 8 and n = 4 when transposed.
  const int64_t k = transB ? b[1] : b[0];
  const int64_t n = transB ? b[0] : b[1];
  if (c.Count() > 0) {
    // Reduces the bias shape to one length: [8], [1, 8] and [8, 1] all give 8. A length equal to
    // either side of the weight matrix is accepted.
    const int64_t bias = c.Count() == 1 ? c[0] : (c[0] == 1 ? c[1] : c[0]);
    if (bias != n && bias != k) {
      return GemmRefusal(
          "The weight matrix (2nd input) and bias matrix (3rd input) of the Gemm node do not have matching dimension.");
    }
  }
  // A one-dimensional input counts as a single row, so [4] gives m = 1 and l = 4. With more
  // dimensions, all those after the first are flattened into l: [2, 3, 4] gives m = 2 and l = 12.
  int64_t m = 1;
  int64_t l = a[0];
  if (a.Count() > 1) {
    m = a[0];
    // Unsigned arithmetic: a product of unsized dimensions wraps instead of
    // overflowing; a product outside 32 bits matches no dimension.
    uint64_t product = 1;
    // Going through int64_t first keeps the sign, so a single dimension of -1 comes back as l = -1
    // and can match a weight side of -1.
    for (uint64_t i = 1; i < a.Count(); ++i) product *= static_cast<uint64_t>(static_cast<int64_t>(a[i]));
    l = static_cast<int64_t>(product);
  }
  // Transposing the input swaps which of its sides meets the weights. The range test applies in
  // both cases and also protects the narrowing of l to 32 bits below.
  if (k != (transA ? m : l) || l < INT32_MIN || l > INT32_MAX) {
    return GemmRefusal(
        "The input tensor (1st input) and weight matrix (2nd input) of the Gemm node do not have matching dimension.");
  }
  mlTensorDims& out = outputDims[0];
  out.Clear();
  // A one-dimensional input gives a one-dimensional output: [4] with weights [4, 8] becomes [8].
  if (a.Count() == 1) {
    out.PushBack(static_cast<int32_t>(n));
    return ZORVA_OK;
  }
  // The input side not consumed by the weights leads the output. Input [12, 2] with transA and
  // weights [12, 5] gives [2, 5].
  out.PushBack(static_cast<int32_t>(transA ? l : m));
  out.PushBack(static_cast<int32_t>(n));
  // Pads with ones so the output keeps the input's rank: [2, 3, 4] with weights [12, 5] gives [2,
  // 5, 1].
  for (uint64_t i = 2; i < a.Count(); ++i) out.PushBack(1);
  return ZORVA_OK;
}

const mlCGOperatorInfo* FindFusedGemmActivation(const char* onnxName) {
  const mlCGOperatorInfo* row = FindOperatorInfoByOnnxName(onnxName);
  // Unknown names and known but unsupported operators both give null, so a caller cannot tell them
  // apart. The tree reader needs that distinction and does the two steps itself.
  return row != nullptr && IsAllowedActivation(row->value) ? row : nullptr;
}

// --- Shared fields ------------------------------------------------------------------------

mlCGOperator__GemmFields::mlCGOperator__GemmFields(int32_t type)
    : mlCGOperator(type, 3, 1), alpha_(1.0), beta_(1.0), transA_(false), transB_(false) {}

// Uses the current transpose flags, so attributes must be read before shapes are computed.
mlReturnCode mlCGOperator__GemmFields::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                               mlTensorDimsList& outputDims) {
  return _ComputeGemmOutputDimension(inputDims, outputDims, transA_, transB_);
}

bool mlCGOperator__GemmFields::_GemmHasAttributes() const {
  return Differs(alpha_, 1.0) || Differs(beta_, 1.0) || transA_ || transB_;
}

void mlCGOperator__GemmFields::_ReadGemmTree(const mlParameterTree& tree) {
  // Every field falls back to its fixed default, since the tree writer omits defaults. Reading
  // into a used operator therefore leaves none of its old values.
  alpha_ = zorva::cg::ReadRealAttribute(tree, "scaleW", 1.0);
  beta_ = zorva::cg::ReadRealAttribute(tree, "scaleB", 1.0);
  transA_ = zorva::cg::ReadBoolAttribute(tree, "transpI", false);
  transB_ = zorva::cg::ReadBoolAttribute(tree, "transpW", false);
}

void mlCGOperator__GemmFields::_ReadGemmOnnx(const mlParameterTree& tree) {
  ReadRealIfPresent(tree, "alpha", &alpha_);
  ReadRealIfPresent(tree, "beta", &beta_);
  // The current flag is the fallback, as with the two factors above: an absent key keeps it and an
  // explicit 0 clears it. Because the writer omits defaults, only an operator still at its
  // defaults is restored exactly.
  transA_ = tree.GetValue_int64("transA", transA_ ? 1 : 0, nullptr) != 0;
  transB_ = tree.GetValue_int64("transB", transB_ ? 1 : 0, nullptr) != 0;
}

bool mlCGOperator__GemmFields::_WriteGemmOnnx(mlParameterTree& tree) const {
  // Here transB is added before transA, the reverse of the tree form, which matters to anything
  // that compares key order.
  return (!Differs(alpha_, 1.0) || AddFP64Attribute(tree, "alpha", alpha_)) &&
         (!Differs(beta_, 1.0) || AddFP64Attribute(tree, "beta", beta_)) &&
         (!transB_ || AddInt64Attribute(tree, "transB", 1)) && (!transA_ || AddInt64Attribute(tree, "transA", 1));
}

// --- Gemm ------------------------------------------------------------------------------------

mlCGOperator_Gemm::mlCGOperator_Gemm() : mlCGOperator__GemmFields(CG_OP_GEMM) {}

mlReturnCode mlCGOperator_Gemm::PrepareNodeParameters(mlParameterTree& tree, double alpha, double beta, bool transA,
                                                      bool transB) {
  if (!WriteGemmTree(tree, alpha, beta, transA, transB)) {
    return AddFailed("mlCGOperator_Gemm::PrepareNodeParameters", nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Gemm::ReadFromONNXparameters(const mlParameterTree& tree) {
  // The shared reader reports no errors: absent keys simply leave the fields, so this method
  // always succeeds.
  _ReadGemmOnnx(tree);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Gemm::WriteToONNXparameters(mlParameterTree& tree) const {
  if (!_WriteGemmOnnx(tree)) return AddFailed("mlCGOperator_Gemm::WriteToONNXparameters", this);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Gemm::ReadFromParameterTree(const mlParameterTree& tree) {
  _ReadGemmTree(tree);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Gemm::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, alpha_, beta_, transA_, transB_);
}

// --- FusedGemm -------------------------------------------------------------------------------

mlCGOperator_FusedGemm::mlCGOperator_FusedGemm()
    : mlCGOperator__GemmFields(CG_OP_FUSEDGEMM),
      activation_(CG_OP_IDENTITY),
      actAlpha_(1.0),
      actBeta_(1.0),
      actGamma_(1.0) {}

mlReturnCode mlCGOperator_FusedGemm::PrepareNodeParameters(mlParameterTree& tree, double alpha, double beta,
                                                           bool transA, bool transB, int32_t activation,
                                                           double actAlpha, double actBeta, double actGamma) {
  static const char* const kFunction = "mlCGOperator_FusedGemm::PrepareNodeParameters";
  // Looked up before the first add, so an unknown activation type leaves the tree untouched. The
  // row also supplies the name to store, since the tree holds activations by ONNX name and not by
  // number.
  const mlCGOperatorInfo* row = FindOperatorInfoByType(activation);
  if (row == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The terms after the first are phrased as failures: "differs from the default and could not be
  // added". Identity is left out because the tree reader starts from it.
  if (!WriteGemmTree(tree, alpha, beta, transA, transB) ||
      (activation != CG_OP_IDENTITY && !AddStringAttribute(tree, "activationOp", row->onnxName)) ||
      (Differs(actAlpha, 1.0) && !AddFP64Attribute(tree, "act_alpha", actAlpha)) ||
      (Differs(actBeta, 1.0) && !AddFP64Attribute(tree, "act_beta", actBeta)) ||
      (Differs(actGamma, 1.0) && !AddFP64Attribute(tree, "act_gamma", actGamma))) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

bool mlCGOperator_FusedGemm::HasAttributes() const {
  // Must cover every field the tree writer can emit; a field missing here would make an operator
  // with a non-default value report no attributes.
  return _GemmHasAttributes() || activation_ != CG_OP_IDENTITY || Differs(actAlpha_, 1.0) || Differs(actBeta_, 1.0) ||
         Differs(actGamma_, 1.0);
}

mlReturnCode mlCGOperator_FusedGemm::ReadFromONNXparameters(const mlParameterTree& tree) {
  // An absent name keeps the current activation. A refused name returns before any field is
  // changed, so the operator stays as it was.
  const char* name = tree.GetString("activation");
  if (name != nullptr) {
    const mlCGOperatorInfo* row = FindFusedGemmActivation(name);
    if (row == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlCGOperator_FusedGemm::ReadFromONNXparameters", this,
                   "Unrecognized activation function '%s' found in FusedGemm ONNX operator node.", name);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    activation_ = row->value;
  }
  // Reads the four shared fields, then the three activation parameters, each keeping its value
  // when its key is absent.
  _ReadGemmOnnx(tree);
  ReadRealIfPresent(tree, "activation_alpha", &actAlpha_);
  ReadRealIfPresent(tree, "activation_beta", &actBeta_);
  ReadRealIfPresent(tree, "activation_gamma", &actGamma_);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_FusedGemm::WriteToONNXparameters(mlParameterTree& tree) const {
  static const char* const kFunction = "mlCGOperator_FusedGemm::WriteToONNXparameters";
  const mlCGOperatorInfo* row = FindOperatorInfoByType(activation_);
  if (row == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Unlike the tree form, the activation is written even when it is Identity. The ONNX reader
  // keeps its current activation when the key is absent, so the explicit name is what restores
  // Identity in an operator that held another one.
  if (!AddStringAttribute(tree, "activation", row->onnxName) || !_WriteGemmOnnx(tree) ||
      (Differs(actAlpha_, 1.0) && !AddFP64Attribute(tree, "activation_alpha", actAlpha_)) ||
      (Differs(actBeta_, 1.0) && !AddFP64Attribute(tree, "activation_beta", actBeta_)) ||
      (Differs(actGamma_, 1.0) && !AddFP64Attribute(tree, "activation_gamma", actGamma_))) {
    return AddFailed(kFunction, this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_FusedGemm::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_FusedGemm::ReadFromParameterTree";
  // Set before the lookup, so an absent key means Identity. After a refusal the activation is
  // Identity too, while the other fields still hold their old values.
  activation_ = CG_OP_IDENTITY;
  const char* name = tree.GetString("activationOp");
  if (name != nullptr) {
    // Lookup and support test are separate so that the log tells a name that is not an operator
    // from an operator that cannot be fused.
    const mlCGOperatorInfo* row = FindOperatorInfoByOnnxName(name);
    if (row == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                   "Unrecognized activation operator '%s' found in FusedGemm operator node.", name);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    if (!IsAllowedActivation(row->value)) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                   "Unsupported activation operator '%s' found in FusedGemm operator node.", name);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    activation_ = row->value;
  }
  _ReadGemmTree(tree);
  // The activation parameters fall back to 1.0, the same value the writer compares with before
  // omitting them; the two must change together.
  actAlpha_ = zorva::cg::ReadRealAttribute(tree, "act_alpha", 1.0);
  actBeta_ = zorva::cg::ReadRealAttribute(tree, "act_beta", 1.0);
  actGamma_ = zorva::cg::ReadRealAttribute(tree, "act_gamma", 1.0);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_FusedGemm::WriteToParameterTree(mlParameterTree& tree) const {
  // Five of these arguments are doubles, so a swapped pair would compile without complaint; the
  // order must follow the declaration.
  return PrepareNodeParameters(tree, alpha_, beta_, transA_, transB_, activation_, actAlpha_, actBeta_, actGamma_);
}

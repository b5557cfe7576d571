// cg_op_matmul.cpp - MatMul.
#include "zorva_core/graph/cg_op_matmul.h"

#include "zorva_core/core/message_log.h"

mlCGOperator_MatMul::mlCGOperator_MatMul() : mlCGOperator__WithoutAttributes(CG_OP_MATMUL, 2, 1) {}

// Each operand is reduced to a row and a column size, the inner sizes are compared and the outer
// ones form the result. A [3, 4] and B [4, 5] give m 3, k1 4, k2 4, n 5 and so [3, 5]. outputDims
// is touched only after the checks have passed.
mlReturnCode mlCGOperator_MatMul::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                          mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator_MatMul::_ComputeOutputDimension";
  const mlTensorDims& a = inputDims[0];
  const mlTensorDims& b = inputDims[1];
  if (a.Count() == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "The input tensor (1st input) of the MatMul node has an invalid rank.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (b.Count() == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "The input tensor (2nd input) of the MatMul node has an invalid rank.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Past this point both ranks are 1 or 2, which the two-way choices below rely on.
  if (a.Count() > 2 || b.Count() > 2) {
    ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this,
                 "The input tensors of the MatMul node use stacks of matrices and broadcasting, which are currently "
                 "not supported.");
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  // A vector is one row on the left and one column on the right: [4] times [4, 5] gives [1, 5].
  const int32_t m = a.Count() == 2 ? a[0] : 1;
  const int32_t k1 = a.Count() == 2 ? a[1] : a[0];
  const int32_t k2 = b[0];
  const int32_t n = b.Count() == 2 ? b[1] : 1;
  if (k1 != k2) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "The input tensor dimensions of the MatMul node are incompatible.");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  mlTensorDims& out = outputDims[0];
  out.Clear();
  out.PushBack(m);
  out.PushBack(n);
  return ZORVA_OK;
}

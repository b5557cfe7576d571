// cg_op_matmul.h - MatMul: the plain product of two matrices (or a matrix
// and a vector), without attributes.
//
// Every MatMul node carries an empty "Attributes" subtree in the tree form
// (HasAttributes is always true); its attribute operations read and write
// nothing.
#ifndef ZORVA_CORE_GRAPH_CG_OP_MATMUL_H
#define ZORVA_CORE_GRAPH_CG_OP_MATMUL_H

#include "zorva_core/graph/cg_operator.h"

class mlCGOperator_MatMul final : public mlCGOperator__WithoutAttributes {
 public:
  mlCGOperator_MatMul();

  // Always two output dimensions [M, N]; 26 for an operand without
  // dimensions or inner sizes that differ, 9 for more than two dimensions.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  bool HasAttributes() const override { return true; }
};

#endif  // ZORVA_CORE_GRAPH_CG_OP_MATMUL_H

// cg_op_svm.h - the SVMClassifier and SVMRegressor graph operators.
//
// The operator registry creates them through the two factories below (an
// attribute tree or null in, a new operator with its defaults or null out;
// the caller owns it).
#ifndef ZORVA_CORE_GRAPH_CG_OP_SVM_H
#define ZORVA_CORE_GRAPH_CG_OP_SVM_H

#include "zorva_core/graph/cg_operator.h"

mlCGOperator* CreateCGOperator_SVMClassifier(const mlParameterTree* tree);
mlCGOperator* CreateCGOperator_SVMRegressor(const mlParameterTree* tree);

#endif  // ZORVA_CORE_GRAPH_CG_OP_SVM_H

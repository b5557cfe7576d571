// cg_op_svm.cpp - the SVM operators' factories.
#include "zorva_core/graph/cg_op_svm.h"

// The SVM operators are not built yet: no operator, so a graph naming one
// is refused where its node would be added.
mlCGOperator* CreateCGOperator_SVMClassifier(const mlParameterTree* /*tree*/) { return nullptr; }
mlCGOperator* CreateCGOperator_SVMRegressor(const mlParameterTree* /*tree*/) { return nullptr; }

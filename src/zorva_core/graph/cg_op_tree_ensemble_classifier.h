// cg_op_tree_ensemble_classifier.h - the TreeEnsembleClassifier and
// TreeEnsembleRegressor graph operators.
//
// The operator registry creates them through the two factories below (an
// attribute tree or null in, a new operator with its defaults or null out;
// the caller owns it).
#ifndef ZORVA_CORE_GRAPH_CG_OP_TREE_ENSEMBLE_CLASSIFIER_H
#define ZORVA_CORE_GRAPH_CG_OP_TREE_ENSEMBLE_CLASSIFIER_H

#include "zorva_core/graph/cg_operator.h"

mlCGOperator* CreateCGOperator_TreeEnsembleClassifier(const mlParameterTree* tree);
mlCGOperator* CreateCGOperator_TreeEnsembleRegressor(const mlParameterTree* tree);

#endif  // ZORVA_CORE_GRAPH_CG_OP_TREE_ENSEMBLE_CLASSIFIER_H

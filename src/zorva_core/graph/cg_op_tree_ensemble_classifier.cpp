// cg_op_tree_ensemble_classifier.cpp - the tree-ensemble operators' factories.
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"

// The tree-ensemble operators are not built yet: no operator, so a graph
// naming one is refused where its node would be added.
mlCGOperator* CreateCGOperator_TreeEnsembleClassifier(const mlParameterTree* /*tree*/) { return nullptr; }
mlCGOperator* CreateCGOperator_TreeEnsembleRegressor(const mlParameterTree* /*tree*/) { return nullptr; }

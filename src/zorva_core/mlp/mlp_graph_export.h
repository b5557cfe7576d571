// mlp_graph_export.h - the MLP engines' export into a computational graph.
//
// FPxxEngine::ExportToComputationalGraph (mlp_graph_export.cpp) rewrites a
// trained network as one Gemm node per layer (MatMul without bias), an
// activation node per layer whose activation is not the identity, and
// Scaler nodes for the model's I/O transformation. The weights become FP32
// initializers in the graph's memory pool, transposed ([width, neurons]).
#ifndef ZORVA_CORE_MLP_MLP_GRAPH_EXPORT_H
#define ZORVA_CORE_MLP_MLP_GRAPH_EXPORT_H

#include <cstdint>

namespace MlpNeuralNetwork {

// The graph operator (a CG_OP_ value) of an activation code, CG_OP_IDENTITY
// for ACT_FN_IDENTITY; 0 for a code without operator.
int32_t TranslateActFnToOperatorType(uint32_t activationFunction);

}  // namespace MlpNeuralNetwork

#endif  // ZORVA_CORE_MLP_MLP_GRAPH_EXPORT_H

// cg_export_io_transformation.h - a model's I/O transformation as Scaler
// nodes around an engine's exported graph.
//
// The graph input is the FP32 edge "input"; when the input is transformed,
// the Scaler node "input_scaler" turns it into "scaled_input". When the
// output is transformed, "output_scaler" turns the engine's last edge into
// "scaled_output". A transformation x' = a * x + b becomes the Scaler
// (x - offset) * scale with scale = a and offset = -b / a.
//
// The engine calls the input function, adds its own nodes from the current
// edge on, then calls the output function with the edge it ended on. Batch
// shape gives the dimensions [1, n], otherwise [n]. Errors are logged under
// the function's name and returned: 15 for an edge or node that cannot be
// added (an edge "input" present already included), 13 for a
// transformation that holds fewer than n elements or a scaling of 0 (its
// offset would be infinite), SetInitData's refusal.
#ifndef ZORVA_CORE_GRAPH_CG_EXPORT_IO_TRANSFORMATION_H
#define ZORVA_CORE_GRAPH_CG_EXPORT_IO_TRANSFORMATION_H

#include <cstdint>

#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/graph/computational_graph.h"

class mlIOTransformation;

namespace Zorva {
namespace _impl {
namespace CG {
namespace Export {

// Adds "input" (and the input Scaler); sets the current edge and its name.
mlReturnCode ExportInputIOtrafoToComputationalGraph(mlCompGraph& graph, const mlIOTransformation& transformation,
                                                    uint32_t inputDimension, mlCompGraph::TensorEdge** currentEdge,
                                                    FixedText64& currentName, bool batchShape);
// Adds the output Scaler from the current edge (which then moves to
// "scaled_output") and dimensions the current edge.
mlReturnCode ExportOutputIOtrafoToComputationalGraph(mlCompGraph& graph, const mlIOTransformation& transformation,
                                                     uint32_t outputDimension, mlCompGraph::TensorEdge** currentEdge,
                                                     FixedText64& currentName, bool batchShape);

}  // namespace Export
}  // namespace CG
}  // namespace _impl
}  // namespace Zorva

#endif  // ZORVA_CORE_GRAPH_CG_EXPORT_IO_TRANSFORMATION_H

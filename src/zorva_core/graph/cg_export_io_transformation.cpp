// cg_export_io_transformation.cpp - I/O transformations as Scaler nodes.
#include "zorva_core/graph/cg_export_io_transformation.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/model/io_transformation.h"

namespace Zorva {
namespace _impl {
namespace CG {
namespace Export {

namespace {

// Puts a model's input and output transformations around an engine's graph as Scaler nodes. The
// input function opens the graph and leaves the current edge and its name for the engine to build
// on; the output function takes over the edge the engine ended on and gives the final edge its
// shape. Both use AddScaler, which differs between the sides only by the texts in a ScalerSide.
// The edge pointer and the name travel together and must describe the same edge, since nodes are
// linked by name while shapes are set through the pointer.
constexpr const char* kInputFunction = "Zorva::_impl::CG::Export::ExportInputIOtrafoToComputationalGraph";
constexpr const char* kOutputFunction = "Zorva::_impl::CG::Export::ExportOutputIOtrafoToComputationalGraph";

// Logs and returns the code in one expression. The message is passed as an argument to "%s", so a
// percent sign in it is not read as a format.
mlReturnCode Fail(mlReturnCode code, const char* function, const char* message) {
  ML_LOG_ERROR(code, function, nullptr, "%s", message);
  return code;
}

// Shape(3, true) gives [1, 3] and Shape(3, false) gives [3].
mlTensorDims Shape(uint32_t n, bool batchShape) {
  mlTensorDims dims;
  if (batchShape) dims.PushBack(1);
  dims.PushBack(static_cast<int32_t>(n));
  return dims;
}

// The Scaler's scale (a) and subtractive offset (-b / a) of the first n
// elements of a record. 13 when the record holds fewer or a scaling is 0.
mlReturnCode ScalerVectors(const mlIOTransformation::Transformation& record, uint32_t n, mlVector<double>& scale,
                           mlVector<double>& offset, const char* function) {
  // Both vectors are checked, as either could be the shorter one; the log names the smaller count.
  // Longer records are accepted and their extra elements ignored.
  if (record.scalings.Count() < n || record.offsets.Count() < n) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function, nullptr,
                 "The I/O transformation holds %u elements, %u are needed.",
                 static_cast<unsigned>(record.offsets.Count() < record.scalings.Count() ? record.offsets.Count()
                                                                                        : record.scalings.Count()),
                 n);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  scale.Resize(n);
  offset.Resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double a = record.scalings[i];
    // Tested before the division below. Elements handled earlier are already written by then, so
    // the vectors are usable only when ZORVA_OK is returned.
    if (a == 0.0) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function, nullptr,
                   "The I/O transformation scales element %u by 0, which no 'Scaler' offset can express.", i);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    scale[i] = a;
    // With a = 2 and b = 6 the offset is -3, and the Scaler computes (x + 3) * 2 = 2x + 6; x = 1
    // gives 8 either way.
    offset[i] = -record.offsets[i] / a;
  }
  return ZORVA_OK;
}

// The Scaler node `node` from the current edge to the new edge `output`
// (then current), with its attribute tree named `treeName`.
struct ScalerSide {
  // The exported function under whose name errors are logged.
  const char* function;
  // Names the new edge, and becomes the current name once the node is in place.
  const char* output;
  const char* node;
  const char* treeName;
  const char* edgeMessage;
  const char* prepareMessage;
};

mlReturnCode AddScaler(mlCompGraph& graph, const mlIOTransformation::Transformation& record, uint32_t n,
                       const ScalerSide& side, mlCompGraph::TensorEdge** currentEdge, FixedText64& currentName) {
  // If a later step fails, this edge stays in the graph while the current edge and name still
  // describe the old one.
  mlCompGraph::TensorEdge* scaled = graph.AddTensorEdge(side.output, true);
  if (scaled == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, side.function, side.edgeMessage);
  mlVector<double> scale;
  mlVector<double> offset;
  const mlReturnCode vectors = ScalerVectors(record, n, scale, offset, side.function);
  if (vectors != ZORVA_OK) return vectors;
  mlParameterTree attributes(side.treeName);
  if (mlCGOperator_Scaler::PrepareNodeParameters(attributes, scale, offset) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, side.function, side.prepareMessage);
  }
  // One input and one output, given by name; the input is the edge that was current on entry.
  mlVector<FixedText64> inputs(1, currentName);
  mlVector<FixedText64> outputs(1, FixedText64(side.output));
  if (graph.AddNode(side.node, CG_OP_SCALER, inputs, outputs, &attributes) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, side.function, "Could not create activation function operator.");
  }
  *currentEdge = scaled;
  // Edge and name move on only here, after the node was added, so a failure cannot leave them
  // pointing to an edge that no node feeds.
  currentName = side.output;
  return ZORVA_OK;
}

}  // namespace

mlReturnCode ExportInputIOtrafoToComputationalGraph(mlCompGraph& graph, const mlIOTransformation& transformation,
                                                    uint32_t inputDimension, mlCompGraph::TensorEdge** currentEdge,
                                                    FixedText64& currentName, bool batchShape) {
  currentName = "input";
  mlCompGraph::TensorEdge* input = graph.AddTensorEdge(currentName, true);
  if (input == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, kInputFunction, "Could not allocate input edge.");
  // Only shape and type are set, with no values: the null pointer and the 0 stand for absent data.
  const mlReturnCode code = input->SetInitData(Shape(inputDimension, batchShape), PARAM_TYPE_FP32, nullptr, 0);
  if (code != ZORVA_OK) return code;
  *currentEdge = input;
  // Without an input transformation the engine connects straight to "input". Otherwise the
  // Scaler's edge becomes current; its shape is not set here.
  if (!transformation.input.IsSet()) return ZORVA_OK;

  static const ScalerSide kInputSide = {kInputFunction,
                                        "scaled_input",
                                        "input_scaler",
                                        "Input trafo",
                                        "Could not allocate scaled input edge.",
                                        "Could not prepare input 'Scaler' parameters."};
  return AddScaler(graph, transformation.input, inputDimension, kInputSide, currentEdge, currentName);
}

mlReturnCode ExportOutputIOtrafoToComputationalGraph(mlCompGraph& graph, const mlIOTransformation& transformation,
                                                     uint32_t outputDimension, mlCompGraph::TensorEdge** currentEdge,
                                                     FixedText64& currentName, bool batchShape) {
  // Without an output transformation the engine's last edge stays current and is the one that gets
  // the shape below.
  if (transformation.output.IsSet()) {
    static const ScalerSide kOutputSide = {kOutputFunction,
                                           "scaled_output",
                                           "output_scaler",
                                           "Output trafo",
                                           "Could not allocate scaled output edge.",
                                           "Could not prepare output 'Scaler' parameters."};
    const mlReturnCode code =
        AddScaler(graph, transformation.output, outputDimension, kOutputSide, currentEdge, currentName);
    if (code != ZORVA_OK) return code;
  }
  // Can only trigger when no Scaler was added, because a successful AddScaler always leaves a
  // non-null edge.
  if (*currentEdge == nullptr) return Fail(ZORVA_ERROR_INVALID_PARAMETERS, kOutputFunction, "There is no output edge.");
  // Comes last so that the shape goes to the edge that ends the graph, "scaled_output" or the
  // engine's own.
  return (*currentEdge)->SetInitData(Shape(outputDimension, batchShape), PARAM_TYPE_FP32, nullptr, 0);
}

}  // namespace Export
}  // namespace CG
}  // namespace _impl
}  // namespace Zorva

// mlp_graph_export.cpp - the MLP engines' ExportToComputationalGraph.
#include "zorva_core/mlp/mlp_graph_export.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/graph/cg_export_io_transformation.h"
#include "zorva_core/graph/cg_operator.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/mlp/activation_function.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/model/auxiliary_specs.h"

namespace MlpNeuralNetwork {

// Turns a working MLP engine into a computational graph, built as one chain of named edges. The
// input transformation supplies the first edge; each layer then adds its weight product, with bias
// if used, and its activation, and the output transformation ends the chain. The variables current
// and currentName hold the latest result, so every step must read them before replacing them.
// Initializer data is taken from the graph's own pool, and activation codes are mapped to
// operators, with 0 as the refusal. Dimensions and end points are checked last, when all nodes
// exist.
int32_t TranslateActFnToOperatorType(uint32_t activationFunction) {
  switch (activationFunction) {
    case ACT_FN_ABS:
      return CG_OP_ABS;
    case ACT_FN_COS:
      return CG_OP_COS;
    case ACT_FN_EXP:
      return CG_OP_EXP;
    case ACT_FN_IDENTITY:
      return CG_OP_IDENTITY;
    case ACT_FN_LOGSOFTMAX:
      return CG_OP_LOGSOFTMAX;
    case ACT_FN_RELU:
      return CG_OP_RELU;
    case ACT_FN_SIGN:
      return CG_OP_SIGN;
    case ACT_FN_SIGMOID:
      return CG_OP_SIGMOID;
    case ACT_FN_SIN:
      return CG_OP_SIN;
    case ACT_FN_SOFTMAX:
      return CG_OP_SOFTMAX;
    case ACT_FN_SOFTPLUS:
      return CG_OP_SOFTPLUS;
    case ACT_FN_SOFTSIGN:
      return CG_OP_SOFTSIGN;
    case ACT_FN_TANH:
      return CG_OP_TANH;
    default:
      return 0;
  }
}

namespace {

// LayerName("weights_", 2) gives "weights_2". The longest prefix used here, "activation_", plus
// ten digits takes 21 characters, well within the 64 bytes.
FixedText64 LayerName(const char* word, uint32_t layer, const char* suffix = "") {
  char text[64];
  zorva::FormatText(text, sizeof text, "%s%u%s", word, layer, suffix);
  return FixedText64(text);
}

// `count` floats from the graph's pool, or null (also for a size the pool's
// 32-bit sizes cannot express).
float* AllocateFloats(mlCompGraph& graph, uint64_t count) {
  // Counted in 64 bits so that the limit can be tested before narrowing: 1073741823 floats are
  // 4294967292 bytes and pass, one more float makes 4294967296 and is refused. A count of 0 also
  // gives null, so a layer without inputs or neurons ends the export as an allocation failure.
  const uint64_t bytes = count * sizeof(float);
  if (count == 0 || bytes > UINT32_MAX) return nullptr;
  return static_cast<float*>(graph.GetMemoryPool()->Allocate(static_cast<uint32_t>(bytes), alignof(float), mlString()));
}

// An FP32 initializer edge named `name` holding `data`; false when the edge
// exists or its data is refused.
bool AddInitializer(mlCompGraph& graph, const FixedText64& name, int32_t rows, int32_t columns, const float* data) {
  mlCompGraph::TensorEdge* edge = graph.AddTensorEdge(name, true);
  mlTensorDims dims;
  dims.PushBack(rows);
  dims.PushBack(columns);
  // A 3 x 2 initializer has 24 bytes. Narrowing the size to 32 bits below loses nothing, because
  // the callers' data comes from AllocateFloats, which has already limited the same product.
  const uint64_t bytes = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) * sizeof(float);
  return edge != nullptr && edge->SetInitData(dims, PARAM_TYPE_FP32, data, static_cast<uint32_t>(bytes)) == ZORVA_OK;
}

// The list keeps the argument order, which is the operator's input order: data, weights, then
// bias. A null pointer leaves its name out.
mlVector<FixedText64> Names(const FixedText64& a, const FixedText64* b = nullptr, const FixedText64* c = nullptr) {
  mlVector<FixedText64> names;
  names.PushBack(a);
  if (b != nullptr) names.PushBack(*b);
  if (c != nullptr) names.PushBack(*c);
  return names;
}

}  // namespace

template <typename T, class Matrix>
mlReturnCode FPxxEngine<T, Matrix>::ExportToComputationalGraph(mlCompGraph& graph) const {
  const char* function = _LogName("ExportToComputationalGraph", false);
  // Logs the message and hands the code back, so each refusal below is a single return statement.
  const auto fail = [this, function](mlReturnCode code, const char* message) {
    ML_LOG_ERROR(code, function, this, "%s", message);
    return code;
  };
  // The state and the owning model are checked before the graph is touched, so a refusal here
  // leaves the caller's graph as it was.
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, function, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlMachineLearningModel* model = GetOwningModel();
  if (model == nullptr) {
    return fail(ZORVA_ERROR_CURRUPTED_DATA, "Could not retrieve parent machine learning model container.");
  }
  const mlIOTransformation& transformation = model->GetAuxiliarySpecs().GetIOTransformation();
  // From here on the old contents are gone, and a later failure returns with the graph only partly
  // built.
  graph.Clear();

  using namespace Zorva::_impl::CG::Export;
  mlCompGraph::TensorEdge* current = nullptr;
  FixedText64 currentName;
  // Fills current and currentName with the edge that the first layer reads. A failure is passed on
  // without a further log entry here.
  mlReturnCode code =
      ExportInputIOtrafoToComputationalGraph(graph, transformation, inputDim_, &current, currentName, true);
  if (code != ZORVA_OK) return code;

  // With bias, each weight row has one extra column at its end. A layer with 3 inputs then has 4
  // columns: width is 3, and column 3 holds the bias.
  const uint32_t bias = usesBias_ ? 1 : 0;
  for (uint32_t l = 0; l < weights_.Count(); ++l) {
    const uint32_t n = l + 1;
    const int32_t op = TranslateActFnToOperatorType(activationCodes_[l]);
    // Tested before anything is added for this layer, though earlier layers are already in the
    // graph.
    if (op == 0) return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not recognize MLP activation function.");
    const Matrix& w = weights_[l];
    const uint32_t width = w.Columns() - bias;
    const uint32_t neurons = w.Rows();

    // Element (i, j) of the initializer is weight (j, i): the graph
    // multiplies rows of inputs from the left.
    float* weights = AllocateFloats(graph, static_cast<uint64_t>(width) * neurons);
    if (weights == nullptr) return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate weights memory.");
    // Transposes while copying. With width 3 and 2 neurons, the weight of neuron 1 for input 2
    // goes to index 2 * 2 + 1 = 5. Weights of a double engine are rounded to float here.
    for (uint32_t j = 0; j < neurons; ++j) {
      const T* row = w.Row(j);
      for (uint32_t i = 0; i < width; ++i) weights[static_cast<uint64_t>(i) * neurons + j] = static_cast<float>(row[i]);
    }
    const FixedText64 weightsName = LayerName("weights_", n);
    if (!AddInitializer(graph, weightsName, static_cast<int32_t>(width), static_cast<int32_t>(neurons), weights)) {
      return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not create tensor edge for weights.");
    }
    const FixedText64 layerName = LayerName("layer_", n);
    if (graph.AddTensorEdge(layerName, true) == nullptr) {
      return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not create output edge.");
    }
    const FixedText64 nodeName = LayerName("mlp_layer_", n);
    mlCompGraph::ComputationNode* node = nullptr;
    // The bias becomes a 1 x neurons initializer, one value per neuron, which Gemm adds to every
    // row of the product. Without bias a plain matrix product is enough.
    if (usesBias_) {
      float* biasData = AllocateFloats(graph, neurons);
      if (biasData == nullptr) return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate bias memory.");
      for (uint32_t j = 0; j < neurons; ++j) biasData[j] = static_cast<float>(w.Row(j)[width]);
      const FixedText64 biasName = LayerName("bias_", n);
      if (!AddInitializer(graph, biasName, 1, static_cast<int32_t>(neurons), biasData)) {
        return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not create tensor edge for bias.");
      }
      node =
          graph.AddNode(nodeName, CG_OP_GEMM, Names(currentName, &weightsName, &biasName), Names(layerName), nullptr);
    } else {
      node = graph.AddNode(nodeName, CG_OP_MATMUL, Names(currentName, &weightsName), Names(layerName), nullptr);
    }
    if (node == nullptr) return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate operator node.");
    // The layer's output becomes the input of whatever follows. The edge pointer and the name must
    // change together, since the output transformation takes both.
    current = graph.FindTensorEdge(layerName.CStr());
    currentName = layerName;

    // An identity activation adds no node, and the chain goes on from the layer's own edge.
    // Otherwise layer 2 gets a node "activation_2" that reads "layer_2" and writes "layer_2_act".
    if (op != CG_OP_IDENTITY) {
      FixedText64 activated = layerName;
      activated.Append("_act");
      if (graph.AddTensorEdge(activated, true) == nullptr) {
        return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not create activation function output edge.");
      }
      if (graph.AddNode(LayerName("activation_", n), op, Names(layerName), Names(activated), nullptr) == nullptr) {
        return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not create activation function operator.");
      }
      current = graph.FindTensorEdge(activated.CStr());
      currentName = activated;
    }
  }

  // Continues from the last layer's edge, or from the input transformation's edge if there are no
  // layers.
  code = ExportOutputIOtrafoToComputationalGraph(graph, transformation, outputDim_, &current, currentName, true);
  if (code != ZORVA_OK) return code;
  // Runs after the last node is added, because the dimensions of an edge depend on the nodes
  // before it.
  if (!graph.ComputeTensorDimensions()) {
    return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not compute tensor dimensions in MLP output.");
  }
  if (!graph.HasInputsAndOutputs()) {
    return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not validate exported MLP computational graph.");
  }
  return ZORVA_OK;
}

// The member's body is in this source file, so both element types are instantiated here for
// callers elsewhere.
template mlReturnCode FPxxEngine<float, RowMajorMatrixFP32>::ExportToComputationalGraph(mlCompGraph& graph) const;
template mlReturnCode FPxxEngine<double, RowMajorMatrixFP64>::ExportToComputationalGraph(mlCompGraph& graph) const;

}  // namespace MlpNeuralNetwork

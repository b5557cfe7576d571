// svm_fp64_engine_export.cpp - the SVM engine as a computational graph: an SVM classifier or regressor node.
//
// "input" [-1, input dimension] (FP32), the model's input transformation
// as the Scaler "input_scaler" into "scaled_input", then the node
// "svm_classifier" (outputs "output" [-1, 1] INT64 labels and
// "output_probabilities" or "output_raw_values" [-1, k] FP32) or
// "svm_regressor" (output "output" [-1, 1] FP32) holding the model's
// arrays: support vectors dense, coefficients row after row, rho negated
// (the operators add it where libsvm subtracts it).
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_export_io_transformation.h"
#include "zorva_core/graph/cg_op_svm.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/svm/svm_configuration.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_node_conversion.h"

namespace SupportVectorMachine {
namespace {

const char* const kExportFunction = "SupportVectorMachine::FP64Engine::ExportToComputationalGraph";

// Logs the failure under the export's name and hands the code back, so a refusal fits in one
// return statement. The text goes through "%s", so a percent sign in a message is not read as a
// format.
mlReturnCode Fail(mlReturnCode code, const void* instance, const char* message = nullptr) {
  if (message == nullptr) {
    ML_LOG_ERROR(code, kExportFunction, instance);
  } else {
    ML_LOG_ERROR(code, kExportFunction, instance, "%s", message);
  }
  return code;
}

// A batch of rows of `columns` values: [-1, columns].
mlTensorDims BatchDims(uint32_t columns) {
  mlTensorDims dims(2);
  dims[0] = -1;
  dims[1] = static_cast<int32_t>(columns);
  return dims;
}

}  // namespace

// Builds the graph from the input side to the output side: the transformation's edges, the model's
// arrays in dense form, the attribute tree, the output edges and last the SVM node. Nothing is
// undone when a later step fails, so the graph is only usable when the answer is ZORVA_OK.
mlReturnCode FP64Engine::ExportToComputationalGraph(mlCompGraph& graph) const {
  // Tested before Clear, so an engine in an error state leaves the caller's graph untouched.
  if (status_ != ZORVA_OK) return Fail(ZORVA_ERROR_WRONG_STATE_OR_MODE, this);
  graph.Clear();
  // The node needs the model's classes and support vectors, as the writer
  // does (which answers 16 without a model too).
  if (model_ == nullptr) return Fail(ZORVA_ERROR_WRONG_STATE_OR_MODE, this, "The SVM engine holds no model to export.");
  const svm_model& m = *model_;
  // Must come before the casts to unsigned, where -1 would become 4294967295, and before k - 1 is
  // used as a row count.
  if (m.nr_class < 2 || m.l < 1) return Fail(ZORVA_ERROR_CURRUPTED_DATA, this);
  const uint32_t k = static_cast<uint32_t>(m.nr_class);
  const uint32_t l = static_cast<uint32_t>(m.l);
  const mlMachineLearningModel* owner = GetOwningModel();
  if (owner == nullptr) {
    return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Could not retrieve parent machine learning model container.");
  }

  // Both are filled by the transformation export. The name is that of the edge its last step ends
  // in, and it becomes the SVM node's only input further down.
  mlCompGraph::TensorEdge* current = nullptr;
  FixedText64 currentName;
  mlReturnCode rc = Zorva::_impl::CG::Export::ExportInputIOtrafoToComputationalGraph(
      graph, owner->GetAuxiliarySpecs().GetIOTransformation(), inputDim_, &current, currentName, true);
  if (rc != ZORVA_OK) return rc;
  // The samples come in batches of any size.
  rc = graph.FindTensorEdge("input")->SetInitData(BatchDims(inputDim_), PARAM_TYPE_FP32, nullptr, 0);
  if (rc != ZORVA_OK) return rc;

  // The cast gives null both for a missing configuration and for one of another kind, so one test
  // covers both.
  const auto* configuration = dynamic_cast<const Configuration*>(owner->GetConfiguration());
  if (configuration == nullptr) return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Could not retrieve model configuration.");
  // The kernel codes of the configuration and the operators are the same.
  const int32_t kernel = configuration->GetKernelFunction();
  // The code is handed to the operator unchanged, so a kernel outside the range from linear to
  // sigmoid has to stop here.
  if (kernel < KERNEL_FN_LINEAR || kernel > KERNEL_FN_SIGMOID) return Fail(ZORVA_ERROR_CURRUPTED_DATA, this);

  RowMajorMatrixFP64Packed dense;
  if (!SparseNodesToDense(m.SV, l, inputDim_, dense)) return Fail(ZORVA_ERROR_CURRUPTED_DATA, this);
  // The product is taken in 64 bits: 100000 vectors of 50000 inputs make 5000000000 values, more
  // than 32 bits can count.
  mlVector<double> vectors(uint64_t(l) * inputDim_);
  for (uint32_t i = 0; i < l; ++i) {
    // Row after row: with 4 inputs, component 1 of vector 2 lands at 2 * 4 + 1 = 9.
    for (uint32_t j = 0; j < inputDim_; ++j) vectors[uint64_t(i) * inputDim_ + j] = dense.At(i, j);
  }
  // Each support vector has one coefficient against each of the other classes. With k = 3 and l =
  // 5 that is 2 rows of 5, and row 1 starts at index 5.
  mlVector<double> coefficients(uint64_t(k - 1) * l);
  for (uint32_t r = 0; r + 1 < k; ++r) {
    for (uint32_t i = 0; i < l; ++i) coefficients[uint64_t(r) * l + i] = m.sv_coef[r][i];
  }
  // One constant for each pair of classes: k = 4 gives 4 * 3 / 2 = 6, and k = 2 gives the single
  // constant of a regression or one-class model.
  const uint64_t pairs = uint64_t(k) * (k - 1) / 2;
  mlVector<double> rho(pairs);
  for (uint64_t p = 0; p < pairs; ++p) rho[p] = -m.rho[p];

  const int32_t type = configuration->GetOperationType();
  // A range test, which relies on the supported type codes lying between these two without gaps.
  if (type < SVM_TYPE_C_CLASSIFIER || type > SVM_TYPE_NU_REGRESSION) {
    return Fail(ZORVA_ERROR_NOT_IMPLEMENTED, this, "The SVM operation type is incompatible with ONNX SVM export.");
  }
  const bool classifier = IsClassifierType(type);
  // Both arrays are needed; with just one of them a classifier is exported with raw values. The
  // regressor branch does not look at this.
  const bool probabilities = m.probA != nullptr && m.probB != nullptr;
  mlParameterTree attributes("SVMnode");
  if (classifier) {
    if (m.nSV == nullptr) return Fail(ZORVA_ERROR_CURRUPTED_DATA, this);
    mlVector<int32_t> perClass(m.nSV, m.nSV + k);
    mlVector<int64_t> labels(k);
    // Without stored labels the classes are numbered from 1, so k = 3 gives 1, 2, 3. The labels
    // are widened to 64 bits to match the INT64 output edge.
    for (uint32_t c = 0; c < k; ++c) labels[c] = m.label != nullptr ? m.label[c] : int64_t(c) + 1;
    // Kept as named vectors because their addresses are passed on below; when there are no
    // probabilities they stay empty and null is passed in their place.
    const mlVector<double> probA = probabilities ? mlVector<double>(m.probA, m.probA + pairs) : mlVector<double>();
    const mlVector<double> probB = probabilities ? mlVector<double>(m.probB, m.probB + pairs) : mlVector<double>();
    rc = mlCGOperator_SVM_Classifier::PrepareNodeParameters(
        attributes, static_cast<int32_t>(inputDim_), static_cast<int32_t>(l), kernel, m.param.gamma, m.param.coef0,
        m.param.degree, SVM_POST_TRANSFORM_NONE, vectors, coefficients, rho, perClass, labels,
        probabilities ? &probA : nullptr, probabilities ? &probB : nullptr);
  } else {
    // A one-class model goes through the regressor too, marked by the last argument. It needs no
    // labels or counts per class.
    rc = mlCGOperator_SVM_Regressor::PrepareNodeParameters(
        attributes, static_cast<int32_t>(inputDim_), static_cast<int32_t>(l), kernel, m.param.gamma, m.param.coef0,
        m.param.degree, SVM_POST_TRANSFORM_NONE, vectors, coefficients, rho, type == SVM_TYPE_ONE_CLASS);
  }
  if (rc != ZORVA_OK) return rc;

  mlCompGraph::TensorEdge* output = graph.AddTensorEdge("output", true);
  if (output == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate output edge.");
  const mlVector<FixedText64> inputs(1, currentName);
  // The order matters: the label or regression value comes first, and a classifier's scores are
  // appended as the second output.
  mlVector<FixedText64> outputs(1, FixedText64("output"));
  const char* nodeName = "svm_regressor";
  int32_t nodeType = CG_OP_SVM_REGRESSOR;
  if (!classifier) {
    rc = output->SetInitData(BatchDims(1), PARAM_TYPE_FP32, nullptr, 0);
  } else {
    const char* scoresName = probabilities ? "output_probabilities" : "output_raw_values";
    mlCompGraph::TensorEdge* scores = graph.AddTensorEdge(scoresName, true);
    if (scores == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate output edge.");
    outputs.PushBack(FixedText64(scoresName));
    rc = output->SetInitData(BatchDims(1), PARAM_TYPE_INT64, nullptr, 0);
    if (rc == ZORVA_OK) rc = scores->SetInitData(BatchDims(k), PARAM_TYPE_FP32, nullptr, 0);
    nodeName = "svm_classifier";
    nodeType = CG_OP_SVM_CLASSIFIER;
  }
  if (rc != ZORVA_OK) return rc;
  // The node is added once its output edges have their type and shape; a classifier is wired to
  // two of them, a regressor to one.
  if (graph.AddNode(nodeName, nodeType, inputs, outputs, &attributes) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate SVM node.");
  }
  return ZORVA_OK;
}

}  // namespace SupportVectorMachine

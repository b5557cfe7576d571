// clustering_graph_export.cpp - a k-means engine as ReduceSumSquare, Gemm, Add and ArgMin nodes.
//
// Per sample x the graph computes argmin over i of
//   ||x||^2 - 2 x.c_i + ||c_i||^2
// (the squared distances, which the nodes build as ReduceSumSquare of the
// input, a Gemm with the centres and that sum as its addend, and an Add of
// the centres' squared norms), in fp32 like every exported tensor.
#include "zorva_core/clustering/clustering_fp64_engine.h"

#include <utility>

#include "zorva_core/clustering/clustering_identifier.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_op_argminmax.h"
#include "zorva_core/graph/cg_op_gemm.h"
#include "zorva_core/graph/cg_op_reduce_sum_square.h"
#include "zorva_core/graph/computational_graph.h"

namespace ClusteringUnsupervised {

namespace {

// Passed as the function name by both logging paths of the export, so a failure inside a helper is
// still reported under the public method.
constexpr const char* kExportFunction = "ClusteringUnsupervised::FP64Engine::ExportToComputationalGraph";

// Logged at the caller's line: several steps share one message.
mlReturnCode Fail(mlReturnCode code, const void* instance, const char* message, int32_t line = __builtin_LINE()) {
  // The message goes through "%s" and is never used as the format itself, so a percent sign in it
  // would be printed as it stands.
  mlLog_Printf(ML_LOG_LEVEL_ERROR, code, kExportFunction, ML_LOG_SOURCE_FILE, line, instance, "%s", message);
  return code;
}

// Callers pass -1 for the sample count, which is not known at export time; the other sizes come
// from the engine.
mlTensorDims Dims(int32_t a) {
  mlTensorDims dims;
  dims.PushBack(a);
  return dims;
}

mlTensorDims Dims(int32_t a, int32_t b) {
  mlTensorDims dims = Dims(a);
  dims.PushBack(b);
  return dims;
}

// Null arguments are skipped and the given order is kept. The order matters because a node's
// inputs are positional: for Gemm they are the two factors, then the addend.
mlVector<FixedText64> Names(const char* a, const char* b = nullptr, const char* c = nullptr) {
  mlVector<FixedText64> names;
  for (const char* name : {a, b, c}) {
    if (name != nullptr) names.PushBack(FixedText64(name));
  }
  return names;
}

// `count` zeroed floats from the graph's pool (its blocks live as long as
// the graph's data), or null.
float* PoolFloats(mlCompGraph& graph, uint64_t count) {
  // The element count is checked while it is still 64 bits wide, before the byte count is narrowed
  // for the pool. Callers treat the null result as a failed allocation.
  if (count == 0 || count > mlCompGraph::kMaxTensorElements) return nullptr;
  return static_cast<float*>(
      graph.GetMemoryPool()->Allocate(static_cast<uint32_t>(count * sizeof(float)), alignof(float), mlString()));
}

}  // namespace

// Builds the chain input, ReduceSumSquare, Gemm, Add, ArgMin, label. For the sample (1, 2) and the
// centre (3, 4) the nodes give 5, then 5 - 2 * 11 = -17, then -17 + 25 = 8, which equals (1-3)^2 +
// (2-4)^2. A bad engine status leaves the graph as it was; any later failure leaves it emptied or
// partly built, so the caller must not use it after a nonzero code.
mlReturnCode FP64Engine::ExportToComputationalGraph(mlCompGraph& graph) const {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kExportFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  graph.Clear();
  const mlMachineLearningModel* model = GetOwningModel();
  if (model == nullptr) {
    return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Could not retrieve parent machine learning model container.");
  }
  if (model->GetConfiguration() == nullptr) {
    return Fail(ZORVA_ERROR_CURRUPTED_DATA, this, "Could not retrieve model configuration.");
  }
  // This check comes after the graph was cleared, so a refused DenStream engine also leaves an
  // empty graph.
  if (algorithm_ != CLUST_TYPE_K_MEANS) {
    return Fail(ZORVA_ERROR_NOT_IMPLEMENTED, this, "The Clustering operation type is incompatible with ONNX export.");
  }
  const uint32_t k = clusterCount_;
  const uint32_t d = inputDimension_;

  // Two nodes read this edge: ReduceSumSquare for the sample's norm and Gemm for the products with
  // the centres.
  mlCompGraph::TensorEdge* input = graph.AddTensorEdge("input", true);
  if (input == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate input edge.");
  mlReturnCode rc = input->SetInitData(Dims(-1, static_cast<int32_t>(d)), PARAM_TYPE_FP32, nullptr, 0);
  if (rc != ZORVA_OK) return rc;

  // ||x||^2 per sample, kept as a column.
  mlParameterTree rss("RSSnode");
  // Summing over axis 1 adds up the coordinates of one sample. Keeping the reduced axis gives n x
  // 1, which Gemm can spread over its n x k result; a plain vector of n values would be matched
  // against the k columns instead.
  OrderedIntSet axes;
  axes.Insert(1);
  if (mlCGOperator_ReduceSumSquare::PrepareNodeParameters(rss, std::move(axes), true) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not prepare input 'ReduceSumSquare' parameters.");
  }
  if (graph.AddTensorEdge("Re_reduced0", true) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate input edge.");
  }
  if (graph.AddNode("Re_ReduceSumSquare", CG_OP_REDUCE_SUM_SQUARE, Names("input"), Names("Re_reduced0"), &rss) ==
      nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create ReduceSumSquare operator.");
  }

  // -2 x.c_i + ||x||^2 for every centre.
  mlParameterTree gemm("GEMMnode");
  // The centres are stored as k x d, so the second factor is transposed: n x d times d x k gives
  // one row per sample and one column per centre. The factor -2 scales the products, and 1 leaves
  // the added sample norm unchanged.
  if (mlCGOperator_Gemm::PrepareNodeParameters(gemm, -2.0, 1.0, false, true) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not prepare input 'GEMM' parameters.");
  }
  mlCompGraph::TensorEdge* weights = graph.AddTensorEdge("Ge_Gemmcst", true);
  if (weights == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate weights edge.");
  // The product is taken in 64 bits because two 32-bit counts can overflow: 70000 x 70000 is
  // 4.9e9, above the 32-bit limit.
  const uint64_t values = uint64_t(k) * d;
  float* centres = PoolFloats(graph, values);
  if (centres == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate weights memory.");
  // Rounding to fp32 can change which of two almost equally distant centres wins, compared with a
  // computation on the engine's doubles.
  for (uint64_t v = 0; v < values; ++v) centres[v] = static_cast<float>(centres_[v]);
  if (weights->SetInitData(Dims(static_cast<int32_t>(k), static_cast<int32_t>(d)), PARAM_TYPE_FP32, centres,
                           static_cast<uint32_t>(values * sizeof(float))) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create tensor edge for CC-weights.");
  }
  if (graph.AddTensorEdge("Ge_Y0", true) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create GEMM output edge.");
  }
  if (graph.AddNode("Ge_Gemm", CG_OP_GEMM, Names("input", "Ge_Gemmcst", "Re_reduced0"), Names("Ge_Y0"), &gemm) ==
      nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create GEMM operator.");
  }

  // + ||c_i||^2: the squared distances.
  mlCompGraph::TensorEdge* norms = graph.AddTensorEdge("Ad_Addcst", true);
  if (norms == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create ADD input edge.");
  float* squaredNorms = PoolFloats(graph, k);
  if (squaredNorms == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not allocate weights memory.");
  // Each norm is summed in double from the engine's own centres and rounded once at the end, so
  // the rounding errors of fp32 do not add up over d terms.
  for (uint32_t i = 0; i < k; ++i) {
    double sum = 0.0;
    for (uint32_t j = 0; j < d; ++j) sum += centres_[uint64_t(i) * d + j] * centres_[uint64_t(i) * d + j];
    squaredNorms[i] = static_cast<float>(sum);
  }
  // The single dimension k lines up with the last axis of the n x k Gemm result, so column i
  // receives the norm of centre i in every row.
  if (norms->SetInitData(Dims(static_cast<int32_t>(k)), PARAM_TYPE_FP32, squaredNorms,
                         static_cast<uint32_t>(uint64_t(k) * sizeof(float))) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create tensor edge for CC-weights.");
  }
  if (graph.AddTensorEdge("Ad_C0", true) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create ADD output edge.");
  }
  if (graph.AddNode("Add", CG_OP_ADD, Names("Ad_Addcst", "Ge_Y0"), Names("Ad_C0"), nullptr) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create ADD operator.");
  }

  // The nearest centre's index.
  mlParameterTree argmin("Argmnode");
  // Axis 1 runs over the centres, so the result is a centre index per sample. The reduced axis is
  // dropped here, unlike in the first node, to match the one-dimensional label edge.
  if (mlCGOperator__ArgMinMax::PrepareNodeParameters(argmin, 1, false, false) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not prepare input 'ArgMin' parameters.");
  }
  mlCompGraph::TensorEdge* label = graph.AddTensorEdge("label", true);
  if (label == nullptr) return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create ArgMin output edge.");
  // ArgMin yields 64-bit indices in ONNX, hence INT64 here while the other typed edges are fp32.
  if (label->SetInitData(Dims(-1), PARAM_TYPE_INT64, nullptr, 0) != ZORVA_OK) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create output edge.");
  }
  if (graph.AddNode("ArgMin", CG_OP_ARGMIN, Names("Ad_C0"), Names("label"), &argmin) == nullptr) {
    return Fail(ZORVA_ERROR_INTERNAL_ALLOCATION, this, "Could not create ArgMin operator.");
  }
  return ZORVA_OK;
}

}  // namespace ClusteringUnsupervised

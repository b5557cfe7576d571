// pca_fp64_engine.cpp - the PCA engine: construction, tree form, I/O transformation, comparison and prediction.
#include "zorva_core/pca/pca_fp64_engine.h"

#include <emmintrin.h>

#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/saturating_arithmetic.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/graph/cg_export_io_transformation.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/mlp/mlp_io_conversion.h"
#include "zorva_core/pca/pca_configuration.h"

namespace PrincipalComponentAnalysis {
namespace {

const char* const kClass = "PrincipalComponentAnalysis::FP64Engine::";

// "PrincipalComponentAnalysis::FP64Engine::<operation>", for the log.
struct LogName {
  // Builds the name in the object's own buffer, so logging a failed allocation needs no further
  // memory. The prefix takes 40 of the 96 bytes.
  explicit LogName(const char* operation) {
    const size_t a = std::strlen(kClass);
    const size_t b = std::strlen(operation);
    // The operation is cut when prefix and name do not fit: with 40 bytes of prefix, at most 55
    // characters of the name are kept, which leaves one byte for the terminator. The longest name
    // used here has 33.
    const size_t n = a + b < sizeof(text) - 1 ? b : sizeof(text) - 1 - a;
    std::memcpy(text, kClass, a);
    std::memcpy(text + a, operation, n);
    text[a + n] = '\0';
  }
  char text[96];
};

// Bytes a padded rows x columns matrix takes (rows, padding row and both
// tables), stuck at the largest value instead of wrapping. An empty shape
// takes nothing: the allocation refuses it on its own.
uint64_t MatrixBytes(uint64_t rows, uint64_t columns) {
  if (rows == 0 || columns == 0) return 0;
  const uint64_t stride = RowMajorMatrixFP64::StrideFor(columns);
  // A stride of 0 for a non-zero column count counts as a size that cannot be represented, so the
  // result is the maximum and the memory limit refuses the shape.
  if (stride == 0) return ~uint64_t(0);
  // Each row costs its stride plus two more doubles, one row is added for padding, and 256 bytes
  // are a flat extra. With a stride of 8, two rows give 3 * 10 * 8 + 256 = 496.
  return zorva::SaturatingAdd(zorva::SaturatingMul(rows + 1, (stride + 2) * sizeof(double)), 256);
}

// The engine's matrices for n inputs and m outputs: the projection twice
// (the kernel keeps a transposed copy), four rows of n and three of m.
uint64_t EngineBytes(uint64_t n, uint64_t m) {
  // The factors 4 and 3 are plain multiplications. Should MatrixBytes have returned the maximum, 4
  // times it wraps only to 2^64 - 4, still far above any real size, so the sum stays refusable.
  return zorva::SaturatingAdd(zorva::SaturatingAdd(MatrixBytes(m, n), MatrixBytes(n, m)),
                              zorva::SaturatingAdd(4 * MatrixBytes(1, n), 3 * MatrixBytes(1, m)));
}

// The dimensions a matrix subtree declares, or false when it declares none
// in integers (the matrix reader refuses those itself).
bool DeclaredShape(const mlParameterTree& node, int64_t& rows, int64_t& columns) {
  // The default 0 cannot tell a missing entry from a stored 0, hence the found flags. Both outputs
  // are overwritten even when the result is false, so a caller must test the result before using
  // them.
  bool rowsFound = false, columnsFound = false;
  rows = node.GetValue_int64("rows", 0, &rowsFound);
  columns = node.GetValue_int64("columns", 0, &columnsFound);
  return rowsFound && columnsFound;
}

// The transformation x' = a x + b of one side set to none: a = 1, b = 0.
void SetNoTransformation(RowMajorMatrixFP64& scalings, RowMajorMatrixFP64& offsets) {
  // The column count of the scalings drives both writes, so the two matrices must have the same
  // length.
  for (uint32_t j = 0; j < scalings.Columns(); ++j) {
    scalings.At(0, j) = 1.0;
    offsets.At(0, j) = 0.0;
  }
}

// x = (scalings .* sample + offsets) - centre, n elements, three roundings
// per element as three element-wise passes would give. `sample` may be the
// caller's buffer (any alignment) or x itself; the engine's rows are 64-byte
// aligned. Two elements per SSE2 operation, the same operations as scalar.
inline void CentreSample(const double* sample, const double* scalings, const double* offsets, const double* centre,
                         double* x, uint32_t n) {
  uint32_t k = 0;
  // Stops at the last whole pair: for n = 5 it handles elements 0-1 and 2-3 and leaves element 4
  // to the scalar tail. k stays even, so every access to the engine's rows falls on a 16-byte
  // boundary, as the aligned loads and the store require.
  for (; k + 2 <= n; k += 2) {
    // Both sample values are loaded before the pair is stored, which is what allows sample and x
    // to be the same row.
    const __m128d v = _mm_mul_pd(_mm_load_pd(scalings + k), _mm_loadu_pd(sample + k));
    _mm_store_pd(x + k, _mm_sub_pd(_mm_add_pd(v, _mm_load_pd(offsets + k)), _mm_load_pd(centre + k)));
  }
  if (k < n) {
    double last;
    // Copied bytewise because the caller's buffer need not be aligned for a double; a direct read
    // through the pointer would assume that it is.
    std::memcpy(&last, sample + k, sizeof(last));
    x[k] = (scalings[k] * last + offsets[k]) - centre[k];
  }
}

// result = scalings .* y + offsets, m elements; `result` may be the caller's
// buffer (any alignment) or y itself.
inline void ScaleResult(const double* y, const double* scalings, const double* offsets, double* result, uint32_t m) {
  uint32_t j = 0;
  for (; j + 2 <= m; j += 2) {
    // Only the store is unaligned, since only the result can lie in the caller's buffer. y and the
    // two vectors are the engine's rows and must keep their alignment.
    _mm_storeu_pd(result + j, _mm_add_pd(_mm_mul_pd(_mm_load_pd(scalings + j), _mm_load_pd(y + j)),
                                         _mm_load_pd(offsets + j)));
  }
  if (j < m) {
    const double last = scalings[j] * y[j] + offsets[j];
    // The last value of an odd m is computed first and then copied bytewise, for the same
    // alignment reason as in CentreSample.
    std::memcpy(result + j, &last, sizeof(last));
  }
}

}  // namespace

// ---- construction ---------------------------------------------------------------

FP64Engine::FP64Engine(mlMachineLearningModel* model, ComposeableObject* parent)
    : Engine(model, parent), status_(ZORVA_OK) {
  // dynamic_cast turns a null pointer into null, so a missing model, a missing configuration and a
  // configuration of another family all end in the branch below.
  auto* configuration = dynamic_cast<Configuration*>(model != nullptr ? model->GetConfiguration() : nullptr);
  if (configuration == nullptr) {
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    ML_LOG_ERROR(status_, LogName("FP64Engine").text, this);
    return;
  }
  // Fixed before the dimensions are read: from here on the configuration refuses new ones, so it
  // cannot drift away from the matrix shapes built from it. It stays fixed even when building the
  // engine fails.
  configuration->SetFixed(true);
  // status_ is still 0 here, which the called method requires. Its result becomes the final
  // status; no other method assigns status_, so a failed engine stays failed.
  status_ = CreateFromConfiguration(*configuration);
}

FP64Engine::~FP64Engine() {}

mlReturnCode FP64Engine::CreateFromConfiguration(const Configuration& configuration) {
  const LogName function("CreateFromConfiguration");
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, function.text, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlReturnCode rc = configuration.ValidateConfiguration();
  // Passed on without a second log entry, since the configuration logs its own refusals.
  if (rc != ZORVA_OK) return rc;
  // A validated inputDim is not 0, and Predict relies on that when it divides by the column count.
  // targetDim may still be 0 at this point.
  const uint32_t n = configuration.InputDim();
  const uint32_t m = configuration.TargetDim();
  // The dimensions come from the model file: what the engine would take is
  // weighed before anything is requested.
  if (EngineBytes(n, m) > zorva::EngineMemoryLimit()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, function.text, this,
                 "The projection needs more memory than an engine may take.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The projection comes first because the kernel takes its dimensions from it, and the kernel
  // comes last in the chain. targetDim 0 passes the memory check, as an empty shape counts as
  // nothing, and is refused here by the first allocation.
  if (!projection_.Allocate(m, n) || !centre_.Allocate(1, n) || !input_.Allocate(1, n) ||
      !output_.Allocate(1, m) || !inputOffsets_.Allocate(1, n) || !inputScalings_.Allocate(1, n) ||
      !outputOffsets_.Allocate(1, m) || !outputScalings_.Allocate(1, m) ||
      !kernel_.Prepare(projection_, zorva::PcaProjection::BestForm())) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, function.text, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  SetNoTransformation(inputScalings_, inputOffsets_);
  SetNoTransformation(outputScalings_, outputOffsets_);
  // Gives a fresh engine a defined result before any tree is read: with n = 5 and m = 2 the
  // product returns the first two centred inputs.
  projection_.SetDiagonal(1.0);
  // The kernel was prepared before the diagonal was set, so its transposed copy has to be taken
  // again.
  _RefreshKernel();
  return ZORVA_OK;
}

// Must run after every change of projection_. The kernel works with its own copy, while writing,
// comparison and export read the matrix, so a skipped refresh would make predictions disagree with
// the saved model. Passing the present form back keeps the product chosen at construction.
void FP64Engine::_RefreshKernel() {
  // Same dimensions as prepared at construction: nothing is allocated.
  (void)kernel_.Prepare(projection_, kernel_.Form());
}

// ---- children ---------------------------------------------------------------------

bool FP64Engine::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/, uint64_t* /*mask*/,
                                                                     const mlParameterTree* /*parameters*/) {
  // The mask and the parameters are left untouched; no child type is admitted under this engine.
  return false;
}

mlReturnCode FP64Engine::COC_CreateChildComponent_Internal(const char* /*typeName*/, ComposeableObject** /*child*/,
                                                           const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName("COC_CreateChildComponent_Internal").text, this);
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

// ---- tree form ------------------------------------------------------------------------

mlReturnCode FP64Engine::WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* /*writeOptions*/) const {
  const LogName function("WriteToParameterTree");
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, function.text, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Cleared only after the status check, so a failed engine leaves the caller's tree alone. A
  // failure further down leaves it partly filled.
  tree.Clear();
  // ReadFromParameterTree compares this entry with the engine's own name, so a tree without it
  // could not be read back.
  if (tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, function.text, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  const struct {
    const char* name;
    // A reference, so listing the matrices in the table copies neither of them.
    const RowMajorMatrixFP64& matrix;
  } matrices[] = {{"CenterMatrix", centre_}, {"ProjectionMatrix", projection_}};
  for (const auto& m : matrices) {
    mlParameterTree* node = tree.AddSubtree(m.name);
    if (node == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, function.text, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    const mlReturnCode rc = m.matrix.WriteToParameterTree(*node, true);
    if (rc != ZORVA_OK) return rc;
  }
  return ZORVA_OK;
}

mlReturnCode FP64Engine::ReadFromParameterTree(const mlParameterTree& tree) {
  const LogName function("ReadFromParameterTree");
  mlMachineLearningModel* model = GetOwningModel();
  const auto* configuration =
      dynamic_cast<const Configuration*>(model != nullptr ? model->GetConfiguration() : nullptr);
  // Tested before the status: an engine built without a configuration has a bad status too, and
  // this order gives the caller the more telling code.
  if (configuration == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, function.text, this);
    return ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION;
  }
  const char* engine = tree.GetString("engine");
  if (engine == nullptr || !StrEqualNoCase(engine, GetName().CStr())) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function.text, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, function.text, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  struct Part {
    const char* subtree;
    // Refers to the engine's own matrix. The loop below uses it only for the expected shape; its
    // values change in the final copy.
    RowMajorMatrixFP64& into;
    const char* missing;
    const char* invalid;
    const char* shape;
  };
  Part parts[] = {
      {"CenterMatrix", centre_, "Could not find center matrix in PCA engine parameters.",
       "Invalid center matrix in PCA engine parameters.",
       "Wrong dimensions of center matrix in PCA engine parameters, expected %u x %u, found %lld x %lld."},
      {"ProjectionMatrix", projection_, "Could not find projection matrix in PCA engine parameters.",
       "Invalid projection matrix in PCA engine parameters.",
       "Wrong dimensions of projection matrix in PCA engine parameters, expected %u x %u, found %lld x %lld."},
  };
  // Read aside, so that a refused tree (a row missing in the second matrix,
  // say) leaves both matrices as they were.
  RowMajorMatrixFP64 read[2];
  for (int i = 0; i < 2; ++i) {
    const Part& part = parts[i];
    const mlParameterTree* node = tree.FindSubtree(part.subtree);
    if (node == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, function.text, this, "%s", part.missing);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // The file's dimensions are checked against the engine's before any
    // memory is spent on them: a matrix of another shape would be read
    // into a buffer the prediction never walks whole, or past its end.
    int64_t rows = 0, columns = 0;
    // Compared in 64 bits, so a declared 2^32 + 5 is not mistaken for 5 and a negative count never
    // matches. When the dimensions are not declared as integers, the check is passed over and the
    // matrix reader decides.
    if (DeclaredShape(*node, rows, columns) &&
        (rows != int64_t(part.into.Rows()) || columns != int64_t(part.into.Columns()))) {
      // The shape text is the format string here, so its placeholders must stay two %u followed by
      // two %lld, in the order expected rows and columns, then found rows and columns.
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, function.text, this, part.shape, part.into.Rows(),
                   part.into.Columns(), static_cast<long long>(rows), static_cast<long long>(columns));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    const mlReturnCode rc = read[i].ReadFromParameterTree(*node);
    if (rc != ZORVA_OK) {
      ML_LOG_ERROR(rc, function.text, this, "%s", part.invalid);
      return rc;
    }
  }
  // Nothing below can be refused, so centre and projection change together. The copy goes row by
  // row because rows are padded: only the column values move, not the padding.
  for (int i = 0; i < 2; ++i) {
    for (uint32_t r = 0; r < read[i].Rows(); ++r) {
      std::memcpy(parts[i].into.Row(r), read[i].Row(r), sizeof(double) * read[i].Columns());
    }
  }
  _RefreshKernel();
  return ZORVA_OK;
}

// ---- randomisation, options, I/O transformation ---------------------------------------

mlReturnCode FP64Engine::RandomizeParameters(const mlParameterTree* /*options*/) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName("RandomizeParameters").text, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Only centre and projection are drawn; the scalings and offsets of the I/O transformation keep
  // their values.
  centre_.Randomize(-2.0, 2.0);
  projection_.Randomize(-2.0, 2.0);
  _RefreshKernel();
  return ZORVA_OK;
}

mlReturnCode FP64Engine::SetOptions(const mlParameterTree& /*options*/) { return ZORVA_OK; }

mlReturnCode FP64Engine::SetIOTransformation(const mlIOTransformation& transformation) {
  const LogName function("SetIOTransformation");
  struct Part {
    const mlIOTransformation::Transformation& record;
    RowMajorMatrixFP64& scalings;
    RowMajorMatrixFP64& offsets;
    const char* side;
  };
  // The entries hold references, so writing through a const Part still changes the engine's own
  // vectors.
  const Part parts[2] = {{transformation.input, inputScalings_, inputOffsets_, "input"},
                         {transformation.output, outputScalings_, outputOffsets_, "output"}};
  // Both parts are checked before anything changes, and the vectors'
  // lengths against the engine's dimensions: the copies below write
  // exactly one row of the dimension's length.
  for (const Part& part : parts) {
    // A part of type none carries no vectors to use, so their lengths are not looked at.
    if (part.record.type == IO_TRANSFORMATION_NONE) continue;
    if (part.record.type != IO_TRANSFORMATION_SCALED_OFFSET) {
      ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, function.text, this, "Invalid I/O transformations.");
      return ZORVA_ERROR_NOT_IMPLEMENTED;
    }
    // Scalings and offsets of one side were allocated with the same length, so one dimension
    // serves both: with n = 5 the input part needs exactly 5 of each.
    const uint32_t dimension = part.scalings.Columns();
    if (part.record.scalings.Count() != dimension || part.record.offsets.Count() != dimension) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, function.text, this,
                   "Invalid %s vector lengths in I/O scaled offset transformation, found %llu scalings and %llu "
                   "offsets, expected %u.",
                   part.side, static_cast<unsigned long long>(part.record.scalings.Count()),
                   static_cast<unsigned long long>(part.record.offsets.Count()), dimension);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  for (const Part& part : parts) {
    if (part.record.type == IO_TRANSFORMATION_NONE) {
      // Written out rather than skipped, since a scaled offset set by an earlier call would
      // otherwise stay in force.
      SetNoTransformation(part.scalings, part.offsets);
      continue;
    }
    for (uint32_t j = 0; j < part.scalings.Columns(); ++j) {
      // The kernel copies only the projection, so these vectors take effect in the next prediction
      // without a refresh.
      part.scalings.At(0, j) = part.record.scalings[j];
      part.offsets.At(0, j) = part.record.offsets[j];
    }
  }
  return ZORVA_OK;
}

bool FP64Engine::IsEqual(const mlMachineLearningModel::Engine& other) const {
  const auto* engine = dynamic_cast<const FP64Engine*>(&other);
  if (engine == nullptr) return false;
  // The statuses are tested before the matrices, because a failed engine may have none built. The
  // I/O transformations take no part in the comparison.
  return SameModelTypeAndNameHead(this, &other) && status_ == ZORVA_OK && engine->status_ == ZORVA_OK &&
         centre_.CompareWithTolerance(engine->centre_, 1e-4) &&
         projection_.CompareWithTolerance(engine->projection_, 1e-4);
}

// ---- export -----------------------------------------------------------------------------

mlReturnCode FP64Engine::ExportToComputationalGraph(mlCompGraph& graph) const {
  const LogName function("ExportToComputationalGraph");
  // Logs and hands back the same code, so each failing step below can leave in one statement.
  auto fail = [&](mlReturnCode code, const char* message) {
    ML_LOG_ERROR(code, function.text, this, "%s", message);
    return code;
  };
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, function.text, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  graph.Clear();
  const mlMachineLearningModel* model = GetOwningModel();
  if (model == nullptr) {
    return fail(ZORVA_ERROR_CURRUPTED_DATA, "Could not retrieve parent machine learning model container.");
  }
  // Taken from the model's specifications, not from the vectors that SetIOTransformation stored in
  // this engine.
  const mlIOTransformation& transformation = model->GetAuxiliarySpecs().GetIOTransformation();
  const uint32_t n = projection_.Columns();
  const uint32_t m = projection_.Rows();
  // The weights go into the graph's pool as floats; a projection a tensor
  // cannot hold is refused before anything is requested for it.
  if (uint64_t(n) * m > mlCompGraph::kMaxTensorElements) {
    return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "The projection has more elements than a tensor may hold.");
  }
  const uint32_t centreBytes = n * uint32_t(sizeof(float));
  const uint32_t weightBytes = n * m * uint32_t(sizeof(float));
  // The memory belongs to the graph's pool, so the early returns below release nothing themselves.
  auto* centre = static_cast<float*>(graph.GetMemoryPool()->Allocate(centreBytes, alignof(float), mlString()));
  auto* weights = static_cast<float*>(graph.GetMemoryPool()->Allocate(weightBytes, alignof(float), mlString()));
  if (centre == nullptr || weights == nullptr) {
    return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate the initializers of the graph.");
  }
  for (uint32_t k = 0; k < n; ++k) centre[k] = static_cast<float>(centre_.At(0, k));
  // MatMul takes the centred row from the left: weights (k, j) = projection (j, k).
  for (uint32_t k = 0; k < n; ++k) {
    // Row k of the weights holds input k of every direction. With n = 5 and m = 2, projection (1,
    // 3) lands at 3 * 2 + 1 = 7.
    for (uint32_t j = 0; j < m; ++j) weights[uint64_t(k) * m + j] = static_cast<float>(projection_.At(j, k));
  }

  mlCompGraph::TensorEdge* current = nullptr;
  FixedText64 currentName;
  // current and currentName are handed over by reference and come back naming the edge that
  // carries the transformed input. The centering node takes that name as its left operand, so this
  // call has to come before the node table is built.
  mlReturnCode rc = Zorva::_impl::CG::Export::ExportInputIOtrafoToComputationalGraph(graph, transformation, n, &current,
                                                                                     currentName, false);
  if (rc != ZORVA_OK) return rc;
  mlTensorDims centreDims(1, static_cast<int32_t>(n));
  // Starts as the one-dimensional [n] and becomes [n, m] with the next line.
  mlTensorDims weightDims(1, static_cast<int32_t>(n));
  weightDims.PushBack(static_cast<int32_t>(m));
  const struct {
    const char* name;
    const mlTensorDims& dims;
    const float* data;
    uint32_t bytes;
  } initializers[] = {{"mean_vector", centreDims, centre, centreBytes},
                      {"transformation_weights", weightDims, weights, weightBytes}};
  for (const auto& init : initializers) {
    // Nodes find their tensors by name, so these names must match the operands in the node table
    // below.
    mlCompGraph::TensorEdge* edge = graph.AddTensorEdge(init.name, true);
    if (edge == nullptr) return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate input edge.");
    if (edge->SetInitData(init.dims, PARAM_TYPE_FP32, init.data, init.bytes) != ZORVA_OK) {
      return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not create tensor edge for center.");
    }
  }
  // Carries the n centred values from the subtraction to the product.
  if (graph.AddTensorEdge("tmp", true) == nullptr) {
    return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate temporary edge.");
  }
  mlCompGraph::TensorEdge* output = graph.AddTensorEdge("output", true);
  if (output == nullptr) return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate output edge.");

  // Operand order matters in both nodes: the subtraction is input minus mean, and the product is
  // the row [n] times [n, m], which gives [m].
  const struct {
    const char* name;
    int32_t type;
    FixedText64 left, right, result;
  } nodes[] = {{"centering", CG_OP_SUB, currentName, FixedText64("mean_vector"), FixedText64("tmp")},
               {"projection", CG_OP_MATMUL, FixedText64("tmp"), FixedText64("transformation_weights"),
                FixedText64("output")}};
  for (const auto& node : nodes) {
    mlVector<FixedText64> inputs;
    inputs.PushBack(node.left);
    inputs.PushBack(node.right);
    const mlVector<FixedText64> outputs(1, node.result);
    if (graph.AddNode(node.name, node.type, inputs, outputs, nullptr) == nullptr) {
      return fail(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate operator node.");
    }
  }
  // Moves the pair on to the projection's result, so that the output transformation is attached
  // there and not to the input side.
  current = output;
  currentName = "output";
  return Zorva::_impl::CG::Export::ExportOutputIOtrafoToComputationalGraph(graph, transformation, m, &current,
                                                                           currentName, false);
}

// ---- prediction -------------------------------------------------------------------------

mlReturnCode FP64Engine::GetIODataSpecification(IODataSpecification& spec) const {
  // The dimensions are read from the matrix itself, so they agree with what Predict divides by.
  spec.inputDim = projection_.Columns();
  spec.outputDim = projection_.Rows();
  spec.batchRows = batchRows_;
  spec.maxConcurrency = maxConcurrency_;
  for (uint8_t type : {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
    spec.supportedInputTypes.Insert(type);
    spec.supportedOutputTypes.Insert(type);
  }
  spec.preferredInputTypes.Insert(IO_TYPE_FP64);
  spec.preferredOutputTypes.Insert(IO_TYPE_FP64);
  return ZORVA_OK;
}

mlReturnCode FP64Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/, uint32_t concurrencyId) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName("Predict").text, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const uint32_t n = projection_.Columns();
  const uint32_t m = projection_.Rows();
  // With n = 5 and m = 2, 15 input values make 3 samples and require exactly 6 output values; 17
  // inputs leave a remainder and are refused. The output count is compared in 64 bits so that the
  // product cannot wrap.
  const uint32_t samples = buffers.inputCount / n;
  if (buffers.inputCount % n != 0 || uint64_t(samples) * m != buffers.outputCount ||
      concurrencyId >= maxConcurrency_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, LogName("Predict").text, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // An empty batch succeeds before types and buffers are examined, so null buffers are accepted
  // with it.
  if (samples == 0) return ZORVA_OK;
  // Both types, and both buffers, are checked before anything is computed
  // or written.
  const zorva::InputRowConverterFP64 convertIn = zorva::GetInputRowConverterFP64(buffers.inputType);
  const zorva::OutputRowConverterFP64 convertOut = zorva::GetOutputRowConverterFP64(buffers.outputType);
  if (convertIn == nullptr || convertOut == nullptr || buffers.input == nullptr || buffers.output == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, LogName("Predict").text, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Distance in bytes between samples: 5 inputs of 4-byte floats give 20. Samples lie back to
  // back, without the padding of the engine's rows.
  const uint64_t inStride = uint64_t(n) * IODataTypeElementSize(buffers.inputType);
  const uint64_t outStride = uint64_t(m) * IODataTypeElementSize(buffers.outputType);
  const uint8_t* in = static_cast<const uint8_t*>(buffers.input);
  uint8_t* out = static_cast<uint8_t*>(buffers.output);
  // fp64 buffers are read and written in place; other types go through the
  // engine's buffers and the converters.
  const bool directIn = buffers.inputType == IO_TYPE_FP64;
  const bool directOut = buffers.outputType == IO_TYPE_FP64;
  // x and y point into the matrices the kernel works on, so filling x fills its input and its
  // result appears in y.
  double* x = input_.Row(0);
  double* y = output_.Row(0);
  for (uint32_t s = 0; s < samples; ++s) {
    const double* sample = reinterpret_cast<const double*>(in + uint64_t(s) * inStride);
    if (!directIn) {
      // The converted values land in x, and CentreSample then works in place on that row.
      convertIn(sample, x, n);
      sample = x;
    }
    // For fp64 the sample still points into the caller's buffer, which is only read; the centred
    // values go to x.
    CentreSample(sample, inputScalings_.Row(0), inputOffsets_.Row(0), centre_.Row(0), x, n);
    kernel_.Run(projection_, input_, output_);
    // With fp64 output the scaled values go straight to the caller. Otherwise y is scaled in place
    // and converted afterwards.
    double* result = directOut ? reinterpret_cast<double*>(out + uint64_t(s) * outStride) : y;
    ScaleResult(y, outputScalings_.Row(0), outputOffsets_.Row(0), result, m);
    // Conversion comes after the scaling, so an integer type truncates the final value: 1.45
    // scaled by 2 gives 2.9 and is stored as 2, whereas truncating first would also give 2 here
    // but 0 for 0.9 instead of 1.
    if (!directOut) convertOut(y, out + uint64_t(s) * outStride, m);
  }
  return ZORVA_OK;
}

}  // namespace PrincipalComponentAnalysis

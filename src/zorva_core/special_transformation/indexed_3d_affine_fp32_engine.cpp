// indexed_3d_affine_fp32_engine.cpp - the indexed 3-D affine engine: construction, options, tree form, prediction.
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"

#include <cstring>

#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/random_numbers.h"
#include "zorva_core/core/saturating_arithmetic.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/mlp/row_major_matrix.h"
#include "zorva_core/special_transformation/indexed_affine_general_path.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"
#include "zorva_core/special_transformation/indexed_affine_kernels.h"
#include "zorva_core/special_transformation/special_trafo_configuration.h"

namespace SpecialTransformation {

namespace {

// Applies 3x4 affine transformations to 3-D points, where an index list selects the point and the
// transformation for each output triple. One 64-byte-aligned block holds the I/O scalings and
// offsets in slot 0 and transformation k in slot k + 1; a second block gives each concurrency id
// its own row of cache entries. The constructor builds both through CreateFromConfiguration and
// then picks a code path with SetOptions. Matrices come from ReadFromParameterTree or
// RandomizeParameters, and Predict checks a whole request before it hands the slots to a kernel or
// to the general path. A failed status_ makes the reading, writing and predicting methods refuse.
constexpr uint64_t kSlotBytes = kIdx3dAffineSlotFloats * sizeof(float);
// A slot is therefore 16 floats: three rows of four coefficients in floats 0 to 11 and four
// padding floats in 12 to 15. Together with the aligned start this keeps each slot within a single
// line.
static_assert(kSlotBytes == 64, "one slot is one 64-byte line");

using zorva::SaturatingAdd;
using zorva::SaturatingMul;

// "SpecialTransformation::Idx3dAffFP32Engine::<operation>", formed on error
// and message paths only; the log call copies it.
const char* LogName(const char* operation) {
  // Each thread has its own buffer, so threads do not overwrite each other's names. The next call
  // on the same thread does, so a result must be used before LogName is called again.
  static thread_local char name[96];
  zorva::FormatText(name, sizeof(name), "SpecialTransformation::Idx3dAffFP32Engine::%s", operation);
  return name;
}

// A code-path option: a BOOL scalar or one-element array; anything else
// (absent included) allows the path.
bool Allowed(const mlParameterTree& options, const char* key) {
  const mlParameter* p = options.FindParameter(key);
  return p == nullptr || p->GetValue_bool(true, nullptr);
}

// An FP32 or FP64 scalar or one-element array; anything else the default.
double ReadReal(const mlParameterTree* options, const char* name, double defaultValue) {
  // Callers may pass no options at all, in which case each value takes its default.
  if (options == nullptr) return defaultValue;
  const mlParameter* p = options->FindParameter(name);
  return p != nullptr ? p->GetValue_fp64(defaultValue, nullptr) : defaultValue;
}

// The tag of transformation k's subtree.
void TrafoMatTag(uint32_t k, char (&tag)[64]) { zorva::FormatText(tag, sizeof(tag), "TrafoMat%u", k); }

}  // namespace

// ---- construction ------------------------------------------------------------------------

Idx3dAffFP32Engine::Idx3dAffFP32Engine(mlMachineLearningModel* model, ComposeableObject* parent,
                                       uint32_t maxConcurrency)
    : Engine(model, parent),
      status_(ZORVA_OK),
      numTransformations_(0),
      block_(nullptr),
      slots_(nullptr),
      cache_(nullptr),
      sse3_(true) {
  // Set before anything can fail, so an engine that was never built still holds defined values.
  // CreateFromConfiguration replaces maxConcurrency_ once its memory is in place.
  batchRows_ = 1;
  maxConcurrency_ = 1;
  // A missing model, a missing configuration and a configuration of another type all give null
  // here and end in the same error.
  auto* configuration = dynamic_cast<Configuration*>(model != nullptr ? model->GetConfiguration() : nullptr);
  if (configuration == nullptr) {
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    ML_LOG_ERROR(status_, LogName("Idx3dAffFP32Engine"), this);
    return;
  }
  configuration->SetFixed(true);
  // CreateFromConfiguration refuses unless status_ is already ZORVA_OK, which the initialiser list
  // provides. Its result becomes the engine's lasting state.
  status_ = CreateFromConfiguration(*configuration, maxConcurrency);
  if (status_ != ZORVA_OK) return;
  mlParameterTree options("EngineOptions");
  status_ = Configuration::Options::Set(options, true, true);
  // If no code path is both allowed and available, the engine stays in the error state even though
  // its memory was allocated; the destructor releases that memory.
  if (status_ == ZORVA_OK) status_ = SetOptions(options);
}

Idx3dAffFP32Engine::~Idx3dAffFP32Engine() { _Release(); }

// Returns the engine to its unbuilt state. slots_ points into block_ and is never freed itself,
// but it has to be cleared along with it. With the count at 0, GetTransformationSlot answers null
// for every k.
void Idx3dAffFP32Engine::_Release() {
  zorva::HostFree(block_);
  zorva::HostFree(cache_);
  block_ = nullptr;
  slots_ = nullptr;
  cache_ = nullptr;
  numTransformations_ = 0;
}

// Allocates and initialises the engine's memory for a configuration. It may be called again on a
// working engine: every check before _Release leaves the old memory and matrices in use, while
// success starts over with zero matrices and a fresh I/O slot.
mlReturnCode Idx3dAffFP32Engine::CreateFromConfiguration(const Configuration& configuration,
                                                         uint32_t maxConcurrency) {
  const char* function = "CreateFromConfiguration";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName(function), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlReturnCode rc = configuration.ValidateConfiguration();
  if (rc != ZORVA_OK) return rc;
  // Predict accepts only ids below this number, so an engine built with 0 could serve no call.
  if (maxConcurrency == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, LogName(function), this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const uint32_t n = configuration.NumTransformations();
  // The I/O slot, N transformation slots and one more slot that absorbs the
  // rounding of the start to a 64-byte line; N cache entries per id.
  const uint64_t blockBytes = SaturatingMul(uint64_t(n) + 2, kSlotBytes);
  // For 3 transformations and a concurrency of 2 the block takes 5 slots, or 320 bytes, and the
  // cache 6 entries, or 24 bytes.
  const uint64_t cacheBytes = SaturatingMul(SaturatingMul(maxConcurrency, n), sizeof(int32_t));
  // The saturating operations stop at the largest value, so an overflowing size ends above any
  // smaller limit instead of wrapping to a small one. The check stands before _Release so that a
  // refusal costs the engine nothing.
  if (SaturatingAdd(blockBytes, cacheBytes) > EngineMemoryLimit()) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, LogName(function), this,
                 "The transformations need more memory than an engine may take.");
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  _Release();
  block_ = zorva::HostAllocate(blockBytes);
  cache_ = static_cast<int32_t*>(zorva::HostAllocate(cacheBytes));
  if (block_ == nullptr || cache_ == nullptr) {
    // The old block is gone: an engine built again without memory must
    // refuse what it can no longer do.
    _Release();
    // Unlike the refusals above, this one changes status_ itself, because the engine no longer has
    // any slots to predict with.
    status_ = ZORVA_ERROR_INTERNAL_ALLOCATION;
    ML_LOG_ERROR(status_, LogName(function), this);
    return status_;
  }
  // Every transformation is the zero matrix until one is read or randomised, and the padding
  // floats start at 0 too.
  std::memset(block_, 0, blockBytes);
  std::memset(cache_, 0, cacheBytes);
  // Rounds up to the next multiple of 64: an address of 100 becomes 163 with its low six bits
  // cleared, which is 128, and 128 stays 128. At most 63 bytes are skipped, which the extra slot
  // covers.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block_) + 63) & ~static_cast<uintptr_t>(63);
  slots_ = reinterpret_cast<float*>(aligned);
  numTransformations_ = n;
  maxConcurrency_ = maxConcurrency;
  const mlIOTransformation none;
  // This comes last because SetIOTransformation needs slots_. It fills the I/O slot, whose
  // scalings the memset left at 0.
  return SetIOTransformation(none);
}

// ---- children and export ------------------------------------------------------------------

bool Idx3dAffFP32Engine::COC_CheckChildComponentCreationRequirements_Internal(
    const char* /*typeName*/, uint64_t* /*mask*/, const mlParameterTree* /*parameters*/) {
  return false;
}

// The engine takes no child components: the check above answers false for any type name, and
// creation fails without touching child.
mlReturnCode Idx3dAffFP32Engine::COC_CreateChildComponent_Internal(const char* /*typeName*/,
                                                                   ComposeableObject** /*child*/,
                                                                   const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName("COC_CreateChildComponent_Internal"), this);
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

// Always returns an error and leaves the graph alone. An engine in a failed state reports that
// first, so callers can tell it from the missing feature.
mlReturnCode Idx3dAffFP32Engine::ExportToComputationalGraph(mlCompGraph& /*graph*/) const {
  const char* function = "ExportToComputationalGraph";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName(function), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, LogName(function), this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// ---- options and I/O transformation -------------------------------------------------------

mlReturnCode Idx3dAffFP32Engine::SetOptions(const mlParameterTree& options) {
  const char* function = "SetOptions";
  // An option that is absent or not a boolean counts as allowed, so an empty tree permits both
  // paths.
  const bool allowSSE3 = Allowed(options, "allow_SSE3");
  const bool allowFPU = Allowed(options, "allow_FPU");
  const bool sse3 = HasSSE3();
  // SSE3 wins whenever the processor has it and it is allowed, even if the FPU path is allowed as
  // well. The choice matters only for the common type combination in Predict.
  if (sse3 && allowSSE3) {
    sse3_ = true;
    ML_LOG_VERBOSE(ZORVA_OK, LogName(function), this, "Using SSE3 code path for Idx3dAffFP32 predictions.");
    return ZORVA_OK;
  }
  // Reached when SSE3 is missing or forbidden, so allow_FPU decides whether there is a fallback.
  if (allowFPU) {
    sse3_ = false;
    ML_LOG_VERBOSE(ZORVA_OK, LogName(function), this, "Using FPU code path for Idx3dAffFP32 predictions.");
    return ZORVA_OK;
  }
  // The FPU path is known to be forbidden here, so only SSE3 can appear in the lists. sse3_ keeps
  // its earlier value, and a later call that fails leaves a working engine as it was.
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, LogName(function), this, "allowed code paths:%s, available CPU ext.:%s",
               allowSSE3 ? " SSE3" : "", sse3 ? " SSE3" : "");
  return ZORVA_ERROR_INVALID_OPTIONS;
}

// Sets the scalings and offsets applied on the input and output side. Each side is either absent
// or has exactly three of each, one per coordinate.
mlReturnCode Idx3dAffFP32Engine::SetIOTransformation(const mlIOTransformation& transformation) {
  const char* function = "SetIOTransformation";
  // slots_ is null before the first successful build and after a failed one; testing it rather
  // than status_ is what lets CreateFromConfiguration call this method.
  if (slots_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName(function), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Holds a reference into the caller's transformation, so a Part must not outlive this call.
  struct Part {
    const mlIOTransformation::Transformation& record;
    const char* side;
    uint32_t at;  // the part's scaling row in the I/O slot; its offsets follow
  };
  const Part parts[2] = {{transformation.input, "input", kIdx3dAffineInputScaling},
                         {transformation.output, "output", kIdx3dAffineOutputScaling}};
  // Both parts are checked before the slot changes: a refused
  // transformation leaves the engine predicting as before.
  for (const Part& part : parts) {
    // An absent side is accepted without looking at its arrays, whatever they hold.
    if (part.record.type == IO_TRANSFORMATION_NONE) continue;
    if (part.record.type != IO_TRANSFORMATION_SCALED_OFFSET) {
      ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, LogName(function), this);
      return ZORVA_ERROR_NOT_IMPLEMENTED;
    }
    if (part.record.scalings.Count() != 3) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, LogName(function), this,
                   "An invalid number of %s scalings was specified, found %u, expected 3.", part.side,
                   static_cast<unsigned>(part.record.scalings.Count()));
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    if (part.record.offsets.Count() != 3) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, LogName(function), this,
                   "An invalid number of %s offsets was specified, found %u, expected 3.", part.side,
                   static_cast<unsigned>(part.record.offsets.Count()));
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  // The new slot is put together on the stack. Lanes that the loop does not set, such as the
  // fourth offset, stay 0.
  float io[kIdx3dAffineSlotFloats] = {};
  for (const Part& part : parts) {
    float* scaling = io + part.at;
    // A row is four floats wide, so the offsets start four floats after the scalings although only
    // three of each are used.
    float* offset = scaling + 4;
    const bool scaled = part.record.type == IO_TRANSFORMATION_SCALED_OFFSET;
    for (uint32_t j = 0; j < 3; ++j) {
      // An absent side becomes scaling 1 and offset 0, so kernels can apply the slot without
      // asking whether a transformation was set.
      scaling[j] = scaled ? static_cast<float>(part.record.scalings[j]) : 1.0f;
      offset[j] = scaled ? static_cast<float>(part.record.offsets[j]) : 0.0f;
    }
    // The fourth lane carries the 1 the SSE3 path multiplies m_r3 by.
    scaling[3] = 1.0f;
  }
  // Replaces all 16 floats of slot 0 at once; the transformation slots behind it are not touched.
  std::memcpy(slots_, io, sizeof(io));
  return ZORVA_OK;
}

// ---- tree form ------------------------------------------------------------------------------

mlReturnCode Idx3dAffFP32Engine::WriteToParameterTree(mlParameterTree& tree,
                                                      const mlParameterTree* /*writeOptions*/) const {
  const char* function = "WriteToParameterTree";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName(function), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Clears the caller's tree before writing, so an error further down leaves it incomplete. The
  // I/O transformation and the code-path choice are not written, only the engine name and the
  // matrices.
  tree.Clear();
  if (tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, LogName(function), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  RowMajorMatrixFP32 matrix;
  // One 3x4 matrix is allocated and refilled for each transformation. With no transformations
  // there is nothing to write and no allocation.
  if (numTransformations_ > 0 && !matrix.Allocate(3, 4)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, LogName(function), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  for (uint32_t k = 0; k < numTransformations_; ++k) {
    const float* slot = GetTransformationSlot(k);
    // Row r starts at float 4 * r, so rows 0 to 2 cover floats 0 to 11 and the padding stays out
    // of the tree.
    for (uint32_t r = 0; r < 3; ++r) std::memcpy(matrix.Row(r), slot + 4 * r, 4 * sizeof(float));
    char tag[64];
    TrafoMatTag(k, tag);
    mlParameterTree* node = tree.AddSubtree(tag);
    if (node == nullptr || matrix.WriteToParameterTree(*node, false) != ZORVA_OK) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, LogName(function), this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  return ZORVA_OK;
}

mlReturnCode Idx3dAffFP32Engine::ReadFromParameterTree(const mlParameterTree& tree) {
  const char* function = "ReadFromParameterTree";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName(function), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const char* engine = tree.GetString("engine");
  // The null test comes first because a tree without the entry yields a null name. Case is
  // ignored.
  if (engine == nullptr || !StrEqualNoCase(engine, GetName().CStr())) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, LogName(function), this,
                 "Invalid engine name in MLP engine parameters, found '%s', expected '%s'.",
                 engine != nullptr ? engine : "", GetName().CStr());
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // The engine's own count drives the loop: each of TrafoMat0 to TrafoMat(N-1) must exist, and
  // further subtrees are not looked at.
  for (uint32_t k = 0; k < numTransformations_; ++k) {
    char tag[64];
    TrafoMatTag(k, tag);
    const mlParameterTree* node = tree.FindSubtree(tag);
    if (node == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, LogName(function), this,
                   "Could not find transformation matrix %u.", k);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // The matrix is read whole before its shape is looked at: a node whose
    // declared shape its rows do not back is unreadable, whatever the shape.
    // The reader checks that backing before it allocates, so a large
    // declared shape takes no memory.
    RowMajorMatrixFP32 read;
    if (read.ReadFromParameterTree(*node) != ZORVA_OK) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, LogName(function), this,
                   "Could not read transformation matrix %u.", k);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // Both dimensions must be right before the copy below, which takes four floats from each of
    // rows 0 to 2.
    if (read.Rows() != 3) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, LogName(function), this,
                   "Transformation matrix %u has an invalid number of rows, found %u, expected 3", k, read.Rows());
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    if (read.Columns() != 4) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, LogName(function), this,
                   "Transformation matrix %u has an invalid number of columns, found %u, expected 4", k,
                   read.Columns());
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // Slot 0 belongs to the I/O transformation, so matrix 0 starts at float 16 and matrix 2 at
    // float 48. The index is widened to 64 bits before the multiplication.
    float* slot = slots_ + kIdx3dAffineSlotFloats * (uint64_t(k) + 1);
    for (uint32_t r = 0; r < 3; ++r) std::memcpy(slot + 4 * r, read.Row(r), 4 * sizeof(float));
    // Keeps the rule that floats 12 to 15 of a transformation slot are 0, as after construction
    // and randomisation.
    std::memset(slot + 12, 0, 4 * sizeof(float));
  }
  return ZORVA_OK;
}

// ---- randomisation ------------------------------------------------------------------------

mlReturnCode Idx3dAffFP32Engine::RandomizeParameters(const mlParameterTree* options) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName("RandomizeParameters"), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Without options the range is -1 to 1 and the zero threshold 0.01. The values are read as
  // doubles and narrowed, since the slots hold floats.
  const float minimum = static_cast<float>(ReadReal(options, "min_value", -1.0));
  const float maximum = static_cast<float>(ReadReal(options, "max_value", 1.0));
  const float threshold = static_cast<float>(ReadReal(options, "zero_threshold", static_cast<double>(0.01f)));
  // Starts one slot in, so the I/O scalings and offsets survive randomisation.
  float* transformations = slots_ + kIdx3dAffineSlotFloats;
  const uint64_t count = uint64_t(kIdx3dAffineSlotFloats) * numTransformations_;
  // A threshold of 0 or below, or NaN, selects the plain fill that takes no threshold.
  if (threshold > 0.0f) {
    RandomFillUniform(transformations, count, minimum, maximum, threshold);
  } else {
    RandomFillUniform(transformations, count, minimum, maximum);
  }
  // The fill runs over whole slots, 16 floats each, so the four padding floats have received
  // random values too and are set back to 0 here.
  for (uint64_t k = 0; k < numTransformations_; ++k) {
    std::memset(transformations + kIdx3dAffineSlotFloats * k + 12, 0, 4 * sizeof(float));
  }
  return ZORVA_OK;
}

// ---- prediction ---------------------------------------------------------------------------

mlReturnCode Idx3dAffFP32Engine::GetIODataSpecification(IODataSpecification& spec) const {
  // An input is a single composite record rather than a row of numbers. Each output row has 3
  // coordinates, and Predict takes as many rows as the record has index entries.
  spec.inputDim = 1;
  spec.outputDim = 3;
  spec.batchRows = 1;
  spec.maxConcurrency = maxConcurrency_;
  spec.supportedInputTypes.Insert(IO_TYPE_COMPOSITE);
  spec.preferredInputTypes.Insert(IO_TYPE_COMPOSITE);
  for (uint8_t type : {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
    spec.supportedOutputTypes.Insert(type);
  }
  spec.preferredOutputTypes.Insert(IO_TYPE_FP32);
  return ZORVA_OK;
}

mlReturnCode Idx3dAffFP32Engine::Predict(const IODataBuffers& buffers, uint32_t /*engineId*/,
                                         uint32_t concurrencyId) {
  const char* function = "Predict";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, LogName(function), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  auto refuse = [this, function]() {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, LogName(function), this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  };
  // The id picks a cache row and the size guards the read of the record, so both are checked
  // before either is used.
  if (concurrencyId >= maxConcurrency_ || buffers.inputType != IO_TYPE_COMPOSITE ||
      buffers.inputCount != kIdx3dAffineInputRecordSize || buffers.input == nullptr) {
    return refuse();
  }
  // The input bytes are turned into a record only once their count is known to match the record
  // size.
  const Idx3dAffineInputRecord record = ReadIdx3dAffineInputRecord(buffers.input);
  // The type id must match before the other fields mean anything. Both counts have to be multiples
  // of 3, and there must be one output triple per index entry: an indexCount of 2 needs an
  // outputCount of exactly 6.
  if (std::memcmp(record.typeId, kIdx3dAffineInputRecordTypeId, sizeof(record.typeId)) != 0 ||
      record.coordinateCount % 3 != 0 || buffers.outputCount % 3 != 0 ||
      buffers.outputCount / 3 != record.indexCount) {
    return refuse();
  }
  // A null pointer is accepted only where its count is 0, so an empty request is not refused for
  // having no buffers.
  if ((record.coordinateCount != 0 && record.points == nullptr) ||
      (record.indexCount != 0 && record.indices == nullptr) ||
      (buffers.outputCount != 0 && buffers.output == nullptr)) {
    return refuse();
  }
  const uint64_t points = record.coordinateCount / 3;
  // Each id has N consecutive entries: with 3 transformations, id 1 owns entries 3 to 5. Calls
  // that run at the same time need different ids, or they would share a row.
  int32_t* cache = cache_ + uint64_t(concurrencyId) * numTransformations_;
  // Clears only this id's row, so nothing cached for the points of an earlier call carries over.
  std::memset(cache, 0, uint64_t(numTransformations_) * sizeof(int32_t));
  // Every index is checked before any output is written: it selects a
  // point and a transformation (and a cache entry), so it must be below
  // both counts.
  bool computed = false;
  if (!CheckIdx3dAffineIndices(record, points, numTransformations_, &computed)) return refuse();
  // INT16 coordinates with INT16 indices and FP32 output have kernels of their own, chosen by
  // sse3_. Any other combination takes the general path, which is given neither the cache nor the
  // code-path choice.
  if (record.coordinateType == IO_TYPE_INT16 && record.indexType == IO_TYPE_INT16 &&
      buffers.outputType == IO_TYPE_FP32) {
    // The job carries no point or transformation count, so the index check above has to come
    // before it.
    Idx3dAffineCommonJob job;
    job.slots = slots_;
    job.points = static_cast<const uint8_t*>(record.points);
    job.indices = static_cast<const uint8_t*>(record.indices);
    job.count = record.indexCount;
    job.cache = cache;
    job.output = static_cast<uint8_t*>(buffers.output);
    (sse3_ ? &Idx3dAffineCommonSSE3 : &Idx3dAffineCommonFPU)(job);
    return ZORVA_OK;
  }
  // A combination the general path does not accept is reported as invalid parameters, like the
  // earlier refusals.
  if (!RunIdx3dAffineGeneralPath(slots_, record, buffers.output, buffers.outputType)) return refuse();
  return ZORVA_OK;
}

// ---- state and comparison ------------------------------------------------------------------

const float* Idx3dAffFP32Engine::GetTransformationSlot(uint32_t k) const {
  // Null for an engine without memory or for k at or beyond the count. The + 1 steps over the I/O
  // slot, as in ReadFromParameterTree.
  return slots_ == nullptr || k >= numTransformations_ ? nullptr
                                                       : slots_ + kIdx3dAffineSlotFloats * (uint64_t(k) + 1);
}

const int32_t* Idx3dAffFP32Engine::GetResultCache(uint32_t id) const {
  // The row Predict uses for this id, or null if the id is out of range or there is no cache. It
  // shows the state left by the last call with that id.
  return cache_ == nullptr || id >= maxConcurrency_ ? nullptr : cache_ + uint64_t(id) * numTransformations_;
}

// The answer rests on SameModelTypeAndNameHead alone; this method itself compares no matrices, I/O
// transformation or options.
bool Idx3dAffFP32Engine::IsEqual(const mlMachineLearningModel::Engine& other) const {
  return SameModelTypeAndNameHead(this, &other);
}

}  // namespace SpecialTransformation

// indexed_3d_affine_fp32_engine.h - "idx_3d_affine_fp32_engine": N affine transformations of 3-D points in fp32.
//
// Idx3dAffFP32Engine keeps N transformations (3 x 4 matrices) and an I/O
// transformation (per-coordinate scaling and offset before and after) in
// one 64-byte aligned block of (N + 2) x 64 bytes (layout in
// indexed_affine_kernels.h), and per concurrency id N result-cache entries.
// It is created by the special transformation configuration and owned by
// the model through the component container.
//
// Prediction: the input is one composite record (indexed_affine_input_record.h,
// type 99, input count 42) pointing at P points and n indices; the output
// receives 3 values per index: output i is point k = index i transformed by
// transformation k; a negative index leaves output i untouched. Refusals
// (13, empty messages) in this order: concurrency id, input type, input
// count, no input buffer, type id, coordinate count not a multiple of 3,
// output count not a multiple of 3, output count / 3 other than the index
// count, a null points (indices, output) pointer with a non-zero coordinate
// (index, output) count, then any index at or above P or N, an index type
// other than 10..40 (with indices), a coordinate or output type outside the
// six numeric ones (when some output is computed). All of them come before
// any output is written, so a refused call writes nothing.
// The common case (16-bit coordinates and indices, fp32 output) runs the
// code path chosen by SetOptions (SSE3 or FPU) and transforms each distinct
// index once per call; every other combination runs the general path (FPU
// order, no cache). No allocation, no lock: predictions with different
// concurrency ids may run at the same time; SetOptions,
// SetIOTransformation, ReadFromParameterTree and RandomizeParameters must
// not run while any prediction runs.
//
// Status: fixed at construction, 0 when usable (COC_IsValid). 3 without a
// configuration, the configuration's refusal (26), 13 for a maximum
// concurrency of 0, 15 when the block or the cache cannot be had or would
// take more than the engine memory limit (every size computed in 64 bits).
// Reading, writing, randomisation, export and prediction refuse any other
// status with 16.
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_3D_AFFINE_FP32_ENGINE_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_3D_AFFINE_FP32_ENGINE_H

#include <cstdint>

#include "zorva_core/model/engine.h"

namespace SpecialTransformation {

class Configuration;

// An engine's block and caches (every concurrency id together) count
// toward the library's engine memory limit (engine.h).
using zorva::EngineMemoryLimit;
using zorva::SetEngineMemoryLimit;

class Idx3dAffFP32Engine final : public mlMachineLearningModel::Engine {
 public:
  // Finds the model's configuration (status 3 without), fixes it, runs
  // CreateFromConfiguration and chooses the code path (both allowed).
  Idx3dAffFP32Engine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t maxConcurrency);
  ~Idx3dAffFP32Engine() override;

  // No learner: false, and 16 with an empty message.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // Clears the tree, writes "engine" (the object name) and one subtree
  // "TrafoMat<k>" (k from 0) per transformation, a 3 x 4 fp32 matrix in row
  // form. 16 for a bad status, 15 when an add is refused.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // "engine" must equal the object name (ASCII case ignored), else 26; then
  // every "TrafoMat<k>" must be a readable fp32 matrix ("Could not read
  // ...") of 3 rows and then 4 columns, else 26 with a message. Slots
  // before a failing one keep the values read.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // 16 for a bad status, else 9: the engine has no graph form.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // Inputs 1 (type 99), outputs 3 (10..70, preferred 60), batch rows 1,
  // the maximum concurrency; always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // See the prediction rules above.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // Every matrix element uniform in ["min_value", "max_value") (defaults
  // -1, 1), values with |v| < "zero_threshold" (default 0.01) set to 0;
  // the slots' fourth rows stay 0. 16 for a bad status.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // "allow_SSE3" and "allow_FPU" (BOOL scalar or one-element array; absent
  // or another type: true): SSE3 when the processor has it and it is
  // allowed, else FPU when allowed, else 14 with the path unchanged.
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // Each part none (identity) or SCALED_OFFSET with 3 scalings and 3
  // offsets. Both parts are checked before anything changes: 9 for another
  // type, 13 for another length, and the I/O slot stays as it was.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Same model type and name head; the transformations are not compared.
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // Builds block and caches for the configuration's transformations (all
  // zero matrices) and sets the identity I/O transformation: 16 when the
  // status is not 0, the configuration's refusal, 13 for a concurrency of
  // 0, 15 beyond the engine memory limit (nothing changed) or without
  // memory (the status becomes 15: the old block is gone).
  mlReturnCode CreateFromConfiguration(const Configuration& configuration, uint32_t maxConcurrency);

  // --- State ----------------------------------------------------------------------
  mlReturnCode GetStatus() const { return status_; }
  uint32_t GetNumTransformations() const { return numTransformations_; }
  // True for the SSE3 code path, false for the FPU path.
  bool UsesSSE3() const { return sse3_; }
  // The I/O slot's 16 floats (null before the block exists).
  const float* GetIOSlot() const { return slots_; }
  // Transformation k < GetNumTransformations(): 3 rows of 4 floats, then 4 zeros.
  const float* GetTransformationSlot(uint32_t k) const;
  // The N cache entries of concurrency id `id` < GetMaxConcurrency(), as the
  // last prediction with that id left them.
  const int32_t* GetResultCache(uint32_t id) const;

 private:
  void _Release();

  mlReturnCode status_;
  uint32_t numTransformations_;
  // The host block and its 64-byte aligned start (the I/O slot).
  void* block_;
  float* slots_;
  // maxConcurrency x N entries, in one host block taken without the fatal
  // stop (the concurrency comes from the caller and may be large).
  int32_t* cache_;
  bool sse3_;
};

}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_3D_AFFINE_FP32_ENGINE_H

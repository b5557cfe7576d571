// pca_fp64_engine.h - the PCA engine "pca_fp64_engine": centring and projection in fp64.
//
// Per sample the engine computes, in this order and in double precision,
//   x' = input scalings .* x + input offsets     (the model's input transformation)
//   x' = x' - centre
//   y  = projection . x'                           (one principal direction per row)
//   y  = output scalings .* y + output offsets   (the output transformation)
// The product sums over the inputs in their order, one rounding per step
// (the sequential FPU order of dense_product.h), on every code path.
//
// Matrices (RowMajorMatrixFP64, owned by the engine), with the configured
// dimensions n = inputDim and m = targetDim:
//   projection m x n (identity at construction), centre 1 x n,
//   input buffer 1 x n, output buffer 1 x m,
//   input offsets and scalings 1 x n (0 and 1), output offsets and scalings
//   1 x m (0 and 1).
// The shapes are fixed at construction and never change: a model file whose
// centre or projection has other dimensions is refused before anything is
// allocated from it, and so is an I/O transformation of another length.
//
// Status: fixed at construction, 0 when usable (COC_IsValid): 3 without a
// configuration, the configuration's refusal, 15 when the matrices cannot
// be had (targetDim 0 among them, or more memory than an engine may take,
// zorva::EngineMemoryLimit). Prediction, writing, randomisation
// and export refuse any other status with 16.
//
// One concurrency id (0) and batch rows 1: the input and output buffers
// are the engine's own, so one prediction runs at a time. Predict
// allocates nothing and takes no lock. Every refusal is a return code with
// one error entry (most with an empty message).
#ifndef ZORVA_CORE_PCA_PCA_FP64_ENGINE_H
#define ZORVA_CORE_PCA_PCA_FP64_ENGINE_H

#include <cstdint>

#include "zorva_core/mlp/row_major_matrix.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/pca/pca_projection.h"

namespace PrincipalComponentAnalysis {

class Configuration;

class FP64Engine final : public mlMachineLearningModel::Engine {
 public:
  // Finds the model's configuration (status 3 without), fixes it and runs
  // CreateFromConfiguration.
  FP64Engine(mlMachineLearningModel* model, ComposeableObject* parent);
  ~FP64Engine() override;

  // No learner: false, and 16 with an empty message.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // Engine tree: "engine" (the object name), subtrees "CenterMatrix" and
  // "ProjectionMatrix" (row form, type "fp64"). 16 for a bad status, 15
  // when an add is refused.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // Reads the centre and the projection: 22 without configuration, 26 for
  // a wrong "engine" name or a missing matrix, 27 for a matrix of other
  // dimensions than configured (before anything is allocated), the matrix
  // reader's code for an unreadable one. Both matrices are read aside and
  // taken together: a refused tree leaves the engine as it was.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Clears `graph` and exports the engine: the FP32 input "input" [n] (and
  // the Scaler of the model's input transformation), Sub "centering" of
  // the initializer "mean_vector" [n] into "tmp", MatMul "projection" with
  // "transformation_weights" [n, m] (the projection transposed) into
  // "output" [m] (and the output Scaler); initializers are the engine's
  // values rounded to float, in the graph's pool. 16 for a bad status, 15
  // when an edge, node or initializer cannot be had (a projection of more
  // elements than a tensor may hold included), the I/O transformation
  // export's code. No dimension inference runs.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // n inputs, m outputs, the six numeric types, preferred fp64, batch rows
  // and concurrency 1; always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // 16 for a bad status; 13 for counts that are not whole samples of n
  // inputs and m outputs, a concurrency id other than 0, a type outside the
  // six or a missing buffer, with nothing written. Integer outputs are
  // truncated toward zero (mlp_io_conversion.h).
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // Centre and projection uniform in [-2, 2] (options ignored); 16 for a
  // bad status.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // There are no options: always 0.
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // Type none: scalings 1, offsets 0; SCALED_OFFSET: the vectors copied.
  // Both parts are checked before anything changes: 9 "Invalid I/O
  // transformations." for another type, 13 for a vector length other than
  // the dimension; a refused transformation leaves the engine unchanged.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Same model type and name head (ASCII case ignored), both statuses 0,
  // centres and projections equal within 1e-4.
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // Builds the matrices for the configuration (see the status codes); 16
  // when the status is not 0.
  mlReturnCode CreateFromConfiguration(const Configuration& configuration);

  // --- State (for tests and tools) --------------------------------------------------
  mlReturnCode GetStatus() const { return status_; }
  const RowMajorMatrixFP64& GetProjection() const { return projection_; }
  const RowMajorMatrixFP64& GetCentre() const { return centre_; }
  const RowMajorMatrixFP64& GetInputScalings() const { return inputScalings_; }
  const RowMajorMatrixFP64& GetInputOffsets() const { return inputOffsets_; }
  const RowMajorMatrixFP64& GetOutputScalings() const { return outputScalings_; }
  const RowMajorMatrixFP64& GetOutputOffsets() const { return outputOffsets_; }
  // The product the engine runs (chosen once, from the processor).
  const zorva::PcaProjection& GetProjectionKernel() const { return kernel_; }

 private:
  // Rebuilds the kernel's copy of the projection after any change of it.
  void _RefreshKernel();

  mlReturnCode status_;
  RowMajorMatrixFP64 projection_;
  RowMajorMatrixFP64 centre_;
  RowMajorMatrixFP64 input_;
  RowMajorMatrixFP64 output_;
  RowMajorMatrixFP64 inputOffsets_;
  RowMajorMatrixFP64 inputScalings_;
  RowMajorMatrixFP64 outputOffsets_;
  RowMajorMatrixFP64 outputScalings_;
  zorva::PcaProjection kernel_;
};

}  // namespace PrincipalComponentAnalysis

#endif  // ZORVA_CORE_PCA_PCA_FP64_ENGINE_H

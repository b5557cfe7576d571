// mlp_fpxx_engine.h - the fp32 and fp64 MLP engines: weights, per-concurrency buffers, code paths and prediction.
//
// FPxxEngine<T, Matrix> holds a trained multilayer perceptron: one weight
// matrix per layer (neurons x (width before the layer + bias), the bias
// weight last), an I/O transformation table, and per concurrency id its own
// pre-activation and activation buffers of `batch rows` rows. FP32Engine
// ("mlp_fp32_engine") and FP64Engine ("mlp_fp64_engine") are the two final
// classes. An engine is created by the MLP configuration (its shapes come
// from there) and owned by the model through the component container.
//
// Status: fixed at construction, 0 when usable (COC_IsValid). Construction
// fails with 3 without a configuration, 13 for 0 batch rows or concurrency,
// 15 when the buffers cannot be had (every size computed in 64 bits and
// checked, so no dimension wraps), 16 for a configuration without layers.
// Prediction, writing and randomisation refuse any other status with 16.
//
// Prediction (Predict): no allocation, no lock. Samples are worked through
// in chunks of the batch rows in the concurrency id's buffers, converted
// from and to the buffer types (mlp_io_conversion.h); only the rows a
// chunk fills are transformed and computed. Predictions with different
// concurrency ids may run at the same time; SetOptions, SetIOTransformation,
// ReadFromParameterTree and RandomizeParameters must not run while any
// prediction runs.
//
// Code paths (SetOptions): FMA (3) when the processor can run it (AVX2 and
// the FMA3 feature) and "allow_FMA", else AVX (2), SSE3 (1), FPU (0) by the
// same rule; "jitter_free_mode" restricts the choice to SSE3 and FPU. On
// processors with AVX-512F the FMA path runs its products on 512-bit
// registers from a packed copy of the weights unless "allow_AVX512F" is
// false (the same results bit for bit), and the AVX and FMA paths evaluate
// TANH, EXP, SIGMOID (fp32 also SOFTPLUS; with AVX-512F also RELU) several
// values at a time (the same results bit for bit as the FPU and SSE3 paths).
#ifndef ZORVA_CORE_MLP_MLP_FPXX_ENGINE_H
#define ZORVA_CORE_MLP_MLP_FPXX_ENGINE_H

#include <cstdint>
#include <type_traits>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/dense_product.h"
#include "zorva_core/mlp/mlp_forward_pass.h"
#include "zorva_core/mlp/row_major_matrix.h"
#include "zorva_core/model/engine.h"

namespace MlpNeuralNetwork {

class Configuration;

// An engine's weights and working buffers (every concurrency id together)
// count toward the library's engine memory limit (engine.h).
using zorva::EngineMemoryLimit;
using zorva::SetEngineMemoryLimit;

// Per element type: the kernel and forward-pass types and the log names.
template <typename T>
struct EngineTraits;

template <>
struct EngineTraits<float> {
  typedef zorva::ActivationKernelFP32 Kernel;
  typedef zorva::MlpNetworkFP32 Network;
  typedef zorva::MlpForwardPassFP32 ForwardPass;
  typedef zorva::PackedWeightsFP32 Packed;
  static constexpr const char* kTemplateName = "MlpNeuralNetwork::FPxxEngine<float,class RowMajorMatrixFP32>::";
  static constexpr const char* kClassName = "MlpNeuralNetwork::FP32Engine::";
  static constexpr const char* kShortName = "fp32";
};

template <>
struct EngineTraits<double> {
  typedef zorva::ActivationKernelFP64 Kernel;
  typedef zorva::MlpNetworkFP64 Network;
  typedef zorva::MlpForwardPassFP64 ForwardPass;
  typedef zorva::PackedWeightsFP64 Packed;
  static constexpr const char* kTemplateName = "MlpNeuralNetwork::FPxxEngine<double,class RowMajorMatrixFP64>::";
  static constexpr const char* kClassName = "MlpNeuralNetwork::FP64Engine::";
  static constexpr const char* kShortName = "fp64";
};

template <typename T, class Matrix>
class FPxxEngine : public mlMachineLearningModel::Engine {
 public:
  typedef EngineTraits<T> Traits;
  typedef typename Traits::Kernel Kernel;
  typedef Kernel (*KernelMapping)(uint32_t activationFunction);

  ~FPxxEngine() override;

  // The one child is the engine's learner, "mlp_fp32_learner" or
  // "mlp_fp64_learner" (ASCII case ignored; mlp_fpxx_learner.h), admitted
  // with mask ML_Learner for a network of one hidden layer and an identity
  // output layer; otherwise a warning (16) says why not. Other names: false
  // without an entry.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Creates the learner (0; a null child when memory cannot be had); 16 for
  // another name. The learner's status is never 0, so the container
  // destroys it again (mlp_fpxx_learner.h).
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // Engine tree: "engine", "numLayers", "usesBias", "MlpLayer<i>" with
  // "type" = "DENSE", "activationFunction" and the subtree "WeightMatrix"
  // (row form, or flat with the write option "flat_matrices"). 16 for a bad
  // status, 15 when an add is refused.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // Reads the trained weights. Every layer's matrix must have the
  // configured rows (neurons) and columns (width + bias), else 26, and hold
  // every element, else 27 ("Invalid layer #%d weight matrix ..."); the
  // failing layer keeps its weights, layers read before it keep the new
  // ones.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // The checks of ReadFromParameterTree (after the engine name) on a stored
  // engine tree against `configuration`, in the same order and with the
  // same codes and log entries (without instance), allocating nothing.
  // Readers of model files run them before the engine is created: the
  // engine takes the memory the configuration claims, so a document whose
  // stored weights do not back the claim is refused before that.
  static mlReturnCode CheckStoredTree(const Configuration& configuration, const mlParameterTree& tree);
  // Rewrites the network as a graph (mlp_graph_export.h); the graph is
  // cleared first and keeps what was added before a failure. 16 for a bad
  // status, 27 without a model, 15 (or the I/O transformation export's
  // code) when a part cannot be added, dimensioned or validated.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  using mlMachineLearningModel::Engine::Predict;
  // Weights uniform in ["min_value", "max_value") (defaults -1, 1), values
  // with |v| < "zero_threshold" (default 0.01) set to 0. 16 for a bad status.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // Checks both parts first and then takes them as a whole: a refused
  // transformation (13 for a length other than the dimension, 9 for an
  // unknown type, 15 without memory) leaves the engine unchanged.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Same model type and name head, same structure and activations, weights
  // equal within 1e-4.
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // --- State ----------------------------------------------------------------------
  mlReturnCode GetStatus() const { return status_; }
  // kMlpCodePathFPU .. kMlpCodePathFMA.
  uint32_t GetCodePath() const { return codePath_; }
  // True when the FMA path runs on 512-bit registers from packed weights.
  bool UsesPackedWeights() const { return network_.packed != nullptr; }
  bool UsesBias() const { return usesBias_; }
  uint32_t GetInputDimension() const { return inputDim_; }
  uint32_t GetOutputDimension() const { return outputDim_; }
  uint32_t GetNumLayers() const { return static_cast<uint32_t>(weights_.Count()); }
  // Layer l < GetNumLayers().
  const Matrix& GetWeights(uint32_t l) const { return weights_[l]; }
  uint32_t GetActivationCode(uint32_t l) const { return activationCodes_[l]; }
  // Buffer l (0 .. GetNumLayers()) of concurrency id `id` < GetMaxConcurrency().
  const Matrix& GetActivationBuffer(uint32_t id, uint32_t l) const { return _Act(id, l); }
  const Matrix& GetPreActivationBuffer(uint32_t id, uint32_t l) const { return _Pre(id, l); }
  bool IsInputTransformationActive() const { return inputTransformActive_; }
  bool IsOutputTransformationActive() const { return outputTransformActive_; }
  // The table (4 rows: input scalings, input offsets, output scalings,
  // output offsets); unallocated before the first SetIOTransformation.
  const Matrix& GetIOTransformationTable() const { return ioTable_; }

 protected:
  // Status 0 with no layers; the final class builds the engine.
  FPxxEngine(mlMachineLearningModel* model, ComposeableObject* parent);

  // Builds weights, buffers and kernels from the configuration and fills
  // the weights with random values (see the status codes above).
  mlReturnCode _CreateFromConfiguration(const Configuration& configuration, uint32_t batchRows,
                                        uint32_t maxConcurrency);
  // Maps every activation code to its kernel: 16 without codes, 13 without
  // a mapping, 26 (kernels unchanged) for a code without kernel.
  mlReturnCode _TranslateActFnsToImplFns(KernelMapping mapping);
  // Fills every weight matrix's logical elements (see RandomizeParameters).
  void _RandomizeWeightMatrices(T minimum, T maximum, T zeroThreshold);

  // The bodies of the final classes' SetOptions, Predict and
  // GetIODataSpecification.
  mlReturnCode _SetOptions(const mlParameterTree& options);
  mlReturnCode _Predict(const IODataBuffers& buffers, uint32_t concurrencyId);
  void _FillIODataSpecification(IODataSpecification& spec) const;
  // Builds the engine: finds the configuration, fixes it, creates from it,
  // sets the initial options and lists the learner.
  void _Construct(uint32_t batchRows, uint32_t maxConcurrency, const char* learnerName);

 private:
  const Matrix& _Pre(uint32_t id, uint32_t l) const { return buffers_[(uint64_t(id) * layerSlots_ + l) * 2]; }
  const Matrix& _Act(uint32_t id, uint32_t l) const { return buffers_[(uint64_t(id) * layerSlots_ + l) * 2 + 1]; }
  Matrix& _Pre(uint32_t id, uint32_t l) { return buffers_[(uint64_t(id) * layerSlots_ + l) * 2]; }
  Matrix& _Act(uint32_t id, uint32_t l) { return buffers_[(uint64_t(id) * layerSlots_ + l) * 2 + 1]; }
  void _ReleaseBuffers();
  // Points the forward pass's network record at the weights, kernels and
  // transformation table, and repacks the weights when the packed copy is
  // in use. Called after every change of any of them.
  void _RefreshNetwork();
  bool _AllocatePackedWeights();
  void _ReleasePackedWeights();
  void _RepackWeights();
  static const char* _LogName(const char* operation, bool finalClass);
  // The reader's walk over `tree` against `configuration` (null: 22):
  // with `weights`, each checked layer is read into its matrix; without,
  // nothing is allocated. Log entries carry `instance`.
  static mlReturnCode _WalkTree(const mlParameterTree& tree, const Configuration* configuration, bool usesBias,
                                mlVector<Matrix>* weights, const void* instance);

  bool usesBias_;
  mlVector<Matrix> weights_;
  // Per concurrency id, per buffer slot l (0 .. L): pre-activation and
  // activation matrices side by side, in one block taken without the fatal
  // stop (the concurrency comes from the caller and may be large).
  Matrix* buffers_;
  uint64_t bufferCount_;
  uint32_t layerSlots_;
  // The kernels' views of the buffers, in the same order.
  typename Matrix::RowsView* bufferViews_;
  mlVector<uint32_t> activationCodes_;
  mlVector<Kernel> kernels_;
  mlReturnCode status_;
  uint32_t inputDim_;
  uint32_t outputDim_;
  Matrix ioTable_;
  bool inputTransformActive_;
  bool outputTransformActive_;

  // Chosen by SetOptions.
  uint32_t codePath_;
  typename Traits::ForwardPass forwardPass_;

  // What the forward pass reads.
  typename Traits::Network network_;
  mlVector<typename Matrix::RowsView> weightViews_;
  // The packed copies (FMA path with AVX-512F): one host block per layer.
  mlVector<void*> packedBlocks_;
  mlVector<typename Traits::Packed> packed_;
  bool packedWanted_;
};

class FP32Engine final : public FPxxEngine<float, RowMajorMatrixFP32> {
 public:
  // Builds the engine from the model's configuration; see the status codes.
  FP32Engine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t batchRows, uint32_t maxConcurrency);
  ~FP32Engine() override;

  // Inputs and outputs of the network, the six numeric types, preferred
  // fp32; always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  mlReturnCode SetOptions(const mlParameterTree& options) override;
};

class FP64Engine final : public FPxxEngine<double, RowMajorMatrixFP64> {
 public:
  FP64Engine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t batchRows, uint32_t maxConcurrency);
  ~FP64Engine() override;

  // As FP32Engine, preferred fp64.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  mlReturnCode SetOptions(const mlParameterTree& options) override;
};

extern template class FPxxEngine<float, RowMajorMatrixFP32>;
extern template class FPxxEngine<double, RowMajorMatrixFP64>;

}  // namespace MlpNeuralNetwork

#endif  // ZORVA_CORE_MLP_MLP_FPXX_ENGINE_H

// svm_fp64_engine.h - the SVM engine "svm_fp64_engine": a libsvm model, its tree form, prediction and export.
//
// The engine holds one trained libsvm model (svm_model, owned, built as
// svm_model_block.h describes), the input scalings and offsets of the
// model's I/O transformation, and per concurrency id one node list of
// input dimension + 1 nodes that a prediction fills from a sample. It is
// created by the SVM configuration, which it fixes; its input dimension is
// the configuration's. A model comes from ReadFromParameterTree (into an
// engine without one) or from the learner "svm_fp64_learner".
//
// Engine tree (the engine's subtree of the model file), in written order:
//   engine                          STRING  the engine's object name
//   ModelInfo/                      numClasses INT64 (k), numSVs INT64 (l),
//                                   classLabels, numSVsPerClass INT32 arrays
//                                   of k (classifier types only)
//   ProbabilityInfo/                rhoConstants FP64 array of k(k-1)/2,
//                                   hasPairwiseProbabilities BOOL,
//                                   probabilitiesA, probabilitiesB FP64
//                                   arrays of k(k-1)/2 (only when true)
//   SupportVectors/                 l x input dimension matrix (row form)
//   SupportVectorClassCoefficients/ (k - 1) x l matrix (row form)
// Reading checks every count against the arrays the tree holds before
// anything is allocated from it, so a hostile tree gets a code.
//
// Status: fixed at construction, 0 when usable (COC_IsValid): 3 without a
// configuration, the configuration's refusal, 13 for a maximum concurrency
// of 0 or an input dimension beyond libsvm's int indices, 15 when the
// buffers cannot be had or would exceed the engine memory limit. Predict, write, export and randomisation refuse any other status
// with 16.
//
// Prediction: no allocation in the engine's own code and no lock (libsvm's
// svm_predict itself takes and frees a few small blocks per sample from
// the C library). Predictions with different concurrency ids may run at the
// same time; everything else must not run while any prediction runs.
#ifndef ZORVA_CORE_SVM_SVM_FP64_ENGINE_H
#define ZORVA_CORE_SVM_SVM_FP64_ENGINE_H

#include <libsvm/svm.h>

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/mlp/row_major_matrix.h"
#include "zorva_core/model/engine.h"

namespace SupportVectorMachine {

class Configuration;

// An engine's per-input buffers (scalings, offsets and the node lists of
// every concurrency id) count toward the library's engine memory limit
// (engine.h).
using zorva::EngineMemoryLimit;
using zorva::SetEngineMemoryLimit;

class FP64Engine final : public mlMachineLearningModel::Engine {
 public:
  // Finds the model's configuration (status 3 without), fixes it, runs
  // CreateFromConfiguration and lists the learner "svm_fp64_learner".
  FP64Engine(mlMachineLearningModel* model, ComposeableObject* configuration, uint32_t maxConcurrency);
  // Releases the libsvm model and the buffers.
  ~FP64Engine() override;

  // "svm_fp64_learner" (ASCII case ignored): true with mask ML_Learner.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Creates the learner (0; a null child when memory cannot be had); any
  // other name 16 with an empty message.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // "svm_fp64_learner".
  void GetDefaultLearnerName(mlString& name) const override;
  // The tree form above. 16 for a bad status or without model, 27 when the
  // model's support vectors do not fit the input dimension, 15 when an add
  // or a copy fails.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // Builds the model from the tree form: 16 when the engine holds one
  // already, 22 without configuration, 26/27 with the messages of each
  // refusal, 15 when memory cannot be had. A failed read leaves no model.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // The graph (cleared first) of an SVM classifier or regressor node after
  // a Scaler node for the model's input transformation
  // (svm_fp64_engine_export.cpp). 16 for a bad status or without model, 27
  // for a model, container or configuration that cannot be exported, 9 for
  // an operation type without operator, 15 when an edge or node cannot be
  // added, the refusals of the Scaler export and of the operators' writers.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // Input dimension, output 1, batch rows 1, the six numeric types in and
  // out, preferred fp64; always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // One value per sample: the class label, +1 / -1 for one class, or the
  // regression value. Refusals (empty messages): 16 bad status, 13 for a
  // concurrency id at or above the maximum, 23 without model, 13 for counts
  // that are no whole number of samples or differ in samples, 13 for a
  // buffer type outside 10..70 (found before any output is written).
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // 16 for a bad status, else 9: an SVM is trained, not randomised.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // 9: the engine has no options.
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // Takes the input scalings and offsets; 13 for an output transformation
  // or counts other than the input dimension, 9 for an unknown type. A
  // refusal leaves the engine unchanged.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Same model type and name head, both with models whose parameters,
  // shapes, labels, counts and values agree within 0.001.
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // Checks the configuration and builds the buffers (see the status codes);
  // a gamma of at most 1e-6 becomes 1 / input dimension in the
  // configuration.
  mlReturnCode CreateFromConfiguration(const Configuration& configuration, uint32_t maxConcurrency);

  // Writes the tree form from the model's arrays: "engine" =
  // "svm_fp64_engine", then the subtrees. The optional arrays (labels,
  // per-class counts, probabilities) may be null. 27 for k < 2, l < 1 or
  // arrays or matrices of other shapes (probabilities: both or none, of
  // equal length 0 or k(k-1)/2), 15 when an add fails.
  static mlReturnCode PrepareEngineParameter(mlParameterTree& tree, uint32_t inputDim, uint32_t l, uint32_t k,
                                             const RowMajorMatrixFP64Packed& supportVectors,
                                             const RowMajorMatrixFP64Packed& coefficients,
                                             const mlVector<double>& rho, const mlVector<int32_t>* labels,
                                             const mlVector<int32_t>* perClassCounts, const mlVector<double>* probA,
                                             const mlVector<double>* probB);

  // --- State ----------------------------------------------------------------
  mlReturnCode GetStatus() const { return status_; }
  uint32_t GetInputDimension() const { return inputDim_; }
  // The libsvm model, or null; owned by the engine.
  const svm_model* GetSvmModel() const { return model_; }
  // Support vectors of the model; 0 without one.
  uint32_t GetNumSupportVectors() const;
  const double* GetInputScalings() const { return scalings_; }
  const double* GetInputOffsets() const { return offsets_; }

  // --- For the learner ------------------------------------------------------
  // Releases the model (the engine then predicts nothing).
  void ReleaseSvmModel();
  // Takes ownership of a model whose support vectors lie in its own block
  // (free_sv 1); an earlier model is released.
  void AdoptSvmModel(svm_model* model);

 private:
  // The body of ReadFromParameterTree; leaves the built model in *built.
  mlReturnCode _ReadModel(const mlParameterTree& tree, svm_model** built) const;
  void _ReleaseBuffers();

  mlReturnCode status_;
  uint32_t inputDim_;
  svm_model* model_;
  // One host block: scalings (input dimension values), offsets (as many),
  // then the node lists, input dimension + 1 nodes per concurrency id.
  void* block_;
  double* scalings_;
  double* offsets_;
  svm_node* nodes_;
};

}  // namespace SupportVectorMachine

#endif  // ZORVA_CORE_SVM_SVM_FP64_ENGINE_H

// engine.h - the engine interface through which every prediction passes.
//
// mlMachineLearningModel::Engine is the abstract base of every engine (and of
// the multi-engine I/O distributor). An engine is a component created under
// its family's configuration; the model owns it through the component
// registry. The virtual operations, in slot order after the four component
// operations: GetDefaultLearnerName, WriteToParameterTree,
// ReadFromParameterTree, ExportToComputationalGraph, GetIODataSpecification,
// Predict by engine reference, Predict by engine id, RandomizeParameters,
// SetOptions, SetIOTransformation, IsEqual. Families may add slots after
// these.
//
// Engines keep a status set at construction (0 = usable); COC_IsValid
// answers status = 0, and prediction, writing, randomisation and export
// refuse any other status with 16.
//
// Threads: Predict may run on several threads at once, each with its own
// concurrency id (0 .. maxConcurrency - 1) selecting that id's working
// buffers; everything else runs on the thread that builds the model.
//
// A derived class that overrides one Predict hides the other: it adds
// `using mlMachineLearningModel::Engine::Predict;`.
#ifndef ZORVA_CORE_MODEL_ENGINE_H
#define ZORVA_CORE_MODEL_ENGINE_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/io_data.h"
#include "zorva_core/model/io_transformation.h"
#include "zorva_core/model/machine_learning_model.h"

class mlCompGraph;

namespace zorva {

// The most memory one engine may take, one limit for every family (each
// says what it counts); an engine that would need more is refused with 15
// before anything is requested, since its sizes come from the model file
// and the concurrency from the caller. 16 GiB unless set; 0 restores that.
// Hosts and fuzzers with less memory lower it. Safe from any thread.
void SetEngineMemoryLimit(uint64_t bytes);
uint64_t EngineMemoryLimit();

}  // namespace zorva

class mlMachineLearningModel::Engine : public ComposeableObject {
 public:
  // batchRows and maxConcurrency 1 until the family sets other values.
  Engine(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Engine() override;

  // The learner type name this engine creates by default; the base answers
  // the empty text.
  virtual void GetDefaultLearnerName(mlString& name) const;
  // Writes the engine's parameters into `tree` (the engine clears what it
  // owns there); `writeOptions` may be null (e.g. "flat_matrices").
  virtual mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const = 0;
  // Reads the engine's parameters from `tree`.
  virtual mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) = 0;
  // Adds the engine's computation to a graph.
  virtual mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const = 0;
  // Fills `spec` with what the engine accepts (the caller passes a new or
  // cleared record).
  virtual mlReturnCode GetIODataSpecification(IODataSpecification& spec) const = 0;
  // Prediction by engine reference. The base logs "Predictions using engine
  // references are only available using a multi-engine I/O distributor."
  // and answers 9; only the distributor overrides it.
  virtual mlReturnCode Predict(const IODataBuffers& buffers, const char* engineReference, uint32_t concurrencyId);
  // Prediction on typed buffers. An engine that is not a distributor
  // ignores the engine id. The caller owns the buffers.
  virtual mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) = 0;
  // Fills the parameters with random values; `options` may be null.
  virtual mlReturnCode RandomizeParameters(const mlParameterTree* options) = 0;
  // Applies engine options (each family's keys).
  virtual mlReturnCode SetOptions(const mlParameterTree& options) = 0;
  // Takes (copies or refuses) a model's I/O transformation.
  virtual mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) = 0;
  // True when both engines compute the same.
  virtual bool IsEqual(const Engine& other) const = 0;

  // The multipredict count: samples handled per internal batch.
  uint32_t GetBatchRows() const { return batchRows_; }
  // Concurrency ids the engine keeps working buffers for.
  uint32_t GetMaxConcurrency() const { return maxConcurrency_; }
  // The owning model.
  mlMachineLearningModel* GetOwningModel() const { return GetModelAs<mlMachineLearningModel>(); }

 protected:
  uint32_t batchRows_;
  uint32_t maxConcurrency_;
};

#endif  // ZORVA_CORE_MODEL_ENGINE_H

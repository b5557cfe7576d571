// machine_learning_model.h - the container of one model.
//
// mlMachineLearningModel owns the component registry (type names and masks,
// id map, root) and through it every component of the model: the family
// identifier under the root, its configuration, the engines, learners and
// multi-engine I/O distributors below that, and the serializers. It also
// owns the custom attributes tree and the auxiliary specifications, and it
// knows the active engine (a component of this model, not owned by the
// pointer). Serializers build a model through CreateModel, AddEngine (after
// CheckStoredEngineTree on the engine's stored tree),
// AddMultiEngineDistributor and SetActiveEngine; the high-level prediction
// API loads it through AddSerializer and ReadModel and queries and predicts
// through the active-engine operations and Predict.
//
// Every operation returns a return code unless it names another result. An
// operation that fails logs one error entry (under "mlMachineLearningModel::"
// and its name, with the model as instance) with the code it returns. A
// failed step leaves what earlier steps built, until Clear or destruction.
// Running out of memory for the model's own containers is fatal; for
// components and trees it is reported with 15.
//
// Threads: one thread builds, reads, clears and destroys a model. Predict
// may run on several threads at once, each with its own concurrency id; the
// model takes no lock.
//
// The roles' classes are nested here and defined in their own headers:
// ml_root_component.h, identifier.h, configuration.h, engine.h, learner.h,
// serializer.h and multi_engine_io_distributor.h.
#ifndef ZORVA_CORE_MODEL_MACHINE_LEARNING_MODEL_H
#define ZORVA_CORE_MODEL_MACHINE_LEARNING_MODEL_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ordered_containers.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/auxiliary_specs.h"
#include "zorva_core/model/io_data.h"
#include "zorva_core/model/io_transformation.h"

class mlMachineLearningModel : public ComponentRegistry, public mlHostAllocated {
 public:
  class MLRootComponent;
  class Identifier;
  class Configuration;
  class Engine;
  class Learner;
  class Serializer;
  class IODistributor;

  // One engine reference of a distributor: a text and the engine id it
  // routes to.
  struct EngineReference {
    mlString reference;
    uint32_t engineId;
  };

  // The six role type names, registered in this order by the constructor,
  // so each owns the mask bit of its position.
  static constexpr const char* kTypeIdentifier = "ML_Identifier";
  static constexpr const char* kTypeConfiguration = "ML_Configuration";
  static constexpr const char* kTypeEngine = "ML_Engine";
  static constexpr const char* kTypeLearner = "ML_Learner";
  static constexpr const char* kTypeSerializer = "ML_Serializer";
  static constexpr const char* kTypeIODistributor = "ML_IODistributor";
  static constexpr uint64_t kMaskIdentifier = 1;
  static constexpr uint64_t kMaskConfiguration = 2;
  static constexpr uint64_t kMaskEngine = 4;
  static constexpr uint64_t kMaskLearner = 8;
  static constexpr uint64_t kMaskSerializer = 16;
  static constexpr uint64_t kMaskIODistributor = 32;
  // Distributors are created with both bits, so every search for engines
  // finds them too.
  static constexpr uint64_t kMaskDistributorComponent = kMaskEngine | kMaskIODistributor;
  // Component type name of the multi-engine I/O distributor.
  static constexpr const char* kDistributorTypeName = "multi_engine_io_distributor";

  // Empty: no root, no active engine, empty "CustomAttributes", fresh
  // auxiliary specifications; the six role types registered.
  mlMachineLearningModel();
  // Clear, then frees everything.
  ~mlMachineLearningModel() override;

  // Destroys every component, the root included, and forgets the active
  // engine. Custom attributes, auxiliary specifications, the type registry
  // and the next id stay.
  void Clear();

  // --- Building ---------------------------------------------------------------
  // Creates the family identifier (family type name, e.g. "template_ml_model")
  // under the root and its "configuration" under that. 15 when the root
  // cannot be had; 7 for a family this build does not contain; the
  // container's or the family's code otherwise.
  mlReturnCode CreateModel(const char* familyTypeName);
  // Creates a serializer ("xml_serializer", "zrq_serializer",
  // "onnx_serializer") under the root, named type or type::suffix (suffix
  // may be null or empty). One of that name exists already: 0, nothing made.
  // 7 for a serializer this build does not contain.
  mlReturnCode AddSerializer(const char* typeName, const char* suffix);
  // Reads a model with the serializer of that object name: checks the
  // expected "modelname" of `readParameters` (26 on a mismatch), lets the
  // serializer build the model, hands the file's I/O transformation to the
  // active engine and logs a summary. 25 without serializers, 13 without
  // one of that name, 22 when the model read has no configuration; the
  // serializer's or engine's code when they refuse.
  mlReturnCode ReadModel(const mlParameterTree& readParameters, const char* serializerName);
  // Creates an engine of that type under the configuration with the
  // creation parameters (may be null; "name_suffix" names it). The first
  // engine of a model becomes the active engine. 22 without configuration,
  // 26 while the configuration is invalid, the container's code otherwise.
  mlReturnCode AddEngine(const char* engineTypeName, const mlParameterTree* parameters);
  // The configuration's check of a stored engine tree, for readers to run
  // before AddEngine creates the engine (Configuration::
  // CheckStoredEngineTree, which logs its refusals itself); 0 without a
  // configuration, which AddEngine refuses itself.
  mlReturnCode CheckStoredEngineTree(const char* engineTypeName, const mlParameterTree& tree) const;
  // Creates a multi-engine I/O distributor (named by `suffix`, may be null or
  // empty) over the engines engineType::suffix_i, attaches the references
  // (may be null) and makes it the active engine. No suffixes and an empty
  // engine type create a raw distributor that ReadFromParameterTree fills.
  // 23 without active engine, 22 without configuration, 13 for suffixes
  // missing with an engine type, 27 when the new distributor cannot be found
  // or a reference cannot be attached, the container's code otherwise.
  mlReturnCode AddMultiEngineDistributor(const char* engineType, const mlVector<mlString>& engineSuffixes,
                                         const char* suffix, const mlVector<EngineReference>* references);

  // --- The active engine --------------------------------------------------------
  // Activates the first engine (distributors included, id order) of that
  // object name, ASCII case ignored. 23 without engines, 13 when none has it.
  mlReturnCode SetActiveEngine(const char* engineName);
  // The active engine's object name; empty without one.
  mlString GetActiveEngineName() const;
  // The active engine, or null.
  Engine* GetActiveEngine() const { return activeEngine_; }
  // Forward to the active engine's SetIOTransformation / SetOptions; 23
  // without an active engine.
  mlReturnCode SetActiveEngineIOTransformation(const mlIOTransformation& transformation);
  mlReturnCode SetActiveEngineOptions(const mlParameterTree& options);
  // Reads the JSON text into a tree and passes it to SetActiveEngineOptions;
  // 13 for an empty or invalid text or any refusal.
  mlReturnCode SetActiveEngineOptionsJSON(const char* json);
  // Asks the active engine for its I/O data specification and returns 0
  // whatever it answered (an unanswered request leaves the record as it
  // was: a new record keeps its zero dimensions); 23 without active engine.
  mlReturnCode GetActiveEngineIODataSpecification(IODataSpecification& spec) const;
  // The same into the given out-parameters (each may be null). Each given
  // one receives the field of a new record filled by the engine, so a
  // refused request sets the numbers to 0 and empties the sets.
  mlReturnCode GetActiveEngineIODataSpecification(uint32_t* inputDim, uint32_t* outputDim,
                                                  DataTypeSet* supportedInputTypes,
                                                  DataTypeSet* supportedOutputTypes, uint32_t* batchRows,
                                                  uint32_t* maxConcurrency, DataTypeSet* preferredInputTypes,
                                                  DataTypeSet* preferredOutputTypes) const;
  // The engine id a reference text routes to through the active
  // distributor. 23 without active engine; an active engine that is no
  // distributor: 27 when its name has no "::", else 16; the distributor's
  // 13 for an unknown reference.
  mlReturnCode GetActiveMultiEngineDistributorEngineIdFromReference(const char* reference,
                                                                    int32_t& engineId) const;

  // --- Prediction ---------------------------------------------------------------
  // Calls the active engine's Predict inside the floating-point exception
  // guard: the engine's code, or the warning (33..40) of the last
  // floating-point exception filtered during the call. 23 without active
  // engine. The engine id matters only to a distributor.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId);
  // The same by engine reference: only a distributor answers it.
  mlReturnCode Predict(const IODataBuffers& buffers, const char* engineReference, uint32_t concurrencyId);

  // --- Queries ------------------------------------------------------------------
  // The family name of the identifier; emptied first. 16 (with a verbose
  // entry) when there is no identifier.
  mlReturnCode GetModelType(mlString& type) const;
  // The family name, or "{could not retrieve name}".
  mlString GetModelTypeName() const override;
  // The only "ML_Configuration" component; null when none or several.
  Configuration* GetConfiguration() const;
  // The engine or distributor of this name under the configuration (the only
  // place engines live): what a search of all engines by name finds, at the
  // cost of one name lookup. Null when there is none.
  Engine* FindEngineByName(const char* name) const;
  // The root component, or null before the first creation and after Clear.
  MLRootComponent* GetRootComponent() const;

  mlParameterTree& GetCustomAttributes() { return customAttributes_; }
  const mlParameterTree& GetCustomAttributes() const { return customAttributes_; }
  mlAuxiliarySpecs& GetAuxiliarySpecs() { return auxiliarySpecs_; }
  const mlAuxiliarySpecs& GetAuxiliarySpecs() const { return auxiliarySpecs_; }

 private:
  // The root, created when it is missing; null when memory cannot be had.
  MLRootComponent* _GetOrCreateRoot();
  // 7 with the root's "unknown component" message, for a family or
  // serializer name this build lists but does not contain (the container
  // would report the missing object as an allocation failure).
  mlReturnCode _RefuseNotBuilt(const char* function, const char* typeName);
  // The component as an engine when it has the engine mask, else null.
  static Engine* _AsEngine(ComposeableObject* component);
  // The family identifier. Only the root creates one, and never a second,
  // so its children hold it; searching every component instead would make
  // each engine creation cost time in proportion to the whole model.
  ComposeableObject* _GetIdentifier() const;

  Engine* activeEngine_;
  mlParameterTree customAttributes_;
  mlAuxiliarySpecs auxiliarySpecs_;
};

#endif  // ZORVA_CORE_MODEL_MACHINE_LEARNING_MODEL_H

// multi_engine_io_distributor.h - an engine that routes each prediction to
// one of several engines of the same type, by engine id or reference text.
//
// mlMachineLearningModel::IODistributor is created under the configuration
// by the type name "multi_engine_io_distributor" (mask ML_Engine |
// ML_IODistributor). Its engines are other engine components of the same
// model, found by their object names engineType::suffix; it does not own
// them (the configuration's destruction destroys them like any engine). The
// position in its engine list is the engine id; reference texts (compared
// ASCII case-insensitively) map to engine ids. A distributor never serves a
// distributor: a crafted file could otherwise make one its own engine and
// every query would recurse without end.
//
// Creation parameters (all optional): "name_suffix" STRING, "engine_count"
// integer n, "engine_type" STRING, "engine_name0" .. "engine_name<n-1>"
// STRING suffixes. Without "engine_count" the distributor is raw (no
// engines) until ReadFromParameterTree fills it. A failed initialization
// at construction leaves a status != 0, so the container destroys it.
//
// Tree form (ReadFromParameterTree / WriteToParameterTree):
//   distributor    STRING  the distributor's full object name
//   engine_type    STRING  type of all engines
//   engine_count   INT64   n >= 1 (read: any integer type)
//   Engine<i>/     subtree per engine, i = 0 .. n - 1
//     engine_name  STRING  the engine's suffix, not empty
//     reference    STRING  optional: the engine's reference text
//
// Threads: Predict may run concurrently with different concurrency ids; it
// only reads the engine list and the reference map.
#ifndef ZORVA_CORE_MODEL_MULTI_ENGINE_IO_DISTRIBUTOR_H
#define ZORVA_CORE_MODEL_MULTI_ENGINE_IO_DISTRIBUTOR_H

#include <cstdint>

#include "zorva_core/core/llrb_tree.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ordered_containers.h"
#include "zorva_core/model/engine.h"

class mlMachineLearningModel::IODistributor : public mlMachineLearningModel::Engine {
 public:
  // Reference texts compared ignoring ASCII case.
  struct ReferenceOrder {
    static int Compare(const mlString& a, const mlString& b) { return StrCompareNoCase(a.CStr(), b.CStr()); }
  };
  typedef LLRBTree<mlString, uint32_t, ReferenceOrder> ReferenceMap;

  // Raw without parameters; else initialized from the creation parameters
  // (a refusal becomes the status).
  IODistributor(mlMachineLearningModel* model, ComposeableObject* parent, const mlParameterTree* creationParameters);
  ~IODistributor() override;

  // No children: false, and 16 with an empty message.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // The tree form above. Write: 16 when not usable or without engines, 27
  // for names that do not split into one engine type, 15 when an add fails,
  // 9 for an engine with more than one reference. Read: 16 when not usable,
  // 26 for a tree that does not describe this distributor, then
  // _InitializeDistributor's code.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // 16 when not usable, else 9 (not implemented).
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // Engine 0's specification with the batch rows kept only when all engines
  // agree (else 1) and the smallest maximum concurrency. 16 when not usable,
  // without engines, or when the engines' dimensions differ; an engine's
  // refusal is returned. `spec` is written only on success.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  // Looks the reference up and predicts with that engine id; 13 for an
  // unknown reference.
  mlReturnCode Predict(const IODataBuffers& buffers, const char* engineReference, uint32_t concurrencyId) override;
  // Passes the call to engine `engineId` (with engine id 0); 16 when not
  // usable, 13 for an id out of range.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // Each calls the same operation on every engine in id order and returns
  // the first refusal (later engines are not called). Randomize and the
  // transformation refuse with 16 when not usable.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Distributors never compare equal.
  bool IsEqual(const Engine& other) const override;

  // Routes `reference` (not empty, unused so far in any case) to engine id
  // `engineId` (< engine count); 13 otherwise.
  mlReturnCode AddEngineReference(const char* reference, uint32_t engineId);
  // The engine id of a reference; 13 when it does not exist (engineId
  // unchanged).
  mlReturnCode GetEngineIdFromReference(const char* reference, int32_t& engineId) const;

  // Replaces the engine list by the engines engineType::suffix_i and the
  // references by `references` (may be null). 13 (empty message) for no
  // suffixes, an empty type, a name that cannot be built, an engine that
  // does not exist or is a distributor: the distributor then has no
  // engines. A reference that cannot be attached returns its code; the
  // engines and the references attached before it stay.
  mlReturnCode _InitializeDistributor(const char* engineType, const mlVector<mlString>& engineSuffixes,
                                      const mlVector<EngineReference>* references);
  // From creation parameters: without an integer "engine_count" nothing
  // happens (0, raw); n = 0, a missing or empty "engine_type" or
  // "engine_name<i>": 13.
  mlReturnCode _InitializeDistributor(const mlParameterTree& creationParameters);

  // 0 when usable.
  mlReturnCode GetStatus() const { return status_; }
  const mlString& GetEngineType() const { return engineType_; }
  uint32_t GetEngineCount() const { return static_cast<uint32_t>(engines_.Count()); }
  // Engine `id`, or null when out of range.
  Engine* GetEngine(uint32_t id) const { return id < engines_.Count() ? engines_[id] : nullptr; }
  // The reference texts of engine `id`; null when out of range.
  const StringSet* GetEngineReferences(uint32_t id) const {
    return id < references_.Count() ? &references_[id] : nullptr;
  }
  const ReferenceMap& GetReferenceMap() const { return referenceMap_; }

 private:
  // The map node of a reference text, or null; no allocation (predictions
  // by reference look up here).
  const ReferenceMap::Node* _FindReference(const char* reference) const;

  mlReturnCode status_;
  mlString engineType_;
  mlVector<Engine*> engines_;
  mlVector<StringSet> references_;
  ReferenceMap referenceMap_;
};

#endif  // ZORVA_CORE_MODEL_MULTI_ENGINE_IO_DISTRIBUTOR_H

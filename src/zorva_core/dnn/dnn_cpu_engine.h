// dnn_cpu_engine.h - the DNN family's CPU engine, deactivated in this build.
//
// The engine is ready only with a computation backend and status 0; nothing
// in this build gives it a backend and its status is 10 from construction,
// so it answers every request with a refusal (16 where readiness is asked
// first, 9 where the operation has no body, 10 for a prediction of a ready
// engine). The configuration never lets the container create one; tests and
// tools may construct it directly. Every refusal logs an empty message under
// "DeepNeuralNetwork::CpuEngine::<operation>".
#ifndef ZORVA_CORE_DNN_DNN_CPU_ENGINE_H
#define ZORVA_CORE_DNN_DNN_CPU_ENGINE_H

#include "zorva_core/model/engine.h"

namespace DeepNeuralNetwork {

class CpuEngine final : public mlMachineLearningModel::Engine {
 public:
  // One batch row, one concurrency id, status 10, no backend.
  CpuEngine(mlMachineLearningModel* model, ComposeableObject* parent);
  ~CpuEngine() override;

  // No children.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // 16.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return IsReady(); }

  // Ready: "engine" = the object name (15 when the add fails); else 16.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // The STRING "engine" (absent: empty) must be the object name, ASCII case
  // ignored, else 26.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Not ready: 16; ready: 9.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // 9.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // Not ready: 16; ready: 10.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // Not ready: 16; ready: 9.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  // 9.
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // 9.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // Never equal.
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  bool IsReady() const { return backend_ != nullptr && status_ == ZORVA_OK; }
  mlReturnCode GetStatus() const { return status_; }

 private:
  mlReturnCode status_;
  // The computation backend; no operation of this build sets it.
  void* backend_;
};

}  // namespace DeepNeuralNetwork

#endif  // ZORVA_CORE_DNN_DNN_CPU_ENGINE_H

// mlp_test_model.h - MLP models built in code for the engine tests.
#ifndef TESTS_ZORVA_CORE_MLP_MLP_TEST_MODEL_H
#define TESTS_ZORVA_CORE_MLP_MLP_TEST_MODEL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/mlp/mlp_configuration.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/mlp/mlp_identifier.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/machine_learning_model.h"

namespace zorva_test {

using MlpLayer = MlpNeuralNetwork::Configuration::Layer;

// The family table names the MLP family's create function; a build whose
// table still lacks it gets it here, once.
inline void EnsureMlpFamily() {
  const mlComponentFactoryEntry* row = mlComponentFactory::Find(mlComponentFactory::kFamily, "mlp_neural_network");
  if (row == nullptr || row->create == nullptr) {
    ASSERT_EQ(mlComponentFactory::Register(mlComponentFactory::kFamily, "mlp_neural_network",
                                           &MlpNeuralNetwork::CreateIdentifier),
              ZORVA_OK);
  }
}

// A model of the MLP family with the given structure (not yet fixed).
class MlpTestModel {
 public:
  MlpTestModel(uint32_t inputs, bool bias, const std::vector<MlpLayer>& layers) : model_(new mlMachineLearningModel) {
    EnsureMlpFamily();
    EXPECT_EQ(model_->CreateModel("mlp_neural_network"), ZORVA_OK);
    configuration_ = dynamic_cast<MlpNeuralNetwork::Configuration*>(model_->GetConfiguration());
    EXPECT_NE(configuration_, nullptr);
    if (configuration_ != nullptr) {
      EXPECT_EQ(configuration_->SetStructure(inputs, bias, layers.data(), static_cast<uint32_t>(layers.size())),
                ZORVA_OK);
    }
  }

  mlMachineLearningModel& Model() { return *model_; }
  MlpNeuralNetwork::Configuration& Config() { return *configuration_; }

  // Adds an engine through the model; its code (0 on success).
  mlReturnCode AddEngine(const char* type, int64_t batchRows = 1, int64_t maxConcurrency = 1,
                         const char* suffix = nullptr) {
    mlParameterTree parameters("EngineParameters");
    mlParameter rows("multipredict_count"), concurrency("max_concurrency");
    rows.SetValue_int64(batchRows);
    concurrency.SetValue_int64(maxConcurrency);
    parameters.AddParameter(rows, PARAM_ADD_OVERWRITE);
    parameters.AddParameter(concurrency, PARAM_ADD_OVERWRITE);
    if (suffix != nullptr) parameters.AddParameter(mlParameter("name_suffix", suffix), PARAM_ADD_OVERWRITE);
    return model_->AddEngine(type, &parameters);
  }

  // The engine of that object name (type, or type::suffix), or null.
  template <typename E>
  E* Engine(const std::string& name) {
    return dynamic_cast<E*>(
        ComposeableObject::COC_FindComponentByName(model_.get(), mlMachineLearningModel::kTypeEngine, name.c_str()));
  }

 private:
  std::unique_ptr<mlMachineLearningModel> model_;
  MlpNeuralNetwork::Configuration* configuration_ = nullptr;
};

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_MLP_MLP_TEST_MODEL_H

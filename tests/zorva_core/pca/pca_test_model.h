// pca_test_model.h - PCA models built in code for the family's tests.
#ifndef TESTS_ZORVA_CORE_PCA_PCA_TEST_MODEL_H
#define TESTS_ZORVA_CORE_PCA_PCA_TEST_MODEL_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/pca/pca.h"
#include "zorva_core/pca/pca_configuration.h"
#include "zorva_core/pca/pca_fp64_engine.h"

namespace zorva_test {

// A model of the PCA family with the given dimensions (not yet fixed).
class PcaTestModel {
 public:
  PcaTestModel(uint32_t inputDim, uint32_t targetDim) : model_(new mlMachineLearningModel) {
    EXPECT_EQ(model_->CreateModel(PrincipalComponentAnalysis::kFamilyName), ZORVA_OK);
    configuration_ = dynamic_cast<PrincipalComponentAnalysis::Configuration*>(model_->GetConfiguration());
    EXPECT_NE(configuration_, nullptr);
    if (configuration_ != nullptr) {
      EXPECT_EQ(configuration_->SetDimensions(inputDim, targetDim), ZORVA_OK);
    }
  }

  mlMachineLearningModel& Model() { return *model_; }
  PrincipalComponentAnalysis::Configuration& Config() { return *configuration_; }

  // Adds the engine through the model; its code (0 on success).
  mlReturnCode AddEngine(const char* suffix = nullptr) {
    mlParameterTree parameters("EngineParameters");
    if (suffix != nullptr) parameters.AddParameter(mlParameter("name_suffix", suffix), PARAM_ADD_OVERWRITE);
    return model_->AddEngine(PrincipalComponentAnalysis::kEngineTypeName, &parameters);
  }
  // The active engine, or null.
  PrincipalComponentAnalysis::FP64Engine* Engine() {
    return dynamic_cast<PrincipalComponentAnalysis::FP64Engine*>(model_->GetActiveEngine());
  }

 private:
  std::unique_ptr<mlMachineLearningModel> model_;
  PrincipalComponentAnalysis::Configuration* configuration_ = nullptr;
};

// A matrix subtree in row form: "type", "rows", "columns", "Row<i>/vals".
inline void AddMatrix(mlParameterTree& tree, const char* name, const std::vector<std::vector<double>>& rows,
                      const char* type = "fp64") {
  mlParameterTree* node = tree.AddSubtree(name);
  node->AddParameter(mlParameter("type", type), PARAM_ADD_OVERWRITE);
  mlParameter r("rows"), c("columns");
  r.SetValue_int64(static_cast<int64_t>(rows.size()));
  c.SetValue_int64(rows.empty() ? 0 : static_cast<int64_t>(rows[0].size()));
  node->AddParameter(r, PARAM_ADD_OVERWRITE);
  node->AddParameter(c, PARAM_ADD_OVERWRITE);
  for (size_t i = 0; i < rows.size(); ++i) {
    mlParameterTree* row = node->AddSubtree(("Row" + std::to_string(i + 1)).c_str());
    row->AddArrayParameter("vals", rows[i].data(), PARAM_TYPE_FP64, rows[i].size(), PARAM_ADD_OVERWRITE);
  }
}

// An engine tree: "engine" and both matrices.
inline void EngineTree(mlParameterTree& tree, const char* engine, const std::vector<std::vector<double>>& centre,
                       const std::vector<std::vector<double>>& projection) {
  tree.AddParameter(mlParameter("engine", engine), PARAM_ADD_OVERWRITE);
  AddMatrix(tree, "CenterMatrix", centre);
  AddMatrix(tree, "ProjectionMatrix", projection);
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_PCA_PCA_TEST_MODEL_H

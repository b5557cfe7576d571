// template_ml_model_engine.h - the template family's engine: every engine
// operation, nothing computed.
//
// It reports one composite input per sample and three outputs (the values
// of the indexed 3-D affine engine), keeps one concurrency id and answers a
// prediction with success without reading or writing any buffer. Its tree
// holds one key, "engine" (STRING), the engine's object name. The status is
// fixed at construction: 0, 3 without a configuration, 13 for a maximum
// concurrency of 0; every operation but SetOptions and SetIOTransformation
// refuses a status other than 0 with 16.
#ifndef ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_ENGINE_H
#define ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_ENGINE_H

#include <cstdint>

#include "zorva_core/model/engine.h"

namespace TemplateMLmodel {

class TemplateEngine final : public mlMachineLearningModel::Engine {
 public:
  // Finds the model's configuration (status 3 without), fixes it and runs
  // CreateFromConfiguration. The requested maximum concurrency is checked,
  // not kept: the engine keeps one concurrency id.
  TemplateEngine(mlMachineLearningModel* model, ComposeableObject* configuration, uint32_t maxConcurrency);
  ~TemplateEngine() override;

  // No learner: false, and 16 with an empty message.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return status_ == ZORVA_OK; }

  // Clears the tree and writes "engine" = the object name; 15 when the add
  // fails.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* writeOptions) const override;
  // "engine" must equal the object name (ASCII case ignored), else 26.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // 9: there is nothing to export.
  mlReturnCode ExportToComputationalGraph(mlCompGraph& graph) const override;
  // Inputs 1 (type 99), outputs 3 (10..70, preferred 60), batch rows 1,
  // maximum concurrency 1; always 0.
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override;
  using mlMachineLearningModel::Engine::Predict;
  // 13 for a concurrency id of 1 or more; else 0, buffers untouched.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override;
  // Looks at "min_value", "max_value" and "zero_threshold" and changes
  // nothing; 0.
  mlReturnCode RandomizeParameters(const mlParameterTree* options) override;
  mlReturnCode SetOptions(const mlParameterTree& options) override;
  // Ignored; 0.
  mlReturnCode SetIOTransformation(const mlIOTransformation& transformation) override;
  // True for template engines of models of the same type whose names have
  // the same head (ASCII case ignored).
  bool IsEqual(const mlMachineLearningModel::Engine& other) const override;

  // Checks the configuration and the requested concurrency: 16 when the
  // status is not 0, the configuration's refusal, 13 for 0; then passes an
  // empty transformation to SetIOTransformation.
  mlReturnCode CreateFromConfiguration(const mlMachineLearningModel::Configuration& configuration,
                                       uint32_t maxConcurrency);

  mlReturnCode GetStatus() const { return status_; }

 private:
  mlReturnCode status_;
};

}  // namespace TemplateMLmodel

#endif  // ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_ENGINE_H

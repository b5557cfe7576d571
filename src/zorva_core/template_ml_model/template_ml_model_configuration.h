// template_ml_model_configuration.h - the template family's configuration.
//
// No values of its own: it is always valid, writes an empty tree and reads
// nothing. Its children are the engine "template_engine" (mask ML_Engine)
// and, through the base, the multi-engine I/O distributor. Creating an
// engine fixes it; a fixed configuration refuses ReadFromParameterTree.
#ifndef ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_CONFIGURATION_H
#define ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_CONFIGURATION_H

#include "zorva_core/model/configuration.h"

namespace TemplateMLmodel {

// The family's engine type name.
constexpr const char* kEngineTypeName = "template_engine";

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // "template_engine": true, mask ML_Engine; other names go to the base.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "template_engine": fixes the configuration and creates the engine with
  // the integer "max_concurrency" of the parameters (default 1), 0 (a null
  // child when memory cannot be had). Other names go to the base.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return true; }

  mlReturnCode SetDefaults() override { return ZORVA_OK; }
  void GetDefaultEngineName(mlString& name) const override { name = kEngineTypeName; }
  mlReturnCode ValidateConfiguration() const override { return ZORVA_OK; }
  // Clears the tree; 0.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 (empty message) once fixed, else 0; nothing is read.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Template configurations never compare equal.
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;
};

}  // namespace TemplateMLmodel

#endif  // ZORVA_CORE_TEMPLATE_ML_MODEL_TEMPLATE_ML_MODEL_CONFIGURATION_H

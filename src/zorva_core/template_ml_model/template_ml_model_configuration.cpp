// template_ml_model_configuration.cpp - the template family's configuration.
#include "zorva_core/template_ml_model/template_ml_model_configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/template_ml_model/template_ml_model_engine.h"

namespace TemplateMLmodel {

// Offers one engine type and leaves other child names to the base class. Creating an engine
// freezes the configuration first, and from then on ReadFromParameterTree refuses. There are no
// values to store, so writing yields an empty tree and reading checks only the frozen state.
Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent) {
  COC_AddAllowedChild(this, kEngineTypeName, mlMachineLearningModel::kMaskEngine);
}

Configuration::~Configuration() {}

bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* parameters) {
  // Names match without regard to case here and in the create method, so a name admitted by one is
  // recognised by the other.
  if (StrEqualNoCase(typeName, kEngineTypeName)) return _AdmitEngine(mask);
  return mlMachineLearningModel::Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask,
                                                                                                   parameters);
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* parameters) {
  if (!StrEqualNoCase(typeName, kEngineTypeName)) {
    return mlMachineLearningModel::Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
  }
  // Fixed before the engine exists, and not undone if the engine then turns out unusable.
  SetFixed(true);
  int64_t maxConcurrency = 1;
  if (parameters != nullptr) {
    const mlParameter* p = parameters->FindParameter("max_concurrency");
    if (p != nullptr) maxConcurrency = p->GetValue_int64(1, nullptr);
  }
  *child = new TemplateEngine(GetOwningModel(), this, static_cast<uint32_t>(maxConcurrency));
  // Reports the creation only: a max_concurrency of 0 is refused inside the engine's constructor
  // and shows in the engine's own status.
  return ZORVA_OK;
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  tree.Clear();
  return ZORVA_OK;
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& /*tree*/) {
  if (IsFixed()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "TemplateMLmodel::Configuration::ReadFromParameterTree", this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  return ZORVA_OK;
}

// False even when a configuration is compared with itself, so callers cannot use this to detect
// identity.
bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& /*other*/) const { return false; }

}  // namespace TemplateMLmodel

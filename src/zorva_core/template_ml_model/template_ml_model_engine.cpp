// template_ml_model_engine.cpp - the template family's engine.
#include "zorva_core/template_ml_model/template_ml_model_engine.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/model/configuration.h"

namespace TemplateMLmodel {

// Walks through the engine operations without computing a result. The constructor finds the
// model's configuration, freezes it and runs CreateFromConfiguration, whose outcome stays in
// status_. Most later operations test status_ first and refuse with a wrong-state error after a
// failed construction. The I/O description, the two setters and the comparison skip that test.
TemplateEngine::TemplateEngine(mlMachineLearningModel* model, ComposeableObject* parent, uint32_t maxConcurrency)
    : Engine(model, parent), status_(ZORVA_OK) {
  // The model's single configuration, whoever the parent is.
  auto* configuration = model != nullptr ? model->GetConfiguration() : nullptr;
  // A null model ends here too. The constructor cannot return a code, so the failure is kept in
  // status_ for later calls to report.
  if (configuration == nullptr) {
    status_ = ZORVA_ERROR_COC_INVALID_DEPENDENCIES;
    return;
  }
  // Creation through the family's configuration has already fixed it; repeating this covers an
  // engine created under another parent.
  configuration->SetFixed(true);
  status_ = CreateFromConfiguration(*configuration, maxConcurrency);
}

TemplateEngine::~TemplateEngine() {}

// The engine takes no children: this check refuses each name and leaves the mask untouched, and
// the create method below refuses as well.
bool TemplateEngine::COC_CheckChildComponentCreationRequirements_Internal(const char* /*typeName*/,
                                                                          uint64_t* /*mask*/,
                                                                          const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode TemplateEngine::COC_CreateChildComponent_Internal(const char* /*typeName*/,
                                                               ComposeableObject** /*child*/,
                                                               const mlParameterTree* /*parameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "TemplateMLmodel::TemplateEngine::COC_CreateChildComponent_Internal",
               this);
  return ZORVA_ERROR_WRONG_STATE_OR_MODE;
}

mlReturnCode TemplateEngine::CreateFromConfiguration(const mlMachineLearningModel::Configuration& configuration,
                                                     uint32_t maxConcurrency) {
  static const char* const kFunction = "TemplateMLmodel::TemplateEngine::CreateFromConfiguration";
  // Passes during construction because the initializer set status_ to ZORVA_OK beforehand. The
  // method returns its result without storing it, so a later direct call does not alter status_.
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  mlReturnCode result = configuration.ValidateConfiguration();
  // Returned without a log entry of its own, unlike the refusals around it.
  if (result != ZORVA_OK) return result;
  // Zero would leave no valid concurrency id, since ids count from 0 and must stay below the
  // maximum.
  if (maxConcurrency == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Any other concurrency is accepted but not kept: one id is enough for an
  // engine without working buffers.
  mlIOTransformation none;
  // Accepts whatever it is given, so reaching this line means construction succeeds.
  return SetIOTransformation(none);
}

mlReturnCode TemplateEngine::WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* /*options*/) const {
  static const char* const kFunction = "TemplateMLmodel::TemplateEngine::WriteToParameterTree";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Cleared only after the state check, so a refused call leaves the caller's tree intact.
  tree.Clear();
  // The engine name is the entire content; ReadFromParameterTree compares it to recognise a tree
  // written by the same kind of engine.
  if (tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlReturnCode TemplateEngine::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "TemplateMLmodel::TemplateEngine::ReadFromParameterTree";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const char* found = tree.GetString("engine");
  // A missing entry becomes an empty string, so it takes the mismatch path below and can be
  // printed with %s.
  if (found == nullptr) found = "";
  // The comparison ignores case, and a match changes nothing in the engine because the tree
  // carries no parameters.
  if (!mlString::IsEqualNoCase(GetName(), found)) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this,
                 "Invalid engine name in MLP engine parameters, found '%s', expected '%s'.", found, GetName().CStr());
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

// Ends in an error either way, and the graph is not touched: wrong state for an engine that failed
// construction, not implemented for a working one.
mlReturnCode TemplateEngine::ExportToComputationalGraph(mlCompGraph& /*graph*/) const {
  static const char* const kFunction = "TemplateMLmodel::TemplateEngine::ExportToComputationalGraph";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

// Describes fixed dimensions, one composite input and three outputs, whatever the configuration.
// Types are inserted into the sets without clearing them first, so entries already in spec remain.
mlReturnCode TemplateEngine::GetIODataSpecification(IODataSpecification& spec) const {
  spec.inputDim = 1;
  spec.outputDim = 3;
  spec.batchRows = 1;
  // The same member bounds the ids in Predict, so a caller that stays below this value passes that
  // check.
  spec.maxConcurrency = maxConcurrency_;
  spec.supportedInputTypes.Insert(IO_TYPE_COMPOSITE);
  spec.preferredInputTypes.Insert(IO_TYPE_COMPOSITE);
  for (uint8_t type : {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
    spec.supportedOutputTypes.Insert(type);
  }
  // Also among the supported types above, so the preferred output is one the engine lists as
  // accepted.
  spec.preferredOutputTypes.Insert(IO_TYPE_FP32);
  return ZORVA_OK;
}

// Validates the call and returns; the buffers are ignored, so output memory keeps whatever the
// caller had in it.
mlReturnCode TemplateEngine::Predict(const IODataBuffers& /*buffers*/, uint32_t /*engineId*/,
                                     uint32_t concurrencyId) {
  static const char* const kFunction = "TemplateMLmodel::TemplateEngine::Predict";
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Ids start at 0: with a maximum of 1, id 0 passes and id 1 is refused.
  if (concurrencyId >= maxConcurrency_) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return ZORVA_OK;
}

mlReturnCode TemplateEngine::RandomizeParameters(const mlParameterTree* options) {
  if (status_ != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "TemplateMLmodel::TemplateEngine::RandomizeParameters", this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Options may be null. The lookups discard their results, so missing entries cause no error.
  if (options != nullptr) {
    // The options a family with parameters reads; the template has none to fill.
    (void)options->FindParameter("min_value");
    (void)options->FindParameter("max_value");
    (void)options->FindParameter("zero_threshold");
  }
  return ZORVA_OK;
}

// Succeeds without reading the options, even on an engine whose construction failed.
mlReturnCode TemplateEngine::SetOptions(const mlParameterTree& /*options*/) { return ZORVA_OK; }

mlReturnCode TemplateEngine::SetIOTransformation(const mlIOTransformation& /*transformation*/) { return ZORVA_OK; }

// Neither status_ nor any parameter is compared directly here; the answer is entirely that of the
// shared helper.
bool TemplateEngine::IsEqual(const mlMachineLearningModel::Engine& other) const {
  return SameModelTypeAndNameHead(this, &other);
}

}  // namespace TemplateMLmodel

// special_trafo_configuration.cpp - the special transformation configuration: counts, tree form, engine creation.
#include "zorva_core/special_transformation/special_trafo_configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"
#include "zorva_core/special_transformation/special_transformation.h"

namespace SpecialTransformation {

namespace {

// The creation parameter "max_concurrency" as an unsigned 32-bit count;
// values outside its range become 0, which the engine refuses.
uint32_t MaxConcurrency(const mlParameterTree* parameters) {
  // No tree or no such key gives 1, a value from 1 to 4294967295 is passed on, and everything else
  // gives 0. The range test comes before the cast because the cast keeps only the low 32 bits:
  // 4294967297 would turn into 1 and look like a good count.
  if (parameters == nullptr) return 1;
  const mlParameter* p = parameters->FindParameter("max_concurrency");
  if (p == nullptr) return 1;
  const int64_t value = p->GetValue_int64(1, nullptr);
  return value < 1 || value > 0xFFFFFFFFll ? 0u : static_cast<uint32_t>(value);
}

}  // namespace

mlReturnCode Configuration::Options::Set(mlParameterTree& options, bool fpu, bool sse3) {
  options.Clear();
  // The adds run left to right and stop at the first refusal, so after an error the tree has lost
  // its old options and may hold allow_FPU without allow_SSE3.
  if (options.AddParameter(BoolParameter("allow_FPU", fpu), PARAM_ADD_OVERWRITE) == nullptr ||
      options.AddParameter(BoolParameter("allow_SSE3", sse3), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "SpecialTransformation::Configuration::Options::Set", nullptr);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent),
      numTransformations_(1),
      dimTrafoInput_(3),
      dimTrafoOutput_(3) {
  COC_AddAllowedChild(this, kIdx3dAffFP32EngineTypeName, mlMachineLearningModel::kMaskEngine);
}

Configuration::~Configuration() {}

bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* parameters) {
  if (StrEqualNoCase(typeName, kIdx3dAffFP32EngineTypeName)) {
    // A count of 0 is logged by ValidateConfiguration, while a dimension other than 3 is refused
    // here without a message. The creation method below does not repeat the test for 3. The mask
    // is written only on success.
    if (ValidateConfiguration() != ZORVA_OK || dimTrafoInput_ != 3 || dimTrafoOutput_ != 3) return false;
    if (mask != nullptr) *mask = mlMachineLearningModel::kMaskEngine;
    return true;
  }
  return mlMachineLearningModel::Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask,
                                                                                                     parameters);
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* parameters) {
  if (!StrEqualNoCase(typeName, kIdx3dAffFP32EngineTypeName)) {
    return mlMachineLearningModel::Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
  }
  // Fixing comes before the engine is built, because ReadFromParameterTree refuses a fixed
  // configuration: a read can then no longer replace the counts under the engine.
  const mlReturnCode rc = _FixForEngine("SpecialTransformation::Configuration::COC_CreateChildComponent_Internal");
  if (rc != ZORVA_OK) return rc;
  // A null object (no memory) is reported by the container, which also
  // destroys an engine whose status is not 0.
  *child = new Idx3dAffFP32Engine(GetOwningModel(), this, MaxConcurrency(parameters));
  return ZORVA_OK;
}

void Configuration::GetDefaultEngineName(mlString& name) const { name = kIdx3dAffFP32EngineTypeName; }

void Configuration::GetDescription(mlString& text) const {
  // The longest text, "4294967295 transformations", has 26 characters and fits with its
  // terminator.
  char buffer[64];
  zorva::FormatText(buffer, sizeof(buffer), "%u transformations", numTransformations_);
  text = buffer;
}

mlReturnCode Configuration::ValidateConfiguration() const {
  // Only the number of transformations is judged. Dimensions other than 3 pass and can be written
  // to a tree; they just keep the engine from being admitted.
  if (numTransformations_ == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "SpecialTransformation::Configuration::ValidateConfiguration",
                 this,
                 "The number of transformations '%u' specified in the configuration is invalid, expecting non-zero "
                 "positive number.",
                 numTransformations_);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  static const char* const kFunction = "SpecialTransformation::Configuration::WriteToParameterTree";
  // Checked before Clear, so an invalid configuration leaves the caller's tree untouched. The log
  // gets two entries, the detailed one from ValidateConfiguration and this one under the name of
  // the write.
  if (ValidateConfiguration() != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  tree.Clear();
  // The unsigned counts go out as 64-bit integers, so 4294967295 stays positive and
  // ReadFromParameterTree accepts it again. A refused add leaves the tree partly filled.
  if (tree.AddParameter(Int64Parameter("numTransformations", numTransformations_), PARAM_ADD_OVERWRITE) == nullptr ||
      tree.AddParameter(Int64Parameter("dimTrafoInput", dimTrafoInput_), PARAM_ADD_OVERWRITE) == nullptr ||
      tree.AddParameter(Int64Parameter("dimTrafoOutput", dimTrafoOutput_), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "SpecialTransformation::Configuration::ReadFromParameterTree";
  if (IsFixed()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // The row order is tied to values[0] to values[2] below; a row moved without its assignment
  // would swap two counts.
  const struct {
    const char* key;
    const char* missing;
    const char* invalid;
  } counts[3] = {
      {"numTransformations", "Maximum number of transformations not specified.",
       "Maximum number of transformations is invalid."},
      {"dimTrafoInput", "Transformation input dimension not specified.", "Transformation input dimension is invalid."},
      {"dimTrafoOutput", "Transformation output dimension not specified.",
       "Transformation output dimension is invalid."},
  };
  // Values wait here until the whole loop has passed. With 8, 3 and a bad dimTrafoOutput, storing
  // at once would leave the new 8 beside the old output dimension.
  uint32_t values[3];
  for (int i = 0; i < 3; ++i) {
    bool found = false;
    const int64_t value = tree.GetValue_int64(counts[i].key, 0, &found);
    // The default of 0 would fail the range test anyway; the flag separates the message for a
    // missing key from the one for a bad value.
    if (!found) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "%s", counts[i].missing);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    // The counts are unsigned 32-bit: a larger value is refused rather than
    // cut to its low bits, which would make it another count.
    if (value <= 0 || value > 0xFFFFFFFFll) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, this, "%s", counts[i].invalid);
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    values[i] = static_cast<uint32_t>(value);
  }
  numTransformations_ = values[0];
  dimTrafoInput_ = values[1];
  dimTrafoOutput_ = values[2];
  return ZORVA_OK;
}

bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const Configuration* special = dynamic_cast<const Configuration*>(&other);
  if (special == nullptr) return false;
  // An invalid configuration equals nothing, not even itself, and the comparison logs an error for
  // it.
  if (ValidateConfiguration() != ZORVA_OK || special->ValidateConfiguration() != ZORVA_OK) return false;
  return numTransformations_ == special->numTransformations_;
}

}  // namespace SpecialTransformation

// identifier.h - base of the family identifiers.
//
// A family identifier is the root's child that names the model's family
// (one per model). It has one allowed child, "configuration" (mask
// ML_Configuration), and creates its family's configuration for it. Each
// family derives one final class and supplies COC_CreateChildComponent_Internal:
// when COC_CheckChildComponentCreationRequirements_Internal admits the name,
// it creates its configuration and returns 0 (a null child when memory
// cannot be had, which the container reports as 15); otherwise 13 with an
// empty message under its own "<Family>::Identifier::COC_CreateChildComponent_Internal".
#ifndef ZORVA_CORE_MODEL_IDENTIFIER_H
#define ZORVA_CORE_MODEL_IDENTIFIER_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/model/machine_learning_model.h"

class mlMachineLearningModel::Identifier : public ComposeableObject {
 public:
  // Stores the family name and adds the allowed child "configuration"; the
  // identifier is valid when that succeeded.
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent, const char* familyName);
  ~Identifier() override;

  // True only for "configuration" (ASCII case ignored) while the identifier
  // has no configuration child; mask ML_Configuration.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return valid_; }

  // The family's type name, e.g. "template_ml_model".
  const mlString& GetFamilyName() const { return familyName_; }
  mlMachineLearningModel* GetOwningModel() const { return GetModelAs<mlMachineLearningModel>(); }

  // The allowed child's type name.
  static constexpr const char* kConfigurationTypeName = "configuration";

 protected:
  // The body of a family's COC_CreateChildComponent_Internal: a name the
  // check above admits gives *child = a new Config(model, this) and 0 (a
  // null child when memory cannot be had, which the container reports);
  // any other gives 13 with an empty message under `function`.
  template <class Config>
  mlReturnCode _CreateConfiguration(const char* typeName, ComposeableObject** child,
                                    const mlParameterTree* parameters, const char* function) {
    if (!_AdmitsConfiguration(typeName, parameters, function)) return ZORVA_ERROR_INVALID_PARAMETERS;
    *child = new Config(GetOwningModel(), this);
    return ZORVA_OK;
  }

 private:
  // False (and the log entry) unless the check admits `typeName`.
  bool _AdmitsConfiguration(const char* typeName, const mlParameterTree* parameters, const char* function);

  mlString familyName_;
  bool valid_;
};

#endif  // ZORVA_CORE_MODEL_IDENTIFIER_H

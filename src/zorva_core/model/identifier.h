// identifier.h - base of the family identifiers.
//
// A family identifier is the root's child that names the model's family
// (one per model). It has one allowed child, "configuration" (mask
// ML_Configuration), and creates its family's configuration for it. Each
// family derives one final class from mlFamilyIdentifier<Config> (below),
// giving its family name and the function its refusal is logged under.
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
  // False (and a 13 entry with an empty message under `function`) unless
  // the check above admits `typeName`.
  bool _AdmitsConfiguration(const char* typeName, const mlParameterTree* parameters, const char* function);

 private:
  mlString familyName_;
  bool valid_;
};

// The identifier of a family whose configuration is Config, constructed as
// Config(model, identifier). Config must be complete where the family's
// identifier is constructed (the family's own .cpp), so its header can
// forward-declare it.
template <class Config>
class mlFamilyIdentifier : public mlMachineLearningModel::Identifier {
 public:
  // `familyName` and `createFunction` (e.g.
  // "TemplateMLmodel::Identifier::COC_CreateChildComponent_Internal") are
  // static texts that outlive the identifier.
  mlFamilyIdentifier(mlMachineLearningModel* model, ComposeableObject* parent, const char* familyName,
                     const char* createFunction)
      : mlMachineLearningModel::Identifier(model, parent, familyName), createFunction_(createFunction) {}

  // Creates a Config for "configuration" when the base check admits it (0;
  // a null child when memory cannot be had, which the container reports as
  // 15); 13 with an empty message under `createFunction` otherwise.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    if (!_AdmitsConfiguration(typeName, parameters, createFunction_)) return ZORVA_ERROR_INVALID_PARAMETERS;
    *child = new Config(GetOwningModel(), this);
    return ZORVA_OK;
  }

 private:
  const char* createFunction_;
};

#endif  // ZORVA_CORE_MODEL_IDENTIFIER_H

// configuration.h - base of the family configurations.
//
// mlMachineLearningModel::Configuration is a component created under the
// family identifier by the name "configuration"; engines and multi-engine
// I/O distributors are created under it. It owns a parameter tree named
// "Configuration" that the family may use for its own values. The base
// allows one child type, "multi_engine_io_distributor" (mask ML_Engine |
// ML_IODistributor), and only while ValidateConfiguration answers 0.
//
// A family configuration adds its engine type names (mask ML_Engine) in its
// constructor, admits them only while ValidateConfiguration answers 0, sets
// the fixed flag before it creates an engine, and hands every other name to
// the base operations (families that accept no distributor refuse other
// names themselves instead).
//
// Virtual operations in slot order after the four component operations:
// SetDefaults, GetDefaultEngineName, GetDescription, ValidateConfiguration,
// WriteToParameterTree, ReadFromParameterTree, IsEqual,
// CheckStoredEngineTree.
#ifndef ZORVA_CORE_MODEL_CONFIGURATION_H
#define ZORVA_CORE_MODEL_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/machine_learning_model.h"

class mlMachineLearningModel::Configuration : public ComposeableObject {
 public:
  // Adds the allowed child "multi_engine_io_distributor".
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // True only for "multi_engine_io_distributor" (ASCII case ignored) while
  // ValidateConfiguration answers 0; mask ML_Engine | ML_IODistributor.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Creates a distributor from the creation parameters; 7 for any other
  // name, 15 when memory cannot be had (both logged).
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;

  // Resets the family's values to their defaults.
  virtual mlReturnCode SetDefaults() = 0;
  // The engine type name the family uses by default.
  virtual void GetDefaultEngineName(mlString& name) const = 0;
  // A one-line human description; the base answers the empty text.
  virtual void GetDescription(mlString& text) const;
  // 0 when the configuration is complete and consistent.
  virtual mlReturnCode ValidateConfiguration() const = 0;
  virtual mlReturnCode WriteToParameterTree(mlParameterTree& tree) const = 0;
  virtual mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) = 0;
  virtual bool IsEqual(const Configuration& other) const = 0;
  // Checks an engine's stored tree against this configuration before the
  // engine of `engineTypeName` is created, allocating nothing: an engine
  // takes the memory the configuration claims, so a file whose stored
  // engine data do not back the claim must be refused first. Answers what
  // the engine's ReadFromParameterTree would refuse the tree with (logged
  // as there); 0 when the tree passes, and for families that need no such
  // check (the base).
  virtual mlReturnCode CheckStoredEngineTree(const char* engineTypeName, const mlParameterTree& tree) const;

  // The family's own tree "Configuration".
  mlParameterTree& GetConfigurationTree() { return configurationTree_; }
  const mlParameterTree& GetConfigurationTree() const { return configurationTree_; }
  mlMachineLearningModel* GetOwningModel() const { return GetModelAs<mlMachineLearningModel>(); }

 private:
  mlParameterTree configurationTree_;
};

#endif  // ZORVA_CORE_MODEL_CONFIGURATION_H

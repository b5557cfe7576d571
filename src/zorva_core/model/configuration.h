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

 protected:
  // Logs `code` with an empty message under `function` and answers it. The
  // entry names the caller's file and line (the defaults), which is what
  // tells the refusals of one function apart.
  mlReturnCode _Refuse(mlReturnCode code, const char* function, const char* file = __builtin_FILE(),
                       int32_t line = __builtin_LINE()) const;
  // The engine-name branch of a family's creation check: mask ML_Engine,
  // true while ValidateConfiguration answers 0.
  bool _AdmitEngine(uint64_t* mask) const;
  // Before a family creates an engine: 26 (logged under `function` at the
  // caller's line) when ValidateConfiguration refuses; else fixes the
  // configuration and answers 0.
  mlReturnCode _FixForEngine(const char* function, const char* file = __builtin_FILE(),
                             int32_t line = __builtin_LINE());
  // Before anything changes the family's record: 16 (logged likewise) once
  // fixed or without the record (`record` null); else 0.
  mlReturnCode _CheckChangeable(const void* record, const char* function, const char* file = __builtin_FILE(),
                                int32_t line = __builtin_LINE()) const;

  // The operations of a family that keeps its values in a private record
  // (null when it could not be allocated) with IsValid(), SetDefaults(),
  // ReadFromParameterTree(tree, instance) and WriteToParameterTree(tree,
  // instance). Refusals are logged with an empty message under `function`
  // at the caller's line.
  //
  // Unless fixed, the record back to its defaults; 0.
  template <class Record>
  mlReturnCode _SetRecordDefaults(Record* record) {
    if (record != nullptr && !IsFixed()) record->SetDefaults();
    return ZORVA_OK;
  }
  // 16 without the record, 26 when it is not valid; else 0.
  template <class Record>
  mlReturnCode _ValidateRecord(const Record* record, const char* function, const char* file = __builtin_FILE(),
                               int32_t line = __builtin_LINE()) const {
    if (record == nullptr) return _Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, function, file, line);
    if (!record->IsValid()) return _Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, function, file, line);
    return ZORVA_OK;
  }
  // 16 without the record; else what the record's write answers.
  template <class Record>
  mlReturnCode _WriteRecord(const Record* record, mlParameterTree& tree, const char* function,
                            const char* file = __builtin_FILE(), int32_t line = __builtin_LINE()) const {
    if (record == nullptr) return _Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, function, file, line);
    return record->WriteToParameterTree(tree, this);
  }
  // 16 once fixed or without the record (record unchanged); else what the
  // record's read answers. A failed read leaves the record at its defaults,
  // never half read.
  template <class Record>
  mlReturnCode _ReadRecord(Record* record, const mlParameterTree& tree, const char* function,
                           const char* file = __builtin_FILE(), int32_t line = __builtin_LINE()) {
    mlReturnCode rc = _CheckChangeable(record, function, file, line);
    if (rc != ZORVA_OK) return rc;
    rc = record->ReadFromParameterTree(tree, this);
    if (rc != ZORVA_OK) record->SetDefaults();
    return rc;
  }

 private:
  mlParameterTree configurationTree_;
};

#endif  // ZORVA_CORE_MODEL_CONFIGURATION_H

// random_forest_configuration.h - the random-forest configuration: tree type, input dimension, number of trees and
// classes.
//
// The four forest hyper-parameters; the trees themselves are engine
// parameters. Defaults: classifier, 2 inputs, 50 trees, 2 classes. Valid
// when the input dimension, the number of trees and the number of classes
// are non-zero and the tree type is 1 or 2. The only child is the engine
// "rf_fp64_engine" (mask ML_Engine); no multi-engine I/O distributor.
// Creating the engine fixes the configuration: from then on SetDefaults
// does nothing and ReadFromParameterTree answers 16.
//
// Tree form, in the written order:
//   inputDimension  integer (written INT64)
//   numTrees        integer (written INT64)
//   TreeType        STRING "TREE_TYPE_CLASSIFIER" or "TREE_TYPE_REGRESSOR"
//                   (ASCII case ignored on reading)
//   numClasses      integer (written INT64), classifier only; a regressor
//                   keeps 2 whatever the tree holds
//
// Failures are return codes, each logged once; a failed read puts the
// record back to its defaults.
#ifndef ZORVA_CORE_RANDOM_FOREST_RANDOM_FOREST_CONFIGURATION_H
#define ZORVA_CORE_RANDOM_FOREST_RANDOM_FOREST_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/model/configuration.h"

namespace RandomForest {

// The family's engine type name.
constexpr const char* kEngineTypeName = "rf_fp64_engine";

// What the leaves of a forest hold and what it predicts.
enum TreeType : int32_t {
  TREE_TYPE_CLASSIFIER = 1,  // leaves vote a class key with a weight
  TREE_TYPE_REGRESSOR = 2,   // leaves hold values that are summed
};

// "TREE_TYPE_CLASSIFIER" / "TREE_TYPE_REGRESSOR", or null for another code.
const char* TreeTypeName(int32_t type);

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  // The defaults; allowed child "rf_fp64_engine".
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // True, mask ML_Engine, only for "rf_fp64_engine" (ASCII case ignored)
  // while the configuration validates; false for every other name.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "rf_fp64_engine": 26 when invalid, else fixes the configuration and
  // creates the engine, 0 (a null child when memory cannot be had). Any
  // other name 16. The creation parameters are not read.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return impl_ != nullptr; }

  // Unless fixed, back to the defaults; 0.
  mlReturnCode SetDefaults() override;
  // "rf_fp64_engine".
  void GetDefaultEngineName(mlString& name) const override;
  // "classifier, 50 trees, 2 classes"; the empty text for an unknown type.
  void GetDescription(mlString& text) const override;
  // 0 when valid; 16 without a record, 26 when invalid (both logged).
  mlReturnCode ValidateConfiguration() const override;
  // Clears the tree and writes the keys above: 16 without a record, 26 for
  // an invalid record (tree untouched), 15 when an add fails (the keys
  // added before stay).
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 when fixed; 26 or 27 with a message for a missing or bad key.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type and name head, both valid, and the same tree type,
  // input dimension and number of trees (the number of classes takes no
  // part).
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;

  // Each 0 without a record.
  int32_t GetTreeType() const;
  uint32_t GetInputDimension() const;
  uint32_t GetNumTrees() const;
  uint32_t GetNumClasses() const;

 private:
  struct _Impl;
  _Impl* impl_;
};

}  // namespace RandomForest

#endif  // ZORVA_CORE_RANDOM_FOREST_RANDOM_FOREST_CONFIGURATION_H

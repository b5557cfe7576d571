// zrq_fake_family.h - a tiny model family for serializer tests: identifier,
// configuration and one engine type whose state is easy to check.
//
// Family "zrq_test_family", engine type "zrq_test_engine". The configuration
// holds an INT64 "width" (> 0); each engine holds an FP64 array "weights"
// of `width` values (written flat or as one subtree per value, as the write
// options say) and computes the dot product of its input with them.
#ifndef TESTS_ZORVA_CORE_FILES_ZRQ_FAKE_FAMILY_H
#define TESTS_ZORVA_CORE_FILES_ZRQ_FAKE_FAMILY_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva_core/core/text_functions.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/identifier.h"

namespace zrq_test {

// Serves both as the factory key in RegisterFakeFamily and as the name FakeIdentifier hands to its
// base, so the two cannot drift apart.
constexpr const char* kFakeFamily = "zrq_test_family";
constexpr const char* kFakeEngine = "zrq_test_engine";

// Holds the weights but not their count: Width() asks the parent configuration each time. Until
// weights are read or set by a test the vector is empty, and Predict then yields 0.
class FakeEngine : public mlMachineLearningModel::Engine {
 public:
  FakeEngine(mlMachineLearningModel* model, ComposeableObject* parent, const mlParameterTree* creation)
      : Engine(model, parent) {
    // Without a creation tree the two base members keep the values the base gave them and
    // creationCount stays 0.
    if (creation != nullptr) {
      batchRows_ = uint32_t(creation->GetValue_int64("multipredict_count", 1, nullptr));
      maxConcurrency_ = uint32_t(creation->GetValue_int64("max_concurrency", 1, nullptr));
      creationCount = creation->ParameterCount();
    }
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char*, uint64_t*, const mlParameterTree*) override {
    return false;
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char*, ComposeableObject**, const mlParameterTree*) override {
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  bool COC_IsValid() override { return true; }

  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* options) const override {
    // Starting from an empty tree means a reused tree cannot keep the other weight layout from an
    // earlier write.
    tree.Clear();
    if (tree.AddParameter(mlParameter("engine", GetName()), 0) == nullptr) return ZORVA_ERROR_INTERNAL_ALLOCATION;
    bool flat = false;
    if (options != nullptr) mlParameterTree::ReadBoolOptionParameter(options, "flat_matrices", false, &flat, nullptr);
    if (flat) {
      if (tree.AddArrayParameter("weights", weights.data(), PARAM_TYPE_FP64, weights.size(), 0) == nullptr) {
        return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
    } else {
      // Three weights become WeightRows/w0, w1 and w2. ReadFromParameterTree builds the same
      // paths, so the naming must change in both places together.
      mlParameterTree* rows = tree.AddSubtree("WeightRows");
      for (size_t i = 0; i < weights.size(); ++i) {
        mlParameter p(("w" + std::to_string(i)).c_str());
        p.SetValue_fp64(weights[i]);
        if (rows == nullptr || rows->AddParameter(p, 0) == nullptr) return ZORVA_ERROR_INTERNAL_ALLOCATION;
      }
    }
    return ZORVA_OK;
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override {
    // The layout is recognised by what the tree holds, not by an option: a "weights" array wins,
    // otherwise the rows are read.
    const mlParameter* w = tree.FindParameter("weights");
    const uint32_t width = Width();
    if (w != nullptr) {
      const double* v = static_cast<const double*>(w->GetDataPointer(PARAM_TYPE_FP64, width));
      // Returning before the assign leaves the previous weights untouched when the array cannot be
      // used.
      if (v == nullptr) return ZORVA_ERROR_CONFIGURATION_INVALID;
      weights.assign(v, v + width);
      return ZORVA_OK;
    }
    // Sized before the loop because rows are stored by index. A missing row ends the read part
    // way: with width 3 and no w1, weights is left as w0, 0, 0 and the caller gets the error.
    weights.assign(width, 0.0);
    for (uint32_t i = 0; i < width; ++i) {
      bool found = false;
      weights[i] = tree.GetValue_fp64(("WeightRows/w" + std::to_string(i)).c_str(), 0, &found);
      if (!found) return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    return ZORVA_OK;
  }
  mlReturnCode ExportToComputationalGraph(mlCompGraph&) const override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override {
    // Comes from the configuration, so it is right even before any weights are loaded.
    spec.inputDim = Width();
    spec.outputDim = 1;
    spec.batchRows = batchRows_;
    spec.maxConcurrency = maxConcurrency_;
    return ZORVA_OK;
  }
  using mlMachineLearningModel::Engine::Predict;
  // Ignores the counts and types in the buffers as well as both integer arguments. The caller must
  // supply at least weights.size() doubles as input and room for one double as output. Weights 1,
  // 2 with input 3, 4 give 3 + 8 = 11.
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t, uint32_t) override {
    const double* in = static_cast<const double*>(buffers.input);
    double sum = 0;
    for (size_t i = 0; i < weights.size(); ++i) sum += in[i] * weights[i];
    *static_cast<double*>(buffers.output) = sum;
    return ZORVA_OK;
  }
  mlReturnCode RandomizeParameters(const mlParameterTree*) override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode SetOptions(const mlParameterTree&) override { return ZORVA_OK; }
  mlReturnCode SetIOTransformation(const mlIOTransformation&) override { return ZORVA_OK; }
  // The cast is unchecked, so other must be a FakeEngine. Values are compared exactly, with no
  // tolerance, which suits a round trip that must not lose bits; creationCount plays no part.
  bool IsEqual(const Engine& other) const override {
    return static_cast<const FakeEngine&>(other).weights == weights;
  }

  // Defined below FakeConfiguration, since the body needs that class to be complete.
  uint32_t Width() const;

  std::vector<double> weights;
  uint64_t creationCount = 0;  // parameters of the creation tree (0: none given)
};

// Owns the width that its engines size themselves by.
class FakeConfiguration : public mlMachineLearningModel::Configuration {
 public:
  FakeConfiguration(mlMachineLearningModel* model, ComposeableObject* parent) : Configuration(model, parent) {
    COC_AddAllowedChild(this, kFakeEngine, mlMachineLearningModel::kMaskEngine);
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override {
    if (StrEqualNoCase(typeName, kFakeEngine)) {
      // No engine can be created while width is 0.
      if (ValidateConfiguration() != ZORVA_OK) return false;
      if (mask != nullptr) *mask = mlMachineLearningModel::kMaskEngine;
      return true;
    }
    return Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask, parameters);
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    if (StrEqualNoCase(typeName, kFakeEngine)) {
      // Engines read width live from this object, so a change after this point would put Width()
      // out of step with the weights already held.
      SetFixed(true);
      *child = new FakeEngine(GetOwningModel(), this, parameters);
      return ZORVA_OK;
    }
    return Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
  }
  bool COC_IsValid() override { return true; }
  mlReturnCode SetDefaults() override {
    // Zero is deliberately not a valid width: a fresh configuration fails ValidateConfiguration
    // until one is read or set.
    width = 0;
    return ZORVA_OK;
  }
  void GetDefaultEngineName(mlString& name) const override { name = kFakeEngine; }
  mlReturnCode ValidateConfiguration() const override {
    return width > 0 ? ZORVA_OK : ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Unlike the engine's writer, this adds to the tree without clearing it, so entries already
  // there survive.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override {
    mlParameter p("width");
    p.SetValue_int64(width);
    return tree.AddParameter(p, 0) != nullptr ? ZORVA_OK : ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override {
    bool found = false;
    const int64_t w = tree.GetValue_int64("width", 0, &found);
    // The range 1 to 1000000 makes the cast to uint32_t lossless and keeps an engine's weights to
    // 8 MB at most. On failure width keeps its old value.
    if (!found || w <= 0 || w > 1000000) return ZORVA_ERROR_CONFIGURATION_INVALID;
    width = uint32_t(w);
    return ZORVA_OK;
  }
  bool IsEqual(const Configuration& other) const override {
    return static_cast<const FakeConfiguration&>(other).width == width;
  }

  uint32_t width = 0;
};

// The unchecked cast relies on the parent being a FakeConfiguration, which holds for engines made
// by its COC_CreateChildComponent_Internal, as that passes itself as parent.
inline uint32_t FakeEngine::Width() const {
  return static_cast<const FakeConfiguration*>(GetParent())->width;
}

class FakeIdentifier : public mlMachineLearningModel::Identifier {
 public:
  FakeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) : Identifier(model, parent, kFakeFamily) {}
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    // The inherited check alone decides which type names are accepted; whatever passes becomes a
    // FakeConfiguration.
    if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, nullptr, parameters)) {
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    *child = new FakeConfiguration(GetOwningModel(), this);
    return ZORVA_OK;
  }
  // A static function, because the factory is given a plain function pointer and has no object to
  // call on.
  static ComposeableObject* Create(mlMachineLearningModel* model, ComposeableObject* parent) {
    return new FakeIdentifier(model, parent);
  }
};

// Registers the fake family once per process.
inline void RegisterFakeFamily() {
  // Looking the name up first lets every test call this without registering the family twice.
  if (mlComponentFactory::Find(mlComponentFactory::kFamily, kFakeFamily) == nullptr) {
    ASSERT_EQ(mlComponentFactory::Register(mlComponentFactory::kFamily, kFakeFamily, &FakeIdentifier::Create),
              ZORVA_OK);
  }
}

}  // namespace zrq_test

#endif  // TESTS_ZORVA_CORE_FILES_ZRQ_FAKE_FAMILY_H

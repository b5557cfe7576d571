// fake_model_components.h - a fake family and a fake serializer, joined to
// the component tables at run time, so the model object can be tested
// without the real families.
//
// "fake_family": identifier, a configuration whose validity the test sets,
// and the engine "fake_engine", shaped by its creation parameters
// ("input_dim", "output_dim", "batch_rows", "max_concurrency",
// "spec_result", "transformation_result", "options_result"), which records
// what reaches it and, on Predict, runs the floating-point operations the
// test lists.
//
// "fake_serializer": ReadModelName answers "fake_model" of the read
// parameters; ReadModel builds the model it describes: "fake_model"
// family, "fake_engines" engines named fake_engine::e0, e1, ... (each with
// "engine_params" as creation parameters), with "fake_distributor" a
// distributor over them, and "fake_scaling" a one-element input
// transformation in the auxiliary specifications. "fake_read_result" makes
// ReadModel fail with that code after building.
#ifndef TESTS_ZORVA_CORE_MODEL_FAKE_MODEL_COMPONENTS_H
#define TESTS_ZORVA_CORE_MODEL_FAKE_MODEL_COMPONENTS_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/identifier.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/serializer.h"

namespace zorva_test {

constexpr const char* kFakeFamily = "fake_family";
constexpr const char* kFakeEngine = "fake_engine";
constexpr const char* kFakeSerializer = "fake_serializer";

// What ValidateConfiguration of every fake configuration answers.
inline mlReturnCode& FakeConfigurationValidity() {
  static mlReturnCode validity = ZORVA_OK;
  return validity;
}

// Floating-point operations a fake engine runs in Predict, in order; each
// result goes to the next output element (FP64 output buffer).
enum class FpOp { kDivideByZero, kOverflow, kInvalid };

class FakeEngine : public mlMachineLearningModel::Engine {
 public:
  FakeEngine(mlMachineLearningModel* model, ComposeableObject* parent, const mlParameterTree* p)
      : Engine(model, parent) {
    if (p == nullptr) return;
    inputDim = static_cast<uint32_t>(p->GetValue_int64("input_dim", 2, nullptr));
    outputDim = static_cast<uint32_t>(p->GetValue_int64("output_dim", 1, nullptr));
    batchRows_ = static_cast<uint32_t>(p->GetValue_int64("batch_rows", 1, nullptr));
    maxConcurrency_ = static_cast<uint32_t>(p->GetValue_int64("max_concurrency", 1, nullptr));
    specResult = static_cast<mlReturnCode>(p->GetValue_int64("spec_result", 0, nullptr));
    transformationResult = static_cast<mlReturnCode>(p->GetValue_int64("transformation_result", 0, nullptr));
    optionsResult = static_cast<mlReturnCode>(p->GetValue_int64("options_result", 0, nullptr));
  }

  bool COC_CheckChildComponentCreationRequirements_Internal(const char*, uint64_t*,
                                                            const mlParameterTree*) override {
    return false;
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char*, ComposeableObject**, const mlParameterTree*) override {
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  bool COC_IsValid() override { return true; }

  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree*) const override {
    tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE);
    return ZORVA_OK;
  }
  mlReturnCode ReadFromParameterTree(const mlParameterTree&) override { return ZORVA_OK; }
  mlReturnCode ExportToComputationalGraph(mlCompGraph&) const override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override {
    if (specResult != ZORVA_OK) {
      ML_LOG_ERROR(specResult, "FakeEngine::GetIODataSpecification", this);
      return specResult;
    }
    spec.inputDim = inputDim;
    spec.outputDim = outputDim;
    spec.batchRows = batchRows_;
    spec.maxConcurrency = maxConcurrency_;
    spec.supportedInputTypes.Insert(IO_TYPE_FP64);
    spec.supportedOutputTypes.Insert(IO_TYPE_FP64);
    spec.preferredInputTypes.Insert(IO_TYPE_FP64);
    spec.preferredOutputTypes.Insert(IO_TYPE_FP64);
    return ZORVA_OK;
  }
  using mlMachineLearningModel::Engine::Predict;
  mlReturnCode Predict(const IODataBuffers& buffers, uint32_t engineId, uint32_t concurrencyId) override {
    ++predictCalls;
    lastEngineId = engineId;
    lastConcurrencyId = concurrencyId;
    double* out = static_cast<double*>(buffers.output);
    volatile double zero = 0.0, one = 1.0, big = 1e300;
    for (size_t i = 0; i < fpOps.size(); ++i) {
      double r = 0.0;
      switch (fpOps[i]) {
        case FpOp::kDivideByZero:
          r = one / zero;
          break;
        case FpOp::kOverflow:
          r = big * big;
          break;
        case FpOp::kInvalid:
          r = zero / zero;
          break;
      }
      if (out != nullptr && i < buffers.outputCount) out[i] = r;
    }
    return predictResult;
  }
  mlReturnCode RandomizeParameters(const mlParameterTree*) override {
    ++randomizeCalls;
    return ZORVA_OK;
  }
  mlReturnCode SetOptions(const mlParameterTree& options) override {
    ++optionsCalls;
    lastOptionLevel = options.GetValue_int64("level", -1, nullptr);
    return optionsResult;
  }
  mlReturnCode SetIOTransformation(const mlIOTransformation& t) override {
    ++transformationCalls;
    lastInputScaling = t.input.IsSet() ? t.input.scalings[0] : std::nan("");
    return transformationResult;
  }
  bool IsEqual(const Engine&) const override { return false; }

  uint32_t inputDim = 2;
  uint32_t outputDim = 1;
  mlReturnCode specResult = ZORVA_OK;
  mlReturnCode transformationResult = ZORVA_OK;
  mlReturnCode optionsResult = ZORVA_OK;
  mlReturnCode predictResult = ZORVA_OK;
  std::vector<FpOp> fpOps;
  int predictCalls = 0;
  int randomizeCalls = 0;
  int optionsCalls = 0;
  int transformationCalls = 0;
  uint32_t lastEngineId = ~0u;
  uint32_t lastConcurrencyId = ~0u;
  int64_t lastOptionLevel = -1;
  double lastInputScaling = 0.0;
};

class FakeConfiguration : public mlMachineLearningModel::Configuration {
 public:
  FakeConfiguration(mlMachineLearningModel* model, ComposeableObject* parent) : Configuration(model, parent) {
    COC_AddAllowedChild(this, kFakeEngine, mlMachineLearningModel::kMaskEngine);
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* p) override {
    if (StrEqualNoCase(typeName, kFakeEngine)) {
      *mask = mlMachineLearningModel::kMaskEngine;
      return ValidateConfiguration() == ZORVA_OK;
    }
    return Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask, p);
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* p) override {
    if (!StrEqualNoCase(typeName, kFakeEngine)) {
      return Configuration::COC_CreateChildComponent_Internal(typeName, child, p);
    }
    SetFixed(true);
    *child = new FakeEngine(GetOwningModel(), this, p);
    return ZORVA_OK;
  }
  bool COC_IsValid() override { return true; }
  mlReturnCode SetDefaults() override { return ZORVA_OK; }
  void GetDefaultEngineName(mlString& name) const override { name = kFakeEngine; }
  mlReturnCode ValidateConfiguration() const override { return FakeConfigurationValidity(); }
  mlReturnCode WriteToParameterTree(mlParameterTree&) const override { return ZORVA_OK; }
  mlReturnCode ReadFromParameterTree(const mlParameterTree&) override { return ZORVA_OK; }
  bool IsEqual(const Configuration&) const override { return false; }
};

class FakeIdentifier : public mlMachineLearningModel::Identifier {
 public:
  FakeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) : Identifier(model, parent, kFakeFamily) {}
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* p) override {
    uint64_t mask = 0;
    if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, p)) return ZORVA_ERROR_INVALID_PARAMETERS;
    *child = new FakeConfiguration(GetOwningModel(), this);
    return ZORVA_OK;
  }
};

class FakeSerializer : public mlMachineLearningModel::Serializer {
 public:
  FakeSerializer(mlMachineLearningModel* model, ComposeableObject* parent)
      : Serializer(model, parent, "FakeSerializer") {}

  mlReturnCode ReadModelName(const mlParameterTree& p, mlString& name) override {
    const char* text = p.GetString("fake_model");
    if (text == nullptr) return ZORVA_ERROR_CONFIGURATION_INVALID;
    name = text;
    return ZORVA_OK;
  }
  mlReturnCode WriteModel(mlParameterTree&) override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode ReadModel(const mlParameterTree& p) override {
    mlMachineLearningModel* model = GetOwningModel();
    mlReturnCode result = model->CreateModel(p.GetString("fake_model"));
    if (result != ZORVA_OK) return result;
    const int64_t engines = p.GetValue_int64("fake_engines", 0, nullptr);
    mlVector<mlString> suffixes;
    for (int64_t i = 0; i < engines; ++i) {
      mlParameterTree creation("EngineParameters");
      const mlParameterTree* given = p.FindSubtree("engine_params");
      if (given != nullptr) creation.CopyTree(*given, PARAM_ADD_OVERWRITE);
      std::string suffix = "e" + std::to_string(i);
      creation.AddParameter(mlParameter("name_suffix", suffix.c_str()), PARAM_ADD_OVERWRITE);
      result = model->AddEngine(kFakeEngine, &creation);
      if (result != ZORVA_OK) return result;
      suffixes.PushBack(mlString(suffix.c_str()));
    }
    if (p.FindParameter("fake_distributor") != nullptr) {
      result = model->AddMultiEngineDistributor(kFakeEngine, suffixes, "", nullptr);
      if (result != ZORVA_OK) return result;
    }
    bool found = false;
    double scaling = p.GetValue_fp64("fake_scaling", 1.0, &found);
    if (found) {
      double offset = p.GetValue_fp64("fake_offset", 0.0, nullptr);
      mlIOTransformation::SetScaledOffset(model->GetAuxiliarySpecs().GetIOTransformation().input, &scaling, &offset,
                                          1);
    }
    return static_cast<mlReturnCode>(p.GetValue_int64("fake_read_result", 0, nullptr));
  }
};

// Joins the fakes to the component tables once per process (before the
// first model is built, since a root lists its allowed children when it is
// made).
inline void RegisterFakeComponents() {
  static bool done = false;
  if (done) return;
  done = true;
  mlComponentFactory::Register(
      mlComponentFactory::kFamily, kFakeFamily,
      [](mlMachineLearningModel* m, ComposeableObject* parent) -> ComposeableObject* {
        return new FakeIdentifier(m, parent);
      },
      "3.1.211128.0");
  mlComponentFactory::Register(mlComponentFactory::kSerializer, kFakeSerializer,
                               [](mlMachineLearningModel* m, ComposeableObject* parent) -> ComposeableObject* {
                                 return new FakeSerializer(m, parent);
                               });
}

// For tests that check host blocks while a LogCapture collects entries:
// the log keeps no entries (the capture's callback still sees each one) and
// the thread's message buffer exists before the check begins.
inline void KeepNoLogEntries() {
  mlLog_SetMaxEntries(0);
  ML_LOG_VERBOSE(ZORVA_OK, "zorva_test::KeepNoLogEntries", nullptr, "Log entries are not stored.");
}

// Static room that stands for a graph: engines that export nothing never
// touch it.
inline mlCompGraph& NoGraph() {
  alignas(64) static unsigned char storage[256];
  return *reinterpret_cast<mlCompGraph*>(storage);
}

// The engines of a model in id order, as fakes.
inline std::vector<FakeEngine*> FakeEngines(const mlMachineLearningModel& model) {
  std::vector<FakeEngine*> out;
  for (ComposeableObject* c : ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskEngine)) {
    if (auto* e = dynamic_cast<FakeEngine*>(c)) out.push_back(e);
  }
  return out;
}

// Creation parameters for a fake engine.
struct FakeEngineShape {
  const char* suffix = "";
  int64_t inputDim = 2;
  int64_t outputDim = 1;
  int64_t batchRows = 1;
  int64_t maxConcurrency = 1;
  int64_t specResult = 0;
  int64_t transformationResult = 0;
};

inline void AddInt64(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  tree.AddParameter(p, PARAM_ADD_OVERWRITE);
}

inline mlReturnCode AddFakeEngine(mlMachineLearningModel& model, const FakeEngineShape& shape) {
  mlParameterTree p("EngineParameters");
  if (shape.suffix[0] != '\0') p.AddParameter(mlParameter("name_suffix", shape.suffix), PARAM_ADD_OVERWRITE);
  AddInt64(p, "input_dim", shape.inputDim);
  AddInt64(p, "output_dim", shape.outputDim);
  AddInt64(p, "batch_rows", shape.batchRows);
  AddInt64(p, "max_concurrency", shape.maxConcurrency);
  AddInt64(p, "spec_result", shape.specResult);
  AddInt64(p, "transformation_result", shape.transformationResult);
  return model.AddEngine(kFakeEngine, &p);
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_MODEL_FAKE_MODEL_COMPONENTS_H

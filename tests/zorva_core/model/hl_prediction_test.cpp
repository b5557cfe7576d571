// hl_prediction_test.cpp - loading a model from bytes through the
// high-level prediction API: argument checks, format names, the "IO Params"
// tree, the dimension checks and their messages, a second load, the
// forwarded queries and predictions, and handles used on several threads.
//
// The container serializer is stood in for by a fake registered under
// "zrq_serializer" (only while this build has no real one), and the model
// by a small test family whose engine reports the dimensions the fake file
// names: the file's bytes are a text such as "in=4;out=2;batch=1;conc=1",
// possibly with zero bytes around it.
#include "zorva_core/model/hl_prediction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/identifier.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/serializer.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedAllocationFailure;
using zorva_test::ScopedLeakCheck;

constexpr const char* kFamily = "hlapi_test_family";
constexpr const char* kEngine = "hlapi_test_engine";

std::atomic<int> g_live_engines{0};
std::atomic<uint32_t> g_last_engine_id{0};
std::atomic<int64_t> g_option_gain{0};

// --- The test family --------------------------------------------------------

int64_t Int(const mlParameterTree* tree, const char* name, int64_t fallback) {
  return tree == nullptr ? fallback : tree->GetValue_int64(name, fallback, nullptr);
}

class FakeEngine : public mlMachineLearningModel::Engine {
 public:
  FakeEngine(mlMachineLearningModel* model, ComposeableObject* parent, const mlParameterTree* params)
      : Engine(model, parent),
        in_(static_cast<uint32_t>(Int(params, "in", 1))),
        out_(static_cast<uint32_t>(Int(params, "out", 1))) {
    batchRows_ = static_cast<uint32_t>(Int(params, "batch", 1));
    maxConcurrency_ = static_cast<uint32_t>(Int(params, "conc", 1));
    g_live_engines.fetch_add(1);
  }
  ~FakeEngine() override { g_live_engines.fetch_sub(1); }

  bool COC_CheckChildComponentCreationRequirements_Internal(const char*, uint64_t*, const mlParameterTree*) override {
    return false;
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char*, ComposeableObject**, const mlParameterTree*) override {
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  bool COC_IsValid() override { return true; }
  mlReturnCode WriteToParameterTree(mlParameterTree&, const mlParameterTree*) const override { return ZORVA_OK; }
  mlReturnCode ReadFromParameterTree(const mlParameterTree&) override { return ZORVA_OK; }
  mlReturnCode ExportToComputationalGraph(mlCompGraph&) const override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override {
    spec.inputDim = in_;
    spec.outputDim = out_;
    spec.batchRows = batchRows_;
    spec.maxConcurrency = maxConcurrency_;
    spec.supportedInputTypes.Insert(IO_TYPE_FP64);
    spec.supportedOutputTypes.Insert(IO_TYPE_FP64);
    spec.preferredInputTypes.Insert(IO_TYPE_FP64);
    spec.preferredOutputTypes.Insert(IO_TYPE_FP64);
    return ZORVA_OK;
  }
  using mlMachineLearningModel::Engine::Predict;
  // Output j of every sample = sum of the sample's inputs + j; fp64 only.
  mlReturnCode Predict(const IODataBuffers& b, uint32_t engineId, uint32_t concurrencyId) override {
    g_last_engine_id.store(engineId);
    if (concurrencyId >= maxConcurrency_ || b.inputType != IO_TYPE_FP64 || b.outputType != IO_TYPE_FP64 ||
        b.inputCount % in_ != 0 || b.outputCount != b.inputCount / in_ * out_) {
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    const double* x = static_cast<const double*>(b.input);
    double* y = static_cast<double*>(b.output);
    for (uint32_t s = 0; s < b.inputCount / in_; ++s) {
      double sum = 0;
      for (uint32_t i = 0; i < in_; ++i) sum += x[s * in_ + i];
      for (uint32_t j = 0; j < out_; ++j) y[s * out_ + j] = sum + j;
    }
    return ZORVA_OK;
  }
  mlReturnCode RandomizeParameters(const mlParameterTree*) override { return ZORVA_OK; }
  mlReturnCode SetOptions(const mlParameterTree& options) override {
    bool found = false;
    const int64_t gain = options.GetValue_int64("gain", 0, &found);
    if (!found) return ZORVA_ERROR_INVALID_OPTIONS;
    g_option_gain.store(gain);
    return ZORVA_OK;
  }
  mlReturnCode SetIOTransformation(const mlIOTransformation&) override { return ZORVA_OK; }
  bool IsEqual(const Engine&) const override { return false; }

 private:
  uint32_t in_;
  uint32_t out_;
};

class FakeConfiguration : public mlMachineLearningModel::Configuration {
 public:
  FakeConfiguration(mlMachineLearningModel* model, ComposeableObject* parent) : Configuration(model, parent) {
    COC_AddAllowedChild(this, kEngine, COC_GetTypeMask(model, mlMachineLearningModel::kTypeEngine));
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override {
    if (StrEqualNoCase(typeName, kEngine)) {
      *mask = COC_GetTypeMask(GetModel(), mlMachineLearningModel::kTypeEngine);
      return true;
    }
    return Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask, parameters);
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    if (!StrEqualNoCase(typeName, kEngine)) {
      return Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
    }
    *child = new FakeEngine(GetOwningModel(), this, parameters);
    return ZORVA_OK;
  }
  bool COC_IsValid() override { return true; }
  mlReturnCode SetDefaults() override { return ZORVA_OK; }
  void GetDefaultEngineName(mlString& name) const override { name = kEngine; }
  mlReturnCode ValidateConfiguration() const override { return ZORVA_OK; }
  mlReturnCode WriteToParameterTree(mlParameterTree&) const override { return ZORVA_OK; }
  mlReturnCode ReadFromParameterTree(const mlParameterTree&) override { return ZORVA_OK; }
  bool IsEqual(const Configuration&) const override { return false; }
};

class FakeIdentifier : public mlMachineLearningModel::Identifier {
 public:
  FakeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) : Identifier(model, parent, kFamily) {}
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    uint64_t mask = 0;
    if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, parameters)) {
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    *child = new FakeConfiguration(GetOwningModel(), this);
    return ZORVA_OK;
  }
};

// --- The fake serializer ----------------------------------------------------

struct SeenParameter {
  std::string name;
  int32_t type;
  std::string bytes;  // STRING text (all of its bytes) or the INT64 value as text
};
std::vector<SeenParameter> g_seen;  // the last "IO Params" a fake serializer read
int g_live_engines_at_read = -1;

std::string FileText(const mlParameterTree& params) {
  const char* mode = params.GetString("mode");
  const mlParameter* data = mode == nullptr ? nullptr : params.FindParameter(mode);
  if (data == nullptr || data->GetString() == nullptr) return std::string();
  return std::string(data->GetString(), data->Count());
}
// The number after "key=" in the file text, or the fallback.
int64_t FileValue(const std::string& text, const char* key, int64_t fallback) {
  const std::string k = std::string(key) + "=";
  const size_t at = text.find(k);
  return at == std::string::npos ? fallback : std::stoll(text.substr(at + k.size()));
}

class FakeSerializer : public mlMachineLearningModel::Serializer {
 public:
  FakeSerializer(mlMachineLearningModel* model, ComposeableObject* parent)
      : Serializer(model, parent, "FakeSerializer") {}
  mlReturnCode ReadModelName(const mlParameterTree&, mlString& name) override {
    name = kFamily;
    return ZORVA_OK;
  }
  mlReturnCode WriteModel(mlParameterTree&) override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode ReadModel(const mlParameterTree& params) override {
    g_live_engines_at_read = g_live_engines.load();
    g_seen.clear();
    for (const mlParameter* p : params.Parameters()) {
      std::string bytes = p->Type() == PARAM_TYPE_STRING ? std::string(p->GetString(), p->Count())
                                                         : std::to_string(p->GetValue_int64(0, nullptr));
      g_seen.push_back({p->NameCStr(), p->Type(), bytes});
    }
    const std::string text = FileText(params);
    mlMachineLearningModel* model = GetOwningModel();
    mlReturnCode result = model->CreateModel(kFamily);
    if (result != ZORVA_OK) return result;
    model->GetCustomAttributes().AddParameter(mlParameter("origin", "fake"), PARAM_ADD_OVERWRITE);
    if (FileValue(text, "engine", 1) == 0) return ZORVA_OK;  // a model without an engine
    mlParameterTree creation("Creation");
    for (const char* key : {"in", "out", "batch", "conc"}) {
      mlParameter p(key);
      p.SetValue_int64(FileValue(text, key, 1));
      creation.AddParameter(p, PARAM_ADD_OVERWRITE);
    }
    return model->AddEngine(kEngine, &creation);
  }
};

ComposeableObject* CreateFakeSerializer(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new FakeSerializer(model, parent);
}
ComposeableObject* CreateFakeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new FakeIdentifier(model, parent);
}

// Registers the fakes once per process. False when this build has a real
// container serializer, which the fake cannot replace.
bool FakesAvailable() {
  static const bool available = [] {
    if (mlComponentFactory::Register(mlComponentFactory::kFamily, kFamily, &CreateFakeIdentifier) != ZORVA_OK) {
      return false;
    }
    const mlComponentFactoryEntry* zrq = mlComponentFactory::Find(mlComponentFactory::kSerializer, "zrq_serializer");
    if (zrq != nullptr && zrq->create != nullptr) return false;
    return mlComponentFactory::Register(mlComponentFactory::kSerializer, "zrq_serializer", &CreateFakeSerializer) ==
           ZORVA_OK;
  }();
  return available;
}
#define REQUIRE_FAKES()                                                                           \
  do {                                                                                            \
    if (!FakesAvailable()) GTEST_SKIP() << "this build has a real container serializer; use a fixture"; \
  } while (0)

mlString Bytes(const std::string& s) { return mlString(s.data(), s.size()); }

struct Load {
  std::string data = "in=4;out=2";
  std::string format = "zrq";
  std::string key;
  int32_t inputs = -1;
  int32_t outputs = -1;
  std::string name;
  uint32_t multipredict = 1;
  uint32_t concurrency = 1;

  mlSharedPtr<mlHL_Prediction> Run(int32_t* error) const {
    return mlHL_Prediction::LoadModelFromString(Bytes(data), Bytes(format), Bytes(key), inputs, outputs, Bytes(name),
                                                multipredict, concurrency, error);
  }
  mlReturnCode RunInto(mlHL_Prediction& object) const {
    return object._LoadModelFromString(Bytes(data), Bytes(format), Bytes(key), inputs, outputs, Bytes(name),
                                       multipredict, concurrency);
  }
};

const std::string kLoadFunction = "mlHL_Prediction::_LoadModelFromString";

// The error entries among what was logged (the model's verbose and info
// entries around them do not matter here).
std::vector<zorva_test::CapturedEntry> Errors(const LogCapture& log) {
  std::vector<zorva_test::CapturedEntry> out;
  for (const zorva_test::CapturedEntry& e : log.Entries()) {
    if (e.level == ML_LOG_LEVEL_ERROR) out.push_back(e);
  }
  return out;
}
const std::string kOuterMessage = "Could not read model to create Zorva prediction interface container.";

// --- Argument checks --------------------------------------------------------

TEST(HLPredictionLoad, ArgumentsAreCheckedBeforeAnythingIsBuilt) {
  struct Case {
    const char* name;
    int32_t inputs, outputs;
    uint32_t multipredict, concurrency;
    const char* format;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"inputs 0 (before everything)", 0, 0, 0, 0, "json",
       "The specified number of expected inputs is invalid, expected positive number or negative to ignore check."},
      {"outputs 0", 4, 0, 0, 0, "json",
       "The specified number of expected outputs is invalid, expected positive number or negative to ignore check."},
      {"multipredict 0", -1, -1, 0, 0, "json",
       "The specified multipredict count is invalid, expected positive number."},
      {"concurrency 0", 3, 2, 1, 0, "json",
       "The specified maximum concurrency level is invalid, expected positive number."},
      {"unknown format", -5, 7, 2, 2, "json", "Could not identify the model data format, should be XML or ZRQ."},
      {"empty format", -1, -1, 1, 1, "", "Could not identify the model data format, should be XML or ZRQ."},
      {"format with a dot", -1, -1, 1, 1, ".zrq", "Could not identify the model data format, should be XML or ZRQ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    mlHL_Prediction object;
    Load load;
    load.inputs = c.inputs;
    load.outputs = c.outputs;
    load.multipredict = c.multipredict;
    load.concurrency = c.concurrency;
    load.format = c.format;
    EXPECT_EQ(load.RunInto(object), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_FALSE(object.HasModel());
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(log.Entries()[0].code, ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries()[0].function, kLoadFunction);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].instance, &object);

    // Through the handle-returning load: the summary entry, the real code.
    log.Clear();
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(error, ZORVA_ERROR_INVALID_PARAMETERS);
    ASSERT_EQ(log.Entries().size(), 2u);
    EXPECT_EQ(log.Entries()[1].code, ZORVA_ERROR_CURRUPTED_DATA);
    EXPECT_EQ(log.Entries()[1].function, "mlHL_Prediction::LoadModelFromString");
    EXPECT_EQ(log.Entries()[1].message, kOuterMessage);
    EXPECT_EQ(log.Entries()[1].instance, nullptr);
  }
}

TEST(HLPredictionLoad, ObjectAllocationFailure) {
  ScopedLeakCheck leaks;
  LogCapture log;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle;
  const mlString data("in=4;out=2"), format("zrq"), none;
  {
    ScopedAllocationFailure fail(1);  // the handle's control block
    handle = mlHL_Prediction::LoadModelFromString(data, format, none, -1, -1, none, 1, 1, &error);
  }
  EXPECT_TRUE(handle.IsNull());
  EXPECT_EQ(error, ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_EQ(log.Summary(),
            (std::vector<std::string>{"0/15/Could not allocate memory for Zorva prediction interface container."}));
  EXPECT_EQ(log.Entries()[0].function, "mlHL_Prediction::LoadModelFromString");
}

// --- Formats ----------------------------------------------------------------

TEST(HLPredictionLoad, FormatNamesSelectTheirSerializer) {
  // Whatever this build offers for XML and ONNX, these bytes are no model of
  // theirs: each load fails with a clear code after naming its serializer.
  struct Case {
    const char* format;
    const char* serializer;
  };
  for (const Case& c : {Case{"XML", "xml_serializer"}, Case{"xMl", "xml_serializer"},
                        Case{"onnx", "onnx_serializer"}, Case{"ONNX", "onnx_serializer"}}) {
    SCOPED_TRACE(c.format);
    ScopedLeakCheck leaks;
    LogCapture log;
    Load load;
    load.format = c.format;
    int32_t error = 0;
    mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_NE(error, ZORVA_OK);
    const std::string loading = "Loading model from 10 bytes of data using '" + std::string(c.serializer) +
                                "' serializer.";
    bool named = false;
    for (const zorva_test::CapturedEntry& e : log.Entries()) named = named || e.message == loading;
    EXPECT_TRUE(named) << loading;
    const std::vector<zorva_test::CapturedEntry> errors = Errors(log);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors.back().message, kOuterMessage);
    if (std::string(c.serializer) == "onnx_serializer") {
      // ONNX import is not part of the build: the reader says so with 10.
      EXPECT_EQ(error, ZORVA_ERROR_BUILD_DEACTIVATED);
      const zorva_test::CapturedEntry& read = errors[errors.size() - 2];
      EXPECT_EQ(read.code, ZORVA_ERROR_BUILD_DEACTIVATED);
      EXPECT_EQ(read.function, kLoadFunction);
      EXPECT_EQ(read.message, "Could not read the machine learning model data.");
    }
  }
}

// --- The read parameters ----------------------------------------------------

TEST(HLPredictionLoad, IOParamsHoldTheExpectationsAndEveryByte) {
  REQUIRE_FAKES();
  ScopedLeakCheck leaks;
  LogCapture log;
  // Only the mandatory keys: no name, counts of 1, no key.
  Load plain;
  static const char kRaw[] = "ZRQ\0\0\x01in=3;out=1\0\xff tail";
  plain.data = std::string(kRaw, sizeof(kRaw) - 1);
  ASSERT_EQ(plain.data.size(), 23u);
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = plain.Run(&error);
  ASSERT_TRUE(handle.NotNull());
  EXPECT_EQ(error, ZORVA_OK);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].name, "mode");
  EXPECT_EQ(g_seen[0].bytes, "zrqstring");
  EXPECT_EQ(g_seen[1].name, "zrqstring");
  EXPECT_EQ(g_seen[1].type, PARAM_TYPE_STRING);
  EXPECT_EQ(g_seen[1].bytes, plain.data);  // all 23 bytes, zeros included
  EXPECT_EQ(handle->GetMultipredictCount(), 1u);
  EXPECT_EQ(handle->GetMaxConcurrency(), 1u);
  EXPECT_EQ(log.Entries().back().message,
            "Model from 23 bytes of data using 'zrq_serializer' serializer successfully loaded.");
  EXPECT_EQ(log.Entries().back().level, ML_LOG_LEVEL_VERBOSE);
  EXPECT_EQ(log.Entries().back().instance, nullptr);
  handle.Release();

  // Every key, in its order, with its type.
  Load full;
  full.data = "in=2;out=5;batch=8;conc=3";
  full.format = "ZrQ";
  full.key = std::string("pa\0ss", 5);
  full.name = "HLAPI_TEST_FAMILY";  // compared without case by the model
  full.multipredict = 8;
  full.concurrency = 3;
  full.inputs = 2;
  full.outputs = 5;
  handle = full.Run(&error);
  ASSERT_TRUE(handle.NotNull());
  std::vector<std::string> seen;
  for (const SeenParameter& p : g_seen) {
    seen.push_back(p.name + ":" + ParameterTypeName(p.type) + "=" + p.bytes);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"modelname:STRING=HLAPI_TEST_FAMILY", "multipredict_count:INT64=8",
                                            "max_concurrency:INT64=3", std::string("key:STRING=pa\0ss", 16),
                                            "mode:STRING=zrqstring", "zrqstring:STRING=" + full.data}));
  EXPECT_EQ(handle->GetInputDim(), 2u);
  EXPECT_EQ(handle->GetOutputDim(), 5u);
  EXPECT_EQ(handle->GetMultipredictCount(), 8u);
  EXPECT_EQ(handle->GetMaxConcurrency(), 3u);
}

// --- What the loaded model offers against what the caller expects ----------

TEST(HLPredictionLoad, LoadedModelIsCheckedAgainstTheExpectations) {
  REQUIRE_FAKES();
  struct Case {
    const char* name;
    const char* data;
    int32_t inputs, outputs;
    uint32_t multipredict, concurrency;
    mlReturnCode code;
    std::string message;  // the _LoadModelFromString entry; empty: success
  };
  const std::vector<Case> cases = {
      {"any dimensions with -1", "in=7;out=9", -1, -1, 1, 1, ZORVA_OK, ""},
      {"any negative skips", "in=7;out=9", INT32_MIN, -3, 1, 1, ZORVA_OK, ""},
      {"exact match", "in=4;out=2;batch=2;conc=2", 4, 2, 2, 2, ZORVA_OK, ""},
      {"input mismatch", "in=4;out=2", 5, 2, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded input dimension: found 4, expected 5."},
      {"output mismatch", "in=4;out=2", -1, 1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded output dimension: found 2, expected 1."},
      {"input checked before output", "in=4;out=2", 3, 3, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded input dimension: found 4, expected 3."},
      {"multipredict differs", "in=4;out=2;batch=1", -1, -1, 4, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The requested and loaded multipredict count does not match. Currupted data?"},
      {"concurrency differs", "in=4;out=2;conc=2", -1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The requested and loaded maximum concurrency level does not match. Currupted data?"},
      {"input dimension 0", "in=0;out=2", -1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The model input dimension is invalid. Currupted data?"},
      {"output dimension 0", "in=1;out=0", 1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The model output dimension is invalid. Currupted data?"},
      {"no active engine", "engine=0", -1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Could not interpret the internal I/O data wrapper. Currupted data?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    Load load;
    load.data = c.data;
    load.inputs = c.inputs;
    load.outputs = c.outputs;
    load.multipredict = c.multipredict;
    load.concurrency = c.concurrency;
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
    EXPECT_EQ(error, c.code);
    if (c.code == ZORVA_OK) {
      ASSERT_TRUE(handle.NotNull());
      EXPECT_TRUE(handle->HasModel());
      EXPECT_EQ(g_live_engines.load(), 1);
      continue;
    }
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(g_live_engines.load(), 0);  // the partly loaded model went with the object
    // A model without an active engine says so itself first (23).
    const std::vector<zorva_test::CapturedEntry> errors = Errors(log);
    const size_t model_entries = std::string(c.data) == "engine=0" ? 1 : 0;
    ASSERT_EQ(errors.size(), 2u + model_entries);
    if (model_entries != 0) {
      EXPECT_EQ(errors[0].code, ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
    }
    EXPECT_EQ(errors[model_entries].code, c.code);
    EXPECT_EQ(errors[model_entries].function, kLoadFunction);
    EXPECT_EQ(errors[model_entries].message, c.message);
    EXPECT_EQ(errors.back().code, ZORVA_ERROR_CURRUPTED_DATA);
    EXPECT_EQ(errors.back().message, kOuterMessage);
  }
}

TEST(HLPredictionLoad, FailuresOfTheModelLayerKeepTheirCode) {
  REQUIRE_FAKES();
  ScopedLeakCheck leaks;
  LogCapture log;
  Load load;
  load.name = "random_forest";  // the file holds another family
  g_live_engines_at_read = -1;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
  EXPECT_TRUE(handle.IsNull());
  EXPECT_EQ(error, ZORVA_ERROR_CONFIGURATION_INVALID);
  // The model's own entry, this layer's, then the summary.
  const std::vector<zorva_test::CapturedEntry> errors = Errors(log);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].code, ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(errors[0].function, "mlMachineLearningModel::ReadModel");
  EXPECT_EQ(errors[1].code, ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(errors[1].function, kLoadFunction);
  EXPECT_EQ(errors[1].message, "Could not read the machine learning model data.");
  EXPECT_EQ(errors[2].message, kOuterMessage);
  EXPECT_EQ(g_live_engines_at_read, -1);  // refused before the serializer read anything
}

TEST(HLPredictionLoad, SecondLoadReleasesTheFirstModelFirst) {
  REQUIRE_FAKES();
  ScopedLeakCheck leaks;
  LogCapture log;
  mlHL_Prediction object;
  Load first;
  first.data = "in=3;out=1";
  ASSERT_EQ(first.RunInto(object), ZORVA_OK);
  mlMachineLearningModel* first_model = object.GetModel();
  ASSERT_NE(first_model, nullptr);
  EXPECT_EQ(g_live_engines.load(), 1);

  Load second;
  second.data = "in=6;out=2";
  ASSERT_EQ(second.RunInto(object), ZORVA_OK);
  EXPECT_EQ(g_live_engines_at_read, 0);  // nothing of the first model was left when the second was read
  EXPECT_EQ(g_live_engines.load(), 1);
  EXPECT_EQ(object.GetInputDim(), 6u);

  // A refused second load leaves no model at all, also not the first one.
  Load third;
  third.data = "in=6;out=2";
  third.inputs = 5;
  EXPECT_EQ(third.RunInto(object), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(g_live_engines.load(), 1);  // the refused model is held until Clear
  object.Clear();
  EXPECT_FALSE(object.HasModel());
  EXPECT_EQ(g_live_engines.load(), 0);
  EXPECT_EQ(object.GetInputDim(), 0u);
  EXPECT_EQ(object.GetOutputDim(), 0u);
  EXPECT_EQ(object.GetMaxConcurrency(), 0u);
  EXPECT_EQ(object.GetMultipredictCount(), 0u);
  // An argument refusal keeps the model that is held.
  ASSERT_EQ(first.RunInto(object), ZORVA_OK);
  Load bad = first;
  bad.concurrency = 0;
  EXPECT_EQ(bad.RunInto(object), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(object.HasModel());
  EXPECT_EQ(object.GetInputDim(), 3u);
}

// --- Queries and predictions ------------------------------------------------

TEST(HLPrediction, QueriesAndPredictionsReachTheModel) {
  REQUIRE_FAKES();
  ScopedLeakCheck leaks;
  LogCapture log;
  Load load;
  load.data = "in=2;out=3;conc=2";
  load.concurrency = 2;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
  ASSERT_TRUE(handle.NotNull());
  mlHL_Prediction& p = *handle;

  EXPECT_STREQ(p.GetModelType().CStr(), kFamily);
  ASSERT_NE(p.GetCustomAttributes(), nullptr);
  EXPECT_STREQ(p.GetCustomAttributes()->GetString("origin"), "fake");
  IODataSpecification spec;
  ASSERT_TRUE(p.GetIODataSpecification(spec));
  EXPECT_EQ(spec.inputDim, 2u);
  EXPECT_EQ(spec.outputDim, 3u);
  EXPECT_EQ(spec.maxConcurrency, 2u);

  const double x[] = {1, 2, 10, 20};
  double y[6] = {};
  IODataBuffers buffers;
  buffers.input = x;
  buffers.inputCount = 4;
  buffers.inputType = IO_TYPE_FP64;
  buffers.output = y;
  buffers.outputCount = 6;
  buffers.outputType = IO_TYPE_FP64;
  log.Clear();
  EXPECT_EQ(p.Predict(buffers, 17, 1), ZORVA_OK);
  EXPECT_EQ(g_last_engine_id.load(), 17u);
  EXPECT_EQ(std::vector<double>(y, y + 6), (std::vector<double>{3, 4, 5, 30, 31, 32}));
  EXPECT_EQ(p.Predict(buffers, 0, 2), ZORVA_ERROR_INVALID_PARAMETERS);  // the engine's own answer
  EXPECT_TRUE(log.Entries().empty());  // nothing logged on the way

  // Only a distributor answers engine references.
  EXPECT_EQ(p.PredictRef(buffers, "alpha", 0), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(log.Entries().back().message,
            "Predictions using engine references are only available using a multi-engine I/O distributor.");
  int32_t engine_id = 99;
  EXPECT_EQ(p.GetEngineIdFromRef("alpha", engine_id), ZORVA_ERROR_CURRUPTED_DATA);  // "hlapi_test_engine" has no "::"

  EXPECT_EQ(p.SetActiveEngineOptionsJSON("{\"gain\": 12}"), ZORVA_OK);
  EXPECT_EQ(g_option_gain.load(), 12);
  log.Clear();
  EXPECT_EQ(p.SetActiveEngineOptionsJSON("{gain: 12"), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Invalid JSON string specified.");
  EXPECT_EQ(g_option_gain.load(), 12);

  // An object without a model answers without touching anything.
  mlHL_Prediction empty;
  EXPECT_EQ(empty.Predict(buffers, 0, 0), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(empty.PredictRef(buffers, "alpha", 0), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(empty.GetEngineIdFromRef("alpha", engine_id), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(empty.SetActiveEngineOptionsJSON("{}"), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_FALSE(empty.GetIODataSpecification(spec));
  EXPECT_TRUE(empty.GetModelType().Empty());
  EXPECT_EQ(empty.GetCustomAttributes(), nullptr);
}

// Handles copied to several threads, each predicting with its own
// concurrency id and releasing its copy: the model goes with the last one.
// Meant to be run under ThreadSanitizer too (-DZORVA_TSAN=ON).
TEST(HLPrediction, HandlesSharedByPredictingThreads) {
  REQUIRE_FAKES();
  ScopedLeakCheck leaks;
  constexpr uint32_t kThreads = 4;
  mlSharedPtr<mlHL_Prediction> handle;
  {
    LogCapture log;  // the load's entries only; predictions log nothing
    Load load;
    load.data = "in=2;out=1;conc=4";
    load.concurrency = kThreads;
    int32_t error = -1;
    handle = load.Run(&error);
    ASSERT_TRUE(handle.NotNull());
  }
  std::vector<mlSharedPtr<mlHL_Prediction>> copies(kThreads, handle);
  handle.Release();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      mlSharedPtr<mlHL_Prediction> mine = std::move(copies[t]);
      for (int i = 0; i < 2000; ++i) {
        mlSharedPtr<mlHL_Prediction> copy = mine;
        const double x[] = {double(t), double(i)};
        double y = -1;
        IODataBuffers b;
        b.input = x;
        b.inputCount = 2;
        b.inputType = IO_TYPE_FP64;
        b.output = &y;
        b.outputCount = 1;
        b.outputType = IO_TYPE_FP64;
        if (copy->Predict(b, 0, t) != ZORVA_OK || y != double(t) + double(i)) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_live_engines.load(), 0);
}

}  // namespace

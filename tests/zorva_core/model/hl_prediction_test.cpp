// hl_prediction_test.cpp - loading a model from bytes through the
// high-level prediction API: argument checks, format names, what reaches the
// container reader, the dimension checks and their messages, a second load,
// the forwarded queries and predictions, and handles used on several threads.
//
// The models are real ZRQ containers written by the container serializer
// from a small test family whose engine stores the dimensions it is given
// and can be told to report other batch rows or concurrency than it was
// created with. Containers are binary (compressed, optionally encrypted,
// with digests over every section), so a load that succeeds shows that
// every byte, zeros included, reached the reader.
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

// Loads models through the high-level prediction API and observes what reaches a small fake
// engine. Container registers the fake family, builds a model from a Spec and serializes it; Load
// hands those bytes back to mlHL_Prediction, and the read builds a new identifier, configuration
// and engine. The fakes leave what they saw in the globals below, which the tests compare with the
// handle's answers and the captured log. As Container itself creates fakes and so changes these
// globals, a test has to build its containers before the load it wants to observe.
constexpr const char* kFamily = "hlapi_test_family";
constexpr const char* kEngine = "hlapi_test_engine";

// Raised by the engine's constructor and lowered by its destructor, so 0 after a refused load
// shows that the partly loaded model was released.
std::atomic<int> g_live_engines{0};
// Atomic because Predict stores it from several threads at once in the shared handle test.
std::atomic<uint32_t> g_last_engine_id{0};
std::atomic<int64_t> g_option_gain{0};
// Live engines when the last identifier was created, i.e. when a read began
// to build its model; and the creation keys the last engine was given.
int g_live_engines_at_read = -1;
// Not locked, so engines must be created on one thread at a time. The threaded test keeps to this
// by loading before its threads start.
std::vector<std::string> g_creation_keys;

// --- The test family --------------------------------------------------------

class FakeEngine : public mlMachineLearningModel::Engine {
 public:
  // Takes both the dimensions and the counts from the creation tree, with 1 for a missing count or
  // dimension. Container passes dimensions here, whereas a load passes at most the two counts and
  // the dimensions follow through ReadFromParameterTree.
  FakeEngine(mlMachineLearningModel* model, ComposeableObject* parent, const mlParameterTree* creation)
      : Engine(model, parent) {
    // Cleared before the null check, so an engine created without a tree leaves an empty list and
    // not the keys of the engine before it.
    g_creation_keys.clear();
    if (creation != nullptr) {
      for (const mlParameter* p : creation->Parameters()) g_creation_keys.push_back(p->NameCStr());
      batchRows_ = static_cast<uint32_t>(creation->GetValue_int64("multipredict_count", 1, nullptr));
      maxConcurrency_ = static_cast<uint32_t>(creation->GetValue_int64("max_concurrency", 1, nullptr));
      in_ = creation->GetValue_int64("in", 1, nullptr);
      out_ = creation->GetValue_int64("out", 1, nullptr);
      report_batch_ = creation->GetValue_int64("report_batch", 0, nullptr);
      report_conc_ = creation->GetValue_int64("report_conc", 0, nullptr);
    }
    g_live_engines.fetch_add(1);
  }
  ~FakeEngine() override { g_live_engines.fetch_sub(1); }

  // The engine accepts no children, so this refuses every type name and the creation method below
  // answers with an error.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char*, uint64_t*, const mlParameterTree*) override {
    return false;
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char*, ComposeableObject**, const mlParameterTree*) override {
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  bool COC_IsValid() override { return true; }
  // Stores the dimensions and the two report overrides. The batch rows and concurrency are left
  // out on purpose of the format: they belong to the load request, so a loaded engine gets them
  // from its creation tree.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const mlParameterTree*) const override {
    tree.Clear();
    tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE);
    const char* names[] = {"in", "out", "report_batch", "report_conc"};
    const int64_t values[] = {in_, out_, report_batch_, report_conc_};
    for (int i = 0; i < 4; ++i) {
      mlParameter p(names[i]);
      p.SetValue_int64(values[i]);
      // A null result means the parameter was not added, and it is reported as an allocation
      // failure so that the write does not go on with an incomplete tree.
      if (tree.AddParameter(p, PARAM_ADD_OVERWRITE) == nullptr) return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    return ZORVA_OK;
  }
  // Uses the same defaults as the constructor, so a missing entry is not an error. The counts set
  // at creation stay untouched.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override {
    in_ = tree.GetValue_int64("in", 1, nullptr);
    out_ = tree.GetValue_int64("out", 1, nullptr);
    report_batch_ = tree.GetValue_int64("report_batch", 0, nullptr);
    report_conc_ = tree.GetValue_int64("report_conc", 0, nullptr);
    return ZORVA_OK;
  }
  mlReturnCode ExportToComputationalGraph(mlCompGraph&) const override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode GetIODataSpecification(IODataSpecification& spec) const override {
    spec.inputDim = static_cast<uint32_t>(in_);
    spec.outputDim = static_cast<uint32_t>(out_);
    // A non-zero override hides the real count. An engine written with report_batch 2 and loaded
    // for 4 rows answers 2, which is how the tests provoke a mismatch.
    spec.batchRows = report_batch_ != 0 ? static_cast<uint32_t>(report_batch_) : batchRows_;
    spec.maxConcurrency = report_conc_ != 0 ? static_cast<uint32_t>(report_conc_) : maxConcurrency_;
    spec.supportedInputTypes.Insert(IO_TYPE_FP64);
    spec.supportedOutputTypes.Insert(IO_TYPE_FP64);
    spec.preferredInputTypes.Insert(IO_TYPE_FP64);
    spec.preferredOutputTypes.Insert(IO_TYPE_FP64);
    return ZORVA_OK;
  }
  using mlMachineLearningModel::Engine::Predict;
  // Output j of every sample = sum of the sample's inputs + j; fp64 only.
  mlReturnCode Predict(const IODataBuffers& b, uint32_t engineId, uint32_t concurrencyId) override {
    // Stored before the arguments are checked, so a refused call also changes the recorded id.
    g_last_engine_id.store(engineId);
    const uint32_t in = static_cast<uint32_t>(in_), out = static_cast<uint32_t>(out_);
    // The test for in == 0 has to come before the modulo and the division, which would otherwise
    // divide by zero. With in 2 and out 3, an inputCount of 4 is two samples and requires an
    // outputCount of 6.
    if (concurrencyId >= maxConcurrency_ || b.inputType != IO_TYPE_FP64 || b.outputType != IO_TYPE_FP64 ||
        in == 0 || b.inputCount % in != 0 || b.outputCount != b.inputCount / in * out) {
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    const double* x = static_cast<const double*>(b.input);
    double* y = static_cast<double*>(b.output);
    for (uint32_t s = 0; s < b.inputCount / in; ++s) {
      double sum = 0;
      for (uint32_t i = 0; i < in; ++i) sum += x[s * in + i];
      // Adding j makes the outputs of a sample differ, so a swapped or shifted result shows.
      // Inputs 1 and 2 with three outputs give 3, 4, 5.
      for (uint32_t j = 0; j < out; ++j) y[s * out + j] = sum + j;
    }
    return ZORVA_OK;
  }
  mlReturnCode RandomizeParameters(const mlParameterTree*) override { return ZORVA_OK; }
  mlReturnCode SetOptions(const mlParameterTree& options) override {
    bool found = false;
    const int64_t gain = options.GetValue_int64("gain", 0, &found);
    // Without a "gain" entry the options are refused and the recorded gain keeps its earlier
    // value.
    if (!found) return ZORVA_ERROR_INVALID_OPTIONS;
    g_option_gain.store(gain);
    return ZORVA_OK;
  }
  mlReturnCode SetIOTransformation(const mlIOTransformation&) override { return ZORVA_OK; }
  bool IsEqual(const Engine&) const override { return false; }

 private:
  // These four travel in the container. The batch rows and concurrency are inherited members and
  // are set from the creation tree alone.
  int64_t in_ = 1;
  int64_t out_ = 1;
  int64_t report_batch_ = 0;  // 0: report what the engine was created with
  int64_t report_conc_ = 0;
};

class FakeConfiguration : public mlMachineLearningModel::Configuration {
 public:
  FakeConfiguration(mlMachineLearningModel* model, ComposeableObject* parent) : Configuration(model, parent) {
    // Lists the engine's name as a permitted child with the engine type mask, matching what the
    // requirement check below reports for the same name.
    COC_AddAllowedChild(this, kEngine, COC_GetTypeMask(model, mlMachineLearningModel::kTypeEngine));
  }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override {
    // Answers for the test engine itself and passes other names, such as a serializer's, to the
    // base class. The comparison ignores case, as in the creation method, so that both accept the
    // same names.
    if (StrEqualNoCase(typeName, kEngine)) {
      *mask = COC_GetTypeMask(GetModel(), mlMachineLearningModel::kTypeEngine);
      return true;
    }
    return Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask, parameters);
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    // Names other than the engine's go to the base class with their parameters unchanged. The
    // creation tree is handed on to the engine, which is where the load's counts arrive.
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
  // The configuration has no state of its own, so writing and reading succeed without touching the
  // tree.
  mlReturnCode WriteToParameterTree(mlParameterTree&) const override { return ZORVA_OK; }
  mlReturnCode ReadFromParameterTree(const mlParameterTree&) override { return ZORVA_OK; }
  bool IsEqual(const Configuration&) const override { return false; }
};

class FakeIdentifier : public mlMachineLearningModel::Identifier {
 public:
  FakeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) : Identifier(model, parent, kFamily) {
    // Samples the counter at the moment a model starts to be built. A value above 0 means that an
    // engine of another model was still alive then.
    g_live_engines_at_read = g_live_engines.load();
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override {
    uint64_t mask = 0;
    // The base class decides whether the type name is acceptable. The mask is a required output
    // that is not used here, and an accepted name gets a FakeConfiguration.
    if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, parameters)) {
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    *child = new FakeConfiguration(GetOwningModel(), this);
    return ZORVA_OK;
  }
};

// The creation function given to the component factory, which lets a read find the family by its
// name.
ComposeableObject* CreateFakeIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new FakeIdentifier(model, parent);
}

// --- Containers of the test family ------------------------------------------

struct Spec {
  int64_t in = 4, out = 2;
  int64_t report_batch = 0, report_conc = 0;  // 0: as created
  // False writes a model that has a family but no engine, for the case in which the load finds
  // nothing to ask for dimensions.
  bool engine = true;
  std::string key;  // non-empty: encrypted
};

// A ZRQ container of a test-family model, written by the real writer.
std::string Container(const Spec& spec) {
  // A static local, so the family is registered once per process however many containers are
  // built. The first argument is the factory's own constant, the second the family name from the
  // top of these tests.
  static const bool registered =
      mlComponentFactory::Register(mlComponentFactory::kFamily, kFamily, &CreateFakeIdentifier) == ZORVA_OK;
  EXPECT_TRUE(registered);
  mlMachineLearningModel model;
  EXPECT_EQ(model.CreateModel(kFamily), ZORVA_OK);
  // Read back through the handle in the query test, to show that custom attributes survive the
  // round trip.
  model.GetCustomAttributes().AddParameter(mlParameter("origin", "test bench"), PARAM_ADD_OVERWRITE);
  if (spec.engine) {
    mlParameterTree creation("Creation");
    const char* names[] = {"in", "out", "report_batch", "report_conc"};
    const int64_t values[] = {spec.in, spec.out, spec.report_batch, spec.report_conc};
    for (int i = 0; i < 4; ++i) {
      mlParameter p(names[i]);
      p.SetValue_int64(values[i]);
      creation.AddParameter(p, PARAM_ADD_OVERWRITE);
    }
    // The engine gets its dimensions through the creation tree here and writes them into the
    // container later through WriteToParameterTree.
    EXPECT_EQ(model.AddEngine(kEngine, &creation), ZORVA_OK);
  }
  EXPECT_EQ(model.AddSerializer("zrq_serializer", ""), ZORVA_OK);
  auto* serializer = static_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(&model, mlMachineLearningModel::kTypeSerializer, "zrq_serializer"));
  EXPECT_NE(serializer, nullptr);
  // A failed EXPECT does not leave the function, so this return prevents the null pointer from
  // being used. The caller then gets an empty string.
  if (serializer == nullptr) return std::string();
  mlParameterTree params("WriteParams");
  // In this mode the writer puts the finished container into the same parameter tree, under
  // "zrqstring", where it is picked up below.
  params.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  // The key is passed only when there is one, so an empty Spec key gives an unencrypted container.
  if (!spec.key.empty()) params.AddParameter(mlParameter("key", spec.key.c_str()), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(serializer->WriteModel(params), ZORVA_OK);
  const mlParameter* stored = params.FindParameter("zrqstring");
  if (stored == nullptr || stored->GetString() == nullptr) return std::string();
  // Copied by length, because the container holds zero bytes and a copy up to the terminator would
  // cut it short.
  return std::string(stored->GetString(), stored->Count());
}

// Passes the length along with the pointer, so that zero bytes inside a container are kept.
mlString Bytes(const std::string& s) { return mlString(s.data(), s.size()); }

// The arguments of one load, preset so that a test changes just what it is about: -1 skips a
// dimension check and both counts start at 1.
struct Load {
  std::string data;
  std::string format = "zrq";
  std::string key;
  int32_t inputs = -1;
  int32_t outputs = -1;
  std::string name;
  uint32_t multipredict = 1;
  uint32_t concurrency = 1;

  // The default text is ten bytes and not a container. It serves the tests whose load is refused
  // before or while the data is read.
  explicit Load(const std::string& bytes = "in=4;out=2") : data(bytes) {}
  // Uses the static load, which creates the object and returns a handle to it, or a null handle on
  // failure with the code in error.
  mlSharedPtr<mlHL_Prediction> Run(int32_t* error) const {
    return mlHL_Prediction::LoadModelFromString(Bytes(data), Bytes(format), Bytes(key), inputs, outputs, Bytes(name),
                                                multipredict, concurrency, error);
  }
  // Loads into an object the test already holds, so its state can be inspected after a refusal and
  // a second load can follow the first.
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
  // Rows with a 0 leave later arguments invalid too, so the message also proves the order of the
  // checks: inputs, outputs, multipredict count, concurrency, then format. The first row breaks
  // all five and must report the inputs.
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
    // Declared first and so destroyed last, which puts everything the load, the object and the
    // handle allocate and free inside its scope.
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
    // A single entry shows that the refusal came before the serializer was chosen, since a load
    // that gets that far also logs which one it uses.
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
    // The summary entry carries its own fixed code, while the error output above keeps the one
    // from the failed check. A caller who needs the cause has to look at error, not at the last
    // log entry.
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
  // Built before the failure scope opens, so that the failing allocation is one made by the load
  // and not one made for its arguments.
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
  // These ten bytes are no model of any format: each load fails with a clear
  // code after naming the serializer its format name chose.
  struct Case {
    const char* format;
    const char* serializer;
  };
  for (const Case& c : {Case{"XML", "xml_serializer"}, Case{"xMl", "xml_serializer"}, Case{"ZRQ", "zrq_serializer"},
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
    // The 10 is the length of Load's default text, so this fails if the byte count or the choice
    // of serializer changes.
    const std::string loading = "Loading model from 10 bytes of data using '" + std::string(c.serializer) +
                                "' serializer.";
    bool named = false;
    // Searched among all the entries, because the model's own messages may come before or after
    // it.
    for (const zorva_test::CapturedEntry& e : log.Entries()) named = named || e.message == loading;
    EXPECT_TRUE(named) << loading;
    const std::vector<zorva_test::CapturedEntry> errors = Errors(log);
    // Needed before indexing with size() - 2, which would wrap around for fewer than two entries.
    ASSERT_GE(errors.size(), 2u);
    // Counted from the end, because the reader of each format may log a different number of errors
    // before this layer adds its own and the summary.
    EXPECT_EQ(errors[errors.size() - 2].function, kLoadFunction);
    EXPECT_EQ(errors[errors.size() - 2].message, "Could not read the machine learning model data.");
    EXPECT_EQ(errors[errors.size() - 2].code, error);
    EXPECT_EQ(errors.back().message, kOuterMessage);
    // ONNX import is not part of the build: its reader says so with 10.
    if (std::string(c.serializer) == "onnx_serializer") {
      EXPECT_EQ(error, ZORVA_ERROR_BUILD_DEACTIVATED);
    }
  }
}

// --- What reaches the reader ------------------------------------------------

TEST(HLPredictionLoad, ReaderGetsEveryByteAndTheExpectations) {
  ScopedLeakCheck leaks;
  Spec plain_spec;
  plain_spec.in = 3;
  plain_spec.out = 1;
  const std::string plain_bytes = Container(plain_spec);
  // Without a zero byte in the container, the load below could not show that the data is passed by
  // length.
  ASSERT_NE(plain_bytes.find('\0'), std::string::npos);  // a binary container with zero bytes
  Spec locked_spec;
  locked_spec.in = 2;
  locked_spec.out = 5;
  locked_spec.key = "s3cret";
  const std::string locked_bytes = Container(locked_spec);

  // Starts after both containers are written, so it holds entries of the loads and none of the
  // writer's.
  LogCapture log;
  // Counts of 1: the engine is created without either count.
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = Load(plain_bytes).Run(&error);
  ASSERT_TRUE(handle.NotNull());
  EXPECT_EQ(error, ZORVA_OK);
  // With no creation keys, the engine starts with the default dimensions of 1. The 3 inputs
  // checked next can therefore only come from the container.
  EXPECT_EQ(g_creation_keys, std::vector<std::string>{});
  EXPECT_EQ(handle->GetInputDim(), 3u);
  EXPECT_EQ(handle->GetOutputDim(), 1u);
  EXPECT_EQ(handle->GetMultipredictCount(), 1u);
  EXPECT_EQ(handle->GetMaxConcurrency(), 1u);
  const std::string loaded = "Model from " + std::to_string(plain_bytes.size()) +
                             " bytes of data using 'zrq_serializer' serializer successfully loaded.";
  EXPECT_EQ(log.Entries().back().message, loaded);
  EXPECT_EQ(log.Entries().back().level, ML_LOG_LEVEL_VERBOSE);
  EXPECT_EQ(log.Entries().back().function, kLoadFunction);
  EXPECT_EQ(log.Entries().back().instance, nullptr);
  EXPECT_TRUE(Errors(log).empty());
  // Frees the first model now, since the later checks expect no live engine once a load has been
  // refused.
  handle.Release();

  // Every expectation at once: the key opens the encrypted container, the
  // counts reach the engine, the name matches ignoring case.
  Load full(locked_bytes);
  full.format = "ZrQ";
  full.key = "s3cret";
  full.name = "HLAPI_TEST_FAMILY";
  full.multipredict = 8;
  full.concurrency = 3;
  full.inputs = 2;
  full.outputs = 5;
  handle = full.Run(&error);
  ASSERT_TRUE(handle.NotNull());
  EXPECT_EQ(error, ZORVA_OK);
  // The list is compared in order, so it also fixes that the multipredict count is added before
  // the concurrency.
  EXPECT_EQ(g_creation_keys, (std::vector<std::string>{"multipredict_count", "max_concurrency"}));
  EXPECT_EQ(handle->GetMultipredictCount(), 8u);
  EXPECT_EQ(handle->GetMaxConcurrency(), 3u);
  handle.Release();

  // No key (or a wrong one) for an encrypted container: the reader refuses.
  for (const char* key : {"", "s3creT"}) {
    SCOPED_TRACE(key);
    Load wrong(locked_bytes);
    wrong.key = key;
    handle = wrong.Run(&error);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_NE(error, ZORVA_OK);
    EXPECT_EQ(g_live_engines.load(), 0);
  }
  // One byte fewer, or one changed: refused as well.
  std::string cut = plain_bytes.substr(0, plain_bytes.size() - 1);
  std::string flipped = plain_bytes;
  // XOR with 0x20 toggles one bit, so the byte is certain to change whatever its value was. The
  // length stays the same, which separates this case from the shortened one.
  flipped[flipped.size() / 2] ^= 0x20;
  for (const std::string* bytes : {&cut, &flipped}) {
    handle = Load(*bytes).Run(&error);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_NE(error, ZORVA_OK);
  }
}

// --- What the loaded model offers against what the caller expects ----------

TEST(HLPredictionLoad, LoadedModelIsCheckedAgainstTheExpectations) {
  struct Case {
    const char* name;
    Spec spec;
    int32_t inputs, outputs;
    uint32_t multipredict, concurrency;
    mlReturnCode code;
    std::string message;  // the _LoadModelFromString entry; empty: success
    // Entries the model layer logs before this layer's own, which shifts the index of the checked
    // entry below.
    size_t model_entries;  // error entries of the model before it
  };
  auto spec = [](int64_t in, int64_t out, int64_t report_batch = 0, int64_t report_conc = 0) {
    Spec s;
    s.in = in;
    s.out = out;
    s.report_batch = report_batch;
    s.report_conc = report_conc;
    return s;
  };
  Spec no_engine;
  no_engine.engine = false;
  // In the multipredict row the engine was written to report 2 while 4 is requested, so the
  // answers disagree. The row with 3 and 3 has both dimensions wrong and must name the input. The
  // zero dimension rows fail even though -1 skips the comparison, because a dimension of 0 is
  // refused on its own.
  const std::vector<Case> cases = {
      {"any dimensions with -1", spec(7, 9), -1, -1, 1, 1, ZORVA_OK, "", 0},
      {"any negative skips", spec(7, 9), INT32_MIN, -3, 1, 1, ZORVA_OK, "", 0},
      {"exact match", spec(4, 2), 4, 2, 2, 2, ZORVA_OK, "", 0},
      {"input mismatch", spec(4, 2), 5, 2, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded input dimension: found 4, expected 5.", 0},
      {"output mismatch", spec(4, 2), -1, 1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded output dimension: found 2, expected 1.", 0},
      {"input checked before output", spec(4, 2), 3, 3, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded input dimension: found 4, expected 3.", 0},
      {"multipredict differs", spec(4, 2, 2), -1, -1, 4, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The requested and loaded multipredict count does not match. Currupted data?", 0},
      {"concurrency differs", spec(4, 2, 0, 2), -1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The requested and loaded maximum concurrency level does not match. Currupted data?", 0},
      {"input dimension 0", spec(0, 2), -1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The model input dimension is invalid. Currupted data?", 0},
      {"output dimension 0", spec(1, 0), 1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "The model output dimension is invalid. Currupted data?", 0},
      {"no active engine", no_engine, -1, -1, 1, 1, ZORVA_ERROR_CURRUPTED_DATA,
       "Could not interpret the internal I/O data wrapper. Currupted data?", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    // The container is built before the capture starts, so messages from writing it do not count
    // among the errors.
    Load load(Container(c.spec));
    load.inputs = c.inputs;
    load.outputs = c.outputs;
    load.multipredict = c.multipredict;
    load.concurrency = c.concurrency;
    LogCapture log;
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
    EXPECT_EQ(error, c.code);
    if (c.code == ZORVA_OK) {
      ASSERT_TRUE(handle.NotNull());
      EXPECT_TRUE(handle->HasModel());
      // Exactly 1 also shows that the engines of the writing model and of the rows before are
      // gone.
      EXPECT_EQ(g_live_engines.load(), 1);
      continue;
    }
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(g_live_engines.load(), 0);  // the partly loaded model went with the object
    // A model without an active engine says so itself first (23).
    const std::vector<zorva_test::CapturedEntry> errors = Errors(log);
    // This layer's entry and the summary make two. The row without an engine expects three, as the
    // model adds one in front.
    ASSERT_EQ(errors.size(), 2u + c.model_entries);
    if (c.model_entries != 0) {
      EXPECT_EQ(errors[0].code, ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
    }
    const zorva_test::CapturedEntry& inner = errors[c.model_entries];
    EXPECT_EQ(inner.code, c.code);
    EXPECT_EQ(inner.function, kLoadFunction);
    EXPECT_EQ(inner.message, c.message);
    // The object that logged this has already been destroyed with the failed load, so its address
    // can be tested for null but not compared with a live object.
    EXPECT_NE(inner.instance, nullptr);
    EXPECT_EQ(errors.back().code, ZORVA_ERROR_CURRUPTED_DATA);
    EXPECT_EQ(errors.back().function, "mlHL_Prediction::LoadModelFromString");
    EXPECT_EQ(errors.back().message, kOuterMessage);
  }
}

TEST(HLPredictionLoad, FailuresOfTheModelLayerKeepTheirCode) {
  ScopedLeakCheck leaks;
  Load load(Container(Spec()));
  load.name = "random_forest";  // the file holds another family
  LogCapture log;
  // Reset after Container, whose own identifier has just set it. If it is still -1 at the end, the
  // load created no identifier.
  g_live_engines_at_read = -1;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
  EXPECT_TRUE(handle.IsNull());
  // The model layer's code is passed on as it is, instead of being replaced by the corrupted data
  // code that the dimension checks use.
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
  EXPECT_EQ(g_live_engines_at_read, -1);  // refused before any of the model was built
}

TEST(HLPredictionLoad, SecondLoadReleasesTheFirstModelFirst) {
  ScopedLeakCheck leaks;
  Spec small;
  small.in = 3;
  small.out = 1;
  Spec large;
  large.in = 6;
  large.out = 2;
  // Both are built up front, because a Container call between the loads would create engines and
  // identifiers and spoil the counters checked below.
  const std::string small_bytes = Container(small), large_bytes = Container(large);
  LogCapture log;
  mlHL_Prediction object;
  Load first(small_bytes);
  ASSERT_EQ(first.RunInto(object), ZORVA_OK);
  ASSERT_NE(object.GetModel(), nullptr);
  EXPECT_EQ(g_live_engines.load(), 1);

  Load second(large_bytes);
  ASSERT_EQ(second.RunInto(object), ZORVA_OK);
  // The order saves holding two models in memory at once. Its price is that a load failing after
  // the release cannot fall back to the old model.
  EXPECT_EQ(g_live_engines_at_read, 0);  // nothing of the first model was left when the second was built
  EXPECT_EQ(g_live_engines.load(), 1);
  EXPECT_EQ(object.GetInputDim(), 6u);

  // A refused load leaves only its own partly checked model, until Clear.
  Load third(large_bytes);
  // The container has 6 inputs, so the mismatch is found after the model was read, when the
  // previous one is already released.
  third.inputs = 5;
  EXPECT_EQ(third.RunInto(object), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(g_live_engines.load(), 1);
  object.Clear();
  EXPECT_FALSE(object.HasModel());
  EXPECT_EQ(g_live_engines.load(), 0);
  // With no model the dimension and count queries answer 0, which cannot be mistaken for a loaded
  // model, as loads refuse 0 for all four.
  EXPECT_EQ(object.GetInputDim(), 0u);
  EXPECT_EQ(object.GetOutputDim(), 0u);
  EXPECT_EQ(object.GetMaxConcurrency(), 0u);
  EXPECT_EQ(object.GetMultipredictCount(), 0u);
  // An argument refusal comes before the release: the model held stays.
  ASSERT_EQ(first.RunInto(object), ZORVA_OK);
  Load bad = first;
  bad.concurrency = 0;
  EXPECT_EQ(bad.RunInto(object), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(object.HasModel());
  // 3 is the input dimension of the small container, so this is the model from before the refused
  // call.
  EXPECT_EQ(object.GetInputDim(), 3u);
}

// --- Queries and predictions ------------------------------------------------

TEST(HLPrediction, QueriesAndPredictionsReachTheModel) {
  ScopedLeakCheck leaks;
  Spec two_by_three;
  two_by_three.in = 2;
  two_by_three.out = 3;
  Load load(Container(two_by_three));
  // Two concurrent calls permit the ids 0 and 1; the predictions below use 1 as the highest valid
  // id and 2 as the first invalid one.
  load.concurrency = 2;
  LogCapture log;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = load.Run(&error);
  ASSERT_TRUE(handle.NotNull());
  // A plain reference that does not keep the object alive, so it must not be used after handle is
  // released.
  mlHL_Prediction& p = *handle;

  EXPECT_STREQ(p.GetModelType().CStr(), kFamily);
  ASSERT_NE(p.GetCustomAttributes(), nullptr);
  EXPECT_STREQ(p.GetCustomAttributes()->GetString("origin"), "test bench");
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
  // The samples are {1, 2} and {10, 20}, with sums 3 and 30. Output j adds j, which gives 3, 4, 5
  // and 30, 31, 32.
  EXPECT_EQ(std::vector<double>(y, y + 6), (std::vector<double>{3, 4, 5, 30, 31, 32}));
  EXPECT_EQ(p.Predict(buffers, 0, 2), ZORVA_ERROR_INVALID_PARAMETERS);  // the engine's own answer
  EXPECT_TRUE(log.Entries().empty());  // nothing logged on the way

  // Only a distributor answers engine references.
  EXPECT_EQ(p.PredictRef(buffers, "alpha", 0), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(log.Entries().back().message,
            "Predictions using engine references are only available using a multi-engine I/O distributor.");
  int32_t engine_id = 99;
  EXPECT_EQ(p.GetEngineIdFromRef("alpha", engine_id), ZORVA_ERROR_CURRUPTED_DATA);  // "hlapi_test_engine" has no "::"

  // The JSON text is turned into a parameter tree and reaches the engine's SetOptions, which
  // records the gain.
  EXPECT_EQ(p.SetActiveEngineOptionsJSON("{\"gain\": 12}"), ZORVA_OK);
  EXPECT_EQ(g_option_gain.load(), 12);
  log.Clear();
  // The key is unquoted and the closing brace is missing. The text is refused before the engine
  // sees it, so the gain stays at 12.
  EXPECT_EQ(p.SetActiveEngineOptionsJSON("{gain: 12"), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Invalid JSON string specified.");
  EXPECT_EQ(g_option_gain.load(), 12);

  // An object without a model answers without touching anything.
  mlHL_Prediction empty;
  // The wrong state code comes from the object itself. The buffers are valid, so the refusal
  // cannot be blamed on them.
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
  ScopedLeakCheck leaks;
  // Used both as the number of threads and as the requested concurrency, so that each thread index
  // is a valid concurrency id.
  constexpr uint32_t kThreads = 4;
  mlSharedPtr<mlHL_Prediction> handle;
  {
    Spec pair;
    pair.in = 2;
    pair.out = 1;
    Load load(Container(pair));
    LogCapture log;  // the load's entries only; predictions log nothing
    load.concurrency = kThreads;
    int32_t error = -1;
    handle = load.Run(&error);
    ASSERT_TRUE(handle.NotNull());
  }
  std::vector<mlSharedPtr<mlHL_Prediction>> copies(kThreads, handle);
  // Drops the original handle, so that the model's life depends on the threads' copies alone.
  handle.Release();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Moving empties the vector's slot. A copy would leave a reference in the vector, and the
      // engine would still be alive at the final check. Each thread touches its own slot, so the
      // vector needs no lock.
      mlSharedPtr<mlHL_Prediction> mine = std::move(copies[t]);
      for (int i = 0; i < 2000; ++i) {
        // Taking and dropping a copy in each round makes the threads change the shared reference
        // count at the same time, next to their predictions.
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
        // The engine has one output, the sum of its two inputs, so thread 2 in round 5 expects 7.
        // A result from another thread's buffers would usually give a different sum.
        if (copy->Predict(b, 0, t) != ZORVA_OK || y != double(t) + double(i)) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each thread's last handle is a local of its function and is gone once join returns, so the
  // engine must have been destroyed by now.
  EXPECT_EQ(g_live_engines.load(), 0);
}

}  // namespace

// template_ml_model_test.cpp - the template family through the model object:
// creation, I/O specification, prediction, read and write, comparison.
#include "zorva_core/template_ml_model/template_ml_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/model/fake_model_components.h"
#include "zorva_core/model/multi_engine_io_distributor.h"
#include "zorva_core/template_ml_model/template_ml_model_configuration.h"
#include "zorva_core/template_ml_model/template_ml_model_engine.h"

namespace {

using TemplateMLmodel::TemplateEngine;
using zorva_test::AddInt64;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Uses the stored length instead of stopping at a terminator, so a stray or embedded null
// character would make the comparison with the expected text fail.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// Shared fixture: gtest builds a new instance for each test, so log_ is a fresh object every time
// and already exists when SetUp runs.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override { zorva_test::KeepNoLogEntries(); }
  // Matches level, code and the whole message text, and accepts a hit at any position in the log.
  // Entries from earlier steps count too, so a test that loops over cases has to clear log_ first.
  bool LoggedError(mlReturnCode code, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == ML_LOG_LEVEL_ERROR && e.code == code && e.message == message) return true;
    }
    return false;
  }
  // A template model with one engine; `creation` may be null.
  static TemplateEngine* Build(mlMachineLearningModel& model, const mlParameterTree* creation = nullptr) {
    // Null stands for a failure at any step, including an active engine of another type, where the
    // cast gives null. Callers therefore assert on the pointer before using it. The pointer does
    // not carry ownership: no test deletes it, and it is used only while the model is in scope.
    if (model.CreateModel("template_ml_model") != ZORVA_OK) return nullptr;
    if (model.AddEngine("template_engine", creation) != ZORVA_OK) return nullptr;
    return dynamic_cast<TemplateEngine*>(model.GetActiveEngine());
  }
  LogCapture log_;
};

TEST_F(TemplateTest, ReportsTheAffineEngineSpecificationAndPredictsNothing) {
  // Declared before the model so that it is destroyed after it; the model has released its memory
  // by the time this guard ends.
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  TemplateEngine* engine = Build(model);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(Str(engine->GetName()), "template_engine");
  EXPECT_EQ(ComposeableObject::GetModelTypeName(engine), mlString("template_ml_model"));

  IODataSpecification spec;
  ASSERT_EQ(model.GetActiveEngineIODataSpecification(spec), ZORVA_OK);
  EXPECT_EQ(spec.inputDim, 1u);
  EXPECT_EQ(spec.outputDim, 3u);
  EXPECT_EQ(spec.batchRows, 1u);
  EXPECT_EQ(spec.maxConcurrency, 1u);
  // Flattens a set into its keys in iteration order, each followed by a space, so one string
  // comparison checks both the members and their order. A set holding only 99 gives "99 ",
  // trailing space included.
  auto codes = [](const DataTypeSet& set) {
    std::string out;
    for (auto it = set.begin(); it != set.end(); ++it) out += std::to_string(it.GetKey()) + " ";
    return out;
  };
  EXPECT_EQ(codes(spec.supportedInputTypes), "99 ");
  EXPECT_EQ(codes(spec.preferredInputTypes), "99 ");
  EXPECT_EQ(codes(spec.supportedOutputTypes), "10 20 30 40 60 70 ");
  EXPECT_EQ(codes(spec.preferredOutputTypes), "60 ");

  // Any buffers, counts and codes: success, output untouched.
  unsigned char out[16];
  // A non-zero pattern makes even a write of zeros visible in the loop after the first Predict.
  std::memset(out, 0xA5, sizeof(out));
  // The input pointer is null although the counts are not zero, so an engine that touched its
  // input would fail here.
  IODataBuffers buffers{nullptr, 12345, 3, out, 7, 250};
  EXPECT_EQ(model.Predict(buffers, 5u, 0u), ZORVA_OK);
  for (unsigned char b : out) EXPECT_EQ(b, 0xA5);
  // The last argument is the one that gets checked: 0 passes and 1 is refused, in line with the
  // reported maxConcurrency of 1. The 5 passed in the middle above was accepted.
  EXPECT_EQ(model.Predict(buffers, 0u, 1u), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(model.Predict(buffers, "ref", 0u), ZORVA_ERROR_NOT_IMPLEMENTED);

  EXPECT_EQ(model.SetActiveEngineOptionsJSON("{\"anything\": 1}"), ZORVA_OK);
  mlIOTransformation scaled;
  double s = 2.0, o = 1.0;
  // One scale and one offset, to match the input dimension of 1.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(scaled.input, &s, &o, 1), ZORVA_OK);
  EXPECT_EQ(model.SetActiveEngineIOTransformation(scaled), ZORVA_OK);
  mlParameterTree options("o");
  AddInt64(options, "min_value", -1);
  EXPECT_EQ(engine->RandomizeParameters(&options), ZORVA_OK);
  EXPECT_EQ(engine->RandomizeParameters(nullptr), ZORVA_OK);
  EXPECT_EQ(engine->ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_NOT_IMPLEMENTED);
  // Starts non-empty so that the Empty check proves the call cleared it.
  mlString learner("x");
  engine->GetDefaultLearnerName(learner);
  EXPECT_TRUE(learner.Empty());
  // The engine has no learner to create.
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&model, engine, "anything", nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
}

// A requested concurrency decides only whether creation succeeds. With 4 the engine is added, yet
// it still reports 1 and refuses index 1; with 0 it is not added at all. A value of -1 is accepted
// like 1.
TEST_F(TemplateTest, MaximumConcurrencyIsCheckedButNotKept) {
  struct Case {
    int64_t maxConcurrency;
    mlReturnCode addEngine;
  };
  for (const Case& c : {Case{4, ZORVA_OK}, Case{1, ZORVA_OK}, Case{-1, ZORVA_OK}, Case{0, ZORVA_ERROR_GENERIC}}) {
    SCOPED_TRACE(c.maxConcurrency);
    mlMachineLearningModel model;
    ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);
    mlParameterTree creation("EngineParameters");
    AddInt64(creation, "max_concurrency", c.maxConcurrency);
    // The upper-case spelling also shows that the engine name is looked up without regard to case.
    EXPECT_EQ(model.AddEngine("TEMPLATE_ENGINE", &creation), c.addEngine);
    if (c.addEngine != ZORVA_OK) {
      // Status 13: the container destroys it at once.
      EXPECT_EQ(model.GetActiveEngine(), nullptr);
      continue;
    }
    uint32_t concurrency = 0;
    // Null is passed for each output the caller does not want; only the concurrency is fetched.
    ASSERT_EQ(model.GetActiveEngineIODataSpecification(nullptr, nullptr, nullptr, nullptr, nullptr, &concurrency,
                                                       nullptr, nullptr),
              ZORVA_OK);
    EXPECT_EQ(concurrency, 1u);
    IODataBuffers buffers;
    EXPECT_EQ(model.Predict(buffers, 0u, 1u), ZORVA_ERROR_INVALID_PARAMETERS);
  }
}

// Builds the engines directly instead of through AddEngine, because the container does not keep an
// engine whose creation failed, and then there would be nothing to call.
TEST_F(TemplateTest, AnEngineThatIsNotUsableRefusesEverything) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);
  struct Case {
    const char* name;
    bool withConfiguration;
    uint32_t maxConcurrency;
    mlReturnCode status;
  };
  // CreateModel is never called on this one, which makes it the owner for the "no configuration"
  // case.
  mlMachineLearningModel empty;
  for (const Case& c : {Case{"concurrency 0", true, 0, ZORVA_ERROR_INVALID_PARAMETERS},
                        Case{"no configuration", false, 1, ZORVA_ERROR_COC_INVALID_DEPENDENCIES}}) {
    SCOPED_TRACE(c.name);
    mlMachineLearningModel& owner = c.withConfiguration ? model : empty;
    // Lives for one iteration only, so it is destroyed before the models declared outside the
    // loop.
    TemplateEngine engine(&owner, owner.GetConfiguration(), c.maxConcurrency);
    // GetStatus keeps the specific reason for the failure, while the calls below all answer with
    // the same wrong-state code, whatever the reason was.
    EXPECT_EQ(engine.GetStatus(), c.status);
    EXPECT_FALSE(engine.COC_IsValid());
    IODataBuffers buffers;
    mlParameterTree tree("t");
    EXPECT_EQ(engine.Predict(buffers, 0u, 0u), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.WriteToParameterTree(tree, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.RandomizeParameters(nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    // Passes the configuration of the properly created model in both cases, so the refusal comes
    // from the engine's own state and not from the argument.
    EXPECT_EQ(engine.CreateFromConfiguration(*model.GetConfiguration(), 1), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  }
}

TEST_F(TemplateTest, EngineTreeHoldsOnlyItsNameAndReadingChecksIt) {
  mlMachineLearningModel model;
  mlParameterTree creation("EngineParameters");
  // The suffix is joined to the engine name with "::", which gives the "template_engine::alpha"
  // expected below.
  creation.AddParameter(mlParameter("name_suffix", "alpha"), PARAM_ADD_OVERWRITE);
  TemplateEngine* engine = Build(model, &creation);
  ASSERT_NE(engine, nullptr);

  mlParameterTree tree("Parameters");
  // Left over on purpose: a count of 1 after writing shows that the engine empties the tree before
  // adding its own key.
  tree.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(engine->WriteToParameterTree(tree, nullptr), ZORVA_OK);
  ASSERT_EQ(tree.ParameterCount(), 1u);
  EXPECT_EQ(tree.SubtreeCount(), 0u);
  EXPECT_STREQ(tree.GetString("engine"), "template_engine::alpha");

  struct Case {
    const char* engine;  // null: no "engine" key
    mlReturnCode code;
    const char* message;
  };
  // The first row differs from the real name only in case and is accepted. A wrong name and a
  // missing key give the same code, and the missing key is reported as an empty found name.
  const Case cases[] = {
      {"TEMPLATE_ENGINE::ALPHA", ZORVA_OK, nullptr},
      {"mlp_fp32_engine", ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid engine name in MLP engine parameters, found 'mlp_fp32_engine', expected 'template_engine::alpha'."},
      {nullptr, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid engine name in MLP engine parameters, found '', expected 'template_engine::alpha'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine == nullptr ? "absent" : c.engine);
    // Without this, a message from an earlier row could satisfy the check for a later one.
    log_.Clear();
    mlParameterTree read("Parameters");
    if (c.engine != nullptr) read.AddParameter(mlParameter("engine", c.engine), PARAM_ADD_OVERWRITE);
    EXPECT_EQ(engine->ReadFromParameterTree(read), c.code);
    if (c.message != nullptr) {
      EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    }
  }
}

// The order matters: everything up to the IsFixed check runs while the configuration can still be
// read into, and adding the first engine ends that.
TEST_F(TemplateTest, ConfigurationWritesNothingAndIsFixedByItsEngine) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);
  auto* configuration = model.GetConfiguration();
  ASSERT_NE(configuration, nullptr);
  mlString name;
  configuration->GetDefaultEngineName(name);
  EXPECT_EQ(Str(name), "template_engine");
  mlString description("x");
  configuration->GetDescription(description);
  EXPECT_TRUE(description.Empty());
  EXPECT_EQ(configuration->SetDefaults(), ZORVA_OK);
  mlParameterTree tree("Configuration");
  tree.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(configuration->WriteToParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(tree.ParameterCount() + tree.SubtreeCount(), 0u);
  // The write above left the tree empty, so this also shows that an empty tree is accepted.
  EXPECT_EQ(configuration->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_FALSE(configuration->IsFixed());

  ASSERT_EQ(model.AddEngine("template_engine", nullptr), ZORVA_OK);
  EXPECT_TRUE(configuration->IsFixed());
  // The same tree was accepted before the engine existed, so the refusal is due to the fixed state
  // and not to the content.
  EXPECT_EQ(configuration->ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // The template configuration accepts a distributor over its engines.
  mlVector<mlString> suffixes;
  // Names the second engine by its suffix; that engine is added before the distributor that refers
  // to it.
  suffixes.PushBack(mlString("b"));
  mlParameterTree second("EngineParameters");
  second.AddParameter(mlParameter("name_suffix", "b"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(model.AddEngine("template_engine", &second), ZORVA_OK);
  ASSERT_EQ(model.AddMultiEngineDistributor("template_engine", suffixes, "d", nullptr), ZORVA_OK);
  IODataSpecification spec;
  // Asked again with the distributor in place, and the output dimension is still that of a single
  // template engine.
  ASSERT_EQ(model.GetActiveEngineIODataSpecification(spec), ZORVA_OK);
  EXPECT_EQ(spec.outputDim, 3u);
  // A name the configuration does not know.
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&model, configuration, "mlp_fp32_engine", nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
}

TEST_F(TemplateTest, ComparisonRules) {
  mlMachineLearningModel first;
  mlMachineLearningModel second;
  TemplateEngine* a = Build(first);
  mlParameterTree creation("EngineParameters");
  creation.AddParameter(mlParameter("name_suffix", "other"), PARAM_ADD_OVERWRITE);
  TemplateEngine* b = Build(second, &creation);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Same model type, same name head: equal, whatever the suffix.
  EXPECT_TRUE(a->IsEqual(*b));
  EXPECT_FALSE(first.GetConfiguration()->IsEqual(*second.GetConfiguration()));
  // A configuration does not even equal itself, so a false result here says nothing about
  // differing content. Engines behave differently, as the comparison above shows.
  EXPECT_FALSE(first.GetConfiguration()->IsEqual(*first.GetConfiguration()));

  // Has to come before CreateModel below, which looks up the fake family by name.
  zorva_test::RegisterFakeComponents();
  mlMachineLearningModel fake;
  ASSERT_EQ(fake.CreateModel(zorva_test::kFakeFamily), ZORVA_OK);
  ASSERT_EQ(fake.AddEngine(zorva_test::kFakeEngine, nullptr), ZORVA_OK);
  EXPECT_FALSE(a->IsEqual(*fake.GetActiveEngine()));
}

TEST_F(TemplateTest, IdentifierCreatesOnlyOneConfiguration) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);
  auto* identifier = ComposeableObject::COC_GetComponentByMask(&model, mlMachineLearningModel::kMaskIdentifier);
  ASSERT_NE(identifier, nullptr);
  EXPECT_TRUE(identifier->COC_IsValid());
  ComposeableObject* child = nullptr;
  // The name "configuration" is refused, and the out pointer must stay null so that a caller has
  // nothing to release.
  EXPECT_EQ(identifier->COC_CreateChildComponent_Internal("configuration", &child, nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(child, nullptr);
  // The message is compared exactly, so only an error entry with an empty text matches.
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS, ""));
  // Looks at the newest entry, so the refusal must be the last thing logged.
  EXPECT_EQ(log_.Entries().back().function, "TemplateMLmodel::Identifier::COC_CreateChildComponent_Internal");
}

}  // namespace

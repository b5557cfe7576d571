// machine_learning_model_test.cpp - the model object over a fake family and
// a fake serializer: roles and ids, creation refusals, the active engine,
// forwarding, options as JSON, reading a model, Clear.
#include "zorva_core/model/machine_learning_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/library_version.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/model/fake_model_components.h"
#include "zorva_core/model/ml_root_component.h"
#include "zorva_core/model/multi_engine_io_distributor.h"

namespace {

using zorva_test::AddFakeEngine;
using zorva_test::AddInt64;
using zorva_test::FakeEngine;
using zorva_test::FakeEngines;
using zorva_test::FakeEngineShape;
using zorva_test::kFakeEngine;
using zorva_test::kFakeFamily;
using zorva_test::kFakeSerializer;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Copies by count instead of stopping at the first zero character, so a comparison covers the full
// stored length.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// A built-in name of the role whose component this build does not contain
// yet ("" once every one is built).
std::string UnbuiltName(mlComponentFactory::Role role) {
  for (uint32_t i = 0; i < mlComponentFactory::BuiltinCount(role); ++i) {
    // An entry without a create function is a name the factory knows but cannot build, which is
    // what the test of unbuilt names needs.
    if (mlComponentFactory::At(role, i)->create == nullptr) return mlComponentFactory::At(role, i)->typeName;
  }
  return "";
}

class ModelTest : public ::testing::Test {
 protected:
  // The configuration validity is reached through a reference that outlives a single test. It is
  // reset here because some tests leave it invalid, and engine creation would then fail in the
  // next one.
  void SetUp() override {
    zorva_test::RegisterFakeComponents();
    zorva_test::FakeConfigurationValidity() = ZORVA_OK;
    zorva_test::KeepNoLogEntries();
  }
  // True when an entry of that level, code and message was logged.
  bool Logged(int32_t level, mlReturnCode code, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == level && e.code == code && e.message == message) return true;
    }
    return false;
  }
  bool LoggedError(mlReturnCode code, const std::string& message) const {
    return Logged(ML_LOG_LEVEL_ERROR, code, message);
  }
  // A fake model with engines of the given suffixes.
  void BuildFake(mlMachineLearningModel& model, std::vector<const char*> suffixes) {
    ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
    for (const char* s : suffixes) {
      FakeEngineShape shape;
      shape.suffix = s;
      ASSERT_EQ(AddFakeEngine(model, shape), ZORVA_OK);
    }
  }

  LogCapture log_;
};

TEST_F(ModelTest, RegistersTheSixRolesInOrderAndNumbersComponentsFromTenMillion) {
  mlMachineLearningModel model;
  const auto& registry = model.GetTypeRegistry();
  const char* names[] = {"ML_Identifier", "ML_Configuration", "ML_Engine", "ML_Learner", "ML_Serializer",
                         "ML_IODistributor"};
  // Has to be an ASSERT: the loop below indexes six entries and must not run on a shorter
  // registry.
  ASSERT_EQ(registry.Count(), 6u);
  for (uint64_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Str(registry[i].typeName), names[i]);
    // Each role owns the bit of its position, from ML_Identifier = 1 through ML_Engine = 4 to
    // ML_IODistributor = 32. Reordering the registrations would change the masks.
    EXPECT_EQ(registry[i].mask, uint64_t{1} << i);
  }
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "ML_IODistributor"), mlMachineLearningModel::kMaskIODistributor);
  // The root is created on demand, so a new model has none until its first component is added.
  EXPECT_EQ(model.GetRootComponent(), nullptr);

  // The serializer goes in before the family to show that ids follow the order of creation and not
  // the order of the roles.
  ASSERT_EQ(model.AddSerializer(kFakeSerializer, nullptr), ZORVA_OK);
  BuildFake(model, {"a"});
  std::vector<std::pair<std::string, uint32_t>> seen;
  // A mask of 0 filters nothing: components of four different roles come back. The root is not
  // among them.
  for (ComposeableObject* c : ComposeableObject::COC_GetComponentsByMask(&model, 0)) {
    seen.emplace_back(Str(c->GetName()), c->GetId());
  }
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"fake_serializer", 10000000u},
                                                                  {"fake_family", 10000001u},
                                                                  {"configuration", 10000002u},
                                                                  {"fake_engine::a", 10000003u}};
  EXPECT_EQ(seen, expected);
  // The root has id 0 and takes nothing from the running sequence, which is why the serializer
  // could get 10000000.
  EXPECT_EQ(model.GetRootComponent()->GetId(), 0u);
  EXPECT_TRUE(model.GetRootComponent()->GetName().Empty());
  // A distributor carries both engine bits.
  mlVector<mlString> suffixes;
  suffixes.PushBack(mlString("a"));
  ASSERT_EQ(model.AddMultiEngineDistributor(kFakeEngine, suffixes, "d", nullptr), ZORVA_OK);
  // 36 is 4 for ML_Engine plus 32 for ML_IODistributor, so the distributor can stand wherever the
  // active engine is expected.
  EXPECT_EQ(model.GetActiveEngine()->GetTypeMask(), 36u);
  EXPECT_EQ(Str(model.GetActiveEngineName()), "multi_engine_io_distributor::d");
}

TEST_F(ModelTest, RootListsSerializersThenFamiliesInTheirFixedOrder) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  std::vector<std::string> names;
  std::vector<uint64_t> masks;
  for (const AllowedChildEntry& e : model.GetRootComponent()->GetAllowedChildren()) {
    names.push_back(Str(e.typeName));
    masks.push_back(e.mask);
  }
  const std::vector<std::string> builtin = {"xml_serializer",         "zrq_serializer",
                                            "onnx_serializer",        "mlp_neural_network",
                                            "support_vector_machine", "clustering_unsupervised",
                                            "deep_neural_network",    "special_transformation",
                                            "principal_component_analysis", "random_forest",
                                            "template_ml_model"};
  // The list may be longer than the built-in names, because the fake components are registered
  // too. Only the leading part is compared, and this ASSERT keeps the range below inside the
  // vector.
  ASSERT_GE(names.size(), builtin.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + builtin.size()), builtin);
  // The first three names are serializers with mask 16, bit 4. The others are families, which
  // carry the identifier mask 1, bit 0.
  for (size_t i = 0; i < builtin.size(); ++i) EXPECT_EQ(masks[i], i < 3 ? 16u : 1u) << names[i];
}

// One creation attempt on a new model. The function does its own preparation and returns the code
// of its last call; the results of the calls before it are not checked.
struct CreationCase {
  const char* name;
  std::function<mlReturnCode(mlMachineLearningModel&)> run;
  mlReturnCode code;
  const char* message;  // an error entry logged with that code; null: none expected
};

TEST_F(ModelTest, CreationRefusalsAndAcceptances) {
  const std::vector<CreationCase> cases = {
      {"second family", [](mlMachineLearningModel& m) {
         // The first family must be a different one to reach the requirement check. Asking for the
         // same name again is answered as a duplicate, as the next case shows.
         m.CreateModel("template_ml_model");
         return m.CreateModel(kFakeFamily);
       },
       ZORVA_ERROR_WRONG_STATE_OR_MODE, "Requirements for creation of component 'fake_family' are not fulfilled."},
      {"same family twice", [](mlMachineLearningModel& m) {
         // The duplicate name is reported here although a second family would be refused anyway,
         // so the name check comes before the requirement check.
         m.CreateModel(kFakeFamily);
         return m.CreateModel(kFakeFamily);
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "There already exists an object 'fake_family'."},
      {"unknown name", [](mlMachineLearningModel& m) { return m.CreateModel("no_such_family"); },
       ZORVA_ERROR_INVALID_PARAMETERS, "Component 'no_such_family' cannot be created for parent component ''."},
      {"upper-case family", [](mlMachineLearningModel& m) { return m.CreateModel("FAKE_FAMILY"); }, ZORVA_OK,
       nullptr},
      {"upper-case serializer", [](mlMachineLearningModel& m) { return m.AddSerializer("ONNX_SERIALIZER", "x"); },
       ZORVA_OK, nullptr},
      {"serializer added twice", [](mlMachineLearningModel& m) {
         // AddSerializer accepts a name that is already present and logs no error. The next case
         // sends the same name through the container, which refuses it.
         m.AddSerializer(kFakeSerializer, "s");
         return m.AddSerializer(kFakeSerializer, "s");
       },
       ZORVA_OK, nullptr},
      {"duplicate suffix through the container", [](mlMachineLearningModel& m) {
         m.AddSerializer(kFakeSerializer, "s");
         mlParameterTree p("");
         // The suffix travels as a parameter and is joined to the type name with two colons,
         // giving the 'fake_serializer::s' that collides.
         p.AddParameter(mlParameter("name_suffix", "s"), PARAM_ADD_OVERWRITE);
         return ComposeableObject::COC_CreateComponent(&m, m.GetRootComponent(), kFakeSerializer, &p);
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "There already exists an object 'fake_serializer::s'."},
      {"engine without configuration", [](mlMachineLearningModel& m) { return m.AddEngine(kFakeEngine, nullptr); },
       ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION,
       "Could not retrieve configuration component to create engine 'fake_engine'."},
      {"engine of an invalid configuration", [](mlMachineLearningModel& m) {
         m.CreateModel(kFakeFamily);
         // Made invalid only after CreateModel, so that the engine step is the one that refuses.
         zorva_test::FakeConfigurationValidity() = ZORVA_ERROR_CONFIGURATION_INVALID;
         return m.AddEngine(kFakeEngine, nullptr);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, "Cannot create engine 'fake_engine' while configuration is invalid."},
      {"distributor of an invalid configuration", [](mlMachineLearningModel& m) {
         m.CreateModel(kFakeFamily);
         // The engine has to be added while the configuration is still valid, since engine
         // creation checks that as well. The distributor is then refused through its creation
         // requirements, with a different code than an engine gets.
         m.AddEngine(kFakeEngine, nullptr);
         zorva_test::FakeConfigurationValidity() = ZORVA_ERROR_CONFIGURATION_INVALID;
         return m.AddMultiEngineDistributor("", mlVector<mlString>(), "", nullptr);
       },
       ZORVA_ERROR_WRONG_STATE_OR_MODE,
       "Requirements for creation of component 'multi_engine_io_distributor' are not fulfilled."},
      {"distributor without active engine", [](mlMachineLearningModel& m) {
         m.CreateModel(kFakeFamily);
         // With an empty type the distributor is built from the active engine, so a model that has
         // a family but no engine cannot supply one.
         return m.AddMultiEngineDistributor("", mlVector<mlString>(), "", nullptr);
       },
       ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "Machine learning model 'fake_family' has no active engine."},
      {"distributor type without engine names", [](mlMachineLearningModel& m) {
         m.CreateModel(kFakeFamily);
         m.AddEngine(kFakeEngine, nullptr);
         // Once a type is given, the active engine no longer stands in for the list: the engines
         // must be named by suffix, and an empty list is refused.
         return m.AddMultiEngineDistributor(kFakeEngine, mlVector<mlString>(), "", nullptr);
       },
       ZORVA_ERROR_INVALID_PARAMETERS,
       "No engine names specified for creation of the multi-engine I/O distributor of type 'fake_engine'."},
      {"distributor reference to a missing engine id", [](mlMachineLearningModel& m) {
         m.CreateModel(kFakeFamily);
         m.AddEngine(kFakeEngine, nullptr);
         mlVector<mlString> suffixes;
         mlVector<mlMachineLearningModel::EngineReference> refs;
         // Engine ids inside a distributor count from 0. This one holds just the active engine, id
         // 0, so id 1 does not exist. The references are attached after the distributor has been
         // created, which is why the message speaks of a newly created one.
         refs.PushBack({mlString("left"), 1});
         return m.AddMultiEngineDistributor("", suffixes, "d", &refs);
       },
       ZORVA_ERROR_CURRUPTED_DATA,
       "Could not attach reference 'left' to engine 1 of newly created multi-engine I/O distributor."},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases leave the configuration invalid, so it is restored before each run. The new
    // model below likewise keeps components of one case out of the next.
    zorva_test::FakeConfigurationValidity() = ZORVA_OK;
    log_.Clear();
    mlMachineLearningModel model;
    EXPECT_EQ(c.run(model), c.code);
    if (c.message != nullptr) {
      EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    }
    if (c.code == ZORVA_OK) {
      // A successful call must also be quiet. This catches an operation that answers ZORVA_OK but
      // logs an error on the way.
      for (const auto& e : log_.Entries()) EXPECT_NE(e.level, ML_LOG_LEVEL_ERROR) << e.message;
    }
  }
}

TEST_F(ModelTest, NamesKnownButNotBuiltCannotBeCreated) {
  const std::string family = UnbuiltName(mlComponentFactory::kFamily);
  const std::string serializer = UnbuiltName(mlComponentFactory::kSerializer);
  // Which names are unbuilt depends on the build, so they are looked up at run time. With nothing
  // left to look at the test is skipped instead of passing without a check.
  if (family.empty() && serializer.empty()) GTEST_SKIP() << "every family and serializer is built";
  mlMachineLearningModel model;
  if (!family.empty()) {
    EXPECT_EQ(model.CreateModel(family.c_str()), ZORVA_ERROR_COC_UNKNOWN_COMPONENT);
    EXPECT_TRUE(LoggedError(ZORVA_ERROR_COC_UNKNOWN_COMPONENT,
                            "The component '" + family + "' is unknown and cannot be created."));
    // Two entries are expected for one failure: the container names the unknown component, and
    // CreateModel adds which step of the model creation failed.
    EXPECT_TRUE(LoggedError(ZORVA_ERROR_COC_UNKNOWN_COMPONENT,
                            "Could not create identifier component for machine learning model '" + family + "'."));
    // Nothing was made, so another family can still be created.
    EXPECT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  }
  if (!serializer.empty()) {
    EXPECT_EQ(model.AddSerializer(serializer.c_str(), ""), ZORVA_ERROR_COC_UNKNOWN_COMPONENT);
    EXPECT_TRUE(LoggedError(ZORVA_ERROR_COC_UNKNOWN_COMPONENT,
                            "The component '" + serializer + "' is unknown and cannot be created."));
  }
}

// Covers the verbose entry of a successful creation and then the rule that an identifier takes a
// single configuration, asked once through its check and once through the container.
TEST_F(ModelTest, CreateModelLogsEachFailingStep) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  EXPECT_TRUE(Logged(ML_LOG_LEVEL_VERBOSE, ZORVA_OK,
                     "Created machine learning model 'fake_family' (model adr: " + Str(PointerToText(&model)) + ")."));
  // One configuration per identifier: its check refuses a second one.
  auto* identifier = ComposeableObject::COC_GetComponentByMask(&model, mlMachineLearningModel::kMaskIdentifier);
  uint64_t mask = 0;
  // CreateModel has already added the configuration, so the check must answer false although the
  // name is a valid child of the identifier.
  EXPECT_FALSE(identifier->COC_CheckChildComponentCreationRequirements_Internal("configuration", &mask, nullptr));
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&model, identifier, "CONFIGURATION", nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
}

TEST_F(ModelTest, FamiliesRecordTheirRequiredVersionWhichNeverGoesDown) {
  // The upper-case spelling finds the entry too, so factory lookups ignore case.
  EXPECT_STREQ(mlComponentFactory::Find(mlComponentFactory::kFamily, "RANDOM_FOREST")->requiredVersion,
               "3.1.220310.0");
  EXPECT_STREQ(mlComponentFactory::Find(mlComponentFactory::kFamily, "clustering_unsupervised")->requiredVersion,
               "3.1.220310.0");
  EXPECT_STREQ(mlComponentFactory::Find(mlComponentFactory::kFamily, "principal_component_analysis")->requiredVersion,
               "3.1.211128.0");
  // A null version means that the family asks for nothing beyond the model's default.
  EXPECT_EQ(mlComponentFactory::Find(mlComponentFactory::kFamily, "mlp_neural_network")->requiredVersion, nullptr);

  // The fake family is registered with "3.1.211128.0".
  struct Case {
    const char* before;  // set before the family is created; null: the default
    const char* after;
  };
  // The first case starts from the default 3.1.200902.0 and is raised to the family's
  // 3.1.211128.0. The second starts from 3.1.220310.0, which is already higher, and must keep it.
  for (const Case& c : {Case{nullptr, "3.1.211128.0"}, Case{"3.1.220310.0", "3.1.220310.0"}}) {
    mlMachineLearningModel model;
    auto& pti = model.GetAuxiliarySpecs().GetProducerTargetInfo();
    EXPECT_STREQ(pti.GetRequiredVersion().GetText(), "3.1.200902.0");
    if (c.before != nullptr) {
      // Has to happen before CreateModel, because creating the family is what merges its required
      // version into this information.
      ASSERT_EQ(pti.UpdateInformation(nullptr, nullptr, c.before, false), ZORVA_OK);
    }
    ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
    EXPECT_STREQ(pti.GetRequiredVersion().GetText(), c.after);
  }
}

TEST_F(ModelTest, FirstEngineIsActiveAndSetActiveEngineIgnoresCase) {
  mlMachineLearningModel model;
  // With no components at all the message cannot carry a model name, unlike the one for a model
  // that has a family but no engine.
  EXPECT_EQ(model.SetActiveEngine("x"), ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "Machine learning model does not contain any engines."));
  EXPECT_TRUE(model.GetActiveEngineName().Empty());

  BuildFake(model, {"first", "second"});
  EXPECT_EQ(Str(model.GetActiveEngineName()), "fake_engine::first");
  EXPECT_EQ(model.SetActiveEngine("FAKE_ENGINE::SECOND"), ZORVA_OK);
  EXPECT_EQ(Str(model.GetActiveEngineName()), "fake_engine::second");
  EXPECT_EQ(model.SetActiveEngine("fake_engine::third"), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS,
                          "Could not find engine 'fake_engine::third' to set as active engine."));
  // A failed lookup must leave the earlier choice in place; the active engine is neither cleared
  // nor set back to the first.
  EXPECT_EQ(Str(model.GetActiveEngineName()), "fake_engine::second");

  // A new distributor always becomes active, with its references attached.
  mlVector<mlString> suffixes;
  suffixes.PushBack(mlString("first"));
  suffixes.PushBack(mlString("second"));
  mlVector<mlMachineLearningModel::EngineReference> refs;
  // Id 1 is the position in the suffix list, so "right" leads to the engine with suffix "second".
  refs.PushBack({mlString("right"), 1});
  ASSERT_EQ(model.AddMultiEngineDistributor(kFakeEngine, suffixes, "", &refs), ZORVA_OK);
  // An empty suffix adds no separator, so the name is the bare type name.
  EXPECT_EQ(Str(model.GetActiveEngineName()), "multi_engine_io_distributor");
  // Starts at a value that is no engine id, so the 1 below can only come from the call.
  int32_t id = -1;
  EXPECT_EQ(model.GetActiveMultiEngineDistributorEngineIdFromReference("RIGHT", id), ZORVA_OK);
  EXPECT_EQ(id, 1);
  // Later engines do not change the active engine.
  FakeEngineShape third;
  third.suffix = "third";
  ASSERT_EQ(AddFakeEngine(model, third), ZORVA_OK);
  EXPECT_EQ(Str(model.GetActiveEngineName()), "multi_engine_io_distributor");
}

TEST_F(ModelTest, OperationsWithoutActiveEngineAnswer23) {
  mlMachineLearningModel model;
  // The family is needed for the message: it gives the model the name that the expected text
  // quotes. No engine is added.
  ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  mlIOTransformation transformation;
  mlParameterTree options("o");
  IODataSpecification spec;
  IODataBuffers buffers;
  int32_t id = 0;
  const std::vector<std::pair<const char*, std::function<mlReturnCode()>>> calls = {
      {"transformation", [&] { return model.SetActiveEngineIOTransformation(transformation); }},
      {"options", [&] { return model.SetActiveEngineOptions(options); }},
      {"specification", [&] { return model.GetActiveEngineIODataSpecification(spec); }},
      {"specification fields",
       [&] {
         // Null for each output means that nothing is asked for, yet the missing engine is still
         // reported.
         return model.GetActiveEngineIODataSpecification(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr);
       }},
      {"reference", [&] { return model.GetActiveMultiEngineDistributorEngineIdFromReference("r", id); }},
      {"predict", [&] { return model.Predict(buffers, 0u, 0u); }},
      {"predict by reference", [&] { return model.Predict(buffers, "r", 0u); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    // The calls all log the same text. Without clearing, the entry of the first one would satisfy
    // the check for those after it.
    log_.Clear();
    EXPECT_EQ(call.second(), ZORVA_ERROR_MODEL_HAS_NO_ENGINE);
    EXPECT_TRUE(LoggedError(ZORVA_ERROR_MODEL_HAS_NO_ENGINE, "Machine learning model 'fake_family' has no active engine."));
  }
}

TEST_F(ModelTest, ForwardsToTheActiveEngine) {
  mlMachineLearningModel model;
  BuildFake(model, {"a"});
  // The model owns the engine. The pointer is used to set the answers of the fake and to read what
  // it was last given, and it stays valid because nothing clears the model here.
  FakeEngine* engine = FakeEngines(model)[0];
  double in[2] = {1, 2};
  double out[1] = {0};
  IODataBuffers buffers{in, 2, IO_TYPE_FP64, out, 1, IO_TYPE_FP64};
  // The model hands the engine id on as it is. Id 7 reaches a plain engine although there is no
  // distributor that could have eight engines.
  EXPECT_EQ(model.Predict(buffers, 7u, 0u), ZORVA_OK);
  EXPECT_EQ(engine->lastEngineId, 7u);
  engine->predictResult = ZORVA_ERROR_INVALID_PARAMETERS;
  // The engine's refusal comes back unchanged, and the concurrency id of this call shows that the
  // engine was really asked.
  EXPECT_EQ(model.Predict(buffers, 0u, 3u), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(engine->lastConcurrencyId, 3u);
  // A plain engine does not serve references.
  EXPECT_EQ(model.Predict(buffers, "left", 0u), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_NOT_IMPLEMENTED,
                          "Predictions using engine references are only available using a multi-engine I/O distributor."));

  mlIOTransformation transformation;
  double s = 0.5, o = 1.0;
  // Takes the scaling and offset as arrays with a count, here one element each. The scaling of 0.5
  // is what the engine must have received afterwards.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(transformation.input, &s, &o, 1), ZORVA_OK);
  EXPECT_EQ(model.SetActiveEngineIOTransformation(transformation), ZORVA_OK);
  EXPECT_EQ(engine->lastInputScaling, 0.5);
  // An engine that rejects the transformation is not overruled: its code is the result of the
  // model call.
  engine->transformationResult = ZORVA_ERROR_INVALID_PARAMETERS;
  EXPECT_EQ(model.SetActiveEngineIOTransformation(transformation), ZORVA_ERROR_INVALID_PARAMETERS);
}

TEST_F(ModelTest, EngineOptionsFromJson) {
  mlMachineLearningModel model;
  BuildFake(model, {"a"});
  FakeEngine* engine = FakeEngines(model)[0];
  struct Case {
    const char* json;
    mlReturnCode engineAnswer;
    mlReturnCode code;
    const char* message;
    int optionsCalls;
  };
  // The first three cases must fail before the engine is called, hence 0 calls. The trailing comma
  // in the third makes the text invalid JSON. In the fourth the engine is called and answers
  // INVALID_OPTIONS, but the caller gets INVALID_PARAMETERS, so the model replaces the engine's
  // code.
  const Case cases[] = {
      {nullptr, ZORVA_OK, ZORVA_ERROR_INVALID_PARAMETERS, "No JSON string specified.", 0},
      {"", ZORVA_OK, ZORVA_ERROR_INVALID_PARAMETERS, "No JSON string specified.", 0},
      {"{\"level\": 3,}", ZORVA_OK, ZORVA_ERROR_INVALID_PARAMETERS, "Invalid JSON string specified.", 0},
      {"{\"level\": 3}", ZORVA_ERROR_INVALID_OPTIONS, ZORVA_ERROR_INVALID_PARAMETERS,
       "Could not set active engine options based on JSON string '{\"level\": 3}'.", 1},
      {"{\"level\": 4}", ZORVA_OK, ZORVA_OK, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json == nullptr ? "null" : c.json);
    log_.Clear();
    // Reset for each case because one engine serves the whole table, and the counts would
    // otherwise add up.
    engine->optionsCalls = 0;
    engine->optionsResult = c.engineAnswer;
    EXPECT_EQ(model.SetActiveEngineOptionsJSON(c.json), c.code);
    EXPECT_EQ(engine->optionsCalls, c.optionsCalls);
    if (c.message != nullptr) {
      EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    }
  }
  // The value of the last, accepted case. It proves that the number was taken from the JSON text
  // and reached the engine.
  EXPECT_EQ(engine->lastOptionLevel, 4);
}

// A refusing engine does not make the query fail. The caller sees ZORVA_OK with zero dimensions
// and empty type sets, so code that needs a real specification has to look at the values and not
// at the return code.
TEST_F(ModelTest, IODataSpecificationInBothFormsAnswersZeroEvenWhenTheEngineRefuses) {
  for (mlReturnCode engineAnswer : {ZORVA_OK, ZORVA_ERROR_WRONG_STATE_OR_MODE}) {
    SCOPED_TRACE(engineAnswer);
    mlMachineLearningModel model;
    ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
    FakeEngineShape shape;
    shape.inputDim = 4;
    shape.outputDim = 3;
    shape.batchRows = 8;
    shape.maxConcurrency = 2;
    shape.specResult = engineAnswer;
    ASSERT_EQ(AddFakeEngine(model, shape), ZORVA_OK);
    const bool answered = engineAnswer == ZORVA_OK;

    IODataSpecification spec;
    EXPECT_EQ(model.GetActiveEngineIODataSpecification(spec), ZORVA_OK);
    EXPECT_EQ(spec.inputDim, answered ? 4u : 0u);
    EXPECT_EQ(spec.outputDim, answered ? 3u : 0u);

    // Filled with 99 so that a field the call leaves untouched is told apart from one it sets to
    // 0.
    uint32_t in = 99, out = 99, batch = 99, concurrency = 99;
    DataTypeSet preferredOut;
    // An entry the engine does not report. Afterwards the set holds just FP64, or nothing after a
    // refusal, so the call replaces the contents instead of adding to them.
    preferredOut.Insert(IO_TYPE_INT8);
    EXPECT_EQ(model.GetActiveEngineIODataSpecification(&in, &out, nullptr, nullptr, &batch, &concurrency, nullptr,
                                                       &preferredOut),
              ZORVA_OK);
    EXPECT_EQ(in, answered ? 4u : 0u);
    EXPECT_EQ(out, answered ? 3u : 0u);
    EXPECT_EQ(batch, answered ? 8u : 0u);
    EXPECT_EQ(concurrency, answered ? 2u : 0u);
    EXPECT_EQ(preferredOut.Count(), answered ? 1u : 0u);
    EXPECT_EQ(preferredOut.Contains(IO_TYPE_FP64), answered);
  }
}

TEST_F(ModelTest, EngineIdFromReferenceNeedsAnActiveDistributor) {
  struct Case {
    const char* suffix;  // of the plain engine; null: a distributor without suffix is active
    const char* reference;
    mlReturnCode code;
    const char* message;
  };
  // The two plain engines are refused differently. Without a suffix the answer is CURRUPTED_DATA
  // with an empty message; with the suffix "alpha" it is WRONG_STATE_OR_MODE, naming the engine.
  // The distributor then finds "LEFT" for the stored "left", as references ignore case.
  const Case cases[] = {
      {"", "left", ZORVA_ERROR_CURRUPTED_DATA, ""},
      {"alpha", "left", ZORVA_ERROR_WRONG_STATE_OR_MODE,
       "Active engine 'fake_engine::alpha' is not a multi-engine I/O distributor."},
      {nullptr, "LEFT", ZORVA_OK, nullptr},
      {nullptr, "up", ZORVA_ERROR_INVALID_PARAMETERS, "Engine reference 'up' does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    log_.Clear();
    mlMachineLearningModel model;
    BuildFake(model, {c.suffix != nullptr ? c.suffix : "a"});
    // The plain engine "a" exists in this case too, but the new distributor takes its place as the
    // active engine, with "left" leading to its one engine, id 0.
    if (c.suffix == nullptr) {
      mlVector<mlString> suffixes;
      suffixes.PushBack(mlString("a"));
      mlVector<mlMachineLearningModel::EngineReference> refs;
      refs.PushBack({mlString("left"), 0});
      ASSERT_EQ(model.AddMultiEngineDistributor(kFakeEngine, suffixes, nullptr, &refs), ZORVA_OK);
    }
    int32_t id = -1;
    EXPECT_EQ(model.GetActiveMultiEngineDistributorEngineIdFromReference(c.reference, id), c.code);
    // On failure the output keeps the -1 it came with, so the id may be used only after ZORVA_OK.
    EXPECT_EQ(id, c.code == ZORVA_OK ? 0 : -1);
    if (c.message != nullptr) {
      EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    }
  }
}

// Read parameters for the fake serializer.
struct ReadSetup {
  // Null leaves the name out of the parameters, and the model then accepts whatever family is
  // stored.
  const char* expectedName = nullptr;
  const char* storedName = kFakeFamily;
  int64_t engines = 1;
  bool distributor = false;
  // While this is false, scale and offset are not written at all, so the data holds no
  // transformation; that differs from storing the identity.
  bool scaling = false;
  double scale = 1.0;
  double offset = 0.0;
  // What the engine answers when the stored transformation is set on it.
  int64_t transformationResult = 0;
  int64_t readResult = 0;
};

void FillReadParameters(mlParameterTree& p, const ReadSetup& s) {
  // This is the name the caller expects. The one found in the model data is the separate entry
  // below, and a mismatch between the two is what ReadModel has to notice.
  if (s.expectedName != nullptr) p.AddParameter(mlParameter("modelname", s.expectedName), PARAM_ADD_OVERWRITE);
  p.AddParameter(mlParameter("fake_model", s.storedName), PARAM_ADD_OVERWRITE);
  AddInt64(p, "fake_engines", s.engines);
  if (s.distributor) AddInt64(p, "fake_distributor", 1);
  if (s.scaling) {
    mlParameter scale("fake_scaling");
    scale.SetValue_fp64(s.scale);
    p.AddParameter(scale, PARAM_ADD_OVERWRITE);
    mlParameter offset("fake_offset");
    offset.SetValue_fp64(s.offset);
    p.AddParameter(offset, PARAM_ADD_OVERWRITE);
  }
  // Goes into a subtree of its own because it is meant for the engine, while the entries around it
  // steer the serializer.
  AddInt64(*p.AddSubtree("engine_params"), "transformation_result", s.transformationResult);
  AddInt64(p, "fake_read_result", s.readResult);
}

TEST_F(ModelTest, ReadModelChecksTheNameReadsAndSummarises) {
  struct Case {
    const char* name;
    ReadSetup setup;
    mlReturnCode code;
    int32_t level;  // of the expected entry
    const char* message;
    bool built;  // an identifier exists afterwards
  };
  ReadSetup mismatch;
  mismatch.expectedName = "random_forest";
  ReadSetup one;
  ReadSetup two;
  // Together with the single-engine case this covers both forms of each word in the summary: "1
  // engine and 0 I/O distributors" against "2 engines and 1 I/O distributor".
  two.engines = 2;
  two.distributor = true;
  ReadSetup failing;
  failing.readResult = ZORVA_ERROR_CURRUPTED_DATA;
  ReadSetup failingNamed = failing;
  // Differs from the stored name in case only. The read gets past the name check and fails later,
  // and the message quotes the caller's spelling.
  failingNamed.expectedName = "FAKE_FAMILY";
  ReadSetup scaled;
  scaled.scaling = true;
  scaled.scale = 2.0;
  scaled.transformationResult = ZORVA_ERROR_INVALID_PARAMETERS;
  // Scale 1 and offset 0 change no value, so the engine's refusal is harmless here: the read
  // succeeds and a warning is logged.
  ReadSetup identity = scaled;
  identity.scale = 1.0;
  // Scale 1 with offset 0.5 does change values. The refusal must count as an error again, so a
  // test for the identity has to look at both numbers.
  ReadSetup offsetOnly = identity;
  offsetOnly.offset = 0.5;
  const Case cases[] = {
      {"name mismatch", mismatch, ZORVA_ERROR_CONFIGURATION_INVALID, ML_LOG_LEVEL_ERROR,
       "Serializer 'fake_serializer' could not read the model name, expected model 'random_forest', found "
       "'fake_family'.",
       false},
      {"one engine", one, ZORVA_OK, ML_LOG_LEVEL_INFO,
       "Serializer 'fake_serializer' read the stored model 'fake_family', containing 1 engine and 0 I/O "
       "distributors, active engine 'fake_engine::e0'.",
       true},
      {"two engines and a distributor", two, ZORVA_OK, ML_LOG_LEVEL_INFO,
       "Serializer 'fake_serializer' read the stored model 'fake_family', containing 2 engines and 1 I/O "
       "distributor, active engine 'multi_engine_io_distributor'.",
       true},
      {"serializer fails", failing, ZORVA_ERROR_CURRUPTED_DATA, ML_LOG_LEVEL_ERROR,
       "Serializer 'fake_serializer' could not read the stored model.", true},
      {"serializer fails, name expected", failingNamed, ZORVA_ERROR_CURRUPTED_DATA, ML_LOG_LEVEL_ERROR,
       "Serializer 'fake_serializer' could not read the stored model 'FAKE_FAMILY'.", true},
      {"transformation refused", scaled, ZORVA_ERROR_INVALID_PARAMETERS, ML_LOG_LEVEL_ERROR,
       "The I/O transformation in the model data could not be set on the active engine.", true},
      {"offset refused", offsetOnly, ZORVA_ERROR_INVALID_PARAMETERS, ML_LOG_LEVEL_ERROR,
       "The I/O transformation in the model data could not be set on the active engine.", true},
      {"identity refused", identity, ZORVA_OK, ML_LOG_LEVEL_WARNING,
       "The I/O transformation in the model data could not be set on the active engine.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    mlMachineLearningModel model;
    ASSERT_EQ(model.AddSerializer(kFakeSerializer, ""), ZORVA_OK);
    mlParameterTree params("IO Params");
    FillReadParameters(params, c.setup);
    EXPECT_EQ(model.ReadModel(params, kFakeSerializer), c.code);
    // In the warning case the read returns ZORVA_OK, but the log entry still carries the code with
    // which the engine refused.
    const mlReturnCode entryCode = c.level == ML_LOG_LEVEL_WARNING ? ZORVA_ERROR_INVALID_PARAMETERS : c.code;
    EXPECT_TRUE(Logged(c.level, entryCode, c.message)) << ::testing::PrintToString(log_.Summary());
    mlString type;
    // The name is compared before anything is built, so a mismatch leaves the model without an
    // identifier. A read that fails later does not undo what was built.
    EXPECT_EQ(model.GetModelType(type) == ZORVA_OK, c.built);
  }
}

TEST_F(ModelTest, ReadModelNeedsTheNamedSerializer) {
  mlMachineLearningModel model;
  mlParameterTree params("IO Params");
  FillReadParameters(params, ReadSetup());
  EXPECT_EQ(model.ReadModel(params, kFakeSerializer), ZORVA_ERROR_MODEL_HAS_NO_SERIALIZER);
  // Without an identifier there is no name to quote, so the message holds the placeholder text
  // instead.
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_MODEL_HAS_NO_SERIALIZER,
                          "Machine learning model '{could not retrieve name}' has no serializers."));
  ASSERT_EQ(model.AddSerializer(kFakeSerializer, "a"), ZORVA_OK);
  // Now a serializer exists, but its full name is 'fake_serializer::a'. The bare type name does
  // not find it, whereas the full name does in either case.
  EXPECT_EQ(model.ReadModel(params, kFakeSerializer), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS, "Machine learning model has no serializer 'fake_serializer'."));
  EXPECT_EQ(model.ReadModel(params, "fake_serializer::A"), ZORVA_OK);
  // The ONNX serializer refuses everything with 10.
  ASSERT_EQ(model.AddSerializer("onnx_serializer", ""), ZORVA_OK);
  EXPECT_EQ(model.ReadModel(params, "onnx_serializer"), ZORVA_ERROR_BUILD_DEACTIVATED);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_BUILD_DEACTIVATED, "Serializer 'onnx_serializer' could not read the model name."));
}

TEST_F(ModelTest, ClearThenCreateModelAgainContinuesTheIds) {
  // Stands outside the inner block so that the model is destroyed before the check ends. This
  // covers what Clear releases as well as what the second build adds.
  ScopedLeakCheck leaks;
  {
    mlMachineLearningModel model;
    BuildFake(model, {"a"});
    model.GetCustomAttributes().AddParameter(mlParameter("owner", "plant 4"), PARAM_ADD_OVERWRITE);
    // Reading the next id does not use it up, since the identifier built after Clear gets this
    // same number. Identifier, configuration and engine took 10000000 to 10000002, so it is
    // 10000003.
    const uint32_t next = model.GetNextId();
    model.Clear();
    EXPECT_TRUE(Logged(ML_LOG_LEVEL_VERBOSE, ZORVA_OK,
                       "Cleared machine learning model 'fake_family' (model adr: " + Str(PointerToText(&model)) + ")."));
    EXPECT_EQ(model.GetRootComponent(), nullptr);
    EXPECT_EQ(model.GetActiveEngine(), nullptr);
    // The map is emptied, but the counter behind it is not reset, so an id from before Clear is
    // not given to a new component.
    EXPECT_TRUE(model.GetIdMap().Empty());
    EXPECT_EQ(Str(model.GetModelTypeName()), "{could not retrieve name}");
    EXPECT_TRUE(Logged(ML_LOG_LEVEL_VERBOSE, ZORVA_OK,
                       "Could not retrieve identifier component and model name, COC root element not initialized."));
    // Custom attributes belong to the model and not to its components, so they outlast Clear.
    EXPECT_STREQ(model.GetCustomAttributes().GetString("owner"), "plant 4");

    BuildFake(model, {"b"});
    EXPECT_EQ(ComposeableObject::COC_GetComponentByMask(&model, mlMachineLearningModel::kMaskIdentifier)->GetId(),
              next);
    EXPECT_EQ(Str(model.GetActiveEngineName()), "fake_engine::b");
    // The second build must bring a configuration as well; pointers to the components from before
    // Clear can no longer be used.
    EXPECT_NE(model.GetConfiguration(), nullptr);
  }
}

TEST_F(ModelTest, DestructorLogsAndFreesEverything) {
  ScopedLeakCheck leaks;
  std::string address;
  {
    mlMachineLearningModel model;
    // Taken while the model is alive, because the log entry is looked up after the block, when the
    // object is gone.
    address = Str(PointerToText(&model));
    BuildFake(model, {"a", "b"});
    mlVector<mlString> suffixes;
    suffixes.PushBack(mlString("a"));
    suffixes.PushBack(mlString("b"));
    // The distributor refers to engines that the model holds too, so releasing everything without
    // a leak or a double release depends on clear ownership between them.
    ASSERT_EQ(model.AddMultiEngineDistributor(kFakeEngine, suffixes, "d", nullptr), ZORVA_OK);
    ASSERT_EQ(model.AddSerializer("onnx_serializer", ""), ZORVA_OK);
  }
  // The entry still names the family, so the destructor has to read the name before it releases
  // the identifier.
  EXPECT_TRUE(Logged(ML_LOG_LEVEL_VERBOSE, ZORVA_OK,
                     "Destroyed machine learning model 'fake_family' (model adr: " + address +
                         ")."));
}

}  // namespace

// multi_engine_io_distributor_test.cpp - routing by engine id and reference,
// the merged I/O specification, fan-out, the tree form and the refusals.
#include "zorva_core/model/multi_engine_io_distributor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/model/fake_model_components.h"

namespace {

using zorva_test::AddFakeEngine;
using zorva_test::AddInt64;
using zorva_test::FakeEngine;
using zorva_test::FakeEngines;
using zorva_test::FakeEngineShape;
using zorva_test::kFakeEngine;
using zorva_test::kFakeFamily;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
typedef mlMachineLearningModel::IODistributor Distributor;
typedef mlMachineLearningModel::EngineReference Reference;

// Copies into a std::string so that the gtest macros can compare and print the value.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// Base of the tests below. The log capture is a member, so it exists before SetUp runs and
// collects entries for the whole test, across all models the test builds.
class DistributorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorva_test::RegisterFakeComponents();
    // Set again before each test, so that a validity chosen elsewhere cannot decide the outcome
    // here.
    zorva_test::FakeConfigurationValidity() = ZORVA_OK;
    zorva_test::KeepNoLogEntries();
  }
  // Matches level, code and the complete message text, and searches all entries captured since the
  // last Clear. A loop over cases must clear the log first, or an entry from an earlier row could
  // satisfy a later one.
  bool LoggedError(mlReturnCode code, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == ML_LOG_LEVEL_ERROR && e.code == code && e.message == message) return true;
    }
    return false;
  }
  // Engines fake_engine::<name> of the given shapes, then a distributor
  // "multi_engine_io_distributor::d" over them with the references; returns
  // the distributor (null on failure).
  Distributor* Build(mlMachineLearningModel& model, std::vector<FakeEngineShape> shapes,
                     std::vector<std::pair<const char*, uint32_t>> references = {}) {
    // Any failing step returns null, so callers assert on the result before using it. The pointer
    // comes from the model, must not be deleted by the test and is used only while that model
    // lives.
    if (model.CreateModel(kFakeFamily) != ZORVA_OK) return nullptr;
    mlVector<mlString> suffixes;
    for (const FakeEngineShape& shape : shapes) {
      if (AddFakeEngine(model, shape) != ZORVA_OK) return nullptr;
      // Suffixes keep the order of the shapes, and that order gives the engine ids: shapes a, b, c
      // are served as ids 0, 1, 2. The ids in the references count the same way.
      suffixes.PushBack(mlString(shape.suffix));
    }
    mlVector<Reference> refs;
    for (const auto& r : references) refs.PushBack(Reference{mlString(r.first), r.second});
    if (model.AddMultiEngineDistributor(kFakeEngine, suffixes, "d", &refs) != ZORVA_OK) return nullptr;
    // The distributor just added is the model's active engine, so calls such as model.Predict now
    // go through it.
    return dynamic_cast<Distributor*>(model.GetActiveEngine());
  }
  // Sets only the suffix and leaves the other fields at their defaults, so the engines agree in
  // their dimensions unless a test changes them.
  static std::vector<FakeEngineShape> Shapes(std::vector<const char*> suffixes) {
    std::vector<FakeEngineShape> shapes;
    for (const char* s : suffixes) {
      FakeEngineShape shape;
      shape.suffix = s;
      shapes.push_back(shape);
    }
    return shapes;
  }

  LogCapture log_;
};

// The engines count their calls and keep the last ids they were given, which shows where a
// prediction went.
TEST_F(DistributorTest, RoutesByEngineIdAndByReferenceIgnoringCase) {
  mlMachineLearningModel model;
  Distributor* d = Build(model, Shapes({"a", "b", "c"}), {{"left", 0}, {"right", 2}});
  ASSERT_NE(d, nullptr);
  std::vector<FakeEngine*> engines = FakeEngines(model);
  ASSERT_EQ(d->GetEngineCount(), 3u);
  EXPECT_EQ(Str(d->GetEngineType()), kFakeEngine);

  IODataBuffers buffers;
  // "RIGHT" finds the reference "right", which stands for id 2, so the third engine runs. The
  // concurrency id 1 is passed on unchanged, while the engine id is replaced.
  EXPECT_EQ(model.Predict(buffers, "RIGHT", 1u), ZORVA_OK);
  EXPECT_EQ(engines[2]->predictCalls, 1);
  EXPECT_EQ(engines[2]->lastEngineId, 0u);  // the served engine always sees id 0
  EXPECT_EQ(engines[2]->lastConcurrencyId, 1u);
  EXPECT_EQ(model.Predict(buffers, 1u, 0u), ZORVA_OK);
  EXPECT_EQ(engines[1]->predictCalls, 1);
  // Checked before anything is routed to engine 0, so a stray call from the two predictions above
  // would show.
  EXPECT_EQ(engines[0]->predictCalls, 0);

  // With three engines the valid ids are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(model.Predict(buffers, 3u, 0u), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS,
                          "Specified engine id 3 is out of range, only 3 engines reference."));
  EXPECT_EQ(model.Predict(buffers, "up", 0u), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS, "Specified engine reference up does not exists."));
  // A served engine's own code comes back unchanged.
  engines[0]->predictResult = ZORVA_ERROR_WRONG_DATA_TYPE;
  // "Left" resolves to engine 0, whose result was changed just above.
  EXPECT_EQ(model.Predict(buffers, "Left", 0u), ZORVA_ERROR_WRONG_DATA_TYPE);
}

// The rows run in order on one distributor and build on each other. "up" is first refused for id 3
// and then accepted for id 2, so a refused reference must not stay registered.
TEST_F(DistributorTest, EngineReferenceRules) {
  mlMachineLearningModel model;
  Distributor* d = Build(model, Shapes({"a", "b", "c"}), {{"left", 0}});
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* reference;
    uint32_t id;
    mlReturnCode code;
    // Null skips the log check; an empty string still demands an error entry, one whose message is
    // empty.
    const char* message;
  };
  const Case cases[] = {
      {"LEFT", 1, ZORVA_ERROR_INVALID_PARAMETERS, "Engine reference 'LEFT' already used to refer to engine id 0."},
      {"", 1, ZORVA_ERROR_INVALID_PARAMETERS, ""},
      {nullptr, 1, ZORVA_ERROR_INVALID_PARAMETERS, ""},
      {"up", 3, ZORVA_ERROR_INVALID_PARAMETERS, ""},
      {"up", 2, ZORVA_OK, nullptr},
      {"Down", 2, ZORVA_OK, nullptr},
  };
  for (const Case& c : cases) {
    // The trace needs a real string, so the null reference gets a printable name.
    SCOPED_TRACE(c.reference == nullptr ? "null" : c.reference);
    log_.Clear();
    EXPECT_EQ(d->AddEngineReference(c.reference, c.id), c.code);
    if (c.message != nullptr) {
      EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    }
  }
  // Starts at a value no engine can have, so the check below proves that the lookup wrote the id.
  int32_t id = -1;
  EXPECT_EQ(d->GetEngineIdFromReference("DOWN", id), ZORVA_OK);
  EXPECT_EQ(id, 2);
  // An engine may carry several references: "up" and "Down" both went to id 2. Engine 1 has an
  // empty set, because the rows that named it were refused.
  EXPECT_EQ(d->GetEngineReferences(2)->Count(), 2u);
  EXPECT_EQ(d->GetEngineReferences(1)->Count(), 0u);
  // Every reference in the map points below the engine count and lies in
  // that engine's set.
  for (auto it = d->GetReferenceMap().begin(); it != d->GetReferenceMap().end(); ++it) {
    // An assertion rather than an expectation, because the next line uses the value as an engine
    // id.
    ASSERT_LT(it.GetValue(), d->GetEngineCount());
    EXPECT_TRUE(d->GetEngineReferences(it.GetValue())->Contains(it.GetKey()));
  }
}

// A caller sees one specification for all engines, so it must hold for whichever engine is picked.
// Batch rows 4, 4, 8 disagree and merge to 1, while 4, 4, 4 stays 4; concurrency 2, 4, 3 merges to
// 2, the smallest.
TEST_F(DistributorTest, MergedSpecificationKeepsAgreeingBatchRowsAndTheSmallestConcurrency) {
  struct Case {
    const char* name;
    // One entry per engine, parallel to concurrency; the length sets how many engines are built,
    // at most three because of the name table below.
    std::vector<int64_t> batchRows;
    std::vector<int64_t> concurrency;
    uint32_t mergedBatchRows;
    uint32_t mergedConcurrency;
  };
  const Case cases[] = {
      {"batch rows differ", {4, 4, 8}, {2, 4, 3}, 1, 2},
      {"batch rows agree", {4, 4, 4}, {5, 5, 5}, 4, 5},
      {"one engine", {16}, {3}, 16, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeEngineShape> shapes;
    const char* names[] = {"a", "b", "c"};
    for (size_t i = 0; i < c.batchRows.size(); ++i) {
      FakeEngineShape shape;
      shape.suffix = names[i];
      // Dimensions are the same for all engines, since a difference there is an error and not
      // something to merge.
      shape.inputDim = 5;
      shape.outputDim = 2;
      shape.batchRows = c.batchRows[i];
      shape.maxConcurrency = c.concurrency[i];
      shapes.push_back(shape);
    }
    mlMachineLearningModel model;
    Distributor* d = Build(model, shapes);
    ASSERT_NE(d, nullptr);
    IODataSpecification spec;
    ASSERT_EQ(d->GetIODataSpecification(spec), ZORVA_OK);
    EXPECT_EQ(spec.inputDim, 5u);
    EXPECT_EQ(spec.outputDim, 2u);
    EXPECT_EQ(spec.batchRows, c.mergedBatchRows);
    EXPECT_EQ(spec.maxConcurrency, c.mergedConcurrency);
    EXPECT_TRUE(spec.preferredOutputTypes.Contains(IO_TYPE_FP64));
  }
}

// The first engine keeps the default shape and only the second is changed. Each row differs from
// it in one respect, so the code and message belong to that single mismatch.
TEST_F(DistributorTest, MismatchedEnginesFailWithoutTouchingTheRecord) {
  struct Case {
    const char* name;
    // specResult is the code the second engine answers with when asked for its specification; the
    // distributor hands that code on.
    int64_t inputDim, outputDim, specResult;  // of the second engine
    mlReturnCode code;
    const char* message;
  };
  const Case cases[] = {
      {"input", 3, 1, 0, ZORVA_ERROR_WRONG_STATE_OR_MODE,
       "Input dimensions of multi-engine I/O distributor do not match."},
      {"output", 2, 4, 0, ZORVA_ERROR_WRONG_STATE_OR_MODE,
       "Output dimensions of multi-engine I/O distributor do not match."},
      {"engine refuses", 2, 1, ZORVA_ERROR_WRONG_DATA_TYPE, ZORVA_ERROR_WRONG_DATA_TYPE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LoggedError searches the whole log, so entries of the previous row have to go.
    log_.Clear();
    std::vector<FakeEngineShape> shapes = Shapes({"a", "b"});
    shapes[1].inputDim = c.inputDim;
    shapes[1].outputDim = c.outputDim;
    shapes[1].specResult = c.specResult;
    mlMachineLearningModel model;
    Distributor* d = Build(model, shapes);
    ASSERT_NE(d, nullptr);
    IODataSpecification spec;
    // A marker value: if the distributor wrote the first engine's dimensions before it checked the
    // second, 77 would be gone.
    spec.inputDim = 77;
    EXPECT_EQ(d->GetIODataSpecification(spec), c.code);
    EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    EXPECT_EQ(spec.inputDim, 77u);
    EXPECT_EQ(spec.outputDim, 0u);
    // So the model reports zero dimensions and a load of it fails.
    uint32_t in = 9, out = 9;
    EXPECT_EQ(model.GetActiveEngineIODataSpecification(&in, &out, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       nullptr),
              ZORVA_OK);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
  }
}

// Settings go to the engines in id order, and the first error ends the round and is returned.
// Engines before the refusing one have already received the call by then.
TEST_F(DistributorTest, FanOutStopsAtTheFirstRefusal) {
  mlMachineLearningModel model;
  Distributor* d = Build(model, Shapes({"a", "b", "c"}));
  ASSERT_NE(d, nullptr);
  std::vector<FakeEngine*> engines = FakeEngines(model);
  mlParameterTree options("EngOpt");
  AddInt64(options, "level", 2);
  EXPECT_EQ(model.SetActiveEngineOptions(options), ZORVA_OK);
  // All three engines accept at first, which sets their call counts to 1 for the comparison below.
  for (FakeEngine* e : engines) EXPECT_EQ(e->lastOptionLevel, 2);
  EXPECT_EQ(d->RandomizeParameters(nullptr), ZORVA_OK);
  for (FakeEngine* e : engines) EXPECT_EQ(e->randomizeCalls, 1);

  // The middle engine is chosen so that there is one engine before and one after the refusal.
  engines[1]->optionsResult = ZORVA_ERROR_INVALID_OPTIONS;
  engines[1]->transformationResult = ZORVA_ERROR_INVALID_PARAMETERS;
  EXPECT_EQ(model.SetActiveEngineOptions(options), ZORVA_ERROR_INVALID_OPTIONS);
  // Still 1 from the accepted round: the second round ended at engine 1 and never reached engine
  // 2.
  EXPECT_EQ(engines[2]->optionsCalls, 1);
  mlIOTransformation transformation;
  EXPECT_EQ(model.SetActiveEngineIOTransformation(transformation), ZORVA_ERROR_INVALID_PARAMETERS);
  // No transformation was sent before, so 1 and 0 show directly that engine 0 was asked and engine
  // 2 was not.
  EXPECT_EQ(engines[0]->transformationCalls, 1);
  EXPECT_EQ(engines[2]->transformationCalls, 0);
  // Equality is denied even for the same object, so a false result does not mean that two
  // distributors differ.
  EXPECT_FALSE(d->IsEqual(*d));
  EXPECT_EQ(d->ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_NOT_IMPLEMENTED);
}

// The tree holds the distributor's name, the engine type, the engine count and one EngineN subtree
// per engine with its name suffix and optional reference. Engines are stored by name only, so
// reading needs a model that already has them.
TEST_F(DistributorTest, TreeFormWritesAndReadsBack) {
  mlMachineLearningModel model;
  Distributor* d = Build(model, Shapes({"a", "b"}), {{"left", 0}});
  ASSERT_NE(d, nullptr);
  mlParameterTree tree("IODistributor");
  ASSERT_EQ(d->WriteToParameterTree(tree, nullptr), ZORVA_OK);
  EXPECT_STREQ(tree.GetString("distributor"), "multi_engine_io_distributor::d");
  EXPECT_STREQ(tree.GetString("engine_type"), kFakeEngine);
  EXPECT_EQ(tree.FindParameter("engine_count")->Type(), PARAM_TYPE_INT64);
  EXPECT_EQ(tree.GetValue_int64("engine_count", 0, nullptr), 2);
  EXPECT_STREQ(tree.GetString("Engine0/engine_name"), "a");
  EXPECT_STREQ(tree.GetString("Engine0/reference"), "left");
  EXPECT_STREQ(tree.GetString("Engine1/engine_name"), "b");
  // An engine without a reference gets no parameter at all, not an empty one.
  EXPECT_EQ(tree.FindParameter("Engine1/reference"), nullptr);

  // A raw distributor (as the readers make them) takes the tree; the engine
  // count may come as any integer type.
  ASSERT_EQ(model.AddMultiEngineDistributor("", mlVector<mlString>(), "copy", nullptr), ZORVA_OK);
  // Adding the second distributor made it the active engine, so this returns the copy and no
  // longer d.
  auto* copy = dynamic_cast<Distributor*>(model.GetActiveEngine());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetEngineCount(), 0u);
  // The tree still names d, and a distributor accepts only a tree with its own name. Upper case
  // shows that this comparison ignores case.
  tree.AddParameter(mlParameter("distributor", "MULTI_ENGINE_IO_DISTRIBUTOR::COPY"), PARAM_ADD_OVERWRITE);
  mlParameter count("engine_count");
  // The written count was an int64; an int8 of the same value must read back equally.
  count.SetValue_int8(2);
  tree.AddParameter(count, PARAM_ADD_OVERWRITE);
  ASSERT_EQ(copy->ReadFromParameterTree(tree), ZORVA_OK);
  ASSERT_EQ(copy->GetEngineCount(), 2u);
  // The same pointer: both distributors refer to the one engine in the model, and reading creates
  // no new engine.
  EXPECT_EQ(copy->GetEngine(1), d->GetEngine(1));
  int32_t id = -1;
  EXPECT_EQ(copy->GetEngineIdFromReference("left", id), ZORVA_OK);
  EXPECT_EQ(id, 0);

  // Two references on one engine have no tree form.
  ASSERT_EQ(d->AddEngineReference("other", 0), ZORVA_OK);
  mlParameterTree again("IODistributor");
  EXPECT_EQ(d->WriteToParameterTree(again, nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
}

// Values that are malformed in the tree itself give ZORVA_ERROR_CONFIGURATION_INVALID. Well-formed
// text that names no engine, or reuses a reference, gives ZORVA_ERROR_INVALID_PARAMETERS. The huge
// engine count must be refused because the tree has only two engine subtrees.
TEST_F(DistributorTest, ReadRefusesTreesThatDoNotDescribeIt) {
  struct Case {
    const char* name;
    // Spoils one thing in a tree that was valid before; a lambda without captures converts to this
    // pointer type.
    void (*edit)(mlParameterTree&);
    mlReturnCode code;
  };
  const Case cases[] = {
      {"other distributor name",
       [](mlParameterTree& t) { t.AddParameter(mlParameter("distributor", "multi_engine_io_distributor::x"), 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"empty engine type", [](mlParameterTree& t) { t.AddParameter(mlParameter("engine_type", ""), 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"engine count zero", [](mlParameterTree& t) { AddInt64(t, "engine_count", 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"engine count negative", [](mlParameterTree& t) { AddInt64(t, "engine_count", -2); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"engine count as text", [](mlParameterTree& t) { t.AddParameter(mlParameter("engine_count", "2"), 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"count beyond the subtrees", [](mlParameterTree& t) { AddInt64(t, "engine_count", 1000000000000); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"empty engine name in Engine1",
       [](mlParameterTree& t) { t.AddSubtree("Engine1")->AddParameter(mlParameter("engine_name", ""), 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID},
      {"engine that does not exist",
       [](mlParameterTree& t) { t.AddSubtree("Engine1")->AddParameter(mlParameter("engine_name", "zz"), 0); },
       ZORVA_ERROR_INVALID_PARAMETERS},
      {"suffix that is no name",
       [](mlParameterTree& t) { t.AddSubtree("Engine1")->AddParameter(mlParameter("engine_name", "a b"), 0); },
       ZORVA_ERROR_INVALID_PARAMETERS},
      {"the same reference twice",
       [](mlParameterTree& t) { t.AddSubtree("Engine1")->AddParameter(mlParameter("reference", "LEFT"), 0); },
       ZORVA_ERROR_INVALID_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlMachineLearningModel model;
    Distributor* d = Build(model, Shapes({"a", "b"}), {{"left", 0}});
    ASSERT_NE(d, nullptr);
    mlParameterTree tree("IODistributor");
    // The distributor writes the tree itself, so without the edit it would describe this very
    // distributor, and the refusal comes from the edit alone. The reference "left" on Engine0 is
    // what "LEFT" on Engine1 collides with.
    ASSERT_EQ(d->WriteToParameterTree(tree, nullptr), ZORVA_OK);
    c.edit(tree);
    EXPECT_EQ(d->ReadFromParameterTree(tree), c.code);
    // Whatever failed, every reference left routes below the engine count.
    for (auto it = d->GetReferenceMap().begin(); it != d->GetReferenceMap().end(); ++it) {
      EXPECT_LT(it.GetValue(), d->GetEngineCount());
    }
  }
}

// Initializing again replaces engines and references together. With one engine left, an old
// "right" for id 1 would point past the end of the list.
TEST_F(DistributorTest, ReinitializingDropsTheOldReferences) {
  mlMachineLearningModel model;
  Distributor* d = Build(model, Shapes({"a", "b"}), {{"left", 0}, {"right", 1}});
  ASSERT_NE(d, nullptr);
  mlVector<mlString> suffixes;
  suffixes.PushBack(mlString("b"));
  mlVector<Reference> refs;
  refs.PushBack(Reference{mlString("only"), 0});
  ASSERT_EQ(d->_InitializeDistributor(kFakeEngine, suffixes, &refs), ZORVA_OK);
  int32_t id = -1;
  EXPECT_EQ(d->GetEngineIdFromReference("right", id), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(d->GetEngineIdFromReference("left", id), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(d->GetEngineIdFromReference("only", id), ZORVA_OK);
  EXPECT_EQ(id, 0);
  // Ids follow the new suffix list, so the model's second engine, b, is now id 0.
  EXPECT_EQ(d->GetEngine(0), FakeEngines(model)[1]);
}

// Serving itself or another distributor could make a call go round without end, so the engine type
// is refused both on creation and on reading a tree.
TEST_F(DistributorTest, ADistributorNeverServesADistributor) {
  mlMachineLearningModel model;
  Distributor* d = Build(model, Shapes({"a"}));
  ASSERT_NE(d, nullptr);
  // Through creation: the new distributor is invalid and destroyed again.
  mlVector<mlString> suffixes;
  // Type and suffix together name the distributor d, which exists, so the refusal is not about a
  // missing engine.
  suffixes.PushBack(mlString("d"));
  // The model answers with a general error; the actual reason appears only in the log.
  EXPECT_EQ(model.AddMultiEngineDistributor("multi_engine_io_distributor", suffixes, "e", nullptr),
            ZORVA_ERROR_GENERIC);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS,
                          "A multi-engine I/O distributor cannot distribute to the multi-engine I/O distributor "
                          "'multi_engine_io_distributor::d'."));
  // Through a crafted tree naming itself: refused, and queries end.
  mlParameterTree tree("IODistributor");
  // The name is d's own, so the tree passes the name check and the refusal comes from the engine
  // it lists.
  tree.AddParameter(mlParameter("distributor", "multi_engine_io_distributor::d"), 0);
  tree.AddParameter(mlParameter("engine_type", "multi_engine_io_distributor"), 0);
  AddInt64(tree, "engine_count", 1);
  tree.AddSubtree("Engine0")->AddParameter(mlParameter("engine_name", "d"), 0);
  EXPECT_EQ(d->ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  // A failed read does not bring back the earlier state: engine a was served before and is gone
  // now.
  EXPECT_EQ(d->GetEngineCount(), 0u);
  IODataSpecification spec;
  EXPECT_EQ(d->GetIODataSpecification(spec), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  IODataBuffers buffers;
  // With no engine left even id 0 is out of range, so the prediction ends here and does not call
  // the distributor again.
  EXPECT_EQ(model.Predict(buffers, 0u, 0u), ZORVA_ERROR_INVALID_PARAMETERS);
}

// A distributor created without engine type and suffixes is valid but empty. Queries that need an
// engine to answer report a wrong state, while Predict reports a bad parameter because its id is
// checked against a count of 0.
TEST_F(DistributorTest, WithoutEnginesItAnswers16WhereEngineZeroWouldBeAsked) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  ASSERT_EQ(AddFakeEngine(model, FakeEngineShape()), ZORVA_OK);
  ASSERT_EQ(model.AddMultiEngineDistributor(nullptr, mlVector<mlString>(), nullptr, nullptr), ZORVA_OK);
  auto* raw = dynamic_cast<Distributor*>(model.GetActiveEngine());
  ASSERT_NE(raw, nullptr);
  // Without a suffix the name is the bare type name, with no "::" part.
  EXPECT_EQ(Str(raw->GetName()), "multi_engine_io_distributor");
  IODataSpecification spec;
  EXPECT_EQ(raw->GetIODataSpecification(spec), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_WRONG_STATE_OR_MODE, "Multi-engine I/O distributor references no engines."));
  mlParameterTree tree("IODistributor");
  EXPECT_EQ(raw->WriteToParameterTree(tree, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  IODataBuffers buffers;
  EXPECT_EQ(raw->Predict(buffers, 0u, 0u), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INVALID_PARAMETERS,
                          "Specified engine id 0 is out of range, only 0 engines reference."));
}

// Unlike an empty distributor, one whose initialization failed is not valid, and its operations
// refuse with a wrong state before they look at their arguments. SetOptions is the exception.
TEST_F(DistributorTest, AFailedInitializationMakesEveryOperationRefuse) {
  // Declared before the model and the broken distributor, so it is destroyed after both have
  // released what they hold.
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  ASSERT_EQ(AddFakeEngine(model, FakeEngineShape()), ZORVA_OK);
  // Creation parameters that name too few engines.
  mlParameterTree params("IODistributor");
  params.AddParameter(mlParameter("engine_type", kFakeEngine), 0);
  // Two engines are announced but only engine_name0 follows, so the initialization fails in the
  // constructor.
  AddInt64(params, "engine_count", 2);
  params.AddParameter(mlParameter("engine_name0", "x"), 0);
  // Built directly on the stack because the model would not keep a broken one. It is declared
  // after the model and the parameters it was given, so it is destroyed before them.
  Distributor broken(&model, model.GetConfiguration(), &params);
  // A constructor has no return value, so the failure is kept as the object's status.
  EXPECT_EQ(broken.GetStatus(), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_FALSE(broken.COC_IsValid());

  IODataBuffers buffers;
  IODataSpecification spec;
  mlParameterTree tree("t");
  mlIOTransformation transformation;
  // The empty distributor above answers the same call with ZORVA_ERROR_INVALID_PARAMETERS; here
  // the state is checked before the id.
  EXPECT_EQ(broken.Predict(buffers, 0u, 0u), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_WRONG_STATE_OR_MODE, "Multi-engine I/O distributor engine is not initialized."));
  EXPECT_EQ(broken.GetIODataSpecification(spec), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(broken.WriteToParameterTree(tree, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(broken.ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(broken.RandomizeParameters(nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(broken.SetIOTransformation(transformation), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(broken.ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // Succeeds even in this state, so its result says nothing about whether the distributor can be
  // used.
  EXPECT_EQ(broken.SetOptions(tree), ZORVA_OK);

  // Through the model the broken distributor is never kept.
  mlVector<mlString> suffixes;
  suffixes.PushBack(mlString("x"));
  // No engine with the suffix x exists in this model, so the new distributor cannot initialize.
  EXPECT_EQ(model.AddMultiEngineDistributor(kFakeEngine, suffixes, "", nullptr), ZORVA_ERROR_GENERIC);
  // Nothing of the failed attempt may remain: no distributor among the model's components, and the
  // earlier engine is still the active one.
  EXPECT_TRUE(ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskIODistributor).Empty());
  EXPECT_EQ(Str(model.GetActiveEngineName()), "fake_engine");
}

}  // namespace

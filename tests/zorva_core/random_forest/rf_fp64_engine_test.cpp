// rf_fp64_engine_test.cpp - the random-forest engine: its tree form, the checks of hostile forests, prediction and the
// rest of the interface.
#include "zorva_core/random_forest/rf_fp64_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "forest_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/model/io_transformation.h"

namespace {

using namespace zorva_test;
using RandomForest::FP64Engine;

// Two stumps and a three-level tree on 3 inputs, 3 classes; node ids of the
// third tree out of order (children before parents are allowed).
ForestSpec ThreeClassSpec() {
  ForestSpec spec;
  spec.inputs = 3;
  spec.classes = 3;
  spec.trees = {Stump(0, 0.5, 0, 1), Stump(2, -1.0, 2, 1),
                ForestTree{{0.0, 1.0, 1.0, 0.25, 1.0}, {1, 0, 2, 0, 1}, {3, 0, 0, 1, 0}, {4, 0, 0, 2, 0}}};
  return spec;
}

ForestSpec RegressorSpec() {
  ForestSpec spec;
  spec.type = "TREE_TYPE_REGRESSOR";
  spec.inputs = 2;
  spec.trees = {Stump(0, 0.5, 0, 0, 1.5), ForestTree{{2.25}, {0}, {0}, {0}}, Stump(1, 0.0, 0, 0, -0.5)};
  spec.trees[0].values = {0.5, 1.5, 10.5};
  spec.trees[2].values = {0.0, -0.5, 100.0};
  return spec;
}

mlParameter* Find(mlParameterTree& tree, const char* path) { return tree.FindParameter(path); }

TEST(RfEngine, WritesItsTablesInOrderAndReadsThemBackEqual) {
  ScopedLeakCheck leaks;
  ForestSpec spec = ThreeClassSpec();
  ForestTestModel a(spec);
  ASSERT_EQ(a.Read(), ZORVA_OK);
  EXPECT_EQ(a.Engine().GetLeafCount(), 7u);
  mlParameterTree written("Parameters");
  ASSERT_EQ(a.Engine().WriteToParameterTree(written, nullptr), ZORVA_OK);
  std::vector<std::string> order;
  for (const mlParameter* p : written.Parameters()) order.push_back(p->NameCStr());
  for (const mlParameterTree* s : written.Subtrees()) {
    order.push_back(std::string(s->Name().CStr()) + "/");
    for (const mlParameter* p : s->Parameters()) order.push_back(p->NameCStr());
  }
  // Three classes: no "BinaryClassifier".
  EXPECT_EQ(order,
            (std::vector<std::string>{"engine", "ClassWeights/", "LF",   "N",    "Weights", "SplitValues/", "ND_0",
                                      "TR_0",   "ND_1",          "TR_1", "ND_2", "TR_2",    "SplitVars/",   "ND_0",
                                      "TR_0",   "ND_1",          "TR_1", "ND_2", "TR_2",    "ChildNodes/",  "ND_0",
                                      "TR_0",   "ND_1",          "TR_1", "ND_2", "TR_2"}));
  EXPECT_EQ(Find(written, "ClassWeights/N")->GetValue_int64(0, nullptr), 21);
  const mlParameter* children = Find(written, "ChildNodes/TR_2");
  ASSERT_EQ(children->Count(), 10u);
  const int64_t* ids = static_cast<const int64_t*>(children->GetDataPointer(PARAM_TYPE_INT64, 10));
  EXPECT_EQ(std::vector<int64_t>(ids, ids + 10), (std::vector<int64_t>{3, 0, 0, 1, 0, 4, 0, 0, 2, 0}));

  ForestTestModel b(spec);
  ASSERT_EQ(b.Read(&written), ZORVA_OK);
  EXPECT_TRUE(a.Engine().IsEqual(b.Engine()));
  mlParameterTree again("Parameters");
  ASSERT_EQ(b.Engine().WriteToParameterTree(again, nullptr), ZORVA_OK);
  ASSERT_EQ(again.SubtreeCount(), written.SubtreeCount());
  for (uint64_t s = 0; s < written.SubtreeCount(); ++s) {
    for (const mlParameter* p : written.Subtrees()[s]->Parameters()) {
      const mlParameter* q = again.Subtrees()[s]->FindParameter(p->NameCStr());
      ASSERT_NE(q, nullptr) << p->NameCStr();
      EXPECT_TRUE(p->IsEqual(*q, 1e-300)) << p->NameCStr();
    }
  }
  // A two-class classifier writes its binary settings.
  ForestSpec binary;
  binary.trees = {Stump(0, 0.0, 0, 1)};
  binary.binSet = 1;
  binary.weightsPos = 0;
  ForestTestModel c(binary);
  ASSERT_EQ(c.Read(), ZORVA_OK);
  mlParameterTree bin("Parameters");
  ASSERT_EQ(c.Engine().WriteToParameterTree(bin, nullptr), ZORVA_OK);
  EXPECT_EQ(Find(bin, "BinaryClassifier/BinSet")->GetValue_int64(-1, nullptr), 1);
  EXPECT_EQ(Find(bin, "BinaryClassifier/WheightsPos")->GetValue_int64(-1, nullptr), 0);
}

TEST(RfEngine, EqualityLooksAtStructureNotValues) {
  ForestSpec spec = RegressorSpec();
  ForestTestModel a(spec);
  ASSERT_EQ(a.Read(), ZORVA_OK);
  spec.trees[0].values = {7.0, 8.0, 9.0};
  ForestTestModel b(spec);
  ASSERT_EQ(b.Read(), ZORVA_OK);
  EXPECT_TRUE(a.Engine().IsEqual(b.Engine()));
  spec.trees[0].variables[0] = 1;
  ForestTestModel c(spec);
  ASSERT_EQ(c.Read(), ZORVA_OK);
  EXPECT_FALSE(a.Engine().IsEqual(c.Engine()));
}

// A change to a valid engine tree, the code and (for non-empty texts) the
// message its read must give.
struct ReadCase {
  const char* name;
  ForestSpec (*spec)();
  std::function<void(mlParameterTree&)> change;
  mlReturnCode code;
  const char* message;
};

void SetInt(mlParameterTree& tree, const char* subtree, const char* key, int64_t v) {
  tree.FindSubtree(subtree)->AddParameter(Int64Parameter(key, v), PARAM_ADD_OVERWRITE);
}
template <typename T>
void SetArray(mlParameterTree& tree, const char* subtree, const char* key, std::vector<T> v, int32_t type) {
  tree.FindSubtree(subtree)->AddArrayParameter(key, v.data(), type, v.size(), PARAM_ADD_OVERWRITE);
}
void Drop(mlParameterTree& tree, const char* subtree) { tree.FindSubtree(subtree)->Clear(); }

ForestSpec TwoClassSpec() {
  ForestSpec spec;
  spec.trees = {Stump(0, 0.5, 0, 1), Stump(1, 0.5, 1, 0)};
  return spec;
}

const ReadCase kReadCases[] = {
    {"engine name of another engine", TwoClassSpec,
     [](mlParameterTree& t) { t.AddParameter(mlParameter("engine", "mlp_fp32_engine"), PARAM_ADD_OVERWRITE); }, 26, ""},
    {"engine name in upper case", TwoClassSpec,
     [](mlParameterTree& t) { t.AddParameter(mlParameter("engine", "RF_FP64_ENGINE"), PARAM_ADD_OVERWRITE); }, 0, ""},
    {"two classes without BinaryClassifier", TwoClassSpec,
     [](mlParameterTree& t) {
       mlParameterTree copy("Parameters");
       copy.AddParameter(*t.FindParameter("engine"), PARAM_ADD_OVERWRITE);
       for (const char* s : {"ClassWeights", "SplitValues", "SplitVars", "ChildNodes"}) {
         copy.AddSubtree(s)->CopyTree(*t.FindSubtree(s), PARAM_ADD_OVERWRITE);
       }
       t.Clear();
       t.AddParameter(*copy.FindParameter("engine"), PARAM_ADD_OVERWRITE);
       for (const char* s : {"ClassWeights", "SplitValues", "SplitVars", "ChildNodes"}) {
         t.AddSubtree(s)->CopyTree(*copy.FindSubtree(s), PARAM_ADD_OVERWRITE);
       }
     },
     15, ""},
    {"regressor without BinaryClassifier", RegressorSpec, [](mlParameterTree& t) { Drop(t, "BinaryClassifier"); }, 0,
     ""},
    {"BinSet 2", TwoClassSpec, [](mlParameterTree& t) { SetInt(t, "BinaryClassifier", "BinSet", 2); }, 26, ""},
    {"BinSet -1", TwoClassSpec, [](mlParameterTree& t) { SetInt(t, "BinaryClassifier", "BinSet", -1); }, 26, ""},
    {"BinSet as BOOL", TwoClassSpec,
     [](mlParameterTree& t) {
       mlParameter p("BinSet");
       p.SetValue_bool(true);
       t.FindSubtree("BinaryClassifier")->AddParameter(p, PARAM_ADD_OVERWRITE);
     },
     26, ""},
    {"WheightsPos 3", TwoClassSpec, [](mlParameterTree& t) { SetInt(t, "BinaryClassifier", "WheightsPos", 3); }, 26,
     ""},
    {"no ClassWeights", ThreeClassSpec, [](mlParameterTree& t) { Drop(t, "ClassWeights"); }, 26, ""},
    {"LF 0", ThreeClassSpec, [](mlParameterTree& t) { SetInt(t, "ClassWeights", "LF", 0); }, 26, ""},
    {"N 0", ThreeClassSpec, [](mlParameterTree& t) { SetInt(t, "ClassWeights", "N", 0); }, 26, ""},
    {"N of 2^40 sizes nothing", ThreeClassSpec,
     [](mlParameterTree& t) { SetInt(t, "ClassWeights", "N", int64_t(1) << 40); }, 0, ""},
    {"Weights as INT64", ThreeClassSpec,
     [](mlParameterTree& t) {
       SetArray<int64_t>(t, "ClassWeights", "Weights", {1, 2}, PARAM_TYPE_INT64);
     },
     26, ""},
    {"no SplitValues", ThreeClassSpec, [](mlParameterTree& t) { Drop(t, "SplitValues"); }, 26, ""},
    {"ND_1 of SplitValues 0", ThreeClassSpec, [](mlParameterTree& t) { SetInt(t, "SplitValues", "ND_1", 0); }, 26, ""},
    {"TR_1 of SplitValues as FP32", ThreeClassSpec,
     [](mlParameterTree& t) {
       SetArray<float>(t, "SplitValues", "TR_1", {1, 2, 3}, PARAM_TYPE_FP32);
     },
     26, ""},
    {"ND_1 of SplitVars differs", ThreeClassSpec, [](mlParameterTree& t) { SetInt(t, "SplitVars", "ND_1", 4); }, 26,
     ""},
    {"TR_0 of SplitVars as FP64", ThreeClassSpec,
     [](mlParameterTree& t) {
       SetArray<double>(t, "SplitVars", "TR_0", {0, 0, 1}, PARAM_TYPE_FP64);
     },
     13, "TreeParameter node has invalid 'SplitVars' array parameter."},
    {"no ChildNodes", ThreeClassSpec, [](mlParameterTree& t) { Drop(t, "ChildNodes"); }, 26, ""},
    {"TR_2 of ChildNodes as INT32", ThreeClassSpec,
     [](mlParameterTree& t) {
       SetArray<int32_t>(t, "ChildNodes", "TR_2", {3, 0, 0, 1, 0, 4, 0, 0, 2, 0}, PARAM_TYPE_INT32);
     },
     13, "TreeParameter node has invalid 'ChildIDs' array parameter."},
    {"a split variable of 2^32 + 1 reads as 1", ThreeClassSpec,
     [](mlParameterTree& t) {
       SetArray<int64_t>(t, "SplitVars", "TR_0", {(int64_t(1) << 32) + 1, 0, 1}, PARAM_TYPE_INT64);
     },
     0, ""},
    {"ND of 2^32 + 3 over a table of 3", ThreeClassSpec,
     [](mlParameterTree& t) {
       for (const char* s : {"SplitValues", "SplitVars", "ChildNodes"}) SetInt(t, s, "ND_0", (int64_t(1) << 32) + 3);
     },
     27, "Random forest tree 0 has 3 split values for its 4294967299 nodes."},
};

TEST(RfEngine, ReadRefusalsLeaveTheEngineAsItWas) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    const ForestSpec spec = c.spec();
    ForestTestModel model(spec);
    ASSERT_EQ(model.Read(), ZORVA_OK);
    const RandomForest::ForestPredictor* before = model.Engine().GetForest();
    mlParameterTree tree("Parameters");
    FillEngineTree(spec, tree);
    c.change(tree);
    log.Clear();
    EXPECT_EQ(model.Read(&tree), c.code);
    if (c.code == ZORVA_OK) continue;
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().code, c.code);
    EXPECT_EQ(log.Entries().back().message, c.message);
    EXPECT_EQ(log.Entries().back().function, "RandomForest::FP64Engine::ReadFromParameterTree");
    EXPECT_EQ(model.Engine().GetForest(), before) << "the forest stays";
    ForestTestModel fresh(spec);
    ASSERT_EQ(fresh.Read(), ZORVA_OK);
    EXPECT_TRUE(model.Engine().IsEqual(fresh.Engine())) << "the tables stay";
  }
}

// Hostile forests: each row breaks one check, and the read refuses it with
// 27 before any walk could run out of its tables or around a cycle.
struct MalformedCase {
  const char* name;
  std::function<void(ForestSpec&)> change;
  const char* message;
};

const MalformedCase kMalformed[] = {
    {"split values shorter than the node count", [](ForestSpec& s) { s.trees[0].values.pop_back(); }, ""},
    {"split variables shorter than the node count", [](ForestSpec& s) { s.trees[0].variables.pop_back(); },
     "Random forest tree 0 has 2 split variables for its 3 nodes."},
    {"right child ids shorter than the node count", [](ForestSpec& s) { s.trees[1].right.pop_back(); },
     "Random forest tree 1 has 2 right child ids for its 3 nodes."},
    {"a child id beyond the tree", [](ForestSpec& s) { s.trees[1].right[0] = 3; },
     "Random forest tree 1: node 0 has the child id 3, beyond its 3 nodes."},
    {"a negative child id", [](ForestSpec& s) { s.trees[0].left[0] = -1; },
     "Random forest tree 0: node 0 has the child id 18446744073709551615, beyond its 3 nodes."},
    {"exactly one child id 0 links back to the root", [](ForestSpec& s) { s.trees[2].left[0] = 0; },
     "Random forest tree 2: node 0 has exactly one child id 0, a link back to the root."},
    // Tree 2: node 0 -> 3, 4; node 3 -> 1, 2. Node 1 made a parent of 3.
    {"a child pointing at its parent",
     [](ForestSpec& s) {
       s.trees[2].left[1] = 3;
       s.trees[2].right[1] = 2;
     },
     "Random forest tree 2 is not a tree: node 3 is reached twice (a cycle or a shared child)."},
    {"a node pointing at itself", [](ForestSpec& s) { s.trees[2].left[3] = 3; },
     "Random forest tree 2 is not a tree: node 3 is reached twice (a cycle or a shared child)."},
    {"two parents share a child", [](ForestSpec& s) { s.trees[2].right[3] = 4; },
     "Random forest tree 2 is not a tree: node 4 is reached twice (a cycle or a shared child)."},
    {"both children the same node", [](ForestSpec& s) { s.trees[0].right[0] = 1; },
     "Random forest tree 0 is not a tree: node 1 is reached twice (a cycle or a shared child)."},
    {"an inner node splits on the input dimension", [](ForestSpec& s) { s.trees[1].variables[0] = 3; },
     "Random forest tree 1: node 0 splits on input 3 of only 3 inputs."},
    {"class weights fewer than leaves x classes", [](ForestSpec& s) { s.weights.assign(20, 0.5); },
     "Random forest class weights hold 20 values, fewer than 3 per leaf for 7 leaves."},
};

TEST(RfEngine, MalformedForestsAreRefusedWith27) {
  for (const MalformedCase& c : kMalformed) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    ForestSpec spec = ThreeClassSpec();
    c.change(spec);
    ForestTestModel model(spec);
    EXPECT_EQ(model.Read(), ZORVA_ERROR_CURRUPTED_DATA);
    EXPECT_EQ(model.Engine().GetForest(), nullptr);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().code, ZORVA_ERROR_CURRUPTED_DATA);
    if (*c.message != 0) {
      EXPECT_EQ(log.Entries().back().message, c.message);
    }
  }
  // A leaf's split variable is its class key: no bound by the inputs.
  ForestSpec spec = ThreeClassSpec();
  spec.trees[0].variables[1] = 1000;
  ForestTestModel model(spec);
  EXPECT_EQ(model.Read(), ZORVA_OK);
  // Two classes need one weight per leaf.
  ForestSpec two = TwoClassSpec();
  two.weights = {1, 1, 1};
  ForestTestModel short_weights(two);
  EXPECT_EQ(short_weights.Read(), ZORVA_ERROR_CURRUPTED_DATA);
  two.weights = {1, 1, 1, 1};
  ForestTestModel enough(two);
  EXPECT_EQ(enough.Read(), ZORVA_OK);
}

TEST(RfEngine, DeclaredCountsAloneAllocateNothing) {
  // Four billion trees and two billion classes declared, one tree given:
  // the read stops at the first missing tree, and nothing was sized from
  // the declarations.
  ForestSpec spec = ThreeClassSpec();
  auto model = std::make_unique<mlMachineLearningModel>();
  EnsureForestFamily();
  ASSERT_EQ(model->CreateModel("random_forest"), ZORVA_OK);
  mlParameterTree config("Configuration");
  FillConfigurationTree(spec, config);
  config.AddParameter(Int64Parameter("numTrees", 0xFFFFFFFFll), PARAM_ADD_OVERWRITE);
  config.AddParameter(Int64Parameter("numClasses", 2000000000ll), PARAM_ADD_OVERWRITE);
  VxMemTest_ResetPeak();
  VxMemStatistics before;
  VxMemTest_GetStatistics(&before);
  ASSERT_EQ(model->GetConfiguration()->ReadFromParameterTree(config), ZORVA_OK);
  ASSERT_EQ(model->AddEngine("rf_fp64_engine", nullptr), ZORVA_OK);
  mlParameterTree tree("Parameters");
  FillEngineTree(spec, tree);
  EXPECT_EQ(model->GetActiveEngine()->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  VxMemStatistics after;
  VxMemTest_GetStatistics(&after);
  EXPECT_LT(after.peakBytes - before.liveBytes, 1u << 20);
}

// Buffers of one call; output bytes preset to a pattern a refused call keeps.
struct Call {
  std::vector<double> in;
  uint8_t inType = IO_TYPE_FP64;
  uint32_t inCount;
  uint32_t outCount;
  uint8_t outType;
  std::vector<uint8_t> out = std::vector<uint8_t>(64, 0xEE);

  IODataBuffers Buffers() {
    IODataBuffers b;
    b.input = in.data();
    b.inputCount = inCount;
    b.inputType = inType;
    b.output = out.data();
    b.outputCount = outCount;
    b.outputType = outType;
    return b;
  }
};

TEST(RfEngine, PredictRefusesWhatDoesNotFitBeforeWritingAnything) {
  LogCapture log;
  ForestTestModel classifier(ThreeClassSpec());
  ForestTestModel regressor(RegressorSpec());
  {
    Call c{{0, 0, 0}, IO_TYPE_FP64, 3, 1, IO_TYPE_INT32};
    IODataBuffers b = c.Buffers();
    EXPECT_EQ(classifier.Engine().Predict(b, 0u, 0u), ZORVA_ERROR_MODEL_HAS_NO_ENGINE) << "before any read";
  }
  ASSERT_EQ(classifier.Read(), ZORVA_OK);
  ASSERT_EQ(regressor.Read(), ZORVA_OK);
  const struct {
    const char* name;
    ForestTestModel* model;
    uint32_t inCount, outCount;
    uint8_t inType, outType;
    uint32_t concurrency;
    bool nullInput;
  } cases[] = {
      {"10 inputs of dimension 3", &classifier, 10, 3, IO_TYPE_FP64, IO_TYPE_INT32, 0, false},
      {"2 samples, 1 output", &classifier, 6, 1, IO_TYPE_FP64, IO_TYPE_INT32, 0, false},
      {"concurrency id 1", &classifier, 3, 1, IO_TYPE_FP64, IO_TYPE_INT32, 1, false},
      {"int32 input", &classifier, 3, 1, IO_TYPE_INT32, IO_TYPE_INT32, 0, false},
      {"int8 output of a classifier", &classifier, 3, 1, IO_TYPE_FP64, IO_TYPE_INT8, 0, false},
      {"int32 output of a regressor", &regressor, 2, 1, IO_TYPE_FP64, IO_TYPE_INT32, 0, false},
      {"composite output", &regressor, 2, 1, IO_TYPE_FP64, IO_TYPE_COMPOSITE, 0, false},
      {"no input buffer", &regressor, 2, 1, IO_TYPE_FP64, IO_TYPE_FP64, 0, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Call c{std::vector<double>(16, 0.25), k.inType, k.inCount, k.outCount, k.outType};
    IODataBuffers b = c.Buffers();
    if (k.nullInput) b.input = nullptr;
    log.Clear();
    EXPECT_EQ(k.model->Engine().Predict(b, 0u, k.concurrency), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(c.out, std::vector<uint8_t>(64, 0xEE));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].function, "RandomForest::FP64Engine::Predict");
  }
  Call none{{}, IO_TYPE_FP64, 0, 0, IO_TYPE_FP64};
  IODataBuffers b = none.Buffers();
  EXPECT_EQ(regressor.Engine().Predict(b, 0u, 0u), ZORVA_OK);
}

TEST(RfEngine, PredictStoresOneValuePerSampleInTheOutputType) {
  ForestTestModel classifier(ThreeClassSpec());
  ASSERT_EQ(classifier.Read(), ZORVA_OK);
  // Sample 0: tree 0 votes 0 (x0 <= 0.5), tree 1 votes 1 (x2 > -1), tree 2
  // goes right at the root (x1 = 1 > 0) to node 4, class 1: class 1 wins.
  // Sample 1: votes 1, 2, and node 3 then node 1 (x0 = 1 > 0.25? node 3
  // splits x0 at 0.25: right, node 2, class 2): class 2 wins.
  const std::vector<double> x = {0.0, 1.0, 0.0, 1.0, -1.0, -2.0};
  const std::vector<float> xf(x.begin(), x.end());
  for (uint8_t type : {IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64}) {
    SCOPED_TRACE(static_cast<int>(type));
    for (bool fp32 : {false, true}) {
      std::vector<uint8_t> out(32, 0xEE);
      IODataBuffers b;
      b.input = fp32 ? static_cast<const void*>(xf.data()) : x.data();
      b.inputType = fp32 ? IO_TYPE_FP32 : IO_TYPE_FP64;
      b.inputCount = 6;
      b.output = out.data();
      b.outputCount = 2;
      b.outputType = type;
      ASSERT_EQ(classifier.Engine().Predict(b, 0u, 0u), ZORVA_OK);
      const uint32_t size = IODataTypeElementSize(type);
      double got[2];
      for (int s = 0; s < 2; ++s) {
        const uint8_t* p = out.data() + s * size;
        if (type == IO_TYPE_INT32) got[s] = *reinterpret_cast<const int32_t*>(p);
        if (type == IO_TYPE_INT64) got[s] = static_cast<double>(*reinterpret_cast<const int64_t*>(p));
        if (type == IO_TYPE_FP32) got[s] = *reinterpret_cast<const float*>(p);
        if (type == IO_TYPE_FP64) got[s] = *reinterpret_cast<const double*>(p);
      }
      EXPECT_EQ(got[0], 1.0);
      EXPECT_EQ(got[1], 2.0);
      EXPECT_EQ(out[2 * size], 0xEE) << "nothing written past the outputs";
    }
  }
  ForestTestModel regressor(RegressorSpec());
  ASSERT_EQ(regressor.Read(), ZORVA_OK);
  const double r[4] = {0.5, 0.0, 0.75, 1.0};
  double y[2] = {0, 0};
  IODataBuffers b;
  b.input = r;
  b.inputType = IO_TYPE_FP64;
  b.inputCount = 4;
  b.output = y;
  b.outputCount = 2;
  b.outputType = IO_TYPE_FP64;
  ASSERT_EQ(regressor.Engine().Predict(b, 0u, 0u), ZORVA_OK);
  EXPECT_EQ(y[0], 1.5 + 2.25 - 0.5);
  EXPECT_EQ(y[1], 10.5 + 2.25 + 100.0);
}

TEST(RfEngine, PredictAllocatesNothing) {
  ForestTestModel model(ThreeClassSpec());
  ASSERT_EQ(model.Read(), ZORVA_OK);
  std::vector<double> x(3 * 64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<double>(i)) * 2;
  std::vector<int32_t> y(64);
  IODataBuffers b;
  b.input = x.data();
  b.inputType = IO_TYPE_FP64;
  b.inputCount = static_cast<uint32_t>(x.size());
  b.output = y.data();
  b.outputCount = 64;
  b.outputType = IO_TYPE_INT32;
  VxMemTest_ResetPeak();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(model.Engine().Predict(b, 0u, 0u), ZORVA_OK);
  EXPECT_EQ(HostAllocationsSinceReset(), 0u);
}

TEST(RfEngine, SpecificationOptionsTransformationAndRandomisation) {
  ForestTestModel classifier(ThreeClassSpec());
  ForestTestModel regressor(RegressorSpec());
  IODataSpecification spec;
  ASSERT_EQ(classifier.Engine().GetIODataSpecification(spec), ZORVA_OK);
  EXPECT_EQ(spec.inputDim, 3u);
  EXPECT_EQ(spec.outputDim, 1u);
  EXPECT_EQ(spec.batchRows, 1u);
  EXPECT_EQ(spec.maxConcurrency, 1u);
  EXPECT_EQ(spec.supportedInputTypes.Count(), 2u);
  EXPECT_TRUE(spec.preferredInputTypes.Contains(IO_TYPE_FP64));
  EXPECT_EQ(spec.supportedOutputTypes.Count(), 4u);
  EXPECT_TRUE(spec.supportedOutputTypes.Contains(IO_TYPE_INT64));
  EXPECT_TRUE(spec.preferredOutputTypes.Contains(IO_TYPE_INT32));
  IODataSpecification r;
  ASSERT_EQ(regressor.Engine().GetIODataSpecification(r), ZORVA_OK);
  EXPECT_EQ(r.supportedOutputTypes.Count(), 2u);
  EXPECT_TRUE(r.preferredOutputTypes.Contains(IO_TYPE_FP64));

  mlParameterTree options("Options");
  EXPECT_EQ(classifier.Engine().SetOptions(options), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(classifier.Engine().RandomizeParameters(nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
  mlIOTransformation none;
  EXPECT_EQ(classifier.Engine().SetIOTransformation(none), ZORVA_OK);
  mlIOTransformation scaled;
  const double a[3] = {1, 2, 3}, o[3] = {0, 0, 0};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(scaled.input, a, o, 3), ZORVA_OK);
  EXPECT_EQ(classifier.Engine().SetIOTransformation(scaled), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(classifier.Engine().COC_CheckChildComponentCreationRequirements_Internal("x", nullptr, nullptr));
  mlString learner("x");
  classifier.Engine().GetDefaultLearnerName(learner);
  EXPECT_STREQ(learner.CStr(), "");
}

}  // namespace

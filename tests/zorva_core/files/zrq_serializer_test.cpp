// zrq_serializer_test.cpp - models written into ZRQ containers and rebuilt from them.
#include "zorva_core/files/zrq_serializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/library_version.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/multi_engine_io_distributor.h"
#include "zrq_fake_family.h"
#include "zrq_test_support.h"

namespace {

using zrq_test::Bytes;
using zrq_test::FakeConfiguration;
using zrq_test::FakeEngine;
using zrq_test::kFakeEngine;
using zrq_test::kFakeFamily;
using zrq_test::LogCapture;

// Registers the fake family, then looks up the serializer's row in the factory. The row has to
// exist already, but its create function may still be null; ZrqSerializer::Create is registered in
// that case alone, so running this before every test does not register it a second time.
void RegisterComponents() {
  zrq_test::RegisterFakeFamily();
  const mlComponentFactoryEntry* row = mlComponentFactory::Find(mlComponentFactory::kSerializer, "zrq_serializer");
  ASSERT_NE(row, nullptr);
  if (row->create == nullptr) {
    ASSERT_EQ(mlComponentFactory::Register(mlComponentFactory::kSerializer, "zrq_serializer", &ZrqSerializer::Create),
              ZORVA_OK);
  }
}

class ZrqSerializerTest : public ::testing::Test {
 protected:
  // Runs before each test body. GoogleTest skips the body after a fatal assertion in SetUp, so a
  // test does not start when the serializer row is absent or its registration fails.
  void SetUp() override { RegisterComponents(); }
};

// One engine for BuildModel to create. An empty suffix means the engine is added without creation
// parameters and is found under the bare kFakeEngine name. The weights are assigned straight to
// the engine object afterwards and do not pass through its creation parameters.
struct EngineSpec {
  std::string suffix;
  std::vector<double> weights;
};

// Takes the full name as EngineName builds it, suffix included. The cast is unchecked, so the name
// must belong to an engine of the fake family. A null result passes through the cast unchanged,
// which lets tests also assert that an engine is absent.
FakeEngine* FindEngine(mlMachineLearningModel& model, const std::string& name) {
  return static_cast<FakeEngine*>(
      ComposeableObject::COC_FindComponentByName(&model, mlMachineLearningModel::kTypeEngine, name.c_str()));
}

// Joins base name and suffix with "::", so suffix "a" gives "zrq_test_engine::a" and an empty
// suffix gives "zrq_test_engine" with no trailing separator. The tests look engines up under
// exactly these forms.
std::string EngineName(const std::string& suffix) {
  return suffix.empty() ? std::string(kFakeEngine) : std::string(kFakeEngine) + "::" + suffix;
}

// A model of the fake family: width 3, the engines, optionally a distributor
// "d" over all of them (references "r0", "r1", ...), custom attributes and a
// model description.
void BuildModel(mlMachineLearningModel& model, const std::vector<EngineSpec>& engines, bool distributor) {
  // A failed ASSERT here leaves BuildModel but not the calling test, which then carries on with a
  // half-built model. Look at the first reported failure when several follow each other.
  ASSERT_EQ(model.CreateModel(kFakeFamily), ZORVA_OK);
  // The width goes with the three weights that the tests give each engine. The refusal test
  // shortens a stored weights array to two values and expects the engine to reject it against this
  // width.
  static_cast<FakeConfiguration*>(model.GetConfiguration())->width = 3;
  mlVector<mlString> suffixes;
  mlVector<mlMachineLearningModel::EngineReference> references;
  for (const EngineSpec& e : engines) {
    mlParameterTree creation("EngineParameters");
    // The suffix parameter is added only when there is one. An engine without a suffix gets a null
    // pointer instead of an empty tree in the call below, so its creation sees no parameters at
    // all.
    if (!e.suffix.empty()) creation.AddParameter(mlParameter("name_suffix", e.suffix.c_str()), 0);
    ASSERT_EQ(model.AddEngine(kFakeEngine, e.suffix.empty() ? nullptr : &creation), ZORVA_OK);
    FakeEngine* engine = FindEngine(model, EngineName(e.suffix));
    ASSERT_NE(engine, nullptr);
    engine->weights = e.weights;
    // The reference is pushed before the suffix, so suffixes.Count() is still the index of the
    // current engine: the first gets "r0" with 0, the second "r1" with 1. Swapping the two pushes
    // would start the numbering at 1 and point each reference one engine too far.
    references.PushBack({mlString(("r" + std::to_string(suffixes.Count())).c_str()), uint32_t(suffixes.Count())});
    suffixes.PushBack(mlString(e.suffix.c_str()));
  }
  if (distributor) {
    // The distributor gets one engine name and the list of suffixes, not full engine names. An
    // engine without a suffix is therefore represented by an empty string, and the list order has
    // to match the indices held in the references.
    ASSERT_EQ(model.AddMultiEngineDistributor(kFakeEngine, suffixes, "d", &references), ZORVA_OK);
  }
  // The attributes mix a string, a 32-bit integer and a nested subtree, so the round trip covers
  // different value types as well as a path with a level in it, read back later as "Site/hall".
  mlParameterTree& custom = model.GetCustomAttributes();
  custom.AddParameter(mlParameter("owner", "line 4"), 0);
  mlParameter rev("rev");
  rev.SetValue_int32(12);
  custom.AddParameter(rev, 0);
  custom.AddSubtree("Site")->AddParameter(mlParameter("hall", "B"), 0);
  ASSERT_EQ(model.GetAuxiliarySpecs().GetModelDescription().UpdateInformation(7, "press", "force model", "qa", "a,b"),
            ZORVA_OK);
}

// Adds the serializer on each call, also when the model already has it; tests call this repeatedly
// on one model and expect ZORVA_OK every time. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
ZrqSerializer* Serializer(mlMachineLearningModel& model) {
  EXPECT_EQ(model.AddSerializer("zrq_serializer", ""), ZORVA_OK);
  return static_cast<ZrqSerializer*>(ComposeableObject::COC_FindComponentByName(
      &model, mlMachineLearningModel::kTypeSerializer, "zrq_serializer"));
}

// The value is passed with its length, so zero bytes inside it do not end it. That matters because
// whole binary containers go through here as well as names. The altering tests also count on an
// add under an existing name taking the place of the stored value.
void AddString(mlParameterTree& t, const char* name, const std::string& value) {
  ASSERT_NE(t.AddParameter(mlParameter(name, mlString(value.data(), value.size())), 0), nullptr);
}

// The write parameters of a container in memory. (Trees are filled in
// place: a copy of a root would share the stores the root frees.)
void FillWriteParameters(mlParameterTree& p, const std::string& key, int compression = -1) {
  AddString(p, "mode", "zrqstring");
  if (!key.empty()) AddString(p, "key", key);
  // Compression has three states: -1 leaves the parameter out so that the serializer's default
  // applies, 0 stores false and 1 stores true. The default case further down expects the same
  // header byte as true.
  if (compression >= 0) {
    mlParameter c("compression");
    c.SetValue_bool(compression != 0);
    p.AddParameter(c, 0);
  }
}

// WriteModel hands its result back through its own parameter tree, under "zrqstring". The copy
// goes by Count() and not by string length, since a container is binary. Without that parameter,
// as after a failed write, the result is empty.
Bytes StoredContainer(const mlParameterTree& writeParameters) {
  const mlParameter* p = writeParameters.FindParameter("zrqstring");
  if (p == nullptr || p->GetString() == nullptr) return {};
  return Bytes(p->GetString(), p->GetString() + p->Count());
}

// A failed write is reported, but the function still returns whatever is stored, normally an empty
// container. Callers that index into header bytes therefore assert the size first.
Bytes WriteModel(mlMachineLearningModel& model, const std::string& key = "", int compression = -1) {
  mlParameterTree p("WriteParams");
  FillWriteParameters(p, key, compression);
  EXPECT_EQ(Serializer(model)->WriteModel(p), ZORVA_OK);
  return StoredContainer(p);
}

// The read parameters as the prediction API builds them.
void FillReadParameters(mlParameterTree& p, const Bytes& container, const std::string& key = "",
                        const std::function<void(mlParameterTree&)>& extra = nullptr) {
  // The extra parameters go in ahead of the key, mode and data. The check is needed because
  // calling an empty std::function throws, and most callers pass none.
  if (extra) extra(p);
  if (!key.empty()) AddString(p, "key", key);
  AddString(p, "mode", "zrqstring");
  AddString(p, "zrqstring", std::string(container.begin(), container.end()));
}

// Goes through the model's own read operation, which picks the serializer by name. The return code
// is handed on unjudged, so the refusal tests can compare it with the code they expect.
mlReturnCode ReadModel(mlMachineLearningModel& model, const mlParameterTree& params) {
  EXPECT_EQ(model.AddSerializer("zrq_serializer", ""), ZORVA_OK);
  return model.ReadModel(params, "zrq_serializer");
}

// Reads the container through the model's read operation.
mlReturnCode ReadModel(mlMachineLearningModel& model, const Bytes& container, const std::string& key = "",
                       const std::function<void(mlParameterTree&)>& extra = nullptr) {
  mlParameterTree p("IO Params");
  FillReadParameters(p, container, key, extra);
  return ReadModel(model, p);
}

// The two trees of a stored container.
void OpenContainer(const Bytes& b, mlParameterTree& info, mlParameterTree& payload, const std::string& key = "") {
  ASSERT_EQ(zrq_test::Read(b, info, payload, key), ZORVA_OK);
}

// --- Round trips of whole models ----------------------------------------------------

TEST_F(ZrqSerializerTest, TwoEnginesAndADistributorSurviveEveryForm) {
  // The same model is written in four forms, plain or compressed and with or without a key. For
  // each form the test checks the header bytes, then the stored trees, then the rebuilt model, and
  // finally what the rebuilt model writes.
  mlMachineLearningModel model;
  BuildModel(model, {{"a", {1, 2, 3}}, {"b", {-0.5, 0.25, 8}}}, true);
  for (int compression : {0, 1}) {
    // The second key holds the single byte 0xF6: the hex escape ends at the "r", which is not a
    // hex digit. Alone, that byte is not valid UTF-8, so the case shows that keys need not be
    // ASCII or UTF-8 text.
    for (const char* key : {"", "Passw\xf6rd"}) {
      SCOPED_TRACE(std::string(compression ? "compressed" : "plain") + (*key ? ", encrypted" : ""));
      const Bytes b = WriteModel(model, key, compression);
      // There must be data after the 332 header bytes; a container cut to 331 bytes is refused as
      // too short in a later test. This assertion also guards the two index accesses below, which
      // report encryption at byte 18 and compression at byte 19, each 2 for on and 1 for off.
      ASSERT_GT(b.size(), 332u);
      EXPECT_EQ(b[18], *key ? 2 : 1);
      EXPECT_EQ(b[19], compression ? 2 : 1);

      mlParameterTree info("PayloadInfo"), payload("Payload");
      OpenContainer(b, info, payload, key);
      EXPECT_STREQ(info.GetString("modelname"), kFakeFamily);
      // The default of -1 tells an absent count from a stored one. With a default of 0, a count
      // left out of the file would look like a stored zero wherever zero is expected.
      EXPECT_EQ(info.GetValue_int64("num_configurations", -1, nullptr), 1);
      EXPECT_EQ(info.GetValue_int64("num_parameters", -1, nullptr), 2);
      EXPECT_EQ(info.GetValue_int64("num_distributors", -1, nullptr), 1);
      EXPECT_STREQ(info.GetString("default_engine"), "multi_engine_io_distributor::d");
      // Payload subtrees are numbered from 1, while distributor references count engines from 0.
      // Engine2 in the file is thus the engine that reference "r1" reaches with index 1.
      EXPECT_STREQ(payload.GetString("Engine1/engine"), "zrq_test_engine::a");
      EXPECT_STREQ(payload.GetString("Engine2/engine"), "zrq_test_engine::b");
      EXPECT_STREQ(payload.GetString("Distributor1/distributor"), "multi_engine_io_distributor::d");
      EXPECT_NE(payload.FindParameter("Engine1/weights"), nullptr) << "matrices are written flat";
      EXPECT_EQ(payload.GetValue_int64("Configuration1/width", 0, nullptr), 3);

      // Locals are destroyed in reverse order, so the rebuilt model and everything declared after
      // this guard are gone before it ends. Declaring the guard after the model would leave the
      // model alive at the check.
      zorva_test::ScopedLeakCheck leaks;
      mlMachineLearningModel back;
      ASSERT_EQ(ReadModel(back, b, key), ZORVA_OK);
      EXPECT_STREQ(back.GetActiveEngineName().CStr(), "multi_engine_io_distributor::d");
      ASSERT_NE(FindEngine(back, "zrq_test_engine::a"), nullptr);
      ASSERT_NE(FindEngine(back, "zrq_test_engine::b"), nullptr);
      EXPECT_EQ(FindEngine(back, "zrq_test_engine::a")->weights, (std::vector<double>{1, 2, 3}));
      EXPECT_EQ(FindEngine(back, "zrq_test_engine::b")->weights, (std::vector<double>{-0.5, 0.25, 8}));
      int32_t id = -1;
      // The model stored this reference as "r1". Asking for "R1" checks that the lookup ignores
      // case, and the starting value -1 shows that the index was really written.
      EXPECT_EQ(back.GetActiveMultiEngineDistributorEngineIdFromReference("R1", id), ZORVA_OK);
      EXPECT_EQ(id, 1);
      EXPECT_STREQ(back.GetCustomAttributes().GetString("owner"), "line 4");
      EXPECT_EQ(back.GetCustomAttributes().GetValue_int64("rev", 0, nullptr), 12);
      EXPECT_STREQ(back.GetCustomAttributes().GetString("Site/hall"), "B");
      EXPECT_EQ(back.GetAuxiliarySpecs().GetModelDescription().GetModelVersion(), 7);
      EXPECT_STREQ(back.GetAuxiliarySpecs().GetModelDescription().GetModelAuthor().CStr(), "qa");
      EXPECT_STREQ(back.GetAuxiliarySpecs().GetProducerTargetInfo().GetProducer().CStr(), kLibraryProductText);

      // Writing the rebuilt model gives the same trees again.
      const Bytes again = WriteModel(back, key, compression);
      // The comparison works on the described trees and not on the container bytes, so it makes no
      // statement about the two byte sequences being equal.
      mlParameterTree info2("PayloadInfo"), payload2("Payload");
      OpenContainer(again, info2, payload2, key);
      EXPECT_EQ(zrq_test::Describe(info2), zrq_test::Describe(info));
      EXPECT_EQ(zrq_test::Describe(payload2), zrq_test::Describe(payload));
    }
  }
}

TEST_F(ZrqSerializerTest, EnginesAreCreatedWithSuffixAndCountsOnlyWhenNeeded) {
  mlMachineLearningModel model;
  // The suffixed engine comes first and the unsuffixed one second, so each case can compare both
  // creation counts side by side.
  BuildModel(model, {{"a", {1, 1, 1}}, {"", {2, 2, 2}}}, false);
  const Bytes b = WriteModel(model);
  struct Case {
    const char* name;
    int64_t multipredict;
    int64_t concurrency;
    uint32_t batchRows;
    uint64_t unsuffixedCreationParameters;
  };
  // Counts of 1 are expected to add nothing to the creation parameters, just like absent counts.
  // With multipredict 4 and concurrency 3 the unsuffixed engine gets 2 parameters and engine "a"
  // gets 3, its suffix being the extra one. The batch rows follow multipredict alone: 4 with it,
  // otherwise 1.
  for (const Case& c : {Case{"no counts", 0, 0, 1, 0}, Case{"counts of 1", 1, 1, 1, 0},
                        Case{"multipredict 4", 4, 0, 4, 1}, Case{"both", 4, 3, 4, 2}}) {
    SCOPED_TRACE(c.name);
    mlMachineLearningModel back;
    const auto extra = [&](mlParameterTree& p) {
      for (auto kv : {std::make_pair("multipredict_count", c.multipredict), std::make_pair("max_concurrency", c.concurrency)}) {
        // Zero in the table means that the parameter is left out, not that a zero is sent. This
        // keeps "no counts" distinct from "counts of 1".
        if (kv.second == 0) continue;
        mlParameter n(kv.first);
        n.SetValue_int64(kv.second);
        p.AddParameter(n, 0);
      }
    };
    ASSERT_EQ(ReadModel(back, b, "", extra), ZORVA_OK);
    FakeEngine* a = FindEngine(back, "zrq_test_engine::a");
    FakeEngine* plain = FindEngine(back, "zrq_test_engine");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->creationCount, c.unsuffixedCreationParameters);
    EXPECT_EQ(a->creationCount, c.unsuffixedCreationParameters + 1);  // and the suffix
    EXPECT_EQ(plain->GetBatchRows(), c.batchRows);
    // Without a default engine in the file the first engine stays active.
    EXPECT_STREQ(back.GetActiveEngineName().CStr(), "zrq_test_engine::a");
  }
}

TEST_F(ZrqSerializerTest, ConfigurationSubsetReadsAndWritesNoEngines) {
  mlMachineLearningModel model;
  BuildModel(model, {{"a", {1, 2, 3}}}, false);
  const Bytes all = WriteModel(model);
  {
    mlMachineLearningModel back;
    // The read subset is spelled with a capital here and in lower case for the write below, so
    // both directions are shown to work with either the one or the other spelling of
    // "configuration". The source container does hold an engine, which must be ignored.
    ASSERT_EQ(ReadModel(back, all, "", [](mlParameterTree& p) { AddString(p, "subset", "Configuration"); }), ZORVA_OK);
    EXPECT_EQ(static_cast<FakeConfiguration*>(back.GetConfiguration())->width, 3u);
    EXPECT_EQ(back.GetActiveEngine(), nullptr);
    EXPECT_EQ(FindEngine(back, "zrq_test_engine::a"), nullptr);
  }
  mlParameterTree p("WriteParams");
  FillWriteParameters(p, "");
  AddString(p, "subset", "configuration");
  ASSERT_EQ(Serializer(model)->WriteModel(p), ZORVA_OK);
  const Bytes configOnly = StoredContainer(p);
  mlParameterTree info("PayloadInfo"), payload("Payload");
  OpenContainer(configOnly, info, payload);
  // Zero with a default of -1 shows that the counts are written as 0 when the engines are skipped,
  // not dropped from the info tree. The read in full further down depends on those counts.
  EXPECT_EQ(info.GetValue_int64("num_parameters", -1, nullptr), 0);
  EXPECT_EQ(info.GetValue_int64("num_distributors", -1, nullptr), 0);
  EXPECT_EQ(info.FindParameter("default_engine"), nullptr);
  EXPECT_EQ(payload.FindSubtree("Engine1"), nullptr);
  // Such a container also reads in full: a model without engines.
  mlMachineLearningModel back;
  mlParameterTree readParameters("IO Params");
  FillReadParameters(readParameters, configOnly);
  EXPECT_EQ(Serializer(back)->ReadModel(readParameters), ZORVA_OK);
  EXPECT_EQ(back.GetActiveEngine(), nullptr);
}

TEST_F(ZrqSerializerTest, NewerRequiredVersionWarnsAndStillLoads) {
  mlMachineLearningModel model;
  BuildModel(model, {{"", {1, 2, 3}}}, false);
  // The required version is set on the model, is carried by the container and is compared at load
  // time. It is higher than the library's own version, which must lead to a log entry while the
  // load still returns ZORVA_OK.
  ASSERT_EQ(model.GetAuxiliarySpecs().GetProducerTargetInfo().UpdateInformation(nullptr, nullptr, "99.1.991231.0", false),
            ZORVA_OK);
  const Bytes b = WriteModel(model);
  // The capture starts after the write, so the entry looked for below has to come from reading.
  LogCapture log;
  mlMachineLearningModel back;
  ASSERT_EQ(ReadModel(back, b), ZORVA_OK);
  const std::string expected = std::string("Model expects Orbelund Zorva version 99.1.991231.0, but implementation provides version ") +
                               GetLibraryVersion().GetText();
  EXPECT_TRUE(log.Has(ZORVA_ERROR_VERSION_MISMATCH, expected)) << log.Dump();
}

// --- Refusals on reading ---------------------------------------------------------------

// A container of the fake model whose trees `change` altered first.
Bytes AlteredContainer(const std::function<void(mlParameterTree& info, mlParameterTree& payload)>& change) {
  // Writes a good model, opens its two trees, changes them and writes them again at container
  // level. The new container is therefore intact as a file, and a refusal comes from the
  // serializer's checks on the content. The model has engines "a" and "b" and no distributor,
  // which the count cases rely on.
  mlMachineLearningModel model;
  BuildModel(model, {{"a", {1, 2, 3}}, {"b", {4, 5, 6}}}, false);
  const Bytes b = WriteModel(model);
  mlParameterTree info("PayloadInfo"), payload("Payload");
  OpenContainer(b, info, payload);
  change(info, payload);
  Bytes out;
  EXPECT_EQ(zrq_test::Write(info, payload, false, "", &out), ZORVA_OK);
  return out;
}

// Stores 64-bit values so that tests can go outside the 32-bit range, for example -1 or 1 shifted
// left by 32.
void SetInt(mlParameterTree& t, const char* name, int64_t v) {
  mlParameter p(name);
  p.SetValue_int64(v);
  t.AddParameter(p, 0);
}

TEST_F(ZrqSerializerTest, ReadRefusalsWithTheirCodesAndMessages) {
  mlMachineLearningModel good;
  BuildModel(good, {{"a", {1, 2, 3}}}, false);
  const Bytes valid = WriteModel(good, "k");
  Bytes flipped = valid;
  // One flipped bit in the last byte must be caught by the header check. The expected message
  // differs from that of a wrong key, so damage and a bad key stay distinguishable to the user.
  flipped[flipped.size() - 1] ^= 1;

  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> params;
    mlReturnCode code;
    const char* message;
  };
  const auto with = [](const Bytes& b, const std::string& key = "",
                       const std::function<void(mlParameterTree&)>& extra = nullptr) {
    // Capturing by value copies the container, the key and the extra function into the returned
    // function. This is required: the containers from AlteredContainer are temporaries, and
    // references to them would dangle by the time the cases run.
    return [=](mlParameterTree& p) { FillReadParameters(p, b, key, extra); };
  };
  const auto alter = [&](std::function<void(mlParameterTree&, mlParameterTree&)> change) {
    return with(AlteredContainer(change));
  };
  // Each row alters one thing. An engine count of 1 shifted left by 32 becomes 0 when cut to 32
  // bits and would pass as a model without engines, so the range has to be checked before
  // narrowing. A count of 3 with two stored engines fails on the third. A distributor count of "0"
  // as text is refused, not converted.
  const std::vector<Case> cases = {
      {"wrong key", with(valid, "K"), ZORVA_ERROR_CURRUPTED_DATA, "Hash check failed on decrypted data. Wrong password?"},
      {"missing key", with(valid), ZORVA_ERROR_CURRUPTED_DATA, "Could not read ZRQ payload info parameter structure."},
      {"corrupted byte", with(flipped, "k"), ZORVA_ERROR_CURRUPTED_DATA,
       "ZRQ header check failed. Cannot read ZRQ container."},
      {"invalid subset", with(valid, "k", [](mlParameterTree& p) { AddString(p, "subset", "engines"); }),
       ZORVA_ERROR_INVALID_PARAMETERS, "Invalid read subset specified, only 'all' or 'configuration' supported."},
      {"file mode",
       [](mlParameterTree& p) { AddString(p, "mode", "zrqfile"); },
       ZORVA_ERROR_BUILD_DEACTIVATED, "ZRQ direct file I/O is deactivated in Vantrel RT build."},
      {"no mode",
       [&](mlParameterTree& p) { AddString(p, "zrqstring", std::string(valid.begin(), valid.end())); },
       ZORVA_ERROR_INTERNAL_ALLOCATION,
       "Could not retrieve data string from specified I/O parameters to read ZRQ container."},
      {"no data",
       [](mlParameterTree& p) { AddString(p, "mode", "zrqstring"); },
       ZORVA_ERROR_INTERNAL_ALLOCATION,
       "Could not retrieve data string from I/O parameter structure to read ZRQ container."},
      {"shorter than a header", with(Bytes(valid.begin(), valid.begin() + 331)), ZORVA_ERROR_INTERNAL_ALLOCATION,
       "Could not retrieve data string from specified I/O parameters to read ZRQ container."},
      {"two configurations", alter([](mlParameterTree& i, mlParameterTree&) { SetInt(i, "num_configurations", 2); }),
       ZORVA_ERROR_CURRUPTED_DATA, "ZRQ container specified invalid number of model configurations."},
      {"negative engine count", alter([](mlParameterTree& i, mlParameterTree&) { SetInt(i, "num_parameters", -1); }),
       ZORVA_ERROR_CURRUPTED_DATA, "Could not read number of parameters from ZRQ payload info parameter structure."},
      {"engine count above 32 bits",
       alter([](mlParameterTree& i, mlParameterTree&) { SetInt(i, "num_parameters", int64_t{1} << 32); }),
       ZORVA_ERROR_CURRUPTED_DATA, "Could not read number of parameters from ZRQ payload info parameter structure."},
      {"distributor count as text",
       alter([](mlParameterTree& i, mlParameterTree&) { AddString(i, "num_distributors", "0"); }),
       ZORVA_ERROR_CURRUPTED_DATA, "Could not read number of distributors from ZRQ payload info parameter structure."},
      {"empty model name", alter([](mlParameterTree& i, mlParameterTree&) { AddString(i, "modelname", ""); }),
       ZORVA_ERROR_CURRUPTED_DATA, "Could not read model name from ZRQ payload info parameter structure."},
      {"unknown family", alter([](mlParameterTree& i, mlParameterTree&) { AddString(i, "modelname", "no_family"); }),
       ZORVA_ERROR_INVALID_PARAMETERS, "Could not create machine learning model 'no_family' to read configuration."},
      {"more engines counted than stored",
       alter([](mlParameterTree& i, mlParameterTree&) { SetInt(i, "num_parameters", 3); }), ZORVA_ERROR_CURRUPTED_DATA,
       "Cannot retrieve ZRQ parameter component of machine learning model."},
      {"distributor counted but missing",
       alter([](mlParameterTree& i, mlParameterTree&) { SetInt(i, "num_distributors", 1); }),
       ZORVA_ERROR_CURRUPTED_DATA, "Cannot retrieve ZRQ distributor component of machine learning model."},
      {"no configuration tree", alter([](mlParameterTree&, mlParameterTree& p) { p.CopyAssign(mlParameterTree("Payload")); }),
       ZORVA_ERROR_CURRUPTED_DATA, "Cannot retrieve ZRQ configuration component of machine learning model."},
      {"empty engine name",
       alter([](mlParameterTree&, mlParameterTree& p) { AddString(*p.FindSubtree("Engine2"), "engine", ""); }),
       ZORVA_ERROR_CONFIGURATION_INVALID, "Invalid engine name found in ZRQ."},
      {"unknown default engine",
       alter([](mlParameterTree& i, mlParameterTree&) { AddString(i, "default_engine", "zrq_test_engine::zz"); }),
       ZORVA_ERROR_INVALID_PARAMETERS,
       "Could not activate default engine 'zrq_test_engine::zz' for machine learning model 'zrq_test_family' from ZRQ "
       "container."},
      {"engine data refused",
       alter([](mlParameterTree&, mlParameterTree& p) {
         // Leaves two values where the configuration's width of 3 calls for three. The container
         // and the tree stay readable, so the refusal comes from the engine itself and is reported
         // with the engine's full name.
         p.FindSubtree("Engine1")->FindParameter("weights")->AllocateArray_FP64(2);
       }),
       ZORVA_ERROR_CONFIGURATION_INVALID, "Could not read ZRQ parameter data for engine 'zrq_test_engine::a'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree params("IO Params");
    c.params(params);
    LogCapture log;
    mlMachineLearningModel back;
    EXPECT_EQ(ReadModel(back, params), c.code) << log.Dump();
    EXPECT_TRUE(log.HasMessage(c.message)) << log.Dump();
    // The key "k" in quotes must not turn up in any log entry, whatever the failure. A new log
    // message that prints the parameters would break this.
    EXPECT_FALSE(log.AnyContains("\"k\"")) << log.Dump();
  }
}

// --- Writing ---------------------------------------------------------------------------

TEST_F(ZrqSerializerTest, WriteParametersDecideFormAndStorage) {
  mlMachineLearningModel model;
  BuildModel(model, {{"a", {1, 2, 3}}}, false);
  ZrqSerializer* serializer = Serializer(model);
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> fill;
    mlReturnCode code;
    int cipher;       // expected header bytes when written
    int compression;
  };
  // The mode is matched without regard to case, and compression is on unless a boolean false is
  // given. Text "false" is not a boolean, so it counts as absent and the header still shows 2.
  const std::vector<Case> cases = {
      {"defaults", [](mlParameterTree& p) { AddString(p, "mode", "zrqstring"); }, ZORVA_OK, 1, 2},
      {"empty key writes unencrypted",
       [](mlParameterTree& p) { AddString(p, "mode", "ZRQSTRING"); AddString(p, "key", ""); }, ZORVA_OK, 1, 2},
      {"compression off as one-element array",
       [](mlParameterTree& p) {
         AddString(p, "mode", "zrqstring");
         mlParameter c("compression");
         // The element is not assigned after allocation. The expected header byte of 1 depends on
         // a freshly allocated element reading as false, and on a one-element array being accepted
         // like a single value.
         c.AllocateArray_BOOL(1);
         p.AddParameter(c, 0);
       },
       ZORVA_OK, 1, 1},
      {"compression as text counts as absent",
       [](mlParameterTree& p) { AddString(p, "mode", "zrqstring"); AddString(p, "compression", "false"); }, ZORVA_OK, 1,
       2},
      {"no mode", [](mlParameterTree&) {}, ZORVA_ERROR_INVALID_PARAMETERS, 0, 0},
      {"unknown mode", [](mlParameterTree& p) { AddString(p, "mode", "xmlstring"); }, ZORVA_ERROR_INVALID_PARAMETERS, 0,
       0},
      {"file mode", [](mlParameterTree& p) { AddString(p, "mode", "zrqfile"); }, ZORVA_ERROR_BUILD_DEACTIVATED, 0, 0},
      {"invalid subset", [](mlParameterTree& p) { AddString(p, "mode", "zrqstring"); AddString(p, "subset", "half"); },
       ZORVA_ERROR_INVALID_PARAMETERS, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree p("WriteParams");
    c.fill(p);
    // Counted before the call because a failed write must leave the caller's tree as it was,
    // without a partial result, while still logging a reason.
    const uint64_t before = p.ParameterCount();
    LogCapture log;
    EXPECT_EQ(serializer->WriteModel(p), c.code) << log.Dump();
    const Bytes b = StoredContainer(p);
    if (c.code != ZORVA_OK) {
      EXPECT_EQ(p.ParameterCount(), before);
      EXPECT_FALSE(log.Entries().empty());
      continue;
    }
    ASSERT_GT(b.size(), 332u);
    EXPECT_EQ(b[18], c.cipher);
    EXPECT_EQ(b[19], c.compression);
  }
}

TEST_F(ZrqSerializerTest, WritingTwiceReplacesTheStoredContainer) {
  mlMachineLearningModel model;
  BuildModel(model, {{"a", {1, 2, 3}}}, false);
  // The same tree serves both writes, so the second call finds the first container among its input
  // parameters and must replace it.
  mlParameterTree p("WriteParams");
  FillWriteParameters(p, "");
  ASSERT_EQ(Serializer(model)->WriteModel(p), ZORVA_OK);
  const Bytes first = StoredContainer(p);
  // Changes the engine inside the model directly. The second container then has to differ from the
  // first, which rules out that the old one was simply left in place.
  FindEngine(model, "zrq_test_engine::a")->weights = {9, 9, 9};
  ASSERT_EQ(Serializer(model)->WriteModel(p), ZORVA_OK);
  EXPECT_EQ(p.ParameterCount(), 2u);  // "mode" and one "zrqstring"
  mlMachineLearningModel back;
  ASSERT_EQ(ReadModel(back, StoredContainer(p)), ZORVA_OK);
  EXPECT_EQ(FindEngine(back, "zrq_test_engine::a")->weights, (std::vector<double>{9, 9, 9}));
  EXPECT_NE(StoredContainer(p), first);
}

TEST_F(ZrqSerializerTest, ModelWithoutFamilyIsNotWritten) {
  // CreateModel is not called, so the model has no family to name. Two log entries are expected,
  // the specific cause and the step that failed because of it, and no container may be stored.
  mlMachineLearningModel model;
  mlParameterTree p("WriteParams");
  FillWriteParameters(p, "");
  LogCapture log;
  EXPECT_EQ(Serializer(model)->WriteModel(p), ZORVA_ERROR_MODEL_UNKNOWN);
  EXPECT_TRUE(log.Has(ZORVA_ERROR_MODEL_UNKNOWN, "Cannot retrieve identifier component of machine learning model."));
  EXPECT_TRUE(log.Has(ZORVA_ERROR_MODEL_UNKNOWN, "Could not prepare the data structures for ZRQ output."));
  EXPECT_EQ(p.FindParameter("zrqstring"), nullptr);
}

TEST_F(ZrqSerializerTest, ModelNameIsReadFromEitherForm) {
  mlMachineLearningModel model;
  BuildModel(model, {{"a", {1, 2, 3}}}, false);
  // The model name lies in the payload info tree, which is encrypted along with the rest, so
  // reading just the name needs the key as well.
  for (const char* key : {"", "pw"}) {
    const Bytes b = WriteModel(model, key);
    mlString name;
    mlParameterTree p("IO Params");
    FillReadParameters(p, b, key);
    EXPECT_EQ(Serializer(model)->ReadModelName(p, name), ZORVA_OK);
    EXPECT_STREQ(name.CStr(), kFakeFamily);
  }
}

// --- The same model through both formats ---------------------------------------------

// The model as an XML document.
std::string XmlText(mlMachineLearningModel& model) {
  EXPECT_EQ(model.AddSerializer("xml_serializer", ""), ZORVA_OK);
  // The base serializer type is enough here, because only WriteModel is called on it.
  auto* xml = static_cast<mlMachineLearningModel::Serializer*>(ComposeableObject::COC_FindComponentByName(
      &model, mlMachineLearningModel::kTypeSerializer, "xml_serializer"));
  mlParameterTree p("WriteParams");
  AddString(p, "mode", "xmlstring");
  EXPECT_EQ(xml->WriteModel(p), ZORVA_OK);
  const char* text = p.GetString("xmlstring");
  // Building a std::string from a null pointer is undefined, so a document that was not stored
  // becomes an empty string, which the round trip test then rejects.
  return text != nullptr ? text : "";
}

void ReadXml(mlMachineLearningModel& model, const std::string& text) {
  ASSERT_EQ(model.AddSerializer("xml_serializer", ""), ZORVA_OK);
  mlParameterTree p("IO Params");
  AddString(p, "mode", "xmlstring");
  AddString(p, "xmlstring", text);
  ASSERT_EQ(model.ReadModel(p, "xml_serializer"), ZORVA_OK);
}

// The model's one read of a container (OpenModelFile, then ReadOpenedModel
// on what it kept) against reading it twice (ReadModelName, ReadModel): the
// same codes, model names, log entries and models.
TEST_F(ZrqSerializerTest, OneReadForNameAndModelAnswersAsTwoReads) {
  mlMachineLearningModel good;
  BuildModel(good, {{"a", {1, 2, 3}}, {"b", {4, 5, 6}}}, true);
  const Bytes plain = WriteModel(good), packed = WriteModel(good, "k", 1);
  Bytes flipped = packed;
  flipped[flipped.size() - 1] ^= 1;
  const Bytes unknownDefault = AlteredContainer(
      [](mlParameterTree& i, mlParameterTree&) { AddString(i, "default_engine", "zrq_test_engine::zz"); });
  const Bytes refusedData = AlteredContainer([](mlParameterTree&, mlParameterTree& p) {
    p.FindSubtree("Engine1")->FindParameter("weights")->AllocateArray_FP64(2);
  });
  const auto subset = [](const char* value) {
    return [=](mlParameterTree& p) { AddString(p, "subset", value); };
  };
  struct Case {
    const char* name;
    // Points at the containers declared above, which outlive the table, so cases can share one
    // container without copying it.
    const Bytes* container;
    std::string key;
    std::function<void(mlParameterTree&)> extra;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"plain", &plain, "", nullptr, true},
      {"compressed and encrypted", &packed, "k", nullptr, true},
      {"wrong key", &packed, "K", nullptr, false},
      {"flipped byte", &flipped, "k", nullptr, false},
      {"configuration only", &packed, "k", subset("configuration"), true},
      {"invalid subset", &plain, "", subset("engines"), false},
      {"unknown default engine", &unknownDefault, "", nullptr, false},
      {"engine data refused", &refusedData, "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree params("IO Params");
    FillReadParameters(params, *c.container, c.key, c.extra);
    std::string outcome[2], models[2];
    // Index 0 is the single read and index 1 the double read. Each uses a fresh model but the same
    // parameters, so a difference can come only from the way of reading.
    for (int twoReads = 0; twoReads < 2; ++twoReads) {
      mlMachineLearningModel model;
      ASSERT_EQ(model.AddSerializer("zrq_serializer", ""), ZORVA_OK);
      ZrqSerializer* serializer = Serializer(model);
      LogCapture log;
      mlString name;
      mlReturnCode rc = twoReads ? serializer->ReadModelName(params, name) : serializer->OpenModelFile(params, name);
      // The second step runs only after the first succeeded and on the same serializer, since
      // ReadOpenedModel uses what OpenModelFile kept. With a wrong key the first step's code is
      // the one compared.
      if (rc == ZORVA_OK) rc = twoReads ? serializer->ReadModel(params) : serializer->ReadOpenedModel(params);
      // Model addresses differ between the two models.
      outcome[twoReads] = zorva_test::WithoutAddresses(std::to_string(rc) + " '" + name.CStr() + "'\n" + log.Dump());
      EXPECT_EQ(rc == ZORVA_OK, c.loads) << log.Dump();
      // The log text was taken before this line, so entries from writing XML do not enter the
      // comparison. When a read fails both strings stay empty and compare equal, leaving code,
      // name and log to decide.
      if (rc == ZORVA_OK) models[twoReads] = XmlText(model);
    }
    EXPECT_EQ(outcome[0], outcome[1]);
    EXPECT_EQ(models[0], models[1]);
  }
}

TEST_F(ZrqSerializerTest, XmlThenZrqThenXmlGivesTheSameDocument) {
  // The XML document holds matrices as row subtrees, the container flat:
  // both must come back to the same model.
  const std::vector<std::function<void(mlMachineLearningModel&)>> models = {
      [](mlMachineLearningModel& m) { BuildModel(m, {{"a", {1, 2, 3}}, {"b", {4.5, -6, 1e-9}}}, true); },
      [](mlMachineLearningModel& m) {
        // This model has neither a distributor nor the fake family's weight rows, so the two tag
        // checks below apply to the first model alone.
        ASSERT_EQ(m.CreateModel("template_ml_model"), ZORVA_OK);
        ASSERT_EQ(m.AddEngine("template_engine", nullptr), ZORVA_OK);
        m.GetCustomAttributes().AddParameter(mlParameter("site", "hall 2"), 0);
      },
  };
  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(i);
    mlMachineLearningModel original;
    models[i](original);
    const std::string xml = XmlText(original);
    ASSERT_FALSE(xml.empty());
    if (i == 0) {
      EXPECT_NE(xml.find("<IODistributor"), std::string::npos) << xml;
      EXPECT_NE(xml.find("<WeightRows"), std::string::npos) << xml;
    }
    mlMachineLearningModel fromXml;
    ReadXml(fromXml, xml);
    for (const char* key : {"", "k"}) {
      mlMachineLearningModel fromZrq;
      // The container is written from the model that came out of XML, not from the original. The
      // chain is thus XML, model, container, model, XML, and a loss at any step shows up as a
      // difference in the final text.
      ASSERT_EQ(ReadModel(fromZrq, WriteModel(fromXml, key), key), ZORVA_OK);
      EXPECT_EQ(XmlText(fromZrq), xml);
    }
  }
}

TEST_F(ZrqSerializerTest, TemplateModelLoadsInEveryForm) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);
  ASSERT_EQ(model.AddEngine("template_engine", nullptr), ZORVA_OK);
  for (int compression : {0, 1}) {
    for (const char* key : {"", "template key"}) {
      SCOPED_TRACE(std::string(compression ? "compressed" : "plain") + (*key ? ", encrypted" : ""));
      const Bytes b = WriteModel(model, key, compression);
      // Set up after the container is written, so it covers the load and the engine query but not
      // the writing.
      zorva_test::ScopedLeakCheck leaks;
      mlMachineLearningModel back;
      ASSERT_EQ(ReadModel(back, b, key), ZORVA_OK);
      EXPECT_STREQ(back.GetActiveEngineName().CStr(), "template_engine");
      uint32_t in = 0, out = 0;
      // Null is passed for the outputs that are not wanted. The 1 input and 3 outputs checked
      // below are the same dimensions that the prediction API test expects.
      EXPECT_EQ(back.GetActiveEngineIODataSpecification(&in, &out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                ZORVA_OK);
      EXPECT_EQ(in, 1u);
      EXPECT_EQ(out, 3u);
    }
  }
}

TEST_F(ZrqSerializerTest, TemplateModelThroughThePredictionApi) {
  mlMachineLearningModel model;
  ASSERT_EQ(model.CreateModel("template_ml_model"), ZORVA_OK);
  ASSERT_EQ(model.AddEngine("template_engine", nullptr), ZORVA_OK);
  const auto load = [](const Bytes& b, const char* key, const char* name, int32_t* error) {
    // The bytes are passed with their length because a container may hold zeros. The text "ZRQ"
    // selects the format, and the name is the model type the caller expects.
    return mlHL_Prediction::LoadModelFromString(mlString(reinterpret_cast<const char*>(b.data()), b.size()),
                                                mlString("ZRQ"), mlString(key), 1, 3, mlString(name), 1, 1, error);
  };
  for (int compression : {0, 1}) {
    for (const char* key : {"", "template key"}) {
      SCOPED_TRACE(std::string(compression ? "compressed" : "plain") + (*key ? ", encrypted" : ""));
      const Bytes b = WriteModel(model, key, compression);
      zorva_test::ScopedLeakCheck leaks;
      int32_t error = -1;
      {
        // The inner block releases the loaded model before the failing loads below, so those run
        // with no earlier model alive.
        mlSharedPtr<mlHL_Prediction> loaded = load(b, key, "template_ml_model", &error);
        ASSERT_TRUE(loaded.NotNull());
        EXPECT_EQ(error, ZORVA_OK);
        EXPECT_EQ(loaded->GetInputDim(), 1u);
        EXPECT_EQ(loaded->GetOutputDim(), 3u);
        EXPECT_STREQ(loaded->GetModelType().CStr(), "template_ml_model");
      }
      if (*key) {
        // A missing key and one that differs in its last letter must both give a null pointer and
        // the same code. These refused loads also run under the leak check.
        EXPECT_TRUE(load(b, "", "", &error).IsNull());
        EXPECT_EQ(error, ZORVA_ERROR_CURRUPTED_DATA);
        EXPECT_TRUE(load(b, "template kez", "", &error).IsNull());
        EXPECT_EQ(error, ZORVA_ERROR_CURRUPTED_DATA);
      }
      // Here the key is right and the container readable, but the caller asks for another model
      // type. The code differs from that of a bad key, so the two failures can be told apart.
      EXPECT_TRUE(load(b, key, "random_forest", &error).IsNull());
      EXPECT_EQ(error, ZORVA_ERROR_CONFIGURATION_INVALID);
    }
  }
}

}  // namespace

// module_end_to_end_test.cpp - the module file loaded by our host layer the
// way the host loads it: an MLP model in a host root served by the
// prediction-interface class from two threads, a PCA model, SVM models
// answering labels, one-class answers and regression values, a bad call and
// its events, the cyclic class on task cycles (an MLP and a random forest),
// an encrypted ZRQ container, and objects shutting down in either order; no
// host block and no file is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "module_test_host.h"
#include "support/host_allocator_guard.h"
#include "vx_host/module_library.h"

namespace vxml_test {
namespace {

// Samples lie flat, one after the other: the inputs of sample s start at in[s * inputs], its
// expected outputs at out[s * outputs]. Count() is derived from the inputs alone, so 600 values at
// 4 inputs make 150 samples; with zero inputs it answers 0 instead of dividing by zero.
struct Cases {
  uint32_t inputs = 0, outputs = 0;
  std::vector<double> in, out;  // all samples, one after the other
  size_t Count() const { return inputs == 0 ? 0 : in.size() / inputs; }
};

// Skips the first line and takes the second as three word and number pairs: inputs, outputs,
// sample count. The words are read past, not checked, so the order of the pairs matters. The
// values after that are split by any white space, each sample's inputs before its outputs. A file
// that does not open raises no error here: the fields stay 0 and Count() is 0.
Cases ReadCases(const std::string& name) {
  Cases c;
  std::ifstream f(FixturePath(name));
  std::string line, word;
  std::getline(f, line);
  std::getline(f, line);
  std::istringstream header(line);
  size_t count = 0;
  header >> word >> c.inputs >> word >> c.outputs >> word >> count;
  for (size_t s = 0; s < count; ++s) {
    double v;
    // The bound is tested before the read. The other way round, the read that ends this loop would
    // swallow the sample's first expected output.
    for (uint32_t i = 0; i < c.inputs && f >> v; ++i) c.in.push_back(v);
    for (uint32_t i = 0; i < c.outputs && f >> v; ++i) c.out.push_back(v);
  }
  return c;
}

class ModuleEndToEndTest : public ModuleFileTest {};

// The serial run is held against the fixture within a tolerance, and then becomes the reference
// for the batch call and for the threads, which must reproduce it exactly. In the Predict calls
// the value 70 goes with double buffers, and the last argument is the concurrency id.
TEST_F(ModuleEndToEndTest, PredictionsFromTwoThreadsMatchSerialOnesBitForBit) {
  CopyModel("mlp/mlp_classifier_tanh_softmax.xml", "iris.xml");
  const Cases cases = ReadCases("mlp/mlp_classifier_tanh_softmax.cases.txt");
  IVxObject* object = NewObject(kVxClsidMlModel, 0x03020001, "Predictor");
  // The closing 2 provides for the ids 0 and 1 used below. The PCA test leaves this argument out,
  // and there id 1 is refused.
  vxhost::InitParaListBuilder list = ModelList("[%VXBOOTDIR%]Models/iris.xml", 4, 3, 1, 2);
  ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
  EXPECT_EQ(parent_->ChildCount(), 1u);
  vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
  ASSERT_TRUE(p);

  std::vector<double> serial(cases.out.size());
  for (size_t s = 0; s < cases.Count(); ++s) {
    // The strides are the model's 4 inputs and 3 outputs: sample 2 reads from in[8] and writes to
    // serial[6].
    ASSERT_EQ(p->Predict(&cases.in[s * 4], 4, 70, &serial[s * 3], 3, 70, 0, 0), kVxOk);
  }
  for (size_t i = 0; i < serial.size(); ++i) EXPECT_NEAR(serial[i], cases.out[i], 1e-12) << i;

  // All samples in one call give the same bits as one sample a call.
  std::vector<double> batch(cases.out.size());
  // The sizes are totals over all samples, not the size of one sample. The call runs under id 1
  // while the serial run used id 0, so equal bits also show that the result does not depend on the
  // id.
  ASSERT_EQ(p->Predict(cases.in.data(), static_cast<uint32_t>(cases.in.size()), 70, batch.data(),
                       static_cast<uint32_t>(batch.size()), 70, 0, 1),
            kVxOk);
  // Compares bytes, 8 to a double, which is stricter than comparing values: 0.0 and -0.0 would
  // count as different.
  EXPECT_EQ(std::memcmp(batch.data(), serial.data(), serial.size() * 8), 0);

  // Each thread writes only the element of its own id and the sums are read after the joins, so
  // plain ints are enough.
  int mismatches[2] = {0, 0};
  int failures[2] = {0, 0};
  std::vector<std::thread> threads;
  for (uint32_t id = 0; id < 2; ++id) {
    // The id is captured by value because the loop variable moves on while the thread runs. The
    // rest is captured by reference, which holds because the threads are joined before those
    // locals go out of scope.
    threads.emplace_back([&, id] {
      std::vector<double> out(3);
      for (int round = 0; round < 300; ++round) {
        for (size_t s = 0; s < cases.Count(); ++s) {
          if (p->Predict(&cases.in[s * 4], 4, 70, out.data(), 3, 70, 0, id) != kVxOk) ++failures[id];
          // 24 bytes are the 3 doubles of one sample's output.
          if (std::memcmp(out.data(), &serial[s * 3], 24) != 0) ++mismatches[id];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures[0] + failures[1], 0);
  EXPECT_EQ(mismatches[0] + mismatches[1], 0);

  // The interface reference is given up before the object is stepped down, an order the other
  // tests keep too. Afterwards both the parent and the server must have let go of the object.
  p.Reset();
  EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
  EXPECT_EQ(parent_->ChildCount(), 0u);
  EXPECT_FALSE(host_.Server().IsRegistered(0x03020001));
}

TEST_F(ModuleEndToEndTest, PcaModelAnswersScikitLearnsTransform) {
  // A StandardScaler as the input transformation, then the projection.
  CopyModel("pca/pca_standardized.xml", "pca.xml");
  const Cases cases = ReadCases("pca/pca_standardized.cases.txt");
  IVxObject* object = NewObject(kVxClsidMlModel, 0x03020001, "Projector");
  vxhost::InitParaListBuilder list = ModelList("[%VXBOOTDIR%]Models/pca.xml", 5, 2);
  ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
  vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
  ASSERT_TRUE(p);
  std::vector<double> out(cases.out.size());
  ASSERT_EQ(p->Predict(cases.in.data(), static_cast<uint32_t>(cases.in.size()), 70, out.data(),
                       static_cast<uint32_t>(out.size()), 70, 0, 0),
            kVxOk);
  for (size_t i = 0; i < out.size(); ++i) {
    // The tolerance is absolute for expected values up to 1 in size and relative above that: 0.01
    // is allowed an error of 1e-12, 250 one of 2.5e-10.
    EXPECT_NEAR(out[i], cases.out[i], 1e-12 * std::fmax(1.0, std::fabs(cases.out[i]))) << i;
  }
  // One concurrency id: the second is refused.
  EXPECT_EQ(p->Predict(cases.in.data(), 5, 70, out.data(), 2, 70, 0, 1), kVxErrInvalidArg);
  p.Reset();
  EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
}

// Provokes three refusals, two in Predict and one in an attribute query, and then checks the whole
// sequence of events, so an additional, missing or reordered event fails the test.
TEST_F(ModuleEndToEndTest, BadCallsReportTheirEvents) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  IVxObject* object = NewObject(kVxClsidMlModel, 0x03020001, "Predictor");
  vxhost::InitParaListBuilder list = ModelList("[%VXBOOTDIR%]Models/net.xml");
  list.AddI32(kVxParaTraceLevel, 7);
  ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
  vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
  double in[4] = {1, 2, 3, 4};
  // Starts at a value other than 0, so the zeros checked after the refused call must have been
  // written by the module. Both elements are cleared, as the call announces two outputs.
  double out[2] = {9, 9};
  EXPECT_EQ(p->Predict(in, 4, 70, out, 2, 70, 0, 0), kVxErrInvalidArg);  // 4 inputs for a 3-input model
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  // The input count is right this time; the input type 71 is what gets refused for this buffer.
  EXPECT_EQ(p->Predict(in, 3, 71, out, 1, 70, 0, 0), kVxErrInvalidArg);
  int64_t v = 0;
  EXPECT_EQ(p->GetCustomAttribute_int64("fixture", &v), kVxErrInvalidArg);  // a text
  IVxEventMessage* last = nullptr;
  ASSERT_EQ(p->GetLastEventMessage(&last), kVxOk);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetEventId(), 7u);  // no reference was added: not released here

  std::vector<std::string> seen;
  for (const auto& e : Events()) {
    EXPECT_TRUE(e.eventClass == kVxMlEventClass);
    seen.push_back(std::to_string(e.eventId) + "/" + std::to_string(e.severity) + " " + e.source);
  }
  // Each text is event id, slash, severity, then the source. The first entry comes from the start
  // of the object, each refused Predict adds a 7 and a 5, and the attribute query adds the closing
  // 7, the one GetLastEventMessage returned above.
  EXPECT_EQ(seen, (std::vector<std::string>{"17/0 VX3 Machine Learning", "7/3 VX3 Machine Learning (Predict)",
                                            "5/3 VX3 Machine Learning", "7/3 VX3 Machine Learning (Predict)",
                                            "5/3 VX3 Machine Learning",
                                            "7/3 VX3 Machine Learning (GetCustomAttribute_int64)"}));
  p.Reset();
  EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
}

// Here no interface is called: each cycle copies a sample into data area 0, lets the task run once
// and reads the answer from data area 1. Both mappings stay in place for all cycles and are undone
// before the object steps down.
TEST_F(ModuleEndToEndTest, CyclicClassRunsAThousandCycles) {
  CopyModel("mlp/mlp_classifier_relu_softmax.xml", "net.xml");
  const Cases cases = ReadCases("mlp/mlp_classifier_relu_softmax.cases.txt");
  // The literal 6 recurs in the parameters and the copy sizes below. A fixture that could not be
  // opened has 0 inputs and stops here, before the modulo by Count().
  ASSERT_EQ(cases.inputs, 6u);
  IVxObject* object = NewObject(kVxClsidMlModelCycal, 0x03020002, "Cyclic");
  vxhost::InitParaListBuilder list;
  // The parameters 0x1 and 0x2 carry the input and output counts, 0x3 and 0x4 the element types.
  // They have to agree with the areas mapped below: 6 doubles in, 6 * 8 = 48 bytes.
  list.AddU64(0x1, 6).AddU64(0x2, cases.outputs).AddU8(0x3, 70).AddU8(0x4, 70);
  list.AddText(0x10, "[%VXBOOTDIR%]Models/net.xml", 256).AddU32(kVxParaTaskObjectId, kTaskId);
  ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
  // The object is attached to the task once it has reached kVxStateO, and the count is back at 0
  // after the step down. Without the attachment RunCycles would have no module to drive.
  EXPECT_EQ(task_->ModuleCount(), 1u);
  double* in = nullptr;
  double* out = nullptr;
  ASSERT_EQ(host_.Framework().MapDataArea(object, 0, 0, 6 * 8, reinterpret_cast<void**>(&in)), kVxOk);
  ASSERT_EQ(host_.Framework().MapDataArea(object, 1, 0, cases.outputs * 8, reinterpret_cast<void**>(&out)), kVxOk);
  int wrong = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    // Starts over when the samples run out: with 150 samples, cycle 150 uses sample 0 again.
    const size_t s = static_cast<size_t>(cycle) % cases.Count();
    std::memcpy(in, &cases.in[s * 6], 6 * 8);
    ASSERT_EQ(task_->RunCycles(1), kVxOk);
    for (uint32_t k = 0; k < cases.outputs; ++k) {
      if (std::fabs(out[k] - cases.out[s * cases.outputs + k]) > 1e-12) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(task_->CyclesRun(), 1000u);
  EXPECT_EQ(task_->FailedCalls(), 0u);
  host_.Framework().UnmapDataArea(object, 1, out);
  host_.Framework().UnmapDataArea(object, 0, in);
  EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
  EXPECT_EQ(task_->ModuleCount(), 0u);
}

// Same path as the cyclic test above, but with different element types on the two sides: doubles
// go in (70) and one int32 comes out (30), so the output area is just 4 bytes. The fixture holds
// the labels as doubles; they are converted to int32 and must match exactly.
TEST_F(ModuleEndToEndTest, CyclicClassRunsARandomForestIntoIntegers) {
  CopyModel("random_forest/rf_classifier_5.xml", "forest.xml");
  const Cases cases = ReadCases("random_forest/rf_classifier_5.cases.txt");
  ASSERT_EQ(cases.inputs, 8u);
  IVxObject* object = NewObject(kVxClsidMlModelCycal, 0x03020003, "Forest");
  vxhost::InitParaListBuilder list;
  list.AddU64(0x1, 8).AddU64(0x2, 1).AddU8(0x3, 70).AddU8(0x4, 30);
  list.AddText(0x10, "[%VXBOOTDIR%]Models/forest.xml", 256).AddU32(kVxParaTaskObjectId, kTaskId);
  ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
  double* in = nullptr;
  int32_t* out = nullptr;
  ASSERT_EQ(host_.Framework().MapDataArea(object, 0, 0, 8 * 8, reinterpret_cast<void**>(&in)), kVxOk);
  ASSERT_EQ(host_.Framework().MapDataArea(object, 1, 0, 4, reinterpret_cast<void**>(&out)), kVxOk);
  int wrong = 0;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    const size_t s = static_cast<size_t>(cycle) % cases.Count();
    std::memcpy(in, &cases.in[s * 8], 8 * 8);
    ASSERT_EQ(task_->RunCycles(1), kVxOk);
    if (*out != static_cast<int32_t>(cases.out[s])) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(task_->FailedCalls(), 0u);
  host_.Framework().UnmapDataArea(object, 1, out);
  host_.Framework().UnmapDataArea(object, 0, in);
  EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
}

// Runs four model kinds through one loop. The output type picks the buffer handed to Predict,
// double for 70, int16 for 20 and int32 for 30, and the answer is widened to double so that one
// comparison serves all.
TEST_F(ModuleEndToEndTest, SupportVectorMachinesAnswerLabelsOneClassAndRegressionValues) {
  struct Case {
    const char* fixture;
    uint8_t outputType;  // labels also as int16
    double tolerance;
  } const cases[] = {
      {"svm/svm_c_rbf_3class", 70, 0},
      {"svm/svm_nu_sigmoid_3class", 20, 0},
      {"svm/svm_one_class_rbf", 30, 0},
      {"svm/svm_eps_rbf_scaled", 70, 1e-12},
  };
  uint32_t id = 0x03020010;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    CopyModel(std::string(c.fixture) + ".xml", "svm.xml");
    // Hides the outer array of the same name for the rest of the loop body. The range-for bound
    // that array before the first round, so the iteration is not affected.
    const Cases cases = ReadCases(std::string(c.fixture) + ".cases.txt");
    IVxObject* object = NewObject(kVxClsidMlModel, id++, "SVM");
    vxhost::InitParaListBuilder list =
        ModelList("[%VXBOOTDIR%]Models/svm.xml", static_cast<int32_t>(cases.inputs), 1, 1, 2);
    ASSERT_EQ(StepTo(object, kVxStateO, &list), kVxOk);
    vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
    ASSERT_TRUE(p);
    for (size_t s = 0; s < cases.Count(); ++s) {
      double value = 0;
      if (c.outputType == 70) {
        ASSERT_EQ(p->Predict(&cases.in[s * cases.inputs], cases.inputs, 70, &value, 1, 70, 0, 1), kVxOk);
      } else if (c.outputType == 20) {
        int16_t label = 0;
        ASSERT_EQ(p->Predict(&cases.in[s * cases.inputs], cases.inputs, 70, &label, 1, 20, 0, 1), kVxOk);
        value = label;
      } else {
        int32_t label = 0;
        ASSERT_EQ(p->Predict(&cases.in[s * cases.inputs], cases.inputs, 70, &label, 1, 30, 0, 0), kVxOk);
        value = label;
      }
      // The tolerance is relative to the expected value. For the label models it is 0, which turns
      // this into a test for equality; for the regression an expected 250 allows 2.5e-10.
      EXPECT_LE(std::fabs(value - cases.out[s]), c.tolerance * std::fabs(cases.out[s])) << "sample " << s;
    }
    p.Reset();
    EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
  }
}

// Steps one object per password to kVxStateS, where a container that cannot be opened shows as the
// result of the step. The log of every round is collected, and the searches for the password
// follow after the loop.
TEST_F(ModuleEndToEndTest, EncryptedContainerNeedsItsPasswordWhichIsNeverShown) {
  const std::string password = "Tr0ub4dor&3-horse";
  WriteModel("net.zrq", XmlToZrq(ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml")), password));
  struct Case {
    const char* name;
    std::string password;
    VxResult result;
  };
  const Case cases[] = {
      {"right password", password, kVxOk},
      {"wrong password", "Tr0ub4dor&3-horsf", kVxErrInvalidData},
      {"no password", "", kVxErrInvalidData},
  };
  std::string logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IVxObject* object = NewObject(kVxClsidMlModel, 0x03020001, "Locked");
    vxhost::InitParaListBuilder list = ModelList("[%VXBOOTDIR%]Models/net.zrq", 3, 1);
    list.AddText(0x11, c.password, 64).AddI32(kVxParaTraceLevel, 4);
    // Compares with the case's own result: for two of the three cases the failed step is the
    // expected outcome.
    EXPECT_EQ(StepTo(object, kVxStateS, &list), c.result);
    uint8_t read_back[64];
    uint32_t size = sizeof(read_back);
    ASSERT_EQ(host_.Framework().ReadParameter(object, 0x11, read_back, &size), kVxOk);
    // Reading the parameter succeeds but gives 64 zero bytes, the full length it was added with,
    // whether or not the password was right.
    EXPECT_EQ(std::vector<uint8_t>(read_back, read_back + 64), std::vector<uint8_t>(64, 0));
    if (c.result == kVxOk) {
      vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
      const double in[3] = {1.1940916936016248, -2.2086315836172687, 0.8738909760685964};
      double out = 0;
      EXPECT_EQ(p->Predict(in, 3, 70, &out, 1, 70, 0, 0), kVxOk);
      EXPECT_NEAR(out, 0.23907296333685257, 1e-12);
    }
    // An object whose load failed must still step down without an error.
    EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
    logs += LogText();  // each object's PS starts the file afresh
    objects_.clear();
  }
  // Shows that the collected text really holds the log of the load. Without this, the searches
  // below would also pass on an empty log.
  EXPECT_NE(logs.find("Read model file '[%VXBOOTDIR%]Models/net.zrq'"), std::string::npos);
  EXPECT_EQ(logs.find(password), std::string::npos);
  // The shared beginning of both passwords also finds the wrong one and a shortened copy, which
  // the search for the full text above would miss.
  EXPECT_EQ(logs.find("Tr0ub4dor"), std::string::npos);
  for (const auto& t : host_.Server().Traces()) EXPECT_EQ(t.text.find("Tr0ub4dor"), std::string::npos) << t.text;
  for (const auto& e : Events()) EXPECT_EQ(e.source.find("Tr0ub4dor"), std::string::npos);
}

// A restart of the host's configuration steps every object down to state 2
// and up again: each class loads its encrypted container at the second PS
// as at the first. The prediction-interface class keeps its password for
// that; the cyclic classes take no password, so theirs is a container
// encrypted without one; the fp64 class has trial-loaded its path before.
TEST_F(ModuleEndToEndTest, RestartLoadsTheEncryptedContainerAgainOnEveryClass) {
  const std::string password = "Tr0ub4dor&3-horse";
  const std::string xml = ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml"));
  WriteModel("locked.zrq", XmlToZrq(xml, password));
  const std::string open = XmlToEncryptedZrq(xml, "");
  // Guards the index in the next check.
  ASSERT_GT(open.size(), 18u);
  ASSERT_EQ(static_cast<uint8_t>(open[18]), 2u);  // the cipher byte: encrypted
  WriteModel("open.zrq", open);
  const double in[3] = {1.1940916936016248, -2.2086315836172687, 0.8738909760685964};
  const double expected = 0.23907296333685257;

  struct Case {
    const char* name;
    VxGuid classId;
    vxhost::InitParaListBuilder list;
    uint32_t top;  // the state predictions need
    uint32_t inputArea, outputArea;
  };
  std::vector<Case> cases(3);
  // This class is called through its interface, so its two area numbers are not used.
  cases[0] = {"prediction interface", kVxClsidMlModel, ModelList("[%VXBOOTDIR%]Models/locked.zrq", 3, 1), kVxStateS,
              0, 0};
  cases[0].list.AddText(0x11, password, 64).AddI32(kVxParaTraceLevel, 4);
  cases[1] = {"cyclic", kVxClsidMlModelCycal, {}, kVxStateO, 0, 1};
  cases[1].list.AddU64(0x1, 3).AddU64(0x2, 1).AddU8(0x3, 70).AddU8(0x4, 70);
  cases[1].list.AddText(0x10, "[%VXBOOTDIR%]Models/open.zrq", 256).AddU32(kVxParaTaskObjectId, kTaskId);
  // This class has its own parameter number for the path, is given no counts or types, and numbers
  // its areas one higher than the cyclic class: inputs in 1, outputs in 2.
  cases[2] = {"cyclic fp64", kVxClsidKwyMlModel, {}, kVxStateO, 1, 2};
  cases[2].list.AddText(0x02040141, "[%VXBOOTDIR%]Models/open.zrq", 256).AddU32(kVxParaTaskObjectId, kTaskId);

  uint32_t id = 0x03020010;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IVxObject* object = NewObject(c.classId, id++, c.name);
    // The fp64 class trial-loads at IP, when the list sets its path: one PS
    // and SP before the two below.
    ASSERT_EQ(StepTo(object, kVxStateP, &c.list), kVxOk);
    // Each round goes from state P up to the class's top state, predicts once and comes back to P,
    // so the second round has to load the container again.
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "first start" : "restart");
      // The first start needs no list, because the step to kVxStateP above already delivered it.
      // The restart hands the same list over again.
      ASSERT_EQ(StepTo(object, c.top, start == 0 ? nullptr : &c.list), kVxOk);
      double out = 0;
      if (c.top == kVxStateS) {
        vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(object, kVxIidMlPrediction);
        ASSERT_EQ(p->Predict(in, 3, 70, &out, 1, 70, 0, 0), kVxOk);
      } else {
        double* input = nullptr;
        double* output = nullptr;
        // 24 bytes are the 3 input doubles, 8 the single output. The areas are mapped anew in each
        // round and unmapped before the object goes down.
        ASSERT_EQ(host_.Framework().MapDataArea(object, c.inputArea, 0, 24, reinterpret_cast<void**>(&input)), kVxOk);
        ASSERT_EQ(host_.Framework().MapDataArea(object, c.outputArea, 0, 8, reinterpret_cast<void**>(&output)),
                  kVxOk);
        std::memcpy(input, in, sizeof(in));
        ASSERT_EQ(task_->RunCycles(1), kVxOk);
        out = *output;
        host_.Framework().UnmapDataArea(object, c.outputArea, output);
        host_.Framework().UnmapDataArea(object, c.inputArea, input);
      }
      EXPECT_NEAR(out, expected, 1e-12);
      ASSERT_EQ(StepTo(object, kVxStateP), kVxOk);  // down to 2: SP releases the model
    }
    uint8_t read_back[64];
    uint32_t size = sizeof(read_back);
    // Only the prediction-interface class was given parameter 0x11. Having kept the password for
    // the restart, it must still read back as zeros.
    if (c.classId == kVxClsidMlModel) {
      ASSERT_EQ(host_.Framework().ReadParameter(object, 0x11, read_back, &size), kVxOk);
      EXPECT_EQ(std::vector<uint8_t>(read_back, read_back + 64), std::vector<uint8_t>(64, 0));
    }
    EXPECT_EQ(StepTo(object, kVxStateI), kVxOk);
    EXPECT_EQ(task_->FailedCalls(), 0u);
  }
  EXPECT_EQ(task_->ModuleCount(), 0u);
  for (const auto& t : host_.Server().Traces()) EXPECT_EQ(t.text.find("Tr0ub4dor"), std::string::npos) << t.text;
  for (const auto& e : Events()) EXPECT_EQ(e.source.find("Tr0ub4dor"), std::string::npos);
}

// Runs the same pair twice, stopping A first and then B first. The two models differ, so the
// survivor's answer also shows that it still uses its own model.
TEST_F(ModuleEndToEndTest, TwoObjectsShutDownInEitherOrder) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "a.xml");
  CopyModel("mlp/mlp_classifier_logistic_binary.xml", "b.xml");
  const Cases a = ReadCases("mlp/mlp_regressor_tanh.cases.txt");
  const Cases b = ReadCases("mlp/mlp_classifier_logistic_binary.cases.txt");
  for (bool first_a : {true, false}) {
    SCOPED_TRACE(first_a ? "A first" : "B first");
    IVxObject* oa = NewObject(kVxClsidMlModel, 0x03020001, "A");
    IVxObject* ob = NewObject(kVxClsidMlModel, 0x03020002, "B");
    vxhost::InitParaListBuilder la = ModelList("[%VXBOOTDIR%]Models/a.xml");
    vxhost::InitParaListBuilder lb = ModelList("[%VXBOOTDIR%]Models/b.xml");
    ASSERT_EQ(StepTo(oa, kVxStateO, &la), kVxOk);
    ASSERT_EQ(StepTo(ob, kVxStateO, &lb), kVxOk);
    EXPECT_EQ(parent_->ChildCount(), 2u);
    IVxObject* first = first_a ? oa : ob;
    IVxObject* second = first_a ? ob : oa;
    // Follows second: when B stops first, A is the one left, and its fixture supplies the input
    // and the expected value.
    const Cases& remaining = first_a ? b : a;
    EXPECT_EQ(StepTo(first, kVxStateI), kVxOk);
    // The first PI ends the log file for both; the other object's model
    // still answers.
    vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(second, kVxIidMlPrediction);
    std::vector<double> out(remaining.outputs);
    EXPECT_EQ(p->Predict(remaining.in.data(), remaining.inputs, 70, out.data(), remaining.outputs, 70, 0, 0), kVxOk);
    EXPECT_NEAR(out[0], remaining.out[0], 1e-12);
    p.Reset();
    EXPECT_EQ(StepTo(second, kVxStateI), kVxOk);
    EXPECT_EQ(parent_->ChildCount(), 0u);
    // Left registered: the event logger, the real-time system, the parent and the task.
    EXPECT_EQ(host_.Server().RegisteredIds().size(), 4u);
    // The next round creates its two objects under the same ids.
    objects_.clear();
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("Shutting down logging system."), std::string::npos);
}

// The first PI ends the log file and the message log for every object, but
// the objects still running keep logging: into the log the next object
// creates, under the lock, which goes with the last PI.
TEST_F(ModuleEndToEndTest, ObjectsStillRunningLogUnderTheLockAfterAnotherPi) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "a.xml");
  const Cases a = ReadCases("mlp/mlp_regressor_tanh.cases.txt");
  IVxObject* oa = NewObject(kVxClsidMlModel, 0x03020001, "A");
  IVxObject* ob = NewObject(kVxClsidMlModel, 0x03020002, "B");
  vxhost::InitParaListBuilder la = ModelList("[%VXBOOTDIR%]Models/a.xml");
  // Two concurrency ids, one for each thread that calls B below.
  vxhost::InitParaListBuilder lb = ModelList("[%VXBOOTDIR%]Models/a.xml", -1, -1, 1, 2);
  ASSERT_EQ(StepTo(oa, kVxStateO, &la), kVxOk);
  ASSERT_EQ(StepTo(ob, kVxStateO, &lb), kVxOk);
  ASSERT_EQ(StepTo(oa, kVxStateI), kVxOk);
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 1);

  vxhost::VxRef<IVxMlPrediction> p = Query<IVxMlPrediction>(ob, kVxIidMlPrediction);
  // Holds both threads at the start line until the main thread is about to create C, so that their
  // errors fall into the time when the message log is made anew.
  std::atomic<bool> go{false};
  std::vector<std::thread> tasks;
  for (uint32_t id = 0; id < 2; ++id) {
    tasks.emplace_back([&, id] {
      while (!go.load()) {
      }
      double y = 0;
      // A sample one value short: the engine logs an error every time.
      for (int i = 0; i < 300; ++i) {
        // All 300 calls are meant to fail. An error result proves that the call was refused in an
        // orderly way while the log changed underneath it.
        EXPECT_EQ(p->Predict(a.in.data(), a.inputs - 1, 70, &y, 1, 70, 0, id), kVxErrInvalidArg);
      }
    });
  }
  go.store(true);
  IVxObject* oc = NewObject(kVxClsidMlModel, 0x03020003, "C");  // makes the new message log
  vxhost::InitParaListBuilder lc = ModelList("[%VXBOOTDIR%]Models/a.xml");
  for (int i = 0; i < 20; ++i) {
    // EXPECT and not ASSERT: ASSERT would return from the test with the threads still joinable,
    // and destroying a joinable std::thread ends the process.
    EXPECT_EQ(StepTo(oc, kVxStateS, &lc), kVxOk);
    EXPECT_EQ(StepTo(oc, kVxStateP), kVxOk);
  }
  // The threads use p by reference, so they must be finished before it is reset.
  for (auto& t : tasks) t.join();
  p.Reset();
  EXPECT_EQ(StepTo(oc, kVxStateI), kVxOk);
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 1);  // B still runs
  EXPECT_EQ(StepTo(ob, kVxStateI), kVxOk);
  EXPECT_EQ(host_.Rt().LiveCriticalSections(), 0);
}

}  // namespace
}  // namespace vxml_test

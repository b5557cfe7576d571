// zorva_wrapper_prediction_test.cpp - the prediction wrapper: its tables,
// the model file at PS, the control-program methods with their events, the
// result mapping of predictions and the bytes they zero, and custom
// attributes. Run through the prediction-interface class built into this
// program, on our host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VxMachineLearningModel/vx_machine_learning_model.h"
#include "VxMachineLearningModel/zorva_wrapper_prediction.h"
#include "module_test_host.h"
#include "support/host_allocator_guard.h"

namespace vxml_test {
namespace {

using W = CZorvaWrapperPrediction;

constexpr uint32_t kObjectId = 0x03020001;
// mlp_regressor_tanh: 3 inputs, 1 output; its first reference sample.
const double kSample[3] = {1.1940916936016248, -2.2086315836172687, 0.8738909760685964};
// Predictions in this program are compared with this value to within 1e-12, so an engine or format
// change that shifts the result in a late digit still fails the tests.
constexpr double kSampleOutput = 0.23907296333685257;

// The extension starts after the last dot, but only if that dot follows the last separator. In
// "[%VXBOOTDIR%]models.v2/net" the dot belongs to a folder, so the result is empty, and a
// backslash separates folders just as a slash does. Case is kept here: "ZRQ" stays "ZRQ", and the
// choice of loader has to ignore it.
TEST(WrapperTablesTest, ModelFileExtension) {
  struct Case {
    const char* path;
    const char* extension;
  };
  const Case cases[] = {
      {"[%VXBOOTDIR%]Models/net.ZRQ", "ZRQ"},
      {"[%VXBOOTDIR%]models.v2/net", ""},
      {"[%VXBOOTDIR%]models.v2\\net", ""},
      {"Models/net.tar.xml", "xml"},
      {"Models/net.", ""},
      {"net.onnx", "onnx"},
      {".xml", "xml"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(W::ModelFileExtension(c.path).CStr(), c.extension) << c.path;
  EXPECT_STREQ(W::ModelFileExtension(nullptr).CStr(), "");
  // A 5000-character extension comes back with a count of 4096, so the result is bounded whatever
  // the length of the path.
  const std::string long_path = "a." + std::string(5000, 'x');
  EXPECT_EQ(W::ModelFileExtension(long_path.c_str()).Count(), 4096u);
}

TEST(WrapperTablesTest, TraceLevelToEventFilter) {
  // Inside the range 0 to 4 the filter is 4 minus the level, so level 3 gives filter 1. A level
  // outside the range, such as 7 or -1, gives filter 0, which blocks nothing.
  const int32_t levels[] = {0, 1, 2, 3, 4, 7, -1};
  const int16_t filters[] = {4, 3, 2, 1, 0, 0, 0};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(W::EventFilterForTraceLevel(levels[i]), filters[i]) << levels[i];
  // Filter f lets severities f to 4 pass; 0 lets every one pass.
  for (int16_t f = 0; f <= 4; ++f) {
    for (uint32_t severity = 0; severity <= 4; ++severity) {
      EXPECT_EQ(W::EventPasses(f, severity), severity >= static_cast<uint32_t>(f)) << f << "/" << severity;
    }
  }
}

// Codes 13, 21 and 27 are singled out, and every other code from 1 to 40 falls to event 5. The
// event never depends on the by-reference flag. The result does so from code 33 on: 33 gives
// kVxErrGeneral by id but kVxErrFloatingPointWarning by reference.
TEST(WrapperTablesTest, PredictionCodeMapping) {
  for (mlReturnCode code = 1; code <= 40; ++code) {
    uint32_t event = 0, event_ref = 0;
    const VxResult by_id = W::MapPredictionCode(code, false, &event);
    const VxResult by_ref = W::MapPredictionCode(code, true, &event_ref);
    SCOPED_TRACE(code);
    EXPECT_EQ(event, event_ref);
    if (code == 13) {
      EXPECT_EQ(event, 7u);
      EXPECT_EQ(by_id, kVxErrInvalidArg);
      EXPECT_EQ(by_ref, kVxErrInvalidArg);
    } else if (code == 21 || code == 27) {
      EXPECT_EQ(event, code == 21 ? 8u : 15u);
      EXPECT_EQ(by_id, kVxErrInvalidData);
      EXPECT_EQ(by_ref, kVxErrInvalidData);
    } else {
      EXPECT_EQ(event, 5u);
      EXPECT_EQ(by_id, kVxErrGeneral);
      // Floating-point warnings keep their own code by reference only.
      EXPECT_EQ(by_ref, code >= 33 ? kVxErrFloatingPointWarning : kVxErrGeneral);
    }
  }
}

class WrapperTest : public ModuleHostTest {
 protected:
  // A prediction-interface object at state 4 with `path`; the result of PS.
  VxResult Load(const std::string& path, int32_t trace_level = 7, int32_t inputs = -1, int32_t outputs = -1,
                uint16_t concurrency = 1) {
    // Assigning here replaces the object of an earlier Load, so a test that loads twice should
    // first step the old one down to state I.
    object_ = Create(kVxClsidMlModel, kObjectId);
    vxhost::InitParaListBuilder list = ModelList(path, inputs, outputs, 1, concurrency);
    // The default level 7 maps to filter 0, so unless a test lowers it every severity is reported.
    // The defaults of -1 for inputs and outputs leave the model's dimensions unchecked.
    list.AddI32(kVxParaTraceLevel, trace_level);
    const VxResult r = StepTo(object_.Get(), kVxStateS, &list);
    // The interface is fetched even when PS failed, because tests go on to call methods on an
    // object without a model and check how they refuse.
    p_ = Query<IVxMlPrediction>(object_.Get(), kVxIidMlPrediction);
    // The events of PS itself are dropped here, so a test sees just what its own calls report. A
    // test that wants the events of PS has to create and step the object itself.
    host_.Events().Clear();
    return r;
  }
  // The interface reference goes first, then the object is stepped down and released, and the host
  // is torn down last because the object still uses it until then. Tests may have reset object_
  // already, hence the check. Some leave it in state I, so stepping to a state already reached
  // must return kVxOk.
  void TearDown() override {
    p_.Reset();
    if (object_) {
      EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    }
    object_.Reset();
    ModuleHostTest::TearDown();
  }
  // The cast is unchecked. It relies on object_ being non-null and created from kVxClsidMlModel,
  // and the returned reference is valid only as long as that object lives.
  CZorvaWrapperPrediction& Wrapper() { return static_cast<CVxModuleObject*>(object_.Get())->Wrapper(); }
  // Each event becomes its id, a space and its source, in the order reported, for example "7 VX3
  // Machine Learning (Predict)". Comparing whole vectors thus checks the count and the order of
  // events as well as their content.
  std::vector<std::string> Sources() {
    std::vector<std::string> s;
    for (const auto& e : Events()) s.push_back(std::to_string(e.eventId) + " " + e.source);
    return s;
  }

  vxhost::VxRef<IVxObject> object_;
  vxhost::VxRef<IVxMlPrediction> p_;
};

TEST_F(WrapperTest, LoadsAnXmlModelAndPredicts) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.XML");
  // The folder placeholder is in lower case and the extension in upper case, so both must be
  // matched without regard to case. The expected dimensions 3 and 1 agree with the model, so the
  // check in PS passes.
  ASSERT_EQ(Load("[%vxbootdir%]Models/net.XML", 7, 3, 1), kVxOk);
  double y = 0;
  // Type 70 goes with double buffers and type 60 with float buffers throughout these tests. The
  // last argument is the concurrency id, which starts at 0.
  EXPECT_EQ(p_->Predict(kSample, 3, 70, &y, 1, 70, 0, 0), kVxOk);
  EXPECT_NEAR(y, kSampleOutput, 1e-12);
  uint32_t dim = 0;
  EXPECT_EQ(p_->GetInputDim(&dim), kVxOk);
  EXPECT_EQ(dim, 3u);
  EXPECT_EQ(p_->GetOutputDim(&dim), kVxOk);
  EXPECT_EQ(dim, 1u);
  EXPECT_EQ(p_->GetMaxConcurrency(&dim), kVxOk);
  EXPECT_EQ(dim, 1u);
  // The log quotes the path as it was given, placeholder included, and not the resolved host path.
  const std::string log = LogText();
  EXPECT_NE(log.find("VxMachineLearningModel (PS): Read model file '[%vxbootdir%]Models/net.XML', length "),
            std::string::npos);
  EXPECT_NE(log.find("VxMachineLearningModel (PS): Initialization completed"), std::string::npos);
}

TEST_F(WrapperTest, PredictionsAllocateNothing) {
  CopyModel("mlp/mlp_classifier_tanh_softmax.xml", "net.xml");
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxOk);
  const double in[4] = {5.1, 3.5, 1.4, 0.2};
  double out[3];
  float in32[4] = {5.1f, 3.5f, 1.4f, 0.2f};
  float out32[3];
  // This call comes before the counter is reset, so whatever it allocates is not counted. It
  // covers the double path alone: the float call in the loop has no warm-up, and even its first
  // run must allocate nothing.
  ASSERT_EQ(p_->Predict(in, 4, 70, out, 3, 70, 0, 0), kVxOk);  // warm-up
  VxMemTest_ResetPeak();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(p_->Predict(in, 4, 70, out, 3, 70, 0, 0), kVxOk);
    ASSERT_EQ(p_->Predict(in32, 4, 60, out32, 3, 60, 0, 0), kVxOk);
  }
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
}

TEST_F(WrapperTest, ZrqContainerByItsExtensionWithoutCase) {
  // The container is built from the same XML fixture, so the prediction must equal the one from
  // the plain document. The upper-case extension must still select the container format.
  WriteModel("net.ZRQ", XmlToZrq(ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml")), ""));
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.ZRQ"), kVxOk);
  double y = 0;
  EXPECT_EQ(p_->Predict(kSample, 3, 70, &y, 1, 70, 0, 0), kVxOk);
  EXPECT_NEAR(y, kSampleOutput, 1e-12);
}

// The password serves every PS until PI: a restart (SP, PS) loads the
// encrypted container again; PI wipes it.
TEST_F(WrapperTest, PasswordServesARestartUntilPi) {
  WriteModel("net.zrq", XmlToZrq(ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml")), "s3cret"));
  object_ = Create(kVxClsidMlModel, kObjectId);
  auto* model = static_cast<CVxMachineLearningModel*>(object_.Get());
  vxhost::InitParaListBuilder list = ModelList("[%VXBOOTDIR%]Models/net.zrq");
  list.AddText(0x11, "s3cret", 64);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateS, &list), kVxOk);
  p_ = Query<IVxMlPrediction>(object_.Get(), kVxIidMlPrediction);
  // Each pass predicts with the model of the latest PS, then goes through SP and PS again, so the
  // container is decrypted four times in all with a password that was passed in once. The
  // interface fetched before the loop must stay usable across these restarts.
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    double y = 0;
    EXPECT_EQ(p_->Predict(kSample, 3, 70, &y, 1, 70, 0, 0), kVxOk);
    EXPECT_NEAR(y, kSampleOutput, 1e-12);
    ASSERT_EQ(StepTo(object_.Get(), kVxStateP), kVxOk);
    // Checked in state P, after SP has run and before the next PS needs the password. Wiping it in
    // SP would make the following PS fail on the encrypted container.
    EXPECT_TRUE(model->HoldsPassword());
    ASSERT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
  }
  ASSERT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
  EXPECT_FALSE(model->HoldsPassword());
}

TEST_F(WrapperTest, ModelFilesThatDoNotLoad) {
  struct Case {
    const char* name;
    const char* file;  // written below Boot/, "" for none
    const char* content;
    const char* path;
    VxResult result;
    const char* logged;
  };
  // The cases keep a bare pointer into this string, so it must outlive the table and stay
  // unmodified.
  const std::string xml = ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml"));
  // The results separate three stages of PS. A path that cannot be resolved or found gives
  // kVxErrNotFound or kVxErrAccessDenied. A file whose format cannot be told, or whose content
  // does not form a model, gives kVxErrInvalidData.
  const Case cases[] = {
      {"no extension", "Models/models.v2/net", xml.c_str(), "[%VXBOOTDIR%]Models/models.v2/net", kVxErrInvalidData,
       "Could not identify the model data format, should be XML or ZRQ."},
      {"onnx", "Models/net.onnx", "onnx bytes", "[%VXBOOTDIR%]Models/net.onnx", kVxErrInvalidData,
       "VxMachineLearningModel (PS): Initialization of model failed."},
      {"missing file", "", "", "[%VXBOOTDIR%]Models/none.xml", kVxErrNotFound,
       "VxMachineLearningModel (PS): Could not retrieve status of model file '[%VXBOOTDIR%]Models/none.xml'."},
      {"outside the root", "", "", "../../etc/passwd.xml", kVxErrAccessDenied, "Could not retrieve status"},
      {"truncated document", "Models/cut.xml", "<?xml version=\"1.0\"?><Zorva_XML_File><MachineLearningModel",
       "[%VXBOOTDIR%]Models/cut.xml", kVxErrInvalidData, "Initialization of model failed."},
      {"empty file", "Models/empty.xml", "", "[%VXBOOTDIR%]Models/empty.xml", kVxErrInvalidData,
       "Initialization of model failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file[0] != '\0') root_.WriteFile(std::string("Boot/") + c.file, c.content);
    EXPECT_EQ(Load(c.path), c.result);
    uint32_t state = 0;
    object_->GetObjState(&state);
    EXPECT_EQ(state, kVxStateP);
    EXPECT_NE(LogText().find(c.logged), std::string::npos);
    // Without a model every method answers 0x98110718 with event 6.
    uint32_t dim = 7;
    EXPECT_EQ(p_->GetInputDim(&dim), kVxErrNotReady);
    // A query without a model reports a single event that carries the method's name. Failed
    // predictions report two, as the tests further down show.
    EXPECT_EQ(Sources(), std::vector<std::string>{"6 VX3 Machine Learning (GetInputDim)"});
    EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    object_.Reset();
  }
}

TEST_F(WrapperTest, FileOfOneGibibyteIsRefusedBeforeItIsRead) {
  root_.MakeFolders("Boot/Models");
  const int fd = open(root_.At("Boot/Models/huge.xml").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The size is 0x40000000, or 1,073,741,824 bytes. Extending the empty file by ftruncate gives it
  // that length without writing data.
  ASSERT_EQ(ftruncate(fd, 0x40000000), 0);  // sparse: no disk used
  close(fd);
  host_.Files().ClearOpens();
  EXPECT_EQ(Load("[%VXBOOTDIR%]Models/huge.xml"), kVxErrInvalidValue);
  size_t opens = 0;
  // Opens are recorded relative to the boot folder, so "Boot/" is missing from the path compared
  // here. Each match adds one to the count.
  for (const auto& o : host_.Files().Opens()) opens += o.path == "Models/huge.xml";
  EXPECT_EQ(opens, 1u);  // the size was asked for, the file never read
  EXPECT_NE(LogText().find("Specified model file '[%VXBOOTDIR%]Models/huge.xml' has an invalid file size."),
            std::string::npos);
  EXPECT_EQ(host_.Files().OpenHandles(), 1u);  // the log file's
  EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
  EXPECT_EQ(host_.Files().OpenHandles(), 0u);
}

TEST_F(WrapperTest, ModelFileDeliveredInPiecesOrCutShort) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  // A read may deliver less than was asked for, so PS has to keep reading until the whole size has
  // arrived. If it took the first piece for the whole file, the model would not parse.
  host_.Files().ShortReads(4, 1000);  // pieces: still the whole file
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxOk);
  EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
  host_.Files().ShortReads(1000, 0);  // the file ends before its size
  // A file that ends early gives kVxErrIo, not the kVxErrInvalidData of a truncated document: the
  // missing bytes are noticed before the content is parsed.
  EXPECT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxErrIo);
  EXPECT_NE(LogText().find("Could not read data in model file '[%VXBOOTDIR%]Models/net.xml'."), std::string::npos);
  host_.Files().ClearFaults();
  EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
  EXPECT_EQ(host_.Files().OpenHandles(), 0u);
}

TEST_F(WrapperTest, ExpectedDimensionsAndConcurrencyAreChecked) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  struct Case {
    int32_t inputs, outputs;
    uint16_t concurrency;
    VxResult result;
  };
  // A negative expectation means "do not check", which is why -5 and -1 load. Zero is a real
  // expectation and fails against the model's 3 inputs. The maximum concurrency must be at least
  // 1, and 4 is accepted as well.
  const Case cases[] = {{3, 1, 1, kVxOk},      {-5, -1, 1, kVxOk},           {4, 1, 1, kVxErrInvalidData},
                        {3, 2, 1, kVxErrInvalidData}, {0, 1, 1, kVxErrInvalidData}, {3, 1, 0, kVxErrInvalidData},
                        {3, 1, 4, kVxOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputs << " " << c.outputs << " " << c.concurrency);
    EXPECT_EQ(Load("[%VXBOOTDIR%]Models/net.xml", 7, c.inputs, c.outputs, c.concurrency), c.result);
    EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    object_.Reset();
  }
}

TEST_F(WrapperTest, FailedPredictionZeroesTheOutputBytesOfItsType) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml", 7, -1, -1, 2), kVxOk);
  struct Case {
    uint8_t type;
    size_t zeroed;  // bytes of 4 outputs
  };
  // The bytes zeroed are the requested output count times the element size of the output type:
  // type 20 takes 2 bytes, so 4 outputs make 8. Type 99 has no element size here and nothing is
  // touched.
  const Case cases[] = {{10, 4}, {20, 8}, {30, 16}, {40, 32}, {60, 16}, {70, 32}, {99, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(+c.type);
    std::vector<uint8_t> out(40, 0xEE);
    // Two inputs for a three-input model: refused by the engine.
    EXPECT_LT(p_->Predict(kSample, 2, 70, out.data(), 4, c.type, 0, 0), 0);
    // The buffer holds 40 bytes and the widest case clears 32, so at least 8 marker bytes remain
    // behind the output to reveal a write past its end.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i < c.zeroed ? 0 : 0xEE) << i;
  }
  struct Call {
    const char* name;
    uint32_t inputs;
    uint8_t input_type;
    uint32_t concurrency_id;
    bool by_reference;
    VxResult result;
    std::vector<std::string> events;
  };
  // Each refusal leaves two events: one with the method's name, whose id depends on the error,
  // then event 5 with the plain source. The model was loaded with concurrency 2, so ids 0 and 1
  // are valid and 2 is the first one refused. The same unknown input type gives kVxErrInvalidArg
  // by id but kVxErrInvalidData by reference.
  const Call calls[] = {
      {"wrong count", 2, 70, 0, false, kVxErrInvalidArg,
       {"7 VX3 Machine Learning (Predict)", "5 VX3 Machine Learning"}},
      {"concurrency id beyond the maximum", 3, 70, 2, false, kVxErrInvalidArg,
       {"7 VX3 Machine Learning (Predict)", "5 VX3 Machine Learning"}},
      {"composite input refused by the engine", 3, 99, 0, false, kVxErrInvalidArg,
       {"7 VX3 Machine Learning (Predict)", "5 VX3 Machine Learning"}},
      {"unknown input type", 3, 50, 0, false, kVxErrInvalidArg,
       {"7 VX3 Machine Learning (Predict)", "5 VX3 Machine Learning"}},
      {"unknown input type by reference", 3, 50, 0, true, kVxErrInvalidData,
       {"8 VX3 Machine Learning (PredictRef)", "5 VX3 Machine Learning"}},
      {"no distributor to refer to", 3, 70, 0, true, kVxErrGeneral,
       {"5 VX3 Machine Learning (PredictRef)", "5 VX3 Machine Learning"}},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    host_.Events().Clear();
    double y = 5;
    const VxResult r = c.by_reference ? p_->PredictRef(kSample, c.inputs, c.input_type, &y, 1, 70, "engine", 0)
                                      : p_->Predict(kSample, c.inputs, c.input_type, &y, 1, 70, 0, c.concurrency_id);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(Sources(), c.events);
  }
  // Null buffers are refused before anything is written.
  host_.Events().Clear();
  double y = 5;
  EXPECT_EQ(p_->Predict(nullptr, 3, 70, &y, 1, 70, 0, 0), kVxErrInvalidArg);
  // Unlike a prediction the engine refuses, a null argument leaves the output as it was: y keeps
  // its 5 instead of becoming 0.
  EXPECT_EQ(y, 5);
  EXPECT_EQ(p_->PredictRef(kSample, 3, 70, nullptr, 1, 70, "e", 0), kVxErrInvalidArg);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"7 VX3 Machine Learning (Predict)", "5 VX3 Machine Learning",
                                                 "7 VX3 Machine Learning (PredictRef)", "5 VX3 Machine Learning"}));
  // The second concurrency id works.
  EXPECT_EQ(p_->Predict(kSample, 3, 70, &y, 1, 70, 0, 1), kVxOk);
  EXPECT_NEAR(y, kSampleOutput, 1e-12);
}

TEST_F(WrapperTest, QueriesAndTheirRefusals) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxOk);
  char name[32];
  uint32_t length = 0;
  // The name has 18 characters, so 19 is the smallest buffer that works. With 18 the call fails
  // but still stores the length without the zero, so a caller can size a second attempt. Setting
  // length to 0 in between shows that the failing call really writes it.
  EXPECT_EQ(p_->GetModelName(name, 19, &length), kVxOk);  // "mlp_neural_network" and its zero
  EXPECT_STREQ(name, "mlp_neural_network");
  EXPECT_EQ(length, 18u);
  length = 0;
  EXPECT_EQ(p_->GetModelName(name, 18, &length), kVxErrInvalidArg);
  EXPECT_EQ(length, 18u);

  bool yes = false;
  EXPECT_EQ(p_->CheckSupportedIODataTypes(70, 60, &yes), kVxOk);
  EXPECT_TRUE(yes);
  // A known type that the model does not support is a valid question with the answer false. An
  // unknown type such as 71 is an error and reports an event.
  EXPECT_EQ(p_->CheckSupportedIODataTypes(99, 70, &yes), kVxOk);
  EXPECT_FALSE(yes);
  EXPECT_EQ(p_->CheckPreferredIODataTypes(70, 70, &yes), kVxOk);
  EXPECT_TRUE(yes);
  EXPECT_EQ(p_->CheckPreferredIODataTypes(60, 60, &yes), kVxOk);
  EXPECT_FALSE(yes);  // the fp64 engine converts fp32
  EXPECT_EQ(p_->CheckSupportedIODataTypes(70, 71, &yes), kVxErrInvalidArg);

  int32_t engine = -1;
  EXPECT_EQ(p_->GetEngineIdFromRef("engine", &engine), kVxErrInvalidArg);
  EXPECT_EQ(p_->SetActiveEngineOptions(nullptr), kVxErrInvalidArg);  // no event
  // The closing brace is missing, so the options cannot be parsed and the call is refused with
  // event 7. The null pointer before it gives the same result but no event, which is why five
  // refusals in this test leave four events.
  EXPECT_EQ(p_->SetActiveEngineOptions("{\"allow_FMA\": true"), kVxErrInvalidArg);
  EXPECT_EQ(p_->SetActiveEngineOptions("{\"allow_FMA\": false}"), kVxOk);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"7 VX3 Machine Learning (GetModelName)",
                                                 "7 VX3 Machine Learning (CheckSupportedIODataTypes)",
                                                 "7 VX3 Machine Learning (GetEngineIdFromRef)",
                                                 "7 VX3 Machine Learning (SetActiveEngineOptions)"}));
}

TEST_F(WrapperTest, CustomAttributesByPath) {
  // The prefix of an XML attribute gives its type and is not part of the name used to look it up:
  // int64_big is read as "big". A slash descends into a child element, so "Sub/x" finds int32_x
  // inside Sub.
  WriteModel("attributes.xml",
             WithCustomAttributes("mlp/mlp_regressor_tanh.xml",
                                  "<CustomAttributes str_name=\"abcdef\" int64_big=\"-5\" int8_small=\"7\" "
                                  "bool_flag=\"true\" fp64_gain=\"2.5\" fp32_half=\"0.5\" "
                                  "arrfp64_vec=\"1.5,2.5,3.5\" arrint16_ids=\"1,2,3,4\" arrbool_bits=\"true,false\">"
                                  "<Sub int32_x=\"9\" /></CustomAttributes>"));
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/attributes.xml"), kVxOk);

  struct Scalar {
    const char* name;
    char kind;  // b, i, f
    VxResult result;
    double value;
  };
  // Widths convert within a kind, so an int8 or int32 reads as int64 and an fp32 as fp64. Kinds do
  // not convert: the integer "big" cannot be read as fp64, nor the flag as an integer.
  const Scalar scalars[] = {
      {"flag", 'b', kVxOk, 1},    {"name", 'b', kVxErrInvalidArg, 0}, {"big", 'i', kVxOk, -5},
      {"small", 'i', kVxOk, 7},   {"gain", 'i', kVxErrInvalidArg, 0}, {"flag", 'i', kVxErrInvalidArg, 0},
      {"Sub/x", 'i', kVxOk, 9},   {"gain", 'f', kVxOk, 2.5},          {"half", 'f', kVxOk, 0.5},
      {"big", 'f', kVxErrInvalidArg, 0}, {"missing", 'f', kVxErrInvalidArg, 0}, {"Sub/y", 'b', kVxErrInvalidArg, 0},
  };
  for (const Scalar& s : scalars) {
    SCOPED_TRACE(testing::Message() << s.name << " as " << s.kind);
    // The variables start with values that differ from the failure results, so a failing call that
    // forgot to clear its output would be caught.
    bool b = true;
    int64_t i = 99;
    double f = 99;
    double got = 0;
    VxResult r = kVxOk;
    if (s.kind == 'b') {
      r = p_->GetCustomAttribute_bool(s.name, &b);
      got = b;
    } else if (s.kind == 'i') {
      r = p_->GetCustomAttribute_int64(s.name, &i);
      got = static_cast<double>(i);
    } else {
      r = p_->GetCustomAttribute_fp64(s.name, &f);
      got = f;
    }
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(got, s.value);  // false, 0 or 0.0 on failure
  }

  char text[4];
  uint32_t length = 99;
  // A buffer that is too small is not an error here, unlike in GetModelName. The text is cut to 3
  // characters and a zero, and the length still reports all 6, so length >= buffer size tells the
  // caller of the cut. A null buffer of size 0 asks for the length alone.
  EXPECT_EQ(p_->GetCustomAttribute_str("name", text, sizeof(text), &length), kVxOk);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(p_->GetCustomAttribute_str("name", nullptr, 0, &length), kVxOk);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(p_->GetCustomAttribute_str("big", text, sizeof(text), &length), kVxErrInvalidArg);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(text, "");

  struct Array {
    const char* name;
    uint32_t buffer_size;
    VxResult result;
    uint8_t type;
    uint32_t count;
    uint32_t bytes;
  };
  // The byte count is the element count times the element size: 3 doubles make 24, so 24 just fits
  // and 23 is refused. A refusal for size still sets type and count, from which the caller can
  // work out the needed size, and leaves the bytes at 0. A scalar number reads as an array of one,
  // while strings and bool arrays are refused.
  const Array arrays[] = {
      {"vec", 64, kVxOk, 70, 3, 24},
      {"vec", 24, kVxOk, 70, 3, 24},
      {"vec", 23, kVxErrBufferTooSmall, 70, 3, 0},
      {"vec", 0, kVxErrGeneral, 70, 3, 0},  // no buffer
      {"ids", 64, kVxOk, 20, 4, 8},
      {"big", 64, kVxOk, 40, 1, 8},
      {"half", 64, kVxOk, 60, 1, 4},
      {"name", 64, kVxErrGeneral, 0, 0, 0},
      {"bits", 64, kVxErrGeneral, 0, 0, 0},
      {"nothing", 64, kVxErrInvalidArg, 0, 0, 0},
  };
  for (const Array& a : arrays) {
    SCOPED_TRACE(testing::Message() << a.name << " into " << a.buffer_size);
    std::vector<uint8_t> buffer(64, 0xEE);
    uint8_t type = 0xFF;
    uint32_t count = 99, bytes = 99;
    EXPECT_EQ(p_->GetCustomAttribute_array(a.name, &type, a.buffer_size != 0 ? buffer.data() : nullptr,
                                           a.buffer_size, &count, &bytes),
              a.result);
    EXPECT_EQ(type, a.type);
    EXPECT_EQ(count, a.count);
    EXPECT_EQ(bytes, a.bytes);
  }
  std::vector<double> vec(3);
  uint8_t type = 0;
  uint32_t count = 0;
  // The byte count is optional, so null is accepted for it.
  ASSERT_EQ(p_->GetCustomAttribute_array("vec", &type, vec.data(), 24, &count, nullptr), kVxOk);
  EXPECT_EQ(vec, (std::vector<double>{1.5, 2.5, 3.5}));

  std::vector<std::string> sources;
  for (const auto& e : Events()) sources.push_back(std::to_string(e.eventId));
  // Missing or mistyped attributes: 7; too small: 9; no buffer or an
  // attribute of no array type: 16.
  EXPECT_EQ(sources, (std::vector<std::string>{"7", "7", "7", "7", "7", "7", "7", "9", "16", "16", "16", "7"}));
}

TEST_F(WrapperTest, EventSourcesFilterAndLastMessage) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml", 3), kVxOk);  // filter 1
  CZorvaWrapperPrediction& w = Wrapper();
  EXPECT_EQ(w.EventFilter(), 1);
  // Severity 0 is below filter 1, so the event is dropped, yet the call returns kVxOk: a filtered
  // event is not a failure. The last argument, when true, bypasses the filter, as the next call
  // shows.
  EXPECT_EQ(w.ReportEvent(17, 0, nullptr, false), kVxOk);  // dropped
  EXPECT_EQ(w.ReportEvent(17, 0, "forced", true), kVxOk);
  EXPECT_EQ(w.ReportEvent(5, 3, nullptr, false), kVxOk);
  const std::string long_name(300, 'n');
  EXPECT_EQ(w.ReportEvent(7, 4, long_name.c_str(), false), kVxOk);
  const auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].source, "VX3 Machine Learning (forced)");
  EXPECT_EQ(events[0].severity, 0u);
  EXPECT_EQ(events[1].source, "VX3 Machine Learning");
  // The source is cut at 255 characters. The opening "VX3 Machine Learning (" takes 22, which
  // leaves room for 233 of the 300 letters, and the closing bracket is lost.
  EXPECT_EQ(events[2].source, ("VX3 Machine Learning (" + long_name).substr(0, 255));
  EXPECT_TRUE(events[2].eventClass == kVxMlEventClass);
  ASSERT_EQ(events[2].arguments.size(), 1u);
  EXPECT_EQ(events[2].arguments[0].type, 4u);
  EXPECT_EQ(events[2].arguments[0].bytes.size(), 256u);  // the text and its zero

  IVxEventMessage* message = nullptr;
  ASSERT_EQ(p_->GetLastEventMessage(&message), kVxOk);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetEventId(), 7u);
  EXPECT_TRUE(message->IsSent());
  EXPECT_EQ(p_->GetLastEventMessage(nullptr), kVxErrPointer);

  // OS releases the event logger: nothing is reported afterwards.
  EXPECT_EQ(StepTo(object_.Get(), kVxStateO), kVxOk);
  EXPECT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
  EXPECT_FALSE(w.HasEventLogger());
  // Without a logger even a forced report fails. GetLastEventMessage still returns kVxOk but hands
  // out null, so its callers must check the pointer as well as the result.
  EXPECT_EQ(w.ReportEvent(9, 4, nullptr, true), kVxErrGeneral);
  ASSERT_EQ(p_->GetLastEventMessage(&message), kVxOk);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(host_.Events().PendingMessages(), 0u);
}

// The last event message is handed out without a reference for the
// caller. The wrapper keeps the 16 messages replaced last alive, so the one
// a caller holds outlives 16 further reports, also from another thread; the
// 17th releases it. OS releases them all, and so does destruction.
TEST_F(WrapperTest, LastEventMessageOutlivesSixteenReports) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxOk);  // PS sent event 17
  CZorvaWrapperPrediction& w = Wrapper();
  vxhost::EventLogger& logger = host_.Events();
  EXPECT_EQ(logger.LiveMessages(), 1u);
  IVxEventMessage* held = nullptr;
  ASSERT_EQ(p_->GetLastEventMessage(&held), kVxOk);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->AddRef(), 2u);  // the wrapper's reference and this one: none was added
  EXPECT_EQ(held->Release(), 1u);

  // Another thread reports 16 times while this one keeps reading the
  // message (ASan sees a read after its release).
  std::thread reporter([&] {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(w.ReportEvent(9, 4, nullptr, false), kVxOk);
  });
  bool right = true;
  // The results are gathered in one flag and checked after the join, so the reading loop runs
  // through without stopping while the other thread reports.
  for (int i = 0; i < 2000; ++i) right &= held->GetEventId() == 17u && held->IsSent();
  reporter.join();
  EXPECT_TRUE(right);
  EXPECT_EQ(held->GetEventId(), 17u);
  // The first of the 16 reports moves the held message among the kept ones, and the sixteenth
  // fills the last of the 16 places. With the current message that makes 17 alive.
  EXPECT_EQ(logger.LiveMessages(), 17u);  // the last and the 16 it replaced
  // The 17th report releases the oldest kept message, the held one.
  EXPECT_EQ(w.ReportEvent(9, 4, nullptr, false), kVxOk);
  // One message came and one went, so the count stays at 17. From here on held points to a
  // released message and must not be used.
  EXPECT_EQ(logger.LiveMessages(), 17u);
  IVxEventMessage* last = nullptr;
  ASSERT_EQ(p_->GetLastEventMessage(&last), kVxOk);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetEventId(), 9u);

  // OS releases every message.
  ASSERT_EQ(StepTo(object_.Get(), kVxStateO), kVxOk);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
  EXPECT_EQ(logger.LiveMessages(), 0u);
  ASSERT_EQ(p_->GetLastEventMessage(&last), kVxOk);
  EXPECT_EQ(last, nullptr);

  // Without OS (4 down to 1), destruction releases them.
  ASSERT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxOk);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Wrapper().ReportEvent(9, 4, nullptr, false), kVxOk);
  EXPECT_EQ(logger.LiveMessages(), 17u);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
  EXPECT_EQ(logger.LiveMessages(), 17u);
  // Both references have to go before the object is destroyed and lets go of its messages.
  // Dropping object_ alone would leave it alive through p_.
  p_.Reset();
  object_.Reset();
  EXPECT_EQ(logger.LiveMessages(), 0u);
}

// PS replaces the event logger but not the last message: with the filter
// dropping event 17, the message of the report before SP is still the last.
TEST_F(WrapperTest, LastEventMessageOutlivesAnotherPs) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml"), kVxOk);
  EXPECT_EQ(p_->GetInputDim(nullptr), kVxErrInvalidArg);  // event 7
  ASSERT_EQ(StepTo(object_.Get(), kVxStateP), kVxOk);
  const int32_t quiet = 0;
  // The level is written in state P, between SP and PS, so the next PS takes it up. Level 0 gives
  // filter 4, which stops event 17.
  ASSERT_EQ(host_.Framework().WriteParameter(object_.Get(), kVxParaTraceLevel, &quiet, 4), kVxOk);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
  // This shows that PS did obtain a logger, so event 7 being the last one is due to the filter and
  // not to a missing logger.
  EXPECT_TRUE(Wrapper().HasEventLogger());
  IVxEventMessage* message = nullptr;
  ASSERT_EQ(p_->GetLastEventMessage(&message), kVxOk);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->GetEventId(), 7u);
}

// The prediction interface answers in states 8 and 4, so calls that report
// events may run while OS releases the event logger.
TEST_F(WrapperTest, ReportsMayRunWhileOsReleasesTheEventLogger) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(Load("[%VXBOOTDIR%]Models/net.xml", 7, -1, -1, 2), kVxOk);
    // The object waits in state O before the threads start, so the step below to S is the OS
    // transition that the callers are meant to overlap.
    ASSERT_EQ(StepTo(object_.Get(), kVxStateO), kVxOk);
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (uint32_t id = 0; id < 2; ++id) {
      callers.emplace_back([&, id] {
        // Both callers spin until the flag is set, just before OS starts. Without this the first
        // one might finish its 100 calls before OS begins.
        while (!go.load()) {
        }
        double y = 0;
        for (int i = 0; i < 100; ++i) {
          p_->Predict(kSample, 2, 70, &y, 1, 70, 0, id);  // refused: reports two events
          // Not read: OS may release it meanwhile (only reports keep it).
          IVxEventMessage* last = nullptr;
          EXPECT_EQ(p_->GetLastEventMessage(&last), kVxOk);
        }
      });
    }
    go.store(true);
    EXPECT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
    // The callers use p_ and the wrapper, so they must end before the object is stepped down and
    // released.
    for (auto& c : callers) c.join();
    EXPECT_FALSE(Wrapper().HasEventLogger());
    EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    p_.Reset();
    object_.Reset();  // releases the messages stored after OS, if any
    EXPECT_EQ(host_.Events().PendingMessages(), 0u);
    EXPECT_EQ(host_.Events().LiveMessages(), 0u);
  }
}

TEST_F(WrapperTest, PsReportsItsOutcomeThroughTheFilter) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "net.xml");
  struct Case {
    int32_t trace_level;
    const char* path;
    std::vector<std::string> events;
  };
  // Event 17 is dropped already at level 3, that is filter 1, so its severity is 0. Event 6 passes
  // at level 1, filter 3, but not at level 0, filter 4, so its severity is 3. A failing PS reports
  // twice, first with the method's name and then without.
  const Case cases[] = {
      {0, "[%VXBOOTDIR%]Models/net.xml", {}},
      {7, "[%VXBOOTDIR%]Models/net.xml", {"17 VX3 Machine Learning"}},
      {3, "[%VXBOOTDIR%]Models/net.xml", {}},
      {0, "[%VXBOOTDIR%]Models/none.xml", {}},
      {1, "[%VXBOOTDIR%]Models/none.xml", {"6 VX3 Machine Learning (PS)", "6 VX3 Machine Learning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trace_level << " " << c.path);
    object_ = Create(kVxClsidMlModel, kObjectId);
    vxhost::InitParaListBuilder list = ModelList(c.path);
    list.AddI32(kVxParaTraceLevel, c.trace_level);
    // Load would clear the events after PS, so the object is created and stepped by hand here, and
    // the list is emptied before the step instead.
    host_.Events().Clear();
    // The result is not checked because the cases with none.xml are meant to fail. What counts is
    // the list of events.
    StepTo(object_.Get(), kVxStateS, &list);
    EXPECT_EQ(Sources(), c.events);
    EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    object_.Reset();
  }
}

}  // namespace
}  // namespace vxml_test

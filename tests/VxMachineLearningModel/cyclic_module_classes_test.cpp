// cyclic_module_classes_test.cpp - the cyclic class on raw data areas and
// the fp64 cyclic class: registration with the task, the bytes a cycle
// reads and writes, counts that cannot fit, and the fp64 class's trial load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VxCyclic.h"
#include "VxMachineLearningModel/vx_kwy_machine_learning_model.h"
#include "module_test_host.h"
#include "support/host_allocator_guard.h"

namespace vxml_test {
namespace {

constexpr uint32_t kObjectId = 0x03020002;

// The reference samples of a fixture: inputs, then outputs.
struct Sample {
  std::vector<double> in, out;
};
// Reads the whitespace-separated values in file order, all inputs of a sample before its outputs.
// A file that cannot be opened leaves the count at 0 and gives an empty list.
std::vector<Sample> Samples(const std::string& cases) {
  std::ifstream f(FixturePath(cases));
  std::string line;
  // The first line is read and dropped; the second replaces it and holds three pairs of a word and
  // a number: inputs, outputs, samples.
  std::getline(f, line);
  std::getline(f, line);
  std::istringstream header(line);
  std::string word;
  size_t inputs = 0, outputs = 0, count = 0;
  header >> word >> inputs >> word >> outputs >> word >> count;
  std::vector<Sample> samples(count);
  for (Sample& s : samples) {
    s.in.resize(inputs);
    s.out.resize(outputs);
    for (double& v : s.in) f >> v;
    for (double& v : s.out) f >> v;
  }
  return samples;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after the start of a hit, so overlapping hits count: "aa" is
  // found twice in "aaa", at 0 and at 1.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CyclicTest : public ModuleHostTest {
 protected:
  // The step down has to come before the reset, and the base class's tear-down last, because the
  // task is still asked here whether the object has left it. Tests that reset object_ themselves
  // skip the step.
  void TearDown() override {
    if (object_) {
      EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    }
    object_.Reset();
    EXPECT_EQ(task_->ModuleCount(), 0u);
    ModuleHostTest::TearDown();
  }
  // Raw-area class with mlp_regressor_relu_scaled (4 inputs, 2 outputs).
  vxhost::InitParaListBuilder CycalList(uint64_t inputs, uint8_t input_type, uint64_t outputs, uint8_t output_type) {
    vxhost::InitParaListBuilder list;
    // Parameters 0x1 and 0x2 are the counts, 0x3 and 0x4 the element type codes (60 is fp32, 70 is
    // fp64). Tests write the same ids again later to change a running object.
    list.AddU64(0x1, inputs).AddU64(0x2, outputs).AddU8(0x3, input_type).AddU8(0x4, output_type);
    // The path is fixed, so a test has to copy its model under the name net.xml before it steps
    // the object up.
    list.AddText(0x10, "[%VXBOOTDIR%]Models/net.xml", 256).AddU32(kVxParaTaskObjectId, kTaskId);
    list.AddI32(kVxParaTraceLevel, 4);
    return list;
  }
  uint8_t* Area(uint32_t area) {
    // One byte is asked for because only the start address is wanted; callers then address up to
    // 20000 bytes from it, the size of a data area.
    uint32_t size = 1;
    void* p = nullptr;
    EXPECT_EQ(object_->GetDataArea(area, 0, &size, &p, 0), kVxOk);
    return static_cast<uint8_t*>(p);
  }
  uint32_t State() {
    uint32_t s = 0;
    object_->GetObjState(&s);
    return s;
  }
  vxhost::VxRef<IVxObject> object_;
};

TEST_F(CyclicTest, EachCycleReadsAndWritesTheBytesOfItsCounts) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  object_ = Create(kVxClsidMlModelCycal, kObjectId);
  // 4 inputs of type 60 take 4 * 4 = 16 bytes and 2 outputs of type 70 take 2 * 8 = 16 bytes; the
  // copy sizes and the guard offset 16 below follow from this.
  vxhost::InitParaListBuilder list = CycalList(4, 60, 2, 70);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateO, &list), kVxOk);
  EXPECT_EQ(task_->ModuleCount(), 1u);
  EXPECT_EQ(parent_->ChildCount(), 1u);
  uint8_t* in = Area(0);
  uint8_t* out = Area(1);
  std::memset(in + 16, 0x7F, 64);  // beyond the 16 input bytes: never read
  // Filled once, before the loop: bytes 16 to 63 must keep 0xEE through all samples, so a good
  // cycle neither writes past its outputs nor clears the rest of the area.
  std::memset(out, 0xEE, 64);
  for (const Sample& s : Samples("mlp/mlp_regressor_relu_scaled.cases.txt")) {
    const float x[4] = {static_cast<float>(s.in[0]), static_cast<float>(s.in[1]), static_cast<float>(s.in[2]),
                        static_cast<float>(s.in[3])};
    std::memcpy(in, x, sizeof(x));
    ASSERT_EQ(task_->RunCycles(1), kVxOk);
    double y[2];
    std::memcpy(y, out, 16);
    // The bound grows with the value and stays absolute near zero: for an expected 9 it is 1e-4 *
    // 10 = 0.001. It is wider than the 1e-9 of the fp64 class because the inputs were rounded to
    // float.
    EXPECT_NEAR(y[0], s.out[0], 1e-4 * (1 + std::fabs(s.out[0])));
    EXPECT_NEAR(y[1], s.out[1], 1e-4 * (1 + std::fabs(s.out[1])));
    for (int i = 16; i < 64; ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
  EXPECT_EQ(task_->FailedCalls(), 0u);
}

TEST_F(CyclicTest, CyclesAllocateNothing) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  object_ = Create(kVxClsidMlModelCycal, kObjectId);
  vxhost::InitParaListBuilder list = CycalList(4, 70, 2, 70);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateO, &list), kVxOk);
  ASSERT_EQ(task_->RunCycles(10), kVxOk);  // warm-up
  // Reset only after the warm-up, so allocations made by the state steps and the first ten cycles
  // do not count; the next 1000 cycles must make none.
  VxMemTest_ResetPeak();
  ASSERT_EQ(task_->RunCycles(1000), kVxOk);
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
  // Needed beside the allocation count, since cycles that are refused early could also get by
  // without allocating.
  EXPECT_EQ(task_->FailedCalls(), 0u);
}

TEST_F(CyclicTest, SoZeroesBothAreasAndRegistersLast) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  object_ = Create(kVxClsidMlModelCycal, kObjectId);
  vxhost::InitParaListBuilder list = CycalList(4, 70, 2, 70);
  // The object stops in state S so that the areas can be filled with 0x55 first; the zeros found
  // later must then come from the step to O.
  ASSERT_EQ(StepTo(object_.Get(), kVxStateS, &list), kVxOk);
  std::memset(Area(0), 0x55, 20000);
  std::memset(Area(1), 0x55, 20000);
  host_.Server().ClearTraces();
  ASSERT_EQ(StepTo(object_.Get(), kVxStateO), kVxOk);
  EXPECT_EQ(std::vector<uint8_t>(Area(0), Area(0) + 20000), std::vector<uint8_t>(20000, 0));
  EXPECT_EQ(std::vector<uint8_t>(Area(1), Area(1) + 20000), std::vector<uint8_t>(20000, 0));
  std::vector<std::string> traces;
  for (const auto& t : host_.Server().Traces()) traces.push_back(t.text);
  // AddModuleToCaller runs inside SetObjStateSO and is the last thing traced before its end. Being
  // last matters because the task can run cycles on the object as soon as it is registered.
  EXPECT_EQ(traces, (std::vector<std::string>{"CVxMachineLearningModelCycal::SetObjStateSO() >>> ",
                                              "CVxMachineLearningModelCycal::AddModuleToCaller() >>> ",
                                              "CVxMachineLearningModelCycal::AddModuleToCaller() <<< hr=0x00000000",
                                              "CVxMachineLearningModelCycal::SetObjStateSO() <<< hr=0x00000000"}));
}

TEST_F(CyclicTest, CountsThatCannotFitTheirArea) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  struct Case {
    const char* name;
    uint64_t inputs;
    uint8_t input_type;
    uint64_t outputs;
    uint8_t output_type;
    VxResult result;
  };
  // Sizes are chosen just past 20000 bytes: 5001 * 4 = 20004, 2501 * 8 = 20008, and 477 * 42 =
  // 20034 where 476 records would give 19992. Cut to 32 bits, 0x100000004 is 4 and 0x300000002 is
  // 2, exactly the model's dimensions, so only a check of the full 64-bit count can refuse them.
  const Case cases[] = {
      // Counts the model's dimensions refuse already.
      {"inputs of 20004 bytes", 5001, 60, 2, 70, kVxErrInvalidData},
      {"outputs of 20008 bytes", 4, 70, 2501, 70, kVxErrInvalidData},
      {"composite records of 42 bytes", 477, 99, 2, 70, kVxErrInvalidData},
      // Counts whose low 32 bits pass the dimension check.
      {"low half negative", 0xFFFFFFFFull, 70, 2, 70, kVxErrBufferTooSmall},
      {"count above 32 bits naming 4", 0x100000004ull, 10, 2, 70, kVxErrBufferTooSmall},
      {"outputs above 32 bits naming 2", 4, 70, 0x300000002ull, 10, kVxErrBufferTooSmall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object_ = Create(kVxClsidMlModelCycal, kObjectId);
    vxhost::InitParaListBuilder list = CycalList(c.inputs, c.input_type, c.outputs, c.output_type);
    EXPECT_EQ(StepTo(object_.Get(), kVxStateO, &list), c.result);
    // Whichever check refuses, the object stays in state P and can be stepped down and released as
    // usual.
    EXPECT_EQ(State(), kVxStateP);
    if (c.result == kVxErrBufferTooSmall) {
      EXPECT_NE(LogText().find("do not fit the 20000-byte data areas"), std::string::npos);
    }
    EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    object_.Reset();
  }

  // Counts and types may change while cycles run: each cycle checks them.
  object_ = Create(kVxClsidMlModelCycal, kObjectId);
  vxhost::InitParaListBuilder list = CycalList(4, 70, 2, 70);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateO, &list), kVxOk);
  std::memset(Area(1), 0x55, 20000);
  // 2501 * 8 = 20008 bytes no longer fit, yet the write itself is accepted. The refusal comes in
  // the next cycle, which adds one to the failure count and zeroes the output area while RunCycles
  // still returns kVxOk.
  const uint64_t outputs = 2501;
  EXPECT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x2, &outputs, 8), kVxOk);
  ASSERT_EQ(task_->RunCycles(1), kVxOk);
  EXPECT_EQ(task_->FailedCalls(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(Area(1), Area(1) + 20000), std::vector<uint8_t>(20000, 0));
  const uint64_t two = 2;
  const uint8_t bad_type = 50;
  // The count is put right before the type is spoilt, so the second failure has the type 50 as its
  // only cause.
  EXPECT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x2, &two, 8), kVxOk);
  EXPECT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x3, &bad_type, 1), kVxOk);
  ASSERT_EQ(task_->RunCycles(1), kVxOk);
  EXPECT_EQ(task_->FailedCalls(), 2u);
  // The type differs from the 70 the object started with but is a valid one. The failure count
  // staying at 2 shows that earlier failures do not stick.
  const uint8_t fp32 = 60;
  EXPECT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x3, &fp32, 1), kVxOk);
  ASSERT_EQ(task_->RunCycles(1), kVxOk);
  EXPECT_EQ(task_->FailedCalls(), 2u);
}

// A cycle that fails leaves no output of an earlier cycle in the area,
// also when the wrapper refuses the call before the library sees it.
TEST_F(CyclicTest, FailedCycleLeavesZeroedOutputs) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  struct Case {
    const char* name;
    uint32_t para;
    uint8_t type;
  };
  const Case cases[] = {
      {"unknown input type", 0x3, 50},
      {"unknown output type", 0x4, 50},
      {"composite output refused by the model", 0x4, 99},
  };
  object_ = Create(kVxClsidMlModelCycal, kObjectId);
  vxhost::InitParaListBuilder list = CycalList(4, 70, 2, 70);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateO, &list), kVxOk);
  const double x[4] = {1.0, -2.0, 0.5, 3.0};
  std::memcpy(Area(0), x, sizeof(x));
  const uint8_t fp64 = 70;
  uint64_t failed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass sets both types back to fp64 and runs a good cycle first. That puts non-zero
    // outputs into the area; otherwise the zeros checked at the end could be those of the pass
    // before.
    ASSERT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x3, &fp64, 1), kVxOk);
    ASSERT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x4, &fp64, 1), kVxOk);
    ASSERT_EQ(task_->RunCycles(1), kVxOk);
    ASSERT_EQ(task_->FailedCalls(), failed);
    ASSERT_NE(std::vector<uint8_t>(Area(1), Area(1) + 16), std::vector<uint8_t>(16, 0));
    ASSERT_EQ(host_.Framework().WriteParameter(object_.Get(), c.para, &c.type, 1), kVxOk);
    ASSERT_EQ(task_->RunCycles(1), kVxOk);
    // The task's counter runs on across the passes, so the expected number rises by one for each
    // failing cycle and must not move for the good one.
    EXPECT_EQ(task_->FailedCalls(), ++failed);
    EXPECT_EQ(std::vector<uint8_t>(Area(1), Area(1) + 20000), std::vector<uint8_t>(20000, 0));
  }
}

TEST_F(CyclicTest, SoWithoutATaskFailsCleanly) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  struct Case {
    uint32_t task_id;
    VxResult result;
  };
  // Three ways to miss the task: the id 0, the id of an object that is no task (the parent), and
  // an id that finds no object. Each has its own result code.
  const Case cases[] = {{0, kVxErrNoTask}, {kParentId, kVxErrNoInterface}, {0x02999999, kVxErrNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task_id);
    object_ = Create(kVxClsidMlModelCycal, kObjectId);
    vxhost::InitParaListBuilder list = CycalList(4, 70, 2, 70);
    // CycalList has already added kTaskId under this parameter. The expected results depend on the
    // later entry taking effect.
    list.AddU32(kVxParaTaskObjectId, c.task_id);
    ASSERT_EQ(StepTo(object_.Get(), kVxStateS, &list), kVxOk);
    host_.Server().ClearTraces();
    EXPECT_EQ(StepTo(object_.Get(), kVxStateO), c.result);
    // The wrong id does not hinder the steps up to S; the task is looked up in the step to O, and
    // its failure leaves the object in S.
    EXPECT_EQ(State(), kVxStateS);
    char last[80];
    std::snprintf(last, sizeof(last), "CVxMachineLearningModelCycal::SetObjStateSO() <<< hr=0x%08x",
                  static_cast<uint32_t>(c.result));
    ASSERT_FALSE(host_.Server().Traces().empty());
    EXPECT_EQ(host_.Server().Traces().back().text, last);
    EXPECT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);
    object_.Reset();
  }
}

TEST_F(CyclicTest, MappedAreaHoldsStateEightUntilItIsReleased) {
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "net.xml");
  object_ = Create(kVxClsidMlModelCycal, kObjectId);
  vxhost::InitParaListBuilder list = CycalList(4, 70, 2, 70);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateS, &list), kVxOk);
  void* in = nullptr;
  // Mapping an area steps the object up to state 8.
  ASSERT_EQ(host_.Framework().MapDataArea(object_.Get(), 0, 0, 32, &in), kVxOk);
  EXPECT_EQ(State(), kVxStateO);
  EXPECT_EQ(task_->ModuleCount(), 1u);
  // The step down returns kVxOk although the object stays in O: the mapping holds it there, and
  // the request waits until the mapping is released. Meanwhile the object remains registered and
  // its cycles go on.
  EXPECT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
  EXPECT_EQ(State(), kVxStateO);  // parked
  ASSERT_EQ(task_->RunCycles(2), kVxOk);
  EXPECT_EQ(task_->FailedCalls(), 0u);
  EXPECT_EQ(host_.Framework().UnmapDataArea(object_.Get(), 0, in), kVxOk);
  // No further StepTo is made. Releasing the mapping alone completes the waiting step to S and
  // takes the object out of the task.
  EXPECT_EQ(State(), kVxStateS);
  EXPECT_EQ(task_->ModuleCount(), 0u);
}

// Reuses the object and clean-up of CyclicTest for the fp64 class. Its input vector is data area 1
// and its output vector area 2, where the raw class uses 0 and 1.
class KwyTest : public CyclicTest {
 protected:
  VxResult SetPath(const std::string& path) {
    // The parameter is written as a full 256-byte text, so the rest of the buffer is zeroed. A
    // path must be shorter than 256 bytes to fit with its closing zero.
    char text[256] = {};
    std::memcpy(text, path.data(), path.size());
    return host_.Framework().WriteParameter(object_.Get(), 0x02040141, text, 256);
  }
  uint32_t AreaSize(uint32_t area) {
    uint32_t size = 0;
    EXPECT_EQ(host_.Framework().DataAreaSize(object_.Get(), area, &size), kVxOk);
    return size;
  }
  // The cast is unchecked: object_ must hold an object created from kVxClsidKwyMlModel.
  CVxKWYMachineLearningModel* Kwy() { return static_cast<CVxKWYMachineLearningModel*>(object_.Get()); }
};

TEST_F(KwyTest, TrialLoadSizesTheVectorsFromTheModel) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "tanh.xml");
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "relu.xml");
  object_ = Create(kVxClsidKwyMlModel, kObjectId);
  vxhost::InitParaListBuilder list;
  list.AddU32(kVxParaTaskObjectId, kTaskId);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateP, &list), kVxOk);
  EXPECT_EQ(parent_->ChildCount(), 0u);  // no parent registration
  EXPECT_FALSE(Kwy()->IsReady());
  EXPECT_EQ(StepTo(object_.Get(), kVxStateS), kVxErrGeneral);  // not ready

  const std::string read = "VxMachineLearningModel (PS): Read model file '[%VXBOOTDIR%]Models/tanh.xml'";
  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/tanh.xml"), kVxOk);
  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/tanh.xml"), kVxOk);
  EXPECT_EQ(Count(LogText(), read), 1u);  // one trial load for the same path
  EXPECT_TRUE(Kwy()->IsReady());
  // Vector sizes are the model's counts times 8 bytes: 3 * 8 = 24 and 1 * 8 = 8 here, 4 * 8 = 32
  // and 2 * 8 = 16 for the other model further down.
  EXPECT_EQ(AreaSize(1), 24u);  // 3 inputs
  EXPECT_EQ(AreaSize(2), 8u);   // 1 output
  uint32_t size = 0;
  EXPECT_EQ(object_->GetDataArea(0, 0, &size, nullptr, 0), kVxErrInvalidArg);

  // A path that does not load leaves the class not ready; the one before
  // loads again when set again.
  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/none.xml"), kVxOk);
  EXPECT_FALSE(Kwy()->IsReady());
  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/tanh.xml"), kVxOk);
  EXPECT_TRUE(Kwy()->IsReady());
  // The path that failed in between has replaced the remembered one, so the same text counts as a
  // change and is loaded a second time.
  EXPECT_EQ(Count(LogText(), read), 2u);

  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/relu.xml"), kVxOk);
  EXPECT_EQ(AreaSize(1), 32u);
  EXPECT_EQ(AreaSize(2), 16u);
  EXPECT_EQ(Kwy()->InputCount(), 4u);

  ASSERT_EQ(StepTo(object_.Get(), kVxStateS), kVxOk);
  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/tanh.xml"), kVxErrFail);  // states 1 and 2 only
  const uint32_t four = 4, five = 5;
  EXPECT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x02040006, &four, 4), kVxOk);  // the current value
  EXPECT_EQ(host_.Framework().WriteParameter(object_.Get(), 0x02040006, &five, 4), kVxErrFail);

  ASSERT_EQ(StepTo(object_.Get(), kVxStateO), kVxOk);
  double* in = nullptr;
  double* out = nullptr;
  ASSERT_EQ(host_.Framework().MapDataArea(object_.Get(), 1, 0, 32, reinterpret_cast<void**>(&in)), kVxOk);
  ASSERT_EQ(host_.Framework().MapDataArea(object_.Get(), 2, 0, 16, reinterpret_cast<void**>(&out)), kVxOk);
  for (const Sample& s : Samples("mlp/mlp_regressor_relu_scaled.cases.txt")) {
    // The samples go in as doubles, 4 * 8 = 32 bytes, with no rounding to float; this is what
    // allows the tight bound below.
    std::memcpy(in, s.in.data(), 32);
    ASSERT_EQ(task_->RunCycles(1), kVxOk);
    EXPECT_NEAR(out[0], s.out[0], 1e-9 * (1 + std::fabs(s.out[0])));
    EXPECT_NEAR(out[1], s.out[1], 1e-9 * (1 + std::fabs(s.out[1])));
  }
  EXPECT_EQ(task_->FailedCalls(), 0u);
  // Both mappings are released before the tear-down, since a mapping still held can park the
  // object in state O.
  host_.Framework().UnmapDataArea(object_.Get(), 2, out);
  host_.Framework().UnmapDataArea(object_.Get(), 1, in);
  void* aux = nullptr;
  ASSERT_EQ(object_->QueryInterface(kVxIidKwyAuxiliary, &aux), kVxOk);
  EXPECT_EQ(static_cast<IVxKwyAuxiliary*>(aux)->Unsupported(), kVxErrNotImplemented);
  static_cast<IVxKwyAuxiliary*>(aux)->Release();
}

TEST_F(KwyTest, PsAppliesTheListAgain) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "tanh.xml");
  object_ = Create(kVxClsidKwyMlModel, kObjectId);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateP), kVxOk);
  // The list at PS carries the path and a parameter the class does not
  // know: the failing entry is traced and ends the list, PS goes on.
  vxhost::InitParaListBuilder list;
  // The order of the entries is what is tested: the path stands before the unknown id 0x77 and is
  // applied, the task id stands behind it and is lost.
  list.AddText(0x02040141, "[%VXBOOTDIR%]Models/tanh.xml", 256).AddU32(0x77, 1).AddU32(kVxParaTaskObjectId, kTaskId);
  host_.Server().ClearTraces();
  ASSERT_EQ(StepTo(object_.Get(), kVxStateS, &list), kVxOk);
  EXPECT_TRUE(Kwy()->IsReady());
  bool traced = false;
  for (const auto& t : host_.Server().Traces()) traced |= t.text.find("PID = 0x00000077") != std::string::npos;
  EXPECT_TRUE(traced);
  EXPECT_EQ(StepTo(object_.Get(), kVxStateO), kVxErrNoTask);  // the task id came after the failing entry
}

// After PI the object keeps its wrapper state but no server, so a path set
// in state 1 runs a trial load without one; another object's PS may have
// started the file glue meanwhile.
TEST_F(KwyTest, TrialLoadAfterPiWithoutAServerFailsCleanly) {
  CopyModel("mlp/mlp_regressor_tanh.xml", "tanh.xml");
  CopyModel("mlp/mlp_regressor_relu_scaled.xml", "relu.xml");
  object_ = Create(kVxClsidKwyMlModel, kObjectId);
  vxhost::InitParaListBuilder list;
  list.AddText(0x02040141, "[%VXBOOTDIR%]Models/tanh.xml", 256);
  ASSERT_EQ(StepTo(object_.Get(), kVxStateP, &list), kVxOk);
  EXPECT_TRUE(Kwy()->IsReady());
  ASSERT_EQ(StepTo(object_.Get(), kVxStateI), kVxOk);

  // The second object is there to start the file glue and keep it ready, so the failing load below
  // is put down to the first object's lack of a server and not to missing file access.
  vxhost::VxRef<IVxObject> other = Create(kVxClsidMlModel, kObjectId + 1);
  vxhost::InitParaListBuilder other_list = ModelList("[%VXBOOTDIR%]Models/tanh.xml");
  ASSERT_EQ(StepTo(other.Get(), kVxStateS, &other_list), kVxOk);
  ASSERT_TRUE(HostFile_IsReady());

  // Setting the path succeeds even though its trial load fails; the failure shows only in IsReady.
  EXPECT_EQ(SetPath("[%VXBOOTDIR%]Models/relu.xml"), kVxOk);
  EXPECT_FALSE(Kwy()->IsReady());
  // Still the 3 inputs of the tanh model: a failed trial load does not take over the 4 of the new
  // one.
  EXPECT_EQ(Kwy()->InputCount(), 3u);
  // The tear-down steps down object_ only, so this object has to be brought back by the test
  // itself.
  EXPECT_EQ(StepTo(other.Get(), kVxStateI), kVxOk);
}

}  // namespace
}  // namespace vxml_test

// fake_module_test.cpp - the host layer end to end with a module library:
// load, create, parameters, states 1 to 8 and back, parent registration,
// events, file access through the service, cyclic calls, unload.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_root.h"
#include "vx_host/host_platform.h"
#include "vx_host/init_para_list.h"
#include "vx_host/module_library.h"
#include "vx_host/text_format.h"
#include "vx_host/vx_time.h"

namespace {

using vxhost::HostPlatform;
using vxhost::InitParaListBuilder;
using vxhost::ModuleLibrary;
using vxhost::VxRef;

// Loads a real module library, creates its one object and moves it through its states, checking
// from the host side what the object did. The initialization list sets the object's parameters on
// the way to state P, the file is read on the way to S, and the task calls the object once it is
// in O. The fixture starts the platform and adds parent and task before loading the library; at
// the end the object goes before the library. One test covers creation, one a full run up and
// down, and one the failures on the way.
constexpr VxGuid kFakeClass = {0x7CFE5F49, 0x6F9B, 0x434C, {0x95, 0xA6, 0xD2, 0xE8, 0x0E, 0x45, 0x7F, 0x08}};
constexpr uint32_t kParentId = 0x03010000;
constexpr uint32_t kTaskId = 0x02010010;
constexpr uint32_t kObjectId = 0x03010010;

// Packs flag, area number and offset into one parameter id. The offset has to stay below the area
// bits, or it would change the area; area 0 at offset 0 is the bare flag.
uint32_t AreaPara(uint32_t area, uint32_t offset) {
  return kVxParaDataAreaFlag | (area << kVxParaDataAreaShift) | offset;
}

class FakeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform_.Start(root_.Path()), kVxOk);
    parent_ = platform_.AddParent(kParentId, "Parent");
    task_ = platform_.AddTask(kTaskId, "Task 1");
    ASSERT_NE(parent_, nullptr);
    ASSERT_NE(task_, nullptr);
    std::string error;
    ASSERT_EQ(ModuleLibrary::Load(VX_FAKE_MODULE_PATH, &library_, &error), kVxOk) << error;
    // Taken before any object exists, so the comparison in TearDown shows references an object
    // took and did not return.
    server_refs_ = platform_.Server().RefCount();
  }
  void TearDown() override {
    // The object has to go first: it may hold server references that the check below counts, and
    // its code lies in the library, so releasing it after the unload would call code that is gone.
    object_.Reset();
    // The module released every reference it took to the server.
    EXPECT_EQ(platform_.Server().RefCount(), server_refs_);
    library_.reset();
  }

  VxResult Create(uint32_t id, const char* name) {
    return platform_.Framework().CreateObject(*library_, kFakeClass, id, name, kParentId, &object_);
  }
  // The size goes in as the room available, 512 bytes, and comes back as the bytes written. A
  // terminating zero stays in the result if the parameter delivers one.
  std::string ReadText(uint32_t para) {
    std::string buffer(512, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(platform_.Framework().ReadParameter(object_.Get(), para, &buffer[0], &size), kVxOk);
    buffer.resize(size);
    return buffer;
  }
  // A failed read is reported but does not stop the test; the value returned is then whatever was
  // left in place, at first 0.
  uint64_t ReadU64(uint32_t para) {
    uint64_t value = 0;
    uint32_t size = 8;
    EXPECT_EQ(platform_.Framework().ReadParameter(object_.Get(), para, &value, &size), kVxOk);
    return value;
  }

  // Members are destroyed from last to first, so the platform goes before the directory it was
  // started on.
  vxhost_test::TestRoot root_;
  HostPlatform platform_;
  vxhost::ParentObject* parent_ = nullptr;
  vxhost::TaskObject* task_ = nullptr;
  std::unique_ptr<ModuleLibrary> library_;
  VxRef<IVxObject> object_;
  uint32_t server_refs_ = 0;
};

TEST_F(FakeModuleTest, ClassFactoryAndModuleInformation) {
  const auto classes = library_->Classes();
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].classId, kFakeClass);
  EXPECT_EQ(classes[0].name, "FakeModule!CFakeObject");
  EXPECT_STREQ(library_->Control()->GetModuleFileName(), "FakeModule.qmx");
  VxModuleVersion v{};
  ASSERT_EQ(library_->Control()->GetModuleVersion(&v), kVxOk);
  EXPECT_EQ(v.major * 1000 + v.minor * 100 + v.build * 10 + v.revision, 1234);

  VxRef<IVxUnknown> none;
  // An unknown class and a known class without the requested interface give different errors, and
  // both leave the pointer empty.
  EXPECT_EQ(library_->CreateInstance(kVxIidObject, kVxIidObject, none.OutVoid()), kVxErrClassNotFound);
  EXPECT_EQ(library_->CreateInstance(kFakeClass, kVxIidEventLogger, none.OutVoid()), kVxErrNoInterface);
  EXPECT_FALSE(none);

  ASSERT_EQ(Create(kObjectId, "Fake 1"), kVxOk);
  uint32_t attached = 0;
  uint32_t size = 4;
  ASSERT_EQ(platform_.Framework().ReadParameter(object_.Get(), 0x104, &attached, &size), kVxOk);
  EXPECT_EQ(attached, 1u);  // DllMain ran before the factory was asked
  EXPECT_EQ(object_->ObjectId(), kObjectId);
  EXPECT_STREQ(object_->ObjectName(), "Fake 1");
  uint32_t parent = 0;
  ASSERT_EQ(object_->GetParentObjId(&parent), kVxOk);
  EXPECT_EQ(parent, kParentId);
  VxRef<IVxCyclic> cyclic = vxhost::QueryAs<IVxCyclic>(object_.Get(), kVxIidCyclic);
  EXPECT_TRUE(cyclic);
}

TEST_F(FakeModuleTest, RunsThroughEveryStateAndService) {
  root_.WriteFile("Boot/Models/fake.txt", "hello fake");
  const uint64_t fixed = vxhost::TicksFromCivil({2022, 6, 8, 13, 45, 10, 123});
  // With the clock fixed before the object runs, the time it stores can be compared exactly.
  platform_.Rt().FixTime(fixed);
  ASSERT_EQ(Create(kObjectId, "Fake 1"), kVxOk);

  InitParaListBuilder list;
  // The task id entry is needed for the step to O; without it that step ends in kVxErrNoTask, as
  // the failure test shows.
  list.AddText(0x10, "Models/fake.txt", 256).AddU32(0x20, 3).AddU32(kVxParaTaskObjectId, kTaskId);
  auto& fw = platform_.Framework();

  // IP: registered with the server and the parent, list applied.
  ASSERT_EQ(fw.StepTo(object_.Get(), kVxStateP, list.List()), kVxOk);
  EXPECT_TRUE(platform_.Server().IsRegistered(kObjectId));
  EXPECT_EQ(parent_->ChildIds(), (std::vector<uint32_t>{kObjectId}));

  // PS: the file read through a file-service object, clock, section, event.
  ASSERT_EQ(fw.StepTo(object_.Get(), kVxStateS, list.List()), kVxOk);
  EXPECT_EQ(ReadText(0x101), "hello fake");
  EXPECT_EQ(ReadU64(0x103), fixed);
  // Opens() still lists a file after it is closed, whereas OpenHandles() counts those open now.
  // One entry and no handle mean the file was opened once and closed again.
  const auto opens = platform_.Files().Opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].flags, 0x40011u);
  EXPECT_EQ(opens[0].resolved, "Boot/Models/fake.txt");
  EXPECT_EQ(platform_.Files().OpenHandles(), 0u);
  // The section stays alive while the object is up and must be gone after the way down.
  EXPECT_EQ(platform_.Rt().LiveCriticalSections(), 1);
  const auto events = platform_.Events().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, 17u);
  EXPECT_EQ(events[0].severity, 0u);
  EXPECT_EQ(events[0].source, "Fake (PS)");
  const auto traces = platform_.Server().Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].kind, vxhost::TraceKind::kMasked);
  EXPECT_EQ(traces[0].level, 0x82u);
  EXPECT_EQ(traces[0].text, "Fake PS read 10 bytes");

  // Inputs written through data-area parameters; SO registers with the task.
  uint32_t input[16];
  // Sixteen 32-bit values make 64 bytes, the full size of area 0 as checked below.
  for (uint32_t i = 0; i < 16; ++i) input[i] = i + 1;
  ASSERT_EQ(fw.WriteParameter(object_.Get(), AreaPara(0, 0), input, sizeof(input)), kVxOk);
  ASSERT_EQ(fw.StepTo(object_.Get(), kVxStateO, list.List()), kVxOk);
  EXPECT_EQ(task_->ModuleCount(), 1u);
  ASSERT_EQ(task_->RunCycles(3), kVxOk);
  EXPECT_EQ(ReadU64(0x102), 3u);
  void* output = nullptr;
  // The pointer is borrowed and goes back through UnmapDataArea before the object steps down.
  // Element 0 must read 3 and element 15 must read 48.
  ASSERT_EQ(fw.MapDataArea(object_.Get(), 1, 0, 64, &output), kVxOk);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint32_t*>(output)[i], 3 * (i + 1)) << i;
  EXPECT_EQ(fw.UnmapDataArea(object_.Get(), 1, output), kVxOk);
  uint32_t area_size = 0;
  EXPECT_EQ(fw.DataAreaSize(object_.Get(), 0, &area_size), kVxOk);
  EXPECT_EQ(area_size, 64u);

  // Down to 1: every registration undone, every resource handed back.
  ASSERT_EQ(fw.StepTo(object_.Get(), kVxStateI, list.List()), kVxOk);
  // The object's own log of its transitions. The parameter includes its terminating zero, so one
  // is added to the expected text, which would otherwise be a character short.
  EXPECT_EQ(ReadText(0x100), std::string("IP PS SO OS SP PI") + '\0');
  EXPECT_EQ(task_->ModuleCount(), 0u);
  // Runs the task once more after the object has left it: the cycle counter must stay at 3.
  ASSERT_EQ(task_->RunCycles(1), kVxOk);
  EXPECT_EQ(ReadU64(0x102), 3u);
  EXPECT_EQ(parent_->ChildCount(), 0u);
  EXPECT_FALSE(platform_.Server().IsRegistered(kObjectId));
  EXPECT_EQ(platform_.Rt().LiveCriticalSections(), 0);
  // One entry for each transition, three up and three down, although StepTo was called only four
  // times.
  ASSERT_EQ(fw.Steps().size(), 6u);
}

// One object passes through all the failures, so each part starts in the state the previous one
// left: I, then P, then S.
TEST_F(FakeModuleTest, FailuresReachTheHost) {
  // A list entry of the wrong size stops IP with a trace, unregistered.
  ASSERT_EQ(Create(kObjectId, "Fake 2"), kVxOk);
  InitParaListBuilder bad;
  // Parameter 0x20 was given as 32 bits in the full run; here it gets 2 bytes, which the trace
  // reports as LEN = 2.
  bad.AddU16(0x20, 3);
  // The target is S, but StepTo stops at the first transition that fails, so the object remains in
  // I.
  EXPECT_EQ(platform_.Framework().StepTo(object_.Get(), kVxStateS, bad.List()), kVxErrBufferTooSmall);
  uint32_t state = 0;
  ASSERT_EQ(object_->GetObjState(&state), kVxOk);
  EXPECT_EQ(state, kVxStateI);
  EXPECT_FALSE(platform_.Server().IsRegistered(kObjectId));
  const auto traces = platform_.Server().Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level, 20u);
  EXPECT_EQ(traces[0].text,
            "VxSetObjPara failed ('Fake 2' OID 0x03010010) hr = 0x98110705, PID = 0x00000020, LEN = 2");

  // A model file that does not open fails PS with an event; the object stays in 2.
  InitParaListBuilder missing;
  missing.AddText(0x10, "../../outside.txt", 256);
  // The failed attempt left the object usable: this time IP succeeds and PS fails, which leaves it
  // in P, not back in I.
  EXPECT_EQ(platform_.Framework().StepTo(object_.Get(), kVxStateS, missing.List()), kVxErrAccessDenied);
  ASSERT_EQ(object_->GetObjState(&state), kVxOk);
  EXPECT_EQ(state, kVxStateP);
  const auto events = platform_.Events().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].eventId, 6u);
  EXPECT_EQ(events[0].severity, 3u);

  // An injected short read fails it the same way (lists apply at IP only,
  // so the path is set directly).
  root_.WriteFile("Boot/m.txt", "0123456789");
  char path[256] = "m.txt";
  // The whole 256-byte buffer is written, not just the text, because a shorter length such as the
  // 100 below is refused.
  ASSERT_EQ(platform_.Framework().WriteParameter(object_.Get(), 0x10, path, sizeof(path)), kVxOk);
  EXPECT_EQ(platform_.Framework().WriteParameter(object_.Get(), 0x10, path, 100), kVxErrBufferTooSmall);
  InitParaListBuilder good;
  // The injected fault is used up by the first attempt, so the same step succeeds when repeated
  // from P.
  platform_.Files().ShortReads(1, 4);
  EXPECT_EQ(platform_.Framework().StepTo(object_.Get(), kVxStateS, good.List()), kVxErrIo);
  EXPECT_EQ(platform_.Framework().StepTo(object_.Get(), kVxStateS, good.List()), kVxOk);
  EXPECT_EQ(platform_.Framework().StepTo(object_.Get(), kVxStateO, good.List()), kVxErrNoTask);
  // Stepping down works without a list, and also after a failed step up.
  EXPECT_EQ(platform_.Framework().StepTo(object_.Get(), kVxStateI, nullptr), kVxOk);
  // Holds after the short read too, so the file is closed on the failing path as well.
  EXPECT_EQ(platform_.Files().OpenHandles(), 0u);
}

}  // namespace

// vx_module_object_test.cpp - the state machine the module classes share:
// the steps each target runs, parking a leave of state 8 behind data-area
// users, and the initialization list with its failure codes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VxMachineLearningModel/vx_module_object.h"
#include "module_test_host.h"
#include "support/host_allocator_guard.h"
#include "vx_host/init_para_list.h"
#include "zorva_core/core/message_log.h"

namespace vxml_test {
namespace {

// Checks which transition steps CVxModuleObject runs for a requested state, in what order, and
// what state remains when one fails. Recorder overrides the steps, writes each to a log and
// answers with a result the test has chosen; MakeAt brings one to a starting state and clears the
// log. State 8 is also guarded by a use count, one use for the state itself and one for each
// data-area user, and a leave waits until the users are gone. The list tests set real_ip, so the
// shared registration and list handling run and hand each entry to SetOwnPara.
constexpr VxGuid kRecorderClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Records the transitions it runs and answers each with a chosen result.
// With `real_ip` its IP is the shared one (server, registration, list).
class Recorder final : public CVxModuleObject {
 public:
  Recorder() : CVxModuleObject(kRecorderClass, true) {}

  // The step is logged before the choice, so the log shows it in both modes. With real_ip set, the
  // result field ip has no effect.
  VxResult SetObjStateIP(IVxObjectServer* server, const VxInitParaListHeader* list) override {
    log += "IP ";
    if (real_ip) return CVxModuleObject::SetObjStateIP(server, list);
    return ip;
  }
  // The log records whether a list came along, because PS gets one only when it is the first step
  // of the request.
  VxResult SetObjStatePS(const VxInitParaListHeader* list) override {
    log += list != nullptr ? "PS(list) " : "PS ";
    return ps;
  }
  VxResult SetObjStateSO() override {
    log += "SO ";
    return so;
  }
  VxResult SetObjStateOS() override {
    log += "OS ";
    // Atomic because OS can run on whichever thread drops the last use.
    ++os_count;
    return os;
  }
  VxResult SetObjStateSP() override {
    log += "SP ";
    return sp;
  }
  // With real_ip the shared PI must run as well, since it takes back the registration that the
  // shared IP made.
  VxResult SetObjStatePI() override {
    log += "PI ";
    if (real_ip) return CVxModuleObject::SetObjStatePI();
    return pi;
  }
  // Called when a leave of state 8 finds other uses still held. A leave that can run at once logs
  // OS alone, as the 8 to 4 row of the state table shows.
  VxResult OnLeaveTopState() override {
    log += "leave ";
    return kVxOk;
  }

  std::string log;
  VxResult ip = kVxOk, ps = kVxOk, so = kVxOk, os = kVxOk, sp = kVxOk, pi = kVxOk;
  std::atomic<int> os_count{0};
  bool real_ip = false;
  // Parameter results by id for the list tests; values are kept.
  std::vector<std::pair<uint32_t, VxResult>> para_results;
  std::vector<uint32_t> para_set;

 protected:
  VxResult GetOwnPara(uint32_t, uint32_t*, void*) override { return kVxErrUnknownParameter; }
  VxResult SetOwnPara(uint32_t id, uint32_t, const void*) override {
    // The id is noted before the result is chosen, so an entry that fails is counted too.
    para_set.push_back(id);
    for (const auto& r : para_results) {
      if (r.first == id) return r.second;
    }
    return kVxOk;
  }

 private:
  // Private, so a Recorder cannot live on the stack or be deleted by a test; its life ends through
  // Release.
  ~Recorder() override = default;
};

class ModuleObjectTest : public ModuleHostTest {
 protected:
  // A new recorder held by the test, stepped to `state` with every step
  // succeeding, its log cleared.
  vxhost::VxRef<Recorder> MakeAt(uint32_t state) {
    vxhost::VxRef<Recorder> r(new Recorder());
    r->SetObjectId(0x03020001);
    // Doubling moves to the next state bit. The object has to climb one state at a time because
    // state 8 is refused from anywhere but 4.
    for (uint32_t s = kVxStateP; s <= state; s <<= 1) {
      EXPECT_EQ(r->SetObjState(s, &host_.Server(), nullptr), kVxOk);
    }
    r->log.clear();
    return r;
  }
};

TEST_F(ModuleObjectTest, StateTableRunsTheStepsOfEachTarget) {
  struct Case {
    const char* name;
    uint32_t from;
    uint32_t target;
    const char* steps;
    VxResult result;
    uint32_t after;
  };
  // Going up to 4 or down to 1 may chain two steps in one request, while state 8 is entered from 4
  // and left to 4 only. Refused requests run no step at all. Target 3 combines two state bits and
  // so is an invalid argument, not a wrong state.
  const Case cases[] = {
      {"1 to 2", 1, 2, "IP ", kVxOk, 2},
      {"1 to 4: PS gets no list after IP", 1, 4, "IP PS ", kVxOk, 4},
      {"2 to 4: PS gets the list", 2, 4, "PS(list) ", kVxOk, 4},
      {"4 to 8", 4, 8, "SO ", kVxOk, 8},
      {"1 to 8 refused", 1, 8, "", kVxErrWrongState, 1},
      {"2 to 8 refused without PS", 2, 8, "", kVxErrWrongState, 2},
      {"8 to 4", 8, 4, "OS ", kVxOk, 4},
      {"8 to 1 refused", 8, 1, "", kVxErrWrongState, 8},
      {"8 to 2 refused", 8, 2, "", kVxErrWrongState, 8},
      {"4 to 1", 4, 1, "SP PI ", kVxOk, 1},
      {"2 to 1", 2, 1, "PI ", kVxOk, 1},
      {"same state", 4, 4, "", kVxOk, 4},
      {"not a state", 2, 3, "", kVxErrInvalidArg, 2},
  };
  vxhost::InitParaListBuilder list;
  // What the list holds does not matter here, as Recorder's own steps look only at whether there
  // is one.
  list.AddU32(0x21, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxhost::VxRef<Recorder> r = MakeAt(c.from);
    EXPECT_EQ(r->SetObjState(c.target, &host_.Server(), list.List()), c.result);
    EXPECT_EQ(r->log, c.steps);
    EXPECT_EQ(r->State(), c.after);
    // The single use in state 8 is the object's own.
    EXPECT_EQ(r->TopStateUses(), c.after == 8 ? 1u : 0u);
  }
}

TEST_F(ModuleObjectTest, FailingStepLeavesTheStateWhereItWas) {
  struct Case {
    const char* name;
    uint32_t from;
    uint32_t target;
    // Selects which result field of Recorder is made to fail, so one loop covers all six steps.
    VxResult Recorder::*step;
    const char* steps;
    uint32_t after;
  };
  const VxResult failure = static_cast<VxResult>(0x98110799u);
  // Each completed step counts: when PS fails after IP, the object stays in 2 and does not fall
  // back to 1. In the same way a PI that fails after SP leaves it in 2.
  const Case cases[] = {
      {"IP", 1, 4, &Recorder::ip, "IP ", 1},
      {"PS after IP", 1, 4, &Recorder::ps, "IP PS ", 2},
      {"SO", 4, 8, &Recorder::so, "SO ", 4},
      {"OS", 8, 4, &Recorder::os, "OS ", 8},
      {"SP", 4, 1, &Recorder::sp, "SP ", 4},
      {"PI after SP", 4, 1, &Recorder::pi, "SP PI ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The climb comes first, while every step still succeeds; the failure is planted afterwards.
    vxhost::VxRef<Recorder> r = MakeAt(c.from);
    (*r.Get()).*c.step = failure;
    EXPECT_EQ(r->SetObjState(c.target, &host_.Server(), nullptr), failure);
    EXPECT_EQ(r->log, c.steps);
    EXPECT_EQ(r->State(), c.after);
    // In state 8 the object keeps its own use, so it can be left later.
    EXPECT_EQ(r->TopStateUses(), c.after == 8 ? 1u : 0u);
  }
}

TEST_F(ModuleObjectTest, LeavingStateEightIsParkedWhileAUseIsHeld) {
  vxhost::VxRef<Recorder> r = MakeAt(8);
  EXPECT_EQ(r->TakeTopStateUse(), kVxOk);
  EXPECT_EQ(r->TakeTopStateUse(), kVxOk);
  // Two users plus the object's own use.
  EXPECT_EQ(r->TopStateUses(), 3u);

  // Success here means that the request was accepted. The state is still 8 and the target is
  // parked, so a caller that needs the new state has to look at State.
  EXPECT_EQ(r->SetObjState(4, &host_.Server(), nullptr), kVxOk);
  EXPECT_EQ(r->log, "leave ");
  EXPECT_EQ(r->State(), 8u);
  EXPECT_EQ(r->ParkedTarget(), 4u);
  // Asked again while parked: the own use is not dropped twice.
  EXPECT_EQ(r->SetObjState(4, &host_.Server(), nullptr), kVxOk);
  // Three uses less the object's own leaves the two users.
  EXPECT_EQ(r->TopStateUses(), 2u);

  EXPECT_EQ(r->ReleaseTopStateUse(), kVxOk);
  EXPECT_EQ(r->State(), 8u);
  EXPECT_EQ(r->ReleaseTopStateUse(), kVxOk);  // the last use carries the leave out
  // The two leave entries come from the two requests; releasing the uses adds only the OS.
  EXPECT_EQ(r->log, "leave leave OS ");
  EXPECT_EQ(r->State(), 4u);
  EXPECT_EQ(r->ParkedTarget(), 0u);
  EXPECT_EQ(r->TopStateUses(), 0u);

  EXPECT_EQ(r->ReleaseTopStateUse(), kVxErrWrongState);
  // In state 4 a plain take fails, whereas EnsureTopStateAndTakeUse below moves the object up
  // first.
  EXPECT_EQ(r->TakeTopStateUse(), kVxErrFail);
  // A data-area user steps the object back up.
  EXPECT_EQ(r->EnsureTopStateAndTakeUse(), kVxOk);
  EXPECT_EQ(r->State(), 8u);
  // Entering state 8 brings back the object's own use, and the caller's is added to it.
  EXPECT_EQ(r->TopStateUses(), 2u);
  EXPECT_EQ(r->ReleaseTopStateUse(), kVxOk);
  EXPECT_EQ(r->ReleaseTopStateUse(), kVxOk);  // the state's own use is not a user's
  EXPECT_EQ(r->ReleaseTopStateUse(), kVxErrWrongState);
  EXPECT_EQ(r->State(), 8u);
}

TEST_F(ModuleObjectTest, DataAreaUserHoldsStateEight) {
  vxhost::VxRef<Recorder> r = MakeAt(4);
  vxhost::VxRef<IVxDataArea> areas = Query<IVxDataArea>(r.Get(), kVxIidDataArea);
  void* p = nullptr;
  // The recorder has no areas: the use taken for the request is dropped.
  EXPECT_EQ(areas->GetAreaPointer(4, 0, 0, &p), kVxErrInvalidArg);
  EXPECT_EQ(p, nullptr);
  // The request moved the object from 4 to 8 before the area was refused, and it stays there. A
  // failed call can therefore still change the state.
  EXPECT_EQ(r->State(), 8u);
  EXPECT_EQ(r->TopStateUses(), 1u);
  EXPECT_EQ(areas->GetAreaPointer(4, 0, 0, nullptr), kVxErrPointer);
}

// Users take and drop uses on several threads while the leave of state 8 is
// asked for: whatever the interleaving, OS runs exactly once and the object
// ends in state 4.
TEST_F(ModuleObjectTest, NoLeaveIsLostToConcurrentUsers) {
  // Repeated because a single round may miss the narrow moment when a user drops the last use just
  // as the leave is being parked.
  for (int round = 0; round < 50; ++round) {
    vxhost::VxRef<Recorder> r = MakeAt(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
      users.emplace_back([&] {
        // The threads spin until all are created, so their work overlaps with the state request
        // instead of finishing before it.
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i) {
          // A use is released only if it was taken; an extra release would upset the count the
          // test relies on.
          if (r->TakeTopStateUse() == kVxOk) r->ReleaseTopStateUse();
        }
      });
    }
    go.store(true);
    EXPECT_EQ(r->SetObjState(4, &host_.Server(), nullptr), kVxOk);
    // The request may return with the leave merely parked, and a user thread then completes it.
    // State and counts are final only after the join.
    for (auto& u : users) u.join();
    EXPECT_EQ(r->os_count.load(), 1);
    EXPECT_EQ(r->State(), 4u);
    EXPECT_EQ(r->TopStateUses(), 0u);
    EXPECT_EQ(r->ParkedTarget(), 0u);
  }
}

TEST_F(ModuleObjectTest, InitListFailureCarriesTheEntryNumber) {
  struct Case {
    const char* name;
    uint32_t failing_entry;  // 1-based; 0: none fails
    VxResult failure;
    VxResult expected;
  };
  // The entry number goes into the fourth hex digit from the right: entry 3 gives 0x98113705 and
  // entry 15 gives 0x9811F705. Entry 16 does not fit into one digit, so its code is returned
  // unchanged, as is a code that is not the host's own.
  const Case cases[] = {
      {"third entry, host code", 3, kVxErrBufferTooSmall, static_cast<VxResult>(0x98113705u)},
      {"first entry", 1, kVxErrUnknownParameter, static_cast<VxResult>(0x98111703u)},
      {"fifteenth entry", 15, kVxErrBufferTooSmall, static_cast<VxResult>(0x9811F705u)},
      {"sixteenth entry is not numbered", 16, kVxErrBufferTooSmall, kVxErrBufferTooSmall},
      {"not a host code", 2, kVxErrPointer, kVxErrPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly one trace, so those of the case before must go.
    host_.Server().ClearTraces();
    vxhost::VxRef<Recorder> r(new Recorder());
    r->SetObjectId(0x03020001);
    r->SetObjectName("Rec");
    // This has to be the id of the fixture's parent, whose child count shows whether the
    // registration was undone.
    r->SetParentObjId(kParentId);
    r->real_ip = true;
    vxhost::InitParaListBuilder list;
    // Ids run from 0x101 to 0x110, so an id less 0x100 is the entry number. That is how the
    // failure for entry 3 is attached to id 0x103.
    for (uint32_t i = 1; i <= 16; ++i) list.AddU32(0x100 + i, i);
    r->para_results.push_back({0x100 + c.failing_entry, c.failure});

    EXPECT_EQ(r->SetObjState(2, &host_.Server(), list.List()), c.expected);
    EXPECT_EQ(r->State(), 1u);
    EXPECT_EQ(r->para_set.size(), c.failing_entry);  // the failure ends the list
    EXPECT_FALSE(host_.Server().IsRegistered(0x03020001));
    EXPECT_EQ(parent_->ChildCount(), 0u);
    const auto traces = host_.Server().Traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].level, kVxTraceLevelError);
    char expected[200];
    // The trace names the failure as SetOwnPara returned it, without the entry number, and the
    // length is 4 because each entry is a 32-bit value.
    std::snprintf(expected, sizeof(expected),
                  "VxSetObjPara failed ('Rec' OID 0x03020001) hr = 0x%08X, PID = 0x%08X, LEN = 4",
                  static_cast<uint32_t>(c.failure), 0x100 + c.failing_entry);
    EXPECT_EQ(traces[0].text, expected);

    // Everything the failed IP made is gone, so it can be tried again.
    r->para_results.clear();
    r->para_set.clear();
    EXPECT_EQ(r->SetObjState(2, &host_.Server(), list.List()), kVxOk);
    EXPECT_TRUE(host_.Server().IsRegistered(0x03020001));
    EXPECT_EQ(parent_->ChildCount(), 1u);
    // The shared PI undoes the successful IP: the object leaves the server and its parent.
    EXPECT_EQ(r->SetObjState(1, &host_.Server(), nullptr), kVxOk);
    EXPECT_FALSE(host_.Server().IsRegistered(0x03020001));
    EXPECT_EQ(parent_->ChildCount(), 0u);
  }
}

TEST_F(ModuleObjectTest, InitListRunningPastItsEndIsRefused) {
  vxhost::InitParaListBuilder list;
  list.AddU32(0x101, 1).AddText(0x102, "abcdefgh", 8);
  std::vector<uint8_t> bytes = list.Bytes();
  VxInitParaListHeader header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  // The 8-byte text now has only 4 bytes inside the announced size. The buffer itself keeps its
  // full length, so the header alone is wrong.
  header.byteSize -= 4;  // the second entry's data runs past the list
  std::memcpy(bytes.data(), &header, sizeof(header));
  // Words instead of bytes give the header the alignment the cast below relies on. Adding 3 rounds
  // up, so a trailing partial word still has room.
  std::vector<uint32_t> words((bytes.size() + 3) / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());

  vxhost::VxRef<Recorder> r(new Recorder());
  r->real_ip = true;
  EXPECT_EQ(r->SetObjState(2, &host_.Server(), reinterpret_cast<const VxInitParaListHeader*>(words.data())),
            static_cast<VxResult>(0x98112706u));
  // Entries are applied as they are reached, so the first is already set when the second is
  // refused; its number is the 2 in 0x98112706.
  EXPECT_EQ(r->para_set, std::vector<uint32_t>{0x101});
  EXPECT_EQ(r->State(), 1u);
}

TEST_F(ModuleObjectTest, IdentityAndReferenceCount) {
  // Created before the leak check begins, so the logger's lasting memory is not counted against
  // the object.
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);  // process-wide, not the object's
  zorva_test::ScopedLeakCheck leaks;
  Recorder* raw = new Recorder();
  // A new object has no references, and the successful QueryInterface below adds the first. The
  // failed query adds none and clears the pointer, which is why one Release at the end destroys
  // the object.
  EXPECT_EQ(raw->RefCount(), 0u);
  void* p = nullptr;
  ASSERT_EQ(raw->QueryInterface(kVxIidParameters, &p), kVxOk);
  EXPECT_EQ(raw->RefCount(), 1u);
  EXPECT_EQ(raw->QueryInterface(kVxIidMlPrediction, &p), kVxErrNoInterface);
  EXPECT_EQ(p, nullptr);

  EXPECT_EQ(raw->SetObjectName("a rather long object name"), kVxOk);
  char small[8];
  // A short buffer is not an error: 8 bytes receive 7 characters and the terminator.
  EXPECT_EQ(raw->GetObjectName(small, sizeof(small)), kVxOk);
  EXPECT_STREQ(small, "a rathe");
  {
    // Makes the next allocation fail, for this block alone. The old name must survive, so
    // SetObjectName may not give it up before the new copy exists.
    zorva_test::ScopedAllocationFailure fail(1);
    EXPECT_EQ(raw->SetObjectName("other"), kVxErrOutOfMemory);
  }
  EXPECT_STREQ(raw->ObjectName(), "a rather long object name");
  VxGuid id{};
  EXPECT_EQ(raw->GetClassId(&id), kVxOk);
  EXPECT_TRUE(id == kRecorderClass);
  EXPECT_EQ(raw->Release(), 0u);  // destroyed, name freed
}

}  // namespace
}  // namespace vxml_test

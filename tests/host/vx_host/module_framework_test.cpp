// module_framework_test.cpp - how the framework steps objects through the
// states and reaches their parameters.
#include "vx_host/module_framework.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vx_host/host_object.h"
#include "vx_host/vx_ref.h"

namespace {

using vxhost::HostObject;
using vxhost::ModuleFramework;
using vxhost::ObjectServer;
using vxhost::VxRef;

// Tests how ModuleFramework moves an object through the states 1, 2, 4 and 8, one neighbour at a
// time, and how it reaches parameters and data areas. Recorder is the object being moved: it logs
// the requested state and passes the request to HostObject, which runs the matching transition
// hook, and the hook logs its name. The tests compare these logs with the framework's own list of
// steps.
constexpr VxGuid kClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Records every SetObjState call and every transition run; can fail one
// transition or stay in state 8 as if its data areas were in use.
class Recorder final : public HostObject {
 public:
  Recorder() : HostObject(kClass) {}
  VxResult SetObjState(uint32_t target, IVxObjectServer* server, const VxInitParaListHeader* list) override {
    targets.push_back(target);
    lists.push_back(list);
    // Reports success without leaving state 8, so the framework can notice the missing move only
    // by looking at the state after the call.
    if (parked && State() == kVxStateO && target < kVxStateO) return kVxOk;
    return HostObject::SetObjState(target, server, list);
  }
  std::vector<uint32_t> targets;
  std::vector<const VxInitParaListHeader*> lists;
  std::vector<const char*> runs;
  const char* fail_at = nullptr;
  bool parked = false;

 protected:
  VxResult Run(const char* name) {
    runs.push_back(name);
    // Null is tested first because a std::string cannot be built from it.
    return fail_at != nullptr && std::string(fail_at) == name ? kVxErrInvalidData : kVxOk;
  }
  VxResult OnIP() override { return Run("IP"); }
  VxResult OnPS() override { return Run("PS"); }
  VxResult OnSO() override { return Run("SO"); }
  VxResult OnOS() override { return Run("OS"); }
  VxResult OnSP() override { return Run("SP"); }
  VxResult OnPI() override { return Run("PI"); }
};

class ModuleFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = VxRef<ObjectServer>::Adopt(ObjectServer::Create());
    framework_.reset(new ModuleFramework(server_.Get()));
    object_ = VxRef<Recorder>::Adopt(new Recorder());
  }
  // Declared first so that it is destroyed last: the framework was given a plain pointer to this
  // server.
  VxRef<ObjectServer> server_;
  std::unique_ptr<ModuleFramework> framework_;
  VxRef<Recorder> object_;
};

TEST(NextStateTest, OneStepAtATime) {
  struct Case {
    uint32_t state, target, next;
  };
  // 3 and 5 are not states. With either one the function returns the current state, so a caller
  // sees that there is no step to take.
  const Case cases[] = {{1, 8, 2}, {2, 8, 4}, {4, 8, 8}, {8, 1, 4}, {4, 1, 2}, {2, 1, 1},
                        {4, 4, 4}, {1, 2, 2}, {3, 8, 3}, {2, 5, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(vxhost::NextStateTowards(c.state, c.target), c.next) << c.state << " to " << c.target;
  }
}

TEST_F(ModuleFrameworkTest, StepsUpAndDownOneStateAtATime) {
  // An empty list, just the 12-byte header. The same pointer must reach all six steps, down as
  // well as up.
  uint32_t list_words[3] = {12, 0, 0};
  auto* list = reinterpret_cast<const VxInitParaListHeader*>(list_words);
  ASSERT_EQ(framework_->StepTo(object_.Get(), kVxStateO, list), kVxOk);
  ASSERT_EQ(framework_->StepTo(object_.Get(), kVxStateI, list), kVxOk);
  EXPECT_EQ(object_->targets, (std::vector<uint32_t>{2, 4, 8, 4, 2, 1}));
  EXPECT_EQ(object_->runs, (std::vector<const char*>{"IP", "PS", "SO", "OS", "SP", "PI"}));
  for (auto* l : object_->lists) EXPECT_EQ(l, list);
  const auto& steps = framework_->Steps();
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[2].from, 4u);
  EXPECT_EQ(steps[2].to, 8u);
  EXPECT_EQ(steps[2].stateAfter, 8u);
  EXPECT_EQ(framework_->StepTo(object_.Get(), 3, nullptr), kVxErrInvalidArg);
  EXPECT_EQ(framework_->StepTo(nullptr, 2, nullptr), kVxErrPointer);
}

TEST_F(ModuleFrameworkTest, StopsAtAFailingStep) {
  // The step from 1 to 2 succeeds and the one from 2 to 4 fails, so 8 is not requested and the
  // object stays in 2. The failed step is recorded as well.
  object_->fail_at = "PS";
  EXPECT_EQ(framework_->StepTo(object_.Get(), kVxStateO, nullptr), kVxErrInvalidData);
  EXPECT_EQ(object_->targets, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(object_->State(), kVxStateP);
  ASSERT_EQ(framework_->Steps().size(), 2u);
  EXPECT_EQ(framework_->Steps()[1].result, kVxErrInvalidData);
  EXPECT_EQ(framework_->Steps()[1].stateAfter, kVxStateP);
}

TEST_F(ModuleFrameworkTest, StopsWhenTheObjectParksItsLeaveOfState8) {
  ASSERT_EQ(framework_->StepTo(object_.Get(), kVxStateO, nullptr), kVxOk);
  object_->parked = true;
  // Success does not mean that the target was reached: the object is still in 8, so a caller has
  // to check its state and ask again later, as done below.
  EXPECT_EQ(framework_->StepTo(object_.Get(), kVxStateI, nullptr), kVxOk);
  EXPECT_EQ(object_->State(), kVxStateO);
  EXPECT_EQ(object_->targets.back(), kVxStateS);  // asked once, then left alone
  object_->parked = false;
  EXPECT_EQ(framework_->StepTo(object_.Get(), kVxStateI, nullptr), kVxOk);
  EXPECT_EQ(object_->State(), kVxStateI);
}

TEST_F(ModuleFrameworkTest, HostObjectsWithoutParametersOrAreas) {
  uint32_t size = 4;
  uint32_t value = 0;
  EXPECT_EQ(framework_->ReadParameter(object_.Get(), 0x10, &value, &size), kVxErrUnknownParameter);
  EXPECT_EQ(framework_->WriteParameter(object_.Get(), 0x10, &value, 4), kVxErrUnknownParameter);
  void* area = nullptr;
  // The object answers parameter calls but knows no such id, while it lacks the data area
  // interface altogether, hence the different codes.
  EXPECT_EQ(framework_->MapDataArea(object_.Get(), 0, 0, 4, &area), kVxErrNoInterface);
}

}  // namespace

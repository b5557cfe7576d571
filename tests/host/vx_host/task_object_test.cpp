// task_object_test.cpp - the cyclic caller of task objects: stepped and
// free-running cycles, and what removal guarantees.
#include "vx_host/task_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vx_host/vx_ref.h"

namespace {

using vxhost::TaskObject;
using vxhost::VxRef;
using namespace std::chrono_literals;

// Generous bound for waits on another thread; never a measured duration.
constexpr auto kPatience = 30s;

// A cyclic interface that counts its calls and can be held inside a call.
class Probe final : public IVxCyclic {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }  // lives on the test's stack
  VxResult QueryInterface(const VxGuid&, void** out) override {
    *out = nullptr;
    return kVxErrNoInterface;
  }
  VxResult CycleUpdate(uint32_t task, uint64_t cycle) override {
    {
      std::unique_lock<std::mutex> lock(m);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
      inside = false;
      task_id = task;
      cycles.push_back(cycle);
      threads.push_back(std::this_thread::get_id());
      if (order != nullptr) order->push_back(this);
    }
    if (during) during();
    calls.fetch_add(1);
    return result;
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(m);
    hold = true;
  }
  void WaitInside() {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return inside; }));
  }
  void Let() {
    std::lock_guard<std::mutex> lock(m);
    hold = false;
    cv.notify_all();
  }

  std::atomic<uint32_t> refs{1};
  std::atomic<uint64_t> calls{0};
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  bool inside = false;
  uint32_t task_id = 0;
  std::vector<uint64_t> cycles;
  std::vector<std::thread::id> threads;
  std::vector<Probe*>* order = nullptr;
  std::function<void()> during;
  VxResult result = kVxOk;
};

class TaskObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    task_ = VxRef<TaskObject>::Adopt(TaskObject::Create(0x02010010, "Task 1"));
    ASSERT_TRUE(task_);
    caller_ = vxhost::QueryAs<IVxCyclicCaller>(static_cast<IVxObject*>(task_.Get()), kVxIidCyclicCaller);
    ASSERT_TRUE(caller_);
  }
  VxRef<TaskObject> task_;
  VxRef<IVxCyclicCaller> caller_;
};

TEST_F(TaskObjectTest, SteppedCyclesRunOnTheTaskThreadInOrder) {
  Probe a, b;
  std::vector<Probe*> order;
  a.order = b.order = &order;
  VxCyclicRegistration ha{0}, hb{0};
  ASSERT_EQ(caller_->AddModule(&ha, &a), kVxOk);
  ASSERT_EQ(caller_->AddModule(&hb, &b), kVxOk);
  EXPECT_NE(ha.cookie, 0u);
  EXPECT_EQ(a.refs.load(), 2u);  // the task holds one while registered
  EXPECT_EQ(task_->ModuleCount(), 2u);

  ASSERT_EQ(task_->RunCycles(3), kVxOk);
  EXPECT_EQ(task_->CyclesRun(), 3u);
  EXPECT_EQ(a.cycles, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(b.cycles, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(order, (std::vector<Probe*>{&a, &b, &a, &b, &a, &b}));  // order of adding
  EXPECT_EQ(a.task_id, 0x02010010u);
  for (const auto& id : a.threads) {
    EXPECT_EQ(id, task_->TaskThreadId());
    EXPECT_NE(id, std::this_thread::get_id());
  }

  ASSERT_EQ(caller_->RemoveModule(&ha), kVxOk);
  EXPECT_EQ(ha.cookie, 0u);
  EXPECT_EQ(a.refs.load(), 1u);
  ASSERT_EQ(task_->RunCycles(2), kVxOk);
  EXPECT_EQ(a.calls.load(), 3u);
  EXPECT_EQ(b.calls.load(), 5u);
  EXPECT_EQ(caller_->RemoveModule(&hb), kVxOk);
  EXPECT_EQ(task_->RunCycles(0), kVxOk);
}

TEST_F(TaskObjectTest, RegistrationErrors) {
  Probe a;
  VxCyclicRegistration h{0};
  EXPECT_EQ(caller_->AddModule(nullptr, &a), kVxErrPointer);
  EXPECT_EQ(caller_->AddModule(&h, nullptr), kVxErrPointer);
  ASSERT_EQ(caller_->AddModule(&h, &a), kVxOk);
  EXPECT_EQ(caller_->AddModule(&h, &a), kVxErrAlreadyExists);
  EXPECT_EQ(caller_->RemoveModule(&h), kVxOk);
  EXPECT_EQ(caller_->RemoveModule(&h), kVxErrNotFound);
  VxCyclicRegistration stranger{12345};
  EXPECT_EQ(caller_->RemoveModule(&stranger), kVxErrNotFound);
  EXPECT_EQ(caller_->RemoveModule(nullptr), kVxErrPointer);
  EXPECT_EQ(a.refs.load(), 1u);

  // A failing call is counted and does not stop the task.
  a.result = kVxErrGeneral;
  ASSERT_EQ(caller_->AddModule(&h, &a), kVxOk);
  ASSERT_EQ(task_->RunCycles(2), kVxOk);
  EXPECT_EQ(task_->FailedCalls(), 2u);
  EXPECT_EQ(a.calls.load(), 2u);

  // A task that is shut down releases what is still registered.
  task_->Shutdown();
  EXPECT_EQ(a.refs.load(), 1u);
  EXPECT_EQ(task_->RunCycles(1), kVxErrWrongState);
}

TEST_F(TaskObjectTest, FreeRunningCyclesAndNoCallAfterRemove) {
  Probe a, b;
  VxCyclicRegistration ha{0}, hb{0};
  ASSERT_EQ(caller_->AddModule(&ha, &a), kVxOk);
  ASSERT_EQ(caller_->AddModule(&hb, &b), kVxOk);
  ASSERT_EQ(task_->StartFreeRunning(1ms), kVxOk);
  EXPECT_EQ(task_->RunCycles(1), kVxErrWrongState);  // not while free-running
  EXPECT_EQ(task_->StartFreeRunning(1ms), kVxErrBusy);
  ASSERT_TRUE(task_->WaitForCycles(5, kPatience));

  ASSERT_EQ(caller_->RemoveModule(&ha), kVxOk);
  const uint64_t calls_at_remove = a.calls.load();
  const uint64_t cycles_at_remove = task_->CyclesRun();
  ASSERT_TRUE(task_->WaitForCycles(cycles_at_remove + 5, kPatience));
  EXPECT_EQ(a.calls.load(), calls_at_remove);  // never called again
  EXPECT_GE(b.calls.load(), cycles_at_remove + 4);  // the other one still is

  task_->Stop();
  const uint64_t stopped_at = b.calls.load();
  ASSERT_EQ(task_->RunCycles(1), kVxOk);  // stepping works again, exactly one cycle
  EXPECT_EQ(b.calls.load(), stopped_at + 1);
  EXPECT_EQ(caller_->RemoveModule(&hb), kVxOk);
  EXPECT_EQ(task_->StartFreeRunning(0ns), kVxErrInvalidArg);
}

TEST_F(TaskObjectTest, RemoveWaitsForTheRunningCycle) {
  Probe a;
  VxCyclicRegistration h{0};
  ASSERT_EQ(caller_->AddModule(&h, &a), kVxOk);
  a.Hold();
  std::thread stepper([&] { EXPECT_EQ(task_->RunCycles(1), kVxOk); });
  a.WaitInside();

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(caller_->RemoveModule(&h), kVxOk);
    removed = true;
  });
  // Deterministic: the remover is known to be waiting inside RemoveModule.
  while (task_->WaitingRemovers() == 0) std::this_thread::yield();
  EXPECT_FALSE(removed.load());
  EXPECT_EQ(a.calls.load(), 0u);  // the call is still running
  a.Let();
  remover.join();
  stepper.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(a.calls.load(), 1u);
  EXPECT_EQ(a.refs.load(), 1u);
  ASSERT_EQ(task_->RunCycles(2), kVxOk);
  EXPECT_EQ(a.calls.load(), 1u);
}

TEST_F(TaskObjectTest, RemoveFromInsideTheOwnCycleDoesNotWait) {
  Probe a, b;
  VxCyclicRegistration ha{0}, hb{0};
  ASSERT_EQ(caller_->AddModule(&ha, &a), kVxOk);
  ASSERT_EQ(caller_->AddModule(&hb, &b), kVxOk);
  // a removes itself and b within its first call: b is not called in that
  // cycle, and a's reference is dropped only after its call returned.
  a.during = [&] {
    EXPECT_EQ(caller_->RemoveModule(&ha), kVxOk);
    EXPECT_EQ(caller_->RemoveModule(&hb), kVxOk);
    EXPECT_EQ(a.refs.load(), 2u);
    EXPECT_EQ(task_->RunCycles(1), kVxErrBusy);
  };
  ASSERT_EQ(task_->RunCycles(2), kVxOk);
  EXPECT_EQ(a.calls.load(), 1u);
  EXPECT_EQ(b.calls.load(), 0u);
  EXPECT_EQ(a.refs.load(), 1u);
  EXPECT_EQ(b.refs.load(), 1u);
}

}  // namespace

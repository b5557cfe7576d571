// learner_test.cpp - the learners' training buffer: layout, reuse, size
// limits and allocation failure.
#include "zorva_core/model/learner.h"

#include <gtest/gtest.h>

#include <string>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/model/fake_model_components.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedAllocationFailure;
using zorva_test::ScopedLeakCheck;

// Smallest concrete learner: the creation hooks, Train and ComputeCost give fixed answers, so what
// the tests exercise is the buffer code of the base class, which the using declaration below makes
// callable from outside.
class TestLearner : public mlMachineLearningModel::Learner {
 public:
  TestLearner(mlMachineLearningModel* model) : Learner(model, nullptr) {}
  // Inside a destructor the call goes to this class's own override, which only counts. It releases
  // no memory, so the leak checks below depend on the base class to release the tree.
  ~TestLearner() override { FreeTrainingDataBuffer(); }
  bool COC_CheckChildComponentCreationRequirements_Internal(const char*, uint64_t*,
                                                            const mlParameterTree*) override {
    return false;
  }
  mlReturnCode COC_CreateChildComponent_Internal(const char*, ComposeableObject**, const mlParameterTree*) override {
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  bool COC_IsValid() override { return true; }
  // The count tells the tests whether the base class discarded its buffer before building another
  // one.
  void FreeTrainingDataBuffer() override { ++freeCalls; }
  // Fixes the shape to 4 FP64 inputs and no outputs, so a call with 10 pairs repeats the first
  // direct request of the layout test exactly.
  mlReturnCode AllocateTrainingDataBuffer(uint32_t pairs) override {
    return _AllocateTrainingDataBuffer(pairs, 4, PARAM_TYPE_FP64, 0, PARAM_TYPE_FP64);
  }
  mlReturnCode Train() override { return ZORVA_ERROR_NOT_IMPLEMENTED; }
  mlReturnCode ComputeCost(mlParameterTree& result) override {
    result.Clear();
    return ZORVA_ERROR_NOT_IMPLEMENTED;
  }
  using Learner::_AllocateTrainingDataBuffer;
  int freeCalls = 0;
};

class LearnerTest : public ::testing::Test {
 protected:
  void SetUp() override { zorva_test::KeepNoLogEntries(); }
  // One entry has to match in level, code, text and function name together. The same message
  // logged by another function does not count.
  bool LoggedError(mlReturnCode code, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == ML_LOG_LEVEL_ERROR && e.code == code && e.message == message &&
          e.function == "mlMachineLearningModel::Learner::_AllocateTrainingDataBuffer") {
        return true;
      }
    }
    return false;
  }
  LogCapture log_;
};

TEST_F(LearnerTest, BuildsALockedBufferAndKeepsItForTheSameRequest) {
  // Declared first and therefore destroyed last, so the check ends after the learner and the model
  // have released their memory.
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  TestLearner learner(&model);
  EXPECT_EQ(learner.GetTrainingDataBuffer(), nullptr);
  ASSERT_EQ(learner._AllocateTrainingDataBuffer(10, 4, PARAM_TYPE_FP64, 0, PARAM_TYPE_FP64), ZORVA_OK);
  mlParameterTree* buffer = learner.GetTrainingDataBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_STREQ(buffer->Name().CStr(), "Training I/O Wrapper");
  const mlParameter* input = buffer->FindParameter("inputmatrix");
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->IsArray());
  EXPECT_EQ(input->Type(), PARAM_TYPE_FP64);
  // 10 pairs times 4 inputs give one flat array of 40 values.
  EXPECT_EQ(input->Count(), 40u);
  const double* values = static_cast<const double*>(input->GetDataPointer(PARAM_TYPE_FP64, 40));
  ASSERT_NE(values, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(values[i], 0.0);  // new host blocks are garbage-filled
  // An output width of 0 leaves the array out altogether, while the width itself is still stored,
  // as 0.
  EXPECT_EQ(buffer->FindParameter("outputmatrix"), nullptr);
  EXPECT_EQ(buffer->GetValue_int64("inputwidth", -1, nullptr), 4);
  EXPECT_EQ(buffer->GetValue_int64("outputwidth", -1, nullptr), 0);
  EXPECT_EQ(buffer->GetValue_int64("numIOpairs", -1, nullptr), 10);
  EXPECT_EQ(buffer->FindParameter("numIOpairs")->Type(), PARAM_TYPE_INT64);
  EXPECT_TRUE(buffer->IsLocked());
  EXPECT_EQ(learner.GetNumIOpairs(), 10u);
  EXPECT_EQ(learner.GetInputType(), PARAM_TYPE_FP64);

  // The same request keeps the buffer; another one rebuilds it.
  learner.freeCalls = 0;
  ASSERT_EQ(learner.AllocateTrainingDataBuffer(10), ZORVA_OK);
  EXPECT_EQ(learner.GetTrainingDataBuffer(), buffer);
  EXPECT_EQ(learner.freeCalls, 0);
  // Pairs, widths and types all change here. The arrays become 3 x 2 = 6 inputs and 3 x 5 = 15
  // outputs, and the old buffer is given up once.
  ASSERT_EQ(learner._AllocateTrainingDataBuffer(3, 2, PARAM_TYPE_FP32, 5, PARAM_TYPE_INT32), ZORVA_OK);
  EXPECT_EQ(learner.freeCalls, 1);
  // The pointer has to be fetched again, because the rebuild gave up the tree it pointed to.
  buffer = learner.GetTrainingDataBuffer();
  EXPECT_EQ(buffer->FindParameter("inputmatrix")->Count(), 6u);
  EXPECT_EQ(buffer->FindParameter("outputmatrix")->Type(), PARAM_TYPE_INT32);
  EXPECT_EQ(buffer->FindParameter("outputmatrix")->Count(), 15u);
}

TEST_F(LearnerTest, RefusesEmptyAndOversizedRequests) {
  struct Case {
    const char* name;
    uint32_t pairs, inWidth, outWidth;
    int32_t inType;
    mlReturnCode code;
    const char* message;
  };
  // In the output case the input array still fits, with 4294967295 x 1 values, but the outputs
  // need 4294967295 x 2 = 8589934590. Both products therefore have to be checked, not just the
  // first.
  const Case cases[] = {
      {"no pairs", 0, 4, 1, PARAM_TYPE_FP64, ZORVA_ERROR_INVALID_PARAMETERS, ""},
      {"no inputs", 10, 0, 1, PARAM_TYPE_FP64, ZORVA_ERROR_INVALID_PARAMETERS, ""},
      // 65536 x 65536 is 2^32: one more than the largest array, and 0 when
      // multiplied in 32 bits.
      {"input array wraps 32 bits", 65536, 65536, 0, PARAM_TYPE_INT8, ZORVA_ERROR_INVALID_PARAMETERS,
       "Training data buffer for 65536 I/O pairs exceeds the largest array size."},
      {"output array too large", 0xFFFFFFFFu, 1, 2, PARAM_TYPE_INT8, ZORVA_ERROR_INVALID_PARAMETERS,
       "Training data buffer for 4294967295 I/O pairs exceeds the largest array size."},
      {"input type without arrays", 2, 2, 0, PARAM_TYPE_STRING, ZORVA_ERROR_INTERNAL_ALLOCATION,
       "Could not allocate training input data buffer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    mlMachineLearningModel model;
    TestLearner learner(&model);
    EXPECT_EQ(learner._AllocateTrainingDataBuffer(c.pairs, c.inWidth, c.inType, c.outWidth, PARAM_TYPE_FP64), c.code);
    // An empty message in the table is compared as well: the refusal must log an error entry whose
    // text is empty.
    EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    EXPECT_EQ(learner.GetNumIOpairs(), 0u);
  }
}

TEST_F(LearnerTest, AFailedTreeAllocationIsReportedAndTheNextCallRebuilds) {
  ScopedLeakCheck leaks;
  mlMachineLearningModel model;
  TestLearner learner(&model);
  {
    // The failure is confined to this block, so the second request below runs with a working
    // allocator. It shows that the failed attempt left no half-built state that blocks a rebuild.
    ScopedAllocationFailure fail(1);  // the tree object itself
    EXPECT_EQ(learner._AllocateTrainingDataBuffer(2, 2, PARAM_TYPE_FP64, 1, PARAM_TYPE_FP64),
              ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_INTERNAL_ALLOCATION, "Could not allocate training I/O wrapper interface."));
  EXPECT_EQ(learner.GetTrainingDataBuffer(), nullptr);
  EXPECT_EQ(learner._AllocateTrainingDataBuffer(2, 2, PARAM_TYPE_FP64, 1, PARAM_TYPE_FP64), ZORVA_OK);
  EXPECT_EQ(learner.GetTrainingDataBuffer()->FindParameter("outputmatrix")->Count(), 2u);
}

}  // namespace

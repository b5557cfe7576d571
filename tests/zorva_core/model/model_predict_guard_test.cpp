// model_predict_guard_test.cpp - the model's predictions inside the
// floating-point exception guard: masked exceptions leave the engine's
// code, unmasked ones become the warning of the last one filtered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zorva_core/core/log_capture.h"
#include "zorva_core/model/fake_model_components.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

using zorva_test::FakeEngine;
using zorva_test::FpOp;
using zorva_test::LogCapture;

// Reads MXCSR, the SSE control and status register, through memory because stmxcsr stores only to
// a memory operand.
uint32_t ReadMxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}
void WriteMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

// MXCSR with all six exception kinds masked, round to nearest and no status flag set.
constexpr uint32_t kDefaultMxcsr = 0x1F80;
// These are status flag bits. The mask bit of a kind sits seven places higher, hence the shift in
// ScopedUnmask: divide by zero 0x04 becomes 0x200, and 0x1F80 without it is 0x1D80.
constexpr uint32_t kInvalid = 0x01, kDivideByZero = 0x04, kOverflow = 0x08;

// Unmasks the given SSE exception kinds for the scope.
class ScopedUnmask {
 public:
  explicit ScopedUnmask(uint32_t kinds) { WriteMxcsr(kDefaultMxcsr & ~(kinds << 7)); }
  // Writes the default, not the value found on entry, so nested scopes would lose the outer one's
  // setting.
  ~ScopedUnmask() { WriteMxcsr(kDefaultMxcsr); }
};

struct Case {
  const char* name;
  // Flag bits of the kinds to unmask; 0 leaves all masked, and then expected equals engineResult.
  uint32_t unmasked;
  std::vector<FpOp> ops;
  mlReturnCode engineResult;
  mlReturnCode expected;
  bool viaDistributor;
};

// In the row with two kinds the engine itself returns an error, yet the overflow warning is
// expected: a filtered exception replaces the engine's code.
TEST(ModelPredictGuard, FloatingPointExceptionsBecomeWarnings) {
  zorva_test::RegisterFakeComponents();
  const double inf = INFINITY;
  const Case cases[] = {
      {"masked: the engine's own code", 0, {FpOp::kDivideByZero}, ZORVA_OK, ZORVA_OK, false},
      {"masked, engine refuses", 0, {FpOp::kOverflow}, ZORVA_ERROR_INVALID_PARAMETERS,
       ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"divide by zero", kDivideByZero, {FpOp::kDivideByZero}, ZORVA_OK, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO,
       false},
      {"the last of two kinds", kDivideByZero | kOverflow, {FpOp::kDivideByZero, FpOp::kOverflow},
       ZORVA_ERROR_INVALID_PARAMETERS, ZORVA_WARN_FPEXCEPTION_OVERFLOW, false},
      {"invalid operation", kInvalid, {FpOp::kInvalid}, ZORVA_OK, ZORVA_WARN_FPEXCEPTION_INVALID_OPERATION, false},
      {"through a distributor", kDivideByZero, {FpOp::kDivideByZero}, ZORVA_OK,
       ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    mlMachineLearningModel model;
    ASSERT_EQ(model.CreateModel(zorva_test::kFakeFamily), ZORVA_OK);
    zorva_test::FakeEngineShape shape;
    shape.suffix = "a";
    ASSERT_EQ(zorva_test::AddFakeEngine(model, shape), ZORVA_OK);
    FakeEngine* engine = zorva_test::FakeEngines(model)[0];
    engine->fpOps = c.ops;
    engine->predictResult = c.engineResult;
    if (c.viaDistributor) {
      mlVector<mlString> suffixes;
      suffixes.PushBack(mlString("a"));
      ASSERT_EQ(model.AddMultiEngineDistributor(zorva_test::kFakeEngine, suffixes, "", nullptr), ZORVA_OK);
    }
    double in[2] = {1.0, 2.0};
    // Starts at zero so that an infinity or NaN found later must come from the prediction. Each op
    // has its own slot, so a row can hold at most two ops.
    double out[2] = {0.0, 0.0};
    IODataBuffers buffers{in, 2, IO_TYPE_FP64, out, 2, IO_TYPE_FP64};
    mlReturnCode result;
    uint32_t after;
    {
      ScopedUnmask unmask(c.unmasked);
      // 0xFFC0 drops the six sticky status flags, which the computation may set, and keeps the
      // control bits. Both reads stay inside the scope, since its destructor would overwrite what
      // Predict left behind.
      const uint32_t before = ReadMxcsr() & 0xFFC0;
      result = model.Predict(buffers, 0u, 0u);
      after = ReadMxcsr() & 0xFFC0;
      EXPECT_EQ(after, before) << "control bits restored";
    }
    EXPECT_EQ(result, c.expected);
    // The interrupted computation went on with the masked result.
    for (size_t i = 0; i < c.ops.size(); ++i) {
      // NaN compares unequal even to itself, so it needs isnan; division by zero and overflow both
      // give infinity here.
      if (c.ops[i] == FpOp::kInvalid) {
        EXPECT_TRUE(std::isnan(out[i]));
      } else {
        EXPECT_EQ(out[i], inf);
      }
    }
    int warnings = 0;
    for (const auto& e : log.Entries()) {
      if (e.function != "ml_seh_filter_floating_point_exceptions") continue;
      ++warnings;
      EXPECT_EQ(e.level, ML_LOG_LEVEL_WARNING);
      EXPECT_EQ(e.message, "A floating point / SSE exception was raised. Continuing execution.");
    }
    // One entry is expected per exception, not per call: the row with two kinds logs two warnings
    // although its return code names only the overflow.
    EXPECT_EQ(warnings, c.unmasked == 0 ? 0 : static_cast<int>(c.ops.size()));
  }
}

}  // namespace

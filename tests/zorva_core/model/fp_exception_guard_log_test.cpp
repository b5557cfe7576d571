// fp_exception_guard_log_test.cpp - the filter's log entries and their limit.
//
// A program of its own: the filter's call counter is process-wide and never
// reset, so only the first ten filter calls of this process log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zorva_core/core/message_log.h"
#include "zorva_core/model/fp_exception_guard.h"

namespace {

// Checks the log entries that the exception filter writes, by spending its ten logged calls in a
// single test and comparing the log with a table. Three calls come from traps inside guarded
// calls, the other seven are made directly with chosen codes. GuardedWithUnmasked opens the traps
// around a guarded call, and LoggedEntries copies the log out for comparison. The order of the
// steps matters, because each filter call uses up one of the ten and the table lists the entries
// in call order.
struct Logged {
  int32_t level;
  mlReturnCode code;
  std::string message, function, file, text;
  const void* instance;
};

// The strings are copied into the result, so it can be compared after the callback has returned.
// The lambda captures nothing and reaches the vector through the user pointer instead.
std::vector<Logged> LoggedEntries() {
  std::vector<Logged> out;
  mlLog_WithLog(
      [](mlMessageLog* log, void* user) {
        auto* entries = static_cast<std::vector<Logged>*>(user);
        for (uint64_t i = 0; i < log->EntryCount(); ++i) {
          const mlMessageLogEntry* e = log->Entry(i);
          char text[4096];
          mlLog_FormatEntry(e, text, sizeof(text), false);
          entries->push_back({e->level, e->code, e->message.CStr(), e->function.CStr(), e->file.CStr(), text,
                              e->instance});
        }
      },
      &out);
  return out;
}

// Division by zero with that exception unmasked, inside the guard.
volatile double g_zero = 0.0, g_one = 1.0, g_big = 1e300, g_sink;
// The volatile operands make the division happen at run time, inside the guard, instead of being
// folded by the compiler.
mlReturnCode DivideByZero(void*) {
  g_sink = g_one / g_zero;
  return ZORVA_OK;
}
mlReturnCode DivideThenOverflow(void*) {
  g_sink = g_one / g_zero;
  g_sink = g_big * g_big;
  return ZORVA_OK;
}
// Calls fn through the guard with the given SSE kinds unmasked, then puts the caller's MXCSR back.
mlReturnCode GuardedWithUnmasked(uint32_t kinds, mlReturnCode (*fn)(void*)) {
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  // The mask bits sit 7 bits above the flag bits and a cleared bit unmasks. kZE gives 0x04 << 7 =
  // 0x200, so a default 0x1F80 becomes 0x1D80.
  const uint32_t unmasked = mxcsr & ~(kinds << 7);
  __asm__ volatile("ldmxcsr %0" : : "m"(unmasked));
  const mlReturnCode result = mlGuardedCall(fn, nullptr);
  // Reloads the whole saved word, so later arithmetic in the test does not trap outside a guard.
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  return result;
}
constexpr uint32_t kZE = 0x04, kOE = 0x08;

constexpr const char* kFloatText = "A floating point / SSE exception was raised. Continuing execution.";

TEST(FpExceptionFilterLog, FirstTenCallsLogTheirTextsThenNothing) {
  ASSERT_EQ(mlLog_CreateLogger(), ZORVA_OK);

  // Calls 1 to 3: from guarded calls, written when the call has returned.
  EXPECT_EQ(GuardedWithUnmasked(kZE, &DivideByZero), ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
  // Two traps in one call make two filter calls, hence two entries, while the return value reports
  // just the later one.
  EXPECT_EQ(GuardedWithUnmasked(kZE | kOE, &DivideThenOverflow), ZORVA_WARN_FPEXCEPTION_OVERFLOW);
  // Calls 4 to 10: direct filter calls.
  const uint32_t direct[] = {0xC0000005, 0xC000008D, 0xC000008F, 0xC0000090, 0xC0000092, 0xC0000093, 0xC0000094};
  // Seven codes after three traps bring the count to exactly ten. The null pointer shows that the
  // warning output is optional.
  for (uint32_t code : direct) ml_seh_filter_floating_point_exceptions(code, nullptr);

  struct Expected {
    mlReturnCode code;
    const char* message;
  };
  const Expected expected[] = {
      {ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO, kFloatText},
      {ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO, kFloatText},
      {ZORVA_WARN_FPEXCEPTION_OVERFLOW, kFloatText},
      {ZORVA_WARN_EXCEPTION_RAISED, "A structured exception was raised (code c0000005), but not handled by core library."},
      {ZORVA_WARN_FPEXCEPTION_DENORMAL_OPERAND, kFloatText},
      {ZORVA_WARN_FPEXCEPTION_INEXACT_RESULT, kFloatText},
      {ZORVA_WARN_FPEXCEPTION_INVALID_OPERATION, kFloatText},
      {ZORVA_WARN_FPEXCEPTION_STACK_CHECK, kFloatText},
      {ZORVA_WARN_FPEXCEPTION_UNDERFLOW, kFloatText},
      {ZORVA_WARN_EXCEPTION_RAISED, "A structured exception was raised (code c0000094), but not handled by core library."},
  };
  std::vector<Logged> entries = LoggedEntries();
  // Must stop the test on a mismatch, because the loop indexes expected by the size of entries.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].level, ML_LOG_LEVEL_WARNING);
    EXPECT_EQ(entries[i].code, expected[i].code);
    EXPECT_EQ(entries[i].message, expected[i].message);
    EXPECT_EQ(entries[i].function, "ml_seh_filter_floating_point_exceptions");
    EXPECT_EQ(entries[i].file, "fp_exception_guard.cpp");
    EXPECT_EQ(entries[i].instance, nullptr);
  }
  // rfind with position 0 succeeds only if the text starts with this prefix, which leaves the
  // source line number after it open.
  EXPECT_EQ(entries[0].text.rfind("   1 @ 00 - Warning: ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO:  A floating point / "
                                  "SSE exception was raised. Continuing execution.   [instance 0x0000000000000000  "
                                  "/ function \"ml_seh_filter_floating_point_exceptions\" in "
                                  "\"fp_exception_guard.cpp\" line ",
                                  0),
            0u)
      << entries[0].text;

  // The eleventh call and later ones still filter, but log nothing.
  EXPECT_EQ(GuardedWithUnmasked(kZE, &DivideByZero), ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
  // Starts at 0 so the check below shows that the filter still writes the warning when it no
  // longer logs.
  int32_t warning = 0;
  EXPECT_EQ(ml_seh_filter_floating_point_exceptions(0xC0000005, &warning), zorva::kFilterContinueSearch);
  EXPECT_EQ(warning, ZORVA_WARN_EXCEPTION_RAISED);
  EXPECT_EQ(LoggedEntries().size(), std::size(expected));
  mlLog_DestroyLogger();
}

}  // namespace

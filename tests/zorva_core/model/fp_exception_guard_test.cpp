// fp_exception_guard_test.cpp - trap, mask and resume around a fake engine.
#include "zorva_core/model/fp_exception_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exception kinds: MXCSR flag bits, x87 flag bits; the masks sit 7 bits up
// in the MXCSR and at the same bits in the x87 control word.
constexpr uint32_t kIE = 0x01, kDE = 0x02, kZE = 0x04, kOE = 0x08, kUE = 0x10, kPE = 0x20;
constexpr uint32_t kAllKinds = 0x3F;

uint32_t ReadMxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}
void WriteMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }
uint16_t ReadX87Control() {
  uint16_t v;
  __asm__ volatile("fnstcw %0" : "=m"(v) : : "memory");
  return v;
}
void WriteX87Control(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v) : "memory"); }
uint16_t ReadX87Status() {
  uint16_t v;
  __asm__ volatile("fnstsw %0" : "=m"(v) : : "memory");
  return v;
}
void ClearAllFlags() {
  WriteMxcsr(ReadMxcsr() & ~kAllKinds);
  __asm__ volatile("fnclex" : : : "memory");
}

// The default control state: every kind masked, round to nearest.
constexpr uint32_t kDefaultMxcsr = 0x1F80;
constexpr uint16_t kDefaultX87Control = 0x037F;

// Sets the given kinds unmasked for the scope (SSE and x87 separately) and
// returns to the default state with clear flags at its end.
class ScopedUnmask {
 public:
  ScopedUnmask(uint32_t sse_kinds, uint32_t x87_kinds, uint32_t sse_flags = 0) {
    __asm__ volatile("fnclex" : : : "memory");
    WriteX87Control(static_cast<uint16_t>(kDefaultX87Control & ~x87_kinds));
    WriteMxcsr((kDefaultMxcsr & ~(sse_kinds << 7)) | sse_flags);
  }
  ~ScopedUnmask() {
    WriteMxcsr(kDefaultMxcsr);
    __asm__ volatile("fnclex" : : : "memory");
    WriteX87Control(kDefaultX87Control);
  }
};

// Operations of the fake engine, each raising one known exception.
enum class Op {
  kDivideByZero,     // 1 / 0
  kOverflow,         // 1e300 * 1e300
  kUnderflow,        // 1e-300 * 1e-300
  kDenormalOperand,  // denormal * 2 (exact)
  kInvalidMultiply,  // 0 * inf
  kInvalidSqrt,      // sqrt(-1)
  kInexact,          // 1 / 3
  kX87DivideByZero,  // 1 / 0 in long double
  kX87StackOverflow, // a ninth push onto the x87 stack
  kIntegerDivideByZero,
};

volatile double g_zero = 0.0, g_one = 1.0, g_three = 3.0, g_big = 1e300, g_tiny = 1e-300,
                g_denormal = DBL_MIN / 4, g_inf = std::numeric_limits<double>::infinity(), g_minus_one = -1.0;
volatile int g_int_zero = 0;

int DivideIntegers(int a, int b) {
  int quotient, remainder;
  // In assembly, so the sanitizers' division check cannot stop it first.
  __asm__ volatile("cltd\n\tidivl %3" : "=a"(quotient), "=&d"(remainder) : "0"(a), "r"(b) : "cc");
  return quotient + remainder * 0;
}

void PushNineOnX87Stack() {
  __asm__ volatile(
      "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
      "fld1\n\t"   // no room: stack fault
      "fwait\n\t"  // an unmasked x87 exception is reported here
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
      :
      :
      : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory");
}

double Compute(Op op) {
  switch (op) {
    case Op::kDivideByZero: return g_one / g_zero;
    case Op::kOverflow: return g_big * g_big;
    case Op::kUnderflow: return g_tiny * g_tiny;
    case Op::kDenormalOperand: return g_denormal * 2.0;
    case Op::kInvalidMultiply: return g_zero * g_inf;
    case Op::kInvalidSqrt: return std::sqrt(g_minus_one);
    case Op::kInexact: return g_one / g_three;
    case Op::kX87DivideByZero: {
      volatile long double one = 1.0L, zero = 0.0L;
      volatile long double q = one / zero;
      return static_cast<double>(q);
    }
    case Op::kX87StackOverflow: PushNineOnX87Stack(); return 0.0;
    case Op::kIntegerDivideByZero: return DivideIntegers(1, g_int_zero);
  }
  return 0.0;
}

// Computes and keeps the value, so no operation is dropped as unused.
thread_local volatile double g_sink;
double RunOp(Op op) {
  const double value = Compute(op);
  g_sink = value;
  return value;
}

// The fake engine: runs its operations in order, stores each result and
// returns its own code.
struct FakeEngine {
  explicit FakeEngine(std::vector<Op> ops_in, mlReturnCode code_in = ZORVA_OK)
      : ops(std::move(ops_in)), code(code_in) {}
  std::vector<Op> ops;
  mlReturnCode code;
  std::vector<double> out;

  static mlReturnCode Predict(void* self) {
    auto* engine = static_cast<FakeEngine*>(self);
    engine->out.clear();
    for (Op op : engine->ops) engine->out.push_back(RunOp(op));
    return engine->code;
  }
};

mlReturnCode Guarded(FakeEngine& engine) { return mlGuardedCall(&FakeEngine::Predict, &engine); }

TEST(FpExceptionFilter, MapsCodesToWarningsAndDecisions) {
  struct Case {
    uint32_t code;
    int32_t warning;
    int32_t decision;
  };
  const Case cases[] = {
      {0xC000008D, ZORVA_WARN_FPEXCEPTION_DENORMAL_OPERAND, zorva::kFilterContinueExecution},
      {0xC000008E, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO, zorva::kFilterContinueExecution},
      {0xC000008F, ZORVA_WARN_FPEXCEPTION_INEXACT_RESULT, zorva::kFilterContinueExecution},
      {0xC0000090, ZORVA_WARN_FPEXCEPTION_INVALID_OPERATION, zorva::kFilterContinueExecution},
      {0xC0000091, ZORVA_WARN_FPEXCEPTION_OVERFLOW, zorva::kFilterContinueExecution},
      {0xC0000092, ZORVA_WARN_FPEXCEPTION_STACK_CHECK, zorva::kFilterContinueExecution},
      {0xC0000093, ZORVA_WARN_FPEXCEPTION_UNDERFLOW, zorva::kFilterContinueExecution},
      {0xC000008C, ZORVA_WARN_EXCEPTION_RAISED, zorva::kFilterContinueSearch},  // array bounds
      {0xC0000094, ZORVA_WARN_EXCEPTION_RAISED, zorva::kFilterContinueSearch},  // integer division
      {0xC0000005, ZORVA_WARN_EXCEPTION_RAISED, zorva::kFilterContinueSearch},
      {0, ZORVA_WARN_EXCEPTION_RAISED, zorva::kFilterContinueSearch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    int32_t warning = 0;
    EXPECT_EQ(ml_seh_filter_floating_point_exceptions(c.code, &warning), c.decision);
    EXPECT_EQ(warning, c.warning);
  }
  EXPECT_EQ(ml_seh_filter_floating_point_exceptions(0xC000008E, nullptr), zorva::kFilterContinueExecution);
}

// One guarded call: which kinds the caller unmasks, what the engine does and
// returns, and what the call must answer.
struct GuardCase {
  const char* name;
  uint32_t sse_unmasked;
  uint32_t x87_unmasked;
  std::vector<Op> ops;
  mlReturnCode engine_code;
  mlReturnCode expected;
};

const std::vector<GuardCase>& GuardCases() {
  static const std::vector<GuardCase> cases = {
      {"all masked: the engine's own code", 0, 0, {Op::kDivideByZero, Op::kInvalidMultiply}, 13, 13},
      {"unmasked, nothing raised", kAllKinds & ~kPE, kAllKinds & ~kPE, {}, 7, 7},
      {"divide by zero", kZE, 0, {Op::kDivideByZero}, 0, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO},
      {"warning replaces an error", kZE, 0, {Op::kDivideByZero}, 13, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO},
      {"same kind twice", kZE, 0, {Op::kDivideByZero, Op::kDivideByZero}, 0,
       ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO},
      {"overflow", kOE, 0, {Op::kOverflow}, 0, ZORVA_WARN_FPEXCEPTION_OVERFLOW},
      {"underflow", kUE, 0, {Op::kUnderflow}, 0, ZORVA_WARN_FPEXCEPTION_UNDERFLOW},
      {"denormal operand", kDE, 0, {Op::kDenormalOperand}, 0, ZORVA_WARN_FPEXCEPTION_DENORMAL_OPERAND},
      {"invalid 0 * inf", kIE, 0, {Op::kInvalidMultiply}, 0, ZORVA_WARN_FPEXCEPTION_INVALID_OPERATION},
      {"invalid sqrt(-1)", kIE, 0, {Op::kInvalidSqrt}, 0, ZORVA_WARN_FPEXCEPTION_INVALID_OPERATION},
      {"inexact", kPE, 0, {Op::kInexact}, 0, ZORVA_WARN_FPEXCEPTION_INEXACT_RESULT},
      {"masked kinds do not trap", kZE, 0, {Op::kOverflow, Op::kInexact}, 0, 0},
      {"divide then overflow: the last", kZE | kOE, 0, {Op::kDivideByZero, Op::kOverflow}, 0,
       ZORVA_WARN_FPEXCEPTION_OVERFLOW},
      {"overflow then divide: the last", kZE | kOE, 0, {Op::kOverflow, Op::kDivideByZero}, 0,
       ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO},
      // Overflow also raises inexact; both trap, overflow first.
      {"overflow with inexact unmasked", kOE | kPE, 0, {Op::kOverflow}, 0, ZORVA_WARN_FPEXCEPTION_INEXACT_RESULT},
      {"x87 divide by zero", 0, kZE, {Op::kX87DivideByZero}, 0, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO},
      {"x87 stack check", 0, kIE, {Op::kX87StackOverflow}, 0, ZORVA_WARN_FPEXCEPTION_STACK_CHECK},
      {"x87 then SSE", kOE, kZE, {Op::kX87DivideByZero, Op::kOverflow}, 0, ZORVA_WARN_FPEXCEPTION_OVERFLOW},
      {"SSE then x87", kOE, kZE, {Op::kOverflow, Op::kX87DivideByZero}, 0,
       ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO},
  };
  return cases;
}

// Results and flags of the same operations with every kind masked and no
// guard: what the resumed computation must reproduce.
struct Reference {
  std::vector<double> out;
  uint32_t sse_flags;
  uint16_t x87_flags;
};
Reference ReferenceRun(const std::vector<Op>& ops) {
  ClearAllFlags();
  FakeEngine engine(ops);
  FakeEngine::Predict(&engine);
  Reference ref{engine.out, ReadMxcsr() & kAllKinds, static_cast<uint16_t>(ReadX87Status() & kAllKinds)};
  ClearAllFlags();
  return ref;
}

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(FpExceptionGuard, ReturnsLastWarningResumesWithMaskedResultAndRestoresControl) {
  for (const GuardCase& c : GuardCases()) {
    SCOPED_TRACE(c.name);
    const Reference ref = ReferenceRun(c.ops);
    FakeEngine engine(c.ops, c.engine_code);
    uint32_t mxcsr_before, mxcsr_after;
    uint16_t cw_before, cw_after, x87_flags_after;
    mlReturnCode result;
    {
      ScopedUnmask unmask(c.sse_unmasked, c.x87_unmasked);
      mxcsr_before = ReadMxcsr();
      cw_before = ReadX87Control();
      result = Guarded(engine);
      mxcsr_after = ReadMxcsr();
      cw_after = ReadX87Control();
      x87_flags_after = ReadX87Status() & kAllKinds;
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(mxcsr_after & ~kAllKinds, mxcsr_before & ~kAllKinds);
    EXPECT_EQ(cw_after, cw_before);
    // The flags say what the call raised, as with masked exceptions; kinds
    // the caller unmasked are left clear (reported by the warning instead).
    EXPECT_EQ(mxcsr_after & kAllKinds, ref.sse_flags & ~c.sse_unmasked);
    EXPECT_EQ(x87_flags_after, ref.x87_flags & ~c.x87_unmasked);
    ASSERT_EQ(engine.out.size(), ref.out.size());
    for (size_t i = 0; i < ref.out.size(); ++i) {
      // The x87 instruction that trapped is not repeated; its value is left open.
      if (c.ops[i] == Op::kX87DivideByZero && (c.x87_unmasked & kZE)) continue;
      EXPECT_TRUE(SameValue(engine.out[i], ref.out[i])) << i << ": " << engine.out[i] << " vs " << ref.out[i];
    }
  }
}

TEST(FpExceptionGuard, DivideByZeroGivesInfiniteResult) {
  FakeEngine engine({Op::kDivideByZero});
  ScopedUnmask unmask(kZE, 0);
  EXPECT_EQ(Guarded(engine), ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
  ASSERT_EQ(engine.out.size(), 1u);
  EXPECT_EQ(engine.out[0], std::numeric_limits<double>::infinity());
}

TEST(FpExceptionGuard, KeepsCallerFlagsAndRoundingMode) {
  // Round toward zero, flush to zero, denormal and underflow flags already set.
  const uint32_t control = (kDefaultMxcsr & ~(kZE << 7)) | 0x6000 | 0x8000;
  FakeEngine engine({Op::kDivideByZero});
  {
    ScopedUnmask unmask(kZE, 0);
    WriteMxcsr(control | kDE | kUE);
    EXPECT_EQ(Guarded(engine), ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
    EXPECT_EQ(ReadMxcsr(), control | kDE | kUE);
  }
}

TEST(FpExceptionGuard, GuardedCallInsideGuardedCallKeepsResultsApart) {
  struct Outer {
    mlReturnCode inner_result = -1;
    mlReturnCode second_inner_result = -1;
    static mlReturnCode Predict(void* self) {
      auto* outer = static_cast<Outer*>(self);
      FakeEngine inner({Op::kDivideByZero});
      outer->inner_result = Guarded(inner);  // traps in the inner frame
      RunOp(Op::kOverflow);                    // traps in the outer frame
      // Divide by zero is still unmasked here (the inner call restored it),
      // so it traps in the outer frame now and masks it there; an inner call
      // made after that finds it masked and sees nothing.
      RunOp(Op::kDivideByZero);
      FakeEngine second({Op::kDivideByZero}, 5);
      outer->second_inner_result = Guarded(second);
      return ZORVA_OK;
    }
  } outer;
  ScopedUnmask unmask(kZE | kOE, 0);
  EXPECT_EQ(mlGuardedCall(&Outer::Predict, &outer), ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
  EXPECT_EQ(outer.inner_result, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
  EXPECT_EQ(outer.second_inner_result, 5);

  // Inner overflow only: the outer frame sees nothing.
  struct OnlyInner {
    static mlReturnCode Predict(void*) {
      FakeEngine inner({Op::kOverflow});
      return Guarded(inner) == ZORVA_WARN_FPEXCEPTION_OVERFLOW ? 3 : 4;
    }
  };
  EXPECT_EQ(mlGuardedCall(&OnlyInner::Predict, nullptr), 3);
}

TEST(FpExceptionGuard, CallableHelperAndBlockedSignal) {
  double value = 0.0;
  auto divide = [&value]() -> mlReturnCode {
    value = RunOp(Op::kDivideByZero);
    return 9;
  };
  // A caller that blocks SIGFPE: the guard still traps and resumes, and the
  // mask is blocked again afterwards.
  sigset_t fpe, before, after;
  sigemptyset(&fpe);
  sigaddset(&fpe, SIGFPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &fpe, &before), 0);
  {
    ScopedUnmask unmask(kZE, 0);
    EXPECT_EQ(mlGuardedInvoke(divide), ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO);
  }
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGFPE), 1);
  EXPECT_EQ(value, std::numeric_limits<double>::infinity());

  // All masked: called directly.
  EXPECT_EQ(mlGuardedInvoke(divide), 9);
}

TEST(FpExceptionGuard, ThreadsAreIndependent) {
  constexpr int kRounds = 200;
  std::atomic<int> ready{0};
  auto worker = [&ready](uint32_t unmasked, Op op, mlReturnCode expected, int* failures) {
    ScopedUnmask unmask(unmasked, 0);
    const uint32_t mxcsr = ReadMxcsr();
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kRounds; ++i) {
      // Both threads raise both kinds; each unmasks only its own.
      FakeEngine engine({op, op == Op::kOverflow ? Op::kDivideByZero : Op::kOverflow});
      if (Guarded(engine) != expected || (ReadMxcsr() & ~kAllKinds) != (mxcsr & ~kAllKinds)) ++*failures;
    }
  };
  int failures_a = 0, failures_b = 0;
  std::thread a(worker, kZE, Op::kDivideByZero, ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO, &failures_a);
  std::thread b(worker, kOE, Op::kOverflow, ZORVA_WARN_FPEXCEPTION_OVERFLOW, &failures_b);
  a.join();
  b.join();
  EXPECT_EQ(failures_a, 0);
  EXPECT_EQ(failures_b, 0);
}

// How a SIGFPE that the guard passes on ends the process: by the signal, or,
// under a sanitizer (whose handler the guard chains to), by its report.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVA_TEST_SANITIZER_OWNS_SIGFPE 1
#endif
bool EndedByFpe(int status) {
#if defined(ZORVA_TEST_SANITIZER_OWNS_SIGFPE)
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE;
}
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kFpeReport = "AddressSanitizer: FPE";
#elif defined(__SANITIZE_THREAD__)
constexpr const char* kFpeReport = "ThreadSanitizer: FPE";
#else
constexpr const char* kFpeReport = "";
#endif

mlReturnCode DivideIntegersByZero(void*) { return DivideIntegers(7, g_int_zero); }

TEST(FpExceptionGuardDeathTest, IntegerDivisionInsideGuardEndsProcess) {
  EXPECT_EXIT(
      {
        ScopedUnmask unmask(kZE, 0);
        mlGuardedCall(&DivideIntegersByZero, nullptr);
      },
      EndedByFpe, kFpeReport);
}

TEST(FpExceptionGuardDeathTest, UnmaskedExceptionOutsideGuardEndsProcess) {
  EXPECT_EXIT(
      {
        ScopedUnmask unmask(kZE, 0);
        FakeEngine engine({Op::kDivideByZero});
        if (Guarded(engine) == ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO) RunOp(Op::kDivideByZero);
      },
      EndedByFpe, kFpeReport);
}

TEST(FpExceptionGuardDeathTest, SignalsNotOursGoToThePreviousHandler) {
  struct Previous {
    static void Handle(int, siginfo_t* info, void*) { _exit(info->si_code == FPE_INTDIV ? 42 : 43); }
  };
  EXPECT_EXIT(
      {
        struct sigaction action = {};
        action.sa_sigaction = &Previous::Handle;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGFPE, &action, nullptr);
        ScopedUnmask unmask(kZE, 0);
        FakeEngine engine({Op::kDivideByZero});
        if (Guarded(engine) == ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO) mlGuardedCall(&DivideIntegersByZero, nullptr);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace

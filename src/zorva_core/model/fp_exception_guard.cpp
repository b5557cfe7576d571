// fp_exception_guard.cpp - trap-and-resume of floating-point exceptions.
#include "zorva_core/model/fp_exception_guard.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zorva_core/core/message_log.h"

namespace {

constexpr const char* kFilterName = "ml_seh_filter_floating_point_exceptions";

// MXCSR: exception flags in bits 0-5, their masks in bits 7-12.
constexpr uint32_t kMxcsrFlags = 0x3Fu;
constexpr uint32_t kMxcsrMasks = 0x1F80u;
constexpr int kMxcsrMaskShift = 7;
// x87: the six exception masks in the low bits of the control word; the
// status word holds the matching flags plus stack fault, summary and busy.
constexpr uint16_t kX87Kinds = 0x3Fu;
constexpr uint16_t kX87StackFault = 0x40u;
constexpr uint16_t kX87Summary = 0x80u;
constexpr uint16_t kX87Busy = 0x8000u;

// Exception kinds, in the order the processor ranks them (the same bit in
// the MXCSR flags, the x87 status word and, shifted, in the masks).
constexpr uint32_t kInvalid = 0x01u;
constexpr uint32_t kDenormal = 0x02u;
constexpr uint32_t kDivideByZero = 0x04u;
constexpr uint32_t kOverflow = 0x08u;
constexpr uint32_t kUnderflow = 0x10u;
constexpr uint32_t kInexact = 0x20u;

// Trap numbers the kernel records for a SIGFPE.
constexpr greg_t kTrapX87 = 16;
constexpr greg_t kTrapSimd = 19;

// The x87 environment as FNSTENV/FLDENV store it in 64-bit mode.
struct X87Environment {
  uint16_t control, pad0;
  uint16_t status, pad1;
  uint16_t tags, pad2;
  uint32_t instruction_offset;
  uint16_t instruction_selector, opcode;
  uint32_t operand_offset;
  uint16_t operand_selector, pad3;
};
static_assert(sizeof(X87Environment) == 28, "FNSTENV writes 28 bytes");

inline uint32_t ReadMxcsr() {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value) : : "memory");
  return value;
}
inline void WriteMxcsr(uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory"); }
inline uint16_t ReadX87Control() {
  uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value) : : "memory");
  return value;
}
inline void WriteX87Control(uint16_t value) { __asm__ volatile("fldcw %0" : : "m"(value) : "memory"); }
inline uint16_t ReadX87Status() {
  uint16_t value;
  __asm__ volatile("fnstsw %0" : "=m"(value) : : "memory");
  return value;
}

// One filter call whose log entry is still to be written.
struct FilterEvent {
  uint32_t code;
  int32_t warning;
};

// The frame of one guarded call. The signal handler writes it on the same
// thread while fn runs, hence volatile.
struct GuardFrame {
  volatile mlReturnCode result;
  volatile int32_t warning;
  // Only events that may log are kept; the process-wide limit bounds them.
  FilterEvent events[zorva::kFilterLogLimit];
  volatile uint32_t event_count;
  GuardFrame* outer;
};

// Not initial-exec: the library also lives in a module the host loads with
// dlopen, where initial-exec TLS needs static TLS room the loader does not
// have. The guard writes it before arming the trap, so the handler's read
// finds the thread's block allocated.
thread_local GuardFrame* t_frame = nullptr;

// Counts filter calls; relaxed, it only decides whether to log. It stops
// counting past the limit, so it cannot wrap round to logging again.
std::atomic<uint32_t> g_filter_calls{0};

// The SIGFPE disposition found when the guard's handler was installed.
struct sigaction g_previous_action;

int32_t WarningForCode(uint32_t code) {
  switch (code) {
    case zorva::kExceptionFloatDenormalOperand: return ZORVA_WARN_FPEXCEPTION_DENORMAL_OPERAND;
    case zorva::kExceptionFloatDivideByZero: return ZORVA_WARN_FPEXCEPTION_DIVIDE_BY_ZERO;
    case zorva::kExceptionFloatInexactResult: return ZORVA_WARN_FPEXCEPTION_INEXACT_RESULT;
    case zorva::kExceptionFloatInvalidOperation: return ZORVA_WARN_FPEXCEPTION_INVALID_OPERATION;
    case zorva::kExceptionFloatOverflow: return ZORVA_WARN_FPEXCEPTION_OVERFLOW;
    case zorva::kExceptionFloatStackCheck: return ZORVA_WARN_FPEXCEPTION_STACK_CHECK;
    case zorva::kExceptionFloatUnderflow: return ZORVA_WARN_FPEXCEPTION_UNDERFLOW;
    default: return ZORVA_WARN_EXCEPTION_RAISED;
  }
}

// The filter without its log entry; async-signal-safe. *may_log tells
// whether this call is among the first kFilterLogLimit of the process.
int32_t FilterDecide(uint32_t code, int32_t* warning, bool* may_log) {
  *may_log = g_filter_calls.load(std::memory_order_relaxed) < zorva::kFilterLogLimit &&
             g_filter_calls.fetch_add(1, std::memory_order_relaxed) < zorva::kFilterLogLimit;
  *warning = WarningForCode(code);
  return *warning == ZORVA_WARN_EXCEPTION_RAISED ? zorva::kFilterContinueSearch
                                                 : zorva::kFilterContinueExecution;
}

// The filter's log entry (outside the signal handler only).
void FilterLog(uint32_t code, int32_t warning) {
  if (warning == ZORVA_WARN_EXCEPTION_RAISED) {
    ML_LOG_WARNING(warning, kFilterName, nullptr,
                   "A structured exception was raised (code %08x), but not handled by core library.", code);
  } else {
    ML_LOG_WARNING(warning, kFilterName, nullptr, "A floating point / SSE exception was raised. Continuing execution.");
  }
}

// Filters `code` for the current frame and keeps its log entry for later.
int32_t FilterInFrame(GuardFrame* frame, uint32_t code) {
  int32_t warning = 0;
  bool may_log = false;
  const int32_t decision = FilterDecide(code, &warning, &may_log);
  frame->warning = warning;
  const uint32_t n = frame->event_count;
  if (may_log && n < zorva::kFilterLogLimit) {
    frame->events[n].code = code;
    frame->events[n].warning = warning;
    frame->event_count = n + 1;
  }
  return decision;
}

// The highest-ranked kind in `pending` (never 0 for a non-zero argument).
uint32_t FirstKind(uint32_t pending) { return pending & (~pending + 1u); }

uint32_t CodeForKind(uint32_t kind, bool stack_fault) {
  switch (kind) {
    case kInvalid:
      return stack_fault ? zorva::kExceptionFloatStackCheck : zorva::kExceptionFloatInvalidOperation;
    case kDenormal: return zorva::kExceptionFloatDenormalOperand;
    case kDivideByZero: return zorva::kExceptionFloatDivideByZero;
    case kOverflow: return zorva::kExceptionFloatOverflow;
    case kUnderflow: return zorva::kExceptionFloatUnderflow;
    case kInexact:
    default: return zorva::kExceptionFloatInexactResult;
  }
}

// Filters the exception described by the saved state and, when the filter
// resumes, masks its kind and clears its flag in that state. False when the
// saved state shows no unmasked pending exception (then it is not ours).
bool FilterAndMask(GuardFrame* frame, ucontext_t* context) {
  _libc_fpstate* fp = context->uc_mcontext.fpregs;
  if (fp == nullptr) return false;
  const uint32_t sse_pending = fp->mxcsr & kMxcsrFlags & ~(fp->mxcsr >> kMxcsrMaskShift);
  const uint32_t x87_pending = fp->swd & kX87Kinds & ~fp->cwd;
  const greg_t trap = context->uc_mcontext.gregs[REG_TRAPNO];
  bool sse;
  if (trap == kTrapSimd) {
    sse = true;
  } else if (trap == kTrapX87) {
    sse = false;
  } else {
    sse = sse_pending != 0;
  }
  const uint32_t pending = sse ? sse_pending : x87_pending;
  if (pending == 0) return false;

  const uint32_t kind = FirstKind(pending);
  const bool stack_fault = !sse && kind == kInvalid && (fp->swd & kX87StackFault) != 0;
  if (FilterInFrame(frame, CodeForKind(kind, stack_fault)) != zorva::kFilterContinueExecution) {
    return false;
  }
  // Masked for the rest of the call, so the resumed instruction completes
  // with the default result instead of trapping again. Other kinds raised by
  // the same instruction trap on their own when it re-executes.
  if (sse) {
    fp->mxcsr = (fp->mxcsr | (kind << kMxcsrMaskShift)) & ~kind;
  } else {
    fp->cwd = static_cast<uint16_t>(fp->cwd | kind);
    uint16_t status = static_cast<uint16_t>(fp->swd & ~kind);
    if (kind == kInvalid) status = static_cast<uint16_t>(status & ~kX87StackFault);
    // No unmasked flag left: no exception pending for the next x87 instruction.
    if ((status & kX87Kinds & ~fp->cwd) == 0) status = static_cast<uint16_t>(status & ~(kX87Summary | kX87Busy));
    fp->swd = status;
  }
  return true;
}

// Hands a SIGFPE that is not ours to the disposition found at installation.
void PassOn(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
    return;
  }
  const bool sent = info == nullptr || info->si_code <= 0;  // kill, raise, sigqueue
  if (previous.sa_handler == SIG_IGN && sent) return;
  sigaction(signal_number, &previous, nullptr);
  // A fault re-executes its instruction on return and meets the restored
  // disposition (the kernel does not let a fault be ignored); a sent signal
  // is sent again, and arrives when this handler returns.
  if (sent) raise(signal_number);
}

void HandleFloatingPointSignal(int signal_number, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  GuardFrame* frame = t_frame;
  bool resumed = false;
  // Positive si_code: raised by the processor (not sent by a process).
  if (frame != nullptr && info != nullptr && info->si_code > 0 && raw_context != nullptr) {
    if (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF) {
      // Seen by the filter, which passes it on: the process ends.
      FilterInFrame(frame, info->si_code == FPE_INTDIV ? zorva::kExceptionIntegerDivideByZero
                                                       : zorva::kExceptionIntegerOverflow);
    } else {
      resumed = FilterAndMask(frame, static_cast<ucontext_t*>(raw_context));
    }
  }
  if (!resumed) PassOn(signal_number, info, raw_context);
  errno = saved_errno;
}

// Installs the handler on first use; false when the system refused.
bool HandlerInstalled() {
  static const bool installed = [] {
    // Read the previous disposition before the handler can run.
    if (sigaction(SIGFPE, nullptr, &g_previous_action) != 0) return false;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = HandleFloatingPointSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    if (sigaction(SIGFPE, &action, nullptr) != 0) return false;
    // A sanitizer that owns SIGFPE exclusively accepts the call and keeps its
    // own handler: read back what is in place.
    struct sigaction now;
    std::memset(&now, 0, sizeof(now));
    return sigaction(SIGFPE, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == HandleFloatingPointSignal;
  }();
  return installed;
}

// The caller's floating-point state at entry to an armed guarded call.
struct CallerState {
  uint32_t mxcsr;
  uint16_t x87_control;
  uint16_t x87_status;
};

// Restores the caller's control state. `sse_raised` and `x87_raised` are the
// flags the call left.
// Only flags of kinds the caller masks are added. The kinds it unmasked
// were reported as warnings; their flags left set would raise a pending
// exception at the caller's next x87 instruction, and an SSE flag left set
// and unmasked would be taken for the cause of the caller's next trap (the
// saved state names a trap only through its set, unmasked flags).
void RestoreCallerState(const CallerState& caller, uint32_t sse_raised, uint16_t x87_raised) {
  const uint32_t sse_masked_kinds = (caller.mxcsr & kMxcsrMasks) >> kMxcsrMaskShift;
  WriteMxcsr(caller.mxcsr | (sse_raised & sse_masked_kinds));
  X87Environment env;
  __asm__ volatile("fnstenv %0" : "=m"(env) : : "memory");
  const uint16_t keep_sf = caller.x87_status & kX87StackFault;
  uint16_t flags = static_cast<uint16_t>((caller.x87_status & kX87Kinds) |
                                         (x87_raised & kX87Kinds & caller.x87_control));
  uint16_t status = static_cast<uint16_t>((env.status & ~(kX87Kinds | kX87StackFault | kX87Summary | kX87Busy)) |
                                          flags | keep_sf);
  if ((flags & ~caller.x87_control & kX87Kinds) != 0) status = static_cast<uint16_t>(status | kX87Summary | kX87Busy);
  env.control = caller.x87_control;
  env.status = status;
  __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
}

mlReturnCode ArmedCall(mlReturnCode (*fn)(void*), void* context, uint32_t mxcsr, uint16_t x87_control) {
  const CallerState caller{mxcsr, x87_control, ReadX87Status()};
  const bool trapping = HandlerInstalled();

  // A blocked SIGFPE would turn the first trap into the end of the process.
  sigset_t fpe_only;
  sigemptyset(&fpe_only);
  sigaddset(&fpe_only, SIGFPE);
  sigset_t previous_mask;
  const bool mask_known = pthread_sigmask(SIG_UNBLOCK, &fpe_only, &previous_mask) == 0;
  const bool was_blocked = mask_known && sigismember(&previous_mask, SIGFPE) == 1;

  GuardFrame frame;
  frame.result = ZORVA_OK;
  frame.warning = 0;
  frame.event_count = 0;
  frame.outer = t_frame;
  t_frame = &frame;

  // Start from clear flags, so a flag found set and unmasked in the handler
  // names the exception that trapped. Without a handler nothing could
  // resume a trap, so the call then runs with every exception masked.
  uint32_t entry_mxcsr = mxcsr & ~kMxcsrFlags;
  if (!trapping) entry_mxcsr |= kMxcsrMasks;
  WriteMxcsr(entry_mxcsr);
  __asm__ volatile("fnclex" : : : "memory");
  if (!trapping) {
    WriteX87Control(static_cast<uint16_t>(x87_control | kX87Kinds));
    // Logged once, now that nothing can trap.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      ML_LOG_WARNING(ZORVA_OK, "mlGuardedCall", nullptr,
                     "Floating-point exceptions are unmasked, but the exception guard's signal handler could "
                     "not be installed; guarded calls run with every floating-point exception masked.");
    }
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);

  frame.result = fn(context);

  // An x87 exception still pending is reported here, inside the frame.
  __asm__ volatile("fwait" : : : "memory");
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const uint32_t sse_raised = ReadMxcsr() & kMxcsrFlags;
  const uint16_t x87_raised = ReadX87Status() & kX87Kinds;
  t_frame = frame.outer;

  const uint32_t events = frame.event_count;
  if (events != 0) {
    // Log with every exception masked: the log must not trap in the caller's state.
    WriteMxcsr(caller.mxcsr | kMxcsrMasks);
    WriteX87Control(static_cast<uint16_t>(x87_control | kX87Kinds));
    for (uint32_t i = 0; i < events; ++i) FilterLog(frame.events[i].code, frame.events[i].warning);
  }
  RestoreCallerState(caller, sse_raised, x87_raised);
  if (was_blocked) pthread_sigmask(SIG_BLOCK, &fpe_only, nullptr);

  const int32_t warning = frame.warning;
  return warning != 0 ? warning : frame.result;
}

}  // namespace

int32_t ml_seh_filter_floating_point_exceptions(uint32_t code, int32_t* warning) {
  int32_t mapped = 0;
  bool may_log = false;
  const int32_t decision = FilterDecide(code, &mapped, &may_log);
  if (warning != nullptr) *warning = mapped;
  if (may_log) FilterLog(code, mapped);
  return decision;
}

mlReturnCode mlGuardedCall(mlReturnCode (*fn)(void* context), void* context) {
  const uint32_t mxcsr = ReadMxcsr();
  const uint16_t x87_control = ReadX87Control();
  if ((mxcsr & kMxcsrMasks) == kMxcsrMasks && (x87_control & kX87Kinds) == kX87Kinds) {
    return fn(context);  // nothing can trap
  }
  return ArmedCall(fn, context, mxcsr, x87_control);
}

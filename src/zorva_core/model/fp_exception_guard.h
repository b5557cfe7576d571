// fp_exception_guard.h - floating-point exception guard around engine calls.
//
// A prediction runs the active engine inside this guard. When the caller has
// unmasked floating-point exceptions (MXCSR exception masks or the x87
// control word), an exception raised by the engine does not end the process:
// it is filtered, the exception kind is masked for the rest of the call, the
// interrupted instruction goes on with the masked (IEEE default) result, and
// the call returns the warning code of the last exception filtered
// (ZORVA_WARN_FPEXCEPTION_DENORMAL_OPERAND .. _UNDERFLOW) in place of the
// engine's own result.
//
// Realisation on Linux x86-64: a SIGFPE handler, installed once per process
// on the first call that needs it, acts only inside a guard frame of the
// calling thread. It reads the exception from the saved SSE/x87 state, masks
// that kind and clears its flag in the saved state, and returns, so the
// faulting SSE instruction re-executes under the mask. (An x87 exception is
// reported at the next x87 instruction, so the x87 instruction that raised
// it is not repeated: its destination keeps what the processor left there.)
// Everything else reaching the handler is passed on: integer division
// faults, signals sent by kill or raise, and any SIGFPE outside a guard go to
// the disposition that was installed before the guard's handler (chained
// when it was a handler, else restored and re-raised, so the process ends).
//
// Cost: with every exception masked (the normal state: MXCSR mask bits
// 0x1F80 all set, x87 control word masking all six kinds) the engine is
// called directly: two control-register reads, no handler, no frame. With
// some exceptions unmasked the call also saves and restores the SSE and x87
// control state and makes one signal-mask system call.
//
// Threads and nesting: the frame is found through a thread-local pointer and
// the control registers are per thread, so threads are independent; a
// guarded call made inside a guarded call has its own frame and its own
// result, and the inner call returns with the control state it found.
//
// Sanitizers: AddressSanitizer and ThreadSanitizer need no options. With
// their defaults (allow_user_segv_handler=1) they let the handler be
// installed, and their own SIGFPE handler becomes the disposition that
// foreign SIGFPEs are chained to (they end in the sanitizer's report). When
// a sanitizer keeps SIGFPE to itself (handle_sigfpe=2 with
// allow_user_segv_handler=0) the guard finds its handler missing, logs that
// once and runs such calls with every exception masked, so they return the
// engine's own result.
//
// If other code installs a SIGFPE handler after the guard's, it must chain
// to the handler it replaced, or the guard stops seeing its traps.
#ifndef ZORVA_CORE_MODEL_FP_EXCEPTION_GUARD_H
#define ZORVA_CORE_MODEL_FP_EXCEPTION_GUARD_H

#include <cstdint>

#include "zorva_core/core/return_codes.h"

namespace zorva {

// Decisions of the exception filter.
constexpr int32_t kFilterContinueSearch = 0;      // pass the exception on
constexpr int32_t kFilterContinueExecution = -1;  // resume the computation

// Exception codes the filter knows; the warning each maps to is in the
// comment. Any other code maps to ZORVA_WARN_EXCEPTION_RAISED.
constexpr uint32_t kExceptionFloatDenormalOperand = 0xC000008Du;  // 34
constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;     // 35
constexpr uint32_t kExceptionFloatInexactResult = 0xC000008Fu;    // 36
constexpr uint32_t kExceptionFloatInvalidOperation = 0xC0000090u; // 37
constexpr uint32_t kExceptionFloatOverflow = 0xC0000091u;         // 38
constexpr uint32_t kExceptionFloatStackCheck = 0xC0000092u;       // 39
constexpr uint32_t kExceptionFloatUnderflow = 0xC0000093u;        // 40
// Integer faults the guard sees and passes on.
constexpr uint32_t kExceptionIntegerDivideByZero = 0xC0000094u;
constexpr uint32_t kExceptionIntegerOverflow = 0xC0000095u;

// Only the first this many filter calls in the life of the process log.
constexpr uint32_t kFilterLogLimit = 10;

}  // namespace zorva

// The exception filter. Counts the call (one process-wide counter, never
// reset), sets *warning to the code's warning (33 for a code outside the
// floating-point table) and, while the count is at most kFilterLogLimit,
// logs a warning entry. Returns kFilterContinueExecution for the seven
// floating-point codes and kFilterContinueSearch for any other. A null
// `warning` is allowed (the decision is still returned).
int32_t ml_seh_filter_floating_point_exceptions(uint32_t code, int32_t* warning);

// Calls fn(context) inside the guard. Returns the warning of the last
// floating-point exception filtered during the call, or fn's own result
// when none was. The caller's MXCSR control bits and x87 control word are
// the same after the call as before; the exception flags are the caller's
// flags plus those the call raised of the kinds the caller masks (the kinds
// it unmasked are reported by the warning, and their flags left set would
// raise or misname a later trap). The filter's log entries are written when
// fn has returned. `fn` must not be null.
mlReturnCode mlGuardedCall(mlReturnCode (*fn)(void* context), void* context);

// mlGuardedCall for a callable object: returns the guarded result of fn().
template <typename Fn>
mlReturnCode mlGuardedInvoke(Fn& fn) {
  return mlGuardedCall([](void* context) -> mlReturnCode { return (*static_cast<Fn*>(context))(); },
                       &fn);
}

#endif  // ZORVA_CORE_MODEL_FP_EXCEPTION_GUARD_H

// runner_signals.h - signals that end a run early (Ctrl-C at a terminal, a
// closed output pipe, a hang-up, a kill): noted, so that the run steps its
// object down and removes its temporary host root first, and then ended by
// the signal, as the shell expects.
#ifndef HOST_RUNNER_RUNNER_SIGNALS_H
#define HOST_RUNNER_RUNNER_SIGNALS_H

namespace vxrunner {

// Notes SIGINT, SIGTERM, SIGHUP and SIGPIPE from now on. A blocking read of
// standard input returns early when one arrives (the handlers do not
// restart it), and standard input reads as ended from then on; a second
// SIGINT, SIGTERM or SIGHUP acts as without a handler.
void CatchStopSignals();
// The signal noted first; 0 while none arrived.
int StopSignal();
// False once a signal arrived or standard output failed: the read loops
// of the predict form stop.
bool KeepReading();
// When a signal was noted, ends the process by it (its default action);
// otherwise returns.
void EndByStopSignal();

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_SIGNALS_H

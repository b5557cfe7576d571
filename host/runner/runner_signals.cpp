// runner_signals.cpp - stop signals noted, then acted on after the clean-up.
#include "runner/runner_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace vxrunner {

namespace {

std::atomic<int> g_stop_signal{0};
// Opened before any handler is installed, so that the handler only dup2s.
int g_null_input = -1;

extern "C" void NoteStopSignal(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal_number);
  // A signal arriving between the read loop's check and its next blocking
  // read would not interrupt that read: standard input at end-of-file
  // makes the read return at once instead of waiting for another line.
  if (g_null_input >= 0) dup2(g_null_input, STDIN_FILENO);
  errno = saved_errno;
}

}  // namespace

void CatchStopSignals() {
  if (g_null_input < 0) g_null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action = {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART the read waiting for the next input line fails
    // with EINTR, so the read loop sees the signal. SIGPIPE stays caught:
    // every further write to the closed pipe must fail, not end the run
    // before its clean-up.
    action.sa_flags = signal_number == SIGPIPE ? 0 : SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
}

int StopSignal() { return g_stop_signal.load(); }

bool KeepReading() { return StopSignal() == 0 && !std::ferror(stdout); }

void EndByStopSignal() {
  const int signal_number = g_stop_signal.load();
  if (signal_number == 0) return;
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}

}  // namespace vxrunner

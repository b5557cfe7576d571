// runner_report.h - why a step of the module failed, in one line: what
// failed, the first error entry the module's log file received since the
// step began, the host result's name and the meaning of the first event
// the step reported. The events and log entries follow on request.
#ifndef HOST_RUNNER_RUNNER_REPORT_H
#define HOST_RUNNER_RUNNER_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "VxCom.h"
#include "runner/runner_support.h"
#include "vx_host/event_logger.h"

namespace vxrunner {

// One entry of the module's log file, as the log file writes it:
// "<date> <time> - <serial> @ <detail> - <level>: [<code>[:  ]]<message>[   [instance ...]]".
struct LogEntry {
  int64_t serial = 0;
  bool error = false;    // level ERROR
  bool warning = false;  // level Warning
  std::string code;      // "ZORVA_ERROR_CURRUPTED_DATA"; "" for entries of code 0
  std::string message;   // "" when the entry has none
  std::string line;      // the whole line
};

// False for lines that are no entry (the file's header).
bool ParseLogLine(const std::string& line, LogEntry* entry);
// Every entry of the log file; none when it cannot be read.
std::vector<LogEntry> ReadLogEntries(const std::string& path);
// True when the log file holds an error or warning entry.
bool LogWorthReading(const std::string& path);

// The name of a host result code ("invalid data (model or data type)"), or
// null for a code this table does not know.
const char* HostResultName(VxResult r);
// "0x98110706 invalid data (model or data type)"; a host result carrying
// the number of a failed initialization list entry names the entry too.
std::string DescribeHostResult(VxResult r);
// What an event id of the module means ("no model or PS failed"), or null.
const char* EventMeaning(uint32_t event_id);

// The events and log entries a step leaves behind: a mark taken before it.
class StepMark {
 public:
  // `log_restarts`: the step starts the log file anew (the PS that loads
  // the model), so everything the file holds afterwards belongs to it.
  StepMark(RunnerHost& host, bool log_restarts);

  std::vector<vxhost::EventRecord> Events() const;
  std::vector<LogEntry> LogEntries() const;
  std::string LogFilePath() const { return host_->LogFilePath(); }

 private:
  RunnerHost* host_;
  size_t events_;
  int64_t serial_;
};

// One failed step.
struct Failure {
  std::string what;  // "loading the model"
  VxResult result = 0;
  std::string hint;  // the runner's own words in front of the log's reason; may be empty
};

// "<what> failed: <hint>; <first error message> [host result ...; event ...]".
std::string FailureLine(const StepMark& mark, const Failure& failure);
// The line on stderr behind "vx_host_runner: "; with `verbose` the step's
// events and log entries follow.
void ReportFailure(const StepMark& mark, const Failure& failure, bool verbose);
void PrintEvents(FILE* out, const std::vector<vxhost::EventRecord>& events);

// The same for a step of the library linked into the runner, given its
// entries and the name of the code it returned:
// "<what> failed: <hint>; <first error message> [library code <name>]".
std::string LibraryFailureLine(const std::string& what, const std::string& hint, const char* code_name,
                               const std::vector<LogEntry>& entries);
void ReportLibraryFailure(const std::string& what, const std::string& hint, const char* code_name,
                          const std::vector<LogEntry>& entries, bool verbose);
// The message of the first error entry that has one, "" when none has.
std::string FirstErrorMessage(const std::vector<LogEntry>& entries);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_REPORT_H

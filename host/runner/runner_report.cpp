// runner_report.cpp - one line that says why a step of the module failed.
#include "runner/runner_report.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vx_host/text_format.h"

namespace vxrunner {

namespace {

// Finds out why a step failed and says it in one line. A StepMark taken before the step remembers
// how many events the host had and the highest log serial; afterwards it gives back just what was
// added. FailureLine combines the host result, the first event with a severity and the first error
// message from the log, and ReportFailure prints that line, with the full lists when verbose. The
// library variants build the same kind of line from log entries handed in by the caller. The log
// is read from its file anew at each question, so a mark must be set before the step it is to
// describe.
struct ResultName {
  uint32_t code;
  const char* name;
};

// The prediction wrapper's results first, then the host's own.
const ResultName kResultNames[] = {
    {0x98110700u, "general failure"},
    {0x98110705u, "buffer too small"},
    {0x98110706u, "invalid data (model or data type)"},
    {0x9811070Au, "out of memory"},
    {0x9811070Bu, "invalid argument"},
    {0x98110712u, "wrong state"},
    {0x98110718u, "no model loaded"},
    {0x9811071Au, "interface not supported"},
    {0x9811071Bu, "event logger unavailable"},
    {0x9811072Cu, "prediction ended with a floating-point warning (outputs zeroed)"},
    {0x80070057u, "invalid file size"},
    {0x98110701u, "no object, file or handle of that name"},
    {0x98110702u, "a reserved argument was not 0"},
    {0x98110703u, "parameter id not known"},
    {0x98110704u, "state held by other users"},
    {0x98110707u, "object id taken"},
    {0x98110708u, "path outside the file root"},
    {0x98110709u, "operation not supported"},
    {0x9811070Cu, "the file system failed"},
    {0x9811070Du, "lock held elsewhere"},
    {0x9811070Eu, "file handle not open"},
    {0x9811070Fu, "file already open"},
    {0x9811071Cu, "class not found"},
    {0x9811071Du, "no task object id given"},
    {0x80004001u, "not implemented"},
    {0x80004003u, "null pointer"},
    {0x80004005u, "unspecified failure"},
    {0x8007000Eu, "out of memory"},
};


// Host results of the form 0x9811xxxx keep the number of a failed
// initialization list entry in bits 12 to 15.
constexpr uint32_t kEntryNumberMask = 0x0000F000u;

// The position may equal the text's length but not exceed it, or compare throws; ParseLogLine
// passes positions that keep to this.
bool StartsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// "<what> failed: <hint>; <reason> [<bracket>]", leaving out what is empty.
std::string ComposeLine(const std::string& what, const std::string& hint, const std::string& reason,
                        const std::string& bracket) {
  // The brackets are always printed, the part after the colon only if there is something to say:
  // without a hint the line reads "a prediction failed: <reason> [<bracket>]".
  std::string line = what + " failed";
  if (!hint.empty() || !reason.empty()) line += ": " + hint + (!hint.empty() && !reason.empty() ? "; " : "") + reason;
  return line + " [" + bracket + "]";
}

}  // namespace

// Takes one log line apart and returns false for a line of any other form. The entry is written
// only on success, as a whole, so nothing of an earlier line remains in it.
bool ParseLogLine(const std::string& line, LogEntry* entry) {
  // "<date> <time> - " then "%4lld @ %02X - <level>"
  size_t at = line.find(" - ");
  if (at == std::string::npos) return false;
  at += 3;
  while (at < line.size() && line[at] == ' ') ++at;
  // End of the serial number, after the blanks that pad it to four places have been skipped.
  size_t digits = at;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == at || !StartsWith(line, digits, " @ ")) return false;
  const size_t level_at = line.find(" - ", digits + 3);
  if (level_at == std::string::npos) return false;
  LogEntry e;
  // A serial too large for its field makes the line unreadable rather than giving it a wrong
  // number.
  if (std::from_chars(line.data() + at, line.data() + digits, e.serial).ec != std::errc()) return false;
  e.line = line;
  size_t text_at = level_at + 3;
  if (StartsWith(line, text_at, "ERROR:   ")) {
    e.error = true;
  } else if (StartsWith(line, text_at, "Warning: ")) {
    e.warning = true;
  } else if (!StartsWith(line, text_at, "Info:    ") && !StartsWith(line, text_at, "verbose: ")) {
    // The four level words are padded to the same 9 characters, which is why one step of 9 below
    // reaches the text for each of them.
    return false;
  }
  text_at += 9;
  std::string text = line.substr(text_at);
  if (e.error || e.warning) {
    // Searched from the end, so the same words inside the message do not cut it short.
    const size_t instance = text.rfind("   [instance ");
    if (instance != std::string::npos) text.erase(instance);
    // A non-zero code stands first, alone or before ":  " and the message.
    const size_t colon = text.find(":  ");
    const std::string head = text.substr(0, colon);
    // The prefix and the lack of blanks tell a code from a message that merely contains a colon:
    // "ZORVA_ABC:  bad file" gives code ZORVA_ABC and message "bad file", while "cannot read:  bad
    // file" stays whole.
    if (head.compare(0, 6, "ZORVA_") == 0 && head.find(' ') == std::string::npos) {
      e.code = head;
      text = colon == std::string::npos ? std::string() : text.substr(colon + 3);
    }
  }
  // The placeholder leaves the message empty, so FirstErrorMessage passes over the entry and looks
  // for one that explains something.
  if (text != "(no message provided)") e.message = text;
  *entry = e;
  return true;
}

// A file that cannot be opened gives an empty list, the same as a log without entries. Lines that
// ParseLogLine refuses are left out.
std::vector<LogEntry> ReadLogEntries(const std::string& path) {
  std::vector<LogEntry> entries;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  LogEntry e;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so the carriage return of a CR LF line end is still there
    // and would end up in the message.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (ParseLogLine(line, &e)) entries.push_back(e);
  }
  return entries;
}

// Info and verbose entries do not count, and neither does a log that cannot be read.
bool LogWorthReading(const std::string& path) {
  for (const LogEntry& e : ReadLogEntries(path)) {
    if (e.error || e.warning) return true;
  }
  return false;
}

// Null for a code not in the table; callers must test for it.
const char* HostResultName(VxResult r) {
  for (const ResultName& n : kResultNames) {
    if (n.code == static_cast<uint32_t>(r)) return n.name;
  }
  return nullptr;
}

// Gives the code in hexadecimal and its name if known. For 0x98112706, which is not in the table
// itself, bits 12 to 15 hold 2 and the rest is 0x98110706, so the text ends in "invalid data
// (model or data type) (initialization list entry 2)".
std::string DescribeHostResult(VxResult r) {
  const uint32_t code = static_cast<uint32_t>(r);
  std::string text = vxhost::FormatText("0x%08X", code);
  const char* name = HostResultName(r);
  // The exact code is looked up first and wins. The entry number is taken out only for codes
  // beginning with 0x9811, since those bits have no such meaning in the others.
  if (name == nullptr && (code & 0xFFFF0000u) == 0x98110000u && (code & kEntryNumberMask) != 0) {
    name = HostResultName(static_cast<VxResult>(code & ~kEntryNumberMask));
    if (name != nullptr) {
      return text + " " + name + " (initialization list entry " + std::to_string((code & kEntryNumberMask) >> 12) + ")";
    }
  }
  return name != nullptr ? text + " " + name : text;
}

// Null for an event without a known meaning; the event is then shown by number alone.
const char* EventMeaning(uint32_t event_id) {
  switch (event_id) {
    case 5: return "prediction failed";
    case 6: return "no model or PS failed";
    case 7: return "invalid argument";
    case 8: return "data type not accepted";
    case 9: return "buffer too small";
    case 15: return "corrupted data";
    case 16: return "internal failure";
    case 17: return "PS completed";
    default: return nullptr;
  }
}

// Keeps a pointer to the host, which must outlive the mark.
StepMark::StepMark(RunnerHost& host, bool log_restarts)
    : host_(&host), events_(host.Platform().Events().Events().size()), serial_(0) {
  // If the step starts a new log, its serials begin again and old ones would hide the new entries;
  // serial_ then stays 0 and entries from 1 up count.
  if (log_restarts) return;
  for (const LogEntry& e : ReadLogEntries(host.LogFilePath())) {
    // Takes the highest serial, not the last one read, so the order of the lines does not matter.
    if (e.serial > serial_) serial_ = e.serial;
  }
}

std::vector<vxhost::EventRecord> StepMark::Events() const {
  std::vector<vxhost::EventRecord> all = host_->Platform().Events().Events();
  // Guards the iterator: without new events, or with a list shorter than at the mark, the answer
  // is empty.
  if (events_ < all.size()) return std::vector<vxhost::EventRecord>(all.begin() + events_, all.end());
  return {};
}

std::vector<LogEntry> StepMark::LogEntries() const {
  std::vector<LogEntry> entries;
  for (LogEntry& e : ReadLogEntries(host_->LogFilePath())) {
    // Strictly greater, because the entry with the marked serial was there before the step.
    if (e.serial > serial_) entries.push_back(std::move(e));
  }
  return entries;
}

std::string FirstErrorMessage(const std::vector<LogEntry>& entries) {
  // Deep refusals log no message; the layer above adds one.
  for (const LogEntry& e : entries) {
    if (e.error && !e.message.empty()) return e.message;
  }
  return std::string();
}

std::string FailureLine(const StepMark& mark, const Failure& failure) {
  std::string bracket = "host result " + DescribeHostResult(failure.result);
  for (const vxhost::EventRecord& e : mark.Events()) {
    if (e.severity == 0) continue;  // event 17 only says that PS completed
    const char* meaning = EventMeaning(e.eventId);
    bracket += "; event " + std::to_string(e.eventId) + (meaning != nullptr ? std::string(" ") + meaning : "");
    // The first event with a severity is enough for the one line; ReportFailure lists all of them
    // when verbose.
    break;
  }
  return ComposeLine(failure.what, failure.hint, FirstErrorMessage(mark.LogEntries()), bracket);
}

// The failure line goes out first even when verbose, because the usage text promises the reason as
// the first line on standard error.
void ReportFailure(const StepMark& mark, const Failure& failure, bool verbose) {
  std::fprintf(stderr, "vx_host_runner: %s\n", FailureLine(mark, failure).c_str());
  if (!verbose) return;
  const std::vector<vxhost::EventRecord> events = mark.Events();
  std::fprintf(stderr, "host events of the step:%s\n", events.empty() ? " none" : "");
  PrintEvents(stderr, events);
  const std::vector<LogEntry> entries = mark.LogEntries();
  std::fprintf(stderr, "log entries of the step (%s):%s\n", mark.LogFilePath().c_str(), entries.empty() ? " none" : "");
  for (const LogEntry& e : entries) std::fprintf(stderr, "  %s\n", e.line.c_str());
}

void PrintEvents(FILE* out, const std::vector<vxhost::EventRecord>& events) {
  for (const vxhost::EventRecord& e : events) {
    const char* meaning = EventMeaning(e.eventId);
    std::fprintf(out, "  event %u severity %u source '%s'%s%s\n", e.eventId, e.severity, e.source.c_str(),
                 meaning != nullptr ? ": " : "", meaning != nullptr ? meaning : "");
  }
}

// Has no host result or events to show, so the bracket holds the library's code name, which must
// not be null.
std::string LibraryFailureLine(const std::string& what, const std::string& hint, const char* code_name,
                               const std::vector<LogEntry>& entries) {
  return ComposeLine(what, hint, FirstErrorMessage(entries), std::string("library code ") + code_name);
}

void ReportLibraryFailure(const std::string& what, const std::string& hint, const char* code_name,
                          const std::vector<LogEntry>& entries, bool verbose) {
  std::fprintf(stderr, "vx_host_runner: %s\n", LibraryFailureLine(what, hint, code_name, entries).c_str());
  if (!verbose) return;
  std::fprintf(stderr, "library log entries of the step:%s\n", entries.empty() ? " none" : "");
  for (const LogEntry& e : entries) std::fprintf(stderr, "  %s\n", e.line.c_str());
}

}  // namespace vxrunner

// log_capture.h - collects the entries of the process-wide message log for
// tests that check what an operation logged.
#ifndef TESTS_ZORVA_CORE_CORE_LOG_CAPTURE_H
#define TESTS_ZORVA_CORE_CORE_LOG_CAPTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "zorva_core/core/message_log.h"

namespace zorva_test {

struct CapturedEntry {
  int32_t level;
  mlReturnCode code;
  std::string message;
  std::string function;
  std::string file;
  const void* instance;
  int32_t line;
};

// Creates the log (when none exists), takes its callback at verbose level
// for the scope, and destroys the log again at the end so that stored
// entries never count as leaks of the next test.
class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(mlLog_CreateLogger(), ZORVA_OK);
    mlLog_SetCallbackLevel(ML_LOG_LEVEL_VERBOSE);
    EXPECT_EQ(mlLog_SetCallback(&LogCapture::Collect, this, false), ZORVA_OK);
  }
  ~LogCapture() { mlLog_DestroyLogger(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<CapturedEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // "level/code/message" of every entry, for compact expectations.
  std::vector<std::string> Summary() const {
    std::vector<std::string> out;
    for (const CapturedEntry& e : entries_) {
      out.push_back(std::to_string(e.level) + "/" + std::to_string(e.code) + "/" + e.message);
    }
    return out;
  }

 private:
  static void Collect(const mlMessageLogEntry* entry, void* user) {
    static_cast<LogCapture*>(user)->entries_.push_back(
        CapturedEntry{entry->level, entry->code, std::string(entry->message.CStr(), entry->message.Count()),
                      entry->function.CStr(), entry->file.CStr(), entry->instance, entry->line});
  }

  std::vector<CapturedEntry> entries_;
};

// `text` with every "0x" and the hexadecimal digits after it cut to "0x":
// entries that name an address compare equal between two runs.
inline std::string WithoutAddresses(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] == 'x') {
      out += 'x';
      for (i += 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
      }
      --i;
    }
  }
  return out;
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_CORE_LOG_CAPTURE_H

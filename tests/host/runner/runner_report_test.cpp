// runner_report_test.cpp - reading the module's log file back into entries,
// and the names of host results and events the failure line gives.
#include "runner/runner_report.h"

#include <gtest/gtest.h>

#include <string>

namespace vxrunner {
namespace {

// Feeds whole log lines to ParseLogLine and compares every field of the resulting LogEntry with a
// table, then checks the fixed texts of DescribeHostResult and EventMeaning. The table mixes
// errors, warnings, plain information and lines that must be rejected. The second test covers
// known codes as well as unknown ones, which have to come back without an invented meaning.
TEST(RunnerReportTest, LogLinesAreReadBackIntoEntries) {
  struct Case {
    std::string line;
    // The expected return value; when it is false the fields after it are not compared.
    bool entry;
    int64_t serial;
    // Both stay false for Info and verbose lines.
    bool error, warning;
    std::string code, message;
  };
  // The first colon after the code splits it from the message, so "Model expects a:  b" keeps its
  // own colon. The bracketed instance part is cut off together with the blanks before it. In the
  // Info line the text before the colon is not split off as a code: it stays in the message and
  // the code is empty. "(no message provided)" yields an empty code and an empty message.
  const Case cases[] = {
      {"2026/12/19 06:16:13.728 -   15 @ 00 - ERROR:   ZORVA_ERROR_CURRUPTED_DATA:  Mismatch between expected and "
       "loaded input dimension: found 3, expected 5.   [instance 0x00005650eb8b2d78  / function "
       "\"mlHL_Prediction::_LoadModelFromString\" in \"hl_prediction.cpp\" line 221]",
       true, 15, true, false, "ZORVA_ERROR_CURRUPTED_DATA",
       "Mismatch between expected and loaded input dimension: found 3, expected 5."},
      // Deep refusals carry a code and no message.
      {"2026/12/19 06:16:17.877 -    8 @ 00 - ERROR:   ZORVA_ERROR_BUILD_DEACTIVATED   [instance 0x000055fc2bdec530  "
       "/ function \"OnnxSerializer::ReadModelName\" in \"onnx_serializer.cpp\" line 12]",
       true, 8, true, false, "ZORVA_ERROR_BUILD_DEACTIVATED", ""},
      // A message of its own may hold what looks like the entry's parts.
      {"2026/12/19 06:16:17.877 - 1234 @ 00 - Warning: ZORVA_ERROR_VERSION_MISMATCH:  Model expects a:  b   "
       "[instance 0x0  / function \"f\" in \"f.cpp\" line 1]",
       true, 1234, false, true, "ZORVA_ERROR_VERSION_MISMATCH", "Model expects a:  b"},
      {"2026/12/19 06:16:17.877 -    9 @ 00 - ERROR:   (no message provided)   [instance 0x0  / function \"f\" in "
       "\"f.cpp\" line 1]",
       true, 9, true, false, "", ""},
      {"2026/12/19 06:16:13.728 -    2 @ 00 - Info:    VxMachineLearningModel (PS): PSO System initialization "
       "started.",
       true, 2, false, false, "", "VxMachineLearningModel (PS): PSO System initialization started."},
      {"2026/12/19 06:16:13.728 -    3 @ 0A - verbose: Loading - a model", true, 3, false, false, "",
       "Loading - a model"},
      // The file's header lines are no entries.
      {"Orbelund Zorva log file", false, 0, false, false, "", ""},
      {"  log created at 2026/12/19 06:16:13.728", false, 0, false, false, "", ""},
      {"2026/12/19 06:16:13.728 - x @ 00 - Info:    no serial", false, 0, false, false, "", ""},
      {"2026/12/19 06:16:13.728 -    4 @ 00 - Debug:   no such level", false, 0, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new entry for each line, so a field the parser leaves unset cannot pass on the value of
    // the line before.
    LogEntry e;
    ASSERT_EQ(ParseLogLine(c.line, &e), c.entry);
    if (!c.entry) continue;
    EXPECT_EQ(e.serial, c.serial);
    EXPECT_EQ(e.error, c.error);
    EXPECT_EQ(e.warning, c.warning);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    // The untouched line is kept as well, with the time and the function location that the message
    // drops.
    EXPECT_EQ(e.line, c.line);
  }
}

TEST(RunnerReportTest, HostResultsAndEventsHaveNames) {
  EXPECT_EQ(DescribeHostResult(static_cast<VxResult>(0x98110706u)), "0x98110706 invalid data (model or data type)");
  EXPECT_EQ(DescribeHostResult(static_cast<VxResult>(0x9811072Cu)),
            "0x9811072C prediction ended with a floating-point warning (outputs zeroed)");
  EXPECT_EQ(DescribeHostResult(static_cast<VxResult>(0x80070057u)), "0x80070057 invalid file size");
  // An initialization list entry that failed is named by its number.
  EXPECT_EQ(DescribeHostResult(static_cast<VxResult>(0x98113705u)),
            "0x98113705 buffer too small (initialization list entry 3)");
  // A code without a known meaning gives the bare hex number, with no trailing blank.
  EXPECT_EQ(DescribeHostResult(static_cast<VxResult>(0x12345678u)), "0x12345678");
  // F stands in the digit that gives entry number 3 in 0x98113705, yet no entry text is added
  // here.
  EXPECT_EQ(DescribeHostResult(static_cast<VxResult>(0x9811F7FFu)), "0x9811F7FF");
  // Walks past the highest known id, so a name too many fails as surely as a missing one. Unknown
  // ids give nullptr, which a caller has to test before printing.
  for (uint32_t id = 0; id < 40; ++id) {
    const char* meaning = EventMeaning(id);
    const bool known = id == 5 || id == 6 || id == 7 || id == 8 || id == 9 || id == 15 || id == 16 || id == 17;
    EXPECT_EQ(meaning != nullptr, known) << id;
  }
  EXPECT_STREQ(EventMeaning(6), "no model or PS failed");
  EXPECT_STREQ(EventMeaning(15), "corrupted data");
}

}  // namespace
}  // namespace vxrunner

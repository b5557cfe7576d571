// host_runner_composite_test.cpp - the runner's predict form with composite records (--input-type 99):
// the indexed affine fixture's calls as record lines give numpy's results, and wrong lines and
// options say what is wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module_test_host.h"
#include "runner_process.h"
#include "zorva_core/special_transformation/affine_fixture_cases.h"

namespace vxml_test {
namespace {

using zorva_test::affine::Case;

// Starts the host runner with its predict form and compares exit code, output and error text.
// Fixture cases become record lines of coordinates, a semicolon and indices, and their expected
// values are printed as the runner prints them, so whole lines can be compared as text. Wrong
// lines and options are judged by the first line of the error output. Each run gets a test root of
// its own.
const std::string kAffine = FixturePath("special_transformation/idx_3d_affine.xml");

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The fixture's expected values as the runner prints them: floats with
// "%.17g" of their value, integers in decimal, 0 0 0 for an output left
// alone.
std::vector<std::string> Printed(const Case& c, const std::vector<std::string>& expected) {
  std::vector<std::string> words;
  for (const std::string& e : expected) {
    // One "-" stands for a whole output point and so becomes three words, while any other entry
    // gives one.
    if (e == "-") {
      words.insert(words.end(), {"0", "0", "0"});
      continue;
    }
    if (c.outputType != 60 && c.outputType != 70) {
      words.push_back(e);
      continue;
    }
    // The text is first turned into the bytes of the output type and then widened to double, so
    // the rounding of fp32 shows in the print: 0.1 becomes 0.10000000149011612.
    const std::vector<uint8_t> bytes = zorva_test::affine::Expected(c.outputType, e);
    double v;
    if (c.outputType == 60) {
      float f;
      std::memcpy(&f, bytes.data(), 4);
      v = f;
    } else {
      std::memcpy(&v, bytes.data(), 8);
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", v);
    words.push_back(text);
  }
  return words;
}

TEST(HostRunnerCompositeTest, RecordLinesGiveTheFixtureResults) {
  const std::vector<Case> cases =
      zorva_test::affine::ReadCases(FixturePath("special_transformation/idx_3d_affine.cases.txt"));
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxhost_test::TestRoot root;
    // The record twice, the second with a comment and commas.
    std::string commas = Join(c.coordinates) + " ; " + Join(c.indices);
    // The blanks around the semicolon change too: "1 2 3 ; 0" becomes "1,2,3,;,0", which the
    // runner has to read as the same record.
    for (char& ch : commas) ch = ch == ' ' ? ',' : ch;
    // The empty line between the two records must give no output line: two lines are expected
    // below, not three.
    const std::string input = Join(c.coordinates) + " ; " + Join(c.indices) + "\n\n" + commas + "  # again\n";
    const RunResult r = RunRunner(root,
                                  "predict '" + kAffine + "' --input-type 99 --point-type " +
                                      std::to_string(c.coordinateType) + " --index-type " +
                                      std::to_string(c.indexType) + " --output-type " + std::to_string(c.outputType),
                                  input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The engine starts on the SSE3 path where the processor has it.
    const std::string want =
        Join(Printed(c, __builtin_cpu_supports("sse3") && !c.sse3.empty() ? c.sse3 : c.fpu));
    // The SSE3 values count only where the processor has SSE3 and the case lists some; otherwise
    // the fpu values hold. Both records are the same call, so the same line is expected twice.
    EXPECT_EQ(TextLines(r.out), (std::vector<std::string>{want, want}));
    EXPECT_TRUE(HostRootsLeft(root).empty());
  }
}

TEST(HostRunnerCompositeTest, WrongLinesAndOptionsSayWhy) {
  struct Call {
    const char* name;
    const char* options;
    const char* input;
    int exit_code;
    const char* first_error_line;
  };
  const Call calls[] = {
      {"no semicolon", "--input-type 99", "1 2 3 0\n", 2,
       "vx_host_runner: line 1: a record line holds the coordinates, one ';' and the indices"},
      {"two semicolons", "--input-type 99", "\n1 2 3 ; 0 ; 0\n", 2,
       "vx_host_runner: line 2: a record line holds the coordinates, one ';' and the indices"},
      {"no whole points", "--input-type 99", "1 2 3 4 ; 0\n", 2,
       "vx_host_runner: line 1: 4 coordinates, but each point takes 3 (x y z)"},
      {"an index beyond int16", "--input-type 99", "1 2 3 ; 40000\n", 2,
       "vx_host_runner: line 1: '40000' does not fit input type 20 (int16: whole numbers from -32768 to 32767)"},
      {"an index at the points", "--input-type 99", "1 2 3 ; 0 1\n", 1,
       "vx_host_runner: the prediction of line 1 failed: the model refused the record (an index at or beyond its "
       "points or transformations, or an element type it does not take) [host result 0x9811070B invalid argument; "
       "event 7 invalid argument]"},
      // A refusal that says why needs no guess.
      {"an engine reference", "--input-type 99 --engine-ref left", "1 2 3 ; 0\n", 1,
       "vx_host_runner: the prediction of line 1 failed: Predictions using engine references are only available "
       "using a multi-engine I/O distributor. [host result 0x98110700 general failure; event 5 prediction failed]"},
      {"no --input-type 99", "", "1 2 3 ; 0\n", 2,
       "vx_host_runner: the model takes composite records: --input-type 99, one record a line (vx_host_runner "
       "--help)"},
      {"record types without records", "--point-type 60", "", 2,
       "vx_host_runner: --point-type and --index-type go with --input-type 99 (vx_host_runner --help lists the "
       "forms and options)"},
      {"fp32 indices", "--input-type 99 --index-type 60", "", 2,
       "vx_host_runner: --index-type takes one of the data type codes 10, 20, 30, 40, not '60' (vx_host_runner "
       "--help lists the forms and options)"},
      {"composite coordinates", "--input-type 99 --point-type 99", "", 2,
       "vx_host_runner: --point-type takes one of the data type codes 10, 20, 30, 40, 60, 70, not '99' "
       "(vx_host_runner --help lists the forms and options)"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    vxhost_test::TestRoot root;
    const RunResult r = RunRunner(root, "predict '" + kAffine + "' " + c.options, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = TextLines(r.err);
    // Has to stop the test when there is no error text, because lines[0] is read next. Only that
    // first line is compared; further ones may follow.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_error_line);
  }
  // An empty record (no points, no indices) is a call with no outputs.
  vxhost_test::TestRoot root;
  // A lone semicolon is a record and gives an empty output line, unlike an empty line, which gives
  // none. The index -1 leaves its output untouched, printed as 0 0 0. No type options are given,
  // so the runner's defaults apply.
  const RunResult r = RunRunner(root, "predict '" + kAffine + "' --input-type 99", " ; \n1 2 3 ; -1\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(TextLines(r.out), (std::vector<std::string>{"", "0 0 0"}));
}

TEST(HostRunnerCompositeTest, HelpShowsTheRecordForm) {
  vxhost_test::TestRoot root;
  const RunResult r = RunRunner(root, "--help");
  EXPECT_EQ(r.exit_code, 0);
  // The help text is searched for these pieces only, so the wording around them can change freely.
  for (const char* text : {"vx_host_runner predict MODEL_FILE --input-type 99 [options] < records",
                           "--point-type CODE", "--index-type CODE", "99 (composite record)"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vxml_test

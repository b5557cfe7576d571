// runner_options_test.cpp - the runner's command line: forms and their
// files, options and their values and ranges, options of another form, and
// help winning over mistakes.
#include "runner/runner_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vxrunner {
namespace {

// Runs ParseArguments on word lists and checks the returned flag, the filled RunnerOptions and the
// text on stderr. Parse is the one way in: it puts a program name in front of the words, parses
// into fresh options and returns all three results in one Parsed, so no call sees values left by
// another. The tests cover accepted command lines, then help, then refused ones.
struct Parsed {
  bool ok = false;
  RunnerOptions options;
  std::string error;  // what went to stderr
};

// Takes the list by value because the program name is inserted at its front. Only pointers are
// stored, so the strings behind them have to live until Parse returns.
Parsed Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "vx_host_runner");
  Parsed p;
  // The capture must open before the parser runs and be collected after it. GoogleTest allows one
  // stderr capture at a time, so a return between the two calls would break the next Parse.
  testing::internal::CaptureStderr();
  p.ok = ParseArguments(static_cast<int>(words.size()), words.data(), &p.options);
  p.error = testing::internal::GetCapturedStderr();
  return p;
}

TEST(RunnerOptionsTest, FormsTakeTheirFilesAndOptions) {
  Parsed p = Parse({});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.options.form, Form::kExample);

  // Here an option precedes the form word, and "-1" is taken as the value of --inputs although it
  // starts with a dash. 65535 is the top of the --multipredict range. Giving --engine-ref also
  // turns by_reference on.
  p = Parse({"--multipredict", "65535", "predict", "m.xml", "--inputs", "-1", "--input-type", "10", "--engine-ref",
             "left", "--concurrency", "3", "--verbose"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.form, Form::kPredict);
  EXPECT_EQ(p.options.model_file, "m.xml");
  EXPECT_EQ(p.options.multipredict, 65535);
  EXPECT_EQ(p.options.inputs, -1);
  EXPECT_EQ(p.options.input_type, 10);
  EXPECT_TRUE(p.options.by_reference);
  EXPECT_EQ(p.options.engine_ref, "left");
  EXPECT_EQ(p.options.concurrency, 3);
  EXPECT_TRUE(p.options.verbose);

  p = Parse({"convert", "in.xml", "out.zrq", "--new-password", "-h-is-a-password", "--no-compress"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.form, Form::kConvert);
  EXPECT_EQ(p.options.out_file, "out.zrq");
  EXPECT_EQ(p.options.new_password, "-h-is-a-password");
  EXPECT_FALSE(p.options.compress);
  // Set although compression was switched off: it records that a choice was made, not which one.
  EXPECT_TRUE(p.options.compress_given);

  // 63 characters is the longest password accepted; 64 is refused in the mistakes test. The
  // temporary string lives to the end of the full expression, so its pointer holds throughout
  // Parse.
  EXPECT_EQ(Parse({"info", "m.zrq", "--password", std::string(63, 'p').c_str()}).options.form, Form::kInfo);
  EXPECT_EQ(Parse({"list"}).options.form, Form::kList);
  EXPECT_EQ(Parse({"--version", "--module", "m.qmx"}).options.form, Form::kVersion);
}

// The lists hold a missing model file, a number above its range and an unknown form, and still
// stderr must stay empty. A mistake found early may therefore not be printed before the later
// words have been searched for help.
TEST(RunnerOptionsTest, HelpWinsOverEverythingElse) {
  for (std::vector<const char*> words : std::vector<std::vector<const char*>>{
           {"--help"}, {"-h"}, {"predict", "-h"}, {"--multipredict", "70000", "--help"}, {"nonsense", "-h"}}) {
    const Parsed p = Parse(words);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.options.form, Form::kHelp);
    EXPECT_EQ(p.error, "");
  }
  // A value is not an option: "-h" as a password is a password.
  EXPECT_EQ(Parse({"info", "m.zrq", "--password", "-h"}).options.form, Form::kInfo);
}

TEST(RunnerOptionsTest, MistakesAreRefusedWithOneLine) {
  // Declared before the table because two cases keep its c_str() pointer.
  const std::string long_password(64, 'p');
  struct Case {
    std::vector<const char*> words;
    // Just the part that differs; the loop adds the program name in front and the hint and newline
    // behind.
    std::string error;
  };
  // 266 is 256 + 10, so a check made after narrowing to eight bits would take it for 10 (int8).
  // Code 99 is listed for --input-type but refused for --output-type.
  const Case cases[] = {
      {{"predict"}, "predict needs a model file: vx_host_runner predict MODEL_FILE [options] < samples"},
      {{"info"}, "info needs a model file: vx_host_runner info MODEL_FILE [options]"},
      {{"convert", "in.xml"},
       "convert needs a model file and the file to write: vx_host_runner convert MODEL_FILE OUT_FILE [options]"},
      {{"predict", "m.xml", "--multipredict", "70000"},
       "--multipredict takes a whole number from 1 to 65535, not '70000'"},
      {{"predict", "m.xml", "--multipredict", "0"}, "--multipredict takes a whole number from 1 to 65535, not '0'"},
      {{"predict", "m.xml", "--concurrency-id", "-1"},
       "--concurrency-id takes a whole number from 0 to 4294967295, not '-1'"},
      {{"predict", "m.xml", "--inputs", "3x"},
       "--inputs takes a whole number from -2147483648 to 2147483647, not '3x'"},
      {{"predict", "m.xml", "--inputs", ""}, "--inputs takes a whole number from -2147483648 to 2147483647, not ''"},
      {{"predict", "m.xml", "--output-type", "99"},
       "--output-type takes one of the data type codes 10 (int8), 20 (int16), 30 (int32), 40 (int64), 60 (fp32), 70 "
       "(fp64), not '99'"},
      {{"predict", "m.xml", "--input-type", "266"},
       "--input-type takes one of the data type codes 10 (int8), 20 (int16), 30 (int32), 40 (int64), 60 (fp32), 70 "
       "(fp64), 99 (composite record), not '266'"},
      {{"predict", "m.xml", "--inputs"}, "--inputs needs a value (N)"},
      {{"predict", "m.xml", "--compress"}, "--compress is no option of predict"},
      {{"convert", "a.xml", "b.zrq", "--inputs", "3"}, "--inputs is no option of convert"},
      {{"--password", "x"}, "--password is no option of the example"},
      {{"predict", "a.xml", "b.xml"}, "unexpected argument 'b.xml'"},
      {{"predcit", "a.xml"}, "unknown form 'predcit'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"predict", "a.zrq", "--password", long_password.c_str()},
       "--password: the module takes passwords of at most 63 characters"},
      {{"convert", "a.xml", "b.zrq", "--new-password", long_password.c_str()},
       "--new-password: the module takes passwords of at most 63 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Parsed p = Parse(c.words);
    EXPECT_FALSE(p.ok);
    // Compares the whole of stderr, so a second message or a missing newline fails too.
    EXPECT_EQ(p.error, "vx_host_runner: " + c.error + " (vx_host_runner --help lists the forms and options)\n");
  }
}

}  // namespace
}  // namespace vxrunner

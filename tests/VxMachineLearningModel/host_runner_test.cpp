// host_runner_test.cpp - the host runner as a user meets it: its predict
// form on scikit-learn fixtures (MLP, PCA, random-forest and SVM models)
// against their reference outputs, a plain and an encrypted container, the
// one line that says why a run failed, the command-line conventions, the
// checks of input lines, the terminal hint, temporary host roots, stop
// signals and lost output, and the bundled example.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module_test_host.h"
#include "runner_process.h"

namespace vxml_test {
namespace {

// The fixture's samples as input lines (commas and blanks mixed) and its
// reference outputs.
void Fixture(const std::string& cases, std::string* input, std::vector<std::vector<double>>* expected) {
  // The first line of a cases file is skipped; the second holds three pairs of a word and a
  // number: inputs, outputs and samples. After it come the samples, each with its input values
  // followed by its reference outputs.
  std::ifstream f(FixturePath(cases));
  std::string line, word;
  std::getline(f, line);
  std::getline(f, line);
  std::istringstream header(line);
  size_t inputs = 0, outputs = 0, count = 0;
  header >> word >> inputs >> word >> outputs >> word >> count;
  *input = "# samples of " + cases + "\n\n";
  // Values are copied as text, so the runner receives the digits of the file without a round trip
  // through double. The separator depends on the position: three inputs become "a, b c" and a line
  // break.
  for (size_t s = 0; s < count; ++s) {
    std::string v;
    for (size_t i = 0; i < inputs; ++i) {
      f >> v;
      *input += v + (i + 1 < inputs ? (i % 2 == 0 ? ", " : " ") : "\n");
    }
    std::vector<double> out(outputs);
    for (double& o : out) f >> o;
    // Rows are appended and the vector is not cleared first, so callers pass an empty one.
    expected->push_back(out);
  }
}

// Turns the runner's output into one row of numbers a line. Reading stops at the first word that
// is not a number, which leaves a short or empty row for ExpectNear's size check to catch.
std::vector<std::vector<double>> Lines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  for (const std::string& line : TextLines(text)) {
    std::istringstream words(line);
    std::vector<double> values;
    double v;
    while (words >> v) values.push_back(v);
    lines.push_back(values);
  }
  return lines;
}

// The allowed error grows with the reference: at a tolerance of 1e-12 a reference of 0 allows
// 1e-12 and one of 99 allows 1e-10. A tolerance of 0 demands equality. The ASSERT lines return
// from this helper only, so the calling test goes on after a size mismatch.
void ExpectNear(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want,
                double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t s = 0; s < want.size(); ++s) {
    ASSERT_EQ(got[s].size(), want[s].size()) << "sample " << s;
    for (size_t k = 0; k < want[s].size(); ++k) {
      EXPECT_NEAR(got[s][k], want[s][k], tolerance * (1 + std::fabs(want[s][k]))) << "sample " << s;
    }
  }
}

// Text without a line break comes back whole, because find then gives npos and substr takes
// everything.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kRegressor = FixturePath("mlp/mlp_regressor_tanh.xml");  // 3 inputs, 1 output

TEST(HostRunnerTest, PredictsFixturesFromStandardInput) {
  struct Case {
    const char* fixture;
    const char* options;
    double tolerance;
    // Random-forest regressor references hold scikit-learn's mean, then the
    // engine's sum in tree order, which the runner must print exactly;
    // classes print as integers in any output type.
    bool last_value_only = false;
  };
  // The tolerances follow the number type: about 1e-12 for fp64 results, 1e-5 or 1e-6 where values
  // pass through fp32, and 0 for labels and for forest sums that must match exactly. Several rows
  // also state the model's own dimensions, which must be accepted when they agree with the file.
  const Case cases[] = {
      {"mlp/mlp_regressor_relu_scaled", "", 1e-12},
      {"mlp/mlp_classifier_tanh_softmax", "--inputs 4 --outputs 3 --multipredict 4", 1e-12},
      {"mlp/mlp_formula_sin_cos_softplus_logsoftmax", "--concurrency 2 --concurrency-id 1", 1e-12},
      {"mlp/mlp_classifier_logistic_binary", "--input-type 60 --output-type 60", 1e-5},
      {"pca/pca_plain", "", 1e-12},
      {"pca/pca_whitened", "--inputs 8 --outputs 4", 1e-12},
      {"pca/pca_standardized", "--output-type 60", 1e-6},
      {"svm/svm_c_linear_2class_scaled", "", 0},
      {"svm/svm_libsvm_c_rbf_first_seen_labels", "--output-type 10 --concurrency 2 --concurrency-id 1", 0},
      {"svm/svm_one_class_rbf", "--outputs 1", 0},
      {"svm/svm_nu_regression_poly", "", 1e-12},
      {"random_forest/rf_regressor", "", 0.0, true},
      {"random_forest/rf_classifier_5", "--output-type 30", 0.0, true},
      {"random_forest/rf_binary_signed_weights", "--input-type 60 --output-type 40", 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // A new root for each case keeps the check for leftover host roots tied to the run just made.
    vxhost_test::TestRoot root;
    std::string input;
    std::vector<std::vector<double>> expected;
    Fixture(std::string(c.fixture) + ".cases.txt", &input, &expected);
    if (c.last_value_only) {
      // Keeps the last reference of each row: a regressor row of mean and sum becomes the sum
      // alone. The step needs at least one value in the row.
      for (auto& row : expected) row.erase(row.begin(), row.end() - 1);
    }
    const RunResult r =
        RunRunner(root, std::string("predict '") + FixturePath(std::string(c.fixture) + ".xml") + "' " + c.options,
                  input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A successful run with piped input must leave standard error empty, so no hint or warning
    // mixes with the results.
    EXPECT_EQ(r.err, "");
    ExpectNear(Lines(r.out), expected, c.tolerance);
    EXPECT_TRUE(HostRootsLeft(root).empty());
  }
}

TEST(HostRunnerTest, PredictsASupportVectorMachineFromAZrqContainer) {
  vxhost_test::TestRoot root;
  root.WriteFile("model/svm.zrq", XmlToZrq(ReadWholeFile(FixturePath("svm/svm_c_rbf_3class.xml")), ""));
  std::string input;
  std::vector<std::vector<double>> expected;
  Fixture("svm/svm_c_rbf_3class.cases.txt", &input, &expected);
  const RunResult r = RunRunner(root, "predict '" + root.At("model/svm.zrq") + "'", input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The tolerance of 0 means the container must carry the model without changing a single
  // predicted label.
  ExpectNear(Lines(r.out), expected, 0);
}

TEST(HostRunnerTest, PredictsWithAnEncryptedContainerAndSaysWhenItsPasswordIsMissingOrWrong) {
  vxhost_test::TestRoot root;
  // The password contains a blank, so it also checks that a quoted argument reaches the runner in
  // one piece.
  root.WriteFile("model/net.zrq", XmlToZrq(ReadWholeFile(kRegressor), "pass word"));
  std::string input;
  std::vector<std::vector<double>> expected;
  Fixture("mlp/mlp_regressor_tanh.cases.txt", &input, &expected);
  const RunResult ok = RunRunner(root, "predict '" + root.At("model/net.zrq") + "' --password 'pass word'", input);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  ExpectNear(Lines(ok.out), expected, 1e-12);

  // Nothing may be printed as a prediction when the model stays locked. The comparison covers the
  // start of the line only, up to the runner's own explanation.
  const RunResult locked = RunRunner(root, "predict '" + root.At("model/net.zrq") + "'", input);
  EXPECT_EQ(locked.exit_code, 1);
  EXPECT_EQ(locked.out, "");
  const std::string why = "vx_host_runner: loading the model failed: the container is encrypted and no --password was given";
  EXPECT_EQ(FirstLine(locked.err).find(why), 0u) << locked.err;
  // A wrong password is noticed by the hash check on the decrypted data. The note about a missing
  // --password must not appear here, so this line is compared in full.
  const RunResult wrong = RunRunner(root, "predict '" + root.At("model/net.zrq") + "' --password other", input);
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(FirstLine(wrong.err),
            "vx_host_runner: loading the model failed: Hash check failed on decrypted data. Wrong password? "
            "[host result 0x98110706 invalid data (model or data type); event 6 no model or PS failed]");
}

TEST(HostRunnerTest, AFailureSaysWhyInItsFirstLine) {
  vxhost_test::TestRoot root;
  // These six bytes explain the offset in the expected message: the parser reaches offset 6, the
  // end of the file, without finding an element.
  root.WriteFile("not_a_model.xml", "hello\n");
  root.WriteFile("net.onnx", ReadWholeFile(kRegressor));
  // A document that reads but holds no engine, so it cannot predict.
  root.WriteFile("no_engine.xml", WithoutEngines(ReadWholeFile(kRegressor)));
  // A document naming an engine its family's configuration cannot create.
  std::string odd_engine = ReadWholeFile(kRegressor);
  const std::string fp32 = "str_engine=\"mlp_fp32_engine\"";
  // Swaps the first mention of the fp32 engine for another engine's name. If the fixture no longer
  // held that text, find would give npos and replace would throw, so the case cannot run on an
  // unchanged document.
  odd_engine.replace(odd_engine.find(fp32), fp32.size(), "str_engine=\"dnn_cpu_mkldnn_engine\"");
  root.WriteFile("odd_engine.xml", odd_engine);
  // The module tells the format by the extension.
  root.WriteFile("model.txt", ReadWholeFile(kRegressor));
  root.WriteFile("model", ReadWholeFile(kRegressor));
  // Three bytes, the count that the expected message sets against the 332 bytes of a container
  // header.
  root.WriteFile("cut.zrq", "ZRQ");
  const std::string svm = FixturePath("svm/svm_c_rbf_3class.xml");
  // A refused load: the reason, then the host result and event of the refusal.
  const auto load_failed = [](const std::string& why) {
    return "vx_host_runner: loading the model failed: " + why +
           " [host result 0x98110706 invalid data (model or data type); event 6 no model or PS failed]";
  };
  struct Case {
    std::string arguments;
    std::string line;  // the first line of standard error
  };
  // In several rows the runner's explanation comes first and the library's own message follows
  // after a semicolon. The last row loads without trouble and fails at the first prediction, so it
  // spells out its own result code and event 5 and does not use load_failed.
  const Case cases[] = {
      {"predict '" + kRegressor + "' --inputs 5",
       load_failed("Mismatch between expected and loaded input dimension: found 3, expected 5.")},
      {"predict '" + root.At("not_a_model.xml") + "'",
       load_failed("Error while parsing XML data at offset 6: No document element found")},
      {"predict '" + root.At("net.onnx") + "'",
       load_failed("ONNX files cannot be read: ONNX import is not part of this build; Serializer 'onnx_serializer' "
                   "could not read the model name.")},
      {"predict '" + root.At("no_engine.xml") + "'",
       load_failed("the 'mlp_neural_network' model reads, but has no engine, so it cannot predict; Machine learning "
                   "model 'mlp_neural_network' has no active engine.")},
      {"predict '" + root.At("odd_engine.xml") + "'",
       load_failed(
           "the 'mlp_neural_network' model reads, but this build cannot create its engine, so it cannot "
           "predict; Component 'dnn_cpu_mkldnn_engine' cannot be created for parent component 'configuration'.")},
      {"predict '" + std::string(ZORVA_SOURCE_DIR) + "/tests/zorva_core/files/corpus/xml_model_fuzz/dnn_small.xml'",
       load_failed(
           "the 'deep_neural_network' model describes a computational graph, and this build has no engine that "
           "evaluates one, so it cannot predict; Machine learning model 'deep_neural_network' has no active engine.")},
      {"predict '" + svm + "' --multipredict 4",
       load_failed("the engine 'svm_fp64_engine' predicts 1 sample a call, not the 4 of --multipredict; The requested "
                   "and loaded multipredict count does not match. Currupted data?")},
      {"predict '" + root.At("model.txt") + "'",
       load_failed("the module tells a model file's format by its extension, and '.txt' is neither .xml nor .zrq; "
                   "Could not identify the model data format, should be XML or ZRQ.")},
      {"predict '" + root.At("model") + "'",
       load_failed("the module tells a model file's format by its extension, and this file name has none; Could not "
                   "identify the model data format, should be XML or ZRQ.")},
      {"predict '" + root.At("cut.zrq") + "'",
       load_failed("the file holds 3 bytes, fewer than the 332 bytes of a ZRQ container's header: is it cut short?; "
                   "Could not retrieve data string from specified I/O parameters to read ZRQ container.")},
      {"predict '" + kRegressor + "' --engine-ref left",
       "vx_host_runner: a prediction failed: Predictions using engine references are only available using a "
       "multi-engine I/O distributor. [host result 0x98110700 general failure; event 5 prediction failed]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The sample has the three values the regressor takes, so the --engine-ref case fails for the
    // engine reference and not for a malformed line.
    const RunResult r = RunRunner(root, c.arguments, "1 2 3\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = TextLines(r.err);
    // The fixed count also guards the two index accesses below, since a failed ASSERT leaves the
    // test.
    ASSERT_EQ(lines.size(), 2u) << r.err;  // the reason, and where the log file stays
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(lines[1].find("vx_host_runner: host root kept for its log file: "), 0u);

    // --verbose adds the step's events and log entries behind the line.
    const RunResult verbose = RunRunner(root, c.arguments + " --verbose", "1 2 3\n");
    EXPECT_EQ(FirstLine(verbose.err), c.line);
    EXPECT_NE(verbose.err.find("\nhost events of the step:\n  event "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("\nlog entries of the step ("), std::string::npos);
    EXPECT_NE(verbose.err.find(" - ERROR:   ZORVA_ERROR_"), std::string::npos);
  }
}

TEST(HostRunnerTest, FollowsTheCommandLineConventions) {
  vxhost_test::TestRoot root;
  // Help wins over everything else on the command line: the last entry gives --inputs a value that
  // is no number and must still print the usage and exit with 0.
  for (const char* help : {"--help", "-h", "predict --help", "--inputs x -h"}) {
    SCOPED_TRACE(help);
    const RunResult r = RunRunner(root, help);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("usage: vx_host_runner"), 0u);
    EXPECT_NE(r.out.find("\nexit codes:\n  0  success\n  1  the module or the library refused or failed"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  2  a wrong command line or a wrong input line\n"), std::string::npos);
  }
  const RunResult version = RunRunner(root, "--version");
  EXPECT_EQ(version.exit_code, 0);
  // The text is compared in full, so a new version number of the module or the library has to be
  // entered here as well.
  EXPECT_EQ(version.out, "module VxMachineLearningModel.qmx 22.6.8.0\nlibrary Orbelund Zorva 3.1.220704.0\n");

  struct Case {
    std::string arguments;
    std::string error;
  };
  // These are refusals with exit code 2, decided before any sample is predicted. The value 70000
  // lies above the 16-bit limit of 65535 that the message names.
  const Case usage_errors[] = {
      {"predict", "vx_host_runner: predict needs a model file: vx_host_runner predict MODEL_FILE [options] < samples"},
      {"predict '" + kRegressor + "' --multipredict 70000",
       "vx_host_runner: --multipredict takes a whole number from 1 to 65535, not '70000'"},
      {"predict '" + root.At("missing.xml") + "'",
       "vx_host_runner: '" + root.At("missing.xml") + "' is not a model file: it does not exist"},
      {"info '" + root.Path() + "'", "vx_host_runner: '" + root.Path() + "' is not a model file: it is a folder"},
      {"predict '" + kRegressor + "' --engine 1 --engine-ref left",
       "vx_host_runner: --engine and --engine-ref contradict each other: give one"},
      // Types the model does not take are refused before any input is read.
      {"predict '" + kRegressor + "' --input-type 99",
       "vx_host_runner: the model does not take input type 99 (composite record) with output type 70 (fp64): it "
       "takes input types 10 int8, 20 int16, 30 int32, 40 int64, 60 fp32, 70 fp64 and output types 10 int8, 20 "
       "int16, 30 int32, 40 int64, 60 fp32, 70 fp64"},
      {"predict '" + FixturePath("clustering/denstream_blobs_2d.xml") + "'",
       "vx_host_runner: the model does not take input type 70 (fp64) with output type 70 (fp64): it takes input "
       "types 70 fp64 and output types 30 int32"},
      {"frobnicate", "vx_host_runner: unknown form 'frobnicate'"},
  };
  for (const Case& c : usage_errors) {
    SCOPED_TRACE(c.arguments);
    // Two values are one too few for the regressor. The expected type message for --input-type 99
    // therefore also proves that the types are checked before the first line is read.
    const RunResult r = RunRunner(root, c.arguments, "0 0\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The error has to begin the first line; text after it is allowed.
    EXPECT_EQ(FirstLine(r.err).find(c.error), 0u) << r.err;
    EXPECT_TRUE(HostRootsLeft(root).empty());
  }
}

TEST(HostRunnerTest, InputLinesAreChecked) {
  // The token has 1 + 39 + 1 + 20 = 61 characters. The message keeps the first 40, the digit 1 and
  // its 39 zeros, so the x that spoils the number lies just behind the cut.
  const std::string long_token = "1" + std::string(39, '0') + "x" + std::string(20, '9');
  struct Case {
    const char* name;
    std::string input;
    const char* options;
    std::string error;
    size_t answered;  // output lines before the bad line
  };
  const Case cases[] = {
      {"not a number", "1 2 3\n1 2 x\n", "", "vx_host_runner: line 2: 'x' is not a number", 1},
      {"too few values", "1 2 3\n1 2\n", "", "vx_host_runner: line 2: 2 values, but the model takes 3 inputs", 1},
      {"only separators", "# first\n , ,\t,\n", "", "vx_host_runner: line 2: only separators, no values", 0},
      {"two signs", "+-1 2 3\n", "", "vx_host_runner: line 1: '+-1' is not a number", 0},
      {"long token cut to 40 characters", "1 2 " + long_token + "\n", "",
       "vx_host_runner: line 1: '" + long_token.substr(0, 40) + "...' is not a number", 0},
      {"control bytes shown, not sent to the terminal", std::string("1 2 \x1b[2J\0x\n", 11), "",
       "vx_host_runner: line 1: '\\x1B[2J\\x00x' is not a number", 0},
      {"beyond fp32", "1 2 3\n1e39 0 0\n", "--input-type 60",
       "vx_host_runner: line 2: '1e39' does not fit input type 60 (fp32: numbers within +-3.4028234663852886e+38)", 1},
      {"not whole for int32", "1.5 2 3\n", "--input-type 30",
       "vx_host_runner: line 1: '1.5' does not fit input type 30 (int32: whole numbers from -2147483648 to "
       "2147483647)",
       0},
      {"beyond int8", "127 -128 128\n", "--input-type 10",
       "vx_host_runner: line 1: '128' does not fit input type 10 (int8: whole numbers from -128 to 127)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxhost_test::TestRoot root;
    const RunResult r = RunRunner(root, "predict '" + kRegressor + "' " + c.options, c.input);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.error + "\n");
    // Lines are answered as they are read, so results for good lines ahead of the bad one have
    // already been printed.
    EXPECT_EQ(TextLines(r.out).size(), c.answered);
    // A wrong input line is the user's error and leaves no host root behind, unlike a failed load.
    EXPECT_TRUE(HostRootsLeft(root).empty());
  }
  vxhost_test::TestRoot root;
  // One line mixes explicit signs, a comma, blanks and a trailing comment; the empty, blank and
  // comment-only lines after it are skipped. That makes one sample and one output line.
  const RunResult ok = RunRunner(root, "predict '" + kRegressor + "' --input-type 10",
                                 "+1, -2 +3  # a sample\n\n   \n# only a comment\n");
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(TextLines(ok.out).size(), 1u);
}

TEST(HostRunnerTest, AtATerminalOneLineSaysWhatASampleTakesAndHowToEndTheInput) {
  vxhost_test::TestRoot root;
  int terminal = -1;
  // The child starts with the new terminal as its standard input, output and error; the parent
  // holds the other end in terminal and plays the person typing.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard input stays the terminal; the outputs go to files.
    const int out = open(root.At("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(root.At("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Temporary folders of the runner then fall inside the test's own root.
    setenv("TMPDIR", root.Path().c_str(), 1);
    execl(VX_HOST_RUNNER_PATH, VX_HOST_RUNNER_PATH, "predict", kRegressor.c_str(), "--module", VX_ML_MODULE_PATH,
          static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves the forked copy at once, without running the test
    // program's exit handlers or going on with the tests.
    _exit(127);
  }
  // One sample, then end-of-file (Ctrl-D at the start of a line).
  const char typed[] = "1 2 3\n\x04";
  // The size is reduced by one to leave out the terminating zero, so seven bytes are sent. The
  // terminal keeps them until the runner reads.
  ASSERT_EQ(write(terminal, typed, sizeof(typed) - 1), static_cast<ssize_t>(sizeof(typed) - 1));
  char echo[256];
  int status = -1;
  // A result of 0 means the child is still running. Reading in between drains the echo. When
  // reading fails first, the blocking waitpid collects the exit status; when the loop ends by
  // itself, status is already set.
  while (waitpid(child, &status, WNOHANG) == 0) {
    // The terminal's echo; reading fails once the runner has closed it.
    if (read(terminal, echo, sizeof(echo)) <= 0) {
      waitpid(child, &status, 0);
      break;
    }
  }
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The hint goes to standard error, so the redirected output file holds the prediction alone.
  EXPECT_EQ(root.ReadFile("err.txt"),
            "vx_host_runner: one sample a line, 3 values separated by commas or blanks; end-of-file (Ctrl-D) ends "
            "the input\n");
  EXPECT_EQ(TextLines(root.ReadFile("out.txt")).size(), 1u);
}

TEST(HostRunnerTest, TemporaryHostRootsGoUnlessKeptOrAFailureLeftALog) {
  {
    // Each block has its own root, so leftovers of one scenario cannot be counted in the next.
    // Calling the runner without arguments runs the bundled example.
    vxhost_test::TestRoot root;
    const RunResult example = RunRunner(root, "");
    EXPECT_EQ(example.exit_code, 0) << example.err;
    EXPECT_TRUE(HostRootsLeft(root).empty());
    EXPECT_EQ(RunRunner(root, "predict '" + kRegressor + "'", "1 2 3\n").exit_code, 0);
    // The too short line exits with 2 and must clean up like a success, because such an error
    // leaves no log worth keeping.
    EXPECT_EQ(RunRunner(root, "predict '" + kRegressor + "'", "1 2\n").exit_code, 2);
    EXPECT_EQ(RunRunner(root, "info '" + kRegressor + "'").exit_code, 0);
    EXPECT_TRUE(HostRootsLeft(root).empty());
  }
  {
    vxhost_test::TestRoot root;
    const RunResult kept = RunRunner(root, "--keep");
    EXPECT_EQ(kept.exit_code, 0);
    // Asserting the count first makes the index in the next line valid.
    ASSERT_EQ(HostRootsLeft(root).size(), 1u);
    EXPECT_EQ(kept.err, "vx_host_runner: host root kept: " + root.At(HostRootsLeft(root)[0]) + "\n");
  }
  {
    // A root that cannot be made says why.
    vxhost_test::TestRoot root;
    // An ordinary file stands where a folder is needed, so creating "file/host" fails with the
    // system's "Not a directory" text, which the runner passes on.
    root.WriteFile("file", "");
    const RunResult r = RunRunner(root, "predict '" + kRegressor + "' --root '" + root.At("file/host") + "'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vx_host_runner: cannot make the host root folder '" + root.At("file/host") +
                         "': Not a directory\n");
  }
  {
    vxhost_test::TestRoot root;
    // The regressor has 3 inputs, so asking for 5 makes the load fail. That keeps the host root,
    // and the last line of standard error must give the path of the log that holds the reason.
    const RunResult failed = RunRunner(root, "predict '" + kRegressor + "' --inputs 5", "1 2 3\n");
    EXPECT_EQ(failed.exit_code, 1);
    ASSERT_EQ(HostRootsLeft(root).size(), 1u);
    const std::string log = root.At(HostRootsLeft(root)[0]) + "/Functions/RK52xx-Machine-Learning/Logs/zorva.log";
    EXPECT_EQ(TextLines(failed.err).back(), "vx_host_runner: host root kept for its log file: " + log);
    EXPECT_NE(ReadWholeFile(log).find("Mismatch between expected and loaded input dimension"), std::string::npos);
  }
}

TEST(HostRunnerTest, RunsTheBundledExample) {
  vxhost_test::TestRoot root;
  const RunResult r = RunRunner(root, "--root '" + root.At("host") + "'", "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Fragments and not whole lines: the first prediction is pinned to "[0.98" and its further
  // digits are left open. The loop looks for each fragment anywhere in the output, so their order
  // is not checked.
  const char* const lines[] = {
      "module VxMachineLearningModel.qmx 22.6.8.0",
      "Predict [5.100000, 3.500000, 1.400000, 0.200000] -> [0.98",
      "cycle 3: input area [6.300000, 3.300000, 6.000000, 2.500000] -> output area",
      "1000 more cycles on the last input, 0 failed",
      "event 17 severity 0 source 'VX3 Machine Learning': PS completed",
      "Functions/RK52xx-Machine-Learning/Logs/zorva.log, last entries:",
  };
  for (const char* line : lines) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // A root given with --root stays.
  EXPECT_NE(root.ReadFile("host/Functions/RK52xx-Machine-Learning/Logs/zorva.log").find("Orbelund Zorva log file"),
            std::string::npos);
}

// Clustering models: k-means labels of scikit-learn from an XML document and
// from a ZRQ container, and a DenStream model that learns from every line.
TEST(HostRunnerTest, PredictsClusteringFixtures) {
  struct Case {
    const char* fixture;
    const char* options;
    bool zrq;
  };
  // Labels are whole numbers, so the same references hold for int32, int8 and the default output
  // type, and are compared with a tolerance of 0.
  const Case cases[] = {{"kmeans_blobs_16d_k8", "--output-type 30", false},
                        {"kmeans_gauss_5d_k6", "", true},
                        {"kmeans_blobs_2d_k3", "--output-type 10", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    vxhost_test::TestRoot root;
    std::string input;
    std::vector<std::vector<double>> expected;
    Fixture(std::string("clustering/") + c.fixture + ".cases.txt", &input, &expected);
    std::string model = FixturePath(std::string("clustering/") + c.fixture + ".xml");
    // The container is made from the same fixture, so its labels are checked against the same
    // references as the XML form.
    if (c.zrq) {
      root.WriteFile("model/kmeans.zrq", XmlToZrq(ReadWholeFile(model), ""));
      model = root.At("model/kmeans.zrq");
    }
    const RunResult r = RunRunner(root, "predict '" + model + "' " + c.options, input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectNear(Lines(r.out), expected, 0.0);
  }

  // The stream file: a comment, the parameters, the counts, then per sample
  // its values, the code, the label and three counts.
  std::ifstream f(FixturePath("clustering/denstream_blobs_2d.stream.txt"));
  std::string line, word;
  std::getline(f, line);
  std::getline(f, line);
  size_t samples = 0;
  // Extraction stops before the line break, so the getline that follows finishes the line of
  // counts. Without it the loop would take the rest of that line for the first sample.
  f >> word >> samples;
  std::getline(f, line);
  std::string input;
  std::vector<std::vector<double>> expected;
  // The count is tested first, so no further line is read once enough samples are there. The order
  // of the file must be kept, because this model learns from every line and a label depends on the
  // samples before it.
  while (expected.size() < samples && std::getline(f, line)) {
    std::istringstream fields(line);
    std::string x, y;
    double rc = 0, label = 0;
    fields >> x >> y >> rc >> label;
    // The stream file must hold successful steps only, as a step with another code would have no
    // label to compare.
    ASSERT_EQ(rc, 0);
    input += x + " " + y + "\n";
    expected.push_back({label});
  }
  vxhost_test::TestRoot root;
  const RunResult r =
      RunRunner(root, "predict '" + FixturePath("clustering/denstream_blobs_2d.xml") + "' --output-type 30", input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectNear(Lines(r.out), expected, 0.0);
}

// A run ended by a signal (Ctrl-C, a kill, the reader of its output gone)
// steps its object down and removes its temporary host root first, then
// ends by the signal, as a shell expects.
TEST(HostRunnerTest, AStopSignalEndsTheRunAfterItsHostRootIsRemoved) {
  struct Case {
    const char* name;
    int signal;  // sent once the first output arrived; 0: the output pipe is closed instead
    int ended_by;
  };
  const Case cases[] = {{"Ctrl-C", SIGINT, SIGINT}, {"kill", SIGTERM, SIGTERM}, {"output pipe closed", 0, SIGPIPE}};
  // A runner that ended early must fail the test, not end it by SIGPIPE.
  struct sigaction ignore = {}, before = {};
  // The previous handling is saved in before and put back after the loop, so other tests in the
  // process see the usual SIGPIPE behaviour.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxhost_test::TestRoot root;
    // The parent writes samples to in[1] and reads predictions from out[0]; the child uses the
    // opposite ends as its standard input and output.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      const int err = open(root.At("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      // The child gives up its copies of the parent's ends. If it kept out[0], the pipe would
      // still have a reader after the parent closed its own, and the SIGPIPE case could not
      // happen.
      close(in[1]);
      close(out[0]);
      setenv("TMPDIR", root.Path().c_str(), 1);
      // An ignored signal stays ignored through fork and exec, so the default has to be restored
      // here for the runner to start as it would from a shell.
      signal(SIGPIPE, SIG_DFL);
      execl(VX_HOST_RUNNER_PATH, VX_HOST_RUNNER_PATH, "predict", kRegressor.c_str(), "--module", VX_ML_MODULE_PATH,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent drops the child's ends as well. With out[1] still open here, the read below would
    // wait forever if the runner died before printing.
    close(in[0]);
    close(out[1]);
    // The first sample's output: the runner now waits for the next line.
    ASSERT_EQ(write(in[1], "1 2 3\n", 6), 6);
    char first[256];
    // Blocks until the first prediction arrives, so the signal reaches a run in progress whose
    // host root already exists.
    ASSERT_GT(read(out[0], first, sizeof(first)), 0);
    if (c.signal != 0) {
      kill(child, c.signal);
    } else {
      close(out[0]);
      // With the reader gone, a second sample makes the runner write into the closed pipe, which
      // is what raises SIGPIPE.
      ASSERT_EQ(write(in[1], "1 2 3\n", 6), 6);
    }
    int status = -1;
    // Waits up to 2000 times 10 ms, about 20 seconds. The initial status of -1 counts as neither
    // exited nor signalled, so the check below recognises a runner that is still alive, kills it
    // and collects it.
    for (int waited = 0; waited < 2000 && waitpid(child, &status, WNOHANG) == 0; ++waited) usleep(10000);
    if (!WIFSIGNALED(status) && !WIFEXITED(status)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the runner did not end";
    }
    // The input stays open until the wait is over; closing it earlier would let the runner end
    // normally at end-of-file and hide whether the signal worked.
    close(in[1]);
    // In the closed-pipe case out[0] is already closed, and closing the number again could hit a
    // descriptor opened since.
    if (c.signal != 0) close(out[0]);
    // The runner has to end by the signal itself. Exiting with an ordinary code after the clean-up
    // would not satisfy this check.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ended_by) << status;
    EXPECT_TRUE(HostRootsLeft(root).empty());
    EXPECT_EQ(root.ReadFile("err.txt"), "");
  }
  sigaction(SIGPIPE, &before, nullptr);
}

// Outputs lost on a full disk end in failure, not success.
TEST(HostRunnerTest, OutputThatCannotBeWrittenEndsInFailure) {
  vxhost_test::TestRoot root;
  // The redirection is part of the arguments and is carried out by the shell. On Linux, writes to
  // /dev/full fail as if the disk had no space left, so the prediction succeeds but its result is
  // lost.
  const RunResult r = RunRunner(root, "predict '" + kRegressor + "' > /dev/full", "1 2 3\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(FirstLine(r.err), "vx_host_runner: writing standard output failed");
}

// The module reads a backslash in a boot file name as a folder and a ':' as
// a path outside its root: a model file named with them still predicts.
TEST(HostRunnerTest, PredictsAModelFileOfAnyName) {
  vxhost_test::TestRoot root;
  // The second name holds one backslash, written twice for C++. The single quotes around the path
  // keep the shell from changing the backslash or splitting the first name at its blank.
  for (const char* name : {"run 1:2.xml", "a\\b.xml"}) {
    SCOPED_TRACE(name);
    root.WriteFile(name, ReadWholeFile(kRegressor));
    const RunResult r = RunRunner(root, "predict '" + root.At(name) + "'", "1 2 3\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(TextLines(r.out).size(), 1u);
  }
}

}  // namespace
}  // namespace vxml_test

// host_runner_test.cpp - the host runner: its predict form on scikit-learn
// fixtures against their reference outputs, a plain and an encrypted
// container, its report of a model that does not load, and the bundled
// example.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "module_test_host.h"

namespace vxml_test {
namespace {

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};

// Runs the runner with `arguments`, `input` on its standard input.
RunResult RunRunner(const vxhost_test::TestRoot& root, const std::string& arguments, const std::string& input) {
  root.WriteFile("stdin.txt", input);
  const std::string command = std::string("TMPDIR='") + root.Path() + "' '" + VX_HOST_RUNNER_PATH + "' --module '" +
                              VX_ML_MODULE_PATH + "' " + arguments + " < '" + root.At("stdin.txt") + "' 2> '" +
                              root.At("stderr.txt") + "'";
  RunResult r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) r.out.append(buffer, n);
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = root.ReadFile("stderr.txt");
  return r;
}

// The fixture's samples as input lines (commas and blanks mixed) and its
// reference outputs.
void Fixture(const std::string& cases, std::string* input, std::vector<std::vector<double>>* expected) {
  std::ifstream f(FixturePath(cases));
  std::string line, word;
  std::getline(f, line);
  std::getline(f, line);
  std::istringstream header(line);
  size_t inputs = 0, outputs = 0, count = 0;
  header >> word >> inputs >> word >> outputs >> word >> count;
  *input = "# samples of " + cases + "\n\n";
  for (size_t s = 0; s < count; ++s) {
    std::string v;
    for (size_t i = 0; i < inputs; ++i) {
      f >> v;
      *input += v + (i + 1 < inputs ? (i % 2 == 0 ? ", " : " ") : "\n");
    }
    std::vector<double> out(outputs);
    for (double& o : out) f >> o;
    expected->push_back(out);
  }
}

std::vector<std::vector<double>> Lines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> values;
    double v;
    while (words >> v) values.push_back(v);
    lines.push_back(values);
  }
  return lines;
}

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

TEST(HostRunnerTest, PredictsFixturesFromStandardInput) {
  struct Case {
    const char* fixture;
    const char* options;
    double tolerance;
  };
  const Case cases[] = {
      {"mlp_regressor_relu_scaled", "", 1e-12},
      {"mlp_classifier_tanh_softmax", "--inputs 4 --outputs 3 --multipredict 4", 1e-12},
      {"mlp_formula_sin_cos_softplus_logsoftmax", "--concurrency 2 --concurrency-id 1", 1e-12},
      {"mlp_classifier_logistic_binary", "--input-type 60 --output-type 60", 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    vxhost_test::TestRoot root;
    std::string input;
    std::vector<std::vector<double>> expected;
    Fixture(std::string("mlp/") + c.fixture + ".cases.txt", &input, &expected);
    const RunResult r =
        RunRunner(root, std::string("predict '") + FixturePath(std::string("mlp/") + c.fixture + ".xml") + "' " +
                            c.options,
                  input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectNear(Lines(r.out), expected, c.tolerance);
  }
}

TEST(HostRunnerTest, PredictsWithAnEncryptedContainer) {
  vxhost_test::TestRoot root;
  root.WriteFile("model/net.zrq", XmlToZrq(ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml")), "pass word"));
  std::string input;
  std::vector<std::vector<double>> expected;
  Fixture("mlp/mlp_regressor_tanh.cases.txt", &input, &expected);
  const RunResult ok = RunRunner(root, "predict '" + root.At("model/net.zrq") + "' --password 'pass word'", input);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  ExpectNear(Lines(ok.out), expected, 1e-12);

  const RunResult locked = RunRunner(root, "predict '" + root.At("model/net.zrq") + "'", input);
  EXPECT_NE(locked.exit_code, 0);
  EXPECT_EQ(locked.out, "");
  EXPECT_NE(locked.err.find("host result 0x98110706"), std::string::npos) << locked.err;
}

TEST(HostRunnerTest, ReportsAModelThatDoesNotLoad) {
  vxhost_test::TestRoot root;
  const RunResult r =
      RunRunner(root, "predict '" + FixturePath("mlp/mlp_regressor_tanh.xml") + "' --inputs 5", "1 2 3 4 5\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("loading the model failed with host result 0x98110706"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("event 6 severity 3 source 'VX3 Machine Learning (PS)'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Mismatch between expected and loaded input dimension: found 3, expected 5."),
            std::string::npos)
      << r.err;

  const RunResult bad = RunRunner(root, "predict '" + FixturePath("mlp/mlp_regressor_tanh.xml") + "'", "1 2 x\n");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("line 1: 'x' is not a number"), std::string::npos) << bad.err;
  const RunResult short_line =
      RunRunner(root, "predict '" + FixturePath("mlp/mlp_regressor_tanh.xml") + "'", "1 2 3\n1 2\n");
  EXPECT_EQ(short_line.exit_code, 2);
  EXPECT_EQ(Lines(short_line.out).size(), 1u);  // the first sample was answered
  EXPECT_NE(short_line.err.find("line 2 holds 2 values, the model takes 3 inputs"), std::string::npos);
}

TEST(HostRunnerTest, RunsTheBundledExample) {
  vxhost_test::TestRoot root;
  const RunResult r = RunRunner(root, "--root '" + root.At("host") + "'", "");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* line : {"module VxMachineLearningModel.qmx 22.6.8.0",
                           "Predict [5.100000, 3.500000, 1.400000, 0.200000] -> [0.98",
                           "cycle 3: input area [6.300000, 3.300000, 6.000000, 2.500000] -> output area",
                           "1000 more cycles on the last input, 0 failed",
                           "event 17 severity 0 source 'VX3 Machine Learning'",
                           "Functions/RK52xx-Machine-Learning/Logs/zorva.log, last entries:"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_NE(root.ReadFile("host/Functions/RK52xx-Machine-Learning/Logs/zorva.log").find("Orbelund Zorva log file"),
            std::string::npos);
}

}  // namespace
}  // namespace vxml_test

// predict_with_zorva_test.cpp - the README's C++ example: it loads the iris
// classifier with mlHL_Prediction and predicts scikit-learn's probabilities,
// names the class, and says why a model does not load.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

// The example with `arguments`, both outputs together.
CommandResult RunExample(const std::string& arguments) {
  return RunCommand("'" + std::string(ZORVA_PREDICT_EXAMPLE_PATH) + "' " + arguments + " 2>&1");
}

TEST(PredictWithZorvaTest, PredictsTheIrisClassifiersProbabilities) {
  // The first case of the fixture: four inputs, then predict_proba's three
  // probabilities.
  std::ifstream cases(std::string(ZORVA_TEST_DATA_DIR) + "/mlp/mlp_classifier_tanh_softmax.cases.txt");
  std::string line;
  std::getline(cases, line);
  std::getline(cases, line);
  std::getline(cases, line);
  std::istringstream values(line);
  std::string sample;
  std::string v;
  for (int i = 0; i < 4 && values >> v; ++i) sample += " " + v;
  std::vector<double> expected(3);
  for (double& e : expected) values >> e;

  const CommandResult r =
      RunExample(std::string("'") + ZORVA_SOURCE_DIR +
                 "/examples/host_root/Functions/RK52xx-Machine-Learning/Models/iris_classifier.xml'" + sample);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::istringstream out(r.out);
  std::string word;
  out >> word;
  EXPECT_EQ(word, "outputs:");
  for (double e : expected) {
    double got = 0;
    out >> got;
    EXPECT_NEAR(got, e, 1e-12);
  }
  EXPECT_NE(r.out.find("\nclass: virginica (probability 0.671)\n"), std::string::npos) << r.out;
}

TEST(PredictWithZorvaTest, SaysWhyAModelDoesNotLoadOrTakesOtherInputs) {
  const std::string regressor = std::string("'") + ZORVA_TEST_DATA_DIR + "/mlp/mlp_regressor_tanh.xml'";
  const CommandResult wrong = RunExample(regressor + " 1 2");
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.out, "the model takes 3 inputs\n");
  const CommandResult ok = RunExample(regressor + " 1 2 3");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out.find("outputs: "), 0u);
  EXPECT_EQ(ok.out.find("class:"), std::string::npos);  // a regressor names no classes
  EXPECT_EQ(RunExample("/nonexistent/model.xml 1").out, "cannot read /nonexistent/model.xml\n");
  // A folder opens as a stream but cannot be read (the read throws).
  const CommandResult folder = RunExample(std::string("'") + ZORVA_TEST_DATA_DIR + "' 1");
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_EQ(folder.out, std::string("cannot read ") + ZORVA_TEST_DATA_DIR + "\n");
  const CommandResult word = RunExample(regressor + " 1 x 3");
  EXPECT_EQ(word.exit_code, 2);
  EXPECT_EQ(word.out, "'x' is not a number\n");
  // A container of a family this build does not know.
  const CommandResult refused = RunExample(std::string(ZORVA_TEST_DATA_DIR) + "/zrq/plain.zrq 1");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("plain.zrq: ZORVA_ERROR_INVALID_PARAMETERS ("), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("Component 'golden_model' cannot be created"), std::string::npos) << refused.out;
}

}  // namespace

// host_runner_info_test.cpp - the runner's info form: a model described
// through the module's queries where it loads for prediction, through the
// library's reading of the document where it reads but cannot predict (a
// deep neural network's graph included), and refused (exit 1) where it does
// not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_test_host.h"
#include "runner_process.h"

namespace vxml_test {
namespace {

// Every line of `want` stands in `out`, in this order.
void ExpectLines(const std::string& out, const std::vector<std::string>& want) {
  // The position moves forward through the output and stays on the line last matched. Lines
  // between two wanted ones are skipped, so a test can list just the lines it cares about. Once a
  // wanted line is missing, the position stands at the end and the entries after it are reported
  // too.
  const std::vector<std::string> lines = TextLines(out);
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < lines.size() && lines[at] != w) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order: '" << w << "'\n" << out;
  }
}

// Gives the first line that begins with head, or an empty string if there is none, so a missing
// line shows up as a failed comparison in the caller. A line shorter than head simply compares
// unequal.
std::string LineStarting(const std::string& out, const std::string& head) {
  for (const std::string& line : TextLines(out)) {
    if (line.compare(0, head.size(), head) == 0) return line;
  }
  return std::string();
}

TEST(HostRunnerInfoTest, DescribesAModelThroughTheModulesQueries) {
  vxhost_test::TestRoot root;
  const std::string iris = std::string(ZORVA_SOURCE_DIR) +
                           "/examples/host_root/Functions/RK52xx-Machine-Learning/Models/iris_classifier.xml";
  const RunResult r = RunRunner(root, "info '" + iris + "' --concurrency 3");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The configuration line can be checked by hand: layers of 16, 8 and 3 neurons behind 4 inputs
  // give 4 + 16 + 8 + 3 = 31 neurons, so inputs count as neurons, and 4*16 + 16*8 + 8*3 = 216
  // weights, so biases do not count. The concurrency of 3 comes from the option on the command
  // line.
  ExpectLines(r.out, {
                         "model file         " + iris + " (XML model document)",
                         "model type         mlp_neural_network",
                         "configuration      3 layers, 31 neurons, 216 weights",
                         "model description  mlp_classifier_tanh_softmax: StandardScaler, MLPClassifier (16, 8) tanh "
                         "on iris, softmax output",
                         "producer           make_mlp_fixtures.py scikit-learn 1.2.1",
                         "inputs             4",
                         "outputs            3",
                         "input types        supported 10 int8, 20 int16, 30 int32, 40 int64, 60 fp32, 70 fp64; "
                         "preferred 70 fp64",
                         "output types       supported 10 int8, 20 int16, 30 int32, 40 int64, 60 fp32, 70 fp64; "
                         "preferred 70 fp64",
                         "engines            mlp_fp64_engine (active), mlp_fp32_engine",
                         "max concurrency    3",
                         "custom attributes  3",
                         "  classNames       STRING 'setosa,versicolor,virginica'",
                         "  classCount       INT64 3",
                         "  inputs           STRING 'sepal length, sepal width, petal length, petal width (cm)'",
                         "predicts           yes: described through the module's queries",
                     });
  EXPECT_TRUE(HostRootsLeft(root).empty());
}

TEST(HostRunnerInfoTest, ListsEveryKindOfCustomAttributeAndEveryEngine) {
  vxhost_test::TestRoot root;
  const RunResult r = RunRunner(root, "info '" + FixturePath("xml/template_two_engines.xml") + "'");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The same decimal 0.1 prints differently by type: the FP32 attribute shows the nearest
  // single-precision value widened to double, 0.10000000149011612, and the FP64 one shows
  // 0.10000000000000001. Attributes inside a group carry the group's name and a slash, and they
  // count towards the 8.
  ExpectLines(r.out, {
                         "model type         template_ml_model",
                         "model description  Press line template: Two template engines behind one distributor",
                         "producer           Zorva test bench 1.4",
                         "inputs             1",
                         "input types        supported 99 composite record; preferred 99 composite record",
                         "engines            template_engine::a, template_engine::b (active), "
                         "multi_engine_io_distributor::dist (distributor)",
                         "custom attributes  8",
                         "  sensor           STRING 'Line 4 & press'",
                         "  channels         INT64 3",
                         "  offset           INT32 -7",
                         "  gains            FP64[3] 0.5,1.25,-2",
                         "  threshold        FP32 0.10000000149011612",
                         "  enabled          BOOL true",
                         "  Limits/max       FP64 0.10000000000000001",
                         "  Limits/window    INT16[3] 1,-2,3",
                         "predicts           yes: described through the module's queries",
                     });
}

TEST(HostRunnerInfoTest, DescribesADocumentThatReadsButCannotPredict) {
  vxhost_test::TestRoot root;
  // Removing the engines leaves a document whose layers and attributes still read, which separates
  // the two ways info can describe a model.
  root.WriteFile("no_engine.xml", WithoutEngines(ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml"))));
  const RunResult r = RunRunner(root, "info '" + root.At("no_engine.xml") + "'");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With 3 inputs and 1 output, 20 neurons leave 16 for the hidden layer, and 3*16 + 16*1 gives
  // the 64 weights. These come from the document, whereas the input and output counts need an
  // engine and are therefore reported as unknown.
  ExpectLines(r.out, {
                         "model type         mlp_neural_network",
                         "configuration      2 layers, 20 neurons, 64 weights",
                         "inputs, outputs    unknown: no engine answers for them",
                         "engines            none",
                         "  fixture          STRING 'mlp_regressor_tanh'",
                     });
  // Being unable to predict is a finding here and not a failure: the exit code stays 0 and the
  // reason stands in the description on standard output.
  EXPECT_EQ(LineStarting(r.out, "predicts"),
            "predicts           no: loading the model failed: the 'mlp_neural_network' model reads, but has no engine, "
            "so it cannot predict; Machine learning model 'mlp_neural_network' has no active engine. [host result "
            "0x98110706 invalid data (model or data type); event 6 no model or PS failed]");
  EXPECT_TRUE(HostRootsLeft(root).empty());
}

TEST(HostRunnerInfoTest, DescribesTheGraphOfADeepNeuralNetwork) {
  vxhost_test::TestRoot root;
  const std::string seeds = std::string(ZORVA_SOURCE_DIR) + "/tests/zorva_core/files/corpus/";
  // The lines are a selection in output order, since ExpectLines lets other lines stand between
  // them.
  struct Case {
    std::string file;
    std::vector<std::string> lines;
  };
  // One graph comes from an XML document and one from a container, so both readers are covered.
  const Case cases[] = {
      {seeds + "xml_model_fuzz/dnn_every_operator.xml",
       {"model type         deep_neural_network", "graph nodes        34", "graph inputs       x [-1, 4]",
        "graph outputs      largest, smallest, svm_labels, svm_scores, svm_value, forest_labels, forest_scores, "
        "forest_value",
        "inputs, outputs    unknown: no engine answers for them",
        "engines            none"}},
      {seeds + "zrq_model_fuzz/dnn_small.zrq",
       {"model type         deep_neural_network", "graph nodes        1", "graph inputs       x [1, 3]",
        "graph outputs      y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = RunRunner(root, "info '" + c.file + "'");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectLines(r.out, c.lines);
    // A result of 0 from find means that the line begins with this text. What follows the
    // semicolon is left open.
    EXPECT_EQ(LineStarting(r.out, "predicts").find("predicts           no: loading the model failed: the "
                                                   "'deep_neural_network' model describes a computational graph, "
                                                   "and this build has no engine that evaluates one, so it cannot "
                                                   "predict; "),
              0u)
        << r.out;
  }
  EXPECT_TRUE(HostRootsLeft(root).empty());
}

TEST(HostRunnerInfoTest, ARefusedDocumentExitsWithOneAndSaysWhy) {
  vxhost_test::TestRoot root;
  // The content is a valid XML model, yet the run must report an ONNX file: the extension decides
  // the format, not the bytes.
  root.WriteFile("net.onnx", ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml")));
  root.WriteFile("net.zrq", XmlToZrq(ReadWholeFile(FixturePath("mlp/mlp_regressor_tanh.xml")), "secret"));
  struct Case {
    std::string arguments;
    std::string kind;  // the file line's bracket
    std::string error;
  };
  const Case cases[] = {
      {"info '" + root.At("net.onnx") + "'", "ONNX file",
       "vx_host_runner: reading the model failed: ONNX files cannot be read: ONNX import is not part of this build; "
       "Serializer 'onnx_serializer' could not read the model name. [library code ZORVA_ERROR_BUILD_DEACTIVATED]"},
      {"info '" + root.At("net.zrq") + "'", "ZRQ container, encrypted",
       "vx_host_runner: reading the model failed: the container is encrypted and no --password was given; Hash check "
       "failed on decrypted data. Wrong password? [library code ZORVA_ERROR_CURRUPTED_DATA]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult r = RunRunner(root, c.arguments);
    EXPECT_EQ(r.exit_code, 1);
    // The parentheses belong to the search, so the kind must fill the whole bracket and not just
    // begin it. The description still reaches standard output although the run exits with 1.
    EXPECT_NE(LineStarting(r.out, "model file").find("(" + c.kind + ")"), std::string::npos) << r.out;
    EXPECT_EQ(LineStarting(r.out, "predicts").find("predicts           no: loading the model failed: "), 0u) << r.out;
    // Only the first line is compared. If standard error is empty, at() throws and the test fails
    // instead of reading past the end.
    EXPECT_EQ(TextLines(r.err).at(0), c.error);
  }
  // The same container opens once the password is given, which shows that the refusal above was
  // due to the missing password alone.
  const RunResult unlocked = RunRunner(root, "info '" + root.At("net.zrq") + "' --password secret");
  EXPECT_EQ(unlocked.exit_code, 0) << unlocked.err;
  // The blank after "inputs" matters: without it the search would also accept a line that starts
  // with "inputs, outputs".
  EXPECT_EQ(LineStarting(unlocked.out, "inputs "), "inputs             3");
}

}  // namespace
}  // namespace vxml_test

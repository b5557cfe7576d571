// hl_prediction_xml_test.cpp - the high-level prediction API over the real
// XML model reader: the hand-written template document with two engines
// behind a distributor, loaded, queried and asked for predictions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Reads the bytes unchanged up to the end of the stream. A file that cannot be opened yields an
// empty string and no error, so the first test asserts that the document is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loaded once, when the test binary initialises its statics, and only read afterwards, so the
// tests can run in any order.
const std::string kTemplateDocument = ReadFile(std::string(ZORVA_TEST_DATA_DIR) + "/xml/template_two_engines.xml");

// A caller passes -1 for a dimension it does not want checked. An expected model name that differs
// from the one in the document makes the load fail.
mlSharedPtr<mlHL_Prediction> LoadTemplate(int32_t inputs, int32_t outputs, const char* name, int32_t* error) {
  return mlHL_Prediction::LoadModelFromString(mlString(kTemplateDocument.data(), kTemplateDocument.size()),
                                              mlString("Xml"), mlString(), inputs, outputs, mlString(name), 1, 1,
                                              error);
}

TEST(HLPredictionXml, TemplateDocumentLoadsAndAnswers) {
  ASSERT_FALSE(kTemplateDocument.empty());
  // Declared first and so destroyed last: the handle and the log capture are gone by the time the
  // leak check ends.
  ScopedLeakCheck leaks;
  LogCapture log;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = LoadTemplate(1, 3, "template_ml_model", &error);
  ASSERT_TRUE(handle.NotNull());
  EXPECT_EQ(error, ZORVA_OK);
  mlHL_Prediction& p = *handle;
  EXPECT_EQ(p.GetInputDim(), 1u);
  EXPECT_EQ(p.GetOutputDim(), 3u);
  EXPECT_EQ(p.GetMaxConcurrency(), 1u);
  EXPECT_STREQ(p.GetModelType().CStr(), "template_ml_model");
  ASSERT_NE(p.GetCustomAttributes(), nullptr);
  // XML text cannot hold a bare ampersand, so this value also shows that the reader resolves
  // escapes.
  EXPECT_STREQ(p.GetCustomAttributes()->GetString("sensor"), "Line 4 & press");
  // Compared exactly, not within a tolerance: the value must arrive as the same double that the
  // literal 0.1 gives.
  EXPECT_EQ(p.GetCustomAttributes()->GetValue_fp64("Limits/max", 0, nullptr), 0.1);
  IODataSpecification spec;
  ASSERT_TRUE(p.GetIODataSpecification(spec));
  EXPECT_EQ(spec.outputDim, 3u);
  // The file's specifications travelled into the model.
  const mlAuxiliarySpecs& specs = p.GetModel()->GetAuxiliarySpecs();
  EXPECT_EQ(specs.GetIOTransformation().output.Count(), 3u);
  EXPECT_EQ(specs.GetIOTransformation().input.scalings[0], 0.25);
  EXPECT_STREQ(specs.GetProducerTargetInfo().GetRequiredVersion().GetText(), "3.1.220310.0");
  EXPECT_EQ(specs.GetModelDescription().GetModelTags().Count(), 3u);

  // The document's default engine template_engine::b is active, not its
  // distributor: references are refused, by name and by prediction.
  int32_t engine_id = -1;
  EXPECT_EQ(p.GetEngineIdFromRef("right", engine_id), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // For composite input the whole byte array is one element, so inputCount is 1, matching the
  // input dimension, and not the number of bytes.
  const uint8_t record[42] = {};
  // Non-zero start values make an engine that zeroes or fills the buffer visible in the last
  // check.
  double out[3] = {7, 8, 9};
  IODataBuffers buffers;
  buffers.input = record;
  buffers.inputCount = 1;
  buffers.inputType = IO_TYPE_COMPOSITE;
  buffers.output = out;
  buffers.outputCount = 3;
  buffers.outputType = IO_TYPE_FP64;
  EXPECT_EQ(p.Predict(buffers, 0, 0), ZORVA_OK);
  // The two refusals carry different codes: resolving a reference reports a wrong state, while
  // predicting by reference reports not implemented.
  EXPECT_EQ(p.PredictRef(buffers, "left", 0), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(out[0], 7);  // the template engine writes nothing
}

TEST(HLPredictionXml, ExpectationsThatTheDocumentDoesNotMeet) {
  // Each row sets one expectation and leaves the others open with -1 or an empty name. The
  // document has 1 input, so expecting 5 gives "found 1, expected 5".
  struct Case {
    const char* name;
    int32_t inputs, outputs;
    const char* model_name;
    int32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"input dimension", 5, -1, "", ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded input dimension: found 1, expected 5."},
      {"output dimension", -1, 2, "", ZORVA_ERROR_CURRUPTED_DATA,
       "Mismatch between expected and loaded output dimension: found 3, expected 2."},
      {"model name", -1, -1, "mlp_neural_network", ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read the machine learning model data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> handle = LoadTemplate(c.inputs, c.outputs, c.model_name, &error);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_EQ(error, c.code);
    std::vector<std::string> errors;
    for (const zorva_test::CapturedEntry& e : log.Entries()) {
      if (e.level == ML_LOG_LEVEL_ERROR) errors.push_back(e.function + ": " + e.message);
    }
    // Needed before the index size() - 2 below, which would wrap around with fewer entries. Only
    // the last two errors are compared, so deeper readers may log their own errors first.
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[errors.size() - 2], "mlHL_Prediction::_LoadModelFromString: " + c.message);
    EXPECT_EQ(errors.back(),
              "mlHL_Prediction::LoadModelFromString: Could not read model to create Zorva prediction interface "
              "container.");
  }
}

TEST(HLPredictionXml, TruncatedDocumentsFailCleanly) {
  // Every cut of the document at a line end before its closing root element
  // is refused with a code.
  ScopedLeakCheck leaks;
  LogCapture log;
  const size_t closing = kTemplateDocument.rfind("</Zorva_XML_File>");
  ASSERT_NE(closing, std::string::npos);
  // The first cut is 0, the empty document; each later one ends just before a newline. When no
  // newline is left, find returns npos, the largest size_t, which also ends the loop.
  for (size_t cut = 0; cut < closing; cut = kTemplateDocument.find('\n', cut + 1)) {
    SCOPED_TRACE(cut);
    int32_t error = 0;
    mlSharedPtr<mlHL_Prediction> handle = mlHL_Prediction::LoadModelFromString(
        mlString(kTemplateDocument.data(), cut), mlString("xml"), mlString(), -1, -1, mlString(), 1, 1, &error);
    EXPECT_TRUE(handle.IsNull());
    EXPECT_NE(error, ZORVA_OK);
    log.Clear();
  }
}

}  // namespace

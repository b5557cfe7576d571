// idx_3d_affine_fixture_test.cpp - the fixture document (tests/data/special_transformation/,
// tools/make_special_transformation_fixtures.py) loaded as the host loads a model file answers
// numpy's results bit for bit on both code paths, and again after writing and reading it back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "affine_fixture_cases.h"
#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

using namespace zorva_test::affine;

// Runs the cases of the text file against a model loaded from the XML fixture, then writes that
// model to a string as xml and as zrq, loads each string again and repeats the same cases. Load
// and Write are the two directions of the round trip; CheckAll switches the code path and Check
// makes one prediction per case. Both formats are written from the same loaded model, after its
// own predictions have been checked.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Predicts one case and compares every output value with the given order.
void Check(mlHL_Prediction& prediction, const Case& c, const std::vector<std::string>& expected) {
  CaseCall call(c);
  IODataBuffers b;
  b.input = call.record;
  // The input count is the size of the record in bytes, not a number of points or indices.
  b.inputCount = sizeof(call.record);
  b.inputType = IO_TYPE_COMPOSITE;
  b.output = call.output.data();
  b.outputCount = call.outputCount;
  b.outputType = static_cast<uint8_t>(c.outputType);
  ASSERT_EQ(prediction.Predict(b, 0u, 0u), ZORVA_OK);
  ExpectOutputs(c, expected, call.output.data());
}

// Both code paths (SSE3 where the processor has it) answer every case.
void CheckAll(mlHL_Prediction& prediction, const std::vector<Case>& cases) {
  for (bool sse3 : {true, false}) {
    if (sse3 && !HasSSE3()) continue;
    // Naming no option selects the SSE3 path on a processor that has it; the FPU path has to be
    // asked for by refusing SSE3.
    ASSERT_EQ(prediction.SetActiveEngineOptionsJSON(sse3 ? "{}" : "{\"allow_SSE3\": false}"), ZORVA_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (sse3 ? " on SSE3" : " on FPU"));
      // A case without an sse3 list has one set of results for both orders, and its fpu list then
      // serves both paths.
      Check(prediction, c, sse3 && !c.sse3.empty() ? c.sse3 : c.fpu);
    }
  }
}

mlSharedPtr<mlHL_Prediction> Load(const std::string& bytes, const char* format, int32_t* error) {
  return mlHL_Prediction::LoadModelFromString(mlString(bytes.data(), bytes.size()), format, "", 1, 3, "", 1, 2,
                                              error);
}

// The model written by one serializer ("xml_serializer": "xmlstring",
// "zrq_serializer": "zrqstring").
std::string Write(mlHL_Prediction& prediction, const char* serializer, const char* mode) {
  mlMachineLearningModel* model = prediction.GetModel();
  EXPECT_EQ(model->AddSerializer(serializer, nullptr), ZORVA_OK);
  // AddSerializer returns just a code, so the new component is looked up by its name.
  auto* s = dynamic_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, serializer));
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return "";
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", mode), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(s->WriteModel(options), ZORVA_OK);
  // WriteModel leaves its result in the same options tree, as a parameter named after the mode.
  // The length comes from Count, so zero bytes in the written string are kept.
  const mlParameter* written = options.FindParameter(mode);
  return written != nullptr && written->GetString() != nullptr ? std::string(written->GetString(), written->Count())
                                                               : "";
}

TEST(Idx3dAffineFixture, LoadedDocumentAnswersNumpyOnBothPathsAndAfterAWriteRead) {
  const std::vector<Case> cases = ReadCases(FixturePath(".cases.txt"));
  // A cases file that cannot be opened yields an empty list, and the loops below would then pass
  // without testing anything; the count rules that out.
  ASSERT_EQ(cases.size(), 7u);
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> loaded = Load(ReadFile(FixturePath(".xml")), "xml", &error);
  ASSERT_EQ(error, ZORVA_OK);
  ASSERT_TRUE(loaded.NotNull());
  EXPECT_EQ(loaded->GetInputDim(), 1u);
  EXPECT_EQ(loaded->GetOutputDim(), 3u);
  ASSERT_NO_FATAL_FAILURE(CheckAll(*loaded, cases));

  for (const char* format : {"xml", "zrq"}) {
    SCOPED_TRACE(format);
    const bool xml = std::string(format) == "xml";
    const std::string written = Write(*loaded, xml ? "xml_serializer" : "zrq_serializer",
                                      xml ? "xmlstring" : "zrqstring");
    ASSERT_FALSE(written.empty());
    mlSharedPtr<mlHL_Prediction> again = Load(written, format, &error);
    ASSERT_EQ(error, ZORVA_OK);
    ASSERT_TRUE(again.NotNull());
    ASSERT_NO_FATAL_FAILURE(CheckAll(*again, cases));
  }
}

}  // namespace

// idx_3d_affine_fixture_test.cpp - the fixture document (tests/data/special_transformation/,
// tools/make_special_transformation_fixtures.py) loaded as the host loads a model file answers
// numpy's results bit for bit on both code paths, and again after writing and reading it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One call of the cases file.
struct Case {
  std::string name;
  int coordinateType = 0, indexType = 0, outputType = 0;
  std::vector<std::string> coordinates, indices;
  // Per order ("fpu", "sse3"): per output value its text, "-" when untouched.
  std::vector<std::string> fpu, sse3;
};

std::vector<std::string> Words(std::istringstream& line) {
  std::vector<std::string> words;
  std::string w;
  while (line >> w) words.push_back(w);
  return words;
}

std::vector<Case> ReadCases(const std::string& path) {
  std::ifstream in(path);
  std::vector<Case> cases;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream line(text);
    std::string key;
    line >> key;
    if (key == "case") {
      cases.emplace_back();
      line >> cases.back().name >> cases.back().coordinateType >> cases.back().indexType >> cases.back().outputType;
    } else if (key == "coords") {
      cases.back().coordinates = Words(line);
    } else if (key == "indices") {
      cases.back().indices = Words(line);
    } else if (key == "fpu") {
      cases.back().fpu = Words(line);
    } else if (key == "sse3") {
      cases.back().sse3 = Words(line);
    }
  }
  return cases;
}

uint32_t Size(int type) { return IODataTypeElementSize(static_cast<uint8_t>(type)); }

// A decimal value stored in a buffer type.
void Put(std::vector<uint8_t>& bytes, int type, const std::string& text) {
  uint8_t b[8];
  if (type == IO_TYPE_FP32) {
    const float v = std::strtof(text.c_str(), nullptr);
    std::memcpy(b, &v, 4);
  } else if (type == IO_TYPE_FP64) {
    const double v = std::strtod(text.c_str(), nullptr);
    std::memcpy(b, &v, 8);
  } else {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    std::memcpy(b, &v, 8);  // little-endian: the low bytes are the narrow value
  }
  bytes.insert(bytes.end(), b, b + Size(type));
}

// An expected output value's bytes: hex bits for floats, decimal integers.
std::vector<uint8_t> Expected(int type, const std::string& text) {
  std::vector<uint8_t> out;
  if (type == IO_TYPE_FP32 || type == IO_TYPE_FP64) {
    const unsigned long long bits = std::strtoull(text.c_str(), nullptr, 16);
    out.resize(Size(type));
    std::memcpy(out.data(), &bits, out.size());
    return out;
  }
  Put(out, type, text);
  return out;
}

// Predicts one case and compares every output value with the given order.
void Check(mlHL_Prediction& prediction, const Case& c, const std::vector<std::string>& expected) {
  std::vector<uint8_t> points, indices;
  for (const auto& t : c.coordinates) Put(points, c.coordinateType, t);
  for (const auto& t : c.indices) Put(indices, c.indexType, t);
  const uint32_t outputs = 3 * static_cast<uint32_t>(c.indices.size());
  ASSERT_EQ(expected.size(), outputs - 2 * std::count(expected.begin(), expected.end(), std::string("-")));
  std::vector<uint8_t> out(outputs * Size(c.outputType), 0xA5);
  uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
  SpecialTransformation::WriteIdx3dAffineInputRecord(
      SpecialTransformation::MakeIdx3dAffineInputRecord(
          points.data(), static_cast<uint32_t>(c.coordinates.size()), static_cast<uint8_t>(c.coordinateType),
          indices.data(), static_cast<uint32_t>(c.indices.size()), static_cast<uint8_t>(c.indexType)),
      record);
  IODataBuffers b;
  b.input = record;
  b.inputCount = sizeof(record);
  b.inputType = IO_TYPE_COMPOSITE;
  b.output = out.data();
  b.outputCount = outputs;
  b.outputType = static_cast<uint8_t>(c.outputType);
  ASSERT_EQ(prediction.Predict(b, 0u, 0u), ZORVA_OK);
  size_t at = 0;
  for (size_t i = 0; i < c.indices.size(); ++i) {
    const uint8_t* value = out.data() + 3 * i * Size(c.outputType);
    if (expected[at] == "-") {
      for (uint32_t k = 0; k < 3 * Size(c.outputType); ++k) EXPECT_EQ(value[k], 0xA5) << "output " << i;
      ++at;
      continue;
    }
    for (int r = 0; r < 3; ++r, ++at) {
      const std::vector<uint8_t> want = Expected(c.outputType, expected[at]);
      EXPECT_EQ(std::memcmp(value + r * Size(c.outputType), want.data(), want.size()), 0)
          << "output " << i << " row " << r << " expected " << expected[at];
    }
  }
}

// Both code paths (SSE3 where the processor has it) answer every case.
void CheckAll(mlHL_Prediction& prediction, const std::vector<Case>& cases) {
  for (bool sse3 : {true, false}) {
    if (sse3 && !HasSSE3()) continue;
    ASSERT_EQ(prediction.SetActiveEngineOptionsJSON(sse3 ? "{}" : "{\"allow_SSE3\": false}"), ZORVA_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (sse3 ? " on SSE3" : " on FPU"));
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
  auto* s = dynamic_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, serializer));
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return "";
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", mode), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(s->WriteModel(options), ZORVA_OK);
  const mlParameter* written = options.FindParameter(mode);
  return written != nullptr && written->GetString() != nullptr ? std::string(written->GetString(), written->Count())
                                                               : "";
}

TEST(Idx3dAffineFixture, LoadedDocumentAnswersNumpyOnBothPathsAndAfterAWriteRead) {
  const std::string base = std::string(ZORVA_TEST_DATA_DIR) + "/special_transformation/idx_3d_affine";
  const std::vector<Case> cases = ReadCases(base + ".cases.txt");
  ASSERT_EQ(cases.size(), 7u);
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> loaded = Load(ReadFile(base + ".xml"), "xml", &error);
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

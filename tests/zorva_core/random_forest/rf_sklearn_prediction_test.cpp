// rf_sklearn_prediction_test.cpp - random-forest documents made from scikit-learn forests predict scikit-learn's
// answers end to end.
//
// Each fixture document (tests/data/random_forest/, tools/make_forest_fixtures.py)
// is loaded through mlHL_Prediction exactly as the host module loads a model
// file, then written as an XML document and as a ZRQ container and loaded
// again from each; every load predicts the fixture's inputs as fp64 and as
// fp32 values (the inputs are float32 values, so both are exact) into every
// output type the tree type offers:
//   regressors: scikit-learn's predict (its mean taken after the sum) to
//               1e-12 relative, and the sum of the leaf values in tree order
//               exactly;
//   classifiers: scikit-learn's predict (or, for the depth-limited forest,
//               the majority of its trees' own predictions) exactly; the
//               fixtures left out the samples whose votes tie.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forest_test_model.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/model/hl_prediction.h"

namespace {

using namespace zorva_test;

const char* const kFixtures[] = {
    "rf_regressor",
    "rf_single_leaf_tree",
    "rf_classifier_2",
    "rf_classifier_3",
    "rf_classifier_5",
    "rf_single_tree",
    "rf_classifier_depth_limited",
    "rf_binary_positive_weights",
    "rf_binary_signed_weights",
};

mlSharedPtr<mlHL_Prediction> Load(const std::string& bytes, const char* format, uint32_t inputs) {
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle =
      mlHL_Prediction::LoadModelFromString(mlString(bytes.data(), bytes.size()), mlString(format), mlString(""),
                                           static_cast<int32_t>(inputs), 1, mlString("random_forest"), 1, 1, &error);
  EXPECT_EQ(error, ZORVA_OK) << format;
  return handle;
}

// The loaded model written back by the serializer of that type.
std::string Written(mlHL_Prediction& p, const char* serializer, const char* mode) {
  mlMachineLearningModel& model = *p.GetModel();
  EXPECT_EQ(model.AddSerializer(serializer, ""), ZORVA_OK);
  auto* s = dynamic_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(&model, mlMachineLearningModel::kTypeSerializer, serializer));
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return "";
  mlParameterTree options("WriteParams");
  options.AddParameter(mlParameter("mode", mode), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(s->WriteModel(options), ZORVA_OK);
  const mlParameter* text = options.FindParameter(mode);
  EXPECT_NE(text, nullptr);
  return text != nullptr && text->GetString() != nullptr ? std::string(text->GetString(), text->Count()) : "";
}

double Element(const std::vector<uint8_t>& out, uint8_t type, size_t i) {
  const uint8_t* p = out.data() + i * IODataTypeElementSize(type);
  switch (type) {
    case IO_TYPE_INT32:
      return *reinterpret_cast<const int32_t*>(p);
    case IO_TYPE_INT64:
      return static_cast<double>(*reinterpret_cast<const int64_t*>(p));
    case IO_TYPE_FP32:
      return *reinterpret_cast<const float*>(p);
    default:
      return *reinterpret_cast<const double*>(p);
  }
}

class SklearnForest : public testing::TestWithParam<const char*> {};

TEST_P(SklearnForest, EveryLoadAndInputTypeReproducesTheReference) {
  EnsureForestFamily();
  const std::string base = std::string(ZORVA_TEST_DATA_DIR) + "/random_forest/" + GetParam();
  ForestCases cases;
  ASSERT_NO_FATAL_FAILURE(ReadForestCases(base + ".cases.txt", cases));
  ASSERT_GT(cases.x.size(), 15u) << "enough untied samples";
  const bool regressor = cases.outputs == 2;
  const std::string document = ReadTextFile(base + ".xml");
  const uint32_t samples = static_cast<uint32_t>(cases.x.size());
  std::vector<double> x;
  for (const auto& row : cases.x) x.insert(x.end(), row.begin(), row.end());
  const std::vector<float> xf(x.begin(), x.end());

  mlSharedPtr<mlHL_Prediction> first = Load(document, "xml", cases.inputs);
  ASSERT_TRUE(first.NotNull());
  const std::string xml = Written(*first.Get(), "xml_serializer", "xmlstring");
  const std::string zrq = Written(*first.Get(), "zrq_serializer", "zrqstring");
  const struct {
    const char* name;
    mlSharedPtr<mlHL_Prediction> handle;
  } loads[] = {{"fixture", first},
               {"written XML", Load(xml, "xml", cases.inputs)},
               {"written ZRQ", Load(zrq, "zrq", cases.inputs)}};
  const std::vector<uint8_t> types =
      regressor ? std::vector<uint8_t>{IO_TYPE_FP64, IO_TYPE_FP32}
                : std::vector<uint8_t>{IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32, IO_TYPE_FP64};
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    ASSERT_TRUE(load.handle.NotNull());
    mlHL_Prediction& p = *load.handle.Get();
    EXPECT_EQ(p.GetInputDim(), cases.inputs);
    EXPECT_EQ(p.GetOutputDim(), 1u);
    for (bool fp32 : {false, true}) {
      for (uint8_t type : types) {
        SCOPED_TRACE(testing::Message() << (fp32 ? "fp32" : "fp64") << " inputs, output type " << int(type));
        std::vector<uint8_t> out(samples * 8, 0);
        IODataBuffers b;
        b.input = fp32 ? static_cast<const void*>(xf.data()) : x.data();
        b.inputType = fp32 ? IO_TYPE_FP32 : IO_TYPE_FP64;
        b.inputCount = static_cast<uint32_t>(x.size());
        b.output = out.data();
        b.outputCount = samples;
        b.outputType = type;
        ASSERT_EQ(p.Predict(b, 0, 0), ZORVA_OK);
        for (uint32_t s = 0; s < samples; ++s) {
          const double got = Element(out, type, s);
          if (!regressor) {
            ASSERT_EQ(got, cases.y[s][0]) << "sample " << s;
          } else if (type == IO_TYPE_FP64) {
            ASSERT_EQ(got, cases.y[s][1]) << "sample " << s << ": the sum in tree order";
            ASSERT_LE(std::fabs(got - cases.y[s][0]), 1e-12 * std::fabs(cases.y[s][0])) << "sample " << s;
          } else {
            ASSERT_EQ(got, static_cast<double>(static_cast<float>(cases.y[s][1]))) << "sample " << s;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forests, SklearnForest, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

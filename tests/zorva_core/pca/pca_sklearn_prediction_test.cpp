// pca_sklearn_prediction_test.cpp - PCA models read from XML documents answer scikit-learn's transform end to end.
//
// Each fixture document (tests/data/pca/, tools/make_pca_fixtures.py) is
// loaded through mlHL_Prediction exactly as the host module loads a model
// file and predicts the fixture's inputs, all in one call and one sample per
// call, within 1e-12 of scikit-learn (relative to the value, absolute below
// 1): a plain PCA, a whitened one (whitening as the output transformation)
// and one behind a StandardScaler (the scaler as the input transformation).
// The model written as a ZRQ container loads again and predicts the same
// bits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../mlp/sklearn_fixtures.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/serializer.h"

namespace {

using zorva_test::sklearn::Cases;
using zorva_test::sklearn::ReadCases;

const char* const kFixtures[] = {"pca_plain", "pca_whitened", "pca_standardized"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mlSharedPtr<mlHL_Prediction> Load(const mlString& bytes, const char* format, const Cases& cases, int32_t* error) {
  return mlHL_Prediction::LoadModelFromString(bytes, mlString(format), mlString(""),
                                              static_cast<int32_t>(cases.inputs), static_cast<int32_t>(cases.outputs),
                                              mlString("principal_component_analysis"), 1, 1, error);
}

std::vector<double> Predict(mlHL_Prediction& p, const std::vector<double>& x, uint32_t outputs) {
  std::vector<double> y(x.size() / p.GetInputDim() * outputs, NAN);
  IODataBuffers b;
  b.input = x.data();
  b.inputCount = static_cast<uint32_t>(x.size());
  b.inputType = IO_TYPE_FP64;
  b.output = y.data();
  b.outputCount = static_cast<uint32_t>(y.size());
  b.outputType = IO_TYPE_FP64;
  EXPECT_EQ(p.Predict(b, 0, 0), ZORVA_OK);
  return y;
}

// The loaded model as a plain ZRQ container.
mlString WriteZrq(mlHL_Prediction& p) {
  mlMachineLearningModel* model = p.GetModel();
  EXPECT_EQ(model->AddSerializer("zrq_serializer", nullptr), ZORVA_OK);
  auto* serializer = dynamic_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, "zrq_serializer"));
  EXPECT_NE(serializer, nullptr);
  if (serializer == nullptr) return mlString();
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(serializer->WriteModel(options), ZORVA_OK);
  const mlParameter* written = options.FindParameter("zrqstring");
  return written != nullptr && written->GetString() != nullptr ? mlString(written->GetString(), written->Count())
                                                                : mlString();
}

class PcaSklearnPrediction : public testing::TestWithParam<const char*> {};

TEST_P(PcaSklearnPrediction, TransformIsReproducedToOnePartIn1e12) {
  const std::string base = std::string(ZORVA_TEST_DATA_DIR) + "/pca/" + GetParam();
  Cases cases;
  ASSERT_NO_FATAL_FAILURE(ReadCases(base + ".cases.txt", cases));
  const std::string document = ReadFile(base + ".xml");
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = Load(mlString(document.data(), document.size()), "xml", cases, &error);
  ASSERT_EQ(error, ZORVA_OK);
  ASSERT_TRUE(handle.NotNull());
  mlHL_Prediction& p = *handle.Get();
  EXPECT_EQ(p.GetModelType(), mlString("principal_component_analysis"));

  std::vector<double> x;
  for (const auto& row : cases.x) x.insert(x.end(), row.begin(), row.end());
  const std::vector<double> all = Predict(p, x, cases.outputs);
  for (size_t i = 0; i < cases.x.size(); ++i) {
    const std::vector<double> one = Predict(p, cases.x[i], cases.outputs);
    for (uint32_t j = 0; j < cases.outputs; ++j) {
      const double ref = cases.y[i][j];
      const double got = all[i * cases.outputs + j];
      EXPECT_LE(std::fabs(got - ref), 1e-12 * std::fmax(1.0, std::fabs(ref)))
          << "sample " << i << " output " << j << ": " << got << " vs " << ref;
      EXPECT_EQ(one[j], got) << "sample " << i << " output " << j;
    }
  }

  // Written and read again, the model computes the same bits.
  const mlString zrq = WriteZrq(p);
  ASSERT_GT(zrq.Count(), 0u);
  mlSharedPtr<mlHL_Prediction> again = Load(zrq, "zrq", cases, &error);
  ASSERT_EQ(error, ZORVA_OK);
  ASSERT_TRUE(again.NotNull());
  EXPECT_EQ(Predict(*again.Get(), x, cases.outputs), all);
}

INSTANTIATE_TEST_SUITE_P(Models, PcaSklearnPrediction, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

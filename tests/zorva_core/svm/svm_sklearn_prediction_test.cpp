// svm_sklearn_prediction_test.cpp - SVM models read from XML documents answer scikit-learn's and libsvm's predictions.
//
// Each fixture document (tests/data/svm/, tools/make_svm_fixtures.py) is
// loaded through mlHL_Prediction as the host module loads a model file and
// predicts the fixture's inputs: class labels and one-class answers equal
// to the reference exactly, regression values within 1e-12 relative. The
// model is then written as XML and as a ZRQ container and loaded again from
// each: the reloaded models predict the same values bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "svm_test_support.h"

namespace {

using namespace zorva_test::svm;

bool IsRegression(const std::string& name) {
  return name.find("_eps_") != std::string::npos || name.find("regression") != std::string::npos;
}

std::vector<double> PredictAll(mlHL_Prediction& p, const Cases& cases, uint32_t concurrencyId) {
  std::vector<double> y(cases.y.size(), -12345.0);
  EXPECT_EQ(PredictFP64(p, cases.x, y, concurrencyId), ZORVA_OK);
  return y;
}

class SvmFixturePrediction : public testing::TestWithParam<const char*> {};

TEST_P(SvmFixturePrediction, ReproducesTheReferenceAndReloadsUnchanged) {
  const std::string name = GetParam();
  Cases cases;
  ASSERT_NO_FATAL_FAILURE(ReadCases(DataPath(name + ".cases.txt"), cases));
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> handle = Load(ReadFile(DataPath(name + ".xml")), "xml", 2, &error);
  ASSERT_EQ(error, ZORVA_OK);
  mlHL_Prediction& p = *handle.Get();
  EXPECT_EQ(p.GetInputDim(), cases.inputs);
  EXPECT_EQ(p.GetOutputDim(), 1u);
  EXPECT_EQ(p.GetModelType(), mlString("support_vector_machine"));

  // The second concurrency id's node list, all samples in one call.
  const std::vector<double> y = PredictAll(p, cases, 1);
  for (size_t s = 0; s < y.size(); ++s) {
    if (IsRegression(name)) {
      EXPECT_LE(std::fabs(y[s] - cases.y[s]), 1e-12 * std::fmax(std::fabs(cases.y[s]), 1e-3))
          << "sample " << s << ": " << y[s] << " vs " << cases.y[s];
    } else {
      EXPECT_EQ(y[s], cases.y[s]) << "sample " << s;
    }
  }
  // One sample per call gives the same.
  for (size_t s = 0; s < y.size(); ++s) {
    std::vector<double> x(cases.x.begin() + s * cases.inputs, cases.x.begin() + (s + 1) * cases.inputs), one(1);
    ASSERT_EQ(PredictFP64(p, x, one, 0), ZORVA_OK);
    EXPECT_EQ(std::memcmp(&one[0], &y[s], sizeof(double)), 0) << "sample " << s;
  }

  for (const char* format : {"xml", "zrq"}) {
    SCOPED_TRACE(format);
    const std::string written = Write(*p.GetModel(), format);
    ASSERT_FALSE(written.empty());
    mlSharedPtr<mlHL_Prediction> again = Load(written, format, 1, &error);
    ASSERT_EQ(error, ZORVA_OK);
    const std::vector<double> y2 = PredictAll(*again.Get(), cases, 0);
    EXPECT_EQ(std::memcmp(y2.data(), y.data(), sizeof(double) * y.size()), 0);
    // The input transformation went along.
    EXPECT_TRUE(again.Get()->GetModel()->GetAuxiliarySpecs().GetIOTransformation().input.IsSet() ==
                p.GetModel()->GetAuxiliarySpecs().GetIOTransformation().input.IsSet());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SvmFixturePrediction, testing::ValuesIn(kModelFixtures),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

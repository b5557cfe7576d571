// mlp_sklearn_prediction_test.cpp - MLP models read from XML documents answer scikit-learn's predictions end to end.
//
// Each fixture document (tests/data/mlp/, tools/make_mlp_fixtures.py) is
// loaded through mlHL_Prediction exactly as the host module loads a model
// file; both of its engines (fp64, the default, and fp32) then predict the
// fixture's inputs on every code path this processor has, at several batch
// sizes, and are compared with scikit-learn's (or numpy's) results:
//   fp64: within the propagated error bound and about 1e-12 relative;
//   fp32: within the bound derived from the sums (sklearn_fixtures.h), and
//         classifiers pick the same class wherever the reference's margin
//         is larger than that bound.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mlp_test_model.h"
#include "sklearn_fixtures.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"

namespace {

using namespace zorva_test::sklearn;

// Options per code path: the fastest the processor offers first, then each
// one below it; the FMA path twice (512-bit form, when there is one, and
// the 256-bit form).
const char* const kPathOptions[] = {
    "{}",
    "{\"allow_AVX512F\": false}",
    "{\"allow_FMA\": false}",
    "{\"allow_FMA\": false, \"allow_AVX\": false}",
    "{\"allow_FMA\": false, \"allow_AVX\": false, \"allow_SSE3\": false}",
};

// The reference's margin between its best and second-best class (or from
// 0.5 for a single probability) and its choice.
size_t Choice(const std::vector<double>& y) {
  if (y.size() == 1) return y[0] > 0.5 ? 1 : 0;
  size_t best = 0;
  for (size_t j = 1; j < y.size(); ++j) {
    if (y[j] > y[best]) best = j;
  }
  return best;
}
double Margin(const std::vector<double>& y) {
  if (y.size() == 1) return std::fabs(y[0] - 0.5);
  const size_t best = Choice(y);
  double second = -INFINITY;
  for (size_t j = 0; j < y.size(); ++j) {
    if (j != best) second = std::fmax(second, y[j]);
  }
  return y[best] - second;
}

class SklearnPrediction : public testing::TestWithParam<const char*> {};

TEST_P(SklearnPrediction, EveryEngineAndCodePathReproducesTheReference) {
  zorva_test::EnsureMlpFamily();
  Fixture fixture;
  ASSERT_NO_FATAL_FAILURE(LoadFixture(GetParam(), fixture));
  const Network& net = fixture.net;
  const Cases& cases = fixture.cases;
  const std::string& document = fixture.document;
  std::vector<double>& x = fixture.x;
  const bool classifier = std::string(GetParam()).find("classifier") != std::string::npos;
  const uint32_t samples = static_cast<uint32_t>(cases.x.size());

  for (uint32_t batch : {1u, 7u, 64u}) {
    SCOPED_TRACE(testing::Message() << "multipredict count " << batch);
    int32_t error = -1;
    mlSharedPtr<mlHL_Prediction> handle = mlHL_Prediction::LoadModelFromString(
        mlString(document.data(), document.size()), mlString("xml"), mlString(""), static_cast<int32_t>(cases.inputs),
        static_cast<int32_t>(cases.outputs), mlString("mlp_neural_network"), batch, 2, &error);
    ASSERT_EQ(error, ZORVA_OK);
    ASSERT_TRUE(handle.NotNull());
    mlHL_Prediction& p = *handle.Get();
    EXPECT_EQ(p.GetInputDim(), cases.inputs);
    EXPECT_EQ(p.GetOutputDim(), cases.outputs);
    EXPECT_EQ(p.GetMultipredictCount(), batch);
    for (const char* engine : {"mlp_fp64_engine", "mlp_fp32_engine"}) {
      SCOPED_TRACE(engine);
      const bool fp32 = std::string(engine) == "mlp_fp32_engine";
      ASSERT_EQ(p.GetModel()->SetActiveEngine(engine), ZORVA_OK);
      // The model hands its I/O transformation to the engine active at load
      // time only; the other engine gets it here, as a host would.
      ASSERT_EQ(p.GetModel()->SetActiveEngineIOTransformation(p.GetModel()->GetAuxiliarySpecs().GetIOTransformation()),
                ZORVA_OK);
      for (const char* options : kPathOptions) {
        ASSERT_EQ(p.SetActiveEngineOptionsJSON(options), ZORVA_OK);
        auto* active = p.GetModel()->GetActiveEngine();
        const uint32_t path = fp32 ? static_cast<MlpNeuralNetwork::FP32Engine*>(active)->GetCodePath()
                                   : static_cast<MlpNeuralNetwork::FP64Engine*>(active)->GetCodePath();
        SCOPED_TRACE(testing::Message() << "code path " << path << ", options " << options);
        // Inputs as doubles, outputs in the engine's own type, the concurrency
        // id not 0: the conversions and the second buffer set take part.
        std::vector<double> y64(samples * cases.outputs);
        std::vector<float> y32(samples * cases.outputs);
        IODataBuffers b;
        b.input = x.data();
        b.inputCount = static_cast<uint32_t>(x.size());
        b.inputType = IO_TYPE_FP64;
        b.output = fp32 ? static_cast<void*>(y32.data()) : static_cast<void*>(y64.data());
        b.outputCount = static_cast<uint32_t>(y64.size());
        b.outputType = fp32 ? IO_TYPE_FP32 : IO_TYPE_FP64;
        ASSERT_EQ(p.Predict(b, 0, 1), ZORVA_OK);
        for (uint32_t i = 0; i < samples; ++i) {
          const std::vector<double> bound64 = ErrorBound(net, cases.x[i], std::ldexp(1.0, -53));
          const std::vector<double> bound32 = ErrorBound(net, cases.x[i], std::ldexp(1.0, -24));
          for (uint32_t j = 0; j < cases.outputs; ++j) {
            const double ref = cases.y[i][j];
            const double tol64 = 2 * bound64[j] + 1e-300;
            if (fp32) {
              EXPECT_LE(std::fabs(y32[i * cases.outputs + j] - ref), bound32[j] + tol64)
                  << "sample " << i << " output " << j << ": " << y32[i * cases.outputs + j] << " vs " << ref;
            } else {
              const double got = y64[i * cases.outputs + j];
              EXPECT_LE(std::fabs(got - ref), tol64) << "sample " << i << " output " << j;
              EXPECT_LE(std::fabs(got - ref), 1e-12 * std::fmax(std::fabs(ref), 1e-3))
                  << "sample " << i << " output " << j << ": " << got << " vs " << ref;
            }
          }
          if (classifier && fp32) {
            double worst = 0;
            for (double e : bound32) worst = std::fmax(worst, e);
            if (Margin(cases.y[i]) > 2 * worst) {
              std::vector<double> mine(y32.begin() + i * cases.outputs, y32.begin() + (i + 1) * cases.outputs);
              EXPECT_EQ(Choice(mine), Choice(cases.y[i])) << "sample " << i;
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, SklearnPrediction, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

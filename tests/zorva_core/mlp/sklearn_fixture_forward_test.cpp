// sklearn_fixture_forward_test.cpp - kernels and activations reproduce scikit-learn's MLP predictions.
//
// The fixtures under tests/data/mlp/ (tools/make_mlp_fixtures.py) hold model
// documents and scikit-learn's own predictions (or a numpy pass for the
// activations scikit-learn lacks). A test-only reader takes the weights,
// activations and I/O transformation from the document, and a forward pass
// built from the kernels runs on every code path this processor has.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "padded_matrix.h"
#include "sklearn_fixtures.h"
#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/dense_product.h"
#include "zorva_core/mlp/forward_pass_blocks.h"

namespace {

using zorva_test::MatrixRows;
using zorva_test::PaddedMatrix;
using namespace zorva_test::sklearn;

// Chooses the kernel family by element type at compile time. The branch not taken is discarded,
// which is needed because MatrixRows<float> and MatrixRows<double> are different types. The
// kernel's bool is handed back so that ForwardPass can expect it to be true.
template <typename T>
bool Product(uint32_t path, MatrixRows<T> out, MatrixRows<T> w, MatrixRows<T> x) {
  if constexpr (std::is_same<T, float>::value) {
    return zorva::GetDenseProductFP32(path)(out, w, x);
  } else {
    return zorva::GetDenseProductFP64(path)(out, w, x);
  }
}

template <typename T>
bool Activate(uint32_t code, MatrixRows<T> pre, MatrixRows<T> act) {
  if constexpr (std::is_same<T, float>::value) {
    return zorva::GetActFnImplementationFP32(code)(pre, act);
  } else {
    return zorva::GetActFnImplementationFP64(code)(pre, act);
  }
}

// The forward pass as the engines run it, on one batch holding every sample.
template <typename T>
Rows ForwardPass(const Network& net, const std::vector<Rows>& weights, const Rows& x, uint32_t path) {
  // act[l] is the input of layer l and act[l + 1] its output, with pre[l + 1] holding the sums in
  // between. With 3 inputs, a bias and layers of 5 and 2 neurons, act is 4, 6 and 3 columns wide
  // and pre is 1, 5 and 2.
  const uint32_t batch = static_cast<uint32_t>(x.size());
  const uint32_t b = net.bias ? 1 : 0;
  std::vector<PaddedMatrix<T>> w, pre, act;
  act.emplace_back(batch, net.inputs + b);
  pre.emplace_back(batch, 1);  // unused, as in the engines
  for (size_t l = 0; l < weights.size(); ++l) {
    const uint32_t neurons = static_cast<uint32_t>(weights[l].size());
    // The width comes from row 0 and includes the bias weight. ReadNetwork has checked that every
    // row of the layer has this length.
    w.emplace_back(neurons, static_cast<uint32_t>(weights[l][0].size()));
    for (uint32_t r = 0; r < neurons; ++r) {
      for (size_t c = 0; c < weights[l][r].size(); ++c) w[l].At(r, uint32_t(c)) = static_cast<T>(weights[l][r][c]);
    }
    pre.emplace_back(batch, neurons);
    act.emplace_back(batch, neurons + b);
  }
  for (uint32_t i = 0; i < batch; ++i) {
    for (uint32_t j = 0; j < net.inputs; ++j) act[0].At(i, j) = static_cast<T>(x[i][j]);
  }
  if (!net.inScale.empty()) {
    // The factors are narrowed to T first, so the transformation rounds as the rest of the pass
    // does. Only the first net.inputs columns are scaled, which leaves out the bias column.
    const std::vector<T> s(net.inScale.begin(), net.inScale.end()), o(net.inOffset.begin(), net.inOffset.end());
    EXPECT_TRUE(zorva::ScaleOffsetColumns(act[0].View(), net.inputs, s.data(), o.data()));
  }
  const size_t layers = weights.size();
  for (size_t l = 0; l < layers; ++l) {
    if (net.bias) {
      // The ones must be in place before the product, where they meet the last weight of each row.
      // Filling per layer comes after the previous activation has written its output to the same
      // matrix.
      EXPECT_TRUE(zorva::FillColumn(act[l].View(), act[l].Columns() - 1, T(1)));
    }
    EXPECT_TRUE(Product<T>(path, pre[l + 1].View(), w[l].View(), act[l].View()));
    EXPECT_TRUE(Activate<T>(net.acts[l], pre[l + 1].View(), act[l + 1].View()));
  }
  const uint32_t outputs = act[layers].Columns() - b;
  if (!net.outScale.empty()) {
    const std::vector<T> s(net.outScale.begin(), net.outScale.end()), o(net.outOffset.begin(), net.outOffset.end());
    EXPECT_TRUE(zorva::ScaleOffsetColumns(act[layers].View(), outputs, s.data(), o.data()));
  }
  if (net.bias) {
    // No further layer reads this column and it is not copied to y. Without a bias the matrix ends
    // at column outputs - 1, so the condition also keeps the index in range.
    EXPECT_TRUE(zorva::FillColumn(act[layers].View(), outputs, T(0)));
  }
  Rows y(batch, std::vector<double>(outputs));
  for (uint32_t i = 0; i < batch; ++i) {
    // Widening float to double is exact, so the comparison sees the value the kernels computed.
    for (uint32_t j = 0; j < outputs; ++j) y[i][j] = act[layers].At(i, j);
  }
  return y;
}


bool ProcessorHas(uint32_t path) {
  switch (path) {
    case zorva::kMlpCodePathSSE3: return __builtin_cpu_supports("sse3");
    case zorva::kMlpCodePathAVX: return __builtin_cpu_supports("avx");
    // This path needs both features, so a processor with only one of them skips it. Paths without
    // a case here count as available.
    case zorva::kMlpCodePathFMA: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default: return true;
  }
}

class SklearnFixture : public testing::TestWithParam<const char*> {};

TEST_P(SklearnFixture, EveryCodePathReproducesTheReferencePredictions) {
  const std::string base = std::string(ZORVA_TEST_DATA_DIR) + "/mlp/" + GetParam();
  Network net;
  Cases cases;
  // A failed ASSERT inside a helper returns from that helper only. The wrapper ends the test here
  // instead of running on a half-read network.
  ASSERT_NO_FATAL_FAILURE(ReadNetwork(base + ".xml", net));
  ASSERT_NO_FATAL_FAILURE(ReadCases(base + ".cases.txt", cases));
  ASSERT_EQ(cases.inputs, net.inputs);
  ASSERT_EQ(cases.outputs, net.weights64.back().size());

  for (uint32_t path = 0; path < zorva::kMlpCodePathCount; ++path) {
    if (!ProcessorHas(path)) continue;
    SCOPED_TRACE(testing::Message() << "code path " << path);
    const Rows y64 = ForwardPass<double>(net, net.weights64, cases.x, path);
    const Rows y32 = ForwardPass<float>(net, net.weights32, cases.x, path);
    for (size_t i = 0; i < cases.x.size(); ++i) {
      // 2^-53 and 2^-24 are the unit roundoffs of double and float, half the gap between 1 and the
      // next larger value.
      const std::vector<double> bound64 = ErrorBound(net, cases.x[i], std::ldexp(1.0, -53));
      const std::vector<double> bound32 = ErrorBound(net, cases.x[i], std::ldexp(1.0, -24));
      for (uint32_t j = 0; j < cases.outputs; ++j) {
        const double ref = cases.y[i][j];
        // fp64: both sides are within the bound of the exact result, and
        // within about 1e-12 relative of each other.
        const double tol64 = 2 * bound64[j] + 1e-300;
        EXPECT_LE(std::fabs(y64[i][j] - ref), tol64) << "fp64 sample " << i << " output " << j << ": " << y64[i][j]
                                                     << " vs " << ref;
        // A second, tighter check with a floor: at a reference of 0.5 the limit is 5e-13, and
        // below 1e-3 in magnitude it stays at 1e-15, so a reference near zero does not demand a
        // vanishing error.
        EXPECT_LE(std::fabs(y64[i][j] - ref), 1e-12 * std::fmax(std::fabs(ref), 1e-3))
            << "fp64 sample " << i << " output " << j;
        // The float result may be off by its own bound and the reference by the double one, so the
        // two allowances add up.
        EXPECT_LE(std::fabs(y32[i][j] - ref), bound32[j] + tol64)
            << "fp32 sample " << i << " output " << j << ": " << y32[i][j] << " vs " << ref;
      }
    }
  }
}

// The fixture name becomes the test name, so entries of kFixtures must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Networks, SklearnFixture, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

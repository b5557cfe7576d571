// pca_projection_test.cpp - every form of the PCA projection gives the FPU product's bits.
#include "zorva_core/pca/pca_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "zorva_core/core/cpu_identification.h"

namespace {

using zorva::PcaProjection;

// Output j summed over k in order, one rounding per step.
double Sequential(const RowMajorMatrixFP64& p, const double* x, uint32_t j) {
  // Floating-point addition is not associative, so k must run upward one term at a time;
  // regrouping could change the low bits that the test compares.
  double sum = 0;
  for (uint32_t k = 0; k < p.Columns(); ++k) sum = sum + x[k] * p.At(j, k);
  return sum;
}

void Fill(RowMajorMatrixFP64& m, std::mt19937& rng) {
  // Magnitudes over many orders, so that another order of summation shows.
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 20);
  for (uint32_t r = 0; r < m.Rows(); ++r) {
    // The order of the two draws is unspecified in C++, so the values may differ between
    // compilers; expected results are computed from the same matrices, so this does no harm.
    for (uint32_t c = 0; c < m.Columns(); ++c) m.At(r, c) = std::ldexp(mantissa(rng), exponent(rng));
  }
}

TEST(PcaProjection, EveryFormMatchesTheSequentialSumBitForBit) {
  // Another best form is accepted only on a CPU without AVX.
  if (PcaProjection::BestForm() != zorva::kPcaProjectionAVX) {
    EXPECT_FALSE(HasAVX());
  }
  std::mt19937 rng(5);
  for (uint32_t n : {1u, 3u, 8u, 17u, 64u}) {
    // Output counts sit on and around multiples of four, the group size in the tail check below,
    // to cover full and partial last groups.
    for (uint32_t m : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 31u, 32u, 33u, 40u, 100u}) {
      SCOPED_TRACE(testing::Message() << n << " inputs, " << m << " outputs");
      RowMajorMatrixFP64 projection, input, output;
      ASSERT_TRUE(projection.Allocate(m, n));
      ASSERT_TRUE(input.Allocate(1, n));
      ASSERT_TRUE(output.Allocate(1, m));
      Fill(projection, rng);
      Fill(input, rng);
      for (zorva::PcaProjectionForm form : {zorva::kPcaProjectionFPU, zorva::kPcaProjectionAVX}) {
        if (form == zorva::kPcaProjectionAVX && !HasAVX()) continue;
        SCOPED_TRACE(form == zorva::kPcaProjectionAVX ? "AVX" : "FPU");
        PcaProjection kernel;
        ASSERT_TRUE(kernel.Prepare(projection, form));
        EXPECT_EQ(kernel.Form(), form);
        double* y = output.Row(0);
        // The whole stride is reset so results from the previous form cannot pass for new ones.
        // With m = 5 the tail check starts at (5 + 3) / 4 * 4 = 8, so y[5] to y[7] may be
        // overwritten.
        for (uint32_t j = 0; j < output.RowStride(); ++j) y[j] = -123.0;
        kernel.Run(projection, input, output);
        for (uint32_t j = 0; j < m; ++j) {
          const double expected = Sequential(projection, input.Row(0), j);
          // Comparing bytes also tells -0.0 from 0.0, which == would not.
          EXPECT_EQ(std::memcmp(&y[j], &expected, sizeof(double)), 0) << "output " << j << ": " << y[j] << " vs "
                                                                       << expected;
        }
        // Nothing beyond the last vector of outputs is written.
        for (uint32_t j = (m + 3) / 4 * 4; j < output.RowStride(); ++j) EXPECT_EQ(y[j], -123.0) << j;
        // A changed projection is taken by preparing again.
        projection.At(m - 1, n - 1) += 1.0;
        ASSERT_TRUE(kernel.Prepare(projection, form));
        kernel.Run(projection, input, output);
        const double changed = Sequential(projection, input.Row(0), m - 1);
        EXPECT_EQ(std::memcmp(&y[m - 1], &changed, sizeof(double)), 0);
        // Rounding may leave the entry slightly off its earlier value, but the next form's
        // expected sums read the matrix as it then stands.
        projection.At(m - 1, n - 1) -= 1.0;
      }
    }
  }
}

}  // namespace

// forward_pass_blocks_test.cpp - input/output scaling and the bias column steps.
#include "zorva_core/mlp/forward_pass_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "padded_matrix.h"

namespace {

using zorva_test::MatrixRows;
using zorva_test::PaddedMatrix;

// x' = s * x + o with the product rounded before the sum: the engines' own
// two-step form, which a fused multiply-add would change in the last bit.
template <typename T>
void CheckScaleOffset() {
  // The fixed seed gives the same matrix and factors on each run, so a failing element can be
  // reproduced.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(-3.0, 3.0);
  // Four of the five columns are scaled. The fifth holds random data too and must come back
  // unchanged, which shows that the step stops at the count it is given.
  const uint32_t rows = 7, columns = 5, scaled = 4;
  PaddedMatrix<T> m(rows, columns), original(rows, columns);
  std::vector<T> s(scaled), o(scaled);
  for (uint32_t j = 0; j < scaled; ++j) {
    s[j] = static_cast<T>(d(rng));
    o[j] = static_cast<T>(d(rng));
  }
  // The call works in place, so the same values go into a second matrix from which the expected
  // results are computed afterwards.
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) m.At(i, j) = original.At(i, j) = static_cast<T>(d(rng));
  }
  ASSERT_TRUE(zorva::ScaleOffsetColumns(m.View(), scaled, s.data(), o.data()));
  int fusedWouldDiffer = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < scaled; ++j) {
      const T product = s[j] * original.At(i, j);
      const T expected = product + o[j];
      EXPECT_EQ(std::memcmp(&m.At(i, j), &expected, sizeof(T)), 0) << i << ", " << j;
      // Counts the elements where a fused multiply-add would round differently. If there were
      // none, the bit comparison above could not tell the two forms apart.
      if (std::fma(s[j], original.At(i, j), o[j]) != expected) ++fusedWouldDiffer;
    }
    EXPECT_EQ(m.At(i, scaled), original.At(i, scaled)) << "column past the scaled ones, row " << i;
  }
  EXPECT_GT(fusedWouldDiffer, 0) << "data too kind to tell fused from separate rounding";
  // More columns than the matrix has: refused, nothing written.
  PaddedMatrix<T> copy(rows, columns);
  // The view has 3 columns while 4 are to be scaled. The check below relies on a new PaddedMatrix
  // reading as zero.
  EXPECT_FALSE(zorva::ScaleOffsetColumns(copy.ViewAs(rows, 3), scaled, s.data(), o.data()));
  EXPECT_EQ(copy.At(0, 0), T(0));
  EXPECT_FALSE(zorva::ScaleOffsetColumns(MatrixRows<T>{nullptr, rows, columns}, scaled, s.data(), o.data()));
}

TEST(ForwardPassBlocks, ScaleOffsetRoundsProductThenSum) {
  CheckScaleOffset<float>();
  CheckScaleOffset<double>();
}

template <typename T>
void CheckFillColumn() {
  PaddedMatrix<T> m(3, 4);
  m.FillRowsWith(T(2));
  ASSERT_TRUE(zorva::FillColumn(m.View(), 3, T(1)));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.At(i, 3), T(1));
    EXPECT_EQ(m.At(i, 2), T(2));
    EXPECT_EQ(m.At(i, 4), T(2)) << "padding beyond the column";
  }
  // Index 4 equals the column count, so it is the first one refused. It would land in the row's
  // padding, which must keep its 2.
  EXPECT_FALSE(zorva::FillColumn(m.View(), 4, T(0)));
  EXPECT_EQ(m.At(0, 4), T(2));
  // With no rows there is nothing to fill, yet the call still succeeds because column 3 is within
  // the view's 4 columns.
  EXPECT_TRUE(zorva::FillColumn(m.ViewAs(0, 4), 3, T(0)));
}

TEST(ForwardPassBlocks, FillColumnSetsOneColumnOfEveryRow) {
  CheckFillColumn<float>();
  CheckFillColumn<double>();
}

}  // namespace

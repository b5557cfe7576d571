// dense_product_test.cpp - the eight products, bit for bit against their summation orders.
#include "zorva_core/mlp/dense_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "padded_matrix.h"

namespace {

// 64-byte aligned storage for packed weights.
template <typename T>
struct AlignedAllocator {
  typedef T value_type;
  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(std::aligned_alloc(64, (n * sizeof(T) + 63) / 64 * 64)); }
  void deallocate(T* p, size_t) { std::free(p); }
  bool operator==(const AlignedAllocator&) const { return true; }
  bool operator!=(const AlignedAllocator&) const { return false; }
};

using zorva::MatrixRowsFP32;
using zorva::MatrixRowsFP64;
using zorva_test::MatrixRows;
using zorva_test::PaddedMatrix;

// The order each path promises: lanes per vector (lane l sums k = l mod lanes
// in order, then a pairwise tree over the lanes), weight rows per group and
// whether products are fused into the accumulator.
struct PathCase {
  uint32_t path;
  const char* name;
  uint32_t lanesFP32, groupFP32;
  uint32_t lanesFP64, groupFP64;
  bool fused;
};

void PrintTo(const PathCase& p, std::ostream* os) { *os << p.name; }

const PathCase kPaths[] = {
    {zorva::kMlpCodePathFPU, "FPU", 1, 1, 1, 1, false},
    {zorva::kMlpCodePathSSE3, "SSE3", 4, 4, 2, 2, false},
    {zorva::kMlpCodePathAVX, "AVX", 8, 8, 4, 4, false},
    {zorva::kMlpCodePathFMA, "FMA", 8, 8, 4, 4, true},
};

bool ProcessorHas(uint32_t path) {
  switch (path) {
    case zorva::kMlpCodePathSSE3: return __builtin_cpu_supports("sse3");
    case zorva::kMlpCodePathAVX: return __builtin_cpu_supports("avx");
    case zorva::kMlpCodePathFMA: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    default: return true;
  }
}

template <typename T>
bool Product(uint32_t path, MatrixRows<T> out, MatrixRows<T> w, MatrixRows<T> x) {
  if constexpr (std::is_same<T, float>::value) {
    return zorva::GetDenseProductFP32(path)(out, w, x);
  } else {
    return zorva::GetDenseProductFP64(path)(out, w, x);
  }
}

// The scalar model of a path's order for one output element.
template <typename T>
T OrderedSum(const T* x, const T* w, uint32_t n, uint32_t lanes, bool fused) {
  T acc[8] = {};
  for (uint32_t k = 0; k < n; ++k) {
    T& a = acc[k % lanes];
    a = fused ? std::fma(x[k], w[k], a) : a + x[k] * w[k];
  }
  for (uint32_t width = lanes; width > 1; width /= 2) {
    for (uint32_t i = 0; i < width / 2; ++i) acc[i] = acc[2 * i] + acc[2 * i + 1];
  }
  return acc[0];
}

template <typename T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Values of mixed magnitude, so that a different order of additions shows
// in the last bits.
template <typename T>
void FillRandom(PaddedMatrix<T>& m, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-6, 6);
  for (uint32_t i = 0; i < m.Rows(); ++i) {
    for (uint32_t j = 0; j < m.Columns(); ++j) m.At(i, j) = static_cast<T>(std::ldexp(unit(rng), exponent(rng)));
  }
}

const uint32_t kSizes[] = {1, 3, 5, 9, 17, 33, 100};

struct OrderEvidence {
  uint64_t elements = 0;
  uint64_t differFromSequential = 0;  // result differs from the FPU order
  uint64_t differFromOtherRounding = 0;  // result differs from the same lanes fused / unfused
};

template <typename T>
void CheckBitExact(const PathCase& p, OrderEvidence& evidence) {
  const uint32_t lanes = std::is_same<T, float>::value ? p.lanesFP32 : p.lanesFP64;
  const uint32_t group = std::is_same<T, float>::value ? p.groupFP32 : p.groupFP64;
  const T sentinel = static_cast<T>(-7.25);
  std::mt19937 rng(20240611);
  for (uint32_t xRows : kSizes) {
    for (uint32_t wRows : kSizes) {
      for (uint32_t columns : kSizes) {
        SCOPED_TRACE(testing::Message() << "X " << xRows << "x" << columns << ", W " << wRows << "x" << columns);
        PaddedMatrix<T> x(xRows, columns), w(wRows, columns), out(xRows, wRows);
        FillRandom(x, rng);
        FillRandom(w, rng);
        out.FillRowsWith(sentinel);
        ASSERT_TRUE(Product<T>(p.path, out.View(), w.View(), x.View()));

        const uint32_t written = (wRows + group - 1) / group * group;
        for (uint32_t i = 0; i < xRows; ++i) {
          for (uint32_t j = 0; j < wRows; ++j) {
            const T expected = OrderedSum(x.Row(i), w.Row(j), columns, lanes, p.fused);
            const T got = out.At(i, j);
            if (!SameBits(got, expected)) {
              FAIL() << "element (" << i << ", " << j << "): " << got << " instead of " << expected;
            }
            ++evidence.elements;
            if (!SameBits(got, OrderedSum(x.Row(i), w.Row(j), columns, 1, false))) ++evidence.differFromSequential;
            if (!SameBits(got, OrderedSum(x.Row(i), w.Row(j), columns, lanes, !p.fused))) {
              ++evidence.differFromOtherRounding;
            }
          }
          // The rest of the last group holds products with the zero row;
          // nothing beyond the last group is written.
          for (uint32_t j = wRows; j < written; ++j) ASSERT_EQ(out.At(i, j), T(0)) << "column " << j;
          for (uint32_t j = written; j < out.Stride(); ++j) ASSERT_EQ(out.At(i, j), sentinel) << "column " << j;
        }
        if (const T* zero = out.PaddingRow()) {
          for (uint32_t j = 0; j < out.Stride(); ++j) ASSERT_EQ(zero[j], T(0)) << "shared zero row, column " << j;
        }
      }
    }
  }
}

class DenseProductTest : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    if (!ProcessorHas(GetParam().path)) GTEST_SKIP() << "processor lacks " << GetParam().name;
  }
};

TEST_P(DenseProductTest, ResultsAreBitExactInThePathsSummationOrder) {
  OrderEvidence f32, f64;
  CheckBitExact<float>(GetParam(), f32);
  if (HasFatalFailure()) return;
  CheckBitExact<double>(GetParam(), f64);
  if (HasFatalFailure()) return;
  // The data tells the orders apart, so a path computing in another order
  // (or with the other rounding) would have failed above.
  if (GetParam().path != zorva::kMlpCodePathFPU) {
    EXPECT_GT(f32.differFromSequential, 0u);
    EXPECT_GT(f64.differFromSequential, 0u);
  }
  EXPECT_GT(f32.differFromOtherRounding, 0u);
  EXPECT_GT(f64.differFromOtherRounding, 0u);
}

struct ShapeCase {
  const char* name;
  uint32_t outRows, outColumns, wRows, wColumns, xRows, xColumns;
};

const ShapeCase kShapeMismatches[] = {
    {"weight columns differ from input columns", 2, 3, 3, 5, 2, 4},
    {"output rows differ from input rows", 3, 3, 3, 5, 2, 5},
    {"output columns differ from weight rows", 2, 4, 3, 5, 2, 5},
};

template <typename T>
void CheckShapeRefusals(uint32_t path) {
  const T sentinel = static_cast<T>(3.5);
  PaddedMatrix<T> x(4, 8), w(4, 8), out(4, 8);
  x.FillRowsWith(T(1));
  w.FillRowsWith(T(1));
  for (const ShapeCase& c : kShapeMismatches) {
    SCOPED_TRACE(c.name);
    out.FillRowsWith(sentinel);
    EXPECT_FALSE(Product<T>(path, out.ViewAs(c.outRows, c.outColumns), w.ViewAs(c.wRows, c.wColumns),
                            x.ViewAs(c.xRows, c.xColumns)));
    for (uint32_t i = 0; i < out.Rows(); ++i) {
      for (uint32_t j = 0; j < out.Stride(); ++j) ASSERT_EQ(out.At(i, j), sentinel);
    }
  }
  // No input rows: done at once, nothing written.
  out.FillRowsWith(sentinel);
  EXPECT_TRUE(Product<T>(path, out.ViewAs(0, 3), w.ViewAs(3, 5), x.ViewAs(0, 5)));
  EXPECT_EQ(out.At(0, 0), sentinel);
  // A missing row table is refused rather than followed.
  const MatrixRows<T> none{nullptr, 2, 5};
  EXPECT_FALSE(Product<T>(path, out.ViewAs(2, 3), w.ViewAs(3, 5), none));
  EXPECT_FALSE(Product<T>(path, out.ViewAs(2, 3), MatrixRows<T>{nullptr, 3, 5}, x.ViewAs(2, 5)));
}

TEST_P(DenseProductTest, ShapeMismatchesAreRefusedAndWriteNothing) {
  CheckShapeRefusals<float>(GetParam().path);
  CheckShapeRefusals<double>(GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(CodePaths, DenseProductTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// ---- the FMA path on 512-bit registers, from packed weights ---------------------

template <typename T>
struct Packed;
template <>
struct Packed<float> {
  typedef zorva::PackedWeightsFP32 Weights;
  static uint64_t Elements(uint32_t r, uint32_t c) { return zorva::PackedWeightsElementsFP32(r, c); }
  static bool Pack(MatrixRowsFP32 w, float* p) { return zorva::PackWeightsFP32(w, p); }
};
template <>
struct Packed<double> {
  typedef zorva::PackedWeightsFP64 Weights;
  static uint64_t Elements(uint32_t r, uint32_t c) { return zorva::PackedWeightsElementsFP64(r, c); }
  static bool Pack(MatrixRowsFP64 w, double* p) { return zorva::PackWeightsFP64(w, p); }
};

// Bit for bit the same as the 256-bit FMA kernel, output padding included,
// over row counts that exercise every block shape and tail of the driver.
template <typename T>
void CheckPackedMatchesFMA() {
  const uint32_t xRowsList[] = {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 25};
  const uint32_t wRowsList[] = {1, 5, 8, 9, 17, 33};
  const uint32_t columnsList[] = {1, 4, 8, 9, 16, 17, 33, 100};
  const T sentinel = static_cast<T>(-7.25);
  std::mt19937 rng(77);
  for (uint32_t xRows : xRowsList) {
    for (uint32_t wRows : wRowsList) {
      for (uint32_t columns : columnsList) {
        SCOPED_TRACE(testing::Message() << "X " << xRows << "x" << columns << ", W " << wRows << "x" << columns);
        PaddedMatrix<T> x(xRows, columns), w(wRows, columns), expected(xRows, wRows), got(xRows, wRows);
        FillRandom(x, rng);
        FillRandom(w, rng);
        expected.FillRowsWith(sentinel);
        got.FillRowsWith(sentinel);
        std::vector<T, AlignedAllocator<T>> packed(Packed<T>::Elements(wRows, columns), T(-1));
        ASSERT_TRUE(Packed<T>::Pack(w.View(), packed.data()));
        const typename Packed<T>::Weights pw{packed.data(), wRows, columns};
        ASSERT_TRUE(zorva::MultiplyTransposedFMA(expected.View(), w.View(), x.View()));
        ASSERT_TRUE(zorva::MultiplyTransposedFMA512(got.View(), pw, x.View()));
        for (uint32_t i = 0; i < xRows; ++i) {
          ASSERT_EQ(std::memcmp(got.Row(i), expected.Row(i), sizeof(T) * got.Stride()), 0) << "row " << i;
        }
      }
    }
  }
}

TEST(DenseProductFMA512, BitIdenticalToTheFMAKernel) {
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    GTEST_SKIP() << "processor lacks AVX-512F";
  }
  CheckPackedMatchesFMA<float>();
  if (HasFatalFailure()) return;
  CheckPackedMatchesFMA<double>();
}

TEST(DenseProductFMA512, ShapeMismatchesAreRefused) {
  // Refused before any vector instruction runs, so this part runs anywhere.
  PaddedMatrix<float> x(2, 5), out(2, 3);
  out.FillRowsWith(2.5f);
  std::vector<float, AlignedAllocator<float>> packed(zorva::PackedWeightsElementsFP32(3, 5));
  EXPECT_FALSE(zorva::MultiplyTransposedFMA512(out.View(), zorva::PackedWeightsFP32{packed.data(), 3, 4}, x.View()));
  EXPECT_FALSE(zorva::MultiplyTransposedFMA512(out.View(), zorva::PackedWeightsFP32{packed.data(), 4, 5}, x.View()));
  EXPECT_FALSE(zorva::MultiplyTransposedFMA512(out.View(), zorva::PackedWeightsFP32{nullptr, 3, 5}, x.View()));
  EXPECT_EQ(out.At(1, 2), 2.5f);
  PaddedMatrix<double> xd(2, 5), outd(3, 3);
  std::vector<double, AlignedAllocator<double>> packedd(zorva::PackedWeightsElementsFP64(3, 5));
  EXPECT_FALSE(
      zorva::MultiplyTransposedFMA512(outd.View(), zorva::PackedWeightsFP64{packedd.data(), 3, 5}, xd.View()));
  EXPECT_EQ(zorva::PackedWeightsElementsFP32(9, 17), 2u * 3u * 64u);
  EXPECT_EQ(zorva::PackedWeightsElementsFP64(5, 5), 2u * 2u * 16u);
}

// The fp32 FMA order including the padding of the last vector: every lane
// fuses its padded +0 * +0 too, which turns a lane holding -0 into +0.
float FusedPaddedSumFP32(const float* x, const float* w, uint32_t n) {
  float acc[8] = {};
  for (uint32_t k = 0; k < (n + 7) / 8 * 8; ++k) {
    acc[k % 8] = std::fma(k < n ? x[k] : 0.0f, k < n ? w[k] : 0.0f, acc[k % 8]);
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Signed zeros, products that underflow to -0, denormals, infinities and NaN
// over short rows and row counts on either side of every tile size: each
// element, output padding included, has the bits of the padded fused order
// (a NaN is a NaN; which NaN survives is not part of the order).
TEST(DenseProductFMA, SpecialValuesKeepThePaddedFusedOrder) {
  if (!ProcessorHas(zorva::kMlpCodePathFMA)) GTEST_SKIP() << "processor lacks FMA";
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-40f, -1e-40f, 1.0f, -1.0f, inf, -inf,
                            std::numeric_limits<float>::quiet_NaN()};
  const uint32_t xRowsList[] = {1, 2, 3, 4, 5, 7, 8, 10, 25};
  const uint32_t wRowsList[] = {1, 2, 8, 9, 16, 17, 33};
  const uint32_t columnsList[] = {1, 2, 7, 8, 9, 16, 17, 33, 40, 41};
  std::mt19937 rng(5150);
  std::uniform_int_distribution<int> pick(0, 10 + 20);  // mostly signed zeros and tiny values
  auto draw = [&]() {
    const int p = pick(rng);
    if (p < 11) return specials[p];
    return specials[p % 6];
  };
  uint64_t negativeZeros = 0, paddingMadePositive = 0;
  for (uint32_t xRows : xRowsList) {
    for (uint32_t wRows : wRowsList) {
      for (uint32_t columns : columnsList) {
        SCOPED_TRACE(testing::Message() << "X " << xRows << "x" << columns << ", W " << wRows << "x" << columns);
        PaddedMatrix<float> x(xRows, columns), w(wRows, columns), out(xRows, wRows);
        for (uint32_t i = 0; i < xRows; ++i) {
          for (uint32_t k = 0; k < columns; ++k) x.At(i, k) = draw();
        }
        for (uint32_t j = 0; j < wRows; ++j) {
          for (uint32_t k = 0; k < columns; ++k) w.At(j, k) = draw();
        }
        // Row 0 of each: every product underflows to -0, so every lane holds -0.
        for (uint32_t k = 0; k < columns; ++k) {
          x.At(0, k) = 1e-30f;
          w.At(0, k) = -1e-30f;
        }
        ASSERT_TRUE(zorva::MultiplyTransposedFMA(out.View(), w.View(), x.View()));
        const std::vector<float> zeroRow(columns, 0.0f);
        for (uint32_t i = 0; i < xRows; ++i) {
          for (uint32_t j = 0; j < (wRows + 7) / 8 * 8; ++j) {
            const float expected = FusedPaddedSumFP32(x.Row(i), j < wRows ? w.Row(j) : zeroRow.data(), columns);
            const float got = out.At(i, j);
            if (std::isnan(expected)) {
              ASSERT_TRUE(std::isnan(got)) << "element (" << i << ", " << j << "): " << got;
            } else {
              ASSERT_TRUE(SameBits(got, expected))
                  << "element (" << i << ", " << j << "): " << got << " instead of " << expected;
            }
            if (expected == 0.0f && std::signbit(expected)) ++negativeZeros;
            const float unpadded = OrderedSum(x.Row(i), j < wRows ? w.Row(j) : zeroRow.data(), columns, 8, true);
            if (expected == 0.0f && !std::signbit(expected) && unpadded == 0.0f && std::signbit(unpadded)) {
              ++paddingMadePositive;
            }
          }
        }
      }
    }
  }
  // The data reaches -0 results and the case where the padding decides the sign of a zero.
  EXPECT_GT(negativeZeros, 0u);
  EXPECT_GT(paddingMadePositive, 0u);
}

TEST(DenseProductTable, MapsEachCodePathToItsKernel) {
  using F32 = bool (*)(MatrixRowsFP32, MatrixRowsFP32, MatrixRowsFP32);
  using F64 = bool (*)(MatrixRowsFP64, MatrixRowsFP64, MatrixRowsFP64);
  EXPECT_EQ(zorva::GetDenseProductFP32(0), static_cast<F32>(&zorva::MultiplyTransposed));
  EXPECT_EQ(zorva::GetDenseProductFP32(1), static_cast<F32>(&zorva::MultiplyTransposedSSE3));
  EXPECT_EQ(zorva::GetDenseProductFP32(2), static_cast<F32>(&zorva::MultiplyTransposedAVX));
  EXPECT_EQ(zorva::GetDenseProductFP32(3), static_cast<F32>(&zorva::MultiplyTransposedFMA));
  EXPECT_EQ(zorva::GetDenseProductFP64(0), static_cast<F64>(&zorva::MultiplyTransposed));
  EXPECT_EQ(zorva::GetDenseProductFP64(1), static_cast<F64>(&zorva::MultiplyTransposedSSE3));
  EXPECT_EQ(zorva::GetDenseProductFP64(2), static_cast<F64>(&zorva::MultiplyTransposedAVX));
  EXPECT_EQ(zorva::GetDenseProductFP64(3), static_cast<F64>(&zorva::MultiplyTransposedFMA));
  EXPECT_EQ(zorva::GetDenseProductFP32(4), nullptr);
  EXPECT_EQ(zorva::GetDenseProductFP64(0xFFFFFFFFu), nullptr);
}

}  // namespace

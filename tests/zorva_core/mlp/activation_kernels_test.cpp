// activation_kernels_test.cpp - the 26 activation kernels against numpy and against themselves.
#include "zorva_core/mlp/activation_kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "padded_matrix.h"

namespace {

using zorva_test::MatrixRows;
using zorva_test::PaddedMatrix;

const char* const kNames[] = {"ACT_FN_INVALID", "ACT_FN_ABS",      "ACT_FN_COS",      "ACT_FN_EXP",
                              "ACT_FN_IDENTITY", "ACT_FN_LOGSOFTMAX", "ACT_FN_RELU",   "ACT_FN_SIGN",
                              "ACT_FN_SIGMOID", "ACT_FN_SIN",      "ACT_FN_SOFTMAX", "ACT_FN_SOFTPLUS",
                              "ACT_FN_SOFTSIGN", "ACT_FN_TANH"};

uint32_t CodeOf(const std::string& name) {
  for (uint32_t c = 1; c <= kActivationFunctionLast; ++c) {
    if (name == kNames[c]) return c;
  }
  return ACT_FN_INVALID;
}

bool RowWise(uint32_t code) { return code == ACT_FN_SOFTMAX || code == ACT_FN_LOGSOFTMAX; }

// The kernel sets: baseline (SSE2), and the wide forms for AVX, the FMA path
// (AVX2; the fp64 engine takes the AVX set there) and AVX-512F.
enum Width { kBaseline = 0, kAvx = 1, kAvx512 = 2, kFma = 3 };
const char* const kWidthNames[] = {"baseline", "AVX", "AVX-512F", "FMA"};

bool ProcessorRuns(Width width) {
  switch (width) {
    case kAvx: return __builtin_cpu_supports("avx");
    case kAvx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
    case kFma: return __builtin_cpu_supports("avx2");
    default: return true;
  }
}

template <typename T>
auto Kernel(uint32_t code, Width width = kBaseline) {
  if constexpr (std::is_same<T, float>::value) {
    return width == kAvx      ? zorva::GetActFnImplementationFP32AVX(code)
           : width == kAvx512 ? zorva::GetActFnImplementationFP32AVX512(code)
           : width == kFma    ? zorva::GetActFnImplementationFP32FMA(code)
                              : zorva::GetActFnImplementationFP32(code);
  } else {
    return width == kAvx || width == kFma ? zorva::GetActFnImplementationFP64AVX(code)
           : width == kAvx512             ? zorva::GetActFnImplementationFP64AVX512(code)
                                          : zorva::GetActFnImplementationFP64(code);
  }
}

template <typename T>
bool Apply(uint32_t code, MatrixRows<T> pre, MatrixRows<T> act, Width width = kBaseline) {
  return Kernel<T>(code, width)(pre, act);
}

template <typename T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// One row of numpy results from tests/data/mlp/activation_reference.txt.
struct ReferenceRow {
  uint32_t code;
  bool fp32;
  std::vector<double> x, y;
};

std::vector<ReferenceRow> LoadReference() {
  std::ifstream in(std::string(ZORVA_TEST_DATA_DIR) + "/mlp/activation_reference.txt");
  std::vector<ReferenceRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, kind, token;
    fields >> name >> kind;
    ReferenceRow row{CodeOf(name), kind == "fp32", {}, {}};
    std::vector<double>* into = &row.x;
    while (fields >> token) {
      if (token == ";") {
        into = &row.y;
      } else {
        into->push_back(std::strtod(token.c_str(), nullptr));
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// How far a kernel may be from numpy. The exact functions and SOFTSIGN (plain
// IEEE arithmetic) must agree to the bit; the others go through elementary
// functions with up to one ulp of error on each side. SIGMOID and SOFTPLUS add
// 1 to an exponential, so their error is also bounded by a few ulps of 1;
// LOGSOFTMAX subtracts log(s) and is bounded by ulps of the larger term.
template <typename T>
double Tolerance(uint32_t code, double ref) {
  const double ulp = std::fabs(double(std::nextafter(T(ref), T(INFINITY))) - double(T(ref)));
  switch (code) {
    case ACT_FN_ABS:
    case ACT_FN_IDENTITY:
    case ACT_FN_RELU:
    case ACT_FN_SIGN:
    case ACT_FN_SOFTSIGN: return 0.0;
    case ACT_FN_SIGMOID:
    case ACT_FN_SOFTPLUS: return (std::is_same<T, float>::value ? 1 : 2) * ulp + 4 * DBL_EPSILON;
    case ACT_FN_SOFTMAX: return 4 * ulp;
    case ACT_FN_LOGSOFTMAX: return 4 * ulp + 4 * std::numeric_limits<T>::epsilon() * std::fmax(1.0, std::fabs(ref));
    default: return (std::is_same<T, float>::value ? 1 : 2) * ulp;
  }
}

template <typename T>
void CheckAgainstNumpy(const ReferenceRow& row) {
  const uint32_t n = static_cast<uint32_t>(row.x.size());
  PaddedMatrix<T> pre(1, n), act(1, n);
  for (uint32_t j = 0; j < n; ++j) pre.At(0, j) = static_cast<T>(row.x[j]);
  ASSERT_TRUE(Apply<T>(row.code, pre.View(), act.View()));
  int failures = 0;
  for (uint32_t j = 0; j < n && failures < 5; ++j) {
    const double got = act.At(0, j), ref = row.y[j];
    if (std::isnan(ref) || std::isnan(got)) {
      if (std::isnan(ref) != std::isnan(got)) {
        ADD_FAILURE() << "x = " << row.x[j] << ": " << got << " instead of " << ref;
        ++failures;
      }
      continue;
    }
    const bool ok = got == ref ? (ref != 0 || std::signbit(got) == std::signbit(ref))
                               : std::fabs(got - ref) <= Tolerance<T>(row.code, ref);
    if (!ok) {
      ADD_FAILURE() << std::hexfloat << "x = " << row.x[j] << ": " << got << " instead of " << ref;
      ++failures;
    }
  }
}

TEST(ActivationKernels, AgreeWithNumpyFormulas) {
  const std::vector<ReferenceRow> rows = LoadReference();
  ASSERT_GE(rows.size(), 2u * (11 + 2 * 13)) << "activation_reference.txt missing or short";
  std::map<uint32_t, int> seen;
  for (const ReferenceRow& row : rows) {
    ASSERT_NE(row.code, ACT_FN_INVALID);
    ASSERT_EQ(row.x.size(), row.y.size());
    SCOPED_TRACE(testing::Message() << kNames[row.code] << (row.fp32 ? " fp32" : " fp64") << ", "
                                    << row.x.size() << " columns");
    if (row.fp32) {
      CheckAgainstNumpy<float>(row);
    } else {
      CheckAgainstNumpy<double>(row);
    }
    ++seen[row.code];
  }
  EXPECT_EQ(seen.size(), kActivationFunctionLast);
}

// Values that reach every special case of the elementary functions.
std::vector<double> Probe() {
  std::vector<double> v = {0.0, -0.0, 1e-310, -2.5, 0.75, 3.0, 30.0, -40.0, 88.0, -104.0, 709.0, 710.0,
                           -746.0, 1e6, INFINITY, -INFINITY, NAN, -NAN};
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 2000; ++i) v.push_back(std::ldexp(unit(rng), -4 + i % 11));
  return v;
}

// A sample's activations may not depend on its neighbours or its place in the
// row: the kernels take elements in fours, pairs or alone.
template <typename T>
void CheckPositionIndependence(uint32_t code) {
  const std::vector<double> values = Probe();
  const uint32_t n = static_cast<uint32_t>(values.size());
  PaddedMatrix<T> row(1, n), rowOut(1, n), column(n, 1), columnOut(n, 1);
  for (uint32_t j = 0; j < n; ++j) row.At(0, j) = column.At(j, 0) = static_cast<T>(values[j]);
  ASSERT_TRUE(Apply<T>(code, row.View(), rowOut.View()));
  ASSERT_TRUE(Apply<T>(code, column.View(), columnOut.View()));
  for (uint32_t j = 0; j < n; ++j) {
    ASSERT_TRUE(SameBits(rowOut.At(0, j), columnOut.At(j, 0))) << "x = " << values[j];
  }
}

TEST(ActivationKernels, ElementResultsDoNotDependOnTheirPlace) {
  for (uint32_t code = 1; code <= kActivationFunctionLast; ++code) {
    if (RowWise(code)) continue;
    SCOPED_TRACE(kNames[code]);
    CheckPositionIndependence<float>(code);
    CheckPositionIndependence<double>(code);
  }
}

// The bias column beyond the pre-activation's columns is left alone, the
// kernels work in place, and a too small activation matrix is refused.
template <typename T>
void CheckShapes(uint32_t code, Width width = kBaseline) {
  const std::vector<double> values = {0.5, -1.25, 2.0, 7.0, -0.125};
  PaddedMatrix<T> pre(3, 5), act(3, 6), inPlace(3, 5), small(3, 4), fewRows(2, 5);
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 5; ++j) pre.At(i, j) = inPlace.At(i, j) = static_cast<T>(values[j] * (i + 1));
    act.At(i, 5) = T(1);
  }
  ASSERT_TRUE(Apply<T>(code, pre.View(), act.View(), width));
  ASSERT_TRUE(Apply<T>(code, inPlace.View(), inPlace.View(), width));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(act.At(i, 5), T(1)) << "bias column of row " << i;
    for (uint32_t j = 0; j < 5; ++j) EXPECT_TRUE(SameBits(inPlace.At(i, j), act.At(i, j)));
  }
  small.FillRowsWith(T(9));
  fewRows.FillRowsWith(T(9));
  EXPECT_FALSE(Apply<T>(code, pre.View(), small.View(), width));
  EXPECT_FALSE(Apply<T>(code, pre.View(), fewRows.View(), width));
  EXPECT_FALSE(Apply<T>(code, MatrixRows<T>{nullptr, 3, 5}, act.View(), width));
  EXPECT_EQ(small.At(0, 0), T(9));
  EXPECT_EQ(fewRows.At(1, 4), T(9));
  // Nothing to do is success.
  EXPECT_TRUE(Apply<T>(code, pre.ViewAs(0, 5), act.View(), width));
  EXPECT_TRUE(Apply<T>(code, pre.ViewAs(3, 0), act.View(), width));
}

TEST(ActivationKernels, KeepTheBiasColumnAndRefuseSmallOutputs) {
  for (Width width : {kBaseline, kAvx, kFma, kAvx512}) {
    if (!ProcessorRuns(width)) continue;
    for (uint32_t code = 1; code <= kActivationFunctionLast; ++code) {
      SCOPED_TRACE(testing::Message() << kNames[code] << " " << kWidthNames[width]);
      CheckShapes<float>(code, width);
      CheckShapes<double>(code, width);
    }
  }
}

TEST(ActivationKernels, LookupCoversCodesOneToThirteen) {
  std::map<const void*, uint32_t> distinct;
  for (uint32_t code = 1; code <= kActivationFunctionLast; ++code) {
    ASSERT_NE(zorva::GetActFnImplementationFP32(code), nullptr) << code;
    ASSERT_NE(zorva::GetActFnImplementationFP64(code), nullptr) << code;
    distinct[reinterpret_cast<const void*>(zorva::GetActFnImplementationFP32(code))] = code;
    distinct[reinterpret_cast<const void*>(zorva::GetActFnImplementationFP64(code))] = code;
  }
  EXPECT_EQ(distinct.size(), 2u * kActivationFunctionLast);
  for (uint32_t code : {0u, 14u, 0xFFFFFFFFu}) {
    EXPECT_EQ(zorva::GetActFnImplementationFP32(code), nullptr) << code;
    EXPECT_EQ(zorva::GetActFnImplementationFP64(code), nullptr) << code;
  }
}

// FNV-1a over the bits of every kernel's results on the probe values, as
// rows of 1 to 7 columns. The same on every x86-64 processor: this test also
// runs under an emulated processor without AVX or FMA, where a C-library or
// dispatching math routine would give other last bits. A deliberate change of
// the elementary functions changes these numbers.
template <typename T>
uint64_t Digest(uint32_t code, Width kernels = kBaseline) {
  const std::vector<double> values = Probe();
  uint64_t h = 1469598103934665603ull;
  for (uint32_t width = 1; width <= 7; ++width) {
    const uint32_t rows = (static_cast<uint32_t>(values.size()) + width - 1) / width;
    PaddedMatrix<T> pre(rows, width), act(rows, width);
    for (size_t k = 0; k < values.size(); ++k) pre.At(uint32_t(k / width), uint32_t(k % width)) = T(values[k]);
    EXPECT_TRUE(Apply<T>(code, pre.View(), act.View(), kernels));
    for (uint32_t i = 0; i < rows; ++i) {
      for (uint32_t j = 0; j < width; ++j) {
        // NaN payloads and signs carry no result (and an emulator does not
        // reproduce the processor's choice of them): one NaN stands for all.
        const T y = std::isnan(act.At(i, j)) ? std::numeric_limits<T>::quiet_NaN() : act.At(i, j);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &y, sizeof(T));
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
      }
    }
  }
  return h;
}

struct Expected {
  uint32_t code;
  uint64_t fp32, fp64;
};
const Expected kExpected[] = {
    {1, 0xddf787a4360a4f32ull, 0x18641c35e1a26185ull},
    {2, 0x6fbeffb7912e8a59ull, 0xd5d7910cfba712e4ull},
    {3, 0x21f32f4a9d94f153ull, 0xcd64af4cb8f87322ull},
    {4, 0xe195c99b2a6685b2ull, 0x794960d0e4fe1505ull},
    {5, 0x590d7d0aa7a210cfull, 0xd92c1956c77a729eull},
    {6, 0x374f154d94172658ull, 0x9af458fb93a9be17ull},
    {7, 0x9301edbfa8e3cc2aull, 0x8114a406122962e3ull},
    {8, 0x477ae9d9e9a5448aull, 0x37749165fee1f753ull},
    {9, 0x858e89f31a404ac2ull, 0x29c068d035118f90ull},
    {10, 0xd4c6f520f609bb25ull, 0xdbe91ee6f5e164a1ull},
    {11, 0xbcf60614a3cba148ull, 0x101e226174a311e3ull},
    {12, 0x78ca60c5a277eb33ull, 0xb17b2a106a2e777dull},
    {13, 0xe4ed6fd8b490daa1ull, 0x5077e2529dfc3034ull},
};

TEST(ActivationKernels, ResultsAreTheSameOnEveryProcessor) {
  for (const Expected& e : kExpected) {
    EXPECT_EQ(Digest<float>(e.code), e.fp32) << kNames[e.code] << " fp32";
    EXPECT_EQ(Digest<double>(e.code), e.fp64) << kNames[e.code] << " fp64";
  }
}

// The wide kernel sets give the baseline bits: the same digests, and the
// same results on a large sample of values (random bit patterns included)
// in rows whose lengths leave every tail length.
template <typename T>
void CompareWideWithBaseline(uint32_t code, Width width) {
  std::mt19937_64 rng(1234 + code);
  const uint32_t rows = 64, columns = 1031;  // 1031 = 8 * 128 + 7
  PaddedMatrix<T> pre(rows, columns), base(rows, columns), wide(rows, columns);
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) {
      T v;
      switch ((i * columns + j) % 3) {
        case 0: v = static_cast<T>(std::uniform_real_distribution<double>(-30, 30)(rng)); break;
        case 1: v = static_cast<T>(std::uniform_real_distribution<double>(-1, 1)(rng)); break;
        default: {
          const uint64_t bits = rng();
          std::memcpy(&v, &bits, sizeof(T));
        }
      }
      pre.At(i, j) = v;
    }
  }
  for (uint32_t n : {columns, 1u, 2u, 3u, 5u, 7u, 9u, 15u, 17u}) {
    SCOPED_TRACE(testing::Message() << n << " columns");
    ASSERT_TRUE(Apply<T>(code, pre.ViewAs(rows, n), base.ViewAs(rows, n)));
    ASSERT_TRUE(Apply<T>(code, pre.ViewAs(rows, n), wide.ViewAs(rows, n), width));
    for (uint32_t i = 0; i < rows; ++i) {
      for (uint32_t j = 0; j < n; ++j) {
        const T a = base.At(i, j), b = wide.At(i, j);
        if (!(SameBits(a, b) || (std::isnan(a) && std::isnan(b)))) {
          FAIL() << "x = " << pre.At(i, j) << ": " << a << " vs " << b;
        }
      }
    }
  }
}

TEST(ActivationKernels, WideFormsGiveTheBaselineResults) {
  for (Width width : {kAvx, kFma, kAvx512}) {
    if (!ProcessorRuns(width)) continue;
    for (const Expected& e : kExpected) {
      SCOPED_TRACE(testing::Message() << kNames[e.code] << " " << kWidthNames[width]);
      EXPECT_EQ(Digest<float>(e.code, width), e.fp32);
      EXPECT_EQ(Digest<double>(e.code, width), e.fp64);
      CompareWideWithBaseline<float>(e.code, width);
      CompareWideWithBaseline<double>(e.code, width);
    }
  }
}

}  // namespace

// activation_math_test.cpp - the fp32 kernels' exp, sigmoid, softplus and tanh: one result in every form, within one
// float ulp of the correctly rounded value, exact special values, no stray exceptions.
//
// The dense sample here stands for the sweep over every float that
// bench/mlp/activation_accuracy_sweep.cpp makes (too slow for the suite).
#include "zorva_core/mlp/activation_math.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "padded_matrix.h"

namespace {

using zorva::activation_math::OpsScalar;
using zorva_test::PaddedMatrix;

struct Function {
  const char* name;
  uint32_t code;
  double (*own)(double);       // the scalar form
  long double (*exact)(long double);  // the true value, in long double
};

double OwnExp(double x) { return zorva::activation_math::Exp<OpsScalar>(x); }
double OwnSigmoid(double x) { return zorva::activation_math::Sigmoid<OpsScalar>(x); }
double OwnSoftplus(double x) { return zorva::activation_math::Softplus<OpsScalar>(x); }
double OwnTanh(double x) { return zorva::activation_math::Tanh<OpsScalar>(x); }
long double ExactExp(long double x) { return expl(x); }
long double ExactSigmoid(long double x) { return 1.0L / (1.0L + expl(-x)); }
long double ExactSoftplus(long double x) { return x > 0 ? x + log1pl(expl(-x)) : log1pl(expl(x)); }
long double ExactTanh(long double x) { return tanhl(x); }

const Function kFunctions[] = {
    {"EXP", ACT_FN_EXP, OwnExp, ExactExp},
    {"SIGMOID", ACT_FN_SIGMOID, OwnSigmoid, ExactSigmoid},
    {"SOFTPLUS", ACT_FN_SOFTPLUS, OwnSoftplus, ExactSoftplus},
    {"TANH", ACT_FN_TANH, OwnTanh, ExactTanh},
};

// The kernel sets the code paths use, where the processor has them.
std::vector<zorva::ActivationKernelFP32> KernelsOf(uint32_t code) {
  std::vector<zorva::ActivationKernelFP32> kernels = {zorva::GetActFnImplementationFP32(code)};
  if (__builtin_cpu_supports("avx")) kernels.push_back(zorva::GetActFnImplementationFP32AVX(code));
  if (__builtin_cpu_supports("avx2")) kernels.push_back(zorva::GetActFnImplementationFP32FMA(code));
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2")) {
    kernels.push_back(zorva::GetActFnImplementationFP32AVX512(code));
  }
  return kernels;
}

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Every 4093rd float bit pattern (about a million, NaNs included), and every
// float of a few short ranges where the functions change behaviour: around
// 0 and the subnormals, the rounding of tanh to +-1 (9.01), of the sigmoid
// to 1 (17.3), of exp to 0 and infinity (-103.97, 88.72) and of softplus to
// x (16.6).
std::vector<float> Sample() {
  std::vector<float> v;
  for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 4093) v.push_back(FromBits(uint32_t(bits)));
  for (float centre : {0.0f, 9.01f, 17.33f, -103.97f, 88.72f, 16.64f, -87.33f}) {
    for (float sign : {1.0f, -1.0f}) {
      float x = sign * centre;
      for (int i = 0; i < 2000; ++i) x = std::nextafter(x, INFINITY);
      for (int i = 0; i < 4000; ++i, x = std::nextafter(x, -INFINITY)) v.push_back(x);
    }
  }
  return v;
}

// One row of the sample through a kernel.
std::vector<float> Evaluate(zorva::ActivationKernelFP32 kernel, const std::vector<float>& x) {
  const uint32_t n = static_cast<uint32_t>(x.size());
  PaddedMatrix<float> pre(1, n), act(1, n);
  std::memcpy(pre.Row(0), x.data(), sizeof(float) * n);
  EXPECT_TRUE(kernel(pre.View(), act.View()));
  return std::vector<float>(act.Row(0), act.Row(0) + n);
}

bool SameResult(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

TEST(ActivationMath, EveryFormGivesTheScalarFormsBits) {
  const std::vector<float> x = Sample();
  for (const Function& f : kFunctions) {
    SCOPED_TRACE(f.name);
    const std::vector<zorva::ActivationKernelFP32> kernels = KernelsOf(f.code);
    for (size_t k = 0; k < kernels.size(); ++k) {
      const std::vector<float> y = Evaluate(kernels[k], x);
      size_t mismatches = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        const float scalar = static_cast<float>(f.own(x[i]));
        if (!SameResult(y[i], scalar) && mismatches++ < 3) {
          ADD_FAILURE() << "kernel set " << k << ", x = " << std::hexfloat << x[i] << ": " << y[i] << " vs scalar "
                        << scalar;
        }
      }
      EXPECT_EQ(mismatches, 0u) << "kernel set " << k;
    }
  }
}

// Distance in floats between two finite floats (or infinities of one sign).
int64_t Ordinal(float v) {
  int32_t i;
  std::memcpy(&i, &v, sizeof i);
  return i < 0 ? -int64_t(i & 0x7FFFFFFF) : int64_t(i);
}

// True when r lies within 2^-56 (relative) of the midpoint between two
// floats, where a long double reference of a few ulps may round either way.
bool NearBoundary(long double r) {
  const float lo = static_cast<float>(r);
  if (std::isinf(lo) || r == 0) return false;
  const float other = static_cast<long double>(lo) < r ? std::nextafter(lo, INFINITY) : std::nextafter(lo, -INFINITY);
  const long double mid = (static_cast<long double>(lo) + static_cast<long double>(other)) / 2;
  return fabsl(r - mid) <= fabsl(r) * 0x1p-56L;
}

TEST(ActivationMath, ResultsAreWithinOneUlpOfTheCorrectlyRoundedValue) {
  const std::vector<float> x = Sample();
  for (const Function& f : kFunctions) {
    SCOPED_TRACE(f.name);
    const std::vector<float> y = Evaluate(zorva::GetActFnImplementationFP32(f.code), x);
    size_t checked = 0, correct = 0, failures = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::isnan(x[i])) {
        EXPECT_TRUE(std::isnan(y[i]));
        continue;
      }
      const long double exact = f.exact(x[i]);
      const float rounded = static_cast<float>(exact);
      ++checked;
      if (y[i] == rounded || NearBoundary(exact)) {
        ++correct;
        continue;
      }
      if (std::llabs(Ordinal(y[i]) - Ordinal(rounded)) > 1 && failures++ < 3) {
        ADD_FAILURE() << std::hexfloat << "x = " << x[i] << ": " << y[i] << ", correctly rounded " << rounded;
      }
    }
    EXPECT_EQ(failures, 0u);
    // Almost every result is the correctly rounded one (the functions are
    // accurate to about 2^-41 before rounding): a far weaker function would
    // still pass the one-ulp bound above.
    EXPECT_GE(double(correct), 0.9999 * double(checked)) << checked - correct << " of " << checked;
  }
}

TEST(ActivationMath, SpecialValues) {
  const float inf = INFINITY, nan = NAN, tiny = FLT_TRUE_MIN, big = FLT_MAX;
  struct Case {
    uint32_t code;
    float x, expected;
  };
  const Case cases[] = {
      {ACT_FN_EXP, 0.0f, 1.0f},        {ACT_FN_EXP, -0.0f, 1.0f},       {ACT_FN_EXP, inf, inf},
      {ACT_FN_EXP, -inf, 0.0f},        {ACT_FN_EXP, 89.0f, inf},        {ACT_FN_EXP, big, inf},
      {ACT_FN_EXP, -104.0f, 0.0f},     {ACT_FN_EXP, -big, 0.0f},        {ACT_FN_EXP, 1.0f, 2.71828182845904523f},
      {ACT_FN_EXP, tiny, 1.0f},        {ACT_FN_EXP, -100.0f, 3.72007598e-44f},
      {ACT_FN_SIGMOID, 0.0f, 0.5f},    {ACT_FN_SIGMOID, inf, 1.0f},     {ACT_FN_SIGMOID, -inf, 0.0f},
      {ACT_FN_SIGMOID, 40.0f, 1.0f},   {ACT_FN_SIGMOID, -big, 0.0f},    {ACT_FN_SIGMOID, -100.0f, 3.72007598e-44f},
      {ACT_FN_SOFTPLUS, 0.0f, 0.693147180559945f}, {ACT_FN_SOFTPLUS, inf, inf}, {ACT_FN_SOFTPLUS, -inf, 0.0f},
      {ACT_FN_SOFTPLUS, big, big},     {ACT_FN_SOFTPLUS, 1e30f, 1e30f}, {ACT_FN_SOFTPLUS, 20.0f, 20.0f},
      // log(e^-40 + 1) is e^-40, which log(exp(x) + 1) in double loses.
      {ACT_FN_SOFTPLUS, -40.0f, 4.24835426e-18f}, {ACT_FN_SOFTPLUS, -big, 0.0f},
      {ACT_FN_TANH, 0.0f, 0.0f},       {ACT_FN_TANH, inf, 1.0f},        {ACT_FN_TANH, -inf, -1.0f},
      {ACT_FN_TANH, 10.0f, 1.0f},      {ACT_FN_TANH, -big, -1.0f},      {ACT_FN_TANH, tiny, tiny},
      {ACT_FN_TANH, -tiny, -tiny},     {ACT_FN_TANH, 1e-20f, 1e-20f},   {ACT_FN_TANH, 0.5f, 0.462117157260010f},
  };
  for (const Case& c : cases) {
    for (zorva::ActivationKernelFP32 kernel : KernelsOf(c.code)) {
      const float y = Evaluate(kernel, {c.x})[0];
      EXPECT_TRUE(SameResult(y, c.expected)) << "code " << c.code << ", x = " << c.x << ": " << y;
    }
  }
  // Signed zeros keep their sign through tanh; NaN stays NaN everywhere.
  for (zorva::ActivationKernelFP32 kernel : KernelsOf(ACT_FN_TANH)) {
    EXPECT_TRUE(std::signbit(Evaluate(kernel, {-0.0f})[0]));
    EXPECT_FALSE(std::signbit(Evaluate(kernel, {0.0f})[0]));
  }
  for (const Function& f : kFunctions) {
    for (zorva::ActivationKernelFP32 kernel : KernelsOf(f.code)) {
      EXPECT_TRUE(std::isnan(Evaluate(kernel, {nan})[0])) << f.name;
      EXPECT_TRUE(std::isnan(Evaluate(kernel, {-nan})[0])) << f.name;
    }
  }
}

// A caller may unmask floating-point exceptions (the model's guard then
// turns them into warnings): the functions raise none of their own on
// finite arguments. Only exp overflows, exactly where its float result does.
TEST(ActivationMath, FiniteArgumentsRaiseNoInvalidDivisionOrOverflow) {
  std::vector<float> x;
  for (float v : Sample()) {
    if (std::isfinite(v)) x.push_back(v);
  }
  std::vector<float> inRange;
  for (float v : x) {
    if (v < 88.0f) inRange.push_back(v);
  }
  for (const Function& f : kFunctions) {
    const std::vector<float>& arguments = f.code == ACT_FN_EXP ? inRange : x;
    for (zorva::ActivationKernelFP32 kernel : KernelsOf(f.code)) {
      std::feclearexcept(FE_ALL_EXCEPT);
      const std::vector<float> y = Evaluate(kernel, arguments);
      const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
      EXPECT_EQ(raised, 0) << f.name;
      // Infinite arguments too, except exp(+inf) = +inf, which is exact.
      std::feclearexcept(FE_ALL_EXCEPT);
      (void)Evaluate(kernel, {INFINITY, -INFINITY});
      EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0) << f.name << " of infinities";
      (void)y;
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace

// activation_accuracy_sweep.cpp - every float through the fp32 EXP, SIGMOID, SOFTPLUS and TANH kernels, against a
// correctly rounded reference, SLEEF's float routines and the kernels' previous SLEEF double routines.
//
//   build-<name>/bench/activation_accuracy_sweep [--threads N] [--functions exp,sigmoid,softplus,tanh]
//                                                [--step K]
//
// For each function and each of the 2^32 float bit patterns (every K-th
// with --step K) the program
//   - evaluates the library's function in every form it has: the scalar
//     reference form of activation_math.h, the baseline kernel (SSE2) and,
//     where the processor has them, the AVX and FMA path kernels; all must
//     give the same bits (NaN results: any NaN);
//   - forms the correctly rounded float of the true value: the long double
//     functions of the C library, and where their result lies within 2^-56
//     relative of a float rounding boundary the __float128 functions of
//     libquadmath (113 bits) decide;
//   - counts how far each candidate lies from it: the library's function,
//     SLEEF's 1-ulp float routines (Sleef_expf_u10 and Sleef_tanhf_u10; the
//     sigmoid and softplus composed of them in float, as a user would) and
//     the previous fp32 kernels (SLEEF's SSE2 double routines rounded to
//     float: tanh 3.5 ulp, exp 1 ulp, sigmoid 1 / (exp(-x) + 1), softplus
//     log(exp(x) + 1)).
// A float counts as unsaturated when its correctly rounded result is not a
// limit of the function (exp: 0, inf; sigmoid: 0, 1; softplus: 0, x
// itself; tanh: -1, 1). The exit status is 0 when every form agrees and
// every result of the library lies within one float ulp of the correctly
// rounded value, else 1. This is a one-off check, not part of the test
// suite (the suite checks a dense sample: tests/zorva_core/mlp/activation_math_test.cpp).
// A full run takes about 5,500 CPU seconds (23 minutes on 6 threads).
#include <quadmath.h>
#include <sleef.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/activation_math.h"

namespace {

using zorva::activation_math::OpsScalar;

enum Function { kExp = 0, kSigmoid, kSoftplus, kTanh, kFunctionCount };
const char* const kFunctionNames[] = {"exp", "sigmoid", "softplus", "tanh"};
const uint32_t kCodes[] = {ACT_FN_EXP, ACT_FN_SIGMOID, ACT_FN_SOFTPLUS, ACT_FN_TANH};

// ---- references --------------------------------------------------------------

long double ReferenceLong(Function f, float x) {
  const long double v = x;
  switch (f) {
    case kExp: return expl(v);
    case kSigmoid: return 1.0L / (1.0L + expl(-v));
    case kSoftplus: return v > 0 ? v + log1pl(expl(-v)) : log1pl(expl(v));
    default: return tanhl(v);
  }
}

__float128 ReferenceQuad(Function f, float x) {
  const __float128 v = x;
  switch (f) {
    case kExp: return expq(v);
    case kSigmoid: return 1 / (1 + expq(-v));
    case kSoftplus: return v > 0 ? v + log1pq(expq(-v)) : log1pq(expq(v));
    default: return tanhq(v);
  }
}

// The float distance between two finite floats of the same sign or zero.
int64_t Ordinal(float v) {
  int32_t i;
  std::memcpy(&i, &v, sizeof i);
  return i < 0 ? -int64_t(i & 0x7FFFFFFF) : int64_t(i);
}

// True when r lies within `margin` (relative) of the midpoint between two
// neighbouring floats, so that a reference with that much error may round
// either way.
template <typename T>
bool NearBoundary(T r, double margin) {
  const float lo = static_cast<float>(r);
  if (std::isinf(lo) || r == 0) return false;
  const float other = static_cast<T>(lo) < r ? std::nextafter(lo, INFINITY) : std::nextafter(lo, -INFINITY);
  const T mid = (static_cast<T>(lo) + static_cast<T>(other)) / 2;
  const T d = r > mid ? r - mid : mid - r;
  const T scale = r > 0 ? r : -r;
  return d <= scale * static_cast<T>(margin);
}

struct Reference {
  float rounded;  // the correctly rounded float
  long double exact;
  bool quad;  // decided by __float128
};

Reference CorrectlyRounded(Function f, float x) {
  const long double r = ReferenceLong(f, x);
  if (!NearBoundary(r, 0x1p-56)) return {static_cast<float>(r), r, false};
  const __float128 q = ReferenceQuad(f, x);
  return {static_cast<float>(q), static_cast<long double>(q), true};
}

// ---- candidates ------------------------------------------------------------------

double OwnScalar(Function f, double x) {
  using namespace zorva::activation_math;
  switch (f) {
    case kExp: return Exp<OpsScalar>(x);
    case kSigmoid: return Sigmoid<OpsScalar>(x);
    case kSoftplus: return Softplus<OpsScalar>(x);
    default: return Tanh<OpsScalar>(x);
  }
}

float SleefFloat(Function f, float x) {
  switch (f) {
    case kExp: return Sleef_expf_u10(x);
    case kSigmoid: return 1.0f / (1.0f + Sleef_expf_u10(-x));
    case kSoftplus: return x > 0 ? x + Sleef_log1pf_u10(Sleef_expf_u10(-x)) : Sleef_log1pf_u10(Sleef_expf_u10(x));
    default: return Sleef_tanhf_u10(x);
  }
}

double SleefDouble1(double (*fn)(__m128d), double x) { return fn(_mm_set1_pd(x)); }
double ExpD(__m128d x) { return _mm_cvtsd_f64(Sleef_expd2_u10sse2(x)); }
double LogD(__m128d x) { return _mm_cvtsd_f64(Sleef_logd2_u10sse2(x)); }
double TanhD35(__m128d x) { return _mm_cvtsd_f64(Sleef_tanhd2_u35sse2(x)); }

// What the fp32 kernels computed before they had their own functions.
float Previous(Function f, float x) {
  switch (f) {
    case kExp: return static_cast<float>(SleefDouble1(ExpD, x));
    case kSigmoid: return static_cast<float>(1.0 / (SleefDouble1(ExpD, -double(x)) + 1.0));
    case kSoftplus: {
      const double e = SleefDouble1(ExpD, x);
      return static_cast<float>(e == HUGE_VAL ? double(x) : SleefDouble1(LogD, e + 1.0));
    }
    default: return static_cast<float>(SleefDouble1(TanhD35, x));
  }
}

// ---- statistics --------------------------------------------------------------------

struct Tally {
  uint64_t checked = 0, exact = 0, oneUlp = 0, beyond = 0;
  double maxUlps = 0;  // distance from the true value, in ulps of the correctly rounded float
  float worstX = 0;
  void Add(float got, const Reference& ref, float x) {
    ++checked;
    if (std::isnan(got) || std::isnan(ref.rounded)) {
      if (std::isnan(got) != std::isnan(ref.rounded)) {
        ++beyond;
        worstX = x;
        maxUlps = INFINITY;
      } else {
        ++exact;
      }
      return;
    }
    const int64_t d = std::llabs(Ordinal(got) - Ordinal(ref.rounded));
    if (got == ref.rounded) {
      ++exact;
    } else if (d == 1) {
      ++oneUlp;
    } else {
      ++beyond;
    }
    if (std::isinf(ref.rounded) || std::isinf(got)) {
      if (got != ref.rounded && maxUlps < INFINITY) {
        maxUlps = INFINITY;
        worstX = x;
      }
      return;
    }
    const float a = std::fabs(ref.rounded);
    const double ulp =
        a >= FLT_MIN ? double(std::nextafter(a, INFINITY)) - double(a) : double(std::ldexp(1.0f, -149));
    const double e = double(std::fabs(static_cast<long double>(got) - ref.exact)) / ulp;
    if (e > maxUlps) {
      maxUlps = e;
      worstX = x;
    }
  }
  void Merge(const Tally& o) {
    checked += o.checked;
    exact += o.exact;
    oneUlp += o.oneUlp;
    beyond += o.beyond;
    if (o.maxUlps > maxUlps) {
      maxUlps = o.maxUlps;
      worstX = o.worstX;
    }
  }
};

enum Candidate { kOwn = 0, kSleef, kPrevious, kCandidateCount };
const char* const kCandidateNames[] = {"zorva", "SLEEF float u10", "previous kernels"};

struct Result {
  Tally all[kCandidateCount], unsaturated[kCandidateCount];
  uint64_t formMismatches = 0, quadDecided = 0;
  float firstMismatch = 0;
  void Merge(const Result& o) {
    for (int c = 0; c < kCandidateCount; ++c) {
      all[c].Merge(o.all[c]);
      unsaturated[c].Merge(o.unsaturated[c]);
    }
    if (formMismatches == 0 && o.formMismatches > 0) firstMismatch = o.firstMismatch;
    formMismatches += o.formMismatches;
    quadDecided += o.quadDecided;
  }
};

bool Saturated(Function f, float x, float rounded) {
  switch (f) {
    case kExp: return rounded == 0 || std::isinf(rounded);
    case kSigmoid: return rounded == 0 || rounded == 1;
    case kSoftplus: return rounded == 0 || (x > 0 && rounded == x);
    default: return rounded == 1 || rounded == -1;
  }
}

bool SameResult(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// One chunk of consecutive bit patterns through every form, then checked.
constexpr uint32_t kChunk = 1u << 16;

void RunChunk(Function f, uint64_t first, uint32_t count, uint64_t step, const zorva::ActivationKernelFP32* kernels,
              int numKernels, Result& result) {
  // Rows padded to whole 64-byte lines, 64-byte aligned, with a padded row
  // table: the layout the kernels expect.
  alignas(64) static thread_local float x[kChunk], y[4][kChunk];
  float* xRows[16];
  float* yRows[4][16];
  for (int i = 0; i < 16; ++i) {
    xRows[i] = x;
    for (int k = 0; k < 4; ++k) yRows[k][i] = y[k];
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bits = static_cast<uint32_t>(first + i * step);
    std::memcpy(&x[i], &bits, sizeof bits);
  }
  for (int k = 0; k < numKernels; ++k) {
    kernels[k](zorva::MatrixRowsFP32{xRows, 1, count}, zorva::MatrixRowsFP32{yRows[k], 1, count});
  }
  for (uint32_t i = 0; i < count; ++i) {
    const float own = y[0][i];
    bool same = SameResult(own, static_cast<float>(OwnScalar(f, x[i])));
    for (int k = 1; k < numKernels; ++k) same = same && SameResult(own, y[k][i]);
    if (!same) {
      if (result.formMismatches == 0) result.firstMismatch = x[i];
      ++result.formMismatches;
    }
    if (std::isnan(x[i])) {
      // NaN in, NaN out; no reference needed.
      const Reference nan{x[i], 0, false};
      result.all[kOwn].Add(own, nan, x[i]);
      continue;
    }
    const Reference ref = CorrectlyRounded(f, x[i]);
    if (ref.quad) ++result.quadDecided;
    const float candidates[kCandidateCount] = {own, SleefFloat(f, x[i]), Previous(f, x[i])};
    const bool unsaturated = !Saturated(f, x[i], ref.rounded);
    for (int c = 0; c < kCandidateCount; ++c) {
      result.all[c].Add(candidates[c], ref, x[i]);
      if (unsaturated) result.unsaturated[c].Add(candidates[c], ref, x[i]);
    }
  }
}

void PrintTally(const char* scope, const char* name, const Tally& t) {
  if (t.checked == 0) return;
  std::printf("  %-12s %-17s %11llu  %9.5f%%  %10llu  %6llu  %9.4f  (x = %a)\n", scope, name,
              static_cast<unsigned long long>(t.checked), 100.0 * double(t.exact) / double(t.checked),
              static_cast<unsigned long long>(t.oneUlp), static_cast<unsigned long long>(t.beyond), t.maxUlps,
              double(t.worstX));
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
  uint64_t step = 1;
  std::vector<Function> functions = {kExp, kSigmoid, kSoftplus, kTanh};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--threads") {
      threads = static_cast<unsigned>(std::max(1, std::atoi(value.c_str())));
    } else if (key == "--step") {
      step = static_cast<uint64_t>(std::max(1, std::atoi(value.c_str())));
    } else if (key == "--functions") {
      functions.clear();
      for (int f = 0; f < kFunctionCount; ++f) {
        if (value.find(kFunctionNames[f]) != std::string::npos) functions.push_back(Function(f));
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  const bool avx = __builtin_cpu_supports("avx");
  const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  std::printf("forms compared: scalar, baseline (SSE2)%s%s; %u threads; every %llu-th float\n",
              avx ? ", AVX" : "", fma ? ", FMA path (AVX2)" : "", threads, static_cast<unsigned long long>(step));
  bool ok = true;
  for (Function f : functions) {
    zorva::ActivationKernelFP32 kernels[3];
    int numKernels = 0;
    kernels[numKernels++] = zorva::GetActFnImplementationFP32(kCodes[f]);
    if (avx) kernels[numKernels++] = zorva::GetActFnImplementationFP32AVX(kCodes[f]);
    if (fma) kernels[numKernels++] = zorva::GetActFnImplementationFP32FMA(kCodes[f]);
    const uint64_t total = (uint64_t(1) << 32) / step;
    const uint64_t chunks = (total + kChunk - 1) / kChunk;
    std::atomic<uint64_t> next{0};
    Result result;
    std::mutex lock;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        Result mine;
        for (uint64_t c = next++; c < chunks; c = next++) {
          const uint64_t begin = c * kChunk;
          const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunk, total - begin));
          RunChunk(f, begin * step, count, step, kernels, numKernels, mine);
        }
        std::lock_guard<std::mutex> hold(lock);
        result.Merge(mine);
      });
    }
    for (auto& t : pool) t.join();
    std::printf("\n%s: %llu floats; forms disagree on %llu%s; %llu references decided in __float128\n",
                kFunctionNames[f], static_cast<unsigned long long>(result.all[kOwn].checked),
                static_cast<unsigned long long>(result.formMismatches),
                result.formMismatches ? (" (first x = " + std::to_string(result.firstMismatch) + ")").c_str() : "",
                static_cast<unsigned long long>(result.quadDecided));
    std::printf("  %-12s %-17s %11s  %10s  %10s  %6s  %9s\n", "floats", "candidate", "checked", "correct",
                "1 ulp off", ">1 ulp", "max ulps");
    for (int c = 0; c < kCandidateCount; ++c) PrintTally("unsaturated", kCandidateNames[c], result.unsaturated[c]);
    for (int c = 0; c < kCandidateCount; ++c) PrintTally("all", kCandidateNames[c], result.all[c]);
    ok = ok && result.formMismatches == 0 && result.all[kOwn].beyond == 0;
  }
  std::printf("\nmax ulps: largest distance of a result from the true value, in ulps of the correctly rounded "
              "float.\n%s\n",
              ok ? "PASS: every form agrees, every result within one float ulp of the correctly rounded value."
                 : "FAIL");
  return ok ? 0 : 1;
}

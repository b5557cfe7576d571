// fma_peak.cpp - the FMA peak loop (its only function carries the AVX2/FMA target).
#include "fma_peak.h"

#include <immintrin.h>

namespace zorva_bench {
namespace {

// Independent accumulators per step: more than the FMA latency times the
// FMA units of current cores (4 x 2), and with the two constants within the
// 16 vector registers, so nothing spills.
constexpr int kChains = 12;

template <typename V, V (*Fma)(V, V, V), V (*Set)(double), V (*Add)(V, V)>
__attribute__((target("avx2,fma"))) inline double Loop(uint64_t iterations, double (*Sum)(V)) {
  V acc[kChains];
  for (int c = 0; c < kChains; ++c) acc[c] = Set(1.0 + c * 1e-3);
  // Multiplier and addend close to 1 and 0, so the values stay finite and normal.
  const V a = Set(0.999999), b = Set(1e-7);
  for (uint64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 12
    for (int c = 0; c < kChains; ++c) acc[c] = Fma(acc[c], a, b);
  }
  V total = acc[0];
  for (int c = 1; c < kChains; ++c) total = Add(total, acc[c]);
  return Sum(total);
}

__attribute__((target("avx2,fma"))) __m256 FmaPs(__m256 x, __m256 a, __m256 b) { return _mm256_fmadd_ps(x, a, b); }
__attribute__((target("avx2,fma"))) __m256d FmaPd(__m256d x, __m256d a, __m256d b) {
  return _mm256_fmadd_pd(x, a, b);
}
__attribute__((target("avx2,fma"))) __m256 SetPs(double v) { return _mm256_set1_ps(static_cast<float>(v)); }
__attribute__((target("avx2,fma"))) __m256d SetPd(double v) { return _mm256_set1_pd(v); }
__attribute__((target("avx2,fma"))) __m256 AddPs(__m256 x, __m256 y) { return _mm256_add_ps(x, y); }
__attribute__((target("avx2,fma"))) __m256d AddPd(__m256d x, __m256d y) { return _mm256_add_pd(x, y); }
__attribute__((target("avx2,fma"))) double SumPs(__m256 v) {
  float t[8];
  _mm256_storeu_ps(t, v);
  double s = 0;
  for (float f : t) s += f;
  return s;
}
__attribute__((target("avx2,fma"))) double SumPd(__m256d v) {
  double t[4];
  _mm256_storeu_pd(t, v);
  return t[0] + t[1] + t[2] + t[3];
}

}  // namespace

__attribute__((target("avx2,fma"))) double RunFmaPeakLoop(bool fp64, uint64_t iterations) {
  const double r = fp64 ? Loop<__m256d, FmaPd, SetPd, AddPd>(iterations, SumPd)
                        : Loop<__m256, FmaPs, SetPs, AddPs>(iterations, SumPs);
  _mm256_zeroupper();
  return r;
}

double FmaPeakFlopsPerIteration(bool fp64) { return kChains * (fp64 ? 4 : 8) * 2.0; }

}  // namespace zorva_bench

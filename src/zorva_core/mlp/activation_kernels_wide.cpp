// activation_kernels_wide.cpp - the kernel sets of the AVX, FMA and AVX-512F paths: fp64 TANH, EXP, SIGMOID and RELU
// four or eight doubles at a time, and the fp32 kernels' wide forms.
//
// The fp64 wide forms call SLEEF's AVX and AVX-512F routines that use no
// fused multiply-add ("avx", "avx512fnofma"): they evaluate the same
// sequence of correctly rounded operations as the SSE2 routines of the
// baseline kernels, only on more lanes, so every result is bit-identical to
// the baseline kernel (the tests compare them). A row's last few elements
// are evaluated in a full vector padded with copies of the last element, so
// no lane ever computes on a value outside the row. Every function carries
// its own target attribute and has internal linkage; the getters are
// baseline. The fp32 EXP, SIGMOID, SOFTPLUS and TANH kernels come from the
// AVX and AVX2 tables of activation_math.h (the AVX-512F set takes the AVX2
// ones: the fp32 results are bit-identical on every path either way).
#include <immintrin.h>
#include <sleef.h>

#include <cstdint>
#include <cstring>

#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/activation_math.h"

// GCC 12 warns falsely inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// sleef.h declares its AVX and AVX-512F routines only when the whole unit is
// compiled for those extensions; this unit stays baseline, so the few it
// calls are declared here (only target functions below call them). The
// declarations carry the extension too, so every compiler agrees on how the
// vector arguments are passed.
extern "C" {
__m256d Sleef_expd4_u10avx(__m256d) __attribute__((const, target("avx")));
__m256d Sleef_tanhd4_u10avx(__m256d) __attribute__((const, target("avx")));
__m512d Sleef_expd8_u10avx512fnofma(__m512d) __attribute__((const, target("avx512f")));
__m512d Sleef_tanhd8_u10avx512fnofma(__m512d) __attribute__((const, target("avx512f")));
}

#define ZORVA_AVX __attribute__((target("avx")))
#define ZORVA_AVX512 __attribute__((target("avx512f,avx2,avx")))

namespace zorva {
namespace {

using activation_math::ShapesFit;

// ---- the elementary functions ------------------------------------------------------

struct Avx {
  typedef __m256d V;
};
struct Avx512 {
  typedef __m512d V;
};

struct FnExp {
  static ZORVA_AVX __m256d Apply(__m256d x) { return Sleef_expd4_u10avx(x); }
  static ZORVA_AVX512 __m512d Apply(__m512d x) { return Sleef_expd8_u10avx512fnofma(x); }
};
struct FnTanh {
  static ZORVA_AVX __m256d Apply(__m256d x) { return Sleef_tanhd4_u10avx(x); }
  static ZORVA_AVX512 __m512d Apply(__m512d x) { return Sleef_tanhd8_u10avx512fnofma(x); }
};
// 1 / (exp(-x) + 1)
struct FnSigmoid {
  static ZORVA_AVX __m256d Apply(__m256d x) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d e = Sleef_expd4_u10avx(_mm256_xor_pd(x, _mm256_set1_pd(-0.0)));
    return _mm256_div_pd(one, _mm256_add_pd(e, one));
  }
  static ZORVA_AVX512 __m512d Apply(__m512d x) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d e = Sleef_expd8_u10avx512fnofma(
        _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(INT64_MIN))));
    return _mm512_div_pd(one, _mm512_add_pd(e, one));
  }
};

// ---- rows --------------------------------------------------------------------------

template <typename F>
ZORVA_AVX void MapRowAvx(const double* x, double* y, uint32_t n) {
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) _mm256_storeu_pd(y + j, F::Apply(_mm256_loadu_pd(x + j)));
  if (j < n) {
    double t[4];
    for (uint32_t k = 0; k < 4; ++k) t[k] = x[j + k < n ? j + k : n - 1];
    _mm256_storeu_pd(t, F::Apply(_mm256_loadu_pd(t)));
    std::memcpy(y + j, t, sizeof(double) * (n - j));
  }
}

template <typename F>
ZORVA_AVX512 void MapRowAvx512(const double* x, double* y, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) _mm512_storeu_pd(y + j, F::Apply(_mm512_loadu_pd(x + j)));
  if (j < n) {
    double t[8];
    for (uint32_t k = 0; k < 8; ++k) t[k] = x[j + k < n ? j + k : n - 1];
    _mm512_storeu_pd(t, F::Apply(_mm512_loadu_pd(t)));
    std::memcpy(y + j, t, sizeof(double) * (n - j));
  }
}

template <typename F, typename M>
ZORVA_AVX bool MapKernelAvx(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  for (uint32_t r = 0; r < pre.numRows; ++r) MapRowAvx<F>(pre.rows[r], act.rows[r], pre.numColumns);
  _mm256_zeroupper();
  return true;
}

template <typename F, typename M>
ZORVA_AVX512 bool MapKernelAvx512(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  for (uint32_t r = 0; r < pre.numRows; ++r) MapRowAvx512<F>(pre.rows[r], act.rows[r], pre.numColumns);
  _mm256_zeroupper();
  return true;
}

// RELU: 0 when x < 0, else x (NaN and -0 pass), as the baseline kernel.
ZORVA_AVX512 bool ReluFP32Avx512(MatrixRowsFP32 pre, MatrixRowsFP32 act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  const __m512 zero = _mm512_setzero_ps();
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const float* x = pre.rows[r];
    float* y = act.rows[r];
    uint32_t j = 0;
    for (; j + 16 <= n; j += 16) {
      const __m512 v = _mm512_loadu_ps(x + j);
      _mm512_storeu_ps(y + j, _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), zero));
    }
    if (j < n) {
      const __mmask16 m = static_cast<__mmask16>((1u << (n - j)) - 1);
      const __m512 v = _mm512_maskz_loadu_ps(m, x + j);
      _mm512_mask_storeu_ps(y + j, m, _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), zero));
    }
  }
  _mm256_zeroupper();
  return true;
}

ZORVA_AVX512 bool ReluFP64Avx512(MatrixRowsFP64 pre, MatrixRowsFP64 act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  const __m512d zero = _mm512_setzero_pd();
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const double* x = pre.rows[r];
    double* y = act.rows[r];
    uint32_t j = 0;
    for (; j + 8 <= n; j += 8) {
      const __m512d v = _mm512_loadu_pd(x + j);
      _mm512_storeu_pd(y + j, _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, zero, _CMP_LT_OQ), zero));
    }
    if (j < n) {
      const __mmask8 m = static_cast<__mmask8>((1u << (n - j)) - 1);
      const __m512d v = _mm512_maskz_loadu_pd(m, x + j);
      _mm512_mask_storeu_pd(y + j, m, _mm512_mask_mov_pd(v, _mm512_cmp_pd_mask(v, zero, _CMP_LT_OQ), zero));
    }
  }
  _mm256_zeroupper();
  return true;
}

// The fp32 kernels of one of the tables for its four codes, else null.
ActivationKernelFP32 Fp32MathKernel(const Fp32MathKernels& table, uint32_t activationFunction) {
  switch (activationFunction) {
    case ACT_FN_EXP:
      return table.exp;
    case ACT_FN_SIGMOID:
      return table.sigmoid;
    case ACT_FN_SOFTPLUS:
      return table.softplus;
    case ACT_FN_TANH:
      return table.tanh;
    default:
      return nullptr;
  }
}

}  // namespace

ActivationKernelFP32 GetActFnImplementationFP32AVX(uint32_t activationFunction) {
  const ActivationKernelFP32 wide = Fp32MathKernel(kFp32MathKernelsAVX, activationFunction);
  return wide != nullptr ? wide : GetActFnImplementationFP32(activationFunction);
}

ActivationKernelFP32 GetActFnImplementationFP32FMA(uint32_t activationFunction) {
  const ActivationKernelFP32 wide = Fp32MathKernel(kFp32MathKernelsAVX2, activationFunction);
  return wide != nullptr ? wide : GetActFnImplementationFP32(activationFunction);
}

ActivationKernelFP64 GetActFnImplementationFP64AVX(uint32_t activationFunction) {
  switch (activationFunction) {
    case ACT_FN_EXP:
      return &MapKernelAvx<FnExp, MatrixRowsFP64>;
    case ACT_FN_SIGMOID:
      return &MapKernelAvx<FnSigmoid, MatrixRowsFP64>;
    case ACT_FN_TANH:
      return &MapKernelAvx<FnTanh, MatrixRowsFP64>;
    default:
      return GetActFnImplementationFP64(activationFunction);
  }
}

ActivationKernelFP32 GetActFnImplementationFP32AVX512(uint32_t activationFunction) {
  return activationFunction == ACT_FN_RELU ? &ReluFP32Avx512 : GetActFnImplementationFP32FMA(activationFunction);
}

ActivationKernelFP64 GetActFnImplementationFP64AVX512(uint32_t activationFunction) {
  switch (activationFunction) {
    case ACT_FN_EXP:
      return &MapKernelAvx512<FnExp, MatrixRowsFP64>;
    case ACT_FN_RELU:
      return &ReluFP64Avx512;
    case ACT_FN_SIGMOID:
      return &MapKernelAvx512<FnSigmoid, MatrixRowsFP64>;
    case ACT_FN_TANH:
      return &MapKernelAvx512<FnTanh, MatrixRowsFP64>;
    default:
      return GetActFnImplementationFP64(activationFunction);
  }
}

}  // namespace zorva

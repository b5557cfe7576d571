// activation_kernels.cpp - the MLP activation kernels, shared by every code path.
#include "zorva_core/mlp/activation_kernels.h"

#include <emmintrin.h>
#include <sleef.h>

#include <cmath>
#include <cstring>

#include "zorva_core/mlp/activation_math.h"

namespace zorva {
namespace {

// ---- the fp64 kernels' elementary functions, two doubles at a time ---------
// Only the SSE2 variants of SLEEF: they run on any x86-64 and, unlike a
// dispatching variant or the C library (whose routines switch to fused
// multiply-add on processors that have it), give the same bits everywhere.

struct FnCos {
  static __m128d Apply(__m128d x) { return Sleef_cosd2_u10sse2(x); }
};
struct FnSin {
  static __m128d Apply(__m128d x) { return Sleef_sind2_u10sse2(x); }
};
struct FnExp {
  static __m128d Apply(__m128d x) { return Sleef_expd2_u10sse2(x); }
};
struct FnTanh {
  static __m128d Apply(__m128d x) { return Sleef_tanhd2_u10sse2(x); }
};
// The fp32 COS and SIN kernels round every result to float, where the
// 3.5-ulp double routines give the same float as the 1-ulp ones except
// within a few double ulps of a rounding boundary (about one value in 10^8),
// at a third of the cost.
struct FnCos35 {
  static __m128d Apply(__m128d x) { return Sleef_cosd2_u35sse2(x); }
};
struct FnSin35 {
  static __m128d Apply(__m128d x) { return Sleef_sind2_u35sse2(x); }
};
// 1 / (exp(-x) + 1)
struct FnSigmoid {
  static __m128d Apply(__m128d x) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d e = Sleef_expd2_u10sse2(_mm_xor_pd(x, _mm_set1_pd(-0.0)));
    return _mm_div_pd(one, _mm_add_pd(e, one));
  }
};
// log(exp(x) + 1). Where exp(x) overflows (x above about 709.78) the formula
// would give infinity for a finite input; there log(exp(x) + 1) equals x to
// far below one ulp, so x is the result.
struct FnSoftplus {
  static __m128d Apply(__m128d x) {
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d e = Sleef_expd2_u10sse2(x);
    const __m128d y = Sleef_logd2_u10sse2(_mm_add_pd(e, one));
    const __m128d overflow = _mm_cmpeq_pd(e, _mm_set1_pd(HUGE_VAL));
    return _mm_or_pd(_mm_and_pd(overflow, x), _mm_andnot_pd(overflow, y));
  }
};
// x / (|x| + 1)
struct FnSoftsign {
  static __m128d Apply(__m128d x) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    return _mm_div_pd(x, _mm_add_pd(magnitude, _mm_set1_pd(1.0)));
  }
};

double ExpScalar(double x) { return _mm_cvtsd_f64(Sleef_expd2_u10sse2(_mm_set1_pd(x))); }
double LogScalar(double x) { return _mm_cvtsd_f64(Sleef_logd2_u10sse2(_mm_set1_pd(x))); }

// ---- row drivers -----------------------------------------------------------

using activation_math::ShapesFit;

// A lone last element is evaluated in both lanes, so no lane ever computes
// on a value that is not in the row (and raises no flag of its own).
template <typename F>
void MapRow(const double* x, double* y, uint32_t n) {
  uint32_t j = 0;
  for (; j + 2 <= n; j += 2) _mm_storeu_pd(y + j, F::Apply(_mm_loadu_pd(x + j)));
  if (j < n) _mm_store_sd(y + j, F::Apply(_mm_set1_pd(x[j])));
}

// fp32: widen to double, evaluate, round back to float.
template <typename F>
void MapRow(const float* x, float* y, uint32_t n) {
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128 v = _mm_loadu_ps(x + j);
    const __m128 lo = _mm_cvtpd_ps(F::Apply(_mm_cvtps_pd(v)));
    const __m128 hi = _mm_cvtpd_ps(F::Apply(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
    _mm_storeu_ps(y + j, _mm_movelh_ps(lo, hi));
  }
  for (; j + 2 <= n; j += 2) {
    const __m128 v = _mm_cvtpd_ps(F::Apply(_mm_set_pd(x[j + 1], x[j])));
    _mm_store_ss(y + j, v);
    _mm_store_ss(y + j + 1, _mm_shuffle_ps(v, v, 1));
  }
  if (j < n) _mm_store_ss(y + j, _mm_cvtpd_ps(F::Apply(_mm_set1_pd(x[j]))));
}

template <typename F, typename M>
bool MapKernel(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  for (uint32_t r = 0; r < pre.numRows; ++r) MapRow<F>(pre.rows[r], act.rows[r], pre.numColumns);
  return true;
}

// ---- exact element-wise functions, in T --------------------------------------

template <typename T>
struct Abs {
  static T Apply(T x) { return std::fabs(x); }
};
template <typename T>
struct Relu {
  static T Apply(T x) { return x < T(0) ? T(0) : x; }
};
template <typename T>
struct Sign {
  static T Apply(T x) { return x > T(0) ? T(1) : (x < T(0) ? T(-1) : T(0)); }
};

template <typename Op, typename T, typename M>
bool ExactKernel(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const T* x = pre.rows[r];
    T* y = act.rows[r];
    for (uint32_t j = 0; j < n; ++j) y[j] = Op::Apply(x[j]);
  }
  return true;
}

// RELU and ABS are the common hidden-layer choices: four floats or two
// doubles per step. Same results as the scalar forms, signed zeros and NaN
// payloads included.
bool ReluFP32(MatrixRowsFP32 pre, MatrixRowsFP32 act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  const __m128 zero = _mm_setzero_ps();
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const float* x = pre.rows[r];
    float* y = act.rows[r];
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const __m128 v = _mm_loadu_ps(x + j);
      _mm_storeu_ps(y + j, _mm_andnot_ps(_mm_cmplt_ps(v, zero), v));
    }
    for (; j < n; ++j) y[j] = Relu<float>::Apply(x[j]);
  }
  return true;
}

bool ReluFP64(MatrixRowsFP64 pre, MatrixRowsFP64 act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  const __m128d zero = _mm_setzero_pd();
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const double* x = pre.rows[r];
    double* y = act.rows[r];
    uint32_t j = 0;
    for (; j + 2 <= n; j += 2) {
      const __m128d v = _mm_loadu_pd(x + j);
      _mm_storeu_pd(y + j, _mm_andnot_pd(_mm_cmplt_pd(v, zero), v));
    }
    for (; j < n; ++j) y[j] = Relu<double>::Apply(x[j]);
  }
  return true;
}

template <typename T, typename M>
bool IdentityKernel(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    if (act.rows[r] != pre.rows[r] && pre.numColumns > 0) {
      std::memmove(act.rows[r], pre.rows[r], sizeof(T) * pre.numColumns);
    }
  }
  return true;
}

// ---- row-wise functions ------------------------------------------------------

template <typename T>
T RowMaximum(const T* x, uint32_t n) {
  T m = x[0];
  for (uint32_t j = 1; j < n; ++j) {
    if (x[j] > m) m = x[j];
  }
  return m;
}

void ExpOfDifferences(const double* x, double m, double* e, uint32_t n) {
  const __m128d mv = _mm_set1_pd(m);
  uint32_t j = 0;
  for (; j + 2 <= n; j += 2) _mm_storeu_pd(e + j, FnExp::Apply(_mm_sub_pd(_mm_loadu_pd(x + j), mv)));
  if (j < n) e[j] = ExpScalar(x[j] - m);
}

void ExpOfDifferences(const float* x, float m, float* e, uint32_t n) {
  uint32_t j = 0;
  for (; j + 2 <= n; j += 2) {
    const float d0 = x[j] - m;
    const float d1 = x[j + 1] - m;
    const __m128d v = FnExp::Apply(_mm_set_pd(d1, d0));
    e[j] = static_cast<float>(_mm_cvtsd_f64(v));
    e[j + 1] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
  }
  if (j < n) e[j] = static_cast<float>(ExpScalar(static_cast<double>(x[j] - m)));
}

template <typename T, typename M>
bool SoftmaxKernel(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  if (n == 0) return true;
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const T* x = pre.rows[r];
    T* y = act.rows[r];
    const T m = RowMaximum(x, n);
    ExpOfDifferences(x, m, y, n);
    T s = 0;
    for (uint32_t j = 0; j < n; ++j) s = s + y[j];
    if (s > static_cast<T>(1e-4)) {
      const T inverse = T(1) / s;
      for (uint32_t j = 0; j < n; ++j) y[j] = inverse * y[j];
    }
  }
  return true;
}

template <typename T, typename M>
bool LogSoftmaxKernel(M pre, M act) {
  if (!ShapesFit(pre, act)) return false;
  const uint32_t n = pre.numColumns;
  if (n == 0) return true;
  for (uint32_t r = 0; r < pre.numRows; ++r) {
    const T* x = pre.rows[r];
    T* y = act.rows[r];
    const T m = RowMaximum(x, n);
    double s = 0.0;
    uint32_t k = 0;
    for (; k + 2 <= n; k += 2) {
      const T d0 = x[k] - m;
      const T d1 = x[k + 1] - m;
      const __m128d e = FnExp::Apply(_mm_set_pd(d1, d0));
      s = s + _mm_cvtsd_f64(e);
      s = s + _mm_cvtsd_f64(_mm_unpackhi_pd(e, e));
    }
    if (k < n) s = s + ExpScalar(static_cast<double>(x[k] - m));
    const T logSum = static_cast<T>(LogScalar(s));
    for (uint32_t j = 0; j < n; ++j) y[j] = (x[j] - m) - logSum;
  }
  return true;
}

// ---- tables, indexed by ActivationFunction code --------------------------------

const ActivationKernelFP32 kKernelsFP32[kActivationFunctionLast + 1] = {
    nullptr,
    &ExactKernel<Abs<float>, float, MatrixRowsFP32>,
    &MapKernel<FnCos35, MatrixRowsFP32>,
    &activation_math::MapKernelFP32<activation_math::OpsSse2, activation_math::ExpFn>,
    &IdentityKernel<float, MatrixRowsFP32>,
    &LogSoftmaxKernel<float, MatrixRowsFP32>,
    &ReluFP32,
    &ExactKernel<Sign<float>, float, MatrixRowsFP32>,
    &activation_math::MapKernelFP32<activation_math::OpsSse2, activation_math::SigmoidFn>,
    &MapKernel<FnSin35, MatrixRowsFP32>,
    &SoftmaxKernel<float, MatrixRowsFP32>,
    &activation_math::MapKernelFP32<activation_math::OpsSse2, activation_math::SoftplusFn>,
    &MapKernel<FnSoftsign, MatrixRowsFP32>,
    &activation_math::MapKernelFP32<activation_math::OpsSse2, activation_math::TanhFn>,
};

const ActivationKernelFP64 kKernelsFP64[kActivationFunctionLast + 1] = {
    nullptr,
    &ExactKernel<Abs<double>, double, MatrixRowsFP64>,
    &MapKernel<FnCos, MatrixRowsFP64>,
    &MapKernel<FnExp, MatrixRowsFP64>,
    &IdentityKernel<double, MatrixRowsFP64>,
    &LogSoftmaxKernel<double, MatrixRowsFP64>,
    &ReluFP64,
    &ExactKernel<Sign<double>, double, MatrixRowsFP64>,
    &MapKernel<FnSigmoid, MatrixRowsFP64>,
    &MapKernel<FnSin, MatrixRowsFP64>,
    &SoftmaxKernel<double, MatrixRowsFP64>,
    &MapKernel<FnSoftplus, MatrixRowsFP64>,
    &MapKernel<FnSoftsign, MatrixRowsFP64>,
    &MapKernel<FnTanh, MatrixRowsFP64>,
};

}  // namespace

ActivationKernelFP32 GetActFnImplementationFP32(uint32_t activationFunction) {
  return activationFunction >= 1 && activationFunction <= kActivationFunctionLast
             ? kKernelsFP32[activationFunction]
             : nullptr;
}

ActivationKernelFP64 GetActFnImplementationFP64(uint32_t activationFunction) {
  return activationFunction >= 1 && activationFunction <= kActivationFunctionLast
             ? kKernelsFP64[activationFunction]
             : nullptr;
}

}  // namespace zorva

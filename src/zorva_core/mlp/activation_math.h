// activation_math.h - the double-precision exp, sigmoid, softplus and tanh of the fp32 activation kernels.
//
// The fp32 EXP, SIGMOID, SOFTPLUS and TANH kernels widen each float to
// double, evaluate the function there and round the result to float. The
// functions below do that evaluation with plain IEEE-754 double operations
// (additions, subtractions, multiplications, divisions, minimum, maximum,
// sign-bit logic and one integer shift that builds a power of two) in one
// fixed order and without fused multiply-add, so every instruction set that
// evaluates them - the scalar form of the tests, SSE2, AVX, AVX2 - gives the
// same bits on every processor.
//
// Accuracy: exp works on a reduced argument f = a log2(e) - n (|f| <= 1/2)
// and a degree-9 polynomial for 2^f - 1 (minimax in its part beyond f ln2),
// log1p on a reduced argument s = f / (2 + f) (|s| <= 3 - 2 sqrt 2) and a
// degree-4 polynomial in s^2. Every double result lies within about 2^-41
// relative of the true value (rounding included), far inside the half float
// ulp that the rounding to float needs: each fp32 result is the correctly
// rounded float or, when the true value lies that close to a rounding
// boundary, its neighbour (22 to 75 of the 2^32 floats, depending on the
// function); checked over every float by
// bench/mlp/activation_accuracy_sweep.cpp. The polynomials are
// evaluated by Estrin's scheme (short dependency chains), kernels take four
// vectors at a time; both only to keep the pipelines full.
//
// Special values: +-0 keeps its sign through tanh; +-inf give exp 0 / inf,
// sigmoid 0 / 1, softplus 0 / inf, tanh -1 / 1; NaN gives NaN. Finite
// arguments raise no invalid-operation, division-by-zero or overflow
// exception of their own (only where the float result itself overflows);
// a NaN argument may raise invalid-operation.
//
// The algorithm templates take an operations class O (the vector type V, its
// lane count and the operations used below): OpsScalar (one double, the
// reference form of the tests), OpsSse2 (two lanes, baseline), and, in units
// compiled for AVX, OpsAvx (four lanes; its power of two is built on 128-bit
// halves unless AVX2 is there too). Everything except the kernel tables has
// internal linkage: each kernel translation unit instantiates the templates
// for its own instruction set, and no instance built with one set of target
// flags can be picked by the linker for another. The units must be compiled
// without contraction into fused multiply-add (-ffp-contract=off, as the
// whole build is), or the AVX2/FMA unit would give other bits.
#ifndef ZORVA_CORE_MLP_ACTIVATION_MATH_H
#define ZORVA_CORE_MLP_ACTIVATION_MATH_H

#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "zorva_core/mlp/activation_kernels.h"

namespace zorva {

// The four fp32 kernels built on the functions below, one table per
// instruction set (data only: reading a table runs no code of its set).
struct Fp32MathKernels {
  ActivationKernelFP32 exp, sigmoid, softplus, tanh;
};
extern const Fp32MathKernels kFp32MathKernelsAVX;   // needs AVX
extern const Fp32MathKernels kFp32MathKernelsAVX2;  // needs AVX2

namespace activation_math {
namespace {

#define ZORVA_MATH_INLINE __attribute__((always_inline)) inline

// ---- constants ------------------------------------------------------------------

// log2(e) in two parts. kLog2eHi has 29 significant bits, so its product
// with a float (24 bits) is exact in double.
constexpr double kLog2eHi = 0x1.7154765p+0;
constexpr double kLog2eLo = 0x1.5c17f0bbbe880p-31;
// 1.5 * 2^52 + 1023: adding it rounds a value below 2^50 in magnitude to
// an integer n and leaves n + 1023, the exponent field of 2^n, in the low
// bits of the sum's significand.
constexpr double kShifter = 0x1.80000000003ffp+52;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
// Exp arguments are clamped to this range: beyond it every float result is
// 0 or infinite, and inside it 2^n stays a normal double.
constexpr double kExpLow = -110.0;
constexpr double kExpHigh = 110.0;
// tanh(x) rounds to +-1 in float from |x| = 9.02 on.
constexpr double kTanhHigh = 10.0;
constexpr double kSqrt2Minus1 = 0x1.a827999fcef34p-2;
constexpr uint64_t kSignBit = 0x8000000000000000ull;

// 2^f - 1 = f ln2 + f^2 Q(f) on |f| <= 1/2: minimax Q of degree 7,
// |error| < 2.2e-13, so 2^f - 1 is within 1.6e-13 relative.
constexpr double kExp2Q[8] = {
    0x1.ebfbdff82a713p-3,  0x1.c6b08d7046346p-5,  0x1.3b2ab70ade774p-7,  0x1.5d87fe8dc204ap-10,
    0x1.4308c6f02120bp-13, 0x1.ffcb7a05c31fcp-17, 0x1.63b3176adc378p-20, 0x1.b6577070c4fd4p-24,
};
// log((1 + s) / (1 - s)) = 2s + s z h(z), z = s^2 <= (3 - 2 sqrt 2)^2:
// minimax h of degree 4, |error| < 7.2e-12, so the logarithm is within
// 1.1e-13 relative.
constexpr double kLogH[5] = {
    0x1.555555556527dp-1, 0x1.999998c8d3fd1p-2, 0x1.2493256193748p-2,
    0x1.c67a323609fddp-3, 0x1.8c979b8a48981p-3,
};

// ---- operations classes ---------------------------------------------------------

// One double: the reference form. Min and Max follow the SSE rule (the
// second operand when the comparison fails, so a NaN first operand is lost
// and a NaN second one kept), Greater gives an all-ones or all-zero mask.
struct OpsScalar {
  typedef double V;
  static constexpr uint32_t kLanes = 1;
  static ZORVA_MATH_INLINE uint64_t Bits(V v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  }
  static ZORVA_MATH_INLINE V FromBits(uint64_t b) {
    V v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  }
  static ZORVA_MATH_INLINE V Set(double c) { return c; }
  static ZORVA_MATH_INLINE V SetBits(uint64_t bits) { return FromBits(bits); }
  static ZORVA_MATH_INLINE V Add(V a, V b) { return a + b; }
  static ZORVA_MATH_INLINE V Sub(V a, V b) { return a - b; }
  static ZORVA_MATH_INLINE V Mul(V a, V b) { return a * b; }
  static ZORVA_MATH_INLINE V Div(V a, V b) { return a / b; }
  static ZORVA_MATH_INLINE V Min(V a, V b) { return a < b ? a : b; }
  static ZORVA_MATH_INLINE V Max(V a, V b) { return a > b ? a : b; }
  static ZORVA_MATH_INLINE V And(V a, V b) { return FromBits(Bits(a) & Bits(b)); }
  static ZORVA_MATH_INLINE V AndNot(V a, V b) { return FromBits(~Bits(a) & Bits(b)); }
  static ZORVA_MATH_INLINE V Or(V a, V b) { return FromBits(Bits(a) | Bits(b)); }
  static ZORVA_MATH_INLINE V Xor(V a, V b) { return FromBits(Bits(a) ^ Bits(b)); }
  static ZORVA_MATH_INLINE V Greater(V a, V b) { return FromBits(a > b ? ~uint64_t(0) : 0); }
  static ZORVA_MATH_INLINE V Select(V mask, V a, V b) { return Bits(mask) != 0 ? a : b; }
  static ZORVA_MATH_INLINE V Pow2(V t) { return FromBits(Bits(t) << 52); }
  static ZORVA_MATH_INLINE V LoadFloats(const float* p) { return static_cast<double>(*p); }
  static ZORVA_MATH_INLINE void StoreFloats(float* p, V v) { *p = static_cast<float>(v); }
};

// Two doubles (SSE2, baseline x86-64).
struct OpsSse2 {
  typedef __m128d V;
  static constexpr uint32_t kLanes = 2;
  static ZORVA_MATH_INLINE V Set(double c) { return _mm_set1_pd(c); }
  static ZORVA_MATH_INLINE V SetBits(uint64_t bits) { return _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(bits))); }
  static ZORVA_MATH_INLINE V Add(V a, V b) { return _mm_add_pd(a, b); }
  static ZORVA_MATH_INLINE V Sub(V a, V b) { return _mm_sub_pd(a, b); }
  static ZORVA_MATH_INLINE V Mul(V a, V b) { return _mm_mul_pd(a, b); }
  static ZORVA_MATH_INLINE V Div(V a, V b) { return _mm_div_pd(a, b); }
  static ZORVA_MATH_INLINE V Min(V a, V b) { return _mm_min_pd(a, b); }  // a < b ? a : b
  static ZORVA_MATH_INLINE V Max(V a, V b) { return _mm_max_pd(a, b); }  // a > b ? a : b
  static ZORVA_MATH_INLINE V And(V a, V b) { return _mm_and_pd(a, b); }
  static ZORVA_MATH_INLINE V AndNot(V a, V b) { return _mm_andnot_pd(a, b); }  // ~a & b
  static ZORVA_MATH_INLINE V Or(V a, V b) { return _mm_or_pd(a, b); }
  static ZORVA_MATH_INLINE V Xor(V a, V b) { return _mm_xor_pd(a, b); }
  static ZORVA_MATH_INLINE V Greater(V a, V b) { return _mm_cmpgt_pd(a, b); }
  static ZORVA_MATH_INLINE V Select(V mask, V a, V b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
  // 2^n from kShifter + n: n + 1023 moved into the exponent field.
  static ZORVA_MATH_INLINE V Pow2(V t) { return _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(t), 52)); }
  static ZORVA_MATH_INLINE V LoadFloats(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  }
  static ZORVA_MATH_INLINE void StoreFloats(float* p, V v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
  }
};

#if defined(__AVX__)
// Four doubles (AVX; AVX2 for the power of two where the unit has it).
struct OpsAvx {
  typedef __m256d V;
  static constexpr uint32_t kLanes = 4;
  static ZORVA_MATH_INLINE V Set(double c) { return _mm256_set1_pd(c); }
  static ZORVA_MATH_INLINE V SetBits(uint64_t bits) { return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(bits))); }
  static ZORVA_MATH_INLINE V Add(V a, V b) { return _mm256_add_pd(a, b); }
  static ZORVA_MATH_INLINE V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static ZORVA_MATH_INLINE V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static ZORVA_MATH_INLINE V Div(V a, V b) { return _mm256_div_pd(a, b); }
  static ZORVA_MATH_INLINE V Min(V a, V b) { return _mm256_min_pd(a, b); }
  static ZORVA_MATH_INLINE V Max(V a, V b) { return _mm256_max_pd(a, b); }
  static ZORVA_MATH_INLINE V And(V a, V b) { return _mm256_and_pd(a, b); }
  static ZORVA_MATH_INLINE V AndNot(V a, V b) { return _mm256_andnot_pd(a, b); }
  static ZORVA_MATH_INLINE V Or(V a, V b) { return _mm256_or_pd(a, b); }
  static ZORVA_MATH_INLINE V Xor(V a, V b) { return _mm256_xor_pd(a, b); }
  // The signalling predicate, as the SSE2 form's comparison.
  static ZORVA_MATH_INLINE V Greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
  static ZORVA_MATH_INLINE V Select(V mask, V a, V b) { return _mm256_blendv_pd(b, a, mask); }
  static ZORVA_MATH_INLINE V Pow2(V t) {
#if defined(__AVX2__)
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(t), 52));
#else
    const __m128d low = OpsSse2::Pow2(_mm256_castpd256_pd128(t));
    const __m128d high = OpsSse2::Pow2(_mm256_extractf128_pd(t, 1));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
#endif
  }
  static ZORVA_MATH_INLINE V LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static ZORVA_MATH_INLINE void StoreFloats(float* p, V v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
};
#endif

// Two vectors of O side by side: each operation applied to both, so that
// one instruction stream carries two independent chains and the
// processor's pipelines stay busy despite the long dependency chain of
// each function. The results are those of O, lane by lane.
template <class O>
struct OpsPair {
  struct V {
    typename O::V a, b;
  };
  static constexpr uint32_t kLanes = 2 * O::kLanes;
#define ZORVA_PAIR_UNARY(Name, T) \
  static ZORVA_MATH_INLINE V Name(T c) { return {O::Name(c), O::Name(c)}; }
#define ZORVA_PAIR_BINARY(Name) \
  static ZORVA_MATH_INLINE V Name(V x, V y) { return {O::Name(x.a, y.a), O::Name(x.b, y.b)}; }
  ZORVA_PAIR_UNARY(Set, double)
  ZORVA_PAIR_UNARY(SetBits, uint64_t)
  ZORVA_PAIR_BINARY(Add)
  ZORVA_PAIR_BINARY(Sub)
  ZORVA_PAIR_BINARY(Mul)
  ZORVA_PAIR_BINARY(Div)
  ZORVA_PAIR_BINARY(Min)
  ZORVA_PAIR_BINARY(Max)
  ZORVA_PAIR_BINARY(And)
  ZORVA_PAIR_BINARY(AndNot)
  ZORVA_PAIR_BINARY(Or)
  ZORVA_PAIR_BINARY(Xor)
  ZORVA_PAIR_BINARY(Greater)
#undef ZORVA_PAIR_UNARY
#undef ZORVA_PAIR_BINARY
  static ZORVA_MATH_INLINE V Select(V m, V x, V y) { return {O::Select(m.a, x.a, y.a), O::Select(m.b, x.b, y.b)}; }
  static ZORVA_MATH_INLINE V Pow2(V t) { return {O::Pow2(t.a), O::Pow2(t.b)}; }
  static ZORVA_MATH_INLINE V LoadFloats(const float* p) { return {O::LoadFloats(p), O::LoadFloats(p + O::kLanes)}; }
  static ZORVA_MATH_INLINE void StoreFloats(float* p, V x) {
    O::StoreFloats(p, x.a);
    O::StoreFloats(p + O::kLanes, x.b);
  }
};

// ---- building blocks ----------------------------------------------------------
// Polynomials are evaluated by Estrin's scheme, in the order written: fewer
// dependent steps than Horner's rule, at the cost of a few more operations.

// a log2(e) = n + f with n an integer and |f| <= 1/2 (plus a hair): returns
// kShifter + n (for Pow2), f in `f`. a is a float value times a
// power of two (so hiFactor * a, hiFactor = 2^k kLog2eHi, is exact and f
// loses nothing but its last rounding) with |a| <= 2 kExpHigh, or a NaN;
// loFactor = 2^k kLog2eLo.
template <class O>
ZORVA_MATH_INLINE typename O::V Reduce(typename O::V a, double hiFactor, double loFactor, typename O::V& f) {
  const typename O::V hi = O::Mul(a, O::Set(hiFactor));
  const typename O::V t = O::Add(hi, O::Set(kShifter));
  f = O::Add(O::Sub(hi, O::Sub(t, O::Set(kShifter))), O::Mul(a, O::Set(loFactor)));
  return t;
}

// c0 + c1 x.
template <class O>
ZORVA_MATH_INLINE typename O::V Linear(double c0, double c1, typename O::V x) {
  return O::Add(O::Set(c0), O::Mul(O::Set(c1), x));
}

// 2^f - 1 for |f| <= 1/2.
template <class O>
ZORVA_MATH_INLINE typename O::V Exp2m1Reduced(typename O::V f) {
  typedef typename O::V V;
  const double* c = kExp2Q;
  const V f2 = O::Mul(f, f);
  const V f4 = O::Mul(f2, f2);
  const V q03 = O::Add(Linear<O>(c[0], c[1], f), O::Mul(Linear<O>(c[2], c[3], f), f2));
  const V q47 = O::Add(Linear<O>(c[4], c[5], f), O::Mul(Linear<O>(c[6], c[7], f), f2));
  const V q = O::Add(q03, O::Mul(q47, f4));
  return O::Add(O::Mul(f, O::Set(kLn2)), O::Mul(f2, q));
}

// h(z) of the logarithm.
template <class O>
ZORVA_MATH_INLINE typename O::V LogH(typename O::V z) {
  typedef typename O::V V;
  const double* c = kLogH;
  const V z2 = O::Mul(z, z);
  const V h03 = O::Add(Linear<O>(c[0], c[1], z), O::Mul(Linear<O>(c[2], c[3], z), z2));
  return O::Add(h03, O::Mul(O::Set(c[4]), O::Mul(z2, z2)));
}

// e^a for a float value kExpLow <= a <= kExpHigh (or NaN).
template <class O>
ZORVA_MATH_INLINE typename O::V ExpClamped(typename O::V a) {
  typename O::V f;
  const typename O::V t = Reduce<O>(a, kLog2eHi, kLog2eLo, f);
  return O::Mul(O::Add(O::Set(1.0), Exp2m1Reduced<O>(f)), O::Pow2(t));
}

template <class O>
ZORVA_MATH_INLINE typename O::V ClampExpArgument(typename O::V a) {
  // Max(low, a) and Min(high, .) hand a NaN a through.
  return O::Min(O::Set(kExpHigh), O::Max(O::Set(kExpLow), a));
}

// ---- the four functions ------------------------------------------------------

template <class O>
ZORVA_MATH_INLINE typename O::V Exp(typename O::V x) {
  const typename O::V y = ExpClamped<O>(ClampExpArgument<O>(x));
  // e^x > x for every finite x, so this only turns exp(+inf) into +inf
  // (a NaN x passes through too).
  return O::Max(y, x);
}

// 1 / (e^-x + 1).
template <class O>
ZORVA_MATH_INLINE typename O::V Sigmoid(typename O::V x) {
  const typename O::V e = ExpClamped<O>(ClampExpArgument<O>(O::Xor(x, O::SetBits(kSignBit))));
  return O::Div(O::Set(1.0), O::Add(e, O::Set(1.0)));
}

// log(e^x + 1) = max(x, 0) + log1p(u), u = e^-|x| in (0, 1].
// log1p(u) = k ln2 + log(m) with 1 + u = 2^k m: k = 1 and m - 1 = (u - 1) / 2
// when u > sqrt 2 - 1, else k = 0 and m - 1 = u, both formed without
// rounding away u; log(m) = 2 atanh(s), s = (m - 1) / (m + 1).
template <class O>
ZORVA_MATH_INLINE typename O::V Softplus(typename O::V x) {
  typedef typename O::V V;
  const V sign = O::SetBits(kSignBit);
  const V u = ExpClamped<O>(O::Max(O::Set(kExpLow), O::Or(x, sign)));
  const V upper = O::Greater(u, O::Set(kSqrt2Minus1));
  const V f = O::Select(upper, O::Mul(O::Sub(u, O::Set(1.0)), O::Set(0.5)), u);
  const V s = O::Div(f, O::Add(f, O::Set(2.0)));
  const V z = O::Mul(s, s);
  const V logM = O::Add(O::Add(s, s), O::Mul(O::Mul(s, z), LogH<O>(z)));
  const V log1pU = O::Add(O::And(upper, O::Set(kLn2)), logM);
  // Max(0, x) hands a NaN x through.
  return O::Add(O::Max(O::Set(0.0), x), log1pU);
}

// tanh |x| = m / d with m = e^(-2|x|) - 1 = 2^n (2^f - 1) + (2^n - 1) (no
// cancellation for small |x|) and d = -2 - m, formed as (-1 - 2^n) - 2^n
// (2^f - 1) beside m; the sign of x is put back at the end.
template <class O>
ZORVA_MATH_INLINE typename O::V Tanh(typename O::V x) {
  typedef typename O::V V;
  const V sign = O::SetBits(kSignBit);
  // Min(high, |x|) hands a NaN through.
  const V a = O::Min(O::Set(kTanhHigh), O::AndNot(sign, x));
  V f;
  const V scale = O::Pow2(Reduce<O>(a, -2 * kLog2eHi, -2 * kLog2eLo, f));
  const V scaled = O::Mul(scale, Exp2m1Reduced<O>(f));
  const V m = O::Add(scaled, O::Sub(scale, O::Set(1.0)));
  const V d = O::Sub(O::Sub(O::Set(-1.0), scale), scaled);
  return O::Or(O::AndNot(sign, O::Div(m, d)), O::And(sign, x));
}

#define ZORVA_MATH_FUNCTION(Name)                                   \
  struct Name##Fn {                                                 \
    template <class O>                                              \
    static ZORVA_MATH_INLINE typename O::V Apply(typename O::V x) { \
      return Name<O>(x);                                            \
    }                                                               \
  };
ZORVA_MATH_FUNCTION(Exp)
ZORVA_MATH_FUNCTION(Sigmoid)
ZORVA_MATH_FUNCTION(Softplus)
ZORVA_MATH_FUNCTION(Tanh)
#undef ZORVA_MATH_FUNCTION

// ---- the fp32 kernel -------------------------------------------------------------

// The shape check of every activation kernel: the activations hold at
// least the pre-activations' rows and columns, and rows are there to walk.
template <typename M>
inline bool ShapesFit(const M& pre, const M& act) {
  if (act.numRows < pre.numRows || act.numColumns < pre.numColumns) return false;
  return pre.numRows == 0 || (pre.rows != nullptr && act.rows != nullptr);
}

// activation(r, j) = F(pre(r, j)) over the logical elements: kChains
// vectors of O at a time, then single vectors; a row's last few elements go
// through one more vector padded with copies of the last element, so no
// lane computes on a value outside the row.
template <class O, class F>
bool MapKernelFP32(MatrixRowsFP32 pre, MatrixRowsFP32 act) {
  if (!ShapesFit(pre, act)) return false;
  typedef OpsPair<OpsPair<O>> M;
  constexpr uint32_t kLanes = O::kLanes;
  const uint32_t n = pre.numColumns;
  for (uint32_t row = 0; row < pre.numRows; ++row) {
    const float* x = pre.rows[row];
    float* y = act.rows[row];
    uint32_t j = 0;
    for (; j + M::kLanes <= n; j += M::kLanes) M::StoreFloats(y + j, F::template Apply<M>(M::LoadFloats(x + j)));
    for (; j + kLanes <= n; j += kLanes) O::StoreFloats(y + j, F::template Apply<O>(O::LoadFloats(x + j)));
    if (j < n) {
      float t[kLanes];
      for (uint32_t k = 0; k < kLanes; ++k) t[k] = x[j + k < n ? j + k : n - 1];
      O::StoreFloats(t, F::template Apply<O>(O::LoadFloats(t)));
      std::memcpy(y + j, t, sizeof(float) * (n - j));
    }
  }
  return true;
}

// The table of one instruction set's operations class.
template <class O>
constexpr Fp32MathKernels MakeFp32MathKernels() {
  return {&MapKernelFP32<O, ExpFn>, &MapKernelFP32<O, SigmoidFn>, &MapKernelFP32<O, SoftplusFn>,
          &MapKernelFP32<O, TanhFn>};
}

#undef ZORVA_MATH_INLINE

}  // namespace
}  // namespace activation_math
}  // namespace zorva

#endif  // ZORVA_CORE_MLP_ACTIVATION_MATH_H

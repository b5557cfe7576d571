// dense_product_fma.cpp - the FMA products (fp32: 8 lanes x 8 weight rows, fp64: 4 x 4).
//
// Compiled with -mavx -mavx2 -mfma. Everything here except the two exported kernels has
// internal linkage, so no code built with these flags can be picked by the
// linker for a baseline caller. The per-element order is dense_product_avx.cpp's
// with each multiply and add fused into one rounding; the fp32 form takes
// three input rows per tile (twelve accumulators) to keep both FMA units
// busy, and forms the horizontal additions from shuffles; on short rows it
// puts output columns in lanes instead, so the same additions need none.
#include <immintrin.h>

#include "zorva_core/mlp/dense_product.h"

namespace zorva {
namespace {

// Input rows per block, as many as fit this many bytes (a multiple of the
// three rows of a tile): the block stays in the level-1 cache while the
// weight rows stream past it from the level-2 cache, each weight vector
// loaded once per tile of three input rows. Both element types take 32
// bytes per vector.
constexpr uint32_t kRowBlockBytes = 20 * 1024;

uint32_t RowBlock(uint32_t numVectors) {
  const uint32_t rows = kRowBlockBytes / (numVectors * 32 + 1);
  return rows < 3 ? 3 : rows / 3 * 3;
}

// Lane l of acc[r][q] collects x[r][k] * w[q][k] for k = l mod 8 in order of k,
// each product fused into the accumulator (one rounding).
template <int R, int Q>
__attribute__((always_inline)) inline void AccumulateFP32(const float* const* x, const float* const* w,
                                                          uint32_t numVectors, __m256 (&acc)[R][Q]) {
  const float* xr[R];
  const float* wr[Q];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) xr[r] = x[r];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) wr[q] = w[q];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) acc[r][q] = _mm256_setzero_ps();
  }
  for (uint32_t v = 0; v < numVectors; ++v) {
    const uint32_t at = v * 8;
    __m256 xv[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) xv[r] = _mm256_loadu_ps(xr[r] + at);
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      const __m256 wv = _mm256_load_ps(wr[q] + at);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) acc[r][q] = _mm256_fmadd_ps(xv[r], wv, acc[r][q]);
    }
  }
}

// hadd_ps: (a0+a1, a2+a3, b0+b1, b2+b3) per 128-bit half, as two shuffles
// and one addition (the same sums; cheaper than the instruction on current
// cores).
__attribute__((always_inline)) inline __m256 HaddFP32(__m256 a, __m256 b) {
  return _mm256_add_ps(_mm256_shuffle_ps(a, b, 0x88), _mm256_shuffle_ps(a, b, 0xDD));
}

// Per 128-bit half: ((a0+a1)+(a2+a3)) lane sums of four accumulators.
__attribute__((always_inline)) inline __m256 HaddQuadFP32(const __m256 (&acc)[4]) {
  return HaddFP32(HaddFP32(acc[0], acc[1]), HaddFP32(acc[2], acc[3]));
}

// Low half + high half: the eight sums of rows j .. j+7 in row order.
__attribute__((always_inline)) inline __m256 CombineHalvesFP32(__m256 rows0to3, __m256 rows4to7) {
  return _mm256_add_ps(_mm256_permute2f128_ps(rows0to3, rows4to7, 0x20),
                       _mm256_permute2f128_ps(rows0to3, rows4to7, 0x31));
}

// R input rows against one group of 8 weight rows, in two passes of 4 so
// that the R x 4 accumulators fit the 16 vector registers.
template <int R>
void GroupFP32(const float* const* x, const float* const* w, uint32_t numVectors, float* const* out) {
  __m256 acc[R][4];
  __m256 low[R];
  AccumulateFP32<R, 4>(x, w, numVectors, acc);
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) low[r] = HaddQuadFP32(acc[r]);
  AccumulateFP32<R, 4>(x, w + 4, numVectors, acc);
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) _mm256_storeu_ps(out[r], CombineHalvesFP32(low[r], HaddQuadFP32(acc[r])));
}

// One input row against one group: all 8 weight rows at once (8 independent
// accumulators).
template <>
void GroupFP32<1>(const float* const* x, const float* const* w, uint32_t numVectors, float* const* out) {
  __m256 acc[1][8];
  AccumulateFP32<1, 8>(x, w, numVectors, acc);
  const __m256 lo[4] = {acc[0][0], acc[0][1], acc[0][2], acc[0][3]};
  const __m256 hi[4] = {acc[0][4], acc[0][5], acc[0][6], acc[0][7]};
  _mm256_storeu_ps(out[0], CombineHalvesFP32(HaddQuadFP32(lo), HaddQuadFP32(hi)));
}

// fp64: lane l of acc[r][q] collects the elements k = l mod 4 in order of k.
template <int R>
void GroupFP64(const double* const* x, const double* const* w, uint32_t numVectors, double* const* out) {
  const double* xr[R];
  const double* wr[4];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) xr[r] = x[r];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) wr[q] = w[q];
  __m256d acc[R][4];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) acc[r][q] = _mm256_setzero_pd();
  }
  for (uint32_t v = 0; v < numVectors; ++v) {
    const uint32_t at = v * 4;
    __m256d xv[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) xv[r] = _mm256_loadu_pd(xr[r] + at);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const __m256d wv = _mm256_load_pd(wr[q] + at);
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) acc[r][q] = _mm256_fmadd_pd(xv[r], wv, acc[r][q]);
    }
  }
  // hadd_pd(a, b) = (a0+a1, b0+b1, a2+a3, b2+b3), formed from two unpacks
  // and one addition; the two 128-bit halves are then added, so sum_q =
  // (l0 + l1) + (l2 + l3).
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    const __m256d h01 = _mm256_add_pd(_mm256_unpacklo_pd(acc[r][0], acc[r][1]), _mm256_unpackhi_pd(acc[r][0], acc[r][1]));
    const __m256d h23 = _mm256_add_pd(_mm256_unpacklo_pd(acc[r][2], acc[r][3]), _mm256_unpackhi_pd(acc[r][2], acc[r][3]));
    _mm256_storeu_pd(out[r], _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                                           _mm256_permute2f128_pd(h01, h23, 0x31)));
  }
}

// ---- short rows: output columns in lanes -------------------------------------
// With few columns per row the horizontal reductions above cost about as much
// as the products. For short rows each group's 8 weight rows are transposed
// into wt[k] = (W(j..j+7, k)), so that lane q of a register holds output
// column j+q: P_l collects, for one input row, the fused products of the
// elements k = l mod 8 in order of k, and the lane tree becomes the same tree
// of vector additions over P_0 .. P_7, with no shuffles.
//
// The padding elements (k from numColumns up to whole vectors, zero in both
// X and W) are not multiplied: each would fuse +0 * +0 into its lane, which
// leaves the lane as it is except that -0 becomes +0. That change commutes
// with the additions of the tree ((a + 0) + b = (a + b) + 0 for all a, b;
// a NaN stays a NaN) and repeats idempotently, so one addition of +0 to the
// finished sum, when there is any padding, gives the bits of the padded
// computation. Every output element is therefore bit-identical to GroupFP32.
constexpr uint32_t kShortRowVectors = 5;
// Below this many input rows the transposition costs more than it saves.
constexpr uint32_t kShortRowMinRows = 4;

// The 8 x 8 block of rows w[0..7] at columns at .. at+7, transposed into dst[0..7].
__attribute__((always_inline)) inline void TransposeBlockFP32(const float* const* w, uint32_t at, __m256* dst) {
  __m256 r[8];
#pragma GCC unroll 8
  for (int q = 0; q < 8; ++q) r[q] = _mm256_load_ps(w[q] + at);
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  dst[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  dst[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  dst[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  dst[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  dst[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  dst[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  dst[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  dst[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// R input rows against G groups of transposed weights (wt + g * NV * 8),
// NV vectors per row of which the last holds `tail` (1 .. 8) real elements.
template <int R, int G, int NV>
struct ShortTileFP32 {
  typedef __m256 Sums[R][G];

  // P_l: the fused products of the real elements k = l mod 8.
  __attribute__((always_inline)) static inline void Lane(const float* const* x, const __m256* wt, int l,
                                                         uint32_t tail, Sums& p) {
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) p[r][g] = _mm256_setzero_ps();
    }
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) {
      const int k = v * 8 + l;
      if (v == NV - 1 && uint32_t(l) >= tail) break;
      __m256 xb[R];
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) xb[r] = _mm256_broadcast_ss(x[r] + k);
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const __m256 w = wt[g * NV * 8 + k];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) p[r][g] = _mm256_fmadd_ps(xb[r], w, p[r][g]);
      }
    }
  }

  __attribute__((always_inline)) static inline void Add(const Sums& a, const Sums& b, Sums& s) {
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) s[r][g] = _mm256_add_ps(a[r][g], b[r][g]);
    }
  }

  // The tree over lanes l .. l+W-1: P_l alone, else the sum of its two halves.
  template <int W>
  __attribute__((always_inline)) static inline void Tree(const float* const* x, const __m256* wt, int l,
                                                         uint32_t tail, Sums& s) {
    if constexpr (W == 1) {
      Lane(x, wt, l, tail, s);
    } else {
      Sums a, b;
      Tree<W / 2>(x, wt, l, tail, a);
      Tree<W / 2>(x, wt, l + W / 2, tail, b);
      Add(a, b, s);
    }
  }

  static void Run(const float* const* x, const __m256* wt, uint32_t tail, float* const* out) {
    Sums sum;
    Tree<8>(x, wt, 0, tail, sum);
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        // The padded products' only effect: -0 becomes +0.
        const __m256 y = tail < 8 ? _mm256_add_ps(sum[r][g], zero) : sum[r][g];
        _mm256_storeu_ps(out[r] + g * 8, y);
      }
    }
  }
};

// Rows [i0, i1) against the G groups transposed into wt, output columns from
// j: tiles of three input rows (each broadcast element then feeds G fused
// products, each loaded weight vector three), the last rows one at a time.
template <int G, int NV>
void ShortRowsFP32(MatrixRowsFP32 output, MatrixRowsFP32 input, uint32_t i0, uint32_t i1, uint32_t j,
                   const __m256* wt, uint32_t tail) {
  uint32_t i = i0;
  for (; i + 3 <= i1; i += 3) {
    float* const out[3] = {output.rows[i] + j, output.rows[i + 1] + j, output.rows[i + 2] + j};
    ShortTileFP32<3, G, NV>::Run(input.rows + i, wt, tail, out);
  }
  for (; i < i1; ++i) {
    float* const out[1] = {output.rows[i] + j};
    ShortTileFP32<1, G, NV>::Run(input.rows + i, wt, tail, out);
  }
}

// output = X * W^T for rows of NV vectors: blocks of input rows as in
// MultiplyTiled, within a block pairs of groups (a last single group alone).
template <int NV>
void ShortRowsProductFP32(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input) {
  alignas(32) __m256 wt[2 * NV * 8];
  const uint32_t tail = input.numColumns - (NV - 1) * 8;
  const uint32_t block = RowBlock(NV);
  for (uint32_t i0 = 0; i0 < input.numRows; i0 += block) {
    const uint32_t i1 = input.numRows - i0 > block ? i0 + block : input.numRows;
    for (uint32_t j = 0; j < weights.numRows; j += 16) {
      const bool two = weights.numRows - j > 8;
      for (int g = 0; g < (two ? 2 : 1); ++g) {
        const float* const* w = weights.rows + j + g * 8;
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) TransposeBlockFP32(w, uint32_t(v) * 8, wt + (g * NV + v) * 8);
      }
      if (two) {
        ShortRowsFP32<2, NV>(output, input, i0, i1, j, wt, tail);
      } else {
        ShortRowsFP32<1, NV>(output, input, i0, i1, j, wt, tail);
      }
    }
  }
}

// True when the short-row form took the product (shapes checked by the caller).
bool ShortRowsFP32Product(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input) {
  const uint32_t numVectors = (input.numColumns + 7) / 8;
  if (numVectors == 0 || numVectors > kShortRowVectors || input.numRows < kShortRowMinRows) return false;
  switch (numVectors) {
    case 1: ShortRowsProductFP32<1>(output, weights, input); break;
    case 2: ShortRowsProductFP32<2>(output, weights, input); break;
    case 3: ShortRowsProductFP32<3>(output, weights, input); break;
    case 4: ShortRowsProductFP32<4>(output, weights, input); break;
    default: ShortRowsProductFP32<5>(output, weights, input); break;
  }
  return true;
}

// output = X * W^T: blocks of input rows (RowBlock), within a block every
// group of G weight rows against tiles of three input rows, the last one
// or two rows of a block as a smaller tile. Group<R> computes R rows x G.
// The shapes are checked by the caller.
template <typename T, typename M, uint32_t kLanes, uint32_t kGroup, template <int> class Group>
void MultiplyTiled(M output, M weights, M input) {
  const uint32_t numVectors = (input.numColumns + kLanes - 1) / kLanes;
  const uint32_t block = RowBlock(numVectors);
  for (uint32_t i0 = 0; i0 < input.numRows; i0 += block) {
    const uint32_t i1 = input.numRows - i0 > block ? i0 + block : input.numRows;
    for (uint32_t j = 0; j < weights.numRows; j += kGroup) {
      const T* const* w = weights.rows + j;
      uint32_t i = i0;
      for (; i + 3 <= i1; i += 3) {
        T* const out[3] = {output.rows[i] + j, output.rows[i + 1] + j, output.rows[i + 2] + j};
        Group<3>::Run(input.rows + i, w, numVectors, out);
      }
      if (i1 - i == 2) {
        T* const out[2] = {output.rows[i] + j, output.rows[i + 1] + j};
        Group<2>::Run(input.rows + i, w, numVectors, out);
      } else if (i1 - i == 1) {
        T* const out[1] = {output.rows[i] + j};
        Group<1>::Run(input.rows + i, w, numVectors, out);
      }
    }
  }
}

template <int R>
struct TileFP32 {
  static void Run(const float* const* x, const float* const* w, uint32_t n, float* const* out) {
    GroupFP32<R>(x, w, n, out);
  }
};
template <int R>
struct TileFP64 {
  static void Run(const double* const* x, const double* const* w, uint32_t n, double* const* out) {
    GroupFP64<R>(x, w, n, out);
  }
};

}  // namespace

bool MultiplyTransposedFMA(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input) {
  if (!DenseProductShapesMatch(output, weights, input)) return false;
  if (!ShortRowsFP32Product(output, weights, input)) {
    MultiplyTiled<float, MatrixRowsFP32, 8, 8, TileFP32>(output, weights, input);
  }
  _mm256_zeroupper();
  return true;
}

bool MultiplyTransposedFMA(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input) {
  if (!DenseProductShapesMatch(output, weights, input)) return false;
  MultiplyTiled<double, MatrixRowsFP64, 4, 4, TileFP64>(output, weights, input);
  _mm256_zeroupper();
  return true;
}

}  // namespace zorva

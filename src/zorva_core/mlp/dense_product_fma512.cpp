// dense_product_fma512.cpp - the FMA products on 512-bit registers, from weights packed in pairs of rows.
//
// The same per-lane operations as dense_product_fma.cpp, two weight rows at
// a time: each 512-bit accumulator holds the 256-bit accumulators of two
// weight rows in its two halves (fp32: 8 lanes each, rows q and q+4 of a
// group of 8; fp64: 4 lanes each, rows q and q+2 of a group of 4). Every
// half receives exactly the fused operations the 256-bit kernel applies in
// the same order of k, and the horizontal additions below form the same
// pairwise sums, so results are bit-identical to MultiplyTransposedFMA.
// The packed copy puts each group's two halves side by side, so one aligned
// load fetches both weight rows and no shuffle is needed in the inner loop.
//
// Every function here carries its own target attribute and has internal
// linkage (except the exported entry points), so nothing built for AVX-512
// can be picked by the linker for a baseline caller.
#include <immintrin.h>

#include <cstring>

// GCC 12 warns falsely inside its own AVX-512 intrinsics (the deliberately
// undefined pass-through operand of the unmasked forms).
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "zorva_core/mlp/dense_product.h"

#define ZORVA_FMA512 __attribute__((target("avx512f,avx2,fma,avx")))
#define ZORVA_FMA512_INLINE __attribute__((target("avx512f,avx2,fma,avx"), always_inline)) inline

namespace zorva {
namespace {

// Largest number of 512-bit accumulators a block keeps (32 registers: the
// rest hold weights and the broadcast input).
constexpr int kMaxAccumulators = 24;

// Input rows taken together while every group of weights passes by: as many
// as fit this many bytes, so that they stay in the level-2 cache while each
// group (read from memory once per block of rows) stays in the level-1 cache.
constexpr uint64_t kRowBlockBytes = 1280 * 1024;

// Rows per block: rows split into equal blocks of at most kRowBlockBytes,
// rounded up to a multiple of `step`.
uint32_t RowBlock(uint32_t rows, uint64_t rowBytes, uint32_t step) {
  uint64_t most = kRowBlockBytes / rowBytes;
  if (most < step) most = step;
  const uint64_t blocks = (rows + most - 1) / most;
  const uint64_t perBlock = (rows + blocks - 1) / blocks;
  return static_cast<uint32_t>((perBlock + step - 1) / step * step);
}

template <typename M, typename P>
bool ShapesMatch(const M& output, const P& weights, const M& input) {
  if (weights.numColumns != input.numColumns || output.numRows != input.numRows ||
      output.numColumns != weights.numRows) {
    return false;
  }
  if (input.numRows == 0) return true;
  return input.rows != nullptr && output.rows != nullptr && (weights.numRows == 0 || weights.data != nullptr);
}

// ---- fp32 -----------------------------------------------------------------------

// (a0+a1, a2+a3, b0+b1, b2+b3) per 128-bit lane: hadd_ps on 512 bits.
ZORVA_FMA512_INLINE __m512 Hadd(__m512 a, __m512 b) {
  return _mm512_add_ps(_mm512_shuffle_ps(a, b, 0x88), _mm512_shuffle_ps(a, b, 0xDD));
}

// The eight sums of one group from its four accumulators [row q | row q+4]:
// per row ((l0+l1)+(l2+l3)) + ((l4+l5)+(l6+l7)), rows 0..7 in order.
ZORVA_FMA512_INLINE __m256 ReduceGroup(__m512 a0, __m512 a1, __m512 a2, __m512 a3) {
  // 128-bit lanes of h: low sums of rows 0-3, high sums of rows 0-3, low
  // sums of rows 4-7, high sums of rows 4-7.
  const __m512 h = Hadd(Hadd(a0, a1), Hadd(a2, a3));
  const __m512 s = _mm512_add_ps(_mm512_shuffle_f32x4(h, h, 0x08), _mm512_shuffle_f32x4(h, h, 0x0D));
  return _mm512_castps512_ps256(s);
}

// R input rows against NG groups of 8 weight rows.
template <int R, int NG>
ZORVA_FMA512_INLINE void BlockFP32(const float* const* x, const float* groups, uint64_t groupStride,
                                   uint32_t numVectors, float* const* out) {
  static_assert(R * NG * 4 <= kMaxAccumulators, "accumulators must fit the registers");
  const float* xr[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) xr[r] = x[r];
  __m512 acc[R][NG * 4];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 24
    for (int q = 0; q < NG * 4; ++q) acc[r][q] = _mm512_setzero_ps();
  }
  for (uint32_t v = 0; v < numVectors; ++v) {
    __m512 xv[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      // The input vector in both halves.
      xv[r] = _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_loadu_pd(reinterpret_cast<const double*>(xr[r] + v * 8))));
    }
#pragma GCC unroll 6
    for (int g = 0; g < NG; ++g) {
      const float* w = groups + g * groupStride + uint64_t(v) * 64;
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const __m512 wv = _mm512_load_ps(w + q * 16);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) acc[r][g * 4 + q] = _mm512_fmadd_ps(xv[r], wv, acc[r][g * 4 + q]);
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 6
    for (int g = 0; g < NG; ++g) {
      _mm256_storeu_ps(out[r] + g * 8,
                       ReduceGroup(acc[r][g * 4], acc[r][g * 4 + 1], acc[r][g * 4 + 2], acc[r][g * 4 + 3]));
    }
  }
}

// Rows i0 .. i0+R-1 against groups g0 .. g0+NG-1.
template <int R, int NG>
ZORVA_FMA512 void RunBlockFP32(MatrixRowsFP32 output, const PackedWeightsFP32& w, MatrixRowsFP32 input, uint32_t i0,
                               uint32_t g0, uint32_t numVectors) {
  const uint64_t groupStride = uint64_t(numVectors) * 64;
  float* out[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) out[r] = output.rows[i0 + r] + g0 * 8;
  BlockFP32<R, NG>(input.rows + i0, w.data + g0 * groupStride, groupStride, numVectors, out);
}

// Many rows: each group (kept in the level-1 cache) meets every input row of
// a block, six at a time.
template <int R>
ZORVA_FMA512 void RowsTailFP32(MatrixRowsFP32 output, const PackedWeightsFP32& w, MatrixRowsFP32 input, uint32_t i0,
                               uint32_t g, uint32_t numVectors) {
  RunBlockFP32<R, 1>(output, w, input, i0, g, numVectors);
}

// Few rows (1 to 5): all of them against several groups at once, so that
// enough independent accumulators hide the latency of the fused operation.
template <int R, int NG>
ZORVA_FMA512 void FewRowsFP32(MatrixRowsFP32 output, const PackedWeightsFP32& w, MatrixRowsFP32 input,
                              uint32_t numGroups, uint32_t numVectors) {
  uint32_t g = 0;
  for (; g + NG <= numGroups; g += NG) RunBlockFP32<R, NG>(output, w, input, 0, g, numVectors);
  for (; g < numGroups; ++g) RunBlockFP32<R, 1>(output, w, input, 0, g, numVectors);
}

// ---- fp64 -----------------------------------------------------------------------

// The four sums of one group from its two accumulators [row q | row q+2]:
// per row (l0+l1)+(l2+l3), rows 0..3 in order.
ZORVA_FMA512_INLINE __m256d ReduceGroup(__m512d a0, __m512d a1) {
  // 128-bit lanes of h: (row0, row1) low sums, (row0, row1) high sums,
  // (row2, row3) low sums, (row2, row3) high sums.
  const __m512d h = _mm512_add_pd(_mm512_shuffle_pd(a0, a1, 0x00), _mm512_shuffle_pd(a0, a1, 0xFF));
  const __m512d s = _mm512_add_pd(_mm512_shuffle_f64x2(h, h, 0x08), _mm512_shuffle_f64x2(h, h, 0x0D));
  return _mm512_castpd512_pd256(s);
}

template <int R, int NG>
ZORVA_FMA512_INLINE void BlockFP64(const double* const* x, const double* groups, uint64_t groupStride,
                                   uint32_t numVectors, double* const* out) {
  static_assert(R * NG * 2 <= kMaxAccumulators, "accumulators must fit the registers");
  const double* xr[R];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) xr[r] = x[r];
  __m512d acc[R][NG * 2];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 24
    for (int q = 0; q < NG * 2; ++q) acc[r][q] = _mm512_setzero_pd();
  }
  for (uint32_t v = 0; v < numVectors; ++v) {
    __m512d xv[R];
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) xv[r] = _mm512_broadcast_f64x4(_mm256_loadu_pd(xr[r] + v * 4));
#pragma GCC unroll 12
    for (int g = 0; g < NG; ++g) {
      const double* w = groups + g * groupStride + uint64_t(v) * 16;
#pragma GCC unroll 2
      for (int q = 0; q < 2; ++q) {
        const __m512d wv = _mm512_load_pd(w + q * 8);
#pragma GCC unroll 12
        for (int r = 0; r < R; ++r) acc[r][g * 2 + q] = _mm512_fmadd_pd(xv[r], wv, acc[r][g * 2 + q]);
      }
    }
  }
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 12
    for (int g = 0; g < NG; ++g) _mm256_storeu_pd(out[r] + g * 4, ReduceGroup(acc[r][g * 2], acc[r][g * 2 + 1]));
  }
}

template <int R, int NG>
ZORVA_FMA512 void RunBlockFP64(MatrixRowsFP64 output, const PackedWeightsFP64& w, MatrixRowsFP64 input, uint32_t i0,
                               uint32_t g0, uint32_t numVectors) {
  const uint64_t groupStride = uint64_t(numVectors) * 16;
  double* out[R];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) out[r] = output.rows[i0 + r] + g0 * 4;
  BlockFP64<R, NG>(input.rows + i0, w.data + g0 * groupStride, groupStride, numVectors, out);
}

// Few rows (1 to 7): all of them against several groups at once.
template <int R, int NG>
ZORVA_FMA512 void FewRowsFP64(MatrixRowsFP64 output, const PackedWeightsFP64& w, MatrixRowsFP64 input, uint32_t i0,
                              uint32_t g0, uint32_t g1, uint32_t numVectors) {
  uint32_t g = g0;
  for (; g + NG <= g1; g += NG) RunBlockFP64<R, NG>(output, w, input, i0, g, numVectors);
  for (; g < g1; ++g) RunBlockFP64<R, 1>(output, w, input, i0, g, numVectors);
}

// Rows i0 .. i0+n-1 (n < 8) against groups g0 .. g1-1.
ZORVA_FMA512 void RowsFP64(MatrixRowsFP64 output, const PackedWeightsFP64& w, MatrixRowsFP64 input, uint32_t i0,
                           uint32_t n, uint32_t g0, uint32_t g1, uint32_t numVectors) {
  switch (n) {
    case 1:
      FewRowsFP64<1, 8>(output, w, input, i0, g0, g1, numVectors);
      break;
    case 2:
      FewRowsFP64<2, 6>(output, w, input, i0, g0, g1, numVectors);
      break;
    case 3:
      FewRowsFP64<3, 4>(output, w, input, i0, g0, g1, numVectors);
      break;
    case 4:
      FewRowsFP64<4, 3>(output, w, input, i0, g0, g1, numVectors);
      break;
    case 5:
      FewRowsFP64<5, 2>(output, w, input, i0, g0, g1, numVectors);
      break;
    case 6:
      FewRowsFP64<6, 2>(output, w, input, i0, g0, g1, numVectors);
      break;
    case 7:
      FewRowsFP64<7, 1>(output, w, input, i0, g0, g1, numVectors);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- packing --------------------------------------------------------------------

uint64_t PackedWeightsElementsFP32(uint32_t rows, uint32_t columns) {
  return (uint64_t(rows) + 7) / 8 * ((uint64_t(columns) + 7) / 8) * 64;
}

uint64_t PackedWeightsElementsFP64(uint32_t rows, uint32_t columns) {
  return (uint64_t(rows) + 3) / 4 * ((uint64_t(columns) + 3) / 4) * 16;
}

// Group g, vector v, accumulator q, half h, element e holds
// W(8g + q + 4h, 8v + e); rows beyond the matrix come from the zero
// padding row, columns beyond it from the zero padding columns.
bool PackWeightsFP32(MatrixRowsFP32 weights, float* packed) {
  if (weights.rows == nullptr || packed == nullptr) return weights.numRows == 0;
  const uint32_t numGroups = (weights.numRows + 7) / 8;
  const uint32_t numVectors = (weights.numColumns + 7) / 8;
  float* to = packed;
  for (uint32_t g = 0; g < numGroups; ++g) {
    for (uint32_t v = 0; v < numVectors; ++v) {
      for (uint32_t q = 0; q < 4; ++q) {
        for (uint32_t h = 0; h < 2; ++h) {
          std::memcpy(to, weights.rows[8 * g + q + 4 * h] + 8 * v, 8 * sizeof(float));
          to += 8;
        }
      }
    }
  }
  return true;
}

// Group g, vector v, accumulator q, half h, element e holds
// W(4g + q + 2h, 4v + e).
bool PackWeightsFP64(MatrixRowsFP64 weights, double* packed) {
  if (weights.rows == nullptr || packed == nullptr) return weights.numRows == 0;
  const uint32_t numGroups = (weights.numRows + 3) / 4;
  const uint32_t numVectors = (weights.numColumns + 3) / 4;
  double* to = packed;
  for (uint32_t g = 0; g < numGroups; ++g) {
    for (uint32_t v = 0; v < numVectors; ++v) {
      for (uint32_t q = 0; q < 2; ++q) {
        for (uint32_t h = 0; h < 2; ++h) {
          std::memcpy(to, weights.rows[4 * g + q + 2 * h] + 4 * v, 4 * sizeof(double));
          to += 4;
        }
      }
    }
  }
  return true;
}

// ---- products -------------------------------------------------------------------

ZORVA_FMA512 bool MultiplyTransposedFMA512(MatrixRowsFP32 output, PackedWeightsFP32 weights, MatrixRowsFP32 input) {
  if (!ShapesMatch(output, weights, input)) return false;
  const uint32_t numVectors = (input.numColumns + 7) / 8;
  const uint32_t numGroups = (weights.numRows + 7) / 8;
  const uint32_t rows = input.numRows;
  switch (rows) {
    case 0:
      break;
    case 1:
      FewRowsFP32<1, 4>(output, weights, input, numGroups, numVectors);
      break;
    case 2:
      FewRowsFP32<2, 3>(output, weights, input, numGroups, numVectors);
      break;
    case 3:
      FewRowsFP32<3, 2>(output, weights, input, numGroups, numVectors);
      break;
    case 4:
      FewRowsFP32<4, 1>(output, weights, input, numGroups, numVectors);
      break;
    case 5:
      FewRowsFP32<5, 1>(output, weights, input, numGroups, numVectors);
      break;
    default: {
      const uint32_t block = RowBlock(rows, uint64_t(numVectors) * 32, 6);
      for (uint32_t i0 = 0; i0 < rows; i0 += block) {
        const uint32_t i1 = rows - i0 > block ? i0 + block : rows;
        for (uint32_t g = 0; g < numGroups; ++g) {
          uint32_t i = i0;
          for (; i + 6 <= i1; i += 6) RunBlockFP32<6, 1>(output, weights, input, i, g, numVectors);
          switch (i1 - i) {
            case 1:
              RowsTailFP32<1>(output, weights, input, i, g, numVectors);
              break;
            case 2:
              RowsTailFP32<2>(output, weights, input, i, g, numVectors);
              break;
            case 3:
              RowsTailFP32<3>(output, weights, input, i, g, numVectors);
              break;
            case 4:
              RowsTailFP32<4>(output, weights, input, i, g, numVectors);
              break;
            case 5:
              RowsTailFP32<5>(output, weights, input, i, g, numVectors);
              break;
            default:
              break;
          }
        }
      }
      break;
    }
  }
  _mm256_zeroupper();
  return true;
}

ZORVA_FMA512 bool MultiplyTransposedFMA512(MatrixRowsFP64 output, PackedWeightsFP64 weights, MatrixRowsFP64 input) {
  if (!ShapesMatch(output, weights, input)) return false;
  const uint32_t numVectors = (input.numColumns + 3) / 4;
  const uint32_t numGroups = (weights.numRows + 3) / 4;
  const uint32_t rows = input.numRows;
  if (rows < 8) {
    RowsFP64(output, weights, input, 0, rows, 0, numGroups, numVectors);
  } else {
    // Many rows: each pair of groups meets every input row of a block, six
    // at a time (24 accumulators, four weight and six input loads per 24
    // fused operations); a last single group eight rows at a time.
    const uint32_t block = RowBlock(rows, uint64_t(numVectors) * 32, 6);
    for (uint32_t i0 = 0; i0 < rows; i0 += block) {
      const uint32_t i1 = rows - i0 > block ? i0 + block : rows;
      uint32_t g = 0;
      for (; g + 2 <= numGroups; g += 2) {
        uint32_t i = i0;
        for (; i + 6 <= i1; i += 6) RunBlockFP64<6, 2>(output, weights, input, i, g, numVectors);
        RowsFP64(output, weights, input, i, i1 - i, g, g + 2, numVectors);
      }
      for (; g < numGroups; ++g) {
        uint32_t i = i0;
        for (; i + 8 <= i1; i += 8) RunBlockFP64<8, 1>(output, weights, input, i, g, numVectors);
        RowsFP64(output, weights, input, i, i1 - i, g, g + 1, numVectors);
      }
    }
  }
  _mm256_zeroupper();
  return true;
}

}  // namespace zorva

// dense_product_sse3.cpp - the SSE3 products (fp32: 4 lanes x 4 weight rows, fp64: 2 x 2).
//
// Compiled with -msse3. Everything here except the two exported kernels has
// internal linkage, so no code built with these flags can be picked by the
// linker for a baseline caller.
#include <pmmintrin.h>

#include "zorva_core/mlp/dense_product.h"

namespace zorva {
namespace {

// Input rows handled per block: a block of input rows stays in the level-2
// cache while each group of weight rows, read once per block, is reused from
// the level-1 cache by every row of the block.
constexpr uint32_t kRowBlock = 64;

// fp32: R input rows against the 4 weight rows of one group. Lane l of
// accumulator (r, q) sums the products of the elements k = l mod 4 in order;
// the sums are (l0 + l1) + (l2 + l3), formed by two rounds of hadd.
template <int R>
void GroupFP32(const float* const* x, const float* const* w, uint32_t numVectors, float* const* out) {
  for (int r = 0; r < R; ++r) _mm_prefetch(reinterpret_cast<const char*>(x[r]), _MM_HINT_T0);
  for (int q = 0; q < 4; ++q) _mm_prefetch(reinterpret_cast<const char*>(w[q]), _MM_HINT_T0);
  __m128 acc[R][4];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) acc[r][q] = _mm_setzero_ps();
  }
  const float* w0 = w[0];
  const float* w1 = w[1];
  const float* w2 = w[2];
  const float* w3 = w[3];
  for (uint32_t v = 0; v < numVectors; ++v) {
    const uint32_t at = v * 4;
    const __m128 wv[4] = {_mm_load_ps(w0 + at), _mm_load_ps(w1 + at), _mm_load_ps(w2 + at),
                          _mm_load_ps(w3 + at)};
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m128 xv = _mm_loadu_ps(x[r] + at);
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) acc[r][q] = _mm_add_ps(acc[r][q], _mm_mul_ps(xv, wv[q]));
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    const __m128 h01 = _mm_hadd_ps(acc[r][0], acc[r][1]);
    const __m128 h23 = _mm_hadd_ps(acc[r][2], acc[r][3]);
    _mm_storeu_ps(out[r], _mm_hadd_ps(h01, h23));
  }
}

// fp64: R input rows against Q weight rows (Q/2 groups of 2). Lane l of each
// accumulator sums the elements k = l mod 2 in order; one hadd gives l0 + l1.
template <int R, int Q>
void GroupsFP64(const double* const* x, const double* const* w, uint32_t numVectors, double* const* out) {
  for (int r = 0; r < R; ++r) _mm_prefetch(reinterpret_cast<const char*>(x[r]), _MM_HINT_T0);
  for (int q = 0; q < Q; ++q) _mm_prefetch(reinterpret_cast<const char*>(w[q]), _MM_HINT_T0);
  __m128d acc[R][Q];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 4
    for (int q = 0; q < Q; ++q) acc[r][q] = _mm_setzero_pd();
  }
  const double* wr[Q];
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q) wr[q] = w[q];
  for (uint32_t v = 0; v < numVectors; ++v) {
    const uint32_t at = v * 2;
    __m128d wv[Q];
#pragma GCC unroll 4
    for (int q = 0; q < Q; ++q) wv[q] = _mm_load_pd(wr[q] + at);
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m128d xv = _mm_loadu_pd(x[r] + at);
#pragma GCC unroll 4
      for (int q = 0; q < Q; ++q) acc[r][q] = _mm_add_pd(acc[r][q], _mm_mul_pd(xv, wv[q]));
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
    for (int q = 0; q < Q; q += 2) _mm_storeu_pd(out[r] + q, _mm_hadd_pd(acc[r][q], acc[r][q + 1]));
  }
}

}  // namespace

bool MultiplyTransposedSSE3(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input) {
  if (!DenseProductShapesMatch(output, weights, input)) return false;
  const uint32_t numVectors = (input.numColumns + 3) / 4;
  for (uint32_t i0 = 0; i0 < input.numRows; i0 += kRowBlock) {
    const uint32_t i1 = input.numRows - i0 > kRowBlock ? i0 + kRowBlock : input.numRows;
    for (uint32_t j = 0; j < weights.numRows; j += 4) {
      const float* const* w = weights.rows + j;
      uint32_t i = i0;
      for (; i + 2 <= i1; i += 2) {
        float* const out[2] = {output.rows[i] + j, output.rows[i + 1] + j};
        GroupFP32<2>(input.rows + i, w, numVectors, out);
      }
      if (i < i1) {
        float* const out[1] = {output.rows[i] + j};
        GroupFP32<1>(input.rows + i, w, numVectors, out);
      }
    }
  }
  return true;
}

bool MultiplyTransposedSSE3(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input) {
  if (!DenseProductShapesMatch(output, weights, input)) return false;
  const uint32_t numVectors = (input.numColumns + 1) / 2;
  for (uint32_t i0 = 0; i0 < input.numRows; i0 += kRowBlock) {
    const uint32_t i1 = input.numRows - i0 > kRowBlock ? i0 + kRowBlock : input.numRows;
    uint32_t j = 0;
    // Two groups (4 weight rows) at a time while both groups exist; output
    // columns are never written beyond the last group.
    for (; j + 2 < weights.numRows; j += 4) {
      const double* const* w = weights.rows + j;
      uint32_t i = i0;
      for (; i + 2 <= i1; i += 2) {
        double* const out[2] = {output.rows[i] + j, output.rows[i + 1] + j};
        GroupsFP64<2, 4>(input.rows + i, w, numVectors, out);
      }
      if (i < i1) {
        double* const out[1] = {output.rows[i] + j};
        GroupsFP64<1, 4>(input.rows + i, w, numVectors, out);
      }
    }
    if (j < weights.numRows) {
      const double* const* w = weights.rows + j;
      uint32_t i = i0;
      for (; i + 2 <= i1; i += 2) {
        double* const out[2] = {output.rows[i] + j, output.rows[i + 1] + j};
        GroupsFP64<2, 2>(input.rows + i, w, numVectors, out);
      }
      if (i < i1) {
        double* const out[1] = {output.rows[i] + j};
        GroupsFP64<1, 2>(input.rows + i, w, numVectors, out);
      }
    }
  }
  return true;
}

}  // namespace zorva

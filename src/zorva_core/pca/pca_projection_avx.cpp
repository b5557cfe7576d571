// pca_projection_avx.cpp - the AVX form of the projection: lanes are outputs, each summed in input order.
//
// Compiled with -mavx (no FMA): every product is rounded before it is
// added, as in the FPU form. Only the exported kernel has external linkage,
// so no code built with these flags can be picked for a baseline caller.
#include <immintrin.h>

#include "zorva_core/pca/pca_projection.h"

namespace zorva {
namespace {

// V registers of four outputs from column j on: lane l of acc[v] is output
// j + 4v + l, receiving x[k] * T(k, j + 4v + l) for k in order. V
// independent sums let the additions of neighbouring outputs overlap.
template <int V>
__attribute__((always_inline)) inline void Block(const double* const* t, uint32_t n, uint32_t j, const double* x,
                                                 double* y) {
  __m256d acc[V];
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) acc[v] = _mm256_setzero_pd();
  for (uint32_t k = 0; k < n; ++k) {
    const __m256d xk = _mm256_broadcast_sd(x + k);
    const double* row = t[k] + j;
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) acc[v] = _mm256_add_pd(acc[v], _mm256_mul_pd(xk, _mm256_load_pd(row + 4 * v)));
  }
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) _mm256_storeu_pd(y + j + 4 * v, acc[v]);
}

}  // namespace

void PcaProjectTransposedAVX(const double* const* transposedRows, uint32_t n, uint32_t m, const double* x,
                             double* y) {
  const uint32_t vectors = (m + 3) / 4;
  uint32_t v = 0;
  for (; v + 8 <= vectors; v += 8) Block<8>(transposedRows, n, 4 * v, x, y);
  const uint32_t j = 4 * v;
  switch (vectors - v) {
    case 7: Block<7>(transposedRows, n, j, x, y); break;
    case 6: Block<6>(transposedRows, n, j, x, y); break;
    case 5: Block<5>(transposedRows, n, j, x, y); break;
    case 4: Block<4>(transposedRows, n, j, x, y); break;
    case 3: Block<3>(transposedRows, n, j, x, y); break;
    case 2: Block<2>(transposedRows, n, j, x, y); break;
    case 1: Block<1>(transposedRows, n, j, x, y); break;
    default: break;
  }
}

}  // namespace zorva

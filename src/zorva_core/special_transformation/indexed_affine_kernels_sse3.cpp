// indexed_affine_kernels_sse3.cpp - the SSE3 form: a point in four lanes, each matrix row reduced by hadd.
//
// Compiled with -msse3. Everything here except the exported kernel has
// internal linkage, so no code built with these flags can be picked by the
// linker for a baseline caller.
#include <pmmintrin.h>

#include <cstring>

#include "zorva_core/special_transformation/indexed_affine_common_loop.h"
#include "zorva_core/special_transformation/indexed_affine_kernels.h"

namespace SpecialTransformation {
namespace {

struct TransformSSE3 {
  __m128 inScaling, inOffset, outScaling, outOffset;

  explicit TransformSSE3(const float* io)
      : inScaling(_mm_load_ps(io + kIdx3dAffineInputScaling)),
        inOffset(_mm_load_ps(io + kIdx3dAffineInputOffset)),
        outScaling(_mm_load_ps(io + kIdx3dAffineOutputScaling)),
        outOffset(_mm_load_ps(io + kIdx3dAffineOutputOffset)) {}

  void operator()(const float* slot, const int16_t point[3], uint8_t* target) const {
    // Lane 3 is 1 and stays 1 through the input scaling (1) and offset (0),
    // so its product with m_r3 is m_r3 itself.
    const __m128 p = _mm_cvtepi32_ps(_mm_set_epi32(1, point[2], point[1], point[0]));
    const __m128 x = _mm_add_ps(_mm_mul_ps(p, inScaling), inOffset);
    const __m128 r0 = _mm_mul_ps(x, _mm_load_ps(slot));
    const __m128 r1 = _mm_mul_ps(x, _mm_load_ps(slot + 4));
    const __m128 r2 = _mm_mul_ps(x, _mm_load_ps(slot + 8));
    // hadd(a, b) = (a0 + a1, a2 + a3, b0 + b1, b2 + b3): the second round
    // gives (l0 + l1) + (l2 + l3) per row in lanes 0, 1, 2.
    const __m128 h01 = _mm_hadd_ps(r0, r1);
    const __m128 h22 = _mm_hadd_ps(r2, r2);
    const __m128 y = _mm_hadd_ps(h01, h22);
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_add_ps(_mm_mul_ps(y, outScaling), outOffset));
    std::memcpy(target, out, 3 * sizeof(float));
  }
};

}  // namespace

void Idx3dAffineCommonSSE3(const Idx3dAffineCommonJob& job) {
  RunIdx3dAffineCommonLoop(job, TransformSSE3(job.slots));
}

}  // namespace SpecialTransformation

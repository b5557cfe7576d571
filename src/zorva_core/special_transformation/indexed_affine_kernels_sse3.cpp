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

  void operator()(const float* slot, const uint8_t* point, uint8_t* target) const {
    // x and y as one 32-bit load, z and the constant 1 inserted as 16-bit
    // lanes, then each lane sign-extended to 32 bits. Lane 3 is 1 and stays
    // 1 through the input scaling (1) and offset (0), so its product with
    // m_r3 is m_r3 itself.
    int32_t xy;
    int16_t z;
    std::memcpy(&xy, point, sizeof(xy));
    std::memcpy(&z, point + 4, sizeof(z));
    __m128i v = _mm_insert_epi16(_mm_insert_epi16(_mm_cvtsi32_si128(xy), z, 2), 1, 3);
    v = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128 p = _mm_cvtepi32_ps(v);
    const __m128 x = _mm_add_ps(_mm_mul_ps(p, inScaling), inOffset);
    const __m128 r0 = _mm_mul_ps(x, _mm_load_ps(slot));
    const __m128 r1 = _mm_mul_ps(x, _mm_load_ps(slot + 4));
    const __m128 r2 = _mm_mul_ps(x, _mm_load_ps(slot + 8));
    // hadd(a, b) = (a0 + a1, a2 + a3, b0 + b1, b2 + b3): the second round
    // gives (l0 + l1) + (l2 + l3) per row in lanes 0, 1, 2.
    const __m128 h01 = _mm_hadd_ps(r0, r1);
    const __m128 h22 = _mm_hadd_ps(r2, r2);
    const __m128 y = _mm_hadd_ps(h01, h22);
    const __m128 out = _mm_add_ps(_mm_mul_ps(y, outScaling), outOffset);
    // Two floats, then the third: a 16-byte store would pass the end of
    // the caller's buffer at the last output.
    _mm_storel_pi(reinterpret_cast<__m64*>(target), out);
    const float third = _mm_cvtss_f32(_mm_movehl_ps(out, out));
    std::memcpy(target + 8, &third, sizeof(third));
  }
};

}  // namespace

void Idx3dAffineCommonSSE3(const Idx3dAffineCommonJob& job) {
  RunIdx3dAffineCommonLoop(job, TransformSSE3(job.slots));
}

}  // namespace SpecialTransformation

// indexed_affine_kernels.h - the indexed 3-D affine transformation of points, in two code paths.
//
// The engine keeps its floats in 64-byte slots of one 64-byte aligned block:
// slot 0 is the I/O slot (input scaling sx sy sz 1, input offset ox oy oz 0,
// output scaling sx sy sz 1, output offset ox oy oz 0), slot k + 1 holds
// transformation k as the three rows of its 3 x 4 matrix M_k (m_r0 m_r1
// m_r2 m_r3) followed by four zeros. One point p becomes
//   x'   = p (.) input scaling + input offset          (per coordinate)
//   y_r  = x' . (m_r0, m_r1, m_r2) + m_r3               r = 0, 1, 2
//   out_r = y_r * output scaling_r + output offset_r
// every operation rounded to float (no contraction). The association order
// of y_r is part of the contract; each path matches its order bit for bit:
//   FPU    ((x'1*m_r1 + x'0*m_r0) + x'2*m_r2) + m_r3
//   SSE3   (x'0*m_r0 + x'1*m_r1) + (x'2*m_r2 + m_r3): four lanes with the
//          fourth input lane fixed at 1, three multiplies, three hadds.
//
// The common path's kernels handle the common call (16-bit coordinates,
// 16-bit indices, fp32 output) as a whole loop, with the per-call result
// cache: an index seen before copies the output it produced then. The
// kernels allocate nothing, take no lock and check nothing: the engine has
// checked every index up front. The SSE3 kernel may only run on a processor
// with SSE3 (CPU identification chooses, once, in SetOptions).
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_KERNELS_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_KERNELS_H

#include <cstdint>

namespace SpecialTransformation {

// Floats per slot and the I/O slot's four rows.
constexpr uint32_t kIdx3dAffineSlotFloats = 16;
enum : uint32_t {
  kIdx3dAffineInputScaling = 0,
  kIdx3dAffineInputOffset = 4,
  kIdx3dAffineOutputScaling = 8,
  kIdx3dAffineOutputOffset = 12,
};

// One common-path call.
struct Idx3dAffineCommonJob {
  // The I/O slot; transformation k's slot follows at slots + 16 (k + 1).
  // 64-byte aligned.
  const float* slots;
  // int16 x, y, z per point; any alignment.
  const uint8_t* points;
  // int16 per output; any alignment. Each is negative (output left as it
  // is) or below both the number of points and of transformations.
  const uint8_t* indices;
  // Outputs (and indices).
  uint32_t count;
  // One entry per transformation, all 0 on entry; afterwards entry k holds
  // 1 + the first output computed from index k (0: none).
  int32_t* cache;
  // 3 floats per output; any alignment.
  uint8_t* output;
};

typedef void (*Idx3dAffineCommonKernel)(const Idx3dAffineCommonJob& job);

// FPU (scalar SSE2): baseline x86-64.
void Idx3dAffineCommonFPU(const Idx3dAffineCommonJob& job);
// SSE3: needs SSE3.
void Idx3dAffineCommonSSE3(const Idx3dAffineCommonJob& job);

// One point (x, y, z already in float) with the FPU order into out[0..2];
// baseline. The general path's arithmetic.
void Idx3dAffineTransformFPU(const float* ioSlot, const float* slot, const float point[3], float out[3]);

}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_KERNELS_H

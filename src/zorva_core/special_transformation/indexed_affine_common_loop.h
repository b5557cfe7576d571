// indexed_affine_common_loop.h - the common path's loop, shared by the FPU and SSE3 kernels.
//
// Included only by the kernel files. Everything here has internal linkage
// (an unnamed namespace), so each kernel file gets its own copy compiled
// with its own flags: the linker can never hand the SSE3 file's copy to a
// baseline caller.
#ifndef ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_COMMON_LOOP_H
#define ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_COMMON_LOOP_H

#include <cstdint>
#include <cstring>

#include "zorva_core/special_transformation/indexed_affine_kernels.h"

namespace SpecialTransformation {
namespace {

// Walks the outputs of a common-path job. `transform(slot, point, target)`
// writes the three floats of one point (three int16 at `point`, any
// alignment) transformed by one slot to `target` (12 bytes, any alignment). Each distinct index is transformed
// once; later outputs of the same index copy the first one's bytes.
template <class Transform>
inline void RunIdx3dAffineCommonLoop(const Idx3dAffineCommonJob& job, const Transform& transform) {
  constexpr uint64_t kPointBytes = 3 * sizeof(int16_t);
  constexpr uint64_t kOutputBytes = 3 * sizeof(float);
  // Local copies: the stores through the output and cache pointers could
  // alias the job record, which would reload every field per output.
  const float* const transformations = job.slots + kIdx3dAffineSlotFloats;
  const uint8_t* const points = job.points;
  const uint8_t* const indices = job.indices;
  int32_t* const cache = job.cache;
  uint8_t* const output = job.output;
  const uint32_t count = job.count;
  for (uint32_t i = 0; i < count; ++i) {
    int16_t k;
    std::memcpy(&k, indices + uint64_t(i) * sizeof(int16_t), sizeof(k));
    if (k < 0) continue;
    uint8_t* target = output + uint64_t(i) * kOutputBytes;
    const int32_t first = cache[k];
    if (first > 0) {
      std::memcpy(target, output + uint64_t(first - 1) * kOutputBytes, kOutputBytes);
      continue;
    }
    transform(transformations + uint64_t(k) * kIdx3dAffineSlotFloats, points + uint64_t(k) * kPointBytes, target);
    cache[k] = static_cast<int32_t>(i + 1);
  }
}

}  // namespace
}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_COMMON_LOOP_H

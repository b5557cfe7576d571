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
// writes the three floats of one int16 point transformed by one slot to
// `target` (12 bytes, any alignment). Each distinct index is transformed
// once; later outputs of the same index copy the first one's bytes.
template <class Transform>
inline void RunIdx3dAffineCommonLoop(const Idx3dAffineCommonJob& job, const Transform& transform) {
  constexpr uint64_t kPointBytes = 3 * sizeof(int16_t);
  constexpr uint64_t kOutputBytes = 3 * sizeof(float);
  const float* const transformations = job.slots + kIdx3dAffineSlotFloats;
  for (uint32_t i = 0; i < job.count; ++i) {
    int16_t k;
    std::memcpy(&k, job.indices + uint64_t(i) * sizeof(int16_t), sizeof(k));
    if (k < 0) continue;
    uint8_t* target = job.output + uint64_t(i) * kOutputBytes;
    const int32_t first = job.cache[k];
    if (first > 0) {
      std::memcpy(target, job.output + uint64_t(first - 1) * kOutputBytes, kOutputBytes);
      continue;
    }
    int16_t point[3];
    std::memcpy(point, job.points + uint64_t(k) * kPointBytes, kPointBytes);
    transform(transformations + uint64_t(k) * kIdx3dAffineSlotFloats, point, target);
    job.cache[k] = static_cast<int32_t>(i + 1);
  }
}

}  // namespace
}  // namespace SpecialTransformation

#endif  // ZORVA_CORE_SPECIAL_TRANSFORMATION_INDEXED_AFFINE_COMMON_LOOP_H

// indexed_affine_kernels_fpu.cpp - the FPU form: one float operation at a time, in the FPU order.
#include <cstring>

#include "zorva_core/special_transformation/indexed_affine_common_loop.h"
#include "zorva_core/special_transformation/indexed_affine_kernels.h"

namespace SpecialTransformation {
namespace {

// Internal, so that the kernel's loop inlines it: the exported function
// below may be interposed in a position-independent build and is never
// inlined there.
inline void TransformPoint(const float* io, const float* slot, const float point[3], float out[3]) {
  const float x0 = point[0] * io[kIdx3dAffineInputScaling + 0] + io[kIdx3dAffineInputOffset + 0];
  const float x1 = point[1] * io[kIdx3dAffineInputScaling + 1] + io[kIdx3dAffineInputOffset + 1];
  const float x2 = point[2] * io[kIdx3dAffineInputScaling + 2] + io[kIdx3dAffineInputOffset + 2];
  for (int r = 0; r < 3; ++r) {
    const float* m = slot + 4 * r;
    const float y = ((x1 * m[1] + x0 * m[0]) + x2 * m[2]) + m[3];
    out[r] = y * io[kIdx3dAffineOutputScaling + r] + io[kIdx3dAffineOutputOffset + r];
  }
}

struct TransformFPU {
  const float* io;
  void operator()(const float* slot, const uint8_t* point, uint8_t* target) const {
    int16_t c[3];
    std::memcpy(c, point, sizeof(c));
    const float p[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
    float out[3];
    TransformPoint(io, slot, p, out);
    std::memcpy(target, out, sizeof(out));
  }
};

}  // namespace

void Idx3dAffineTransformFPU(const float* io, const float* slot, const float point[3], float out[3]) {
  TransformPoint(io, slot, point, out);
}

void Idx3dAffineCommonFPU(const Idx3dAffineCommonJob& job) { RunIdx3dAffineCommonLoop(job, TransformFPU{job.slots}); }

}  // namespace SpecialTransformation

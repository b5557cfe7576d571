// indexed_affine_kernels_fpu.cpp - the FPU form: one float operation at a time, in the FPU order.
#include <cstring>

#include "zorva_core/special_transformation/indexed_affine_common_loop.h"
#include "zorva_core/special_transformation/indexed_affine_kernels.h"

namespace SpecialTransformation {
namespace {

// The I/O slot's twelve values a point uses, held in registers across the
// outputs of one call (the output stores could alias the slot otherwise).
struct IOValues {
  float inScaling[3], inOffset[3], outScaling[3], outOffset[3];

  explicit IOValues(const float* io) {
    for (int j = 0; j < 3; ++j) {
      inScaling[j] = io[kIdx3dAffineInputScaling + j];
      inOffset[j] = io[kIdx3dAffineInputOffset + j];
      outScaling[j] = io[kIdx3dAffineOutputScaling + j];
      outOffset[j] = io[kIdx3dAffineOutputOffset + j];
    }
  }
};

// Internal, so that the kernel's loop inlines it: the exported function
// below may be interposed in a position-independent build and is never
// inlined there.
inline void TransformPoint(const IOValues& io, const float* slot, float p0, float p1, float p2, float out[3]) {
  const float x0 = p0 * io.inScaling[0] + io.inOffset[0];
  const float x1 = p1 * io.inScaling[1] + io.inOffset[1];
  const float x2 = p2 * io.inScaling[2] + io.inOffset[2];
#pragma GCC unroll 3
  for (int r = 0; r < 3; ++r) {
    const float* m = slot + 4 * r;
    const float y = ((x1 * m[1] + x0 * m[0]) + x2 * m[2]) + m[3];
    out[r] = y * io.outScaling[r] + io.outOffset[r];
  }
}

struct TransformFPU {
  IOValues io;
  void operator()(const float* slot, const uint8_t* point, uint8_t* target) const {
    // x and y as one 32-bit load (little-endian: x in the low half).
    int32_t xy;
    int16_t z;
    std::memcpy(&xy, point, sizeof(xy));
    std::memcpy(&z, point + 4, sizeof(z));
    float out[3];
    TransformPoint(io, slot, static_cast<float>(static_cast<int16_t>(xy & 0xFFFF)), static_cast<float>(xy >> 16),
                   static_cast<float>(z), out);
    std::memcpy(target, out, sizeof(out));
  }
};

}  // namespace

void Idx3dAffineTransformFPU(const float* io, const float* slot, const float point[3], float out[3]) {
  TransformPoint(IOValues(io), slot, point[0], point[1], point[2], out);
}

void Idx3dAffineCommonFPU(const Idx3dAffineCommonJob& job) {
  RunIdx3dAffineCommonLoop(job, TransformFPU{IOValues(job.slots)});
}

}  // namespace SpecialTransformation

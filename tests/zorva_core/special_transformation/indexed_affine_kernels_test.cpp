// indexed_affine_kernels_test.cpp - the common path's FPU and SSE3 kernels, each against a scalar
// computation in its own association order, bit for bit.
#include "zorva_core/special_transformation/indexed_affine_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "affine_test_model.h"
#include "zorva_core/core/cpu_identification.h"

namespace {

using SpecialTransformation::Idx3dAffineCommonJob;
using SpecialTransformation::Idx3dAffineCommonKernel;
using zorva_test::Bits;
using zorva_test::IOSlot;
using zorva_test::Matrix3x4;

constexpr uint32_t kTransformations = 24;
constexpr uint32_t kPoints = 40;

// Floats that make the two orders part ways: wide magnitudes, cancelling
// terms, signed zeros, subnormals, infinities and NaN.
float Draw(std::mt19937& rng) {
  static const float kSpecial[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   -1.0f,
                                   1e-40f,
                                   -3e-39f,
                                   3.4e38f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN()};
  std::uniform_int_distribution<int> pick(0, 99);
  const int p = pick(rng);
  if (p < 3) return kSpecial[std::uniform_int_distribution<int>(0, 9)(rng)];
  const float mantissa = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  return std::ldexp(mantissa, std::uniform_int_distribution<int>(-20, 20)(rng));
}

struct Fixture {
  // The I/O slot and the transformation slots, 64-byte aligned.
  alignas(64) float slots[16 * (kTransformations + 1)];
  std::vector<Matrix3x4> matrices;
  IOSlot io;
  std::vector<int16_t> points;
  std::vector<int16_t> indices;

  explicit Fixture(uint32_t seed, bool scaled) {
    std::mt19937 rng(seed);
    std::memset(slots, 0, sizeof(slots));
    io = zorva_test::IdentityIO();
    if (scaled) {
      for (int j = 0; j < 3; ++j) {
        io[j] = Draw(rng);
        io[4 + j] = Draw(rng);
        io[8 + j] = Draw(rng);
        io[12 + j] = Draw(rng);
      }
    }
    std::memcpy(slots, io.data(), sizeof(float) * 16);
    matrices.resize(kTransformations);
    for (uint32_t k = 0; k < kTransformations; ++k) {
      for (float& v : matrices[k]) v = Draw(rng);
      std::memcpy(slots + 16 * (k + 1), matrices[k].data(), sizeof(float) * 12);
    }
    std::uniform_int_distribution<int> coordinate(-32768, 32767);
    points.resize(3 * kPoints);
    for (int16_t& v : points) v = static_cast<int16_t>(coordinate(rng));
    std::uniform_int_distribution<int> index(-3, kTransformations - 1);
    indices.resize(500);
    for (int16_t& v : indices) v = static_cast<int16_t>(index(rng));
  }

  // Runs the kernel with the arrays copied to odd addresses.
  std::vector<float> Run(Idx3dAffineCommonKernel kernel, std::vector<int32_t>& cache) const {
    std::vector<uint8_t> p(points.size() * 2 + 1), i(indices.size() * 2 + 3), out(indices.size() * 12 + 5, 0xEE);
    std::memcpy(p.data() + 1, points.data(), points.size() * 2);
    std::memcpy(i.data() + 3, indices.data(), indices.size() * 2);
    cache.assign(kTransformations, 0);
    Idx3dAffineCommonJob job;
    job.slots = slots;
    job.points = p.data() + 1;
    job.indices = i.data() + 3;
    job.count = static_cast<uint32_t>(indices.size());
    job.cache = cache.data();
    job.output = out.data() + 5;
    kernel(job);
    std::vector<float> result(indices.size() * 3);
    std::memcpy(result.data(), out.data() + 5, result.size() * 4);
    return result;
  }
};

// Equal bits, or both NaN: which NaN an operation passes on depends on the
// order of its operands, which the compiler may swap for a commutative one.
bool Same(float a, float b) { return Bits(a) == Bits(b) || (std::isnan(a) && std::isnan(b)); }

typedef std::array<float, 3> (*Reference)(const IOSlot&, const Matrix3x4&, const float*);

// Every output against the reference order; an output of a negative index
// keeps the buffer's bytes; the cache holds 1 + the first output of each
// index. Returns the outputs whose bits the other order gives differently.
int Check(const Fixture& f, Idx3dAffineCommonKernel kernel, Reference reference, Reference other) {
  std::vector<int32_t> cache;
  const std::vector<float> out = f.Run(kernel, cache);
  std::vector<int32_t> first(kTransformations, 0);
  int differing = 0;
  for (size_t i = 0; i < f.indices.size(); ++i) {
    const int k = f.indices[i];
    if (k < 0) {
      uint32_t untouched;
      std::memset(&untouched, 0xEE, 4);
      for (int r = 0; r < 3; ++r) EXPECT_EQ(Bits(out[3 * i + r]), untouched) << i;
      continue;
    }
    if (first[k] == 0) first[k] = static_cast<int32_t>(i + 1);
    const float p[3] = {float(f.points[3 * k]), float(f.points[3 * k + 1]), float(f.points[3 * k + 2])};
    const auto want = reference(f.io, f.matrices[k], p);
    const auto alt = other(f.io, f.matrices[k], p);
    for (int r = 0; r < 3; ++r) {
      EXPECT_TRUE(Same(out[3 * i + r], want[r]))
          << "output " << i << " row " << r << " index " << k << ": " << out[3 * i + r] << " vs " << want[r];
      differing += !Same(alt[r], want[r]);
    }
  }
  EXPECT_EQ(cache, first);
  return differing;
}

TEST(Idx3dAffineKernels, FpuKernelFollowsTheFpuOrder) {
  int differing = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    differing += Check(Fixture(seed, seed % 2 == 0), &SpecialTransformation::Idx3dAffineCommonFPU,
                       &zorva_test::ReferenceFPU, &zorva_test::ReferenceSSE3);
  }
  // The data tell the two orders apart, so matching one is not matching both.
  EXPECT_GT(differing, 100);
}

TEST(Idx3dAffineKernels, Sse3KernelFollowsTheSse3Order) {
  if (!HasSSE3()) GTEST_SKIP() << "no SSE3";
  int differing = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    differing += Check(Fixture(seed, seed % 2 == 0), &SpecialTransformation::Idx3dAffineCommonSSE3,
                       &zorva_test::ReferenceSSE3, &zorva_test::ReferenceFPU);
  }
  EXPECT_GT(differing, 100);
}

// The general path's arithmetic is the FPU kernel's, point for point.
TEST(Idx3dAffineKernels, SinglePointTransformIsTheFpuOrder) {
  const Fixture f(99, true);
  for (uint32_t k = 0; k < kTransformations; ++k) {
    const float p[3] = {1.5f, -2.25e5f, 3e-3f};
    float out[3];
    SpecialTransformation::Idx3dAffineTransformFPU(f.slots, f.slots + 16 * (k + 1), p, out);
    const auto want = zorva_test::ReferenceFPU(f.io, f.matrices[k], p);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(Same(out[r], want[r])) << k << " " << r;
  }
}

}  // namespace

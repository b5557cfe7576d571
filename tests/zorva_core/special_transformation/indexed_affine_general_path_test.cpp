// indexed_affine_general_path_test.cpp - every coordinate, index and output type through the engine,
// against the FPU order and the output conversions computed here.
#include "zorva_core/special_transformation/indexed_affine_general_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../model/fake_model_components.h"
#include "affine_test_model.h"
#include "zorva_core/core/cpu_identification.h"

namespace {

using zorva_test::AffineTestModel;
using zorva_test::CompositeCall;
using zorva_test::Matrix3x4;

const uint8_t kCoordinateTypes[] = {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64, IO_TYPE_FP32,
                                    IO_TYPE_FP64};
const uint8_t kIndexTypes[] = {IO_TYPE_INT8, IO_TYPE_INT16, IO_TYPE_INT32, IO_TYPE_INT64};

uint32_t Size(uint8_t type) { return IODataTypeElementSize(type); }

// Stores `value` (already of the type's range) as element i of a byte array.
void Store(std::vector<uint8_t>& bytes, size_t at, uint8_t type, double value) {
  uint8_t b[8];
  switch (type) {
    case IO_TYPE_INT8: {
      const int8_t v = static_cast<int8_t>(value);
      std::memcpy(b, &v, 1);
      break;
    }
    case IO_TYPE_INT16: {
      const int16_t v = static_cast<int16_t>(value);
      std::memcpy(b, &v, 2);
      break;
    }
    case IO_TYPE_INT32: {
      const int32_t v = static_cast<int32_t>(value);
      std::memcpy(b, &v, 4);
      break;
    }
    case IO_TYPE_INT64: {
      const int64_t v = static_cast<int64_t>(value);
      std::memcpy(b, &v, 8);
      break;
    }
    case IO_TYPE_FP32: {
      const float v = static_cast<float>(value);
      std::memcpy(b, &v, 4);
      break;
    }
    default:
      std::memcpy(b, &value, 8);
  }
  std::memcpy(bytes.data() + at, b, Size(type));
}

// The expected bytes of one output value: floats as they are or widened,
// integers truncated toward zero (32 bits for the narrow ones, whose low
// bits are kept; 64 bits for int64).
std::vector<uint8_t> Expected(float v, uint8_t type) {
  std::vector<uint8_t> out(Size(type));
  if (type == IO_TYPE_FP32) {
    std::memcpy(out.data(), &v, 4);
  } else if (type == IO_TYPE_FP64) {
    const double d = v;
    std::memcpy(out.data(), &d, 8);
  } else if (type == IO_TYPE_INT64) {
    const int64_t t = static_cast<int64_t>(std::trunc(v));
    std::memcpy(out.data(), &t, 8);
  } else {
    const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(v)));
    std::memcpy(out.data(), &t, out.size());  // little-endian: the low bytes
  }
  return out;
}

// Four points, three transformations; results up to a few hundred, so that
// int8 outputs keep only their low bits.
class GeneralPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorva_test::KeepNoLogEntries();
    m_.reset(new AffineTestModel(3));
    ASSERT_NE(m_->Engine(), nullptr);
    // Values that are not short binary fractions, so that the order of the
    // sums shows in the results.
    m_->SetMatrices({{1.37f, -0.291f, 0.733f, 200.51f, 0.517f, 1.013f, -1.97f, -150.27f, -1.11f, 0.1237f, 2.03f, 33.3f},
                     {0.3f, 0.6f, 0.9f, -0.7f, 2.1f, 1.9f, 2.3f, 2.7f, 1.01f, -1.03f, 0.99f, -1.7f},
                     zorva_test::Translation(-300, 127.9f, 300.2f)});
    const double s[3] = {0.51, 1.97, -1.03}, o[3] = {1.1, -3.3, 0.27};
    mlIOTransformation t;
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.input, s, o, 3), ZORVA_OK);
    ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.output, o, s, 3), ZORVA_OK);
    ASSERT_EQ(m_->Engine()->SetIOTransformation(t), ZORVA_OK);
    io_ = {0.51f, 1.97f, -1.03f, 1, 1.1f, -3.3f, 0.27f, 0, 1.1f, -3.3f, 0.27f, 1, 0.51f, 1.97f, -1.03f, 0};
  }
  std::unique_ptr<AffineTestModel> m_;
  zorva_test::IOSlot io_;
};

TEST_F(GeneralPathTest, EveryCoordinateIndexAndOutputType) {
  const double integral[12] = {3, -7, 12, 100, -128, 127, 0, 5, -1, 64, -64, 9};
  const double fractional[12] = {3.25, -7.5, 12.125, 100.75, -127.5, 126.0625, -0.0, 5.5, -1.25, 64.5, -63.75, 9.0};
  // Index values (the int64 ones with high bits that must not count).
  const int64_t indices[6] = {2, -1, 0, 1, 2, -128};
  for (bool sse3 : {true, false}) {
    // The general path always has the FPU order; the common combination
    // (16-bit, 16-bit, fp32) follows the code path and is checked on FPU.
    m_->UseSSE3(sse3 && HasSSE3());
    for (uint8_t ct : kCoordinateTypes) {
      for (uint8_t it : kIndexTypes) {
        for (uint8_t ot : kCoordinateTypes) {
          const bool common = ct == IO_TYPE_INT16 && it == IO_TYPE_INT16 && ot == IO_TYPE_FP32;
          if (common && sse3) continue;
          SCOPED_TRACE(std::to_string(ct) + " " + std::to_string(it) + " " + std::to_string(ot));
          const double* values = ct == IO_TYPE_FP32 || ct == IO_TYPE_FP64 ? fractional : integral;
          // Points and indices one byte off any alignment.
          std::vector<uint8_t> points(1 + 12 * Size(ct)), index(1 + 6 * Size(it));
          for (int j = 0; j < 12; ++j) Store(points, 1 + j * Size(ct), ct, values[j]);
          for (int i = 0; i < 6; ++i) {
            int64_t v = indices[i];
            if (it == IO_TYPE_INT64) v += int64_t(0x5A) << 32;
            std::memcpy(index.data() + 1 + i * Size(it), &v, Size(it));
          }
          std::vector<uint64_t> storage(6 * 3, 0xA5A5A5A5A5A5A5A5ull);
          CompositeCall call(points.data() + 1, 12, ct, index.data() + 1, 6, it, storage.data(), 18, ot);
          ASSERT_EQ(m_->Engine()->Predict(call.buffers, 0u, 0u), ZORVA_OK);
          const uint8_t* out = reinterpret_cast<const uint8_t*>(storage.data());
          for (int i = 0; i < 6; ++i) {
            const uint8_t* at = out + i * 3 * Size(ot);
            if (indices[i] < 0) {
              for (uint32_t b = 0; b < 3 * Size(ot); ++b) ASSERT_EQ(at[b], 0xA5) << i;
              continue;
            }
            const int k = static_cast<int>(indices[i]);
            const float p[3] = {static_cast<float>(values[3 * k]), static_cast<float>(values[3 * k + 1]),
                                static_cast<float>(values[3 * k + 2])};
            const Matrix3x4 matrix = [&] {
              Matrix3x4 mm;
              std::memcpy(mm.data(), m_->Engine()->GetTransformationSlot(k), sizeof(mm));
              return mm;
            }();
            const auto want = zorva_test::ReferenceFPU(io_, matrix, p);
            for (int r = 0; r < 3; ++r) {
              const std::vector<uint8_t> bytes = Expected(want[r], ot);
              EXPECT_EQ(std::memcmp(at + r * Size(ot), bytes.data(), bytes.size()), 0)
                  << "output " << i << " row " << r << " value " << want[r];
            }
          }
        }
      }
    }
  }
}

// The documented truncations: 127.9 gives 127 as int8, 300.2
// gives 44 (the low 8 bits of 300), -300 gives -44; as int16 they stay.
TEST_F(GeneralPathTest, NarrowIntegersKeepTheLowBitsOfTheTruncation) {
  ASSERT_EQ(m_->Engine()->SetIOTransformation(mlIOTransformation()), ZORVA_OK);
  const int8_t point[9] = {};  // index 2 selects the third (zero) point
  const int64_t index = 2;
  int8_t out8[3];
  CompositeCall call(point, 9, IO_TYPE_INT8, &index, 1, IO_TYPE_INT64, out8, 3, IO_TYPE_INT8);
  ASSERT_EQ(m_->Engine()->Predict(call.buffers, 0u, 0u), ZORVA_OK);
  EXPECT_EQ(out8[0], -44);
  EXPECT_EQ(out8[1], 127);
  EXPECT_EQ(out8[2], 44);
  int16_t out16[3];
  CompositeCall wide(point, 9, IO_TYPE_INT8, &index, 1, IO_TYPE_INT64, out16, 3, IO_TYPE_INT16);
  ASSERT_EQ(m_->Engine()->Predict(wide.buffers, 0u, 0u), ZORVA_OK);
  EXPECT_EQ(out16[0], -300);
  EXPECT_EQ(out16[1], 127);
  EXPECT_EQ(out16[2], 300);
}

// Only the low 32 bits of a 64-bit index count: 2^32 + 1 is index 1, and
// 2^32 - 1 (low bits all set) is -1, which leaves its output alone.
TEST_F(GeneralPathTest, SixtyFourBitIndicesCountByTheirLowBits) {
  const int32_t points[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const int64_t indices[3] = {(int64_t(1) << 32) + 1, 0xFFFFFFFFll, -(int64_t(1) << 40)};
  std::vector<double> out(9, -5.0);
  CompositeCall call(points, 9, IO_TYPE_INT32, indices, 3, IO_TYPE_INT64, out.data(), 9, IO_TYPE_FP64);
  ASSERT_EQ(m_->Engine()->Predict(call.buffers, 0u, 0u), ZORVA_OK);
  std::vector<double> byIndex(9, -5.0);
  const int32_t plain[3] = {1, 0, 0};
  CompositeCall reference(points, 9, IO_TYPE_INT32, plain, 3, IO_TYPE_INT32, byIndex.data(), 9, IO_TYPE_FP64);
  ASSERT_EQ(m_->Engine()->Predict(reference.buffers, 0u, 0u), ZORVA_OK);
  for (int j : {0, 1, 2, 6, 7, 8}) EXPECT_EQ(out[j], byIndex[j]) << j;
  for (int j : {3, 4, 5}) EXPECT_EQ(out[j], -5.0) << j;
}

// Refusals of the general path find everything before the first output is
// written, even where the refused index comes after computed ones.
TEST_F(GeneralPathTest, RefusedCallsWriteNothing) {
  const float points[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1};
  struct Case {
    const char* name;
    uint32_t coordinates;
    std::vector<int32_t> indices;
    uint8_t coordinateType;
    uint8_t outputType;
  };
  const Case cases[] = {
      {"an index at the points after two computed", 9, {0, 1, 3}, IO_TYPE_FP32, IO_TYPE_FP64},
      {"an index at the transformations with more points", 12, {2, 0, 3}, IO_TYPE_FP32, IO_TYPE_INT32},
      {"composite output type", 9, {0}, IO_TYPE_FP32, IO_TYPE_COMPOSITE},
      {"unknown coordinate type after a skipped index", 9, {-1, 0}, 50, IO_TYPE_FP64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> out(9, 0xA5A5A5A5A5A5A5A5ull);
    CompositeCall call(points, c.coordinates, c.coordinateType, c.indices.data(),
                       uint32_t(c.indices.size()), IO_TYPE_INT32, out.data(), uint32_t(3 * c.indices.size()),
                       c.outputType);
    EXPECT_EQ(m_->Engine()->Predict(call.buffers, 0u, 0u), ZORVA_ERROR_INVALID_PARAMETERS);
    for (uint64_t v : out) EXPECT_EQ(v, 0xA5A5A5A5A5A5A5A5ull);
  }
}

}  // namespace

// indexed_3d_affine_fp32_engine_test.cpp - the indexed 3-D affine engine through the model object:
// predictions and their refusals, the result cache, options, I/O transformation, tree form, status.
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "../core/scoped_processor.h"
#include "../model/fake_model_components.h"
#include "affine_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/special_transformation/indexed_affine_kernels.h"
#include "zorva_core/special_transformation/special_trafo_configuration.h"

namespace {

using SpecialTransformation::Idx3dAffFP32Engine;
using zorva_test::AffineTestModel;
using zorva_test::Bits;
using zorva_test::CompositeCall;
using zorva_test::LogCapture;
using zorva_test::Matrix3x4;
using zorva_test::PredictCommon;
using zorva_test::ScopedLeakCheck;

// Drives the indexed affine engine through AffineTestModel and checks return codes, output bits,
// the result cache, log entries and the parameter tree. One index picks both a point and the
// transformation applied to it; a negative index leaves its three outputs alone. The common call
// of int16 input and fp32 output keeps a cache per concurrency id, while the other output types
// tried here take a general path without one. Buffers are prefilled with this bit pattern so that
// a test can tell skipped or refused outputs from computed ones.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Each test gets a new fixture object and so its own LogCapture. Tests that run a table of cases
// and look for log entries clear it before each call, so an earlier entry cannot satisfy a later
// check.
class AffineEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { zorva_test::KeepNoLogEntries(); }
  // Level, code and full text have to match in one and the same entry; an empty message asks for
  // an entry whose text is empty.
  bool LoggedError(mlReturnCode code, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == ML_LOG_LEVEL_ERROR && e.code == code && e.message == message) return true;
    }
    return false;
  }
  // Leaves the code out, for entries such as the code path notice that are found by level and text
  // alone.
  bool Logged(int32_t level, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == level && e.message == message) return true;
    }
    return false;
  }
  LogCapture log_;
};

std::vector<float> Untouched(size_t n) {
  std::vector<float> v(n);
  // Copied bitwise so that the pattern arrives unchanged; read as a float it is an ordinary
  // number, about -2.9e-16.
  for (float& f : v) std::memcpy(&f, &kUntouched, 4);
  return v;
}

bool IsUntouched(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Bits(v[i]) != kUntouched) return false;
  }
  return true;
}

// Replaces the matrix subtree `tag` by a zero fp32 matrix of the given shape.
void ReplaceWithZeroMatrix(mlParameterTree& tree, const char* tag, uint32_t rows, uint32_t columns) {
  mlParameterTree* node = tree.FindSubtree(tag);
  ASSERT_NE(node, nullptr);
  // Clearing first drops the old shape and rows, so the new matrix replaces them instead of mixing
  // with them; the node itself stays in the tree.
  node->Clear();
  RowMajorMatrixFP32 matrix;
  ASSERT_TRUE(matrix.Allocate(rows, columns));
  ASSERT_EQ(matrix.WriteToParameterTree(*node, false), ZORVA_OK);
}

// ---- the worked example -----------------------------------------------------------------------

TEST_F(AffineEngineTest, TwoTransformationsThreeIndicesOnBothPaths) {
  // Declared before the model so that it is destroyed after it, when the model has released its
  // memory.
  ScopedLeakCheck leaks;
  AffineTestModel m(2);
  ASSERT_NE(m.Engine(), nullptr);
  // For the point (1, 1, 1) the rows give 2 + 5 = 7, 3 + 6 = 9 and 1 + 1 + 1 - 7 = -4. Point 0 is
  // the origin, so its output is the translation (1, 2, 3) itself.
  const Matrix3x4 m1 = {2, 0, 0, 5, 0, 3, 0, 6, 1, 1, 1, -7};
  m.SetMatrices({zorva_test::Translation(1, 2, 3), m1});
  for (bool sse3 : {true, false}) {
    if (sse3 && !HasSSE3()) continue;
    SCOPED_TRACE(sse3 ? "SSE3" : "FPU");
    m.UseSSE3(sse3);
    EXPECT_EQ(m.Engine()->UsesSSE3(), sse3);
    std::vector<float> out;
    ASSERT_EQ(PredictCommon(*m.Engine(), {0, 0, 0, 1, 1, 1}, {0, 1, 0}, out), ZORVA_OK);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 7, 9, -4, 1, 2, 3}));
    // The third output is the first one's copy.
    const int32_t* cache = m.Engine()->GetResultCache(0);
    // Entries are output positions counted from 1, with 0 for empty: index 0 was first computed at
    // output 0 and index 1 at output 1.
    EXPECT_EQ(cache[0], 1);
    EXPECT_EQ(cache[1], 2);
  }
}

// ---- refusals ---------------------------------------------------------------------------------

// A valid common call on a 3-transformation engine with 4 points; each case
// breaks one thing. Refusals before the cache is cleared leave the previous
// call's entries: that shows which side of the clearing the check sits on.
TEST_F(AffineEngineTest, RefusalsInTheirOrderWriteNothing) {
  // Two concurrency ids: the calls under test use id 0, and id 1 is there to show that its cache
  // is left alone. Id 2 is the first one out of range.
  AffineTestModel m(3, 2);
  ASSERT_NE(m.Engine(), nullptr);
  m.SetMatrices({zorva_test::Translation(1, 1, 1), zorva_test::Translation(2, 2, 2), zorva_test::Translation(3, 3, 3)});
  struct Call {
    // Point k is (k, k, k) and transformation k adds k + 1, so a valid call gives 2k + 1 in all
    // three values: 1, 3 and 5.
    std::vector<int16_t> points = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    std::vector<int16_t> indices = {0, 1, 2};
    uint8_t coordinateType = IO_TYPE_INT16;
    uint8_t indexType = IO_TYPE_INT16;
    uint8_t outputType = IO_TYPE_FP32;
    // The counts are kept apart from the vectors so that a case can state a count that does not
    // fit them. 12 coordinates make 4 points, one more than there are transformations, so index 3
    // breaks just the transformation limit.
    uint32_t coordinateCount = 12;
    uint32_t indexCount = 3;
    uint32_t outputCount = 9;
    uint32_t concurrencyId = 0;
    uint8_t inputType = IO_TYPE_COMPOSITE;
    uint32_t inputCount = 42;
    int typeIdByte = -1;  // flipped byte of the type id
    bool nullInput = false, nullPoints = false, nullIndices = false, nullOutput = false;
  };
  struct Case {
    const char* name;
    void (*change)(Call&);
    mlReturnCode code;
    // Errors in the indices and the element types are found after the clearing, those in the
    // concurrency id, the record, the counts and the pointers before it.
    bool cacheCleared;
  };
  const Case cases[] = {
      {"valid", [](Call&) {}, ZORVA_OK, true},
      {"concurrency id at the maximum", [](Call& c) { c.concurrencyId = 2; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"input type fp32", [](Call& c) { c.inputType = IO_TYPE_FP32; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"input count 41", [](Call& c) { c.inputCount = 41; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"no input buffer", [](Call& c) { c.nullInput = true; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"type id first byte", [](Call& c) { c.typeIdByte = 0; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"type id last byte", [](Call& c) { c.typeIdByte = 15; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"coordinate count 11", [](Call& c) { c.coordinateCount = 11; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"output count 10", [](Call& c) { c.outputCount = 10; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"output count 9, index count 2", [](Call& c) { c.indexCount = 2; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"null points", [](Call& c) { c.nullPoints = true; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"null indices", [](Call& c) { c.nullIndices = true; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"null output", [](Call& c) { c.nullOutput = true; }, ZORVA_ERROR_INVALID_PARAMETERS, false},
      {"index equal to the points (common path)", [](Call& c) { c.coordinateCount = 6; },
       ZORVA_ERROR_INVALID_PARAMETERS, true},
      {"index equal to the transformations, more points (common path)", [](Call& c) { c.indices[1] = 3; },
       ZORVA_ERROR_INVALID_PARAMETERS, true},
      {"index beyond both after computed outputs (general path)",
       [](Call& c) {
         // An fp64 output leaves the common path. The bad index comes last, after two valid ones,
         // and still the output must stay untouched.
         c.outputType = IO_TYPE_FP64;
         c.indices[2] = 3;
       },
       ZORVA_ERROR_INVALID_PARAMETERS, true},
      {"index type fp32", [](Call& c) { c.indexType = IO_TYPE_FP32; }, ZORVA_ERROR_INVALID_PARAMETERS, true},
      {"coordinate type composite", [](Call& c) { c.coordinateType = IO_TYPE_COMPOSITE; },
       ZORVA_ERROR_INVALID_PARAMETERS, true},
      {"output type 0", [](Call& c) { c.outputType = 0; }, ZORVA_ERROR_INVALID_PARAMETERS, true},
      // Nothing to compute: the types of what is never read do not matter.
      {"only negative indices, composite coordinates",
       [](Call& c) {
         // The same coordinate type is refused above, where an index needs a point; here no point
         // is read.
         c.coordinateType = IO_TYPE_COMPOSITE;
         c.indices = {-1, -2, -3};
       },
       ZORVA_OK, true},
      {"no indices, no output",
       [](Call& c) {
         // Zero indices match zero outputs, so neither the null pointers nor the index type of 0
         // leads to a refusal.
         c.indexCount = 0;
         c.outputCount = 0;
         c.nullIndices = c.nullOutput = true;
         c.indexType = 0;
       },
       ZORVA_OK, true},
      {"no points, only negative indices",
       [](Call& c) {
         // With no points at all, an index from 0 up would be out of range; negative ones are
         // skipped and not looked up, so the null pointer does no harm.
         c.coordinateCount = 0;
         c.nullPoints = true;
         c.indices = {-1, -1, -1};
       },
       ZORVA_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A call that leaves cache entries 2, 1, 0 (index 1 first, then 0) on both ids.
    std::vector<float> primed;
    // Index 1 is output 0 and index 0 is output 1, hence entry 1 holds 1, entry 0 holds 2 and
    // entry 2 stays 0. Priming anew for each case also removes what the previous case left in the
    // cache.
    for (uint32_t id = 0; id < 2; ++id) ASSERT_EQ(PredictCommon(*m.Engine(), {0, 0, 0, 1, 1, 1}, {1, 0}, primed, id), ZORVA_OK);
    Call call;
    c.change(call);
    std::vector<float> out = Untouched(9);
    CompositeCall composite(call.nullPoints ? nullptr : call.points.data(), call.coordinateCount, call.coordinateType,
                            call.nullIndices ? nullptr : call.indices.data(), call.indexCount, call.indexType,
                            call.nullOutput ? nullptr : out.data(), call.outputCount, call.outputType);
    // The type id takes up the first bytes of the record; flipping one bit is sure to change the
    // byte.
    if (call.typeIdByte >= 0) composite.record[call.typeIdByte] ^= 0x01;
    // Set after construction, because CompositeCall itself fills in the matching type, size and
    // address.
    composite.buffers.inputType = call.inputType;
    composite.buffers.inputCount = call.inputCount;
    if (call.nullInput) composite.buffers.input = nullptr;
    log_.Clear();
    EXPECT_EQ(m.Model().Predict(composite.buffers, 0u, call.concurrencyId), c.code);
    if (c.code != ZORVA_OK) {
      // A refused call writes nothing, even when the bad index follows good ones.
      EXPECT_TRUE(IsUntouched(out.data(), out.size()));
      EXPECT_TRUE(LoggedError(c.code, "")) << ::testing::PrintToString(log_.Summary());
    } else if (call.indices[0] >= 0 && call.indexCount > 0) {
      EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 3, 3, 3, 5, 5, 5}));
    } else {
      EXPECT_TRUE(IsUntouched(out.data(), out.size()));
    }
    const int32_t* cache = m.Engine()->GetResultCache(0);
    if (!c.cacheCleared) {
      EXPECT_EQ(std::vector<int32_t>(cache, cache + 3), (std::vector<int32_t>{2, 1, 0}));
    } else if (c.code != ZORVA_OK || call.outputType != IO_TYPE_FP32 || call.indices[0] < 0 || call.indexCount == 0) {
      EXPECT_EQ(std::vector<int32_t>(cache, cache + 3), (std::vector<int32_t>{0, 0, 0}));
    }
    // The other id's entries are its own.
    EXPECT_EQ(m.Engine()->GetResultCache(1)[0], 2);
  }
}

// Changes one byte of a call that is otherwise valid, so the refusal can come from that byte
// alone. All 16 are tried, since comparing just part of the type id would let some of the calls
// through.
TEST_F(AffineEngineTest, EachTypeIdByteCounts) {
  AffineTestModel m(1);
  ASSERT_NE(m.Engine(), nullptr);
  const int16_t points[3] = {1, 2, 3};
  const int16_t index = 0;
  for (int byte = 0; byte < 16; ++byte) {
    SCOPED_TRACE(byte);
    std::vector<float> out = Untouched(3);
    CompositeCall call(points, 3, IO_TYPE_INT16, &index, 1, IO_TYPE_INT16, out.data(), 3, IO_TYPE_FP32);
    // Adding 1 wraps from 255 to 0, so the byte differs whatever it held.
    call.record[byte] = static_cast<uint8_t>(call.record[byte] + 1);
    EXPECT_EQ(m.Engine()->Predict(call.buffers, 0u, 0u), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_TRUE(IsUntouched(out.data(), 3));
  }
}

// The record and the arrays it points at may sit at any address.
TEST_F(AffineEngineTest, RecordAndArraysAtOddAddresses) {
  AffineTestModel m(2);
  ASSERT_NE(m.Engine(), nullptr);
  m.SetMatrices({zorva_test::Translation(1, 2, 3), zorva_test::Translation(-1, -2, -3)});
  // The storage starts on a 16-byte boundary and the offsets are all odd, so nothing is aligned
  // even for int16. The areas do not overlap: the 42-byte record ends before 65, the 12 bytes of
  // points before 99 and the 6 bytes of indices before 131.
  alignas(16) uint8_t storage[256] = {};
  uint8_t* record = storage + 1;
  uint8_t* points = storage + 65;
  uint8_t* indices = storage + 99;
  uint8_t* output = storage + 131;
  const int16_t p[6] = {10, 20, 30, 40, 50, 60};
  const int16_t idx[3] = {1, -1, 0};
  std::memcpy(points, p, sizeof(p));
  std::memcpy(indices, idx, sizeof(idx));
  const float sentinel[3] = {-9, -9, -9};
  // Output 1 belongs to the index -1, so its 12 bytes must keep this value on both paths.
  std::memcpy(output + 12, sentinel, 12);
  for (bool sse3 : {true, false}) {
    if (sse3 && !HasSSE3()) continue;
    m.UseSSE3(sse3);
    SpecialTransformation::WriteIdx3dAffineInputRecord(
        SpecialTransformation::MakeIdx3dAffineInputRecord(points, 6, IO_TYPE_INT16, indices, 3, IO_TYPE_INT16),
        record);
    IODataBuffers b;
    b.input = record;
    b.inputCount = 42;
    b.inputType = IO_TYPE_COMPOSITE;
    b.output = output;
    b.outputCount = 9;
    b.outputType = IO_TYPE_FP32;
    ASSERT_EQ(m.Engine()->Predict(b, 0u, 0u), ZORVA_OK);
    // Read back through a copy, since the output address is not aligned for float.
    float got[9];
    std::memcpy(got, output, sizeof(got));
    // Index 1 gives (40, 50, 60) - (1, 2, 3), index 0 gives (10, 20, 30) + (1, 2, 3).
    EXPECT_EQ(std::vector<float>(got, got + 9), (std::vector<float>{39, 48, 57, -9, -9, -9, 11, 22, 33}));
  }
}

// ---- the result cache -------------------------------------------------------------------------

TEST_F(AffineEngineTest, RepeatedIndicesCopyTheirFirstOutput) {
  AffineTestModel m(4, 2);
  ASSERT_NE(m.Engine(), nullptr);
  // All four transformations are the same, so outputs differ through their points alone.
  // Coefficients such as 1.1 and 0.3 are not exact in binary, which lets the order of the
  // additions show in the last bits.
  const Matrix3x4 shear = {1.1f, 0.3f, -0.7f, 0.125f, 0.2f, 0.9f, 0.4f, -3, -0.6f, 0.5f, 1.3f, 7};
  m.SetMatrices({shear, shear, shear, shear});
  const std::vector<int16_t> points = {1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -2, -3};
  // Index 2 comes at outputs 0, 2 and 3, index 0 at outputs 1 and 5 and index 3 at output 6. Index
  // 1 does not occur, and output 4 is skipped.
  const std::vector<int16_t> indices = {2, 0, 2, 2, -1, 0, 3};
  for (bool sse3 : {true, false}) {
    if (sse3 && !HasSSE3()) continue;
    SCOPED_TRACE(sse3 ? "SSE3" : "FPU");
    m.UseSSE3(sse3);
    std::vector<float> out = Untouched(3 * indices.size());
    CompositeCall call(points.data(), 12, IO_TYPE_INT16, indices.data(), 7, IO_TYPE_INT16, out.data(), 21,
                       IO_TYPE_FP32);
    ASSERT_EQ(m.Engine()->Predict(call.buffers, 0u, 1u), ZORVA_OK);
    const int32_t* cache = m.Engine()->GetResultCache(1);
    // Entry k: 1 + the output first computed from index k.
    EXPECT_EQ(std::vector<int32_t>(cache, cache + 4), (std::vector<int32_t>{2, 0, 1, 7}));
    // Compared as bytes, because a copy has to match its source in every bit.
    for (int i : {2, 3}) EXPECT_EQ(std::memcmp(&out[3 * i], &out[0], 12), 0) << i;
    EXPECT_EQ(std::memcmp(&out[15], &out[3], 12), 0);
    EXPECT_TRUE(IsUntouched(&out[12], 3));
    const zorva_test::IOSlot io = zorva_test::IdentityIO();
    const float p2[3] = {7, 8, 9};
    // The two paths add in different orders and may differ in the last bits, so each is held to
    // its own reference.
    const auto expected = sse3 ? zorva_test::ReferenceSSE3(io, shear, p2) : zorva_test::ReferenceFPU(io, shear, p2);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Bits(out[r]), Bits(expected[r]));
    // Concurrency id 0 kept its own (empty) entries.
    EXPECT_EQ(m.Engine()->GetResultCache(0)[2], 0);
  }
  // The general path keeps no cache: the entries are cleared and stay so.
  std::vector<double> out64(21);
  // Runs on id 1, whose entries the common calls above have just filled, so zeros afterwards show
  // a real clearing.
  CompositeCall call(points.data(), 12, IO_TYPE_INT16, indices.data(), 7, IO_TYPE_INT16, out64.data(), 21,
                     IO_TYPE_FP64);
  ASSERT_EQ(m.Engine()->Predict(call.buffers, 0u, 1u), ZORVA_OK);
  const int32_t* cache = m.Engine()->GetResultCache(1);
  EXPECT_EQ(std::vector<int32_t>(cache, cache + 4), (std::vector<int32_t>(4, 0)));
}

TEST_F(AffineEngineTest, PredictAllocatesNothing) {
  AffineTestModel m(8, 2);
  ASSERT_NE(m.Engine(), nullptr);
  // Random matrices will do, since the predicted values are not looked at here.
  ASSERT_EQ(m.Engine()->RandomizeParameters(nullptr), ZORVA_OK);
  std::vector<int16_t> points(3 * 8), indices(64);
  for (size_t i = 0; i < points.size(); ++i) points[i] = static_cast<int16_t>(i * 37 - 300);
  // Runs from -1 to 7, which is one skipped output followed by each of the 8 transformations, and
  // then starts over, so most of the 64 indices are repeats served from the cache on the common
  // path.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int16_t>(i % 9) - 1;
  std::vector<float> out;
  std::vector<int8_t> out8(3 * 64);
  // An int8 output takes the general path, so the loop below covers both.
  CompositeCall general(points.data(), 24, IO_TYPE_INT16, indices.data(), 64, IO_TYPE_INT16, out8.data(), 192,
                        IO_TYPE_INT8);
  for (bool sse3 : {true, false}) {
    // On a processor without SSE3 both rounds run the FPU path.
    m.UseSSE3(sse3 && HasSSE3());
    // This also gives `out` its final 192 values, so the resize inside PredictCommon has nothing
    // left to do in the loop.
    ASSERT_EQ(PredictCommon(*m.Engine(), points, indices, out), ZORVA_OK);  // warm-up
    // Counting starts here, which leaves out the building of the model and the warm-up call.
    VxMemTest_ResetPeak();
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(PredictCommon(*m.Engine(), points, indices, out, i % 2), ZORVA_OK);
      ASSERT_EQ(m.Model().Predict(general.buffers, 0u, 1u), ZORVA_OK);
    }
    EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
  }
}

// ---- options ------------------------------------------------------------------------------------

TEST_F(AffineEngineTest, CodePathChoice) {
  const zorva_test::Features withSSE3 = {true, false, false, false, false, false, 0};
  const zorva_test::Features baseline = {false, false, false, false, false, false, 0};
  struct Case {
    const char* name;
    zorva_test::Features processor;
    const char* options;  // JSON; null: a one-element BOOL array
    mlReturnCode code;
    bool sse3;  // path afterwards (the engine starts on the SSE3 path)
    const char* message;
  };
  // An allow option with a value that is not a BOOL counts as not given, and an option not given
  // means allowed. In the two refusals the path has to stay as it was: the last case keeps SSE3
  // although the processor set for it has none, because a failed SetOptions leaves the choice
  // alone.
  const Case cases[] = {
      {"nothing given", withSSE3, "{}", ZORVA_OK, true, "Using SSE3 code path for Idx3dAffFP32 predictions."},
      {"SSE3 not allowed", withSSE3, "{\"allow_SSE3\": false}", ZORVA_OK, false,
       "Using FPU code path for Idx3dAffFP32 predictions."},
      {"one-element array", withSSE3, nullptr, ZORVA_OK, false,
       "Using FPU code path for Idx3dAffFP32 predictions."},
      {"text is not a BOOL and allows", withSSE3, "{\"allow_SSE3\": \"false\"}", ZORVA_OK, true,
       "Using SSE3 code path for Idx3dAffFP32 predictions."},
      {"integer is not a BOOL and allows", withSSE3, "{\"allow_SSE3\": 0, \"allow_FPU\": false}", ZORVA_OK, true,
       "Using SSE3 code path for Idx3dAffFP32 predictions."},
      {"processor without SSE3", baseline, "{}", ZORVA_OK, false, "Using FPU code path for Idx3dAffFP32 predictions."},
      {"nothing allowed", withSSE3, "{\"allow_SSE3\": false, \"allow_FPU\": false}", ZORVA_ERROR_INVALID_OPTIONS,
       true, "allowed code paths:, available CPU ext.: SSE3"},
      {"only SSE3 allowed, processor without", baseline, "{\"allow_FPU\": false}", ZORVA_ERROR_INVALID_OPTIONS, true,
       "allowed code paths: SSE3, available CPU ext.:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine is built while the processor appears to have SSE3, so each case starts on that
    // path on whatever machine the test runs.
    zorva_test::ScopedProcessor processor(zorva_test::Features{true, false, false, false, false, false, 0});
    AffineTestModel m(1);
    ASSERT_NE(m.Engine(), nullptr);
    ASSERT_TRUE(m.Engine()->UsesSSE3());
    // Sets what SetOptions gets to see. No prediction follows, so the real processor need not have
    // SSE3.
    zorva_test::ScopedProcessor chosen(c.processor);
    mlParameterTree options("EngineOptions");
    if (c.options != nullptr) {
      ASSERT_EQ(options.ReadFromJSONstring(c.options), ZORVA_OK);
    } else {
      // {"allow_SSE3": [false]}: a BOOL array of one element.
      mlParameter array("allow_SSE3");
      // A one-element array is taken like a single value, so this refuses SSE3 just as the plain
      // false in the case before it does.
      ASSERT_TRUE(array.AllocateArray_BOOL(1));
      options.AddParameter(array, PARAM_ADD_OVERWRITE);
    }
    log_.Clear();
    EXPECT_EQ(m.Engine()->SetOptions(options), c.code);
    EXPECT_EQ(m.Engine()->UsesSSE3(), c.sse3);
    // Success is announced at verbose level with the path chosen; a refusal is an error that lists
    // what was allowed and what the processor offers.
    EXPECT_TRUE(Logged(c.code == ZORVA_OK ? ML_LOG_LEVEL_VERBOSE : ML_LOG_LEVEL_ERROR, c.message))
        << ::testing::PrintToString(log_.Summary());
  }
}

TEST_F(AffineEngineTest, OptionsTreeOfTheConfiguration) {
  mlParameterTree options("o");
  // Has to be gone afterwards: Set replaces the content of the tree by its two parameters, as the
  // count of 2 shows.
  options.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(SpecialTransformation::Configuration::Options::Set(options, false, true), ZORVA_OK);
  ASSERT_EQ(options.ParameterCount(), 2u);
  EXPECT_EQ(std::string(options.Parameters()[0]->Name().CStr()), "allow_FPU");
  // The default passed here, and the one for allow_SSE3 below, is the opposite of the expected
  // value, so a missing or unreadable parameter would fail the test.
  EXPECT_FALSE(options.Parameters()[0]->GetValue_bool(true, nullptr));
  EXPECT_EQ(std::string(options.Parameters()[1]->Name().CStr()), "allow_SSE3");
  EXPECT_TRUE(options.Parameters()[1]->GetValue_bool(false, nullptr));
  // Set cannot store its parameters in a locked tree and reports this with the allocation code.
  options.Lock(false);
  EXPECT_EQ(SpecialTransformation::Configuration::Options::Set(options, true, true),
            ZORVA_ERROR_INTERNAL_ALLOCATION);
}

// ---- I/O transformation --------------------------------------------------------------------------

TEST_F(AffineEngineTest, IOTransformationIsCheckedWholeBeforeTheSlotChanges) {
  AffineTestModel m(1);
  ASSERT_NE(m.Engine(), nullptr);
  // The pointer is fetched once and read through after each change, so the slot must keep its
  // address when a new transformation is set.
  const float* io = m.Engine()->GetIOSlot();
  auto slot = [io]() { return std::vector<float>(io, io + 16); };
  // The fourth value of each group belongs to no coordinate; it stays 1 for the scalings and 0 for
  // the offsets, also when a transformation is set below.
  EXPECT_EQ(slot(), (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));

  const double s[3] = {2, 4, 8}, o[3] = {-1, -2, -3};
  mlIOTransformation both;
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(both.input, s, o, 3), ZORVA_OK);
  // The roles are swapped on the output side, with o as scaling and s as offset, so mixing up the
  // two sides or the two kinds of value would show in the slot.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(both.output, o, s, 3), ZORVA_OK);
  ASSERT_EQ(m.Model().SetActiveEngineIOTransformation(both), ZORVA_OK);
  const std::vector<float> set = {2, 4, 8, 1, -1, -2, -3, 0, -1, -2, -3, 1, 2, 4, 8, 0};
  EXPECT_EQ(slot(), set);
  m.SetMatrices({zorva_test::Translation(0.5f, 0.25f, 0.125f)});
  std::vector<float> out;
  ASSERT_EQ(PredictCommon(*m.Engine(), {1, 1, 1}, {0}, out), ZORVA_OK);
  // x' = (1, 2, 5), y = x' + t, out = y * (-1, -2, -3) + (2, 4, 8).
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f, -7.375f}));

  struct Case {
    const char* name;
    void (*make)(mlIOTransformation&);
    mlReturnCode code;
    const char* message;
  };
  const Case cases[] = {
      {"input with two scalings",
       [](mlIOTransformation& t) {
         const double v[3] = {1, 2, 3};
         mlIOTransformation::SetScaledOffset(t.input, v, v, 2);
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "An invalid number of input scalings was specified, found 2, expected 3."},
      {"good input, output with four values",
       [](mlIOTransformation& t) {
         const double v[4] = {1, 2, 3, 4};
         // The input half is valid; the slot check after the call shows that it is not stored when
         // the output half fails.
         mlIOTransformation::SetScaledOffset(t.input, v, v, 3);
         mlIOTransformation::SetScaledOffset(t.output, v, v, 4);
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "An invalid number of output scalings was specified, found 4, expected 3."},
      {"offsets shorter than scalings",
       [](mlIOTransformation& t) {
         const double v[3] = {1, 2, 3};
         mlIOTransformation::SetScaledOffset(t.output, v, v, 3);
         // Leaves three scalings with two offsets, since the two counts are checked separately.
         t.output.offsets.PopBack();
       },
       ZORVA_ERROR_INVALID_PARAMETERS, "An invalid number of output offsets was specified, found 2, expected 3."},
      {"good input, unknown output type",
       [](mlIOTransformation& t) {
         const double v[3] = {1, 2, 3};
         mlIOTransformation::SetScaledOffset(t.input, v, v, 3);
         // An unknown type gives a different code from a wrong count, and an error entry without
         // text.
         t.output.type = 7;
       },
       ZORVA_ERROR_NOT_IMPLEMENTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlIOTransformation t;
    c.make(t);
    log_.Clear();
    EXPECT_EQ(m.Engine()->SetIOTransformation(t), c.code);
    EXPECT_TRUE(LoggedError(c.code, c.message)) << ::testing::PrintToString(log_.Summary());
    // The slot still holds the transformation set before the loop, so no case may get as far as
    // changing part of it.
    EXPECT_EQ(slot(), set);
  }
  // None on both sides: the identity again.
  ASSERT_EQ(m.Engine()->SetIOTransformation(mlIOTransformation()), ZORVA_OK);
  EXPECT_EQ(slot(), (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}));
}

// ---- tree form ------------------------------------------------------------------------------------

TEST_F(AffineEngineTest, TreeRoundTripAndReadRefusals) {
  AffineTestModel m(2);
  ASSERT_NE(m.Engine(), nullptr);
  Idx3dAffFP32Engine* engine = m.Engine();
  const Matrix3x4 a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Holds a tiny and a huge value and a negative zero. -0.0f == 0.0f is true, so losing the sign
  // would go unseen without the comparison by bits.
  const Matrix3x4 b = {-0.5f, 1e-7f, 3e30f, -0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 7, 8, 9, 1};
  m.SetMatrices({a, b});
  for (uint32_t k = 0; k < 2; ++k) {
    const float* slot = engine->GetTransformationSlot(k);
    const Matrix3x4& want = k == 0 ? a : b;
    for (int j = 0; j < 12; ++j) EXPECT_EQ(Bits(slot[j]), Bits(want[j])) << k << " " << j;
    // A slot holds 16 floats: the 12 of the matrix and a fourth row of zeros.
    for (int j = 12; j < 16; ++j) EXPECT_EQ(slot[j], 0.0f);
  }
  // Two transformations make slots 0 and 1; an index past the last one gives null.
  EXPECT_EQ(engine->GetTransformationSlot(2), nullptr);

  mlParameterTree written("Parameters");
  // Must not survive, because writing replaces the content of the tree; the engine name is then
  // the single parameter left at the top.
  written.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(engine->WriteToParameterTree(written, nullptr), ZORVA_OK);
  EXPECT_EQ(written.ParameterCount(), 1u);
  EXPECT_STREQ(written.GetString("engine"), "idx_3d_affine_fp32_engine");
  ASSERT_EQ(written.SubtreeCount(), 2u);
  EXPECT_EQ(std::string(written.Subtrees()[0]->Name().CStr()), "TrafoMat0");
  EXPECT_EQ(std::string(written.Subtrees()[1]->Name().CStr()), "TrafoMat1");
  EXPECT_EQ(written.GetValue_int64("TrafoMat1/rows", 0, nullptr), 3);
  EXPECT_EQ(written.GetValue_int64("TrafoMat1/columns", 0, nullptr), 4);
  // Overwrites both slots with zeros, so that the read below has to bring the values back.
  m.SetMatrices({Matrix3x4{}, Matrix3x4{}});
  ASSERT_EQ(engine->ReadFromParameterTree(written), ZORVA_OK);
  EXPECT_EQ(Bits(engine->GetTransformationSlot(1)[2]), Bits(3e30f));
  EXPECT_EQ(Bits(engine->GetTransformationSlot(1)[3]), Bits(-0.0f));

  // Read from a tree holding {c, b}: a refusal at the second matrix leaves
  // the first slot with c, a refusal before it leaves a.
  const Matrix3x4 c = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7};
  struct Case {
    const char* name;
    void (*edit)(mlParameterTree&);
    const char* message;
    bool firstSlotRead;
  };
  const Case cases[] = {
      {"engine name", [](mlParameterTree& t) { t.AddParameter(mlParameter("engine", "other"), PARAM_ADD_OVERWRITE); },
       "Invalid engine name in MLP engine parameters, found 'other', expected 'idx_3d_affine_fp32_engine'.", false},
      {"no second matrix", nullptr, "Could not find transformation matrix 1.", true},
      {"four rows", [](mlParameterTree& t) { ReplaceWithZeroMatrix(t, "TrafoMat0", 4, 4); },
       "Transformation matrix 0 has an invalid number of rows, found 4, expected 3", false},
      {"three columns", [](mlParameterTree& t) { ReplaceWithZeroMatrix(t, "TrafoMat1", 3, 3); },
       "Transformation matrix 1 has an invalid number of columns, found 3, expected 4", true},
      {"four rows and five columns: the rows are looked at first",
       [](mlParameterTree& t) { ReplaceWithZeroMatrix(t, "TrafoMat1", 4, 5); },
       "Transformation matrix 1 has an invalid number of rows, found 4, expected 3", true},
      // A matrix is read whole before its shape counts: a declared shape its
      // rows do not back makes it unreadable.
      {"four rows declared, three given",
       [](mlParameterTree& t) { t.FindSubtree("TrafoMat0")->AddParameter(zorva_test::Int64("rows", 4), 0); },
       "Could not read transformation matrix 0.", false},
      {"three columns declared, four given",
       [](mlParameterTree& t) { t.FindSubtree("TrafoMat1")->AddParameter(zorva_test::Int64("columns", 3), 0); },
       "Could not read transformation matrix 1.", true},
      {"fp64 matrix",
       [](mlParameterTree& t) { t.FindSubtree("TrafoMat1")->AddParameter(mlParameter("type", "fp64"), 0); },
       "Could not read transformation matrix 1.", true},
      {"a row missing",
       [](mlParameterTree& t) {
         mlParameterTree* node = t.FindSubtree("TrafoMat1");
         // Empties the third row but leaves its node in place, so the declared shape is still 3 x
         // 4 while one row has no data.
         node->FindSubtree("Row3")->Clear();
       },
       "Could not read transformation matrix 1.", true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Puts a and b back, because the previous case may have left c in slot 0.
    m.SetMatrices({a, b});
    // A case without an edit gets a tree with one matrix, which is how the second one comes to be
    // missing.
    mlParameterTree tree = cs.edit != nullptr ? zorva_test::EngineTree("idx_3d_affine_fp32_engine", {c, b})
                                              : zorva_test::EngineTree("idx_3d_affine_fp32_engine", {c});
    if (cs.edit != nullptr) cs.edit(tree);
    log_.Clear();
    EXPECT_EQ(engine->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
    EXPECT_TRUE(LoggedError(ZORVA_ERROR_CONFIGURATION_INVALID, cs.message))
        << ::testing::PrintToString(log_.Summary());
    // a starts with 1 and c with 9, which tells the two apart. No case gets to replace slot 1, so
    // the 3e30 of b has to be there each time.
    EXPECT_EQ(engine->GetTransformationSlot(0)[0], cs.firstSlotRead ? 9.0f : 1.0f);
    EXPECT_EQ(Bits(engine->GetTransformationSlot(1)[2]), Bits(3e30f));
  }
}

// A declared shape far beyond 3 x 4 that the node does not back is refused
// as unreadable, before a matrix of that size is allocated.
TEST_F(AffineEngineTest, HugeDeclaredMatrixIsRefusedBeforeAllocating) {
  AffineTestModel m(1);
  ASSERT_NE(m.Engine(), nullptr);
  mlParameterTree tree = zorva_test::EngineTree("idx_3d_affine_fp32_engine", {Matrix3x4{}});
  // 2^30 columns in 3 rows of fp32 would take 12 GiB, while the rows in the tree hold 4 values
  // each.
  tree.FindSubtree("TrafoMat0")->AddParameter(zorva_test::Int64("columns", int64_t(1) << 30), 0);
  // The peak is reset before the live bytes are taken, so their difference further down is what
  // the read needed on top.
  VxMemTest_ResetPeak();
  VxMemStatistics before;
  VxMemTest_GetStatistics(&before);
  EXPECT_EQ(m.Engine()->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  VxMemStatistics after;
  VxMemTest_GetStatistics(&after);
  // 1 MiB leaves room for small helper allocations but not for a matrix of the declared size.
  EXPECT_LT(after.peakBytes - before.liveBytes, uint64_t(1) << 20);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_CONFIGURATION_INVALID, "Could not read transformation matrix 0."));
}

TEST_F(AffineEngineTest, RandomizedMatricesKeepTheirFourthRowZero) {
  AffineTestModel m(50);
  ASSERT_NE(m.Engine(), nullptr);
  mlParameterTree options("o");
  mlParameter p("min_value");
  // One limit is given as fp64 and the other as fp32, and both types have to be accepted.
  p.SetValue_fp64(2.0);
  options.AddParameter(p, 0);
  p = mlParameter("max_value");
  p.SetValue_fp32(3.0f);
  options.AddParameter(p, 0);
  ASSERT_EQ(m.Engine()->RandomizeParameters(&options), ZORVA_OK);
  for (uint32_t k = 0; k < 50; ++k) {
    const float* slot = m.Engine()->GetTransformationSlot(k);
    for (int j = 0; j < 12; ++j) {
      EXPECT_GE(slot[j], 2.0f);
      EXPECT_LT(slot[j], 3.0f);
    }
    for (int j = 12; j < 16; ++j) EXPECT_EQ(slot[j], 0.0f);
  }
  // The defaults: [-1, 1) with |v| < 0.01 set to 0.
  ASSERT_EQ(m.Engine()->RandomizeParameters(nullptr), ZORVA_OK);
  int zeros = 0;
  for (uint32_t k = 0; k < 50; ++k) {
    const float* slot = m.Engine()->GetTransformationSlot(k);
    for (int j = 0; j < 12; ++j) {
      EXPECT_GE(slot[j], -1.0f);
      EXPECT_LT(slot[j], 1.0f);
      // A value is either exactly 0 or at least 0.01 in size; nothing may lie between.
      EXPECT_TRUE(slot[j] == 0.0f || std::fabs(slot[j]) >= 0.01f);
      zeros += slot[j] == 0.0f;
    }
  }
  // There are 50 * 12 = 600 values, and if they spread evenly over [-1, 1) about 1 % of them, or
  // 6, fall within 0.01 of zero. 60 is a wide margin that still catches matrices left mostly at
  // zero.
  EXPECT_LT(zeros, 60);
}

// ---- creation and status ----------------------------------------------------------------------

TEST_F(AffineEngineTest, SpecificationAndExport) {
  AffineTestModel m(3, 5);
  ASSERT_NE(m.Engine(), nullptr);
  EXPECT_EQ(m.Engine()->GetNumTransformations(), 3u);
  IODataSpecification spec;
  ASSERT_EQ(m.Model().GetActiveEngineIODataSpecification(spec), ZORVA_OK);
  EXPECT_EQ(spec.inputDim, 1u);
  EXPECT_EQ(spec.outputDim, 3u);
  EXPECT_EQ(spec.batchRows, 1u);
  EXPECT_EQ(spec.maxConcurrency, 5u);
  // Joins the keys in the order in which the set yields them, so the strings below depend on that
  // order too.
  auto codes = [](const DataTypeSet& set) {
    std::string out;
    for (auto it = set.begin(); it != set.end(); ++it) out += std::to_string(it.GetKey()) + " ";
    return out;
  };
  EXPECT_EQ(codes(spec.supportedInputTypes), "99 ");
  EXPECT_EQ(codes(spec.preferredInputTypes), "99 ");
  EXPECT_EQ(codes(spec.supportedOutputTypes), "10 20 30 40 60 70 ");
  EXPECT_EQ(codes(spec.preferredOutputTypes), "60 ");
  EXPECT_EQ(m.Engine()->ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_NOT_IMPLEMENTED);
  IODataBuffers none;
  // This overload takes a text where the other calls pass a number, and the engine does not offer
  // it; the empty buffers do not matter for the answer.
  EXPECT_EQ(m.Model().Predict(none, "ref", 0u), ZORVA_ERROR_NOT_IMPLEMENTED);
  // Starts non-empty to show that the call clears it: the engine names no default learner.
  mlString learner("x");
  m.Engine()->GetDefaultLearnerName(learner);
  EXPECT_TRUE(learner.Empty());
  // The engine takes no child components. The general creation call answers this with another code
  // than the engine's own method below.
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&m.Model(), m.Engine(), "anything", nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
  ComposeableObject* child = nullptr;
  EXPECT_EQ(m.Engine()->COC_CreateChildComponent_Internal("anything", &child, nullptr),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
}

TEST_F(AffineEngineTest, MaximumConcurrencyAndMemoryLimit) {
  struct Case {
    const char* name;
    uint32_t transformations;
    int64_t maxConcurrency;
    uint64_t limit;  // 0: the default
    mlReturnCode addEngine;
  };
  // A slot takes 16 floats, or 64 bytes. 20000 slots need 1,280,000 bytes and exceed the lowered
  // limit of 1,048,576, while 10000 need 640,000 and fit.
  const Case cases[] = {
      {"three ids", 2, 3, 0, ZORVA_OK},
      {"concurrency 0", 2, 0, 0, ZORVA_ERROR_GENERIC},
      {"negative concurrency", 2, -1, 0, ZORVA_ERROR_GENERIC},
      {"concurrency beyond 32 bits", 2, int64_t(1) << 32, 0, ZORVA_ERROR_GENERIC},
      // 2^32 - 1 ids of 4 transformations: 64 GiB of cache, beyond 16 GiB.
      {"largest concurrency", 4, 0xFFFFFFFFll, 0, ZORVA_ERROR_GENERIC},
      {"block beyond a lowered limit", 20000, 1, 1 << 20, ZORVA_ERROR_GENERIC},
      {"block within a lowered limit", 10000, 1, 1 << 20, ZORVA_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    // Set before the model is built, because the limit counts while the engine asks for its
    // memory.
    SpecialTransformation::SetEngineMemoryLimit(c.limit);
    {
      AffineTestModel m(c.transformations, c.maxConcurrency);
      EXPECT_EQ(m.AddEngineResult(), c.addEngine);
      EXPECT_EQ(m.Engine() != nullptr, c.addEngine == ZORVA_OK);
    }
    // Goes back to the default once the model is destroyed. There are just EXPECTs between the two
    // calls, so a failed check cannot skip this line and leave a lowered limit to later tests.
    SpecialTransformation::SetEngineMemoryLimit(0);
  }
  EXPECT_EQ(SpecialTransformation::EngineMemoryLimit(), uint64_t(1) << 34);
}

// Building again without memory for the block (first request) or the
// cache (second) leaves an engine that refuses everything instead of one
// predicting from freed memory.
TEST_F(AffineEngineTest, AllocationFailuresLeaveAnUnusableEngine) {
  for (uint64_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ScopedLeakCheck leaks;
    AffineTestModel m(3);
    ASSERT_NE(m.Engine(), nullptr);
    auto* configuration = dynamic_cast<const SpecialTransformation::Configuration*>(m.Model().GetConfiguration());
    ASSERT_NE(configuration, nullptr);
    {
      // In force for the rebuilding alone: the model above is built without failures, and the
      // checks below run after this has ended.
      zorva_test::ScopedAllocationFailure fail(n);
      EXPECT_EQ(m.Engine()->CreateFromConfiguration(*configuration, 1), ZORVA_ERROR_INTERNAL_ALLOCATION);
    }
    EXPECT_EQ(m.Engine()->GetStatus(), ZORVA_ERROR_INTERNAL_ALLOCATION);
    // Both pointers are null in both rounds, so when the cache cannot be had, the block already
    // obtained for the slots is given up as well.
    EXPECT_EQ(m.Engine()->GetIOSlot(), nullptr);
    EXPECT_EQ(m.Engine()->GetResultCache(0), nullptr);
    std::vector<float> out;
    // One point, one index and the right counts make a valid call, so the code can come from the
    // state of the engine alone.
    EXPECT_EQ(PredictCommon(*m.Engine(), {0, 0, 0}, {0}, out), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  }
}

TEST_F(AffineEngineTest, AnEngineThatIsNotUsableRefusesEverything) {
  mlMachineLearningModel empty;
  mlMachineLearningModel mlp;
  ASSERT_EQ(mlp.CreateModel("mlp_neural_network"), ZORVA_OK);
  // Supplies a proper configuration for the concurrency case and for the attempt to build again at
  // the end of each round.
  AffineTestModel good(1);
  struct Case {
    const char* name;
    mlMachineLearningModel* model;
    uint32_t maxConcurrency;
    mlReturnCode status;
  };
  const Case cases[] = {
      {"no configuration", &empty, 1, ZORVA_ERROR_COC_INVALID_DEPENDENCIES},
      {"another family's configuration", &mlp, 1, ZORVA_ERROR_COC_INVALID_DEPENDENCIES},
      {"concurrency 0", &good.Model(), 0, ZORVA_ERROR_INVALID_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly and not through AddEngine, so that the test still has an object to call after
    // its setup has failed.
    Idx3dAffFP32Engine engine(c.model, c.model->GetConfiguration(), c.maxConcurrency);
    EXPECT_EQ(engine.GetStatus(), c.status);
    EXPECT_FALSE(engine.COC_IsValid());
    IODataBuffers buffers;
    mlParameterTree tree("t");
    // The buffers are empty, yet the answer is the wrong state and not invalid parameters, so the
    // state is looked at before the arguments.
    EXPECT_EQ(engine.Predict(buffers, 0u, 0u), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.WriteToParameterTree(tree, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.RandomizeParameters(nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(engine.SetIOTransformation(mlIOTransformation()), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    auto* configuration =
        dynamic_cast<const SpecialTransformation::Configuration*>(good.Model().GetConfiguration());
    ASSERT_NE(configuration, nullptr);
    // A good configuration does not revive the engine either. In the allocation test the same call
    // gets as far as asking for memory, because that engine was usable before.
    EXPECT_EQ(engine.CreateFromConfiguration(*configuration, 1), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  }
}

TEST_F(AffineEngineTest, ComparisonLooksAtTypeAndNameOnly) {
  AffineTestModel a(2);
  AffineTestModel b(3);
  ASSERT_NE(a.Engine(), nullptr);
  ASSERT_NE(b.Engine(), nullptr);
  ASSERT_EQ(b.Engine()->RandomizeParameters(nullptr), ZORVA_OK);
  // Two against three transformations and zero against random matrices: neither difference counts.
  EXPECT_TRUE(a.Engine()->IsEqual(*b.Engine()));
  // Has to come before CreateModel and AddEngine, which look up the fake family and its engine by
  // name.
  zorva_test::RegisterFakeComponents();
  mlMachineLearningModel fake;
  ASSERT_EQ(fake.CreateModel(zorva_test::kFakeFamily), ZORVA_OK);
  ASSERT_EQ(fake.AddEngine(zorva_test::kFakeEngine, nullptr), ZORVA_OK);
  EXPECT_FALSE(a.Engine()->IsEqual(*fake.GetActiveEngine()));
}

}  // namespace

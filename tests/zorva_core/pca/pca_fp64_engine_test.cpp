// pca_fp64_engine_test.cpp - the PCA engine: construction, prediction and its refusals, conversions, I/O
// transformation, tree form and its shape checks, randomisation, comparison, allocation.
#include "zorva_core/pca/pca_fp64_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "../model/fake_model_components.h"
#include "pca_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/model/io_transformation.h"

namespace {

using PrincipalComponentAnalysis::FP64Engine;
using zorva_test::EngineTree;
using zorva_test::LogCapture;
using zorva_test::PcaTestModel;
using Rows = std::vector<std::vector<double>>;

// Counts are total elements, not samples: for an engine of 3 inputs and 2 outputs, 6 values in and
// 4 out mean two samples. The caller must size out beforehand, since its size is what the engine
// is told to fill.
mlReturnCode Predict(FP64Engine& e, const std::vector<double>& in, std::vector<double>& out, uint32_t id = 0) {
  IODataBuffers b;
  b.input = in.data();
  b.inputCount = static_cast<uint32_t>(in.size());
  b.inputType = IO_TYPE_FP64;
  b.output = out.data();
  b.outputCount = static_cast<uint32_t>(out.size());
  b.outputType = IO_TYPE_FP64;
  return e.Predict(b, 0u, id);
}

// Fills one part, input or output, and leaves the other as constructed. The length is taken from s
// alone, so o must hold at least as many values. EXPECT is used because a gtest ASSERT cannot
// return from a function that yields a value.
mlIOTransformation ScaledOffset(const std::vector<double>& s, const std::vector<double>& o, bool output = false) {
  mlIOTransformation t;
  EXPECT_EQ(mlIOTransformation::SetScaledOffset(output ? t.output : t.input, s.data(), o.data(), s.size()), ZORVA_OK);
  return t;
}

// Copies the elements row by row, so the result is a snapshot that stays unchanged when the
// engine's matrix is overwritten later. The tests for refused input depend on that.
Rows Elements(const RowMajorMatrixFP64& m) {
  Rows rows(m.Rows());
  for (uint32_t r = 0; r < m.Rows(); ++r) rows[r].assign(m.Row(r), m.Row(r) + m.Columns());
  return rows;
}

// Builds up the calculation in steps, y = (P (s x + o - c)) scaled and offset again, adding one
// part at a time to the same engine so that each expected result differs from the previous one by
// a single stage.
TEST(PcaEngine, IdentityProjectionGivesTheScaledOffsetCentredInputs) {
  zorva_test::ScopedLeakCheck leaks;
  PcaTestModel m(3, 2);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(m.Config().IsFixed());
  // A new engine starts with ones on the diagonal of a 2 x 3 matrix, so it passes on the first two
  // inputs and drops the third until parameters are read.
  EXPECT_EQ(Elements(e->GetProjection()), (Rows{{1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(Elements(e->GetCentre()), (Rows{{0, 0, 0}}));
  EXPECT_EQ(Elements(e->GetInputScalings()), (Rows{{1, 1, 1}}));
  EXPECT_EQ(Elements(e->GetInputOffsets()), (Rows{{0, 0, 0}}));
  EXPECT_EQ(Elements(e->GetOutputScalings()), (Rows{{1, 1}}));
  EXPECT_EQ(Elements(e->GetOutputOffsets()), (Rows{{0, 0}}));
  // Starts non-empty, so an empty result shows that the call cleared it and did not just leave it
  // alone.
  mlString learner("x");
  e->GetDefaultLearnerName(learner);
  EXPECT_TRUE(learner.Empty());

  IODataSpecification spec;
  ASSERT_EQ(e->GetIODataSpecification(spec), ZORVA_OK);
  EXPECT_EQ(spec.inputDim, 3u);
  EXPECT_EQ(spec.outputDim, 2u);
  EXPECT_EQ(spec.batchRows, 1u);
  // One concurrent call means that 0 is the only valid concurrency id; another test checks that id
  // 1 is refused.
  EXPECT_EQ(spec.maxConcurrency, 1u);
  EXPECT_EQ(spec.supportedInputTypes.Count(), 6u);
  EXPECT_EQ(spec.supportedOutputTypes.Count(), 6u);
  EXPECT_TRUE(spec.preferredInputTypes.Contains(IO_TYPE_FP64));
  EXPECT_EQ(spec.preferredOutputTypes.Count(), 1u);

  // Scalings (2, 2, 2) and offsets (1, 1, 1) make (1, 2, 3) into (3, 5, 7)
  // before the centre is subtracted; the identity keeps the first two.
  ASSERT_EQ(e->SetIOTransformation(ScaledOffset({2, 2, 2}, {1, 1, 1})), ZORVA_OK);
  // Room for two samples of two outputs. The second sample (-1, 0, 0.5) becomes (-1, 1, 2) after
  // scaling and offset, and the projection keeps -1 and 1.
  std::vector<double> y(4);
  ASSERT_EQ(Predict(*e, {1, 2, 3, -1, 0, 0.5}, y), ZORVA_OK);
  EXPECT_EQ(y, (std::vector<double>{3, 5, -1, 1}));
  mlParameterTree tree("Parameters");
  // Reading parameters replaces centre and projection but keeps the I/O transformation set above.
  // The first sample gives 3 - 0.5 = 2.5 and 5 - 1 = 4, the second -1 - 0.5 = -1.5 and 1 - 1 = 0.
  // The engine name is in upper case to show that case is ignored.
  EngineTree(tree, "PCA_FP64_ENGINE", {{0.5, 1, 1.5}}, {{1, 0, 0}, {0, 1, 0}});
  ASSERT_EQ(e->ReadFromParameterTree(tree), ZORVA_OK);
  ASSERT_EQ(Predict(*e, {1, 2, 3, -1, 0, 0.5}, y), ZORVA_OK);
  EXPECT_EQ(y, (std::vector<double>{2.5, 4, -1.5, 0}));
  // And the output transformation after the projection.
  mlIOTransformation both = ScaledOffset({2, 2, 2}, {1, 1, 1});
  // Applied to the previous results: 2.5 * 10 + 0.25 = 25.25 and 4 * -1 + 100 = 96 for the first
  // sample, then -1.5 * 10 + 0.25 = -14.75 and 0 * -1 + 100 = 100 for the second.
  const double s[] = {10, -1}, o[] = {0.25, 100};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(both.output, s, o, 2), ZORVA_OK);
  ASSERT_EQ(e->SetIOTransformation(both), ZORVA_OK);
  ASSERT_EQ(Predict(*e, {1, 2, 3, -1, 0, 0.5}, y), ZORVA_OK);
  EXPECT_EQ(y, (std::vector<double>{25.25, 96, -14.75, 100}));
}

TEST(PcaEngine, ProjectionSumsEveryInputInOrder) {
  PcaTestModel m(4, 3);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  mlParameterTree tree("Parameters");
  // The third row is chosen so that rounding exposes the order of summation. The first two rows
  // have small exact results, 1 + 4 + 9 + 16 = 30 and -1 + 1 + 0 + 8 = 8, and catch a wrong weight
  // or a skipped input.
  const Rows p = {{1, 2, 3, 4}, {-1, 0.5, 0, 2}, {1e16, 1, -1e16, 1}};
  EngineTree(tree, "pca_fp64_engine", {{1, 1, 1, 1}}, p);
  ASSERT_EQ(e->ReadFromParameterTree(tree), ZORVA_OK);
  std::vector<double> y(3);
  ASSERT_EQ(Predict(*e, {2, 3, 4, 5}, y), ZORVA_OK);
  // x - centre = (1, 2, 3, 4); the last row cancels only in input order:
  // ((1e16 + 2) - 3e16) + 4 in doubles.
  const double last = ((0.0 + 1e16 * 1) + 1 * 2.0 + -1e16 * 3.0) + 1 * 4.0;
  // Near 2e16 doubles are 4 apart, so -2e16 + 2 rounds to -2e16 before the 4 is added, giving
  // -2e16 + 4. Summing from the last input to the first would give -2e16 + 8. A change that
  // reorders or splits the sum therefore fails this exact comparison.
  EXPECT_EQ(y, (std::vector<double>{30, 8, last}));
}

// The base call is valid: 9 inputs and 6 outputs make 3 samples. Each case spoils one argument, so
// the refusal can be put down to that argument alone.
TEST(PcaEngine, PredictRefusesBadCallsAndWritesNothing) {
  PcaTestModel m(3, 2);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  const std::vector<double> in(9, 1.0);
  struct Case {
    const char* name;
    std::function<void(IODataBuffers&, uint32_t&)> change;
  };
  // With 3 inputs and 2 outputs per sample, 7 inputs are no whole number of samples, while 4 and 8
  // outputs are whole numbers, 2 and 4, that disagree with the 3 samples on the input side.
  const std::vector<Case> cases = {
      {"input count 7", [](IODataBuffers& b, uint32_t&) { b.inputCount = 7; }},
      {"output count 4 for 3 samples", [](IODataBuffers& b, uint32_t&) { b.outputCount = 4; }},
      {"output count for 4 samples", [](IODataBuffers& b, uint32_t&) { b.outputCount = 8; }},
      {"concurrency id 1", [](IODataBuffers&, uint32_t& id) { id = 1; }},
      {"input type 50", [](IODataBuffers& b, uint32_t&) { b.inputType = 50; }},
      {"composite input", [](IODataBuffers& b, uint32_t&) { b.inputType = IO_TYPE_COMPOSITE; }},
      {"output type 0", [](IODataBuffers& b, uint32_t&) { b.outputType = 0; }},
      {"no input buffer", [](IODataBuffers& b, uint32_t&) { b.input = nullptr; }},
      {"no output buffer", [](IODataBuffers& b, uint32_t&) { b.output = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All inputs are 1.0 and the projection is the identity, so a prediction would write 1.0. A
    // remaining -7.0 proves that the element was not touched.
    std::vector<double> out(6, -7.0);
    IODataBuffers b;
    b.input = in.data();
    b.inputCount = 9;
    b.inputType = IO_TYPE_FP64;
    b.output = out.data();
    b.outputCount = 6;
    b.outputType = IO_TYPE_FP64;
    uint32_t id = 0;
    c.change(b, id);
    LogCapture log;
    EXPECT_EQ(e->Predict(b, 0u, id), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(out, std::vector<double>(6, -7.0));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].function, "PrincipalComponentAnalysis::FP64Engine::Predict");
  }
  // No samples at all is nothing to do.
  std::vector<double> none;
  // Empty vectors may hand over null pointers. With counts of 0 this is accepted, unlike the null
  // buffers above, which came with non-zero counts.
  EXPECT_EQ(Predict(*e, none, none), ZORVA_OK);
}

// A new 2 x 2 engine is the identity with scale 1 and offset 0, so the output is the converted
// input and nothing else. The first loop varies the input type with fp64 output, the second varies
// the output type with fp64 input.
TEST(PcaEngine, ConversionsFromAndToEveryBufferType) {
  PcaTestModel m(2, 2);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  const int8_t i8[] = {-5, 7};
  const int16_t i16[] = {-300, 32767};
  const int32_t i32[] = {-70000, 2147483647};
  // The second value is 2^53 + 1, which no double can hold. It is expected to round to the even
  // neighbour 9007199254740992.
  const int64_t i64[] = {-5000000000ll, 9007199254740993ll};
  // 0.1f has no exact binary form, so the expected value is the widened float, double(0.1f), which
  // differs from the double 0.1.
  const float f32[] = {0.1f, -2.5f};
  const double f64[] = {300.7, -1.9};
  const struct {
    uint8_t type;
    const void* data;
    double expected[2];
  } inputs[] = {{IO_TYPE_INT8, i8, {-5, 7}},
                {IO_TYPE_INT16, i16, {-300, 32767}},
                {IO_TYPE_INT32, i32, {-70000, 2147483647}},
                {IO_TYPE_INT64, i64, {-5000000000.0, 9007199254740992.0}},
                {IO_TYPE_FP32, f32, {double(0.1f), -2.5}},
                {IO_TYPE_FP64, f64, {300.7, -1.9}}};
  for (const auto& input : inputs) {
    SCOPED_TRACE(int(input.type));
    double out[2];
    IODataBuffers b;
    b.input = input.data;
    b.inputCount = 2;
    b.inputType = input.type;
    b.output = out;
    b.outputCount = 2;
    b.outputType = IO_TYPE_FP64;
    ASSERT_EQ(e->Predict(b, 0u, 0u), ZORVA_OK);
    EXPECT_EQ(out[0], input.expected[0]);
    EXPECT_EQ(out[1], input.expected[1]);
  }
  // Out of fp64: integers truncated toward zero, 8 and 16 bits keep the
  // low bits of the 32-bit truncation.
  IODataBuffers b;
  // Input and counts stay the same for the whole output loop; only the output pointer and its type
  // change from round to round.
  b.input = f64;
  b.inputCount = 2;
  b.inputType = IO_TYPE_FP64;
  b.outputCount = 2;
  int8_t o8[2];
  int16_t o16[2];
  int32_t o32[2];
  int64_t o64[2];
  float o32f[2];
  const struct {
    uint8_t type;
    void* data;
  } outputs[] = {{IO_TYPE_INT8, o8}, {IO_TYPE_INT16, o16}, {IO_TYPE_INT32, o32}, {IO_TYPE_INT64, o64},
                 {IO_TYPE_FP32, o32f}};
  for (const auto& output : outputs) {
    b.output = output.data;
    b.outputType = output.type;
    ASSERT_EQ(e->Predict(b, 0u, 0u), ZORVA_OK) << int(output.type);
  }
  // 300.7 is truncated to 300, and 300 - 256 = 44 remains in 8 bits. Saturation would give 127
  // instead. -1.9 becomes -1, where rounding down or to nearest would give -2.
  EXPECT_EQ(o8[0], 44);
  EXPECT_EQ(o8[1], -1);
  EXPECT_EQ(o16[0], 300);
  EXPECT_EQ(o32[1], -1);
  EXPECT_EQ(o64[0], 300);
  EXPECT_EQ(o32f[0], 300.7f);
}

TEST(PcaEngine, CallerBuffersNeedNoAlignment) {
  // fp64 buffers are read and written in place, also at odd addresses.
  PcaTestModel m(5, 3);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  // Random parameters make each output depend on several inputs, so a value read from the wrong
  // offset would change the result.
  ASSERT_EQ(e->RandomizeParameters(nullptr), ZORVA_OK);
  const std::vector<double> x = {0.5, -1, 2, 3.25, -4, 1, 1, 1, 1, 7};
  std::vector<double> expected(6);
  ASSERT_EQ(Predict(*e, x, expected), ZORVA_OK);
  // The arrays are aligned to 16 bytes, so in + 3 and out + 5 are certain to be misaligned for a
  // double. The extra 3 and 5 bytes make room for the shift.
  alignas(16) unsigned char in[10 * 8 + 3], out[6 * 8 + 5];
  // The test itself moves the values with memcpy, since accessing a double through a misaligned
  // pointer is undefined behaviour in C++.
  std::memcpy(in + 3, x.data(), 10 * 8);
  IODataBuffers b;
  b.input = in + 3;
  b.inputCount = 10;
  b.inputType = IO_TYPE_FP64;
  b.output = out + 5;
  b.outputCount = 6;
  b.outputType = IO_TYPE_FP64;
  ASSERT_EQ(e->Predict(b, 0u, 0u), ZORVA_OK);
  std::vector<double> got(6);
  std::memcpy(got.data(), out + 5, 6 * 8);
  // Compared exactly: alignment may change how values are loaded, but not a single rounding of the
  // result.
  EXPECT_EQ(got, expected);
}

TEST(PcaEngine, IOTransformationIsCheckedWholeBeforeAnythingChanges) {
  PcaTestModel m(3, 2);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  // Puts the engine into a known state of scale 2 and offset 1. The bad cases carry a scale of 5,
  // so even a partly applied transformation would show in the checks after each call.
  ASSERT_EQ(e->SetIOTransformation(ScaledOffset({2, 2, 2}, {1, 1, 1})), ZORVA_OK);
  struct Case {
    const char* name;
    std::function<mlIOTransformation()> build;
    mlReturnCode expected;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"input of 2 elements", [] { return ScaledOffset({5, 5}, {0, 0}); }, ZORVA_ERROR_INVALID_PARAMETERS,
       "Invalid input vector lengths in I/O scaled offset transformation, found 2 scalings and 2 offsets, "
       "expected 3."},
      {"input of 4 elements", [] { return ScaledOffset({5, 5, 5, 5}, {0, 0, 0, 0}); },
       ZORVA_ERROR_INVALID_PARAMETERS,
       "Invalid input vector lengths in I/O scaled offset transformation, found 4 scalings and 4 offsets, "
       "expected 3."},
      {"offsets shorter than scalings",
       [] {
         mlIOTransformation t = ScaledOffset({5, 5, 5}, {0, 0, 0});
         // Both vectors start with the right length and only the offsets are cut, so comparing the
         // scalings alone with the input dimension would not notice the mismatch.
         t.input.offsets.Resize(1);
         return t;
       },
       ZORVA_ERROR_INVALID_PARAMETERS,
       "Invalid input vector lengths in I/O scaled offset transformation, found 3 scalings and 1 offsets, "
       "expected 3."},
      {"good input, output of 3 elements",
       [] {
         // The input part is valid on its own. An engine that stored it before looking at the
         // output part would be left with scale 5 and fail the unchanged-state checks.
         mlIOTransformation t = ScaledOffset({5, 5, 5}, {0, 0, 0});
         const double v[] = {1, 1, 1};
         EXPECT_EQ(mlIOTransformation::SetScaledOffset(t.output, v, v, 3), ZORVA_OK);
         return t;
       },
       ZORVA_ERROR_INVALID_PARAMETERS,
       "Invalid output vector lengths in I/O scaled offset transformation, found 3 scalings and 3 offsets, "
       "expected 2."},
      {"unknown type",
       [] {
         mlIOTransformation t = ScaledOffset({5, 5, 5}, {0, 0, 0}, false);
         // The input part is valid here as well, so the unknown type of the output part must be
         // noticed before the input is stored.
         t.output.type = 7;
         return t;
       },
       ZORVA_ERROR_NOT_IMPLEMENTED, "Invalid I/O transformations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(e->SetIOTransformation(c.build()), c.expected);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(Elements(e->GetInputScalings()), (Rows{{2, 2, 2}}));
    EXPECT_EQ(Elements(e->GetInputOffsets()), (Rows{{1, 1, 1}}));
    EXPECT_EQ(Elements(e->GetOutputScalings()), (Rows{{1, 1}}));
  }
  // None resets both parts.
  ASSERT_EQ(e->SetIOTransformation(mlIOTransformation()), ZORVA_OK);
  EXPECT_EQ(Elements(e->GetInputScalings()), (Rows{{1, 1, 1}}));
  EXPECT_EQ(Elements(e->GetInputOffsets()), (Rows{{0, 0, 0}}));
}

TEST(PcaEngine, TreeFormRoundTrips) {
  zorva_test::ScopedLeakCheck leaks;
  PcaTestModel a(5, 3), b(5, 3);
  ASSERT_EQ(a.AddEngine(), ZORVA_OK);
  ASSERT_EQ(b.AddEngine(), ZORVA_OK);
  ASSERT_EQ(a.Engine()->RandomizeParameters(nullptr), ZORVA_OK);
  // Confirms that the two engines differ before the tree is read. Without this, the equality
  // checked afterwards could have held from the start.
  EXPECT_FALSE(a.Engine()->IsEqual(*b.Engine()));
  mlParameterTree tree("Parameters");
  // Writing must clear the tree first, so this entry may not survive it.
  tree.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(a.Engine()->WriteToParameterTree(tree, nullptr), ZORVA_OK);
  EXPECT_EQ(tree.FindParameter("stale"), nullptr);
  EXPECT_STREQ(tree.GetString("engine"), "pca_fp64_engine");
  EXPECT_STREQ(tree.GetString("CenterMatrix/type"), "fp64");
  // The centre is stored as a matrix of one row, with a column for each input.
  EXPECT_EQ(tree.GetValue_int64("CenterMatrix/rows", 0, nullptr), 1);
  EXPECT_EQ(tree.GetValue_int64("ProjectionMatrix/rows", 0, nullptr), 3);
  EXPECT_EQ(tree.GetValue_int64("ProjectionMatrix/columns", 0, nullptr), 5);
  ASSERT_EQ(b.Engine()->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(Elements(b.Engine()->GetCentre()), Elements(a.Engine()->GetCentre()));
  EXPECT_EQ(Elements(b.Engine()->GetProjection()), Elements(a.Engine()->GetProjection()));
  EXPECT_TRUE(a.Engine()->IsEqual(*b.Engine()));
  std::vector<double> x = {1, -2, 3, -4, 5}, ya(3), yb(3);
  ASSERT_EQ(Predict(*a.Engine(), x, ya), ZORVA_OK);
  ASSERT_EQ(Predict(*b.Engine(), x, yb), ZORVA_OK);
  // Exact equality, not a tolerance: a double must survive the tree form without losing a bit.
  EXPECT_EQ(ya, yb);
}

// Each case starts from a model with known random parameters, offers a tree with one defect, and
// then checks three things: the logged reason, the memory used on the way, and that the engine
// still holds and predicts what it did before.
TEST(PcaEngine, ReadRefusesWrongNamesMissingMatricesAndOtherShapes) {
  const Rows centre = {{1, 2, 3}}, projection = {{1, 0, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> build;
    mlReturnCode expected;
    std::string message;  // of the engine's entry (the last one)
  };
  // The cases follow the checks from the engine name to the contents of the matrices. A suffix
  // counts when reading: pca_fp64_engine::b is refused by an engine without one. A readable but
  // wrong shape is reported with both dimensions, while contents that cannot be read give only the
  // short Invalid message.
  const std::vector<Case> cases = {
      {"no engine name",
       [&](mlParameterTree& t) {
         zorva_test::AddMatrix(t, "CenterMatrix", centre);
         zorva_test::AddMatrix(t, "ProjectionMatrix", projection);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"other engine name", [&](mlParameterTree& t) { EngineTree(t, "pca_fp64_engine::b", centre, projection); },
       ZORVA_ERROR_CONFIGURATION_INVALID, ""},
      {"no centre",
       [&](mlParameterTree& t) {
         t.AddParameter(mlParameter("engine", "pca_fp64_engine"), PARAM_ADD_OVERWRITE);
         zorva_test::AddMatrix(t, "ProjectionMatrix", projection);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, "Could not find center matrix in PCA engine parameters."},
      {"no projection",
       [&](mlParameterTree& t) {
         t.AddParameter(mlParameter("engine", "pca_fp64_engine"), PARAM_ADD_OVERWRITE);
         zorva_test::AddMatrix(t, "CenterMatrix", centre);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID, "Could not find projection matrix in PCA engine parameters."},
      {"centre of 4 columns",
       [&](mlParameterTree& t) { EngineTree(t, "pca_fp64_engine", {{1, 2, 3, 4}}, projection); },
       ZORVA_ERROR_CURRUPTED_DATA,
       "Wrong dimensions of center matrix in PCA engine parameters, expected 1 x 3, found 1 x 4."},
      {"centre of 2 rows",
       [&](mlParameterTree& t) { EngineTree(t, "pca_fp64_engine", {{1, 2, 3}, {1, 2, 3}}, projection); },
       ZORVA_ERROR_CURRUPTED_DATA,
       "Wrong dimensions of center matrix in PCA engine parameters, expected 1 x 3, found 2 x 3."},
      {"projection of 3 rows",
       [&](mlParameterTree& t) { EngineTree(t, "pca_fp64_engine", centre, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}); },
       ZORVA_ERROR_CURRUPTED_DATA,
       "Wrong dimensions of projection matrix in PCA engine parameters, expected 2 x 3, found 3 x 3."},
      {"projection transposed",
       [&](mlParameterTree& t) { EngineTree(t, "pca_fp64_engine", centre, {{1, 0}, {0, 0}, {0, 1}}); },
       ZORVA_ERROR_CURRUPTED_DATA,
       "Wrong dimensions of projection matrix in PCA engine parameters, expected 2 x 3, found 3 x 2."},
      {"a huge projection is refused before it is allocated",
       [&](mlParameterTree& t) {
         EngineTree(t, "pca_fp64_engine", centre, projection);
         mlParameter rows("rows");
         // The tree holds two real rows but declares 20000000 x 3, which is 480 million bytes as
         // doubles. Trusting the declaration would break the memory bound checked in the loop.
         rows.SetValue_int64(20000000);
         t.FindSubtree("ProjectionMatrix")->AddParameter(rows, PARAM_ADD_OVERWRITE);
       },
       ZORVA_ERROR_CURRUPTED_DATA,
       "Wrong dimensions of projection matrix in PCA engine parameters, expected 2 x 3, found 20000000 x 3."},
      {"projection of fp32 rows",
       [&](mlParameterTree& t) {
         EngineTree(t, "pca_fp64_engine", centre, projection);
         // Only the type entry changes and the shape stays right, so this case gets past the
         // dimension check and fails on the contents.
         t.FindSubtree("ProjectionMatrix")->AddParameter(mlParameter("type", "fp32"), PARAM_ADD_OVERWRITE);
       },
       ZORVA_ERROR_CURRUPTED_DATA, "Invalid projection matrix in PCA engine parameters."},
      {"projection's second row missing",
       [&](mlParameterTree& t) {
         EngineTree(t, "pca_fp64_engine", centre, projection);
         // The row's subtree stays but is now empty, while the matrix still declares 2 rows. Rows
         // are numbered from one here.
         t.FindSubtree("ProjectionMatrix/Row2")->Clear();
       },
       ZORVA_ERROR_CURRUPTED_DATA, "Invalid projection matrix in PCA engine parameters."},
      {"centre rows as text",
       [&](mlParameterTree& t) {
         EngineTree(t, "pca_fp64_engine", centre, projection);
         // The row count is text where an integer is needed, so there is no shape to compare and
         // the message is the short one without dimensions.
         t.FindSubtree("CenterMatrix")->AddParameter(mlParameter("rows", "1"), PARAM_ADD_OVERWRITE);
       },
       ZORVA_ERROR_CURRUPTED_DATA, "Invalid center matrix in PCA engine parameters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcaTestModel m(3, 2);
    ASSERT_EQ(m.AddEngine(), ZORVA_OK);
    FP64Engine* e = m.Engine();
    // Moves the engine away from its initial zeros and identity, so a read that reset the matrices
    // before failing would be noticed.
    ASSERT_EQ(e->RandomizeParameters(nullptr), ZORVA_OK);
    const Rows centreBefore = Elements(e->GetCentre()), projectionBefore = Elements(e->GetProjection());
    std::vector<double> before(2), after(2);
    ASSERT_EQ(Predict(*e, {1, 2, 3}, before), ZORVA_OK);
    mlParameterTree tree("Parameters");
    c.build(tree);
    LogCapture log;
    VxMemStatistics start, end;
    // The tree is built before this point, so its memory is already in the starting live count.
    // The difference between the later peak and that count is what the read itself took at most.
    VxMemTest_ResetPeak();
    VxMemTest_GetStatistics(&start);
    EXPECT_EQ(e->ReadFromParameterTree(tree), c.expected);
    VxMemTest_GetStatistics(&end);
    ASSERT_FALSE(log.Entries().empty());
    // Helpers called by the read may log entries of their own first, so only the last entry is
    // compared.
    EXPECT_EQ(log.Entries().back().code, c.expected);
    EXPECT_EQ(log.Entries().back().message, c.message);
    EXPECT_EQ(log.Entries().back().function, "PrincipalComponentAnalysis::FP64Engine::ReadFromParameterTree");
    // A declared shape is refused before anything is allocated from it.
    EXPECT_LT(end.peakBytes - start.liveBytes, 1u << 20);
    // A refused tree leaves the engine as it was, even when the centre
    // before the broken projection could be read.
    EXPECT_EQ(Elements(e->GetCentre()), centreBefore);
    EXPECT_EQ(Elements(e->GetProjection()), projectionBefore);
    ASSERT_EQ(Predict(*e, {1, 2, 3}, after), ZORVA_OK);
    EXPECT_EQ(after, before);
  }
}

TEST(PcaEngine, RandomizationAndComparison) {
  PcaTestModel a(4, 2), b(4, 2), c(4, 3);
  ASSERT_EQ(a.AddEngine(), ZORVA_OK);
  // Gives b the full name pca_fp64_engine::other, so that the comparison can be tried on two
  // engines whose names differ only in the suffix.
  ASSERT_EQ(b.AddEngine("other"), ZORVA_OK);
  ASSERT_EQ(c.AddEngine(), ZORVA_OK);
  ASSERT_EQ(a.Engine()->RandomizeParameters(nullptr), ZORVA_OK);
  for (const RowMajorMatrixFP64* m : {&a.Engine()->GetCentre(), &a.Engine()->GetProjection()}) {
    for (const auto& row : Elements(*m)) {
      for (double v : row) {
        EXPECT_GE(v, -2.0);
        EXPECT_LE(v, 2.0);
      }
    }
  }
  // Guards against a generator that starts over for each row, which would give identical rows.
  EXPECT_NE(Elements(a.Engine()->GetProjection())[0], Elements(a.Engine()->GetProjection())[1]);
  mlParameterTree tree("Parameters");
  ASSERT_EQ(a.Engine()->WriteToParameterTree(tree, nullptr), ZORVA_OK);
  // b accepts only a tree that carries its own full name, so the name written by a has to be
  // replaced before b can read the parameters.
  tree.AddParameter(mlParameter("engine", "pca_fp64_engine::other"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(b.Engine()->ReadFromParameterTree(tree), ZORVA_OK);
  // The name head is compared, not the suffix.
  EXPECT_TRUE(a.Engine()->IsEqual(*b.Engine()));
  // Within 1e-4.
  mlParameterTree close("Parameters");
  Rows p = Elements(a.Engine()->GetProjection());
  // Changes a single element by half the tolerance. It is the last one of the last row, so the
  // comparison has to reach the end of the matrix to see the larger change made later.
  p[1][3] += 5e-5;
  EngineTree(close, "pca_fp64_engine::other", Elements(a.Engine()->GetCentre()), p);
  ASSERT_EQ(b.Engine()->ReadFromParameterTree(close), ZORVA_OK);
  EXPECT_TRUE(a.Engine()->IsEqual(*b.Engine()));
  // Added on top of the earlier 5e-5, so the total difference is 1.05e-3, about ten times the
  // tolerance.
  p[1][3] += 1e-3;
  mlParameterTree apart("Parameters");
  EngineTree(apart, "pca_fp64_engine::other", Elements(a.Engine()->GetCentre()), p);
  ASSERT_EQ(b.Engine()->ReadFromParameterTree(apart), ZORVA_OK);
  EXPECT_FALSE(a.Engine()->IsEqual(*b.Engine()));
  // Other dimensions, another family.
  EXPECT_FALSE(a.Engine()->IsEqual(*c.Engine()));
  mlMachineLearningModel other;
  ASSERT_EQ(other.CreateModel("template_ml_model"), ZORVA_OK);
  ASSERT_EQ(other.AddEngine("template_engine", nullptr), ZORVA_OK);
  EXPECT_FALSE(a.Engine()->IsEqual(*other.GetActiveEngine()));
}

TEST(PcaEngine, EnginesThatCannotBeBuiltAreRefused) {
  zorva_test::ScopedLeakCheck leaks;
  {
    // targetDim 0 validates, but the projection cannot have 0 rows.
    PcaTestModel m(3, 0);
    LogCapture log;
    // Built directly and not through the model, so that the failed engine stays in hand and its
    // status and refusals can be examined.
    FP64Engine direct(&m.Model(), &m.Config());
    EXPECT_EQ(direct.GetStatus(), ZORVA_ERROR_INTERNAL_ALLOCATION);
    EXPECT_FALSE(direct.COC_IsValid());
    // Refused by the allocation, with its empty message: no memory limit
    // is involved.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].code, ZORVA_ERROR_INTERNAL_ALLOCATION);
    EXPECT_EQ(log.Entries()[0].function, "PrincipalComponentAnalysis::FP64Engine::CreateFromConfiguration");
    EXPECT_EQ(log.Entries()[0].message, "");
    // The size does not matter, because the state of the engine is checked before the buffers and
    // the call fails with the state error.
    std::vector<double> y(1);
    EXPECT_EQ(Predict(direct, {1, 2, 3}, y), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(direct.RandomizeParameters(nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    mlParameterTree tree("Parameters");
    EXPECT_EQ(direct.WriteToParameterTree(tree, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(direct.ExportToComputationalGraph(zorva_test::NoGraph()), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    // A failed engine cannot be revived by creating it again from the same configuration.
    EXPECT_EQ(direct.CreateFromConfiguration(m.Config()), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    // Through the model, the container refuses the invalid engine.
    EXPECT_EQ(m.AddEngine(), ZORVA_ERROR_GENERIC);
    EXPECT_EQ(m.Engine(), nullptr);
  }
  {
    // No configuration: status 3.
    mlMachineLearningModel model;
    LogCapture log;
    // The model is given but the configuration is null, so the constructor has no dimensions to
    // work from and can only record a status.
    FP64Engine orphan(&model, nullptr);
    EXPECT_EQ(orphan.GetStatus(), ZORVA_ERROR_COC_INVALID_DEPENDENCIES);
  }
  {
    // Dimensions beyond the engine memory limit are refused before
    // anything is requested.
    MlpNeuralNetwork::SetEngineMemoryLimit(uint64_t(1) << 20);
    // The projection alone needs 400 * 400 * 8 = 1280000 bytes, more than the limit of 1048576 set
    // just above.
    PcaTestModel m(400, 400);
    LogCapture log;
    VxMemStatistics start, end;
    VxMemTest_ResetPeak();
    VxMemTest_GetStatistics(&start);
    FP64Engine big(&m.Model(), &m.Config());
    VxMemTest_GetStatistics(&end);
    EXPECT_EQ(big.GetStatus(), ZORVA_ERROR_INTERNAL_ALLOCATION);
    // The projection would exceed this bound by itself, so staying below it shows that the refusal
    // came from the calculated size and not from a failed allocation.
    EXPECT_LT(end.peakBytes - start.liveBytes, 1u << 20);
    EXPECT_EQ(log.Entries().back().message, "The projection needs more memory than an engine may take.");
    // The limit is not tied to a model or an engine, so it has to be reset here or it would also
    // apply to engines built later. The same 400 x 400 configuration then succeeds, which shows
    // that only the limit stood in the way.
    MlpNeuralNetwork::SetEngineMemoryLimit(0);
    FP64Engine fits(&m.Model(), &m.Config());
    EXPECT_EQ(fits.GetStatus(), ZORVA_OK);
  }
  // Every allocation of the engine's matrices failing in turn: status 15,
  // no leak. (Finding the configuration takes the model's own vectors,
  // whose refusal is fatal by design: those allocations are let through.)
  PcaTestModel probe(9, 4);
  // Measures how many allocations looking up the configuration makes. Those come first in the
  // engine's constructor, so the loop below starts failing at the one after them.
  VxMemTest_ResetPeak();
  (void)probe.Model().GetConfiguration();
  const uint64_t lookup = zorva_test::HostAllocationsSinceReset();
  // Fails allocation number n and moves on by one each round. Once n is larger than the number of
  // allocations the constructor makes, nothing fails, the status is OK and the loop ends.
  for (uint64_t n = lookup + 1;; ++n) {
    SCOPED_TRACE(n);
    // A fresh model for each round, built before the failure is armed, so that its own allocations
    // are not counted.
    PcaTestModel m(9, 4);
    mlReturnCode status;
    {
      // No log: its own entries would take (fatal) allocations.
      zorva_test::ScopedAllocationFailure failure(n);
      FP64Engine e(&m.Model(), &m.Config());
      // The status is copied out because the engine is destroyed at the end of this scope, before
      // the failure setting is lifted. Cleaning up a half-built engine is thereby tested as well.
      status = e.GetStatus();
    }
    if (status == ZORVA_OK) break;
    EXPECT_EQ(status, ZORVA_ERROR_INTERNAL_ALLOCATION);
    // Stops the test if the status never becomes OK, since the loop has no end condition of its
    // own.
    ASSERT_LT(n, 200u);
  }
}

TEST(PcaEngine, NoChildrenAndNoOptions) {
  PcaTestModel m(3, 2);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  LogCapture log;
  uint64_t mask = 0;
  EXPECT_FALSE(e->COC_CheckChildComponentCreationRequirements_Internal("pca_fp64_learner", &mask, nullptr));
  ComposeableObject* child = nullptr;
  // The child pointer must stay null, because the caller would take a non-null value as an object
  // it received.
  EXPECT_EQ(e->COC_CreateChildComponent_Internal("pca_fp64_learner", &child, nullptr),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(child, nullptr);
  mlParameterTree options("Options");
  options.AddParameter(mlParameter("anything", "goes"), PARAM_ADD_OVERWRITE);
  // The engine has no options of its own and accepts unknown names without an error, both directly
  // and as JSON through the model.
  EXPECT_EQ(e->SetOptions(options), ZORVA_OK);
  EXPECT_EQ(m.Model().SetActiveEngineOptionsJSON("{\"allow_AVX\": false}"), ZORVA_OK);
  IODataBuffers b;
  // The overload taking a string is refused as not implemented. The buffers were left as
  // constructed, so the answer does not depend on valid input.
  EXPECT_EQ(e->Predict(b, "ref", 0), ZORVA_ERROR_NOT_IMPLEMENTED);
}

TEST(PcaEngine, PredictAllocatesNothing) {
  PcaTestModel m(12, 5);
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  FP64Engine* e = m.Engine();
  ASSERT_EQ(e->RandomizeParameters(nullptr), ZORVA_OK);
  std::vector<double> s(12, 0.5), o(12, -1.0);
  // Sets a real scale and offset, so the calls measured below also pass through the transformation
  // stage.
  ASSERT_EQ(e->SetIOTransformation(ScaledOffset(s, o)), ZORVA_OK);
  std::vector<double> in(12 * 7, 0.25), out(5 * 7);
  // int16 in and int32 out need a conversion on both sides, which is where a temporary buffer
  // would be most tempting. The fp64 vectors cover the path without conversion. Both hold 7
  // samples of 12 inputs and 5 outputs.
  std::vector<int16_t> in16(12 * 7, 3);
  std::vector<int32_t> out32(5 * 7);
  IODataBuffers b;
  b.input = in16.data();
  b.inputCount = 12 * 7;
  b.inputType = IO_TYPE_INT16;
  b.output = out32.data();
  b.outputCount = 5 * 7;
  b.outputType = IO_TYPE_INT32;
  ASSERT_EQ(Predict(*e, in, out), ZORVA_OK);  // warm-up
  // Reset only after the set-up and the warm-up call, so the count covers nothing but the loop.
  VxMemTest_ResetPeak();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Predict(*e, in, out), ZORVA_OK);
    ASSERT_EQ(e->Predict(b, 0u, 0u), ZORVA_OK);
    // Goes through the model as well, so its forwarding to the active engine must not allocate
    // either.
    ASSERT_EQ(m.Model().Predict(b, 0u, 0u), ZORVA_OK);
  }
  // The total over 3000 calls has to be exactly 0, so even an allocation that happens just once in
  // the loop is caught.
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
}

}  // namespace

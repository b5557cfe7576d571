// mlp_code_path_test.cpp - the code-path choice of the MLP engines' SetOptions on injected processors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../core/log_capture.h"
#include "../core/scoped_processor.h"
#include "mlp_test_model.h"
#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/mlp/activation_math.h"

namespace {

using MlpNeuralNetwork::FP32Engine;
using MlpNeuralNetwork::FP64Engine;
using zorva_test::Features;
using zorva_test::LogCapture;
using zorva_test::MlpTestModel;
using zorva_test::ScopedProcessor;

// The fields are positional: SSE3, OSXSAVE, AVX, FMA, AVX2, AVX-512F and then the XCR0 value. Bit
// 2 of XCR0 is the YMM state, set in 0x07 and clear in 0x03; 0xE7 also sets bits 5 to 7, the
// AVX-512 state.
const Features kEverything = {true, true, true, true, true, true, 0xE7};
const Features kAvx2NoFma = {true, true, true, false, true, false, 0x07};
// AVX, FMA and AVX2 are all reported here, but without OSXSAVE the choice must still drop to SSE3,
// whatever XCR0 holds.
const Features kNoOsxsave = {true, false, true, true, true, false, 0x07};
const Features kNoYmmState = {true, true, true, true, true, false, 0x03};
const Features kAvxOnly = {true, true, true, false, false, false, 0x07};
const Features kSse3Only = {true, false, false, false, false, false, 0};
const Features kBaseline = {false, false, false, false, false, false, 0};

typedef std::vector<std::pair<std::string, std::string>> Options;

// Builds the tree passed to SetOptions. Only the exact texts "true" and "false" become bool
// parameters; other values stay text, so "1" and "yes" test how the engine itself reads a string.
mlParameterTree MakeOptions(const Options& options) {
  mlParameterTree tree("EngOpt");
  for (const auto& o : options) {
    if (o.second == "true" || o.second == "false") {
      mlParameter p(o.first.c_str());
      p.SetValue_bool(o.second == "true");
      tree.AddParameter(p, PARAM_ADD_OVERWRITE);
    } else {
      tree.AddParameter(mlParameter(o.first.c_str(), o.second.c_str()), PARAM_ADD_OVERWRITE);
    }
  }
  return tree;
}

// One row of the choice table: a simulated processor and the options given, then the path and the
// packed state the engine must report after SetOptions.
struct ChoiceCase {
  const char* name;
  Features features;
  Options options;
  uint32_t path;
  bool packed;  // FMA path on 512-bit registers
};

// The highest path that is both allowed and available wins, and an extension not mentioned in the
// options counts as allowed. With every extension present and allow_FMA false, for example, the
// choice is AVX. Jitter-free mode caps the choice at SSE3 even if allow_SSE3 is false, and falls
// back to FPU when the processor has no SSE3.
const ChoiceCase kChoices[] = {
    {"every extension", kEverything, {}, zorva::kMlpCodePathFMA, true},
    {"every extension, AVX-512F not allowed", kEverything, {{"allow_AVX512F", "false"}}, zorva::kMlpCodePathFMA, false},
    {"FMA not allowed", kEverything, {{"allow_FMA", "false"}}, zorva::kMlpCodePathAVX, false},
    {"FMA and AVX not allowed", kEverything, {{"allow_FMA", "false"}, {"allow_AVX", "false"}},
     zorva::kMlpCodePathSSE3, false},
    {"only the FPU allowed", kEverything,
     {{"allow_FMA", "false"}, {"allow_AVX", "false"}, {"allow_SSE3", "false"}}, zorva::kMlpCodePathFPU, false},
    {"AVX2 without the FMA feature", kAvx2NoFma, {}, zorva::kMlpCodePathAVX, false},
    {"OSXSAVE clear", kNoOsxsave, {}, zorva::kMlpCodePathSSE3, false},
    {"XCR0 without the YMM state", kNoYmmState, {}, zorva::kMlpCodePathSSE3, false},
    {"AVX only", kAvxOnly, {}, zorva::kMlpCodePathAVX, false},
    {"SSE3 only", kSse3Only, {}, zorva::kMlpCodePathSSE3, false},
    {"baseline processor", kBaseline, {}, zorva::kMlpCodePathFPU, false},
    {"jitter-free mode wins over allow_FMA", kEverything, {{"jitter_free_mode", "true"}, {"allow_FMA", "true"}},
     zorva::kMlpCodePathSSE3, false},
    {"jitter-free mode as text", kEverything, {{"jitter_free_mode", "1"}}, zorva::kMlpCodePathSSE3, false},
    {"jitter-free mode overrides allow_SSE3 false", kEverything,
     {{"jitter_free_mode", "true"}, {"allow_SSE3", "false"}}, zorva::kMlpCodePathSSE3, false},
    {"jitter-free mode without SSE3", kBaseline, {{"jitter_free_mode", "true"}}, zorva::kMlpCodePathFPU, false},
    {"allow_FMA_Tessral chooses nothing", kAvxOnly, {{"allow_FMA_Tessral", "true"}}, zorva::kMlpCodePathAVX, false},
};

// An empty fixture: it only carries the engine type, so each typed test runs once for fp32 and
// once for fp64.
template <typename E>
class CodePathTest : public testing::Test {};
typedef testing::Types<FP32Engine, FP64Engine> EngineTypes;
TYPED_TEST_SUITE(CodePathTest, EngineTypes);

// The pointer serves only to select the overload by engine type. It is never read, so callers pass
// a null pointer cast to that type.
const char* EngineName(FP32Engine*) { return "mlp_fp32_engine"; }
const char* EngineName(FP64Engine*) { return "mlp_fp64_engine"; }

TYPED_TEST(CodePathTest, ChoiceTable) {
  const char* name = EngineName(static_cast<TypeParam*>(nullptr));
  const std::string kind = std::strstr(name, "fp32") != nullptr ? "fp32" : "fp64";
  const char* const pathNames[] = {"FPU", "SSE3", "AVX", "FMA"};
  MlpTestModel m(3, true, {{4, ACT_FN_TANH}, {2, ACT_FN_RELU}});
  ASSERT_EQ(m.AddEngine(name), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(name);
  // One engine goes through all the cases, so each SetOptions call must make its choice afresh. An
  // option left over from the previous case would show up as a wrong path.
  for (const ChoiceCase& c : kChoices) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The simulated processor has to be in place before SetOptions, which makes the choice. It
    // lasts for one pass of the loop.
    ScopedProcessor processor(c.features);
    ASSERT_EQ(e->SetOptions(MakeOptions(c.options)), ZORVA_OK);
    EXPECT_EQ(e->GetCodePath(), c.path);
    EXPECT_EQ(e->UsesPackedWeights(), c.packed);
    // Keeps just the messages logged from a SetOptions function, in order, so that entries from
    // elsewhere don't disturb the exact comparison below.
    std::vector<std::string> messages;
    for (const auto& entry : log.Entries()) {
      if (entry.function.find("SetOptions") != std::string::npos) messages.push_back(entry.message);
    }
    std::vector<std::string> expected;
    bool jitter = false;
    // Looks at the option's name and not its value, so a row that lists jitter_free_mode must also
    // turn it on. The jitter-free message is expected before the one naming the path.
    for (const auto& o : c.options) jitter |= o.first == "jitter_free_mode";
    if (jitter) expected.push_back("Using jitter-free mode for MLP/" + kind + " predictions.");
    expected.push_back(std::string("Using ") + pathNames[c.path] + " code path for MLP/" + kind + " predictions.");
    EXPECT_EQ(messages, expected);
  }
}

TYPED_TEST(CodePathTest, RefusalsKeepThePreviousPath) {
  const char* name = EngineName(static_cast<TypeParam*>(nullptr));
  const bool fp32 = std::strstr(name, "fp32") != nullptr;
  MlpTestModel m(3, true, {{4, ACT_FN_TANH}});
  ASSERT_EQ(m.AddEngine(name), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(name);
  ScopedProcessor processor(kEverything);
  // Starts from AVX, which is not the default choice on this processor. A refused call that fell
  // back to the defaults would give FMA and be noticed.
  ASSERT_EQ(e->SetOptions(MakeOptions({{"allow_FMA", "false"}})), ZORVA_OK);
  ASSERT_EQ(e->GetCodePath(), zorva::kMlpCodePathAVX);
  {
    LogCapture log;
    EXPECT_EQ(e->SetOptions(MakeOptions({{"allow_FPU", "false"},
                                         {"allow_SSE3", "false"},
                                         {"allow_AVX", "false"},
                                         {"allow_FMA", "false"},
                                         {"allow_AVX512F", "false"}})),
              ZORVA_ERROR_INVALID_OPTIONS);
    ASSERT_EQ(log.Entries().size(), 1u);
    // Both engines log exactly one entry for this refusal, but only fp32 describes the allowed and
    // available paths in it; the fp64 message is empty.
    EXPECT_EQ(log.Entries()[0].message,
              fp32 ? "allowed code paths:, available CPU ext.: SSE3 AVX FMA AVX512F" : "");
    EXPECT_EQ(e->GetCodePath(), zorva::kMlpCodePathAVX);
  }
  if (fp32) {
    LogCapture log;
    // Allowing allow_FMA_Tessral puts its name in the list of allowed paths but does not make a
    // path available, so the options are still refused. AVX512F is listed because this call leaves
    // it at its default.
    EXPECT_EQ(e->SetOptions(MakeOptions({{"allow_FPU", "false"}, {"allow_FMA", "false"}, {"allow_AVX", "false"},
                                         {"allow_SSE3", "false"}, {"allow_FMA_Tessral", "true"}})),
              ZORVA_ERROR_INVALID_OPTIONS);
    EXPECT_EQ(log.Entries()[0].message,
              "allowed code paths: FMA/Tessral AVX512F, available CPU ext.: SSE3 AVX FMA AVX512F");
  }
  {
    // Here FMA is still allowed but the processor lacks it, and the paths it does have are all
    // disallowed. The two sets don't overlap, so the call is refused.
    ScopedProcessor older(kAvx2NoFma);
    LogCapture log;
    EXPECT_EQ(e->SetOptions(MakeOptions({{"allow_FPU", "false"}, {"allow_SSE3", "false"}, {"allow_AVX", "false"}})),
              ZORVA_ERROR_INVALID_OPTIONS);
    if (fp32) {
      EXPECT_EQ(log.Entries()[0].message, "allowed code paths: FMA AVX512F, available CPU ext.: SSE3 AVX");
    }
  }
  // MakeOptions passes these on as text, not as bools, so it is the engine that has to reject
  // them. The final log entry must carry the general message and the error code, and the path
  // stays AVX.
  for (const char* bad : {"yes", ""}) {
    SCOPED_TRACE(bad);
    LogCapture log;
    EXPECT_EQ(e->SetOptions(MakeOptions({{"allow_AVX", bad}})), ZORVA_ERROR_INVALID_OPTIONS);
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().message, "Invalid engine options.");
    EXPECT_EQ(log.Entries().back().code, ZORVA_ERROR_INVALID_OPTIONS);
    EXPECT_EQ(e->GetCodePath(), zorva::kMlpCodePathAVX);
  }
}

// On the real processor: every path it has gives results close to the FPU
// path's, and the 512-bit form of the FMA path gives the 256-bit form's bits.
TYPED_TEST(CodePathTest, EveryAvailablePathPredicts) {
  const char* name = EngineName(static_cast<TypeParam*>(nullptr));
  typedef typename std::conditional<std::is_same<TypeParam, FP32Engine>::value, float, double>::type T;
  // The layer widths 65, 33 and 9 are each one more than a multiple of 8, so the last group of
  // weight rows is only partly filled on the wider paths.
  MlpTestModel m(37, true, {{65, ACT_FN_TANH}, {33, ACT_FN_SIGMOID}, {9, ACT_FN_SOFTMAX}});
  ASSERT_EQ(m.AddEngine(name, 7, 1), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(name);
  // Twenty samples of 37 inputs and 9 outputs each, stored one after another.
  std::vector<T> in(37 * 20), reference(9 * 20), out(9 * 20);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<T>(std::sin(1.3 * i));
  // Runs the whole batch into y. The counts are total elements, 740 in and 180 out, and the buffer
  // type follows the size of T.
  auto predict = [&](std::vector<T>& y) {
    IODataBuffers b;
    b.input = in.data();
    b.inputCount = static_cast<uint32_t>(in.size());
    b.inputType = sizeof(T) == 4 ? IO_TYPE_FP32 : IO_TYPE_FP64;
    b.output = y.data();
    b.outputCount = static_cast<uint32_t>(y.size());
    b.outputType = b.inputType;
    return e->Predict(b, 0u, 0u);
  };
  // Only the FPU path remains allowed, so this run gives the reference. It has to come before the
  // loop, which changes the options.
  ASSERT_EQ(e->SetOptions(MakeOptions({{"allow_FMA", "false"}, {"allow_AVX", "false"}, {"allow_SSE3", "false"}})),
            ZORVA_OK);
  ASSERT_EQ(predict(reference), ZORVA_OK);
  // Ordered from narrow to wide. The 256-bit FMA form must come before the empty set, which allows
  // the 512-bit form, because the bit comparison needs its result. A processor without an
  // extension falls back to a lower path.
  const Options variants[] = {
      {{"allow_FMA", "false"}, {"allow_AVX", "false"}},
      {{"allow_FMA", "false"}},
      {{"allow_AVX512F", "false"}},
      {},
  };
  std::vector<T> fma256;
  for (const Options& o : variants) {
    ASSERT_EQ(e->SetOptions(MakeOptions(o)), ZORVA_OK);
    SCOPED_TRACE(testing::Message() << "code path " << e->GetCodePath() << (e->UsesPackedWeights() ? " (512)" : ""));
    ASSERT_EQ(predict(out), ZORVA_OK);
    // The paths add the products in different orders and FMA also rounds differently, so closeness
    // is required here and not equal bits.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], reference[i], sizeof(T) == 4 ? 1e-5 : 1e-13) << i;
    if (e->GetCodePath() == zorva::kMlpCodePathFMA) {
      // Both forms of the FMA path promise the same bits. The 256-bit result is kept, and the
      // packed run is compared with it if one was recorded.
      if (!e->UsesPackedWeights()) {
        fma256 = out;
      } else if (!fma256.empty()) {
        EXPECT_EQ(std::memcmp(out.data(), fma256.data(), sizeof(T) * out.size()), 0);
      }
    }
  }
}

// The fp32 EXP, SIGMOID, SOFTPLUS and TANH kernels are the only ones with
// wide forms of their own: every code path gives the scalar form's bits. One
// input and no bias, so that each pre-activation is the one product x * w,
// rounded once on every path; 37 neurons, so that the kernels' wide loops and
// their tail both run.
TEST(CodePathTest, Fp32ActivationsAreTheSameBitsOnEveryPath) {
  using zorva::activation_math::OpsScalar;
  // Pairs an activation code with its scalar form. The lambdas below capture nothing, so they
  // convert to plain function pointers.
  struct Function {
    uint32_t code;
    double (*scalar)(double);
  };
  const Function functions[] = {
      {ACT_FN_EXP, [](double x) { return zorva::activation_math::Exp<OpsScalar>(x); }},
      {ACT_FN_SIGMOID, [](double x) { return zorva::activation_math::Sigmoid<OpsScalar>(x); }},
      {ACT_FN_SOFTPLUS, [](double x) { return zorva::activation_math::Softplus<OpsScalar>(x); }},
      {ACT_FN_TANH, [](double x) { return zorva::activation_math::Tanh<OpsScalar>(x); }},
  };
  constexpr uint32_t kNeurons = 37, kSamples = 301;
  std::vector<float> in(kSamples), out(kSamples * kNeurons);
  // The inputs run from -30 to about 30 in steps of 0.2, covering both signs and the flat ends of
  // SIGMOID and TANH.
  for (uint32_t i = 0; i < kSamples; ++i) in[i] = -30.0f + 0.2f * static_cast<float>(i);
  // The first set leaves only the FPU path, so that path is checked against the scalar form as
  // well.
  const Options variants[] = {
      {{"allow_FMA", "false"}, {"allow_AVX", "false"}, {"allow_SSE3", "false"}},
      {{"allow_FMA", "false"}, {"allow_AVX", "false"}},
      {{"allow_FMA", "false"}},
      {{"allow_AVX512F", "false"}},
      {},
  };
  for (const Function& f : functions) {
    SCOPED_TRACE(testing::Message() << "activation " << f.code);
    MlpTestModel m(1, false, {{kNeurons, f.code}});
    ASSERT_EQ(m.AddEngine("mlp_fp32_engine", 5, 1), ZORVA_OK);
    FP32Engine* e = m.Engine<FP32Engine>("mlp_fp32_engine");
    ASSERT_NE(e, nullptr);
    for (const Options& o : variants) {
      ASSERT_EQ(e->SetOptions(MakeOptions(o)), ZORVA_OK);
      SCOPED_TRACE(testing::Message() << "code path " << e->GetCodePath() << (e->UsesPackedWeights() ? " (512)" : ""));
      IODataBuffers b;
      b.input = in.data();
      b.inputCount = kSamples;
      b.inputType = IO_TYPE_FP32;
      b.output = out.data();
      b.outputCount = kSamples * kNeurons;
      b.outputType = IO_TYPE_FP32;
      ASSERT_EQ(e->Predict(b, 0u, 0u), ZORVA_OK);
      size_t mismatches = 0;
      for (uint32_t i = 0; i < kSamples; ++i) {
        for (uint32_t j = 0; j < kNeurons; ++j) {
          // The product's sum starts from +0, so x * w = -0 gives +0.
          const float pre = 0.0f + in[i] * e->GetWeights(0).At(j, 0);
          // The scalar form computes in double, and its result is rounded to float once, here. The
          // float argument widens to double exactly.
          const float expected = static_cast<float>(f.scalar(pre));
          // The counter rises only on a mismatch, since the memcmp comes first. The first three
          // are printed in detail while the rest are still counted for the check after the loops.
          if (std::memcmp(&expected, &out[i * kNeurons + j], sizeof(float)) != 0 && mismatches++ < 3) {
            ADD_FAILURE() << "x * w = " << pre << ": " << out[i * kNeurons + j] << ", scalar form " << expected;
          }
        }
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

}  // namespace

// indexed_3d_affine_fp32_engine_bench.cpp - the affine engine's common path in points per second,
// against a plain scalar loop over the same points.
//
//   build/bench/indexed_3d_affine_fp32_engine_bench
// Common/<path>/<indices>: one Predict of 16-bit points and indices into
// fp32 (the engine's checks, cache clearing, index check and kernel);
// PlainLoop/<indices>: the same transformations as a loop a caller would
// write (typed arrays, no checks, no cache). <indices>: "distinct" (1024
// outputs, each index once) or "repeated" (4096 outputs over 256 indices).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace {

using SpecialTransformation::Idx3dAffFP32Engine;

// Also the number of points, since point k goes with transformation k. At 1024, each index fits
// the int16_t used for the indices.
constexpr uint32_t kTransformations = 1024;

struct Workload {
  std::vector<int16_t> points;
  std::vector<int16_t> indices;
};

// The seed is fixed and the points are drawn before the indices, so both index patterns work on
// the same 1024 points and differ only in how they select them.
Workload MakeWorkload(bool repeated) {
  std::mt19937 rng(5);
  Workload w;
  w.points.resize(3 * kTransformations);
  for (int16_t& v : w.points) v = static_cast<int16_t>(std::uniform_int_distribution<int>(-30000, 30000)(rng));
  if (repeated) {
    w.indices.resize(4096);
    // 4096 draws over 256 values name each index about 16 times on average.
    for (int16_t& v : w.indices) v = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 255)(rng));
  } else {
    w.indices.resize(kTransformations);
    for (uint32_t i = 0; i < kTransformations; ++i) w.indices[i] = static_cast<int16_t>(i);
    // Shuffling keeps each index exactly once but breaks the ascending order, so points and
    // matrices are not visited sequentially.
    std::shuffle(w.indices.begin(), w.indices.end(), rng);
  }
  return w;
}

mlParameter Int64(const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return p;
}

// A model of kTransformations random transformations and an I/O scaling.
struct Model {
  // Callers test engine for null: it stays or becomes null when a setup step fails, so a non-null
  // engine means a fully configured model.
  mlMachineLearningModel model;
  Idx3dAffFP32Engine* engine = nullptr;

  explicit Model(bool sse3) {
    if (model.CreateModel("special_transformation") != ZORVA_OK) return;
    mlParameterTree configuration("Configuration");
    configuration.AddParameter(Int64("numTransformations", kTransformations), PARAM_ADD_OVERWRITE);
    configuration.AddParameter(Int64("dimTrafoInput", 3), PARAM_ADD_OVERWRITE);
    configuration.AddParameter(Int64("dimTrafoOutput", 3), PARAM_ADD_OVERWRITE);
    if (model.GetConfiguration()->ReadFromParameterTree(configuration) != ZORVA_OK ||
        model.AddEngine("idx_3d_affine_fp32_engine", nullptr) != ZORVA_OK) {
      return;
    }
    engine = dynamic_cast<Idx3dAffFP32Engine*>(model.GetActiveEngine());
    // The two arrays swap places between input and output, which gives each side different values.
    const double s[3] = {0.01, 0.02, 0.03}, o[3] = {1, 2, 3};
    mlIOTransformation t;
    mlIOTransformation::SetScaledOffset(t.input, s, o, 3);
    mlIOTransformation::SetScaledOffset(t.output, o, s, 3);
    // The order matters: the null test guards the calls after it, and the options must be set
    // before UsesSSE3 is asked. A mismatch there rejects the model, so a case is not timed under
    // the wrong path's name.
    if (engine == nullptr || engine->RandomizeParameters(nullptr) != ZORVA_OK ||
        engine->SetIOTransformation(t) != ZORVA_OK ||
        model.SetActiveEngineOptionsJSON(sse3 ? "{}" : "{\"allow_SSE3\": false}") != ZORVA_OK ||
        engine->UsesSSE3() != sse3) {
      engine = nullptr;
    }
  }
};

void Common(benchmark::State& state, bool sse3, bool repeated) {
  if (sse3 && !__builtin_cpu_supports("sse3")) {
    state.SkipWithError("processor lacks SSE3");
    return;
  }
  Model m(sse3);
  if (m.engine == nullptr) {
    state.SkipWithError("model could not be built");
    return;
  }
  const Workload w = MakeWorkload(repeated);
  std::vector<float> out(3 * w.indices.size());
  uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
  // Built once, outside the timed loop. The counts are of int16 values, not points: 3072 for the
  // 1024 points.
  SpecialTransformation::WriteIdx3dAffineInputRecord(
      SpecialTransformation::MakeIdx3dAffineInputRecord(w.points.data(), uint32_t(w.points.size()), IO_TYPE_INT16,
                                                        w.indices.data(), uint32_t(w.indices.size()), IO_TYPE_INT16),
      record);
  IODataBuffers b;
  b.input = record;
  b.inputCount = sizeof(record);
  b.inputType = IO_TYPE_COMPOSITE;
  b.output = out.data();
  b.outputCount = uint32_t(out.size());
  b.outputType = IO_TYPE_FP32;
  for (auto _ : state) {
    mlReturnCode rc = m.engine->Predict(b, 0u, 0u);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
  // Items are transformed points, one per index, so the rates compare directly with PlainLoop's.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.indices.size()));
}

// What a caller writes without the engine: the matrices and scalings as
// plain arrays, each output computed from its point, no cache.
void PlainLoop(benchmark::State& state, bool repeated) {
  // The engine only supplies matrices and scalings here. SSE3 is switched off so that the loop
  // does not depend on processor support for it.
  Model m(false);
  if (m.engine == nullptr) {
    state.SkipWithError("model could not be built");
    return;
  }
  const Workload w = MakeWorkload(repeated);
  // Each transformation takes 12 floats, three rows of three coefficients and an addend. For k = 2
  // and row 1, the coefficients are at 28 to 30 and the addend at 31.
  std::vector<float> matrices(12 * kTransformations);
  for (uint32_t k = 0; k < kTransformations; ++k) {
    for (int j = 0; j < 12; ++j) matrices[12 * k + j] = m.engine->GetTransformationSlot(k)[j];
  }
  // Four groups of four: input factors from 0, input addends from 4, output factors from 8, output
  // addends from 12. The loop reads the first three of each group.
  float io[16];
  for (int j = 0; j < 16; ++j) io[j] = m.engine->GetIOSlot()[j];
  std::vector<float> out(3 * w.indices.size());
  for (auto _ : state) {
    for (size_t i = 0; i < w.indices.size(); ++i) {
      const int k = w.indices[i];
      // A negative index leaves its three outputs untouched. MakeWorkload produces none, so here
      // only the test itself costs time.
      if (k < 0) continue;
      float x[3];
      // The index selects both the point and its matrix; repeated indices are computed again in
      // full.
      for (int j = 0; j < 3; ++j) x[j] = float(w.points[3 * k + j]) * io[j] + io[4 + j];
      const float* mk = &matrices[12 * k];
      for (int r = 0; r < 3; ++r) {
        float y = mk[4 * r + 3];
        for (int j = 0; j < 3; ++j) y += mk[4 * r + j] * x[j];
        out[3 * i + r] = y * io[8 + r] + io[12 + r];
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.indices.size()));
}

// The arguments after the case name are sse3 and repeated for Common, and repeated alone for
// PlainLoop.
BENCHMARK_CAPTURE(Common, SSE3/distinct, true, false);
BENCHMARK_CAPTURE(Common, FPU/distinct, false, false);
BENCHMARK_CAPTURE(PlainLoop, distinct, false);
BENCHMARK_CAPTURE(Common, SSE3/repeated, true, true);
BENCHMARK_CAPTURE(Common, FPU/repeated, false, true);
BENCHMARK_CAPTURE(PlainLoop, repeated, true);

}  // namespace

BENCHMARK_MAIN();

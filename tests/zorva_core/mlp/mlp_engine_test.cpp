// mlp_engine_test.cpp - MLP engines: shapes, tree form, randomisation, I/O transformation, comparison, prediction.
#include "zorva_core/mlp/mlp_fpxx_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../core/log_capture.h"
#include "mlp_test_model.h"
#include "support/host_allocator_guard.h"
#include "support/xml_to_zrq.h"
#include "zorva_core/files/simple_xml_document.h"
#include "zorva_core/files/xml_parameter.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/io_transformation.h"

namespace {

using MlpNeuralNetwork::FP32Engine;
using MlpNeuralNetwork::FP64Engine;
using zorva_test::LogCapture;
using zorva_test::MlpLayer;
using zorva_test::MlpTestModel;

// Ties each engine type to its element type, the name it is created under and the buffer type of
// its own elements. The primary template has no body, so running the suite with an engine that
// lacks a specialisation fails to compile.
template <typename E>
struct Kind;
template <>
struct Kind<FP32Engine> {
  typedef float T;
  static constexpr const char* kName = "mlp_fp32_engine";
  static constexpr uint8_t kType = IO_TYPE_FP32;
};
template <>
struct Kind<FP64Engine> {
  typedef double T;
  static constexpr const char* kName = "mlp_fp64_engine";
  static constexpr uint8_t kType = IO_TYPE_FP64;
};

// The tests of this fixture run once for each type in EngineTypes. Both helpers are static and
// keep no state, so each test builds its own model and engine.
template <typename E>
class MlpEngineTest : public testing::Test {
 protected:
  typedef typename Kind<E>::T T;

  // Sets the weights of layer l from rows of values (bias weight last).
  static void SetWeights(E& engine, uint32_t l, const std::vector<std::vector<double>>& rows) {
    // A row is a neuron and a column an input, with the bias weight in the last column: {{1, 0,
    // 0}, {0, 1, 0}} copies two inputs to two neurons without bias. GetWeights gives a const
    // reference; the type expression strips reference and const so that the matrix can be written.
    auto& w = const_cast<typename std::remove_const<typename std::remove_reference<decltype(engine.GetWeights(l))>::type>::type&>(
        engine.GetWeights(l));
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
    // weights as they are.
    ASSERT_EQ(w.Rows(), rows.size());
    for (uint32_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(w.Columns(), rows[r].size());
      for (uint32_t c = 0; c < rows[r].size(); ++c) w.At(r, c) = static_cast<T>(rows[r][c]);
    }
    // Writing the matrices directly bypasses the packed copy: read them back
    // through the tree form, which refreshes it.
    mlParameterTree tree("Parameters");
    ASSERT_EQ(engine.WriteToParameterTree(tree, nullptr), ZORVA_OK);
    ASSERT_EQ(engine.ReadFromParameterTree(tree), ZORVA_OK);
  }

  // The counts are numbers of values, not of samples: ten samples of 5 inputs give inputCount 50.
  // The output count is taken from out, so the caller must size out before the call. id selects
  // the set of buffers to work in, and two calls running at the same time need different ids.
  static mlReturnCode Predict(E& engine, const std::vector<T>& in, std::vector<T>& out, uint32_t id = 0) {
    IODataBuffers b;
    b.input = in.data();
    b.inputCount = static_cast<uint32_t>(in.size());
    b.inputType = Kind<E>::kType;
    b.output = out.data();
    b.outputCount = static_cast<uint32_t>(out.size());
    b.outputType = Kind<E>::kType;
    // The unsigned literal selects the overload that takes a number there; a string in that place
    // picks the engine reference form instead.
    return engine.Predict(b, 0u, id);
  }
};

typedef testing::Types<FP32Engine, FP64Engine> EngineTypes;
TYPED_TEST_SUITE(MlpEngineTest, EngineTypes);

TYPED_TEST(MlpEngineTest, ShapesComeFromTheConfiguration) {
  for (bool bias : {true, false}) {
    SCOPED_TRACE(bias ? "bias" : "no bias");
    // Declared outside the inner block, so the model and its engine are destroyed before the check
    // ends.
    zorva_test::ScopedLeakCheck leaks;
    {
      MlpTestModel m(2, bias, {{3, ACT_FN_RELU}, {1, ACT_FN_IDENTITY}});
      ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName, 4, 2), ZORVA_OK);
      TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
      ASSERT_NE(e, nullptr);
      EXPECT_TRUE(m.Config().IsFixed());
      // The bias adds one column, not a row: with 2 inputs and 3 neurons the first matrix is 3 x 3
      // with bias and 3 x 2 without.
      const uint32_t b = bias ? 1 : 0;
      ASSERT_EQ(e->GetNumLayers(), 2u);
      EXPECT_EQ(e->GetWeights(0).Rows(), 3u);
      EXPECT_EQ(e->GetWeights(0).Columns(), 2u + b);
      EXPECT_EQ(e->GetWeights(1).Rows(), 1u);
      EXPECT_EQ(e->GetWeights(1).Columns(), 3u + b);
      EXPECT_EQ(e->GetInputDimension(), 2u);
      EXPECT_EQ(e->GetOutputDimension(), 1u);
      EXPECT_EQ(e->GetBatchRows(), 4u);
      EXPECT_EQ(e->GetMaxConcurrency(), 2u);
      // Buffer 0 holds the inputs and buffer l the results of layer l, whose weights are at index
      // l - 1; hence three widths for two layers.
      const uint32_t widths[] = {2, 3, 1};
      for (uint32_t id = 0; id < 2; ++id) {
        // The inputs have no weighted sum that goes into an activation function, so nothing is
        // allocated in this slot.
        EXPECT_FALSE(e->GetPreActivationBuffer(id, 0).IsAllocated());
        for (uint32_t l = 0; l < 3; ++l) {
          const auto& act = e->GetActivationBuffer(id, l);
          EXPECT_EQ(act.Rows(), 4u);
          EXPECT_EQ(act.Columns(), widths[l] + b);
          if (l > 0) {
            EXPECT_EQ(e->GetPreActivationBuffer(id, l).Rows(), 4u);
            EXPECT_EQ(e->GetPreActivationBuffer(id, l).Columns(), widths[l]);
            if (bias) {
              // The extra column holds the constant 1 that the bias weight is multiplied by. It is
              // filled when the engine is created, as no prediction has run yet at this point.
              for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(act.At(r, widths[l]), 1.0);
            }
          }
        }
      }
      // Random weights in [-1, 1), small ones zeroed, bias column included.
      for (uint32_t l = 0; l < 2; ++l) {
        const auto& w = e->GetWeights(l);
        for (uint32_t r = 0; r < w.Rows(); ++r) {
          for (uint32_t c = 0; c < w.Columns(); ++c) {
            const double v = w.At(r, c);
            EXPECT_TRUE(v == 0 || (std::fabs(v) >= 0.01 && v >= -1 && v < 1)) << v;
          }
        }
      }
      IODataSpecification spec;
      ASSERT_EQ(e->GetIODataSpecification(spec), ZORVA_OK);
      EXPECT_EQ(spec.inputDim, 2u);
      EXPECT_EQ(spec.outputDim, 1u);
      EXPECT_EQ(spec.batchRows, 4u);
      EXPECT_EQ(spec.maxConcurrency, 2u);
      EXPECT_EQ(spec.supportedInputTypes.Count(), 6u);
      EXPECT_EQ(spec.supportedOutputTypes.Count(), 6u);
      EXPECT_TRUE(spec.preferredInputTypes.Contains(Kind<TypeParam>::kType));
      EXPECT_EQ(spec.preferredOutputTypes.Count(), 1u);
    }
  }
}

TYPED_TEST(MlpEngineTest, CreationRefusalsNeverStopTheProcess) {
  struct Case {
    const char* name;
    std::vector<MlpLayer> layers;
    // These are 64 bits wide so that a case can pass a number that does not fit in 32. Cut to 32
    // bits, 0x100000001 would become 1, a valid concurrency, so the range check must come before
    // any narrowing.
    int64_t batchRows, maxConcurrency;
    uint32_t inputs;
  };
  // With bias, 65536 neurons on 65536 inputs need 65536 * 65537 = 4295032832 weights, more than a
  // 32-bit count can hold. In the last case one matrix of 40000 x 40001 elements stays under the
  // default memory limit even at 8 bytes each (about 12.8 GB against 17.2 GB), so it is the sum
  // over the layers that exceeds it.
  const Case cases[] = {
      {"multipredict count 0", {{3, ACT_FN_RELU}}, 0, 1, 2},
      {"negative concurrency", {{3, ACT_FN_RELU}}, 1, -2, 2},
      {"concurrency beyond 32 bits", {{3, ACT_FN_RELU}}, 1, 0x100000001ll, 2},
      {"no layers", {}, 1, 1, 2},
      {"buffers beyond memory", {{0xFFFFFFF0u, ACT_FN_RELU}}, 256, 1, 2},
      {"weights beyond the supported range", {{65536, ACT_FN_RELU}}, 1, 1, 65536},
      {"buffer tables beyond memory", {{3, ACT_FN_RELU}}, 1, 0xFFFFFFFFll, 2},
      {"batch rows beyond memory", {{3, ACT_FN_RELU}}, 0xFFFFFFFFll, 1, 2},
      {"many layers beyond memory", std::vector<MlpLayer>(64, MlpLayer{40000, ACT_FN_RELU}), 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zorva_test::ScopedLeakCheck leaks;
    // The configuration itself can be set up with these sizes; the refusal comes when an engine is
    // to be built from it. The leak check then requires that whatever was allocated before the
    // refusal is given back.
    MlpTestModel m(c.inputs, true, c.layers);
    LogCapture log;
    // The container answers 1 for an engine that could not be built.
    EXPECT_EQ(m.AddEngine(Kind<TypeParam>::kName, c.batchRows, c.maxConcurrency), ZORVA_ERROR_GENERIC);
    EXPECT_EQ(m.template Engine<TypeParam>(Kind<TypeParam>::kName), nullptr);
  }
}

TYPED_TEST(MlpEngineTest, TheMemoryLimitCanBeLowered) {
  // 4 inputs, 1000 neurons: a few tens of kilobytes of weights and buffers.
  MlpTestModel m(4, true, {{1000, ACT_FN_RELU}});
  // The limit is shared by all engines and not held by the model, so it must be put back before
  // the test ends. The checks in between are EXPECTs, which carry on after a failure, so the reset
  // is reached. 1000 neurons with 4 inputs and bias have 5000 weights, 20000 bytes in fp32 alone,
  // well above 4096.
  MlpNeuralNetwork::SetEngineMemoryLimit(4096);
  EXPECT_EQ(MlpNeuralNetwork::EngineMemoryLimit(), 4096u);
  EXPECT_EQ(m.AddEngine(Kind<TypeParam>::kName, 1, 1), ZORVA_ERROR_GENERIC);
  // Zero stands for the default of 2^34 bytes, 16 GiB, not for a limit of nothing. The same model
  // then takes the engine, so a refused attempt leaves the configuration usable.
  MlpNeuralNetwork::SetEngineMemoryLimit(0);
  EXPECT_EQ(MlpNeuralNetwork::EngineMemoryLimit(), uint64_t(1) << 34);
  EXPECT_EQ(m.AddEngine(Kind<TypeParam>::kName, 1, 1), ZORVA_OK);
}

TYPED_TEST(MlpEngineTest, TreeFormRoundTripsAndRefusesMismatches) {
  MlpTestModel a(2, true, {{3, ACT_FN_TANH}, {2, ACT_FN_SOFTMAX}});
  MlpTestModel b(2, true, {{3, ACT_FN_TANH}, {2, ACT_FN_SOFTMAX}});
  ASSERT_EQ(a.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  ASSERT_EQ(b.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  TypeParam* ea = a.template Engine<TypeParam>(Kind<TypeParam>::kName);
  TypeParam* eb = b.template Engine<TypeParam>(Kind<TypeParam>::kName);
  mlParameterTree seed("Options");
  mlParameter lo("min_value");
  lo.SetValue_fp64(-3.0);
  seed.AddParameter(lo, PARAM_ADD_OVERWRITE);
  ASSERT_EQ(ea->RandomizeParameters(&seed), ZORVA_OK);
  EXPECT_FALSE(ea->IsEqual(*eb));

  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "rows");
    mlParameterTree options("WriteOptions"), tree("Parameters");
    mlParameter f("flat_matrices");
    f.SetValue_bool(flat);
    options.AddParameter(f, PARAM_ADD_OVERWRITE);
    ASSERT_EQ(ea->WriteToParameterTree(tree, &options), ZORVA_OK);
    EXPECT_STREQ(tree.GetString("engine"), Kind<TypeParam>::kName);
    EXPECT_EQ(tree.GetValue_int64("numLayers", 0, nullptr), 2);
    EXPECT_STREQ(tree.GetString("MlpLayer1/type"), "DENSE");
    EXPECT_STREQ(tree.GetString("MlpLayer2/activationFunction"), "ACT_FN_SOFTMAX");
    EXPECT_EQ(tree.FindParameter("MlpLayer1/WeightMatrix/flatdata") != nullptr, flat);
    // New random weights before each read keep the second pass from succeeding on what the first
    // one left behind.
    ASSERT_EQ(eb->RandomizeParameters(nullptr), ZORVA_OK);
    ASSERT_EQ(eb->ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_TRUE(ea->IsEqual(*eb));
    // IsEqual accepts small differences. A tolerance of 1e-300 is far below the spacing of
    // neighbouring weights, so this asks for a lossless round trip in both forms.
    for (uint32_t l = 0; l < 2; ++l) EXPECT_TRUE(ea->GetWeights(l).CompareWithTolerance(eb->GetWeights(l), 1e-300));
  }

  mlParameterTree good("Parameters");
  ASSERT_EQ(ea->WriteToParameterTree(good, nullptr), ZORVA_OK);
  const std::string m2 = std::string(Kind<TypeParam>::kName);
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> change;
    mlReturnCode expected;
    std::string message;
  };
  // Puts a matrix of 0.5 values in row form in place of the copied one. The Clear is needed
  // because rows of the old matrix would otherwise stay next to the new ones. With dropRow the
  // loop starts at Row2 while "rows" still declares the full count, which gives a matrix with a
  // gap.
  auto replaceMatrix = [](mlParameterTree& t, const char* layer, int64_t rows, int64_t columns, bool dropRow) {
    mlParameterTree* wm = t.FindSubtree(layer)->AddSubtree("WeightMatrix");
    wm->Clear();
    wm->AddParameter(mlParameter("type", sizeof(typename Kind<TypeParam>::T) == 4 ? "fp32" : "fp64"),
                     PARAM_ADD_OVERWRITE);
    mlParameter r("rows"), c("columns");
    r.SetValue_int64(rows);
    c.SetValue_int64(columns);
    wm->AddParameter(r, PARAM_ADD_OVERWRITE);
    wm->AddParameter(c, PARAM_ADD_OVERWRITE);
    std::vector<typename Kind<TypeParam>::T> values(columns, 0.5);
    for (int64_t i = dropRow ? 2 : 1; i <= rows; ++i) {
      wm->AddSubtree(("Row" + std::to_string(i)).c_str())
          ->AddArrayParameter("vals", values.data(),
                              sizeof(typename Kind<TypeParam>::T) == 4 ? PARAM_TYPE_FP32 : PARAM_TYPE_FP64, columns,
                              PARAM_ADD_OVERWRITE);
    }
  };
  // Messages count layers from 0 while tags count from 1, so a defect in MlpLayer2 is reported for
  // layer #1. The second matrix should be 2 x 4: two neurons, three inputs and the bias. A
  // declared size that does not fit is a configuration error, whereas a declared row that is
  // absent counts as corrupted data. Engine name and layer type are compared without regard to
  // case.
  const std::vector<Case> cases = {
      {"engine name in upper case", [&](mlParameterTree& t) { t.AddParameter(mlParameter("engine", (m2 == "mlp_fp32_engine" ? "MLP_FP32_ENGINE" : "MLP_FP64_ENGINE")), PARAM_ADD_OVERWRITE); }, ZORVA_OK, ""},
      {"other engine's tree", [&](mlParameterTree& t) { t.AddParameter(mlParameter("engine", "mlp_fp32_engine::b"), PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid engine name in MLP engine parameters, found 'mlp_fp32_engine::b', expected '" + m2 + "'."},
      {"negative layer count", [](mlParameterTree& t) { mlParameter p("numLayers"); p.SetValue_int64(-1); t.AddParameter(p, PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid number of layers (integer parameter 'numLayers', found '-1', expected non-negative number) from MLP engine parameters."},
      {"layer count differs", [](mlParameterTree& t) { mlParameter p("numLayers"); p.SetValue_int64(3); t.AddParameter(p, PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Mismatch between number of layers in MLP configuration and MLP engine parameters."},
      {"bias not a BOOL", [](mlParameterTree& t) { t.AddParameter(mlParameter("usesBias", "true"), PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not bias usage (boolean parameter 'usesBias') from MLP engine parameters."},
      {"bias differs", [](mlParameterTree& t) { mlParameter p("usesBias"); p.SetValue_bool(false); t.AddParameter(p, PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Mismatch of bias usage (boolean parameter 'usesBias') between MLP configuration and MLP engine parameters."},
      {"layer type", [](mlParameterTree& t) { t.FindSubtree("MlpLayer2")->AddParameter(mlParameter("type", "CONV"), PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid layer #1 type (string parameter 'type') in MLP engine parameters, found 'CONV' expected 'dense'."},
      {"layer type in lower case", [](mlParameterTree& t) { t.FindSubtree("MlpLayer2")->AddParameter(mlParameter("type", "dense"), PARAM_ADD_OVERWRITE); }, ZORVA_OK, ""},
      {"first matrix of 2 columns", [&](mlParameterTree& t) { replaceMatrix(t, "MlpLayer1", 3, 2, false); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Wrong dimensions of layer #0 weight matrix in MLP engine parameters, expected '3' columns, found '2'."},
      {"second matrix of 4 rows", [&](mlParameterTree& t) { replaceMatrix(t, "MlpLayer2", 4, 4, false); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Wrong dimensions of layer #1 weight matrix in MLP engine parameters, expected '2' rows, found '4'."},
      {"second matrix without its first row", [&](mlParameterTree& t) { replaceMatrix(t, "MlpLayer2", 2, 4, true); }, ZORVA_ERROR_CURRUPTED_DATA,
       "Invalid layer #1 weight matrix in MLP engine parameters."},
      {"no weight matrix", [](mlParameterTree& t) { mlParameterTree* l = t.FindSubtree("MlpLayer2"); mlParameterTree copy("MlpLayer2"); copy.CopyTree(*l, 0); l->Clear(); l->AddParameter(mlParameter("type", "DENSE"), PARAM_ADD_OVERWRITE); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not find layer #1 weight matrix (tag 'WeightMatrix') in MLP engine parameters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Parameters");
    ASSERT_EQ(tree.CopyTree(good, PARAM_ADD_OVERWRITE), ZORVA_OK);
    c.change(tree);
    // Different weights in eb mean that a case expected to succeed passes only if the tree was
    // really read.
    ASSERT_EQ(eb->RandomizeParameters(nullptr), ZORVA_OK);
    mlParameterTree before("Before");
    ASSERT_EQ(eb->WriteToParameterTree(before, nullptr), ZORVA_OK);
    LogCapture log;
    // The check readers run before creating an engine answers as the
    // reader does (the engine name aside, which it does not know), with
    // the same last entry.
    const bool nameCase = c.message.rfind("Invalid engine name", 0) == 0;
    // The name case is recognised by the start of its expected message. The accepted upper-case
    // name has an empty message and so still goes through this check.
    if (!nameCase) {
      EXPECT_EQ(TypeParam::CheckStoredTree(b.Config(), tree), c.expected);
      if (c.expected != ZORVA_OK) {
        ASSERT_FALSE(log.Entries().empty());
        EXPECT_EQ(log.Entries().back().message, c.message);
      }
      log.Clear();
    }
    EXPECT_EQ(eb->ReadFromParameterTree(tree), c.expected);
    if (c.expected == ZORVA_OK) {
      EXPECT_TRUE(ea->IsEqual(*eb));
      continue;
    }
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries().back().message, c.message);
    EXPECT_EQ(log.Entries().back().code, c.expected);
    // The failing layer keeps its old weights.
    mlParameterTree after("After");
    ASSERT_EQ(eb->WriteToParameterTree(after, nullptr), ZORVA_OK);
    // Takes its shape and values from the tree saved before the read. Only layer #1 is compared:
    // in the cases that fail there, layer #0 may already hold new weights, as the layers are read
    // one after another.
    typename std::remove_cv<typename std::remove_reference<decltype(eb->GetWeights(1))>::type>::type w1;
    ASSERT_EQ(w1.ReadFromParameterTree(*before.FindSubtree("MlpLayer2/WeightMatrix")), ZORVA_OK);
    EXPECT_TRUE(w1.CompareWithTolerance(eb->GetWeights(1), 1e-300));
  }
}

TYPED_TEST(MlpEngineTest, RandomizationOptions) {
  MlpTestModel m(3, true, {{40, ACT_FN_RELU}});
  ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
  mlParameterTree options("RandomOptions");
  // A bound given as fp32 also works in the fp64 engine, but an integer is passed over without an
  // error. The resulting range is half open: -1 may occur, -0.5 may not.
  mlParameter minAsInt("min_value"), max("max_value"), threshold("zero_threshold");
  minAsInt.SetValue_int64(5);  // not a floating-point value: the default -1 holds
  max.SetValue_fp32(-0.5f);
  threshold.SetValue_fp64(0.0);
  options.AddParameter(minAsInt, PARAM_ADD_OVERWRITE);
  options.AddParameter(max, PARAM_ADD_OVERWRITE);
  options.AddParameter(threshold, PARAM_ADD_OVERWRITE);
  ASSERT_EQ(e->RandomizeParameters(&options), ZORVA_OK);
  const auto& w = e->GetWeights(0);
  for (uint32_t r = 0; r < w.Rows(); ++r) {
    for (uint32_t c = 0; c < w.Columns(); ++c) {
      EXPECT_GE(w.At(r, c), -1.0);
      EXPECT_LT(w.At(r, c), -0.5);
    }
    // Rows can be wider in memory than Columns() says; the elements up to RowStride() belong to no
    // weight and must keep zero when random values are filled in.
    for (uint32_t c = w.Columns(); c < w.RowStride(); ++c) EXPECT_EQ(w.Row(r)[c], 0.0) << "padding stays zero";
  }
}

// A network that is the identity on two inputs: y = x (weights 1, bias 0).
template <typename E>
void MakeIdentity(MlpEngineTest<E>&, E& engine) {
  MlpEngineTest<E>::SetWeights(engine, 0, {{1, 0, 0}, {0, 1, 0}});
}

TYPED_TEST(MlpEngineTest, IOTransformationIsCheckedWholeAndApplied) {
  typedef typename Kind<TypeParam>::T T;
  MlpTestModel m(2, true, {{2, ACT_FN_IDENTITY}});
  ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
  this->SetWeights(*e, 0, {{1, 0, 0}, {0, 1, 0}});

  mlIOTransformation t;
  const double inScale[] = {2, 2}, inOffset[] = {1, 1}, outScale[] = {10, 100}, outOffset[] = {0.5, -0.5};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.input, inScale, inOffset, 2), ZORVA_OK);
  ASSERT_EQ(e->SetIOTransformation(t), ZORVA_OK);
  // The input scaling gives 2 * 3 + 1 = 7 and 2 * -4 + 1 = -7, which the copying layer passes on
  // unchanged.
  std::vector<T> in = {3, -4}, out(2);
  ASSERT_EQ(this->Predict(*e, in, out), ZORVA_OK);
  EXPECT_EQ(out, (std::vector<T>{7, -7})) << "x' = 2x + 1 before the first layer";

  // An output part one scaling short refuses the whole transformation:
  // the input part applied before stays, nothing of the new one is taken.
  mlIOTransformation bad;
  // This transformation has no input part. If it were taken over piece by piece, the input scaling
  // set above would be switched off before the bad output part was noticed, which the checks after
  // the refusal would show. After PopBack the output part has two offsets but one scaling.
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(bad.output, outScale, outOffset, 2), ZORVA_OK);
  bad.output.scalings.PopBack();
  {
    LogCapture log;
    EXPECT_EQ(e->SetIOTransformation(bad), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Summary(), std::vector<std::string>{"0/13/Invalid output scalings vector length in I/O scaled "
                                                      "offset transformation, found 1, expected 2."});
  }
  EXPECT_TRUE(e->IsInputTransformationActive());
  EXPECT_FALSE(e->IsOutputTransformationActive());
  ASSERT_EQ(this->Predict(*e, in, out), ZORVA_OK);
  EXPECT_EQ(out, (std::vector<T>{7, -7}));
  // An unknown type is refused as a whole as well.
  mlIOTransformation unknown;
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(unknown.output, outScale, outOffset, 2), ZORVA_OK);
  unknown.output.type = 7;
  EXPECT_EQ(e->SetIOTransformation(unknown), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_TRUE(e->IsInputTransformationActive());

  mlIOTransformation both;
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(both.output, outScale, outOffset, 2), ZORVA_OK);
  // A new transformation replaces the old one as a whole, so an absent input part switches the
  // input scaling off. The outputs are then 10 * 3 + 0.5 = 30.5 and 100 * -4 - 0.5 = -400.5.
  ASSERT_EQ(e->SetIOTransformation(both), ZORVA_OK);
  EXPECT_FALSE(e->IsInputTransformationActive());
  ASSERT_EQ(this->Predict(*e, in, out), ZORVA_OK);
  EXPECT_EQ(out, (std::vector<T>{30.5, -400.5})) << "y' = scaling * y + offset after the last layer";
  EXPECT_EQ(e->SetIOTransformation(mlIOTransformation()), ZORVA_OK);
  ASSERT_EQ(this->Predict(*e, in, out), ZORVA_OK);
  EXPECT_EQ(out, (std::vector<T>{3, -4}));
}

TYPED_TEST(MlpEngineTest, IsEqual) {
  MlpTestModel a(2, true, {{3, ACT_FN_RELU}}), b(2, true, {{3, ACT_FN_RELU}}), c(2, true, {{3, ACT_FN_TANH}});
  ASSERT_EQ(a.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  ASSERT_EQ(b.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  ASSERT_EQ(c.AddEngine(Kind<TypeParam>::kName), ZORVA_OK);
  // The last argument becomes a suffix, so this engine is found as "mlp_fp32_engine::x" and model
  // a can hold two engines of one type.
  ASSERT_EQ(a.AddEngine("mlp_fp32_engine", 1, 1, "x"), ZORVA_OK);
  ASSERT_EQ(a.AddEngine("mlp_fp64_engine", 1, 1, "y"), ZORVA_OK);
  TypeParam* ea = a.template Engine<TypeParam>(Kind<TypeParam>::kName);
  TypeParam* eb = b.template Engine<TypeParam>(Kind<TypeParam>::kName);
  TypeParam* ec = c.template Engine<TypeParam>(Kind<TypeParam>::kName);
  mlParameterTree tree("Parameters");
  ASSERT_EQ(ea->WriteToParameterTree(tree, nullptr), ZORVA_OK);
  ASSERT_EQ(eb->ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_TRUE(ea->IsEqual(*eb));
  EXPECT_FALSE(ea->IsEqual(*ec)) << "activation differs";
  // The same weights to within 1e-4 still compare equal; more do not.
  auto& w = const_cast<typename std::remove_cv<typename std::remove_reference<decltype(eb->GetWeights(0))>::type>::type&>(
      eb->GetWeights(0));
  // The weight drifts by 0.00005, below the tolerance; the next step brings the total to 0.00105,
  // above it. IsEqual notices that although the matrix is changed directly, without the tree read
  // that SetWeights adds, so the comparison works on the matrix itself.
  w.At(0, 0) += static_cast<typename Kind<TypeParam>::T>(5e-5);
  EXPECT_TRUE(ea->IsEqual(*eb));
  w.At(0, 0) += static_cast<typename Kind<TypeParam>::T>(1e-3);
  EXPECT_FALSE(ea->IsEqual(*eb));
  // Engines of the other element type never compare equal.
  auto* fp32 = a.template Engine<FP32Engine>("mlp_fp32_engine::x");
  auto* fp64 = a.template Engine<FP64Engine>("mlp_fp64_engine::y");
  ASSERT_NE(fp32, nullptr);
  ASSERT_NE(fp64, nullptr);
  EXPECT_FALSE(fp32->IsEqual(*fp64));
}

TYPED_TEST(MlpEngineTest, PredictRefusesBadCallsAndWritesNothing) {
  typedef typename Kind<TypeParam>::T T;
  MlpTestModel m(3, true, {{4, ACT_FN_TANH}, {2, ACT_FN_IDENTITY}});
  ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName, 2, 2), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
  const std::vector<T> in(6, T(0.5));
  // Both buffers hold two samples, 2 * 3 and 2 * 2 values. The -9 marks every output slot, so a
  // refused call that wrote even one value is seen.
  std::vector<T> out(4, T(-9));
  struct Case {
    const char* name;
    uint32_t inputCount, outputCount;
    uint8_t inputType, outputType;
    uint32_t id;
    std::string message;
  };
  const uint8_t own = Kind<TypeParam>::kType;
  // Ids run from 0, so 2 is already outside a concurrency of 2. The count of 10 exceeds the 6
  // values really present, so the refusal has to come before the input is read. 6 inputs are two
  // samples but 2 outputs only one, which makes the sample counts differ. The refused types are
  // logged with an empty message.
  const Case cases[] = {
      {"concurrency id out of range", 6, 4, own, own, 2,
       "Concurrency id 2 is out of range, maximum concurrency limited to 2."},
      {"input count 10 for dimension 3", 10, 4, own, own, 0,
       "Input buffer length (10) is not a multiple of the model input dimension (3)."},
      {"output count not a multiple", 6, 3, own, own, 0,
       "Output buffer length (3) is not a multiple of the model output dimension (2)."},
      {"sample counts differ", 6, 2, own, own, 0, "The input and output buffer length multiples do not match."},
      {"unknown input type", 6, 4, 50, own, 0, ""},
      {"composite input type", 6, 4, IO_TYPE_COMPOSITE, own, 0, ""},
      {"unknown output type", 6, 4, own, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    IODataBuffers b;
    b.input = in.data();
    b.inputCount = c.inputCount;
    b.inputType = c.inputType;
    b.output = out.data();
    b.outputCount = c.outputCount;
    b.outputType = c.outputType;
    EXPECT_EQ(e->Predict(b, 0u, c.id), ZORVA_ERROR_INVALID_PARAMETERS);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].function,
              std::string(sizeof(T) == 4 ? "MlpNeuralNetwork::FP32Engine::" : "MlpNeuralNetwork::FP64Engine::") +
                  "Predict");
    EXPECT_EQ(out, std::vector<T>(4, T(-9)));
  }
  // No samples: success, nothing touched, not even the types are checked.
  IODataBuffers none;
  none.inputType = 1;
  EXPECT_EQ(e->Predict(none, 0u, 0u), ZORVA_OK);
  // Missing buffers with samples are refused rather than followed.
  IODataBuffers missing;
  missing.inputCount = 3;
  missing.outputCount = 2;
  missing.inputType = missing.outputType = own;
  EXPECT_EQ(e->Predict(missing, 0u, 0u), ZORVA_ERROR_INVALID_PARAMETERS);
  // The engine reference form is the distributor's.
  LogCapture log;
  EXPECT_EQ(e->Predict(none, "ref", 0u), ZORVA_ERROR_NOT_IMPLEMENTED);
}

TYPED_TEST(MlpEngineTest, ChunksGiveTheBitsOfSingleSamplesAndLeaveOtherRowsAlone) {
  typedef typename Kind<TypeParam>::T T;
  // Two models of the same structure: one engine takes 4 rows at a time, the other a single row.
  // They share weights and transformation, so a difference between them comes from the chunking.
  MlpTestModel batched(5, true, {{7, ACT_FN_TANH}, {6, ACT_FN_SIGMOID}, {3, ACT_FN_SOFTMAX}});
  MlpTestModel single(5, true, {{7, ACT_FN_TANH}, {6, ACT_FN_SIGMOID}, {3, ACT_FN_SOFTMAX}});
  ASSERT_EQ(batched.AddEngine(Kind<TypeParam>::kName, 4, 1), ZORVA_OK);
  ASSERT_EQ(single.AddEngine(Kind<TypeParam>::kName, 1, 1), ZORVA_OK);
  TypeParam* eb = batched.template Engine<TypeParam>(Kind<TypeParam>::kName);
  TypeParam* es = single.template Engine<TypeParam>(Kind<TypeParam>::kName);
  mlParameterTree tree("Parameters");
  ASSERT_EQ(eb->WriteToParameterTree(tree, nullptr), ZORVA_OK);
  ASSERT_EQ(es->ReadFromParameterTree(tree), ZORVA_OK);
  mlIOTransformation t;
  const double s[] = {0.5, 2, -1, 3, 0.25}, o[] = {1, -1, 0.5, 0, 2};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.input, s, o, 5), ZORVA_OK);
  ASSERT_EQ(eb->SetIOTransformation(t), ZORVA_OK);
  ASSERT_EQ(es->SetIOTransformation(t), ZORVA_OK);

  // 10 samples: chunks of 4, 4 and 2.
  std::vector<T> in(50), out(30), one(3);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<T>(std::sin(0.7 * i) * 3);
  ASSERT_EQ(this->Predict(*eb, in, out), ZORVA_OK);
  for (uint32_t sample = 0; sample < 10; ++sample) {
    std::vector<T> x(in.begin() + 5 * sample, in.begin() + 5 * sample + 5);
    ASSERT_EQ(this->Predict(*es, x, one), ZORVA_OK);
    // The bytes are compared, not values within a tolerance: the result of a sample must not
    // depend on its place in a chunk or on the size of the chunk.
    EXPECT_EQ(std::memcmp(one.data(), out.data() + 3 * sample, 3 * sizeof(T)), 0) << "sample " << sample;
  }
  // The last chunk filled rows 0 and 1 only: rows 2 and 3 still hold the
  // second chunk's values, untransformed again and uncomputed.
  const auto& act0 = eb->GetActivationBuffer(0, 0);
  for (uint32_t j = 0; j < 5; ++j) {
    const T x = in[5 * 6 + j];  // sample 6 sat in row 2 of the second chunk
    // Each step is cast to T to repeat the rounding of the engine's own arithmetic, which is what
    // allows an exact comparison in both element types.
    EXPECT_EQ(act0.At(2, j), static_cast<T>(static_cast<T>(s[j]) * x + static_cast<T>(o[j]))) << j;
  }
  // Many calls with one sample keep giving the same bits: no stale row is
  // transformed over and over.
  std::vector<T> first(3);
  std::vector<T> x(in.begin(), in.begin() + 5);
  ASSERT_EQ(this->Predict(*eb, x, first), ZORVA_OK);
  // Each call fills row 0 only. If the leftover rows were scaled as well, the factor 3 in column 3
  // would multiply them 2000 times, and 3^2000 overflows even fp64; the finite check on row 3
  // below catches that.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(this->Predict(*eb, x, one), ZORVA_OK);
  EXPECT_EQ(one, first);
  for (uint32_t j = 0; j < 5; ++j) EXPECT_TRUE(std::isfinite(act0.At(3, j)));
}

TYPED_TEST(MlpEngineTest, ConversionsFromAndToEveryBufferType) {
  typedef typename Kind<TypeParam>::T T;
  // y = x on one input, so every sample is one value (a NaN or infinity in
  // one sample cannot reach another).
  MlpTestModel m(1, true, {{1, ACT_FN_IDENTITY}});
  ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName, 4, 1), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
  this->SetWeights(*e, 0, {{1, 0}});
  auto run = [&](const void* in, uint8_t inType, void* out, uint8_t outType, uint32_t count) {
    IODataBuffers b;
    b.input = in;
    b.inputCount = count;
    b.inputType = inType;
    b.output = out;
    b.outputCount = count;
    b.outputType = outType;
    return e->Predict(b, 0u, 0u);
  };
  // Inputs of every type, read back as doubles.
  const int8_t i8[] = {-1, 127};
  const int16_t i16[] = {-32768, 300};
  const int32_t i32[] = {16777217, -5};  // 2^24 + 1 is rounded to nearest in fp32
  const int64_t i64[] = {(1ll << 53) + 1, -7};
  const float f32[] = {0.1f, -2.5f};
  const double f64[] = {0.1, 1e300};
  double got[2];
  ASSERT_EQ(run(i8, IO_TYPE_INT8, got, IO_TYPE_FP64, 2), ZORVA_OK);
  EXPECT_EQ(got[0], -1.0) << "the byte 0xFF is the sample value -1";
  EXPECT_EQ(got[1], 127.0);
  ASSERT_EQ(run(i16, IO_TYPE_INT16, got, IO_TYPE_FP64, 2), ZORVA_OK);
  EXPECT_EQ(got[0], -32768.0);
  ASSERT_EQ(run(i32, IO_TYPE_INT32, got, IO_TYPE_FP64, 2), ZORVA_OK);
  // The FP32 engine gives 16777216 and the FP64 engine 16777217 exactly; casting the expected
  // value through T covers both. For 2^53 + 1 further down even fp64 has to round, to 2^53.
  EXPECT_EQ(got[0], static_cast<double>(static_cast<T>(16777217)));
  EXPECT_EQ(got[1], -5.0);
  ASSERT_EQ(run(i64, IO_TYPE_INT64, got, IO_TYPE_FP64, 2), ZORVA_OK);
  EXPECT_EQ(got[0], static_cast<double>(static_cast<T>((1ll << 53) + 1)));
  ASSERT_EQ(run(f32, IO_TYPE_FP32, got, IO_TYPE_FP64, 2), ZORVA_OK);
  EXPECT_EQ(got[0], static_cast<double>(0.1f));
  ASSERT_EQ(run(f64, IO_TYPE_FP64, got, IO_TYPE_FP64, 2), ZORVA_OK);
  EXPECT_EQ(got[0], static_cast<double>(static_cast<T>(0.1)));
  // 1e300 is outside the fp32 range and becomes infinity in the FP32 engine, while the FP64 engine
  // returns it unchanged.
  EXPECT_EQ(got[1], static_cast<double>(static_cast<T>(1e300)));

  // Outputs of every type: truncation toward zero; NaN and values beyond 32
  // (64) bits give the integer-indefinite value; narrow types keep the low
  // bits of the 32-bit truncation.
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const T values[] = {T(300.7), T(-1.9), nan, T(3e9), T(-0.5), T(70000.9), T(-3e19), T(1e19)};
  int8_t o8[8];
  int16_t o16[8];
  int32_t o32[8];
  int64_t o64[8];
  float o32f[8];
  ASSERT_EQ(run(values, Kind<TypeParam>::kType, o8, IO_TYPE_INT8, 8), ZORVA_OK);
  // 300 is 256 + 44, so the low byte is 44; 70000 is 0x11170 and leaves 0x70 = 112. NaN and the
  // values beyond 32 bits first become INT32_MIN, whose low byte is 0.
  EXPECT_EQ(std::vector<int>(o8, o8 + 8), (std::vector<int>{44, -1, 0, 0, 0, 112, 0, 0}));
  ASSERT_EQ(run(values, Kind<TypeParam>::kType, o16, IO_TYPE_INT16, 8), ZORVA_OK);
  EXPECT_EQ(std::vector<int>(o16, o16 + 8), (std::vector<int>{300, -1, 0, 0, 0, 4464, 0, 0}));
  ASSERT_EQ(run(values, Kind<TypeParam>::kType, o32, IO_TYPE_INT32, 8), ZORVA_OK);
  EXPECT_EQ(std::vector<int32_t>(o32, o32 + 8),
            (std::vector<int32_t>{300, -1, INT32_MIN, INT32_MIN, 0, 70000, INT32_MIN, INT32_MIN}));
  // 3e9 is over the INT32 limit of 2147483647 but fits here; -3e19 and 1e19 lie beyond about
  // 9.2e18 and give INT64_MIN whatever their sign.
  ASSERT_EQ(run(values, Kind<TypeParam>::kType, o64, IO_TYPE_INT64, 8), ZORVA_OK);
  EXPECT_EQ(std::vector<int64_t>(o64, o64 + 8),
            (std::vector<int64_t>{300, -1, INT64_MIN, 3000000000ll, 0, 70000, INT64_MIN, INT64_MIN}));
  ASSERT_EQ(run(values, Kind<TypeParam>::kType, o32f, IO_TYPE_FP32, 8), ZORVA_OK);
  EXPECT_EQ(o32f[0], static_cast<float>(values[0]));
  EXPECT_TRUE(std::isnan(o32f[2]));
}

TYPED_TEST(MlpEngineTest, PredictAllocatesNothing) {
  typedef typename Kind<TypeParam>::T T;
  MlpTestModel m(8, true, {{32, ACT_FN_TANH}, {32, ACT_FN_RELU}, {2, ACT_FN_SOFTMAX}});
  ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName, 4, 2), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
  mlIOTransformation t;
  const double s[] = {1, 2, 3, 4, 5, 6, 7, 8}, o[] = {0, 0, 0, 0, 1, 1, 1, 1};
  ASSERT_EQ(mlIOTransformation::SetScaledOffset(t.input, s, o, 8), ZORVA_OK);
  ASSERT_EQ(e->SetIOTransformation(t), ZORVA_OK);
  std::vector<T> in(8 * 6, T(0.25)), out(2 * 6);
  int32_t outInt[12];
  IODataBuffers b;
  b.input = in.data();
  b.inputCount = 8 * 6;
  b.inputType = Kind<TypeParam>::kType;
  b.output = outInt;
  b.outputCount = 12;
  b.outputType = IO_TYPE_INT32;
  // Anything set up once on first use happens here, before the counter is reset, and is not
  // charged to the loop.
  ASSERT_EQ(this->Predict(*e, in, out, 1), ZORVA_OK);  // warm-up
  VxMemTest_ResetPeak();
  for (int i = 0; i < 1000; ++i) {
    // Both concurrency ids are used in turn, and six samples at 4 rows give a full and a partial
    // chunk. The second call adds the path that converts the results to INT32.
    ASSERT_EQ(this->Predict(*e, in, out, i % 2), ZORVA_OK);
    ASSERT_EQ(e->Predict(b, 0u, 0u), ZORVA_OK);
  }
  EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
}

TYPED_TEST(MlpEngineTest, ConcurrencyIdsRunAtTheSameTime) {
  typedef typename Kind<TypeParam>::T T;
  MlpTestModel m(16, true, {{64, ACT_FN_TANH}, {10, ACT_FN_SOFTMAX}});
  ASSERT_EQ(m.AddEngine(Kind<TypeParam>::kName, 8, 4), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(Kind<TypeParam>::kName);
  std::vector<std::vector<T>> inputs(4), expected(4), got(4);
  for (uint32_t id = 0; id < 4; ++id) {
    inputs[id].resize(16 * 20);
    // The id shifts the phase, so each slot has its own inputs and a mix-up between the buffers of
    // two threads changes the results.
    for (size_t i = 0; i < inputs[id].size(); ++i) inputs[id][i] = static_cast<T>(std::cos(0.1 * i + id));
    expected[id].resize(10 * 20);
    got[id].resize(10 * 20);
    // The reference results are computed one after another in slot 0; slots 1 to 3 must later
    // reach exactly the same values.
    ASSERT_EQ(this->Predict(*e, inputs[id], expected[id], 0), ZORVA_OK);
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (uint32_t id = 0; id < 4; ++id) {
    // id is captured by value because the loop variable moves on while the thread runs. A thread
    // writes only to got[id] and failures[id], so no lock is needed.
    threads.emplace_back([&, id] {
      for (int round = 0; round < 50; ++round) {
        if (this->Predict(*e, inputs[id], got[id], id) != ZORVA_OK || got[id] != expected[id]) ++failures[id];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// ---- documents whose configuration claims more than their weights hold ----

// One layer of a document: its configured neurons, and the weight matrix it
// stores, which declares `rows` x `columns` and holds its first `stored`
// rows.
struct DocumentLayer {
  uint32_t neurons;
  // columns includes the bias, so a first layer behind 4 inputs has 5. A stored count below rows
  // makes the document claim more than it holds.
  uint32_t rows, columns, stored;
};

// An fp64 MLP document with bias, 4 inputs, TANH layers and an IDENTITY
// last layer.
std::string MlpDocument(const std::vector<DocumentLayer>& layers) {
  const std::string count = std::to_string(layers.size());
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorva_XML_File>\n"
      "<MachineLearningModel modelName=\"mlp_neural_network\" defaultEngine=\"mlp_fp64_engine\">\n"
      "<Configuration int64_numInputNeurons=\"4\" int64_numLayers=\"" + count + "\" bool_usesBias=\"true\">\n";
  for (size_t l = 0; l < layers.size(); ++l) {
    xml += "<MlpLayer" + std::to_string(l + 1) + " int64_numNeurons=\"" + std::to_string(layers[l].neurons) +
           "\" str_activationFunction=\"" + (l + 1 < layers.size() ? "ACT_FN_TANH" : "ACT_FN_IDENTITY") + "\" />\n";
  }
  xml += "</Configuration>\n<Parameters str_engine=\"mlp_fp64_engine\" int64_numLayers=\"" + count +
         "\" bool_usesBias=\"true\">\n";
  for (size_t l = 0; l < layers.size(); ++l) {
    const DocumentLayer& d = layers[l];
    const std::string tag = "MlpLayer" + std::to_string(l + 1);
    xml += "<" + tag + " str_type=\"DENSE\">\n<WeightMatrix str_type=\"fp64\" int64_rows=\"" + std::to_string(d.rows) +
           "\" int64_columns=\"" + std::to_string(d.columns) + "\">\n";
    std::string values;
    for (uint32_t c = 0; c < d.columns; ++c) values += c == 0 ? "0.25" : ",0.25";
    // Rows are numbered from 1 and share one text of equal values; with stored at 0 the matrix
    // declares its size and has no rows at all.
    for (uint32_t r = 1; r <= d.stored; ++r) xml += "<Row" + std::to_string(r) + " arrfp64_vals=\"" + values + "\" />\n";
    xml += "</WeightMatrix>\n</" + tag + ">\n";
  }
  return xml + "</Parameters>\n</MachineLearningModel>\n</Zorva_XML_File>\n";
}

// The trees of the document's configuration and engine elements.
bool ReadDocumentTrees(const std::string& xml, mlParameterTree& configuration, mlParameterTree& engine) {
  mlSimpleXMLDocument* document = CreateSimpleXMLDocument("Zorva_XML_File", ML_XML_DOCUMENT_READ);
  bool ok = document != nullptr && document->ReadFromString(mlString(xml.data(), xml.size())) == ZORVA_OK;
  mlSimpleXMLNode_Read_pugixml* model = ok ? document->GetRootNode()->FirstChild("MachineLearningModel") : nullptr;
  ok = model != nullptr &&
       mlXmlParameter::ReadTree(model->FirstChild("Configuration"), configuration) == ZORVA_OK &&
       mlXmlParameter::ReadTree(model->FirstChild("Parameters"), engine) == ZORVA_OK;
  // The model node belongs to the document, so the deletion waits until both trees are filled. It
  // also runs after a failure; deleting a null pointer does nothing.
  delete document;
  return ok;
}

// The document as a ZRQ container: a small valid model of the same layer
// count written by the library, with the document's configuration and
// engine trees in place of its own.
std::string AsZrq(const std::string& xml, size_t layerCount) {
  // A chain of single neurons: a layer has one input and the bias, 2 columns, and the first has
  // the 4 inputs and the bias, 5 columns. Claimed and stored sizes agree, so the library can load
  // this document and write it as a container.
  std::vector<DocumentLayer> small(layerCount, DocumentLayer{1, 1, 2, 1});
  small[0].columns = 5;
  const std::string base = zorva_test::XmlToZrq(MlpDocument(small), "");
  mlParameterTree info("PayloadInfo"), payload("Payload");
  if (base.empty() || ZrqSerializer_ReadContainer(reinterpret_cast<const uint8_t*>(base.data()), base.size(), info,
                                                  payload, nullptr, 0) != ZORVA_OK) {
    return std::string();
  }
  mlParameterTree* configuration = payload.FindSubtree("Configuration1");
  mlParameterTree* engine = payload.FindSubtree("Engine1");
  if (configuration == nullptr || engine == nullptr) return std::string();
  // Clearing the two subtrees in place keeps the rest of the payload as the library wrote it.
  // Failures in this function return an empty string, which the test rejects before loading.
  configuration->Clear();
  engine->Clear();
  if (!ReadDocumentTrees(xml, *configuration, *engine)) return std::string();
  mlVector<uint8_t> out;
  if (ZrqSerializer_WriteInMemoryFile(info, payload, out, true, false, nullptr, 0) != ZORVA_OK) return std::string();
  return std::string(out.begin(), out.end());
}

// A few kilobytes that claim 15,000 neurons a layer are refused before the
// engine takes memory for the claim (3.6 GB for the first two cases): with
// the code and message the weights' reader gives, and far below that.
TEST(MlpDocumentTest, ClaimedSizesTheStoredWeightsDoNotHoldAreRefusedBeforeTheEngineAllocates) {
  struct Case {
    const char* name;
    std::vector<DocumentLayer> layers;
    mlReturnCode code;
    std::string message;
  };
  // One matrix of 15000 x 15001 fp64 values takes about 1.8 GB. The claims stay below the default
  // engine limit of 16 GiB, so that limit does not refuse them; the comparison with the stored
  // weights has to. In the third case layer #0 is complete with its 16 rows, and the error must
  // name layer #1.
  const Case cases[] = {
      {"matrices declared as configured, 16 rows stored",
       {{15000, 15000, 5, 16}, {15000, 15000, 15001, 0}, {15000, 15000, 15001, 0}, {2, 2, 15001, 0}},
       ZORVA_ERROR_CURRUPTED_DATA,
       "Invalid layer #0 weight matrix in MLP engine parameters."},
      {"matrices of 16 rows declared and stored",
       {{15000, 16, 5, 16}, {15000, 16, 17, 16}, {15000, 16, 17, 16}, {2, 2, 17, 2}},
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Wrong dimensions of layer #0 weight matrix in MLP engine parameters, expected '15000' rows, found '16'."},
      {"a later layer short of its rows",
       {{16, 16, 5, 16}, {15000, 15000, 17, 16}, {15000, 15000, 15001, 0}, {2, 2, 15001, 0}},
       ZORVA_ERROR_CURRUPTED_DATA,
       "Invalid layer #1 weight matrix in MLP engine parameters."},
  };
  for (const Case& c : cases) {
    for (const char* format : {"xml", "zrq"}) {
      SCOPED_TRACE(testing::Message() << c.name << " (" << format << ")");
      const std::string xml = MlpDocument(c.layers);
      const std::string document = std::string(format) == "xml" ? xml : AsZrq(xml, c.layers.size());
      ASSERT_FALSE(document.empty());
      EXPECT_LT(document.size(), 16u * 1024);
      LogCapture log;
      int32_t code = ZORVA_OK;
      mlSharedPtr<mlHL_Prediction> h;
      const uint64_t peak = zorva_test::PeakHostBytesOf([&] {
        h = mlHL_Prediction::LoadModelFromString(mlString(document.data(), document.size()), format, "", -1, -1, "",
                                                 1, 1, &code);
      });
      EXPECT_TRUE(h.IsNull());
      EXPECT_EQ(code, c.code);
      // 64 MiB leaves room for parsing a document of a few kilobytes but is far below the size of
      // one claimed matrix.
      EXPECT_LT(peak, 64u << 20);
      bool logged = false;
      // Loading may log further entries of its own, so one entry with the right code and message
      // is enough.
      for (const auto& e : log.Entries()) logged |= e.code == c.code && e.message == c.message;
      EXPECT_TRUE(logged);
    }
  }
}

}  // namespace

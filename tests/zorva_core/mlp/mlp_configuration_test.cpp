// mlp_configuration_test.cpp - reading, writing, validation, description and comparison of MLP configurations.
#include "zorva_core/mlp/mlp_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "mlp_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/mlp/activation_function.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::MlpLayer;
using zorva_test::MlpTestModel;

// Parameter and subtree names in insertion order: a,b,Sub{c,d}.
std::string Names(const mlParameterTree& tree) {
  // A comma is put in front of an entry only once out holds text, so neither a tree without
  // parameters nor a nested list starts with one. All parameters come before all subtrees, even
  // where the two kinds were added alternately.
  std::string out;
  for (const mlParameter* p : tree.Parameters()) out += std::string(out.empty() ? "" : ",") + p->NameCStr();
  for (const mlParameterTree* t : tree.Subtrees()) {
    out += std::string(out.empty() ? "" : ",") + t->Name().CStr() + "{" + Names(*t) + "}";
  }
  return out;
}

// Stores an INT64 value and overwrites a parameter of the same name. This lets a case call Valid
// first and then replace one entry: numLayers 2 followed by AddInt with 3 leaves 3.
void AddInt(mlParameterTree& t, const char* name, int64_t v) {
  mlParameter p(name);
  p.SetValue_int64(v);
  t.AddParameter(p, PARAM_ADD_OVERWRITE);
}

// Layer tags count from 1, so i = 2 names "MlpLayer2". Cases call this again for a layer that
// Valid has made and rely on the new values replacing the old. A null activation leaves the
// parameter out.
void AddLayer(mlParameterTree& t, int i, int64_t neurons, const char* activation) {
  mlParameterTree* layer = t.AddSubtree(("MlpLayer" + std::to_string(i)).c_str());
  AddInt(*layer, "numNeurons", neurons);
  if (activation != nullptr) layer->AddParameter(mlParameter("activationFunction", activation), PARAM_ADD_OVERWRITE);
}

// 4 inputs, layers of 10 (RELU) and 3 (SOFTMAX), with one defect applied.
void Valid(mlParameterTree& t) {
  // The tree is complete as built here; the defect comes from the case that calls this and then
  // changes an entry. usesBias is left out, so a read takes the default, which is true.
  AddInt(t, "numInputNeurons", 4);
  AddInt(t, "numLayers", 2);
  AddLayer(t, 1, 10, "ACT_FN_RELU");
  AddLayer(t, 2, 3, "ACT_FN_SOFTMAX");
}

struct ReadCase {
  const char* name;
  std::function<void(mlParameterTree&)> build;
  mlReturnCode expected;
  std::string message;  // of the first error entry
};

TEST(MlpConfiguration, ReadFromParameterTree) {
  // Types are matched strictly: the string "4" does not count as an integer, nor the integer 6 as
  // an activation name. A layer count of -1 does not end the read as 0 does: layers 1 and 2 are
  // found and the absent third one is reported. Zero layers are valid, zero inputs are not.
  const std::vector<ReadCase> cases = {
      {"valid", Valid, ZORVA_OK, ""},
      {"activation in lower case", [](mlParameterTree& t) { Valid(t); AddLayer(t, 1, 10, "act_fn_relu"); },
       ZORVA_OK, ""},
      {"no input count", [](mlParameterTree& t) { Valid(t); AddInt(t, "x", 0); t.AddParameter(mlParameter("numInputNeurons", "4"), PARAM_ADD_OVERWRITE); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read input neuron number (integer parameter 'numInputNeurons') from MLP configuration."},
      {"no layer count", [](mlParameterTree& t) { Valid(t); t.AddParameter(mlParameter("numLayers"), PARAM_ADD_OVERWRITE); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read number of layers (integer parameter 'numLayers') from MLP configuration."},
      {"layer missing", [](mlParameterTree& t) { Valid(t); AddInt(t, "numLayers", 3); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read layer #3 structure (tag 'MlpLayer3') from MLP configuration."},
      {"negative layer count runs to the first missing layer", [](mlParameterTree& t) { Valid(t); AddInt(t, "numLayers", -1); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read layer #3 structure (tag 'MlpLayer3') from MLP configuration."},
      {"neuron count missing", [](mlParameterTree& t) { Valid(t); t.FindSubtree("MlpLayer2")->AddParameter(mlParameter("numNeurons", "3"), PARAM_ADD_OVERWRITE); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read number of neurons in layer #2 (integer parameter 'numNeurons') from MLP configuration."},
      {"activation not a string", [](mlParameterTree& t) { Valid(t); AddInt(*t.FindSubtree("MlpLayer1"), "activationFunction", 6); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read activation function in layer #1 (string parameter 'activationFunction') from MLP "
       "configuration."},
      {"no neurons in layer 2", [](mlParameterTree& t) { Valid(t); AddLayer(t, 2, 0, "ACT_FN_SOFTMAX"); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid number of neurons in layer #2 (found 0, expected number >= 1) in MLP configuration."},
      {"invalid activation", [](mlParameterTree& t) { Valid(t); AddLayer(t, 1, 10, "ACT_FN_INVALID"); },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Invalid activation function in layer #1 (found 'ACT_FN_INVALID') in MLP configuration."},
      {"no inputs", [](mlParameterTree& t) { Valid(t); AddInt(t, "numInputNeurons", 0); },
       ZORVA_ERROR_CONFIGURATION_INVALID, "Validation of read MLP configuration failed."},
      {"no layers", [](mlParameterTree& t) { AddInt(t, "numInputNeurons", 4); AddInt(t, "numLayers", 0); },
       ZORVA_OK, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The model starts with 7 inputs and one TANH layer, values that no case writes, so leftovers
    // of the earlier structure show up in the checks after the read.
    MlpTestModel m(7, true, {{5, ACT_FN_TANH}});
    LogCapture log;
    mlParameterTree tree("Configuration");
    c.build(tree);
    EXPECT_EQ(m.Config().ReadFromParameterTree(tree), c.expected);
    if (c.expected == ZORVA_OK) {
      EXPECT_EQ(m.Config().ValidateConfiguration(), ZORVA_OK);
      EXPECT_EQ(m.Config().NumInputNeurons(), 4u);
      continue;
    }
    ASSERT_FALSE(log.Entries().empty());
    EXPECT_EQ(log.Entries()[0].code, c.expected);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].function, "MlpNeuralNetwork::Configuration::_Impl::ReadFromParameterTree");
    // Never a half-read structure: back to the defaults.
    EXPECT_EQ(m.Config().NumInputNeurons(), 1u);
    EXPECT_EQ(m.Config().NumLayers(), 0u);
  }
}

// Only a BOOL parameter changes the bias use. A missing one, or one of another type, leaves the
// default true and does not make the read fail.
TEST(MlpConfiguration, BiasUseAndActivationNames) {
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> bias;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"absent", [](mlParameterTree&) {}, true},
      {"BOOL false", [](mlParameterTree& t) { mlParameter p("usesBias"); p.SetValue_bool(false); t.AddParameter(p, PARAM_ADD_OVERWRITE); }, false},
      {"INT64 0 is not a BOOL", [](mlParameterTree& t) { AddInt(t, "usesBias", 0); }, true},
      {"STRING false is not a BOOL", [](mlParameterTree& t) { t.AddParameter(mlParameter("usesBias", "false"), PARAM_ADD_OVERWRITE); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MlpTestModel m(1, true, {});
    mlParameterTree tree("Configuration");
    Valid(tree);
    c.bias(tree);
    ASSERT_EQ(m.Config().ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_EQ(m.Config().UsesBias(), c.expected);
    EXPECT_EQ(m.Config().GetLayer(0).activation, uint32_t(ACT_FN_RELU));
  }
  // The position in this table is the numeric code, so ACT_FN_RELU must stand at index 6 and
  // ACT_FN_TANH at 13; a name inserted in the middle would shift the codes after it.
  const char* const names[] = {"ACT_FN_INVALID", "ACT_FN_ABS",     "ACT_FN_COS",      "ACT_FN_EXP",
                               "ACT_FN_IDENTITY", "ACT_FN_LOGSOFTMAX", "ACT_FN_RELU",   "ACT_FN_SIGN",
                               "ACT_FN_SIGMOID", "ACT_FN_SIN",     "ACT_FN_SOFTMAX", "ACT_FN_SOFTPLUS",
                               "ACT_FN_SOFTSIGN", "ACT_FN_TANH"};
  for (uint32_t code = 0; code <= 13; ++code) {
    EXPECT_STREQ(ActivationFunctionToName(code), names[code]);
    EXPECT_EQ(ActivationFunctionFromName(names[code]), code);
  }
  // Case is ignored, but a trailing blank is not trimmed. An unknown name and a null pointer give
  // 0, the same code as ACT_FN_INVALID, so a caller cannot tell a failed lookup from that name.
  EXPECT_EQ(ActivationFunctionFromName("Act_Fn_Tanh"), 13u);
  EXPECT_EQ(ActivationFunctionFromName("ACT_FN_TANH "), 0u);
  EXPECT_EQ(ActivationFunctionFromName(nullptr), 0u);
  EXPECT_STREQ(ActivationFunctionToName(14), "ACT_FN_INVALID");
}

TEST(MlpConfiguration, WriteReadBackAndRefusals) {
  MlpTestModel m(4, false, {{10, ACT_FN_SIGMOID}, {3, ACT_FN_LOGSOFTMAX}});
  mlParameterTree tree("Configuration");
  ASSERT_EQ(m.Config().WriteToParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(Names(tree), "numInputNeurons,numLayers,usesBias,MlpLayer1{numNeurons,activationFunction},"
                         "MlpLayer2{numNeurons,activationFunction}");
  EXPECT_EQ(tree.FindParameter("numInputNeurons")->Type(), PARAM_TYPE_INT64);
  EXPECT_EQ(tree.GetValue_int64("numLayers", 0, nullptr), 2);
  EXPECT_EQ(tree.FindParameter("usesBias")->Type(), PARAM_TYPE_BOOL);
  // The fallback passed is true, so false can only come from the stored value.
  EXPECT_FALSE(tree.FindParameter("usesBias")->GetValue_bool(true, nullptr));
  EXPECT_EQ(tree.GetValue_int64("MlpLayer1/numNeurons", 0, nullptr), 10);
  EXPECT_STREQ(tree.GetString("MlpLayer2/activationFunction"), "ACT_FN_LOGSOFTMAX");
  // Differs from m in inputs, bias and layers, so equality after the read is the work of the tree
  // alone.
  MlpTestModel other(1, true, {});
  ASSERT_EQ(other.Config().ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_TRUE(m.Config().IsEqual(other.Config()));

  LogCapture log;
  MlpTestModel invalid(0, true, {{2, ACT_FN_TANH}});
  EXPECT_EQ(invalid.Config().ValidateConfiguration(), ZORVA_ERROR_CONFIGURATION_INVALID);
  // Drops what the validation above may have logged; the count of one below then covers the write
  // only.
  log.Clear();
  EXPECT_EQ(invalid.Config().WriteToParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].message, "Cannot write invalid MLP configuration to intermediate data structure.");

  // Once an engine exists the configuration is fixed: reading is refused and
  // changes nothing.
  ASSERT_EQ(m.AddEngine("mlp_fp32_engine"), ZORVA_OK);
  EXPECT_TRUE(m.Config().IsFixed());
  mlParameterTree changed("Configuration");
  Valid(changed);
  EXPECT_EQ(m.Config().ReadFromParameterTree(changed), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(m.Config().NumInputNeurons(), 4u);
  EXPECT_EQ(m.Config().SetStructure(1, true, nullptr, 0), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // SetDefaults returns no code here, so its refusal shows only in the layer count, which stays 2
  // and does not fall to the default 0.
  m.Config().SetDefaults();
  EXPECT_EQ(m.Config().NumLayers(), 2u);
}

// The neuron count includes the inputs and the weight count leaves the bias out: 4, 10 and 3 give
// 17 neurons and 4 * 10 + 10 * 3 = 70 weights, although the model uses bias. A count of exactly 1
// takes the singular.
TEST(MlpConfiguration, DescriptionAndDerivedCounts) {
  struct Case {
    uint32_t inputs;
    std::vector<MlpLayer> layers;
    const char* text;
  };
  const Case cases[] = {
      {4, {{10, ACT_FN_RELU}, {3, ACT_FN_IDENTITY}}, "2 layers, 17 neurons, 70 weights"},
      {1, {{1, ACT_FN_RELU}}, "1 layer, 2 neurons, 1 weight"},
      {3, {}, "0 layers, 3 neurons, 0 weights"},
      // Counts beyond 32 bits are printed, not wrapped.
      {0xFFFFFFFFu, {{0xFFFFFFFFu, ACT_FN_RELU}}, "1 layer, 8589934590 neurons, 18446744065119617025 weights"},
  };
  // With 4294967295 inputs and as many neurons the sum is 8589934590 and the product
  // 18446744065119617025, which still fits in 64 unsigned bits.
  for (const Case& c : cases) {
    MlpTestModel m(c.inputs, true, c.layers);
    mlString text;
    m.Config().GetDescription(text);
    EXPECT_STREQ(text.CStr(), c.text);
  }
  MlpTestModel m(4, true, {{10, ACT_FN_RELU}, {3, ACT_FN_IDENTITY}});
  EXPECT_EQ(m.Config().NumOutputs(), 3u);
  mlString engine;
  m.Config().GetDefaultEngineName(engine);
  EXPECT_STREQ(engine.CStr(), "mlp_fp32_engine");
}

TEST(MlpConfiguration, IsEqualComparesTheStructure) {
  const std::vector<MlpLayer> base = {{10, ACT_FN_RELU}, {3, ACT_FN_IDENTITY}};
  // Each model departs from a in one property, so a false result below can be traced to that
  // property.
  MlpTestModel a(4, true, base), same(4, true, base), otherBias(4, false, base), otherInputs(5, true, base),
      otherActivation(4, true, {{10, ACT_FN_TANH}, {3, ACT_FN_IDENTITY}}),
      otherNeurons(4, true, {{11, ACT_FN_RELU}, {3, ACT_FN_IDENTITY}}), invalid(0, true, base);
  EXPECT_TRUE(a.Config().IsEqual(same.Config()));
  EXPECT_FALSE(a.Config().IsEqual(otherBias.Config()));
  EXPECT_FALSE(a.Config().IsEqual(otherInputs.Config()));
  EXPECT_FALSE(a.Config().IsEqual(otherActivation.Config()));
  EXPECT_FALSE(a.Config().IsEqual(otherNeurons.Config()));
  EXPECT_FALSE(a.Config().IsEqual(invalid.Config()));
}

TEST(MlpConfiguration, OptionsSetWritesFiveFlagsInOrder) {
  mlParameterTree options("EngineOptions");
  // An entry that Set does not write itself; the names listed afterwards show that Set empties the
  // tree before adding its flags.
  options.AddParameter(mlParameter("jitter_free_mode", "true"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(MlpNeuralNetwork::Configuration::Options::Set(options, true, true, false, false, false), ZORVA_OK);
  EXPECT_EQ(Names(options), "allow_FPU,allow_SSE3,allow_AVX,allow_FMA,allow_AVX512F");
  const bool expected[] = {true, true, false, false, false};
  for (size_t i = 0; i < 5; ++i) {
    const mlParameter* p = options.Parameters()[i];
    EXPECT_EQ(p->Type(), PARAM_TYPE_BOOL);
    EXPECT_EQ(p->GetValue_bool(!expected[i], nullptr), expected[i]) << p->NameCStr();
  }
  LogCapture log;
  // A locked tree takes no new parameters, which is how the failing path of Set is reached. One
  // log entry results, not one for each of the five flags.
  options.Lock(true);
  EXPECT_EQ(MlpNeuralNetwork::Configuration::Options::Set(options, true, true, true, true, true),
            ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_EQ(log.Summary(), std::vector<std::string>{"0/15/"});
}

}  // namespace

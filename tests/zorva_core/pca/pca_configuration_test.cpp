// pca_configuration_test.cpp - the PCA identifier and configuration: tree form, validation, description, children.
#include "zorva_core/pca/pca_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "pca_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/composeable_object.h"

namespace {

using PrincipalComponentAnalysis::Configuration;
using zorva_test::LogCapture;
using zorva_test::PcaTestModel;

// Stores v under name as an int64 parameter. Cases that need another stored type, such as int8 or
// text, build their mlParameter by hand instead of calling this.
void AddInt(mlParameterTree& t, const char* name, int64_t v) {
  mlParameter p(name);
  p.SetValue_int64(v);
  t.AddParameter(p, PARAM_ADD_OVERWRITE);
}

// Takes the length from Count() and not from a terminator, and returns a std::string so that a
// failed comparison prints readable text.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// Each case runs on a fresh model whose dimensions are both 1, so the expected record shows how
// far reading got. Without inputDim the result is (0, 1): the missing value was stored as 0 and
// targetDim was not reached. With inputDim 3 and no targetDim it is (3, 0).
TEST(PcaConfiguration, ReadFromParameterTree) {
  struct Case {
    const char* name;
    std::function<void(mlParameterTree&)> build;
    mlReturnCode expected;
    std::string message;  // of the error entry
    uint32_t inputDim, targetDim;  // the record afterwards
  };
  const std::vector<Case> cases = {
      {"valid", [](mlParameterTree& t) { AddInt(t, "inputDim", 5); AddInt(t, "targetDim", 2); }, ZORVA_OK, "", 5, 2},
      {"any integer type, low 32 bits kept",
       [](mlParameterTree& t) {
         mlParameter in("inputDim");
         in.SetValue_int8(3);
         t.AddParameter(in, PARAM_ADD_OVERWRITE);
         // The stored value is 4294967298, which is 2^32 + 2. Its low 32 bits are 2, and that is
         // the targetDim the case expects.
         AddInt(t, "targetDim", (int64_t(1) << 32) + 2);
       },
       ZORVA_OK, "", 3, 2},
      {"targetDim 0 is valid", [](mlParameterTree& t) { AddInt(t, "inputDim", 4); AddInt(t, "targetDim", 0); },
       ZORVA_OK, "", 4, 0},
      {"no inputDim", [](mlParameterTree& t) { AddInt(t, "targetDim", 2); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read input dimension (integer parameter 'inputDim') from PCA configuration.", 0, 1},
      {"inputDim as text",
       [](mlParameterTree& t) {
         // The digits are stored as text, so the lookup for an integer parameter fails just as if
         // the entry were absent, with the same message and inputDim 0.
         t.AddParameter(mlParameter("inputDim", "5"), PARAM_ADD_OVERWRITE);
         AddInt(t, "targetDim", 2);
       },
       ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read input dimension (integer parameter 'inputDim') from PCA configuration.", 0, 1},
      {"no targetDim", [](mlParameterTree& t) { AddInt(t, "inputDim", 3); }, ZORVA_ERROR_CONFIGURATION_INVALID,
       "Could not read target dimension (integer parameter 'targetDim') from PCA configuration.", 3, 0},
      {"inputDim 0", [](mlParameterTree& t) { AddInt(t, "inputDim", 0); AddInt(t, "targetDim", 2); },
       ZORVA_ERROR_CONFIGURATION_INVALID, "", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcaTestModel m(1, 1);
    LogCapture log;
    mlParameterTree tree("Configuration");
    c.build(tree);
    EXPECT_EQ(m.Config().ReadFromParameterTree(tree), c.expected);
    // What was read stays, on failure too.
    EXPECT_EQ(m.Config().InputDim(), c.inputDim);
    // The case with inputDim 0 expects (0, 2) together with an error: both values are stored
    // first, and the range is judged only afterwards.
    EXPECT_EQ(m.Config().TargetDim(), c.targetDim);
    if (c.expected == ZORVA_OK) {
      EXPECT_TRUE(log.Entries().empty());
      // A successful read logs nothing, so the entry checks below apply to the failing cases only.
      continue;
    }
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].code, c.expected);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].function, "PrincipalComponentAnalysis::Configuration::ReadFromParameterTree");
  }
}

// Follows one configuration through writing, reading back, an invalid state and the fixed state.
// The tree written by m is the input of the later read, so the order of the blocks matters.
TEST(PcaConfiguration, WritesDimensionsAsInt64AndRefusesInvalidOrFixedRecords) {
  PcaTestModel m(5, 2);
  mlString text;
  m.Config().GetDescription(text);
  EXPECT_EQ(Str(text), "5 dim -> 2 dim projection");
  m.Config().GetDefaultEngineName(text);
  EXPECT_EQ(Str(text), "pca_fp64_engine");

  mlParameterTree tree("Configuration");
  // This entry must be gone after the write. The count of 2 below holds only if the tree is
  // cleared before the dimensions are added.
  AddInt(tree, "stale", 1);
  ASSERT_EQ(m.Config().WriteToParameterTree(tree), ZORVA_OK);
  ASSERT_EQ(tree.Parameters().Count(), 2u);
  EXPECT_STREQ(tree.Parameters()[0]->NameCStr(), "inputDim");
  EXPECT_EQ(tree.Parameters()[0]->Type(), PARAM_TYPE_INT64);
  EXPECT_EQ(tree.GetValue_int64("inputDim", 0, nullptr), 5);
  EXPECT_EQ(tree.Parameters()[1]->Type(), PARAM_TYPE_INT64);
  EXPECT_EQ(tree.GetValue_int64("targetDim", 0, nullptr), 2);

  // Starts at (1, 1), so the 5 and 2 checked below can only have come from the tree.
  PcaTestModel read(1, 1);
  ASSERT_EQ(read.Config().ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(read.Config().InputDim(), 5u);
  EXPECT_EQ(read.Config().TargetDim(), 2u);

  {
    LogCapture log;
    // SetDimensions accepts 0 without complaint. The value is rejected later by validation, by
    // writing and by engine creation, which is what the next checks rely on.
    ASSERT_EQ(read.Config().SetDimensions(0, 2), ZORVA_OK);
    EXPECT_EQ(read.Config().ValidateConfiguration(), ZORVA_ERROR_CONFIGURATION_INVALID);
    EXPECT_EQ(read.Config().WriteToParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
    // The model cannot create an engine under an invalid configuration.
    EXPECT_EQ(read.AddEngine(), ZORVA_ERROR_CONFIGURATION_INVALID);
    // A refused engine must not fix the configuration, otherwise the invalid dimensions could no
    // longer be corrected.
    EXPECT_FALSE(read.Config().IsFixed());
  }

  // The engine fixes the configuration; a fixed one is never read again.
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  EXPECT_TRUE(m.Config().IsFixed());
  LogCapture log;
  EXPECT_EQ(m.Config().ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(m.Config().SetDimensions(7, 1), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // Had SetDimensions(7, 1) stored its values before testing the fixed state, this would read 7.
  EXPECT_EQ(m.Config().InputDim(), 5u);
}

TEST(PcaConfiguration, OneEngineAndNoDistributor) {
  // Declared first and therefore destroyed last, after the model and the log have given back their
  // memory.
  zorva_test::ScopedLeakCheck leaks;
  PcaTestModel m(3, 2);
  LogCapture log;
  uint64_t mask = 0;
  // The upper-case spelling is accepted, so the engine name is matched without regard to case. The
  // mask tells the caller which kind of child the name stands for.
  EXPECT_TRUE(m.Config().COC_CheckChildComponentCreationRequirements_Internal("PCA_FP64_ENGINE", &mask, nullptr));
  EXPECT_EQ(mask, mlMachineLearningModel::kMaskEngine);
  for (const char* name : {"multi_engine_io_distributor", "mlp_fp64_engine", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(m.Config().COC_CheckChildComponentCreationRequirements_Internal(name, &mask, nullptr));
    // Starts as null, so the check after the refused call proves that no object was handed out
    // that the caller would have to destroy.
    ComposeableObject* child = nullptr;
    EXPECT_EQ(m.Config().COC_CreateChildComponent_Internal(name, &child, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
    EXPECT_EQ(child, nullptr);
  }
  // Through the container: the distributor is listed by the base, and
  // refused by the requirement check.
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&m.Model(), &m.Config(), "multi_engine_io_distributor", nullptr),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // The refusals above must leave the model usable: the one permitted engine can still be added
  // and becomes the active one.
  ASSERT_EQ(m.AddEngine(), ZORVA_OK);
  ASSERT_NE(m.Engine(), nullptr);
  EXPECT_EQ(Str(m.Model().GetActiveEngineName()), "pca_fp64_engine");

  // The identifier creates the configuration only.
  ComposeableObject* identifier = m.Config().GetParent();
  ASSERT_NE(identifier, nullptr);
  ComposeableObject* child = nullptr;
  EXPECT_EQ(identifier->COC_CreateChildComponent_Internal("pca_fp64_engine", &child, nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
  // The log has been collecting since the start of the test, including the earlier refusals, so
  // only the last entry belongs to this call.
  EXPECT_EQ(log.Entries().back().function, "PrincipalComponentAnalysis::Identifier::COC_CreateChildComponent_Internal");
  EXPECT_EQ(child, nullptr);
}

// Configurations of (3, 2) and (7, 1) count as equal because dimensions are not compared. Setting
// inputDim to 0 makes c invalid, and that alone separates it from a, which has the same targetDim.
// Both directions are tried because either side may be the invalid one.
TEST(PcaConfiguration, IsEqualComparesTypeNameAndValidityOnly) {
  PcaTestModel a(3, 2), b(7, 1), c(3, 2);
  EXPECT_TRUE(a.Config().IsEqual(b.Config()));
  LogCapture log;
  ASSERT_EQ(c.Config().SetDimensions(0, 2), ZORVA_OK);
  EXPECT_FALSE(a.Config().IsEqual(c.Config()));
  EXPECT_FALSE(c.Config().IsEqual(a.Config()));
  mlMachineLearningModel other;
  ASSERT_EQ(other.CreateModel("template_ml_model"), ZORVA_OK);
  EXPECT_FALSE(a.Config().IsEqual(*other.GetConfiguration()));
}

}  // namespace

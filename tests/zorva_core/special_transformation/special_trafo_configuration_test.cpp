// special_trafo_configuration_test.cpp - the special transformation family's identifier and
// configuration: counts and their tree form, engine admission, description, comparison.
#include "zorva_core/special_transformation/special_trafo_configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "../core/log_capture.h"
#include "../model/fake_model_components.h"
#include "affine_test_model.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/special_transformation/special_transformation.h"

namespace {

using SpecialTransformation::Configuration;
using zorva_test::ConfigurationTree;
using zorva_test::LogCapture;

// Takes the length from Count() instead of scanning for a terminator, so a comparison covers the
// whole counted text, embedded zeros included.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// Gives each test its own model with the configuration that came with it. The log capture is
// declared before the model, so it is built first and destroyed last and outlives everything the
// model does.
class SpecialTrafoConfigurationTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use configuration_
  // without a null check. The dynamic_cast yields null if the model's configuration is of another
  // class.
  void SetUp() override {
    zorva_test::KeepNoLogEntries();
    ASSERT_EQ(model_.CreateModel("special_transformation"), ZORVA_OK);
    configuration_ = dynamic_cast<Configuration*>(model_.GetConfiguration());
    ASSERT_NE(configuration_, nullptr);
  }
  // Searches all captured entries, not only the last, and needs level, code and the exact text to
  // match. Entries pile up until Clear(), so a caller that tries several inputs must clear in
  // between, or an earlier message could satisfy a later check.
  bool LoggedError(mlReturnCode code, const std::string& message) const {
    for (const auto& e : log_.Entries()) {
      if (e.level == ML_LOG_LEVEL_ERROR && e.code == code && e.message == message) return true;
    }
    return false;
  }
  LogCapture log_;
  mlMachineLearningModel model_;
  // Borrowed from model_, which also hands it to its engines; the fixture never deletes it.
  Configuration* configuration_ = nullptr;
};

// The first checks run before SetDefaults(), so they show the state a newly created model starts
// with.
TEST_F(SpecialTrafoConfigurationTest, DefaultsNamesAndDescription) {
  EXPECT_EQ(configuration_->NumTransformations(), 1u);
  EXPECT_EQ(configuration_->DimTrafoInput(), 3u);
  EXPECT_EQ(configuration_->DimTrafoOutput(), 3u);
  EXPECT_TRUE(configuration_->COC_IsValid());
  EXPECT_EQ(configuration_->SetDefaults(), ZORVA_OK);
  EXPECT_EQ(configuration_->ValidateConfiguration(), ZORVA_OK);
  mlString name;
  configuration_->GetDefaultEngineName(name);
  EXPECT_EQ(Str(name), "idx_3d_affine_fp32_engine");
  mlString text;
  configuration_->GetDescription(text);
  EXPECT_EQ(Str(text), "1 transformations");
  // 4000000000 fits an unsigned 32-bit count but not a signed one, whose maximum is 2147483647.
  // Formatted as signed, it would read -294967296.
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(4000000000ll)), ZORVA_OK);
  configuration_->GetDescription(text);
  EXPECT_EQ(Str(text), "4000000000 transformations");
}

// The accepted read of 7, 3 and 3 sets known values, and each refused read must leave them
// standing. A missing key and a bad value get different messages but the same return code.
TEST_F(SpecialTrafoConfigurationTest, ReadRefusesMissingAndBadCountsAndStoresNothingThen) {
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(7, 3, 3)), ZORVA_OK);
  struct Case {
    const char* name;
    const char* drop;  // key left out
    const char* key;   // key given another value
    int64_t value;
    const char* message;
  };
  // Each row spoils one key: either drop names the key to leave out, or key and value replace one
  // number. The unused one of the two names is null.
  const Case cases[] = {
      {"no count", "numTransformations", nullptr, 0, "Maximum number of transformations not specified."},
      {"zero transformations", nullptr, "numTransformations", 0, "Maximum number of transformations is invalid."},
      {"negative transformations", nullptr, "numTransformations", -3,
       "Maximum number of transformations is invalid."},
      // Cut to 32 bits this would be 1 transformation.
      {"transformations beyond 32 bits", nullptr, "numTransformations", (int64_t(1) << 32) + 1,
       "Maximum number of transformations is invalid."},
      {"no input dimension", "dimTrafoInput", nullptr, 0, "Transformation input dimension not specified."},
      {"zero input dimension", nullptr, "dimTrafoInput", 0, "Transformation input dimension is invalid."},
      {"no output dimension", "dimTrafoOutput", nullptr, 0, "Transformation output dimension not specified."},
      {"negative output dimension", nullptr, "dimTrafoOutput", -1, "Transformation output dimension is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Configuration");
    for (const char* key : {"numTransformations", "dimTrafoInput", "dimTrafoOutput"}) {
      if (c.drop != nullptr && std::string(c.drop) == key) continue;
      const bool changed = c.key != nullptr && std::string(c.key) == key;
      // The untouched keys get 5, which differs from the stored 7 and 3. If a read stored the
      // count before it refused a dimension, NumTransformations() would show 5 instead of 7.
      tree.AddParameter(zorva_test::Int64(key, changed ? c.value : 5), PARAM_ADD_OVERWRITE);
    }
    // Needed because several rows expect the same text: without it the zero count's message would
    // also satisfy the negative count's check.
    log_.Clear();
    EXPECT_EQ(configuration_->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
    EXPECT_TRUE(LoggedError(ZORVA_ERROR_CONFIGURATION_INVALID, c.message)) << ::testing::PrintToString(log_.Summary());
    EXPECT_EQ(configuration_->NumTransformations(), 7u);
    EXPECT_EQ(configuration_->DimTrafoInput(), 3u);
  }
  // A count of another type is not there.
  mlParameterTree tree = ConfigurationTree(2);
  // The FP64 value 2.0 overwrites the integer under the same name. It is reported as not
  // specified, not as invalid, although the number itself would be a usable count.
  mlParameter real("numTransformations");
  real.SetValue_fp64(2.0);
  tree.AddParameter(real, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(configuration_->ReadFromParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_TRUE(LoggedError(ZORVA_ERROR_CONFIGURATION_INVALID, "Maximum number of transformations not specified."));
}

// Covers the written form first and then the effect of adding an engine, since after that the
// configuration takes no further reads.
TEST_F(SpecialTrafoConfigurationTest, WriteReadRoundTripAndFixing) {
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(12, 3, 3)), ZORVA_OK);
  mlParameterTree tree("Configuration");
  // A leftover parameter put in before the write; the count of exactly three afterwards shows that
  // writing replaces the tree's content instead of adding to it.
  tree.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(configuration_->WriteToParameterTree(tree), ZORVA_OK);
  ASSERT_EQ(tree.ParameterCount(), 3u);
  const char* keys[] = {"numTransformations", "dimTrafoInput", "dimTrafoOutput"};
  const int64_t values[] = {12, 3, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(tree.Parameters()[i]->Name().CStr()), keys[i]);
    EXPECT_EQ(tree.Parameters()[i]->Type(), PARAM_TYPE_INT64);
    EXPECT_EQ(tree.Parameters()[i]->GetValue_int64(0, nullptr), values[i]);
  }
  EXPECT_FALSE(configuration_->IsFixed());
  ASSERT_EQ(model_.AddEngine("idx_3d_affine_fp32_engine", nullptr), ZORVA_OK);
  EXPECT_TRUE(configuration_->IsFixed());
  // The tree holds the very values the configuration already has, so the refusal comes from the
  // fixed state and not from the content.
  EXPECT_EQ(configuration_->ReadFromParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  tree.Lock(false);
  // The code differs from the fixed-state one above: being fixed blocks reading, while this write
  // fails because of the locked tree.
  EXPECT_EQ(configuration_->WriteToParameterTree(tree), ZORVA_ERROR_INTERNAL_ALLOCATION);
}

// The configuration itself accepts 2 to 3 and 3 to 4 dimensions; the refusal comes only when an
// engine is added.
TEST_F(SpecialTrafoConfigurationTest, EnginesOnlyForThreeDimensions) {
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(2, 2, 3)), ZORVA_OK);
  EXPECT_EQ(model_.AddEngine("idx_3d_affine_fp32_engine", nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(model_.GetActiveEngine(), nullptr);
  // A refused engine must not fix the configuration, otherwise the next read would fail with a
  // wrong state.
  EXPECT_FALSE(configuration_->IsFixed());
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(2, 3, 4)), ZORVA_OK);
  EXPECT_EQ(model_.AddEngine("idx_3d_affine_fp32_engine", nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(2, 3, 3)), ZORVA_OK);
  // Engine names match regardless of case.
  EXPECT_EQ(model_.AddEngine("IDX_3D_AFFINE_FP32_ENGINE", nullptr), ZORVA_OK);
  // Names the family does not know, and a distributor over two engines.
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&model_, configuration_, "mlp_fp32_engine", nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
  mlParameterTree second("EngineParameters");
  // The suffix tells the second engine apart from the first, which has the same base name; the
  // distributor below refers to it by this suffix.
  second.AddParameter(mlParameter("name_suffix", "b"), PARAM_ADD_OVERWRITE);
  ASSERT_EQ(model_.AddEngine("idx_3d_affine_fp32_engine", &second), ZORVA_OK);
  mlVector<mlString> suffixes;
  suffixes.PushBack(mlString("b"));
  EXPECT_EQ(model_.AddMultiEngineDistributor("idx_3d_affine_fp32_engine", suffixes, "d", nullptr), ZORVA_OK);
}

// Only the count separates the first two models, 3 against 4, while the third belongs to another
// family and must compare unequal without an error.
TEST_F(SpecialTrafoConfigurationTest, ComparisonByTypeNameAndCount) {
  ASSERT_EQ(configuration_->ReadFromParameterTree(ConfigurationTree(3)), ZORVA_OK);
  mlMachineLearningModel same, other, mlp;
  ASSERT_EQ(same.CreateModel("special_transformation"), ZORVA_OK);
  ASSERT_EQ(other.CreateModel("special_transformation"), ZORVA_OK);
  ASSERT_EQ(mlp.CreateModel("mlp_neural_network"), ZORVA_OK);
  ASSERT_EQ(same.GetConfiguration()->ReadFromParameterTree(ConfigurationTree(3, 3, 3)), ZORVA_OK);
  ASSERT_EQ(other.GetConfiguration()->ReadFromParameterTree(ConfigurationTree(4)), ZORVA_OK);
  EXPECT_TRUE(configuration_->IsEqual(*same.GetConfiguration()));
  EXPECT_FALSE(configuration_->IsEqual(*other.GetConfiguration()));
  EXPECT_FALSE(configuration_->IsEqual(*mlp.GetConfiguration()));
}

// The model already received its configuration in SetUp(), so asking the identifier for a second
// one is an error and the output pointer stays null.
TEST_F(SpecialTrafoConfigurationTest, IdentifierCreatesOnlyOneConfiguration) {
  auto* identifier = ComposeableObject::COC_GetComponentByMask(&model_, mlMachineLearningModel::kMaskIdentifier);
  ASSERT_NE(identifier, nullptr);
  EXPECT_EQ(Str(dynamic_cast<mlMachineLearningModel::Identifier*>(identifier)->GetFamilyName()),
            "special_transformation");
  ComposeableObject* child = nullptr;
  log_.Clear();
  EXPECT_EQ(identifier->COC_CreateChildComponent_Internal("configuration", &child, nullptr),
            ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(child, nullptr);
  // Fatal on purpose, because back() on an empty list is undefined.
  ASSERT_FALSE(log_.Entries().empty());
  EXPECT_EQ(log_.Entries().back().function, "SpecialTransformation::Identifier::COC_CreateChildComponent_Internal");
  EXPECT_EQ(log_.Entries().back().message, "");
}

}  // namespace

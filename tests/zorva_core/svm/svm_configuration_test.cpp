// svm_configuration_test.cpp - the SVM configuration: reading (each refusal), written key orders, comparison, libsvm parameters.
#include <gtest/gtest.h>

#include <libsvm/svm.h>

#include <string>
#include <vector>

#include "svm_test_support.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/svm/svm_configuration.h"

namespace {

using SupportVectorMachine::Configuration;

// A model of the SVM family; its configuration is read from JSON text
// (integers are INT64, other numbers FP64).
class SvmModel {
 public:
  // Uses EXPECT because the fatal ASSERT macros return from the function and do not compile in a
  // constructor.
  SvmModel() {
    zorva_test::svm::EnsureSvmFamily();
    EXPECT_EQ(model_.CreateModel("support_vector_machine"), ZORVA_OK);
    configuration_ = dynamic_cast<Configuration*>(model_.GetConfiguration());
    EXPECT_NE(configuration_, nullptr);
  }
  Configuration& Config() { return *configuration_; }
  mlMachineLearningModel& Model() { return model_; }
  // Builds a new tree for each call, so no key carries over from an earlier text. Malformed JSON
  // fails the test by itself; the returned code is that of the configuration's read alone.
  mlReturnCode Read(const char* json) {
    mlParameterTree tree("Configuration");
    EXPECT_EQ(tree.ReadFromJSONstring(json), ZORVA_OK) << json;
    return configuration_->ReadFromParameterTree(tree);
  }

 private:
  mlMachineLearningModel model_;
  // Belongs to model_ and is valid only as long as this object lives.
  Configuration* configuration_ = nullptr;
};

// One input text with its expected outcome. A code of 0 means the read must succeed; otherwise
// message is the exact text of the last log entry.
struct ReadCase {
  const char* json;
  mlReturnCode code;
  const char* message;  // null: not checked (an empty message)
};

// A missing type, kernel or attribute count, or an unusable count, gives 26. An unknown name, or a
// missing or unusable parameter that the chosen type or kernel needs, gives 27. The needed set
// depends on both: nu-regression wants cost and nu, the polynomial kernel wants gamma, coef0 and
// degree.
TEST(SvmConfigurationRead, RefusesWhatATypeOrKernelNeedsAndLacks) {
  // The accepted first row shows that type names ignore case and that nu-regression needs no
  // epsilon. A number written as 2.0 or 3.0 is FP64 and counts as missing where an integer is
  // wanted. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; the degree 4294967299
  // would become 3. RBF with gamma 0.0 is accepted, since only its presence is required. The GAUSS
  // row also lacks cost, yet the kernel name is what gets reported.
  const ReadCase cases[] = {
      {R"({"operationType": "svm_type_nu_regression", "cost": 1.0, "nu": 0.5, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       0, nullptr},
      {R"({"kernelFunction": "KERNEL_FN_LINEAR", "numInputAttributes": 2})", 26, "SVM operation type not specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "numInputAttributes": 2})", 26,
       "SVM kernel function not specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2.0})",
       26, "SVM number of attributes (input dimensions) not specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 0})",
       26, "SVM number of attributes (input dimensions) is invalid."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 4294967297})",
       26, "SVM number of attributes (input dimensions) is invalid."},
      {R"({"operationType": "SVM_TYPE_D", "kernelFunction": "KERNEL_FN_LINEAR", "numInputAttributes": 2})", 27,
       "Unknown SVM operation type 'SVM_TYPE_D' was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "kernelFunction": "GAUSS", "numInputAttributes": 2})", 27,
       "Unknown SVM kernel function 'GAUSS' was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "kernelFunction": "KERNEL_FN_LINEAR", "numInputAttributes": 2})",
       27, "SVM has C-classifier type, but no 'cost' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_NU_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       27, "SVM has nu-classifier type, but no 'nu' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_ONE_CLASS", "kernelFunction": "KERNEL_FN_LINEAR", "numInputAttributes": 2})", 27,
       "SVM has one-class classifier type, but no 'nu' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_EPSILON_REGRESSION", "epsilon": 0.1, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       27, "SVM has epsilon-regression type, but no 'cost' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_EPSILON_REGRESSION", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       27, "SVM has epsilon-regression type, but no 'epsilon' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_NU_REGRESSION", "nu": 0.5, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       27, "SVM has nu-regression type, but no 'cost' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_NU_REGRESSION", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       27, "SVM has nu-regression type, but no 'nu' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_RBF",
           "numInputAttributes": 2})",
       27, "SVM has RBF kernel, but no 'gamma' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_RBF", "gamma": 0.0,
           "numInputAttributes": 2})",
       0, nullptr},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_POLYNOMIAL",
           "gamma": 0.5, "coef0": 1.0, "numInputAttributes": 2})",
       27, "SVM has polynomial kernel, but no 'degree' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_POLYNOMIAL",
           "gamma": 0.5, "coef0": 1.0, "degree": 3.0, "numInputAttributes": 2})",
       27, "SVM has polynomial kernel, but no 'degree' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_POLYNOMIAL",
           "gamma": 0.5, "degree": 3, "numInputAttributes": 2})",
       27, "SVM has polynomial kernel, but no 'coef0' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_POLYNOMIAL",
           "coef0": 1.0, "degree": 3, "numInputAttributes": 2})",
       27, "SVM has polynomial kernel, but no 'gamma' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_POLYNOMIAL",
           "gamma": 0.5, "coef0": 1.0, "degree": -1, "numInputAttributes": 2})",
       27, "SVM configuration has an invalid negative 'degree' parameter value."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_POLYNOMIAL",
           "gamma": 0.5, "coef0": 1.0, "degree": 4294967299, "numInputAttributes": 2})",
       27, "SVM configuration has a 'degree' parameter value that is too large."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_SIGMOID", "gamma": 0.5,
           "numInputAttributes": 2})",
       27, "SVM has sigmoid kernel, but no 'coef0' parameter was specified."},
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_SIGMOID", "coef0": 0.5,
           "numInputAttributes": 2})",
       27, "SVM has sigmoid kernel, but no 'gamma' parameter was specified."},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.json);
    // A new model for each row keeps the rows independent. The capture starts after the model is
    // built, so it sees the read and not the creation.
    SvmModel m;
    zorva_test::LogCapture log;
    EXPECT_EQ(m.Read(c.json), c.code);
    if (c.message != nullptr) {
      // back() needs at least one entry. As a fatal check it also ends the whole loop, not just
      // this row.
      ASSERT_FALSE(log.Entries().empty());
      EXPECT_EQ(log.Entries().back().message, c.message);
    }
    // Most refused texts name a valid type and two attributes, so a partly stored read would show
    // here, for example as 2 attributes instead of 1 or as a polynomial kernel instead of RBF.
    if (c.code != 0) {
      // Back to the defaults.
      EXPECT_EQ(m.Config().GetOperationType(), SupportVectorMachine::SVM_TYPE_C_CLASSIFIER);
      EXPECT_EQ(m.Config().GetKernelFunction(), SupportVectorMachine::KERNEL_FN_RBF);
      EXPECT_EQ(m.Config().GetNumInputAttributes(), 1u);
    }
  }
}

// Turns a tree into "name:TYPE" strings in stored order, such as "degree:INT64". Comparing two
// such lists checks order, types, missing keys and surplus keys at once.
std::vector<std::string> Keys(const mlParameterTree& tree) {
  std::vector<std::string> keys;
  for (const mlParameter* p : tree.Parameters()) {
    keys.push_back(std::string(p->NameCStr()) + ":" + ParameterTypeName(p->Type()));
  }
  return keys;
}

// The order is fixed: the type, its own parameters, the kernel, its own parameters, and the
// attribute count last. Parameters that the type or kernel does not use are left out, so a linear
// C-classifier writes four keys and no gamma.
TEST(SvmConfigurationWrite, WritesTheKeysOfItsTypeAndKernelInOrderAndReadsBackEqual) {
  // The rows cover five operation types and four kernels. One-class and nu-classifier write nu
  // without cost, while the two regressions write cost first and then epsilon or nu.
  const struct {
    const char* json;
    std::vector<std::string> keys;
  } cases[] = {
      {R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
           "numInputAttributes": 2})",
       {"operationType:STRING", "cost:FP64", "kernelFunction:STRING", "numInputAttributes:INT64"}},
      {R"({"operationType": "SVM_TYPE_EPSILON_REGRESSION", "cost": 1.0, "epsilon": 0.2,
           "kernelFunction": "KERNEL_FN_POLYNOMIAL", "gamma": 0.5, "coef0": 1.0, "degree": 2, "numInputAttributes": 2})",
       {"operationType:STRING", "cost:FP64", "epsilon:FP64", "kernelFunction:STRING", "gamma:FP64", "coef0:FP64",
        "degree:INT64", "numInputAttributes:INT64"}},
      {R"({"operationType": "SVM_TYPE_NU_REGRESSION", "cost": 1.0, "nu": 0.3, "kernelFunction": "KERNEL_FN_SIGMOID",
           "gamma": 0.5, "coef0": 1.0, "numInputAttributes": 7})",
       {"operationType:STRING", "cost:FP64", "nu:FP64", "kernelFunction:STRING", "gamma:FP64", "coef0:FP64",
        "numInputAttributes:INT64"}},
      {R"({"operationType": "SVM_TYPE_ONE_CLASS", "nu": 0.3, "kernelFunction": "KERNEL_FN_RBF", "gamma": 0.5,
           "numInputAttributes": 7})",
       {"operationType:STRING", "nu:FP64", "kernelFunction:STRING", "gamma:FP64", "numInputAttributes:INT64"}},
      {R"({"operationType": "SVM_TYPE_NU_CLASSIFIER", "nu": 0.3, "kernelFunction": "KERNEL_FN_RBF", "gamma": 0.5,
           "numInputAttributes": 7})",
       {"operationType:STRING", "nu:FP64", "kernelFunction:STRING", "gamma:FP64", "numInputAttributes:INT64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // One model writes and the other reads, so equality at the end can come only from what passed
    // through the tree.
    SvmModel a, b;
    ASSERT_EQ(a.Read(c.json), ZORVA_OK);
    mlParameterTree tree("Configuration");
    ASSERT_EQ(a.Config().WriteToParameterTree(tree), ZORVA_OK);
    // Checked separately because IsEqual() looks only at the values in use and would not notice a
    // surplus or misplaced key.
    EXPECT_EQ(Keys(tree), c.keys);
    ASSERT_EQ(b.Config().ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_TRUE(a.Config().IsEqual(b.Config()));
  }
}

// The C-classifier texts also carry nu, and the RBF texts carry degree. Such unused values are
// accepted on reading but must not make two configurations differ.
TEST(SvmConfigurationCompare, ComparesOnlyTheValuesTheTypeAndKernelUse) {
  const char* poly = R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "nu": 0.1,
                          "kernelFunction": "KERNEL_FN_POLYNOMIAL", "gamma": 0.5, "coef0": 1.0, "degree": %d,
                          "numInputAttributes": 2})";
  // The first %d is the integer part of nu: 0 gives 0.5 and 1 gives 1.5. The second is the degree.
  const char* rbf = R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "nu": %d.5,
                         "kernelFunction": "KERNEL_FN_RBF", "gamma": 0.5, "degree": %d, "numInputAttributes": 2})";
  // One buffer serves all four texts, so each must be read before the next snprintf overwrites it.
  char text[512];
  SvmModel p2, p3, r2, r3;
  snprintf(text, sizeof(text), poly, 2);
  ASSERT_EQ(p2.Read(text), ZORVA_OK);
  snprintf(text, sizeof(text), poly, 3);
  ASSERT_EQ(p3.Read(text), ZORVA_OK);
  snprintf(text, sizeof(text), rbf, 0, 2);
  ASSERT_EQ(r2.Read(text), ZORVA_OK);
  snprintf(text, sizeof(text), rbf, 1, 3);
  ASSERT_EQ(r3.Read(text), ZORVA_OK);
  // Same kernel and otherwise equal values; degree 2 against 3 decides, because the polynomial
  // kernel uses it.
  EXPECT_FALSE(p2.Config().IsEqual(p3.Config()));
  EXPECT_TRUE(r2.Config().IsEqual(r3.Config()));  // degree and nu take no part
  // Type, cost, gamma and degree agree here, so the difference lies in the kernel and what it
  // brings along.
  EXPECT_FALSE(p2.Config().IsEqual(r2.Config()));
}

// Goes from the stored record to libsvm's structure and the derived names, and ends with an
// engine, because adding one fixes the configuration for the rest of the test.
TEST(SvmConfiguration, GivesLibsvmItsParametersAndIsFixedByItsEngine) {
  SvmModel m;
  ASSERT_EQ(m.Read(R"({"operationType": "SVM_TYPE_NU_REGRESSION", "cost": 2.0, "nu": 0.3, "epsilon": 0.7,
                       "kernelFunction": "KERNEL_FN_SIGMOID", "gamma": 0.25, "coef0": -1.0, "numInputAttributes": 5})"),
            ZORVA_OK);
  svm_parameter p;
  ASSERT_TRUE(SupportVectorMachine::ToSvmParameter(*m.Config().GetRecord(), &p));
  EXPECT_EQ(p.svm_type, NU_SVR);
  EXPECT_EQ(p.kernel_type, SIGMOID);
  EXPECT_EQ(p.C, 2.0);
  EXPECT_EQ(p.nu, 0.3);
  // libsvm's p is the epsilon of the regression loss. Nu-regression does not require it, but the
  // value given in the text is still stored and passed on.
  EXPECT_EQ(p.p, 0.7);
  EXPECT_EQ(p.gamma, 0.25);
  EXPECT_EQ(p.coef0, -1.0);
  // The text has no degree, so this is the default. The cache size, stopping tolerance, shrinking
  // and probability settings below are not in the text either and come from the conversion or its
  // defaults.
  EXPECT_EQ(p.degree, 3);
  EXPECT_EQ(p.cache_size, 16.0);
  EXPECT_EQ(p.eps, 0.001);
  EXPECT_EQ(p.shrinking, 0);
  EXPECT_EQ(p.probability, 0);
  EXPECT_EQ(p.nr_weight, 0);
  EXPECT_EQ(p.weight, nullptr);
  // A null destination is answered with false instead of being written to.
  EXPECT_FALSE(SupportVectorMachine::ToSvmParameter(*m.Config().GetRecord(), nullptr));
  // Only the kernel code differs from a default record, so the false result is due to that code.
  // This comes after the field checks because p is passed again and its content is no longer
  // relied on.
  Configuration::_Impl bad;
  bad.kernelFunction = 5;
  EXPECT_FALSE(SupportVectorMachine::ToSvmParameter(bad, &p));

  mlString description;
  // Both names depend on the configuration alone; no engine exists yet at this point.
  m.Config().GetDescription(description);
  EXPECT_EQ(description, mlString("nu-regression, sigmoid kernel"));
  mlString engine;
  m.Config().GetDefaultEngineName(engine);
  EXPECT_EQ(engine, mlString("svm_fp64_engine"));

  ASSERT_EQ(m.Model().AddEngine("svm_fp64_engine", nullptr), ZORVA_OK);
  EXPECT_TRUE(m.Config().IsFixed());
  // The text is complete and would be accepted by a new model; the engine added above is the
  // reason it is refused.
  EXPECT_EQ(m.Read(R"({"operationType": "SVM_TYPE_C_CLASSIFIER", "cost": 1.0, "kernelFunction": "KERNEL_FN_LINEAR",
                       "numInputAttributes": 2})"),
            ZORVA_ERROR_WRONG_STATE_OR_MODE);
  // On a fixed configuration SetDefaults() reports success but changes nothing: the type stays
  // nu-regression with 5 attributes instead of returning to C-classifier with 1. A caller cannot
  // tell this from the return code.
  EXPECT_EQ(m.Config().SetDefaults(), ZORVA_OK);
  EXPECT_EQ(m.Config().GetOperationType(), SupportVectorMachine::SVM_TYPE_NU_REGRESSION);
  EXPECT_EQ(m.Config().GetNumInputAttributes(), 5u);
}

// SetRecord() stores a record without judging it, so a configuration can hold invalid values.
// Validation, writing and engine creation must each turn it down.
TEST(SvmConfiguration, AnInvalidRecordCreatesNoEngineAndWritesNothing) {
  SvmModel m;
  Configuration::_Impl record;
  // Zero attributes is the only change to an otherwise default record, so every refusal below
  // stems from it.
  record.numInputAttributes = 0;
  ASSERT_EQ(m.Config().SetRecord(record), ZORVA_OK);
  EXPECT_EQ(m.Config().ValidateConfiguration(), ZORVA_ERROR_CONFIGURATION_INVALID);
  mlParameterTree tree("Configuration");
  // A successful write would remove this parameter. That it survives shows the check happens
  // before the tree is touched.
  tree.AddParameter(mlParameter("kept", "yes"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(m.Config().WriteToParameterTree(tree), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_STREQ(tree.GetString("kept"), "yes");
  // Any error will do here; what matters is that the failed attempt leaves the configuration open
  // for changes.
  EXPECT_NE(m.Model().AddEngine("svm_fp64_engine", nullptr), ZORVA_OK);
  EXPECT_FALSE(m.Config().IsFixed());
}

}  // namespace

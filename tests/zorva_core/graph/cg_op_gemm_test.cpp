// cg_op_gemm_test.cpp - Gemm and FusedGemm: attributes in both forms, the
// activation names and the Gemm dimension rule.
#include "zorva_core/graph/cg_op_gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Dims;
using zorva_test::graph::ExpectAttributeForms;
using zorva_test::graph::OutputDims;

// In each ExpectAttributeForms call the first string is the parameter tree form and the second the
// ONNX form. A value equal to its default is left out of both, so a fresh Gemm gives two empty
// strings. The two forms also name the values differently: scaleW is alpha, scaleB is beta,
// transpI is transA and transpW is transB.
TEST(CgOpGemm, AttributesInBothForms) {
  ScopedLeakCheck leaks;
  mlCGOperator_Gemm gemm;
  EXPECT_FALSE(gemm.HasAttributes());
  ExpectAttributeForms(gemm, "", "");
  gemm.SetGemm(-2, 1, false, true);  // the clustering export's node
  EXPECT_TRUE(gemm.HasAttributes());
  // SetGemm takes alpha, beta, transA and transB in that order. Here beta 1 and transA false equal
  // the defaults, so just -2 and the second flag show up.
  ExpectAttributeForms(gemm, "scaleW=FP64:-2;transpW=BOOL:1", "alpha=FP64:-2;transB=INT64:1");
  gemm.SetGemm(0.5, 3, true, true);
  // With all four values off their defaults the order of writing becomes visible: the tree form
  // puts transpI before transpW, while the ONNX form puts transB before transA.
  ExpectAttributeForms(gemm, "scaleW=FP64:0.5;scaleB=FP64:3;transpI=BOOL:1;transpW=BOOL:1",
                       "alpha=FP64:0.5;beta=FP64:3;transB=INT64:1;transA=INT64:1");
  gemm.SetGemm(NAN, 1, false, false);
  EXPECT_TRUE(gemm.HasAttributes()) << "NaN differs from the default";

  mlCGOperator_FusedGemm fused;
  EXPECT_FALSE(fused.HasAttributes());
  // A FusedGemm without attributes still names its activation in ONNX, so HasAttributes being
  // false does not mean that the ONNX form is empty.
  ExpectAttributeForms(fused, "", "activation=STRING:\"Identity\"");
  // The Gemm part stays at its defaults, so neither form has scale or transpose keys. The three
  // activation numbers have keys of their own and do not collide with the alpha and beta of Gemm.
  fused.SetActivation(CG_OP_RELU, 0.5, 2, 3);
  EXPECT_TRUE(fused.HasAttributes());
  ExpectAttributeForms(
      fused, "activationOp=STRING:\"Relu\";act_alpha=FP64:0.5;act_beta=FP64:2;act_gamma=FP64:3",
      "activation=STRING:\"Relu\";activation_alpha=FP64:0.5;activation_beta=FP64:2;activation_gamma=FP64:3");
}

TEST(CgOpGemm, ReadersKeepTheirTypes) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("Attributes");
  mlParameter scale("scaleW");
  scale.SetValue_int64(3);  // not a real: ignored
  tree.AddParameter(scale, PARAM_ADD_OVERWRITE);
  mlParameter bias("scaleB");
  bias.SetValue_fp32(0.25f);  // FP32 is taken
  tree.AddParameter(bias, PARAM_ADD_OVERWRITE);
  mlCGOperator_Gemm gemm;
  ASSERT_EQ(gemm.ReadFromParameterTree(tree), ZORVA_OK);
  // A value of the wrong type is no error: the read returns ZORVA_OK and alpha keeps its default
  // of 1.
  EXPECT_EQ(gemm.GetAlpha(), 1.0);
  // 0.25 is exact in both FP32 and FP64, so widening loses nothing and plain equality works.
  EXPECT_EQ(gemm.GetBeta(), 0.25);

  // The two names fail for different reasons and get different messages: Sqrt is reported as an
  // unsupported operator, Swish as an unrecognized one.
  const struct {
    const char* name;
    const char* message;
  } refused[] = {
      {"Sqrt", "Unsupported activation operator 'Sqrt' found in FusedGemm operator node."},
      {"Swish", "Unrecognized activation operator 'Swish' found in FusedGemm operator node."},
  };
  for (const auto& r : refused) {
    mlParameterTree t("Attributes");
    t.AddParameter(mlParameter("activationOp", r.name), PARAM_ADD_OVERWRITE);
    mlCGOperator_FusedGemm fused;
    EXPECT_EQ(fused.ReadFromParameterTree(t), ZORVA_ERROR_INVALID_PARAMETERS);
    // The log is not cleared between rounds, so the newest entry is the one that belongs to this
    // read.
    EXPECT_EQ(log.Entries().back().message, r.message);
  }
  mlParameterTree t("Attributes");
  // Names are matched without regard to case: "relu" is accepted although the writer spells it
  // "Relu".
  t.AddParameter(mlParameter("activationOp", "relu"), PARAM_ADD_OVERWRITE);
  mlCGOperator_FusedGemm fused;
  ASSERT_EQ(fused.ReadFromParameterTree(t), ZORVA_OK);
  EXPECT_EQ(fused.GetActivation(), CG_OP_RELU);

  mlParameterTree onnx("Attributes");
  // The ONNX reader does not tell the two kinds of refusal apart. Sqrt, which the tree reader
  // calls unsupported, is unrecognized here.
  onnx.AddParameter(mlParameter("activation", "Sqrt"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(fused.ReadFromONNXparameters(onnx), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message,
            "Unrecognized activation function 'Sqrt' found in FusedGemm ONNX operator node.");
  EXPECT_EQ(log.Entries().back().function, "mlCGOperator_FusedGemm::ReadFromONNXparameters");
  // The lookup returns a pointer to a table entry, or null for a name that is no activation. Gemm
  // is an operator name, yet it has no entry in this table.
  EXPECT_EQ(FindFusedGemmActivation("SoftMax")->value, CG_OP_SOFTMAX);
  EXPECT_EQ(FindFusedGemmActivation("Gemm"), nullptr);

  // An activation without registry row: 27 with an empty message, nothing written.
  fused.SetActivation(99, 1, 1, 1);
  mlParameterTree out("Attributes");
  // The summary below must hold just the entries of the two writes, so the earlier refusals are
  // dropped first.
  log.Clear();
  EXPECT_EQ(fused.WriteToParameterTree(out), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(fused.WriteToONNXparameters(out), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/27/", "0/27/"}));
  // The tree writer reports under the name of its helper, PrepareNodeParameters, whereas the ONNX
  // writer logs under its own name.
  EXPECT_EQ(log.Entries()[0].function, "mlCGOperator_FusedGemm::PrepareNodeParameters");
  EXPECT_EQ(log.Entries()[1].function, "mlCGOperator_FusedGemm::WriteToONNXparameters");
  // Both writes were given the same tree, so one count of zero covers them both.
  EXPECT_EQ(out.ParameterCount(), 0u);
}

TEST(CgOpGemm, OutputDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  const char* const kBias =
      "The weight matrix (2nd input) and bias matrix (3rd input) of the Gemm node do not have matching dimension.";
  const char* const kInput =
      "The input tensor (1st input) and weight matrix (2nd input) of the Gemm node do not have matching dimension.";
  // The dimensions a, b and c are input, weights and bias. With transB, weights {3, 4} act as 4 by
  // 3, so the inner size 4 matches and the output is {1, 3}. With transA, input {4, 2} acts as 2
  // by 4 and gives {2, 5}. The rank 3 input {2, 3, 4} counts as 2 rows of 3 * 4 = 12 values, and
  // its output {2, 5, 1} is filled up with a 1 to keep the rank.
  const struct {
    const char* name;
    bool transA;
    bool transB;
    // With weights {4, 5} the bias may have the output width 5 or the inner size 4, but {1, 7}
    // matches neither and is refused. Empty dimensions stand for no bias.
    mlTensorDims a, b, c;
    std::vector<int32_t> out;
    const char* message;  // null: accepted
  } cases[] = {
      {"transB", false, true, Dims({1, 4}), Dims({3, 4}), Dims({3}), {1, 3}, nullptr},
      {"rank 3 input", false, false, Dims({2, 3, 4}), Dims({12, 5}), Dims({1, 5}), {2, 5, 1}, nullptr},
      {"bias of K", false, false, Dims({1, 4}), Dims({4, 5}), Dims({4}), {1, 5}, nullptr},
      {"no bias", false, false, Dims({1, 4}), Dims({4, 5}), Dims({}), {1, 5}, nullptr},
      {"1-D input", false, false, Dims({4}), Dims({4, 5}), Dims({5}), {5}, nullptr},
      {"transA", true, false, Dims({4, 2}), Dims({4, 5}), Dims({5}), {2, 5}, nullptr},
      {"bias [1, 7]", false, false, Dims({1, 4}), Dims({4, 5}), Dims({1, 7}), {}, kBias},
      {"inner sizes", false, false, Dims({1, 3}), Dims({4, 5}), Dims({5}), {}, kInput},
      {"no input rank",
       false,
       false,
       Dims({}),
       Dims({4, 5}),
       Dims({5}),
       {},
       "The input tensor (1st input) of the Gemm node has an invalid rank."},
      {"weights of rank 1",
       false,
       false,
       Dims({1, 4}),
       Dims({4}),
       Dims({5}),
       {},
       "The weight matrix (2nd input) of the Gemm node has not rank 2."},
      {"bias of rank 3",
       false,
       false,
       Dims({1, 4}),
       Dims({4, 5}),
       Dims({1, 1, 5}),
       {},
       "The bias matrix (3rd input) of the Gemm node has an invalid rank."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    mlCGOperator_FusedGemm op;  // the same rule as Gemm
    op.SetGemm(1, 1, c.transA, c.transB);
    const auto r = OutputDims(op, {c.a, c.b, c.c});
    if (c.message == nullptr) {
      EXPECT_EQ(r.code, ZORVA_OK);
      EXPECT_EQ(r.dims, c.out);
      continue;
    }
    EXPECT_EQ(r.code, ZORVA_ERROR_CONFIGURATION_INVALID);
    // The assertion guards the index below, and the count of one holds because the log is cleared
    // for each case.
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].message, c.message);
    EXPECT_EQ(log.Entries()[0].function, "_ComputeGemmOutputDimension");
  }
  // Two inputs: the base refuses before the rule runs.
  mlCGOperator_Gemm gemm;
  // A missing bias has to be passed as empty dimensions, as in the "no bias" case. Leaving the
  // third input out altogether fails on the input count.
  EXPECT_EQ(OutputDims(gemm, {Dims({1, 4}), Dims({4, 5})}).code, ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(log.Entries().back().message,
            "The number of input dimensions (2) does not match the number of inputs (3) expected by the operator "
            "node 'CG_OP_GEMM'.");
}

}  // namespace

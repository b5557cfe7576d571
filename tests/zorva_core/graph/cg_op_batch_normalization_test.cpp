// cg_op_batch_normalization_test.cpp - BatchNormalization: epsilon and
// momentum in both forms and the output-dimension rule.
#include "zorva_core/graph/cg_op_batch_normalization.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Dims;
using zorva_test::graph::ExpectAttributeForms;
using zorva_test::graph::OutputDims;

// Checks which BatchNormalization attributes are written, how the two readers treat an unusable
// value, and which input shapes are accepted. The operator object is reused within each test, so
// the values set just before a read decide what is expected after it.
TEST(CgOpBatchNormalization, AttributesInBothForms) {
  ScopedLeakCheck leaks;
  mlCGOperator_BatchNormalization op;
  EXPECT_FALSE(op.HasAttributes());
  ExpectAttributeForms(op, "", "");
  op.Set(1e-3, 0.9);
  // An attribute is written just when it differs from its default: 0.9 is the default momentum
  // here, and 1e-5 the default epsilon in the next case.
  ExpectAttributeForms(op, "epsilon=FP64:0.001", "epsilon=FP64:0.001");
  op.Set(1e-5, 0.5);
  ExpectAttributeForms(op, "momentum=FP64:0.5", "momentum=FP64:0.5");

  // The tree form falls back to the defaults, the ONNX form keeps the field.
  mlParameterTree tree("Attributes");
  mlParameter epsilon("epsilon");
  // An integer is not accepted for epsilon. The ONNX reader therefore keeps 0.25, while the tree
  // reader goes back to 1e-5 and also resets the absent momentum to 0.9.
  epsilon.SetValue_int64(1);
  tree.AddParameter(epsilon, PARAM_ADD_OVERWRITE);
  op.Set(0.25, 0.5);
  ASSERT_EQ(op.ReadFromONNXparameters(tree), ZORVA_OK);
  EXPECT_EQ(op.GetEpsilon(), 0.25);
  EXPECT_EQ(op.GetMomentum(), 0.5);
  ASSERT_EQ(op.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(op.GetEpsilon(), 1e-5);
  EXPECT_EQ(op.GetMomentum(), 0.9);
}

TEST(CgOpBatchNormalization, OutputDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlCGOperator_BatchNormalization op;
  const mlTensorDims c = Dims({3});
  // The output takes the shape of the first input; the other four inputs have rank 1.
  EXPECT_EQ(OutputDims(op, {Dims({1, 3, 8, 8}), c, c, c, c}).dims, (std::vector<int32_t>{1, 3, 8, 8}));
  // A first input of rank 1 is refused; rank 2 or more passes this check only together with five
  // inputs.
  EXPECT_EQ(OutputDims(op, {Dims({3}), c, c, c, c}).code, ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(log.Entries().back().message,
            "The input tensor (1st input) of the BatchNormalization node has an invalid rank.");
  EXPECT_EQ(OutputDims(op, {Dims({1, 3}), c, c, c}).code, ZORVA_ERROR_CONFIGURATION_INVALID) << "four inputs";
}

}  // namespace

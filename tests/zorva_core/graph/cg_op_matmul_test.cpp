// cg_op_matmul_test.cpp - MatMul: its empty attribute subtree and the
// output-dimension rule.
#include "zorva_core/graph/cg_op_matmul.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Dims;
using zorva_test::graph::ExpectAttributeForms;
using zorva_test::graph::OutputDims;

// HasAttributes is true even for a fresh MatMul, although both forms are empty. The flag therefore
// cannot be read as a sign that there is a value to write.
TEST(CgOpMatMul, AlwaysAnEmptyAttributeSubtree) {
  ScopedLeakCheck leaks;
  mlCGOperator_MatMul op;
  EXPECT_TRUE(op.HasAttributes());
  ExpectAttributeForms(op, "", "");
}

TEST(CgOpMatMul, OutputDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  // A left vector {4} acts as a 1 by 4 row and a right vector {4} as a 4 by 1 column. The added 1
  // stays in the output, giving {1, 2} and {3, 1}. An outer size of -1 is passed through, so {-1,
  // 4} times {4, 3} gives {-1, 3}; the inner sizes must agree, which 4 and 5 do not.
  const struct {
    mlTensorDims a, b;
    mlReturnCode code;
    std::vector<int32_t> out;
    const char* message;
  } cases[] = {
      {Dims({4}), Dims({4, 2}), ZORVA_OK, {1, 2}, nullptr},
      {Dims({3, 4}), Dims({4}), ZORVA_OK, {3, 1}, nullptr},
      {Dims({-1, 4}), Dims({4, 3}), ZORVA_OK, {-1, 3}, nullptr},
      {Dims({2, 3, 4}),
       Dims({4, 5}),
       ZORVA_ERROR_NOT_IMPLEMENTED,
       {},
       "The input tensors of the MatMul node use stacks of matrices and broadcasting, which are currently not "
       "supported."},
      {Dims({3, 4}),
       Dims({5, 2}),
       ZORVA_ERROR_CONFIGURATION_INVALID,
       {},
       "The input tensor dimensions of the MatMul node are incompatible."},
      {Dims({}),
       Dims({5, 2}),
       ZORVA_ERROR_CONFIGURATION_INVALID,
       {},
       "The input tensor (1st input) of the MatMul node has an invalid rank."},
      {Dims({3, 4}),
       Dims({}),
       ZORVA_ERROR_CONFIGURATION_INVALID,
       {},
       "The input tensor (2nd input) of the MatMul node has an invalid rank."},
  };
  for (const auto& c : cases) {
    log.Clear();
    mlCGOperator_MatMul op;
    const auto r = OutputDims(op, {c.a, c.b});
    EXPECT_EQ(r.code, c.code);
    // Refused cases list no output, so this also checks that a failure leaves the dimensions
    // empty.
    EXPECT_EQ(r.dims, c.out);
    if (c.message != nullptr) {
      // The log is cleared for each case, so exactly one entry means that the first failed check
      // ends the computation.
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].message, c.message);
      EXPECT_EQ(log.Entries()[0].function, "mlCGOperator_MatMul::_ComputeOutputDimension");
    }
  }
}

}  // namespace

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

TEST(CgOpMatMul, AlwaysAnEmptyAttributeSubtree) {
  ScopedLeakCheck leaks;
  mlCGOperator_MatMul op;
  EXPECT_TRUE(op.HasAttributes());
  ExpectAttributeForms(op, "", "");
}

TEST(CgOpMatMul, OutputDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  const struct {
    mlTensorDims a, b;
    mlReturnCode code;
    std::vector<int32_t> out;
  } cases[] = {
      {Dims({4}), Dims({4, 2}), ZORVA_OK, {1, 2}},
      {Dims({3, 4}), Dims({4}), ZORVA_OK, {3, 1}},
      {Dims({-1, 4}), Dims({4, 3}), ZORVA_OK, {-1, 3}},
      {Dims({2, 3, 4}), Dims({4, 5}), ZORVA_ERROR_NOT_IMPLEMENTED, {}},
      {Dims({3, 4}), Dims({5, 2}), ZORVA_ERROR_CONFIGURATION_INVALID, {}},
      {Dims({}), Dims({5, 2}), ZORVA_ERROR_CONFIGURATION_INVALID, {}},
      {Dims({3, 4}), Dims({}), ZORVA_ERROR_CONFIGURATION_INVALID, {}},
  };
  for (const auto& c : cases) {
    mlCGOperator_MatMul op;
    const auto r = OutputDims(op, {c.a, c.b});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.dims, c.out);
  }
  EXPECT_EQ(log.Entries().back().message, "The input tensor (2nd input) of the MatMul node has an invalid rank.");
}

}  // namespace

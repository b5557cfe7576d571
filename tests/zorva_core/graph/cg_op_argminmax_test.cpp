// cg_op_argminmax_test.cpp - ArgMin and ArgMax: attributes in both forms
// and the output-dimension rule.
#include "zorva_core/graph/cg_op_argminmax.h"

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

// Checks the operator class shared by ArgMin and ArgMax, first its attributes and then its output
// dimensions. The first test compares what is written in the tree and ONNX forms, then reads trees
// into the same argmax object, so each read starts from the state the previous step left. The
// second runs a table of axes and shapes and ends with log checks that rely on the order of the
// table.
TEST(CgOpArgMinMax, AttributesInBothForms) {
  ScopedLeakCheck leaks;
  mlCGOperator__ArgMinMax argmin(CG_OP_ARGMIN);
  EXPECT_FALSE(argmin.HasAttributes());
  // Always written, also at their defaults.
  ExpectAttributeForms(argmin, "axis=INT64:1;keepDims=BOOL:0;selectLastIndex=BOOL:0",
                       "axis=INT64:1;keepdims=INT64:0;select_last_index=INT64:0");
  mlCGOperator__ArgMinMax argmax(CG_OP_ARGMAX);
  argmax.Set(-1, true, true);
  EXPECT_TRUE(argmax.HasAttributes());
  ExpectAttributeForms(argmax, "axis=INT64:-1;keepDims=BOOL:1;selectLastIndex=BOOL:1",
                       "axis=INT64:-1;keepdims=INT64:1;select_last_index=INT64:1");

  mlParameterTree onnx("Attributes");
  mlParameter keep("keepdims");
  keep.SetValue_int64(1);
  onnx.AddParameter(keep, PARAM_ADD_OVERWRITE);
  mlParameter last("select_last_index");
  last.SetValue_int64(0);
  onnx.AddParameter(last, PARAM_ADD_OVERWRITE);
  ASSERT_EQ(argmax.ReadFromONNXparameters(onnx), ZORVA_OK);
  EXPECT_TRUE(argmax.GetKeepDims());
  EXPECT_FALSE(argmax.GetSelectLastIndex());
  // The axis was -1 before this read and the tree has none, so the reader put back the default 1
  // instead of keeping the old value.
  EXPECT_EQ(argmax.GetAxis(), 1);
  mlParameterTree empty("Attributes");
  // An empty tree resets the attributes: keepDims was still true from the read above.
  ASSERT_EQ(argmax.ReadFromParameterTree(empty), ZORVA_OK);
  EXPECT_FALSE(argmax.HasAttributes());
}

TEST(CgOpArgMinMax, OutputDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  // A negative axis counts from the end: -3 with rank 3 is dimension 0, and dropping it leaves {5,
  // 7}. With rank 2 the same -3 falls before the first dimension and is refused, as is 2, one past
  // the last.
  const struct {
    int32_t axis;
    bool keepDims;
    mlTensorDims in;
    mlReturnCode code;
    std::vector<int32_t> out;
  } cases[] = {
      {1, false, Dims({-1, 5}), ZORVA_OK, {-1}},
      {-1, false, Dims({-1, 5}), ZORVA_OK, {-1}},
      {0, false, Dims({3, 5, 7}), ZORVA_OK, {5, 7}},
      {-3, false, Dims({3, 5, 7}), ZORVA_OK, {5, 7}},
      {2, false, Dims({-1, 5}), ZORVA_ERROR_INVALID_PARAMETERS, {}},
      {-3, false, Dims({-1, 5}), ZORVA_ERROR_INVALID_PARAMETERS, {}},
      {1, true, Dims({2, 5}), ZORVA_OK, {2, 5}},
      {1, false, Dims({}), ZORVA_ERROR_INVALID_PARAMETERS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    mlCGOperator__ArgMinMax op(CG_OP_ARGMAX);
    op.Set(c.axis, c.keepDims, false);
    const auto r = OutputDims(op, {c.in});
    EXPECT_EQ(r.code, c.code);
    // Also compared for refused cases, which must give no dimensions.
    EXPECT_EQ(r.dims, c.out);
  }
  // Depends on the table order: the tensor of rank 0 comes last and so gives the last entry, while
  // the first refusal is an axis out of range.
  EXPECT_EQ(log.Entries().back().message, "Invalid rank of input tensor.");
  EXPECT_EQ(log.Entries().front().message, "Argument min/max axis parameter is outside of the rank of input tensor.");
}

}  // namespace

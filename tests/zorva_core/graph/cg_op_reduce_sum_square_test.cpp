// cg_op_reduce_sum_square_test.cpp - ReduceSumSquare: axes and keepDims
// in both forms, "all axes" resolved by dimension inference and written
// back, and the output-dimension rule.
#include "zorva_core/graph/cg_op_reduce_sum_square.h"

#include <gtest/gtest.h>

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

mlVector<int32_t> Ints(std::initializer_list<int32_t> v) { return mlVector<int32_t>(v.begin(), v.end()); }

// The order of calls matters here. A fresh operator stands for all axes without listing them, and
// OutputDims replaces that by a concrete list inside the operator, which the later checks then
// see.
TEST(CgOpReduceSumSquare, AllAxesAreResolvedAndWritten) {
  ScopedLeakCheck leaks;
  mlCGOperator_ReduceSumSquare op;
  EXPECT_FALSE(op.HasAttributes());
  EXPECT_EQ(OutputDims(op, {Dims({1, 4})}).dims, (std::vector<int32_t>{1, 4})) << "keepDims keeps the sizes";
  EXPECT_FALSE(op.GetAllAxes());
  // An input of rank 2 resolves to the axes 0 and 1.
  EXPECT_EQ(op.GetAxes().Count(), 2u);
  EXPECT_TRUE(op.HasAttributes());
  // The tree form writes keepDims even when it is true, while the ONNX form leaves the true value
  // out.
  ExpectAttributeForms(op, "axes=INT64:[0,1];keepDims=BOOL:1", "axes#onnx::vectype=INT64:[0,1]");
}

TEST(CgOpReduceSumSquare, AllAxesWithoutKeepDimsReadsBack) {
  ScopedLeakCheck leaks;
  mlParameterTree tree("Attributes");
  mlParameter keep("keepDims");
  keep.SetValue_bool(false);
  tree.AddParameter(keep, PARAM_ADD_OVERWRITE);
  mlCGOperator_ReduceSumSquare op;
  ASSERT_EQ(op.ReadFromParameterTree(tree), ZORVA_OK);
  // A tree without axes reads as all axes. The list stays empty until dimension inference knows
  // the rank.
  EXPECT_TRUE(op.GetAllAxes());
  EXPECT_EQ(op.GetAxes().Count(), 0u);
  EXPECT_TRUE(op.HasAttributes());
  // Written without axes, which reads back as all axes.
  ExpectAttributeForms(op, "keepDims=BOOL:0", "keepdims=INT64:0");
  // The static writer itself needs axes.
  LogCapture log;
  mlParameterTree out("Attributes");
  // An empty set is refused before anything is added, keepDims included. The member writer above
  // gets by without axes, so a direct caller of the static one must pass at least one.
  EXPECT_EQ(mlCGOperator_ReduceSumSquare::PrepareNodeParameters(out, OrderedIntSet(), true),
            ZORVA_ERROR_INTERNAL_ALLOCATION);
  EXPECT_EQ(out.ParameterCount(), 0u);
}

TEST(CgOpReduceSumSquare, Readers) {
  ScopedLeakCheck leaks;
  mlParameterTree tree("Attributes");
  // Axes are held as a set, so the repeated 1 counts once. The array is INT32, which the reader
  // accepts although the writer produces INT64.
  const int32_t duplicates[] = {1, 1};
  tree.AddArrayParameter("axes", duplicates, PARAM_TYPE_INT32, 2, PARAM_ADD_OVERWRITE);
  mlCGOperator_ReduceSumSquare op;
  ASSERT_EQ(op.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_FALSE(op.GetAllAxes());
  EXPECT_EQ(op.GetAxes().Count(), 1u);
  EXPECT_TRUE(op.GetAxes().Contains(1));
  EXPECT_FALSE(op.GetKeepDims()) << "absent keepDims reads as false";

  OrderedIntSet one;
  one.Insert(1);
  mlParameterTree prepared("Attributes");
  ASSERT_EQ(mlCGOperator_ReduceSumSquare::PrepareNodeParameters(prepared, one, true), ZORVA_OK);
  EXPECT_EQ(DumpTree(prepared), "axes=INT64:[1];keepDims=BOOL:1");

  mlParameterTree onnx("Attributes");
  // The axes are given out of order and come back sorted as [0,2], so the order of the source is
  // not preserved.
  const int64_t axes[] = {2, 0};
  onnx.AddArrayParameter("axes#onnx::vectype", axes, PARAM_TYPE_INT64, 2, PARAM_ADD_OVERWRITE);
  mlCGOperator_ReduceSumSquare fromOnnx;
  ASSERT_EQ(fromOnnx.ReadFromONNXparameters(onnx), ZORVA_OK);
  // The two readers treat a missing flag differently: the tree reader above turns it into false,
  // while this one keeps the true of a fresh operator.
  EXPECT_TRUE(fromOnnx.GetKeepDims()) << "absent keepdims leaves the default";
  mlParameterTree written("Attributes");
  ASSERT_EQ(fromOnnx.WriteToONNXparameters(written), ZORVA_OK);
  EXPECT_EQ(DumpTree(written), "axes#onnx::vectype=INT64:[0,2]");
}

TEST(CgOpReduceSumSquare, OutputDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  // A negative axis counts from the end: on rank 3 the axes {0, -1} remove sizes 3 and 5 and leave
  // {4}. Three axes on rank 2 get the rank message, although axis 2 is also out of range there.
  const struct {
    std::vector<int32_t> axes;
    mlTensorDims in;
    mlReturnCode code;
    std::vector<int32_t> out;
    const char* message;
  } cases[] = {
      {{1}, Dims({3, 4}), ZORVA_OK, {3}, nullptr},
      {{-1}, Dims({3, 4}), ZORVA_OK, {3}, nullptr},
      {{0, -1}, Dims({3, 4, 5}), ZORVA_OK, {4}, nullptr},
      {{2},
       Dims({3, 4}),
       ZORVA_ERROR_INVALID_PARAMETERS,
       {},
       "Reduce sum axis is outside of the rank of input tensor."},
      {{0, 1, 2}, Dims({3, 4}), ZORVA_ERROR_INVALID_PARAMETERS, {}, "Invalid rank of input tensor."},
  };
  for (const auto& c : cases) {
    mlCGOperator_ReduceSumSquare op;
    op.SetAxes(mlVector<int32_t>(c.axes.data(), c.axes.data() + c.axes.size()));
    // With keepDims left on, the output would keep the input sizes and the reduced shapes in the
    // table could not appear.
    op.SetKeepDims(false);
    const auto r = OutputDims(op, {c.in});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.dims, c.out);
    if (c.message != nullptr) {
      EXPECT_EQ(log.Entries().back().message, c.message);
    }
  }
  mlCGOperator_ReduceSumSquare all;
  all.SetKeepDims(false);
  // Reducing both axes without keepDims leaves no dimension, so the expected result is an empty
  // list and not {1}.
  EXPECT_EQ(OutputDims(all, {Dims({2, 3})}).dims, std::vector<int32_t>{});
  (void)Ints;
}

}  // namespace

// cg_op_element_wise_fns_test.cpp - attributes of the element-wise
// operators in both tree forms, read back equal, their refusals and the
// output-dimension rule.
#include "zorva_core/graph/cg_op_element_wise_fns.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/graph_test_support.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;
using zorva_test::graph::Dims;
using zorva_test::graph::Doubles;
using zorva_test::graph::ExpectAttributeForms;

// Checks the element-wise operators through their attribute trees and output shapes. A table of
// factories covers writing and reading back in both forms, and a second table covers the dimension
// rule. The remaining tests feed single trees to the axis, broadcast, Cast and Scaler readers,
// where the tree form and the ONNX form often treat the same input differently. Operators and
// trees are reused between steps there, so each expectation depends on the value left by the step
// before.
std::vector<int32_t> Std(const mlTensorDims& d) { return std::vector<int32_t>(d.begin(), d.end()); }

template <typename T>
void AddArray(mlParameterTree& tree, const char* name, int32_t type, std::initializer_list<T> values) {
  // The data goes in as a raw pointer with a separate type code, so type must describe T; a
  // mismatch would make the elements be read with the wrong width or format.
  std::vector<T> v(values);
  ASSERT_NE(tree.AddArrayParameter(name, v.data(), type, v.size(), PARAM_ADD_OVERWRITE), nullptr);
}

struct AttributeCase {
  const char* name;
  // Returns a new operator that the caller owns. A factory lets each case configure its own
  // operator and lets the leak check see it created and destroyed.
  std::function<mlCGOperator*()> make;
  // Not the same as having nothing to write: Cast to FP32 reports no attributes but still writes
  // its target in the ONNX form.
  bool hasAttributes;
  std::string treeForm;
  std::string onnxForm;
};

TEST(CgOpElementWise, AttributesInBothFormsReadBackEqual) {
  ScopedLeakCheck leaks;
  const AttributeCase cases[] = {
      {"Relu", [] { return new mlCGOperator__ElementWiseUnaryFn(CG_OP_RELU); }, false, "", ""},
      {"SoftMax axis 1",
       [] {
         auto* op = new mlCGOperator_SoftMax();
         // Axis 0 is the default and is left out when writing, so a different value is needed to
         // see the attribute.
         op->SetAxis(1);
         return op;
       },
       true, "axis=INT64:1", "axis=INT64:1"},
      {"SoftMax axis 0", [] { return new mlCGOperator_SoftMax(); }, false, "", ""},
      {"LogSoftmax axis 2",
       [] {
         auto* op = new mlCGOperator_LogSoftMax();
         op->SetAxis(2);
         return op;
       },
       true, "axis=INT64:2", "axis=INT64:2"},
      {"Add broadcast",
       [] {
         auto* op = new mlCGOperator__ElementWiseBinaryFn(CG_OP_ADD);
         // The flag is stored as BOOL in the tree form and as an INT64 of 0 or 1 in the ONNX form.
         op->SetBroadcast(true);
         return op;
       },
       true, "broadcast=BOOL:1", "broadcast=INT64:1"},
      {"Sub", [] { return new mlCGOperator__ElementWiseBinaryFn(CG_OP_SUB); }, false, "", ""},
      {"Cast FP64",
       [] {
         auto* op = new mlCGOperator_Cast();
         // The tree form stores the type by name, the ONNX form by its ONNX data type number: 11
         // for FP64, 3 for INT8, 1 for FP32.
         op->SetTargetType(PARAM_TYPE_FP64);
         return op;
       },
       true, "targetType=STRING:\"FP64\"", "to=INT64:11"},
      {"Cast INT8",
       [] {
         auto* op = new mlCGOperator_Cast();
         op->SetTargetType(PARAM_TYPE_INT8);
         return op;
       },
       true, "targetType=STRING:\"INT8\"", "to=INT64:3"},
      // The ONNX reader needs "to", so the writer always gives it.
      {"Cast FP32", [] { return new mlCGOperator_Cast(); }, false, "", "to=INT64:1"},
      {"Scaler",
       [] {
         auto* op = new mlCGOperator_Scaler();
         mlParameterTree t("Attributes");
         // The Scaler gets its data through a tree: PrepareNodeParameters writes the arrays,
         // scalings first, and the operator reads them. The ONNX form narrows them to FP32; 2, 4
         // and 0.5 are exact in both widths, so they read back equal. EXPECT is used because
         // ASSERT cannot return from a lambda that has a result.
         EXPECT_EQ(mlCGOperator_Scaler::PrepareNodeParameters(t, Doubles({2, 4}), Doubles({-0.5, 0.5})), ZORVA_OK);
         EXPECT_EQ(op->ReadFromParameterTree(t), ZORVA_OK);
         return op;
       },
       true, "scalings=FP64:[2,4];offsets=FP64:[-0.5,0.5]", "offset=FP32:[-0.5,0.5];scale=FP32:[2,4]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes ownership of what the factory returned, so the operator is freed at the end of each
    // round.
    mlOwnedPtr<mlCGOperator> op(c.make());
    EXPECT_EQ(op->HasAttributes(), c.hasAttributes);
    ExpectAttributeForms(*op, c.treeForm, c.onnxForm);
  }
}

TEST(CgOpElementWise, OutputTakesTheFirstInputsShape) {
  ScopedLeakCheck leaks;
  // The inputs are not broadcast against each other: {4} with {1, 4} gives {4}, and {-1, 3} with
  // {7, 7, 7} gives {-1, 3} without complaint about the second shape. An unknown dimension of -1
  // is passed on as it is.
  const struct {
    int32_t type;
    std::vector<mlTensorDims> in;
    std::vector<int32_t> out;
  } cases[] = {
      {CG_OP_RELU, {Dims({1, 10})}, {1, 10}},      {CG_OP_ADD, {Dims({1, 4}), Dims({4})}, {1, 4}},
      {CG_OP_ADD, {Dims({4}), Dims({1, 4})}, {4}}, {CG_OP_MUL, {Dims({-1, 3}), Dims({7, 7, 7})}, {-1, 3}},
      {CG_OP_SOFTMAX, {Dims({2, 5})}, {2, 5}},     {CG_OP_CAST, {Dims({3})}, {3}},
  };
  for (const auto& c : cases) {
    mlOwnedPtr<mlCGOperator> op(mlCGOperator::CreateOperator(c.type, nullptr));
    ASSERT_TRUE(op);
    mlTensorDimsList in;
    for (const auto& d : c.in) in.PushBack(d);
    mlTensorDimsList out;
    ASSERT_EQ(op->ComputeOutputDimension(in, out), ZORVA_OK);
    // Has to stop the test on failure, because out[0] is read next.
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(Std(out[0]), c.out);
  }
  // This Scaler has no scalings or offsets, so its output shape does not depend on them.
  mlCGOperator_Scaler scaler;
  mlTensorDimsList in(1);
  in[0] = Dims({1, 3});
  mlTensorDimsList out;
  EXPECT_EQ(scaler.ComputeOutputDimension(in, out), ZORVA_OK);
  EXPECT_EQ(Std(out[0]), (std::vector<int32_t>{1, 3}));
}

TEST(CgOpElementWise, AxisAndBroadcastReaders) {
  mlCGOperator_SoftMax softmax;
  mlParameterTree tree("Attributes");
  mlParameter axis("axis");
  axis.SetValue_int64(-2);
  tree.AddParameter(axis, PARAM_ADD_OVERWRITE);
  // Starts from 3, which is neither the default nor in the tree, so a reset to 0 and an untouched
  // axis can be told apart.
  softmax.SetAxis(3);
  EXPECT_EQ(softmax.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), 0) << "a negative tree-form axis gives 0";
  softmax.SetAxis(3);
  EXPECT_EQ(softmax.ReadFromONNXparameters(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), 3) << "a negative ONNX axis leaves the axis";
  mlParameterTree empty("Attributes");
  // An absent ONNX axis resets to 0, unlike the negative one above, which left 3 in place.
  EXPECT_EQ(softmax.ReadFromONNXparameters(empty), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), 0);
  axis.SetValue_int32(4);  // any integer width
  // Replaces the entry of the same name, so the tree continues to hold a single axis.
  tree.AddParameter(axis, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(softmax.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), 4);
  // A non-negative axis beyond 32 bits is still an axis (saturated, not read
  // as absent); a negative one beyond 32 bits is still negative.
  axis.SetValue_int64(int64_t{1} << 40);
  tree.AddParameter(axis, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(softmax.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), INT32_MAX);
  // Moves the axis away from INT32_MAX, so that the next result must come from the ONNX reader and
  // not from the read before.
  softmax.SetAxis(3);
  EXPECT_EQ(softmax.ReadFromONNXparameters(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), INT32_MAX);
  // Truncated to 32 bits this would also be 0 and pass as a valid axis; the sign has to be judged
  // on the 64-bit value.
  axis.SetValue_int64(-(int64_t{1} << 40));
  tree.AddParameter(axis, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(softmax.ReadFromONNXparameters(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), INT32_MAX) << "a negative ONNX axis leaves the axis";
  // The same tree that left the ONNX reader's axis alone makes the tree reader fall back to 0.
  EXPECT_EQ(softmax.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(softmax.GetAxis(), 0);

  mlCGOperator__ElementWiseBinaryFn mul(CG_OP_MUL);
  mlParameter broadcast("broadcast");
  broadcast.SetValue_int64(1);  // not a BOOL: the tree form ignores it
  mlParameterTree b("Attributes");
  b.AddParameter(broadcast, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(mul.ReadFromParameterTree(b), ZORVA_OK);
  EXPECT_FALSE(mul.GetBroadcast());
  // The ONNX reader takes the integer that the tree reader has just ignored, since integers are
  // how that form stores flags.
  EXPECT_EQ(mul.ReadFromONNXparameters(b), ZORVA_OK);
  EXPECT_TRUE(mul.GetBroadcast());
  EXPECT_EQ(mul.ReadFromONNXparameters(empty), ZORVA_OK);
  EXPECT_TRUE(mul.GetBroadcast()) << "absent: the current flag stays";
}

TEST(CgOpElementWise, CastTargetTypes) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlCGOperator_Cast cast;
  mlParameterTree tree("Attributes");
  // The lower-case name is accepted, although the writer gives "FP64".
  tree.AddParameter(mlParameter("targetType", "fp64"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(cast.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(cast.GetTargetType(), PARAM_TYPE_FP64);

  // BOOL exists as a parameter type but is not a permitted cast target, so it is refused just like
  // an unknown name.
  tree.AddParameter(mlParameter("targetType", "BOOL"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(cast.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Unrecognized target data type 'BOOL' found in Cast operator node.");

  mlParameterTree written("Attributes");
  // Clears the entry from the reader above, so the summary covers the next call alone.
  log.Clear();
  EXPECT_EQ(mlCGOperator_Cast::PrepareNodeParameters(written, PARAM_TYPE_BOOL), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/13/"})) << "an empty message";
  EXPECT_EQ(log.Entries().back().function, "mlCGOperator_Cast::PrepareNodeParameters");
  // A type code that is no cast target at all is refused with the same code as BOOL.
  EXPECT_EQ(mlCGOperator_Cast::PrepareNodeParameters(written, 99), ZORVA_ERROR_INVALID_PARAMETERS);
  // Neither refusal has written a parameter.
  EXPECT_EQ(written.ParameterCount(), 0u);

  mlParameterTree empty("Attributes");
  // The target was FP64 from the first read, so FP32 shows that an absent name resets to the
  // default.
  EXPECT_EQ(cast.ReadFromParameterTree(empty), ZORVA_OK);
  EXPECT_EQ(cast.GetTargetType(), PARAM_TYPE_FP32);
  log.Clear();
  // The same empty tree is an error here: in the ONNX form the target type is mandatory and has no
  // default.
  EXPECT_EQ(cast.ReadFromONNXparameters(empty), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "ONNX 'Cast' operator node has no target data type.");
  mlParameter to("to");
  to.SetValue_int64(9);  // ONNX BOOL
  mlParameterTree onnx("Attributes");
  onnx.AddParameter(to, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(cast.ReadFromONNXparameters(onnx), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "ONNX 'Cast' operator node has invalid target data type.");

  // The setter accepts BOOL without complaint; the refusal comes when writing, and with a
  // different code than the readers return.
  cast.SetTargetType(PARAM_TYPE_BOOL);
  mlParameterTree out("Attributes");
  EXPECT_EQ(cast.WriteToONNXparameters(out), ZORVA_ERROR_CURRUPTED_DATA);
}

TEST(CgOpElementWise, ScalerReadersAndRefusals) {
  ScopedLeakCheck leaks;
  LogCapture log;
  {
    mlCGOperator_Scaler scaler;
    mlParameterTree tree("Attributes");
    // Three offsets against two scalings: each array is readable alone, so the general message
    // refers to the mismatch between them.
    AddArray<double>(tree, "offsets", PARAM_TYPE_FP64, {1, 2, 3});
    AddArray<double>(tree, "scalings", PARAM_TYPE_FP64, {1, 2});
    EXPECT_EQ(scaler.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "Scaler operator node has invalid data.");
    EXPECT_EQ(log.Entries().back().function, "mlCGOperator_Scaler::ReadFromParameterTree");
  }
  {
    mlCGOperator_Scaler scaler;
    mlParameterTree tree("Attributes");
    // The tree form requires FP64 arrays, so FP32 offsets are refused although the scalings are
    // valid and of the same length.
    AddArray<float>(tree, "offsets", PARAM_TYPE_FP32, {1, 2});
    AddArray<double>(tree, "scalings", PARAM_TYPE_FP64, {1, 2});
    EXPECT_EQ(scaler.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "Invalid Scaler operator offset data.");
    tree.Clear();
    // Now the offsets are valid and the scalings absent, which moves the message to the scaling
    // data.
    AddArray<double>(tree, "offsets", PARAM_TYPE_FP64, {1});
    EXPECT_EQ(scaler.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "Invalid Scaler operator scaling data.");
  }
  {
    // The document writers store one-element arrays as scalars.
    mlCGOperator_Scaler scaler;
    mlParameterTree tree("Attributes");
    mlParameter p("offsets");
    p.SetValue_fp64(0.25);
    tree.AddParameter(p, PARAM_ADD_OVERWRITE);
    p = mlParameter("scalings");
    p.SetValue_fp64(3);
    tree.AddParameter(p, PARAM_ADD_OVERWRITE);
    EXPECT_EQ(scaler.ReadFromParameterTree(tree), ZORVA_OK);
    EXPECT_EQ(scaler.GetOffsets()[0], 0.25);
    EXPECT_EQ(scaler.GetScalings()[0], 3.0);
  }
  {
    mlCGOperator_Scaler scaler;
    mlParameterTree onnx("Attributes");
    // The ONNX reader converts: INT64 offsets and FP64 scales both arrive as doubles.
    AddArray<int64_t>(onnx, "offset", PARAM_TYPE_INT64, {1, 2});
    AddArray<double>(onnx, "scale", PARAM_TYPE_FP64, {0.5, 0.25});
    EXPECT_EQ(scaler.ReadFromONNXparameters(onnx), ZORVA_OK);
    EXPECT_EQ(std::vector<double>(scaler.GetOffsets().begin(), scaler.GetOffsets().end()), (std::vector<double>{1, 2}));
    EXPECT_EQ(std::vector<double>(scaler.GetScalings().begin(), scaler.GetScalings().end()),
              (std::vector<double>{0.5, 0.25}));
    mlParameterTree out("Attributes");
    // Written as FP32 whatever types were read. The numbers used are exact in FP32, so the text
    // shows no rounding.
    EXPECT_EQ(scaler.WriteToONNXparameters(out), ZORVA_OK);
    EXPECT_EQ(DumpTree(out), "offset=FP32:[1,2];scale=FP32:[0.5,0.25]");
    mlParameterTree bad("Attributes");
    AddArray<int64_t>(bad, "offset", PARAM_TYPE_INT64, {1, 2});
    EXPECT_EQ(scaler.ReadFromONNXparameters(bad), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "ONNX 'Scaler' operator node has invalid scale data.");
    // The offsets from above are still in the tree. One INT32 scale is readable, but its length 1
    // does not match the two offsets, so the message changes from the scale data to the data as a
    // whole.
    AddArray<int32_t>(bad, "scale", PARAM_TYPE_INT32, {2});
    EXPECT_EQ(scaler.ReadFromONNXparameters(bad), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "ONNX 'Scaler' operator node has invalid data.");
    bad.Clear();
    // The ONNX reader looks for offset and scale without the plural, so neither array is found,
    // and the offset is the one reported.
    AddArray<double>(bad, "offsets", PARAM_TYPE_FP64, {1, 2});  // the tree form's keys
    AddArray<double>(bad, "scalings", PARAM_TYPE_FP64, {1, 2});
    EXPECT_EQ(scaler.ReadFromONNXparameters(bad), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, "ONNX 'Scaler' operator node has invalid offset data.");
    EXPECT_EQ(log.Entries().back().function, "mlCGOperator_Scaler::ReadFromONNXparameters");
  }
  // Needed for the summary below, which expects the entries of the two refused calls and nothing
  // older.
  log.Clear();
  mlParameterTree written("Attributes");
  // The lengths agree at 0 here, so it is emptiness that is refused; the next call has data but
  // unequal lengths.
  EXPECT_EQ(mlCGOperator_Scaler::PrepareNodeParameters(written, mlVector<double>(), mlVector<double>()),
            ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(mlCGOperator_Scaler::PrepareNodeParameters(written, Doubles({1}), Doubles({1, 2})),
            ZORVA_ERROR_INVALID_PARAMETERS);
  // Both inputs are checked before anything is written, so a refused call leaves the tree empty.
  EXPECT_EQ(written.ParameterCount(), 0u);
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/13/", "0/13/"}));
  EXPECT_EQ(log.Entries().back().function, "mlCGOperator_Scaler::PrepareNodeParameters");
  mlCGOperator_Scaler unset;
  // Writing follows the same rule as PrepareNodeParameters: a Scaler without values cannot be
  // stored in the tree form.
  EXPECT_EQ(unset.WriteToParameterTree(written), ZORVA_ERROR_INVALID_PARAMETERS) << "a Scaler without data";
}

}  // namespace

// cg_op_reshapings_test.cpp - Flatten, Transpose, Reshape and
// FeatureVectorizer: attributes in both forms, their readers' refusals and
// the output-dimension rules.
#include "zorva_core/graph/cg_op_reshapings.h"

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

// Lets the tests pass a list in place, with its order and repeats kept. Transpose depends on both,
// as in {1, 0, 2} and {0, 0}.
mlVector<int32_t> Ints(std::initializer_list<int32_t> v) { return mlVector<int32_t>(v.begin(), v.end()); }

// The first string of each ExpectAttributeForms call is the parameter tree form, the second the
// ONNX form. The tree form stores lists together with a separate count, which ONNX does without.
TEST(CgOpReshapings, AttributesInBothForms) {
  ScopedLeakCheck leaks;
  mlCGOperator_Flatten flatten;
  EXPECT_FALSE(flatten.HasAttributes());
  ExpectAttributeForms(flatten, "", "");
  flatten.SetAxis(2);
  ExpectAttributeForms(flatten, "flattenAxis=INT64:2", "axis=INT64:2");

  mlCGOperator_Transpose transpose;
  transpose.SetPermutation(Ints({1, 0, 2}));
  EXPECT_TRUE(transpose.HasAttributes());
  // The tree form holds the indices as INT32, the ONNX form as INT64. The readers insist on the
  // same types, as TransposeReaders shows.
  ExpectAttributeForms(transpose, "numReorders=INT64:3;reorderIdx=INT32:[1,0,2]", "perm=INT64:[1,0,2]");
  transpose.SetPermutation(Ints({2, 1, 0}));
  EXPECT_FALSE(transpose.HasAttributes()) << "the reversed order is the default";

  mlCGOperator_Reshape reshape;
  // Reshape reports attributes before it has any dimensions. Writing it in that state fails, so
  // the new dimensions are set before the forms are compared.
  EXPECT_TRUE(reshape.HasAttributes());
  reshape.SetNewDims(Ints({6, 4}));
  ExpectAttributeForms(reshape, "numNewDims=INT64:2;newDims=INT64:[6,4]", "shape=INT64:[6,4]");

  // The number of inputs is a creation option and not an attribute. It is therefore read from this
  // tree when the operator is made.
  mlParameterTree options("IntOptParams");
  mlParameter n("num_inputs");
  n.SetValue_int64(2);
  options.AddParameter(n, PARAM_ADD_OVERWRITE);
  // The factory hands out a raw pointer that the caller owns. It is null for bad options, so it is
  // tested before use.
  mlOwnedPtr<mlCGOperator> vectorizer(CreateCGOperator_FeatureVectorizer(&options));
  ASSERT_TRUE(vectorizer);
  EXPECT_EQ(vectorizer->NumInputs(), 2);
  EXPECT_FALSE(vectorizer->HasAttributes());
  // Neither form records the input count, so the options are passed along with the operator.
  ExpectAttributeForms(*vectorizer, "", "", &options);
}

TEST(CgOpReshapings, FlattenDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  const char* const kOutside = "Flattening axis is outside than the rank of input tensor.";
  const char* const kNotOne = "Flattening axis other than 1 is currently not supported.";
  // Axis 1 multiplies the sizes after the first: {2, 3, 4} gives 3 * 4 = 24, and the leading 2
  // does not appear in the output. For rank 2 the axes 0 and -2 lie within the range but are not
  // implemented, while 3 and -3 lie outside it and count as invalid parameters.
  const struct {
    int32_t axis;
    mlTensorDims in;
    mlReturnCode code;
    std::vector<int32_t> out;
    const char* message;
  } cases[] = {
      {1, Dims({1, 8}), ZORVA_OK, {8}, nullptr},
      {1, Dims({2, 3, 4}), ZORVA_OK, {24}, nullptr},
      {0, Dims({1, 8}), ZORVA_ERROR_NOT_IMPLEMENTED, {}, kNotOne},
      {-2, Dims({1, 8}), ZORVA_ERROR_NOT_IMPLEMENTED, {}, kNotOne},
      {3, Dims({1, 8}), ZORVA_ERROR_INVALID_PARAMETERS, {}, kOutside},
      {-3, Dims({1, 8}), ZORVA_ERROR_INVALID_PARAMETERS, {}, kOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    // Without this the count of one entry below would fail from the second refused case on.
    log.Clear();
    mlCGOperator_Flatten flatten;
    flatten.SetAxis(c.axis);
    const auto r = OutputDims(flatten, {c.in});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.dims, c.out);
    if (c.message != nullptr) {
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].message, c.message);
      EXPECT_EQ(log.Entries()[0].function, "mlCGOperator_Flatten::_ComputeOutputDimension");
    }
  }
  // A hostile axis beyond 32 bits stays out of range instead of wrapping to 1.
  mlParameterTree tree("Attributes");
  mlParameter axis("flattenAxis");
  // The low 32 bits of this value are exactly 1, the one supported axis, so a plain narrowing
  // would turn it into a valid request.
  axis.SetValue_int64((int64_t{1} << 32) + 1);
  tree.AddParameter(axis, PARAM_ADD_OVERWRITE);
  mlCGOperator_Flatten hostile;
  // Reading does not judge the axis, because the rank is not known yet. The refusal comes from
  // dimension inference.
  ASSERT_EQ(hostile.ReadFromParameterTree(tree), ZORVA_OK);
  EXPECT_EQ(OutputDims(hostile, {Dims({1, 8})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
}

TEST(CgOpReshapings, TransposeDimensions) {
  ScopedLeakCheck leaks;
  LogCapture log;
  // Without a permutation the order of the axes is reversed, so {2, 3, 4} becomes {4, 3, 2}.
  mlCGOperator_Transpose reversed;
  EXPECT_EQ(OutputDims(reversed, {Dims({2, 3, 4})}).dims, (std::vector<int32_t>{4, 3, 2}));
  // Inference stores the reversed order it used in the operator. HasAttributes stays false
  // afterwards, since a full reversal equals the default.
  EXPECT_EQ(std::vector<int32_t>(reversed.GetPermutation().begin(), reversed.GetPermutation().end()),
            (std::vector<int32_t>{2, 1, 0}));
  EXPECT_FALSE(reversed.HasAttributes());

  mlCGOperator_Transpose dropped;
  // Index 5 does not exist on rank 3. It is dropped with a warning, which leaves two indices for
  // three axes, and that is the actual error.
  dropped.SetPermutation(Ints({1, 5, 0}));
  log.Clear();
  EXPECT_EQ(OutputDims(dropped, {Dims({2, 3, 4})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries()[0].level, ML_LOG_LEVEL_WARNING);
  EXPECT_EQ(log.Entries()[0].code, ZORVA_ERROR_CURRUPTED_DATA);
  // The number in the message is the position in the list, here 1, and not the bad value 5.
  EXPECT_EQ(log.Entries()[0].message, "The transposition node index 1 is invalid and will be ignored.");
  EXPECT_EQ(log.Entries()[1].message, "Transposition indices are invalid.");
  // The removal changes the operator itself and remains after the failed call.
  EXPECT_EQ(dropped.GetPermutation().Count(), 2u);

  mlCGOperator_Transpose shorter;
  // A list that is too short from the start gets a message of its own, unlike one that becomes too
  // short when a bad index is dropped.
  shorter.SetPermutation(Ints({1, 0}));
  EXPECT_EQ(OutputDims(shorter, {Dims({2, 3, 4})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Number of transposition indices is less than the rank of input tensor.");

  // Repeated indices are not refused. Both output axes take their size from input axis 0, so {3,
  // 4} becomes {3, 3}.
  mlCGOperator_Transpose repeated;
  repeated.SetPermutation(Ints({0, 0}));
  EXPECT_EQ(OutputDims(repeated, {Dims({3, 4})}).dims, (std::vector<int32_t>{3, 3}));
}

TEST(CgOpReshapings, TransposeReaders) {
  ScopedLeakCheck leaks;
  LogCapture log;
  const int32_t two[] = {1, 0};
  // The count of 3 fits these values, so the INT64 type alone is the reason for the refusal.
  const int64_t wide[] = {1, 0, 2};
  const int32_t negative[] = {1, -1};
  // Here count is the declared numReorders and n the real length of the array. A declared count
  // above the real length is refused, whether it is 3 or 2 to the power of 40, and so is a count
  // of 0. The negative index has a different return code from the other failures, and its message
  // gives the position 1.
  const struct {
    const char* name;
    int64_t count;
    const void* values;
    int32_t type;
    uint64_t n;
    mlReturnCode code;
    const char* message;
  } cases[] = {
      {"count above the values", 3, two, PARAM_TYPE_INT32, 2, ZORVA_ERROR_INVALID_PARAMETERS,
       "Could not retrieve the transposion reordering indices."},
      {"INT64 indices", 3, wide, PARAM_TYPE_INT64, 3, ZORVA_ERROR_INVALID_PARAMETERS,
       "Could not retrieve the transposion reordering indices."},
      {"no count", 0, two, PARAM_TYPE_INT32, 2, ZORVA_ERROR_INVALID_PARAMETERS,
       "Invalid number of transposition reorderings specified."},
      {"a hostile count", int64_t{1} << 40, two, PARAM_TYPE_INT32, 2, ZORVA_ERROR_INVALID_PARAMETERS,
       "Could not retrieve the transposion reordering indices."},
      {"a negative index", 2, negative, PARAM_TYPE_INT32, 2, ZORVA_ERROR_CURRUPTED_DATA,
       "The transposition reordering index 1 is negative."},
      {"two indices", 2, two, PARAM_TYPE_INT32, 2, ZORVA_OK, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Attributes");
    mlParameter count("numReorders");
    count.SetValue_int64(c.count);
    tree.AddParameter(count, PARAM_ADD_OVERWRITE);
    // The values pointer is untyped, so type and n must describe the array it points to.
    tree.AddArrayParameter("reorderIdx", c.values, c.type, c.n, PARAM_ADD_OVERWRITE);
    mlCGOperator_Transpose transpose;
    EXPECT_EQ(transpose.ReadFromParameterTree(tree), c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(log.Entries().back().message, c.message);
    }
  }
  mlCGOperator_Transpose onnx;
  mlParameterTree tree("Attributes");
  // In ONNX the permutation is optional. Without it the list stays empty, which inference later
  // treats as a reversal.
  EXPECT_EQ(onnx.ReadFromONNXparameters(tree), ZORVA_OK);
  EXPECT_EQ(onnx.GetPermutation().Count(), 0u);
  // The type rule is the opposite of that for the tree form: perm must be INT64, so these INT32
  // values fail.
  tree.AddArrayParameter("perm", two, PARAM_TYPE_INT32, 2, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(onnx.ReadFromONNXparameters(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Could not retrieve 'perm' parameter from ONNX Transpose node.");
  const int64_t minus[] = {0, -1};
  // Overwriting replaces the INT32 array under the same name, so the next read fails on the value
  // -1 and no longer on the type.
  tree.AddArrayParameter("perm", minus, PARAM_TYPE_INT64, 2, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(onnx.ReadFromONNXparameters(tree), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "ONNX Transpose node has an invalid 'perm' parameter values.");
  // A text has no values (an empty one) or is no INT64 array.
  for (const char* text : {"", "1,0"}) {
    tree.AddParameter(mlParameter("perm", text), PARAM_ADD_OVERWRITE);
    EXPECT_EQ(onnx.ReadFromONNXparameters(tree), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, *text == '\0' ? "ONNX Transpose node has an invalid 'perm' parameter."
                                                           : "Could not retrieve 'perm' parameter from ONNX Transpose node.");
    EXPECT_EQ(log.Entries().back().function, "mlCGOperator_Transpose::ReadFromONNXparameters");
  }
  mlCGOperator_Transpose empty;
  mlParameterTree out("Attributes");
  // An empty permutation can be used for inference but not written to the tree form, which needs
  // at least one index.
  EXPECT_EQ(empty.WriteToParameterTree(out), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(log.Entries().back().message, "There are no transposition reordering indices.");
}

TEST(CgOpReshapings, ReshapeDimensionsAndReaders) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlCGOperator_Reshape reshape;
  // Reshape has no default shape, so inference fails until new dimensions are set.
  EXPECT_EQ(OutputDims(reshape, {Dims({2, 3, 4})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Reshape output tensor dimensions are invalid.");
  reshape.SetNewDims(Ints({6, 4}));
  // Input and output must hold the same number of elements: 2 * 3 * 4 and 6 * 4 are both 24, while
  // the 5 * 5 = 25 below does not fit.
  EXPECT_EQ(OutputDims(reshape, {Dims({2, 3, 4})}).dims, (std::vector<int32_t>{6, 4}));
  reshape.SetNewDims(Ints({5, 5}));
  EXPECT_EQ(OutputDims(reshape, {Dims({2, 3, 4})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Reshape operator input and output tensor dimensions are incompatible.");

  // ONNX -1 is dropped, not inferred.
  mlParameterTree onnx("Attributes");
  const int64_t shape[] = {-1, 4};
  onnx.AddArrayParameter("shape", shape, PARAM_TYPE_INT64, 2, PARAM_ADD_OVERWRITE);
  mlCGOperator_Reshape fromOnnx;
  ASSERT_EQ(fromOnnx.ReadFromONNXparameters(onnx), ZORVA_OK);
  // Once -1 is gone the shape is just {4}, which matches the 2 * 2 elements. An inferred size
  // would have given {1, 4}.
  EXPECT_EQ(OutputDims(fromOnnx, {Dims({2, 2})}).dims, (std::vector<int32_t>{4}));
  const int64_t zero[] = {0, 4};
  onnx.AddArrayParameter("shape", zero, PARAM_TYPE_INT64, 2, PARAM_ADD_OVERWRITE);
  // A zero is refused by the reader itself, while a -1 passes it and is merely left out.
  EXPECT_EQ(fromOnnx.ReadFromONNXparameters(onnx), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Reshaping output dimensions are invalid.");
  mlParameterTree none("Attributes");
  // Unlike perm of Transpose, shape is required, so a tree without it is an error.
  EXPECT_EQ(fromOnnx.ReadFromONNXparameters(none), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "ONNX Reshape operator parameters are invalid.");
  none.AddParameter(mlParameter("shape", ""), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(fromOnnx.ReadFromONNXparameters(none), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message,
            "ONNX Reshape operator new shape dimensions are invalid, found 0, expected at least one dimension.");
  none.AddParameter(mlParameter("shape", "6,4"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(fromOnnx.ReadFromONNXparameters(none), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, "Could not retrieve the ONNX Reshape operator reshaping output dimensions.");
  EXPECT_EQ(log.Entries().back().function, "mlCGOperator_Reshape::ReadFromONNXparameters");

  // The count must be positive and no larger than the array, and each size must be at least 1 and
  // fit in 32 bits. The low 32 bits of 2 to the power of 32 are zero, so the range has to be
  // checked before the value is narrowed.
  const struct {
    const char* name;
    int64_t count;
    std::vector<int64_t> values;
    const char* message;
  } cases[] = {
      {"no count", 0, {4}, "Invalid number of reshaping output dimensions specified."},
      {"count above the values", 3, {2, 2}, "Could not retrieve the reshaping output dimensions."},
      {"a zero", 2, {0, 4}, "Reshaping output dimensions are invalid."},
      {"beyond 32 bits", 2, {int64_t{1} << 32, 1}, "Reshaping output dimensions are invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mlParameterTree tree("Attributes");
    mlParameter count("numNewDims");
    count.SetValue_int64(c.count);
    tree.AddParameter(count, PARAM_ADD_OVERWRITE);
    tree.AddArrayParameter("newDims", c.values.data(), PARAM_TYPE_INT64, c.values.size(), PARAM_ADD_OVERWRITE);
    // A fresh operator for each case keeps one refused read from influencing the next.
    mlCGOperator_Reshape r;
    EXPECT_EQ(r.ReadFromParameterTree(tree), ZORVA_ERROR_INVALID_PARAMETERS);
    EXPECT_EQ(log.Entries().back().message, c.message);
  }
  mlCGOperator_Reshape empty;
  mlParameterTree out("Attributes");
  // As with Transpose, there is no empty tree form: an operator without dimensions refuses to be
  // written.
  EXPECT_EQ(empty.WriteToParameterTree(out), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(log.Entries().back().message, "There are no reshaping dimensional information.");
}

TEST(CgOpReshapings, FeatureVectorizer) {
  ScopedLeakCheck leaks;
  LogCapture log;
  const char* const kInvalid = "Input tensor dimensions to 'FeatureVectorizer' node are invalid.";
  mlCGOperator_FeatureVectorizer three(3);
  // The inputs are joined into one row. A vector {3} adds 3, the matrix {1, 2} adds 2 and {1} adds
  // 1, which gives {1, 6}.
  EXPECT_EQ(OutputDims(three, {Dims({3}), Dims({1, 2}), Dims({1})}).dims, (std::vector<int32_t>{1, 6}));
  // A first size of 2 would mean several rows, which is reported as not implemented.
  EXPECT_EQ(OutputDims(three, {Dims({3}), Dims({2, 2}), Dims({1})}).code, ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(log.Entries().back().message, "Input tensor dimension to 'FeatureVectorizer' node not supported.");
  EXPECT_EQ(log.Entries().back().function, "mlCGOperator_FeatureVectorizer::_ComputeOutputDimension");
  // Rank 3 is an invalid parameter, in contrast to the well-formed but unsupported matrix above.
  EXPECT_EQ(OutputDims(three, {Dims({3}), Dims({1, 2, 3}), Dims({1})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, kInvalid);
  // The next refusal has the same text as the last one. Clearing makes sure that the message
  // checked comes from the new call.
  log.Clear();
  // The sizes add up to -3 + 1 + 1 = -1, which cannot be an output width.
  EXPECT_EQ(OutputDims(three, {Dims({-3}), Dims({1}), Dims({1})}).code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().back().message, kInvalid) << "a sum of at most 0";
  mlCGOperator_FeatureVectorizer two(2);
  // The sum is 4294967294 and does not fit in an int32_t, so the total must be formed in a wider
  // type before it is checked.
  EXPECT_EQ(OutputDims(two, {Dims({INT32_MAX}), Dims({INT32_MAX})}).code, ZORVA_ERROR_INVALID_PARAMETERS)
      << "a sum beyond 32 bits";

  EXPECT_EQ(CreateCGOperator_FeatureVectorizer(nullptr), nullptr);
  mlParameterTree options("IntOptParams");
  // The input count must be positive and fit in 32 bits: 2 to the power of 31 is one more than
  // INT32_MAX.
  for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{1} << 31}) {
    mlParameter count("num_inputs");
    count.SetValue_int64(n);
    // Overwriting keeps a single num_inputs in the shared tree, so each round tests its own value.
    options.AddParameter(count, PARAM_ADD_OVERWRITE);
    EXPECT_EQ(CreateCGOperator_FeatureVectorizer(&options), nullptr) << n;
  }
}

}  // namespace

// cg_operator_test.cpp - the 40-row operator registry, its lookups,
// CreateOperator and the base's input-count check, the ONNX type table.
#include "zorva_core/graph/cg_operator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// The expected content of one registry row. A row is found by its position in the table, not by
// its value: Sigmoid stands at index 31 with value 27, right after Sqrt with value 35.
struct Row {
  const char* domain;
  const char* onnx;
  const char* typeName;
  int32_t value;
  // Operator counts of the factory's result; -1: the row has no factory.
  int32_t inputs;
  // Is kNone where inputs is; the test decides on inputs alone whether a row has a factory.
  int32_t outputs;
};
// Negative, so it can't be mistaken for an operator's real count, zero included.
constexpr int32_t kNone = -1;
constexpr const char* kMl = "ai.onnx.ml";

// The registry as the interface fixes it, in row order.
const Row kRows[] = {
    {nullptr, "Abs", "CG_OP_ABS", 1, 1, 1},
    {nullptr, "Add", "CG_OP_ADD", 2, 2, 1},
    {nullptr, "ArgMin", "CG_OP_ARGMIN", 3, 1, 1},
    {nullptr, "ArgMax", "CG_OP_ARGMAX", 4, 1, 1},
    {nullptr, "BatchNormalization", "CG_OP_BATCH_NORMALIZATION", 5, 5, 1},
    {nullptr, "Cast", "CG_OP_CAST", 6, 1, 1},
    {nullptr, "Concat", "CG_OP_CONCAT", 7, kNone, kNone},
    {nullptr, "Conv", "CG_OP_CONV", 8, kNone, kNone},
    {nullptr, "Cos", "CG_OP_COS", 9, 1, 1},
    {nullptr, "Dropout", "CG_OP_DROPOUT", 10, kNone, kNone},
    {nullptr, "Exp", "CG_OP_EXP", 11, 1, 1},
    {nullptr, "FeatureVectorizer", "CG_OP_FEATURE_VECTORIZER", 12, 3, 1},  // "num_inputs" 3 below
    {nullptr, "Flatten", "CG_OP_FLATTEN", 13, 1, 1},
    {nullptr, "FusedGemm", "CG_OP_FUSEDGEMM", 14, 3, 1},
    {nullptr, "Gemm", "CG_OP_GEMM", 15, 3, 1},
    {nullptr, "GlobalAveragePool", "CG_OP_GLOBALAVERAGEPOOL", 16, kNone, kNone},
    {nullptr, "Identity", "CG_OP_IDENTITY", 17, 1, 1},
    {nullptr, "LogSoftmax", "CG_OP_LOGSOFTMAX", 18, 1, 1},
    {nullptr, "LRN", "CG_OP_LRN", 19, kNone, kNone},
    {nullptr, "MatMul", "CG_OP_MATMUL", 20, 2, 1},
    {nullptr, "MaxPool", "CG_OP_MAXPOOL", 21, kNone, kNone},
    {nullptr, "Mul", "CG_OP_MUL", 22, 2, 1},
    {nullptr, "ReduceSumSquare", "CG_OP_REDUCE_SUM_SQUARE", 23, 1, 1},
    {nullptr, "Relu", "CG_OP_RELU", 24, 1, 1},
    {nullptr, "Reshape", "CG_OP_RESHAPE", 25, 1, 1},
    {nullptr, "Sign", "CG_OP_SIGN", 28, 1, 1},
    {nullptr, "Sin", "CG_OP_SIN", 29, 1, 1},
    {nullptr, "SoftMax", "CG_OP_SOFTMAX", 32, 1, 1},
    {nullptr, "SoftPlus", "CG_OP_SOFTPLUS", 33, 1, 1},
    {nullptr, "SoftSign", "CG_OP_SOFTSIGN", 34, 1, 1},
    {nullptr, "Sqrt", "CG_OP_SQRT", 35, 1, 1},
    {nullptr, "Sigmoid", "CG_OP_SIGMOID", 27, 1, 1},
    {nullptr, "Sub", "CG_OP_SUB", 36, 2, 1},
    {nullptr, "Tanh", "CG_OP_TANH", 37, 1, 1},
    {nullptr, "Transpose", "CG_OP_TRANSPOSE", 38, 1, 1},
    {kMl, "Scaler", "CG_OP_SCALER", 26, 1, 1},
    {kMl, "SVMClassifier", "CG_OP_SVM_CLASSIFIER", 30, 1, 2},
    {kMl, "SVMRegressor", "CG_OP_SVM_REGRESSOR", 31, 1, 1},
    {kMl, "TreeEnsembleClassifier", "CG_OP_TREE_ENSEMBLE_CLASSIFIER", 39, 1, 2},
    {kMl, "TreeEnsembleRegressor", "CG_OP_TREE_ENSEMBLE_REGRESSOR", 40, 1, 1},
};
// The test loop runs to kCGOperatorRegistrySize and indexes kRows with the same counter. A shorter
// table would be read past its end, and a longer one would leave its last rows unchecked.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kCGOperatorRegistrySize, "40 rows");

// Walks the registry and the expected table in step. Each row must match field by field, be found
// again by its three keys, and have a factory whose operator reports the expected type and counts.
TEST(CgOperatorRegistry, FortyRowsInOrderWithTheirFactories) {
  // Declared first and so destroyed last, after the tree and the parameter below have released
  // their memory.
  ScopedLeakCheck leaks;
  const mlCGOperatorInfo* registry = CGOperatorRegistry();
  // The FeatureVectorizer factory takes its input count from "num_inputs"; the 3 set here is the 3
  // inputs its row in kRows expects.
  mlParameterTree options("IntOptParams");
  mlParameter count("num_inputs");
  count.SetValue_int64(3);
  options.AddParameter(count, PARAM_ADD_OVERWRITE);
  for (uint32_t i = 0; i < kCGOperatorRegistrySize; ++i) {
    const Row& want = kRows[i];
    const mlCGOperatorInfo& row = registry[i];
    SCOPED_TRACE(want.typeName);
    EXPECT_STREQ(row.domain, want.domain);
    EXPECT_STREQ(row.onnxName, want.onnx);
    EXPECT_STREQ(row.typeName, want.typeName);
    EXPECT_EQ(row.value, want.value);
    // The three lookups are compared by address: they must return the registry's own row, not an
    // equal copy. As this holds for each row, no two rows can share a type, a type name or an ONNX
    // name, even if they differ in case.
    EXPECT_EQ(FindOperatorInfoByType(want.value), &row);
    EXPECT_EQ(FindOperatorInfoByTypeName(want.typeName), &row);
    EXPECT_EQ(FindOperatorInfoByOnnxName(want.onnx), &row);
    // Without a factory there is nothing to create, so CreateOperator must return null here and
    // the checks on a live operator are skipped.
    if (want.inputs == kNone) {
      EXPECT_EQ(row.factory, nullptr);
      EXPECT_EQ(mlCGOperator::CreateOperator(want.value, nullptr), nullptr);
      continue;
    }
    ASSERT_NE(row.factory, nullptr);
    mlCGOperator* op = row.factory(want.value == CG_OP_FEATURE_VECTORIZER ? &options : nullptr);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Type(), want.value);
    EXPECT_EQ(op->NumInputs(), want.inputs);
    EXPECT_EQ(op->NumOutputs(), want.outputs);
    // The factory's result belongs to the caller; without this delete the leak check would report
    // it.
    delete op;
  }
}

// The two name lookups fold case but keep separate key sets, so an ONNX name is not found as a
// type name nor the other way round. Null names and types outside the table give null.
TEST(CgOperatorRegistry, LookupsIgnoreCaseAndKeepTheirOwnNames) {
  EXPECT_TRUE(BuildOperatorLookup());
  ASSERT_NE(FindOperatorInfoByTypeName("cg_op_gemm"), nullptr);
  EXPECT_EQ(FindOperatorInfoByTypeName("cg_op_gemm")->value, 15);
  EXPECT_EQ(FindOperatorInfoByTypeName("CG_OP_GEMM")->value, 15);
  // The table spells this row "SoftMax", so "Softmax" is found only because case is ignored. The
  // row returned still carries the table's spelling, as the softmax check below shows.
  ASSERT_NE(FindOperatorInfoByOnnxName("Softmax"), nullptr);
  EXPECT_EQ(FindOperatorInfoByOnnxName("Softmax")->value, 32);
  EXPECT_STREQ(FindOperatorInfoByOnnxName("softmax")->onnxName, "SoftMax");
  EXPECT_EQ(FindOperatorInfoByOnnxName("CG_OP_RELU"), nullptr);
  EXPECT_EQ(FindOperatorInfoByTypeName("Relu"), nullptr);
  EXPECT_EQ(FindOperatorInfoByOnnxName(nullptr), nullptr);
  EXPECT_EQ(FindOperatorInfoByTypeName(nullptr), nullptr);
  // The types in the table run from 1 to 40, so 0 and 41 are the nearest values outside it.
  EXPECT_EQ(FindOperatorInfoByType(0), nullptr);
  EXPECT_EQ(FindOperatorInfoByType(41), nullptr);
  EXPECT_EQ(FindOperatorInfoByType(-1), nullptr);
}

// Eight threads look up the same name at once and must all get the same row, whichever of them
// comes first.
TEST(CgOperatorRegistry, FirstLookupsOnSeveralThreadsAgree) {
  std::vector<const mlCGOperatorInfo*> found(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < found.size(); ++t) {
    // Each thread writes its own element, and the vector has its full size before the first thread
    // starts, so no lock is needed.
    threads.emplace_back([&found, t] { found[t] = FindOperatorInfoByTypeName("CG_OP_TANH"); });
  }
  // The joins must come before the results are read; they make the threads' writes visible here.
  for (auto& th : threads) th.join();
  // 33 is the position of Tanh in the registry; its type value is 37.
  for (const auto* row : found) EXPECT_EQ(row, &CGOperatorRegistry()[33]);
}

TEST(CgOperatorCreate, RowsWithoutFactoryOrTreeAndRefusedTrees) {
  ScopedLeakCheck leaks;
  LogCapture log;
  // Null for three different reasons: Conv has a row but no factory, 41 has no row, and
  // FeatureVectorizer has a factory that can't work without its input count.
  EXPECT_EQ(mlCGOperator::CreateOperator(CG_OP_CONV, nullptr), nullptr);
  EXPECT_EQ(mlCGOperator::CreateOperator(41, nullptr), nullptr);
  EXPECT_EQ(mlCGOperator::CreateOperator(CG_OP_FEATURE_VECTORIZER, nullptr), nullptr) << "needs num_inputs";

  // A tree the operator's reader refuses destroys the operator (the leak
  // check sees it).
  mlParameterTree attributes("Attributes");
  EXPECT_EQ(mlCGOperator::CreateOperator(CG_OP_SCALER, &attributes), nullptr);
  // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
  ASSERT_FALSE(log.Entries().empty());
  EXPECT_EQ(log.Entries().back().message, "Invalid Scaler operator offset data.");

  // The same empty tree that Scaler refuses is accepted by Relu, so an empty tree is not an error
  // in itself.
  mlCGOperator* relu = mlCGOperator::CreateOperator(CG_OP_RELU, &attributes);
  ASSERT_NE(relu, nullptr);
  EXPECT_FALSE(relu->HasAttributes());
  delete relu;
}

// The base checks the number of input shapes against NumInputs before it hands over to the
// operator. One shape for Add, which takes two, is refused with a log entry, and the output list
// stays as it was.
TEST(CgOperatorCreate, InputCountIsCheckedBeforeTheOperatorRuns) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlCGOperator* add = mlCGOperator::CreateOperator(CG_OP_ADD, nullptr);
  ASSERT_NE(add, nullptr);
  mlTensorDimsList in(1);
  in[0].PushBack(4);
  mlTensorDimsList out;
  EXPECT_EQ(add->ComputeOutputDimension(in, out), ZORVA_ERROR_CONFIGURATION_INVALID);
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].message,
            "The number of input dimensions (1) does not match the number of inputs (2) expected by the operator "
            "node 'CG_OP_ADD'.");
  EXPECT_EQ(log.Entries()[0].function, "mlCGOperator::ComputeOutputDimension");
  EXPECT_EQ(out.Count(), 0u) << "the operator did not run";

  // The output list is sized to the operator's outputs.
  in.Resize(2);
  // Starts with three entries, more than the one output of Add, to show that the list is also cut
  // down. The second input shape never had a dimension pushed, and the result is the first one's
  // [4].
  out.Resize(3);
  EXPECT_EQ(add->ComputeOutputDimension(in, out), ZORVA_OK);
  ASSERT_EQ(out.Count(), 1u);
  ASSERT_EQ(out[0].Count(), 1u);
  EXPECT_EQ(out[0][0], 4);
  delete add;
}

// The mapping must hold in both directions for each pair. Codes without a partner give 0 on the
// way from ONNX but -1 on the way to it, so a caller has to test for a different value in each
// direction.
TEST(CgOperatorTypes, OnnxElementTypes) {
  const struct {
    int32_t onnx;
    int32_t code;
  } pairs[] = {{1, 7}, {3, 2}, {5, 3}, {6, 4}, {7, 5}, {11, 8}};
  for (const auto& p : pairs) {
    EXPECT_EQ(OnnxTypeToDataType(p.onnx), p.code);
    EXPECT_EQ(DataTypeToOnnxType(p.code), p.onnx);
  }
  EXPECT_EQ(OnnxTypeToDataType(9), 0) << "ONNX BOOL";
  EXPECT_EQ(OnnxTypeToDataType(0), 0);
  EXPECT_EQ(DataTypeToOnnxType(6), -1) << "BOOL";
  EXPECT_EQ(DataTypeToOnnxType(1), -1) << "STRING";
}

}  // namespace

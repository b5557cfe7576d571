// cg_operator.h - the operator every computational-graph node holds, and
// the registry of the 40 operator types.
//
// An mlCGOperator knows its type (a CG_OP_ value), how many input and output
// tensors it takes, how to compute its output dimensions from its input
// dimensions and how to read and write its attributes in two parameter-tree
// forms: the graph's tree form (camelCase keys, below a node's "Attributes"
// subtree, only values that differ from the defaults) and the ONNX form (the
// ONNX attribute names). Nothing evaluates an operator.
//
// Operators are host-allocated; the graph node that holds one owns it and
// deletes it. Refusals are return codes with one error entry logged by the
// operation that detects them; CreateOperator answers null.
//
// The registry is a fixed table; its three lookups (by ONNX name, by CG_OP_
// name, both ignoring ASCII case, and by value) use sorted views of it that
// are built once, on first use, thread-safely and without allocating.
#ifndef ZORVA_CORE_GRAPH_CG_OPERATOR_H
#define ZORVA_CORE_GRAPH_CG_OPERATOR_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/return_codes.h"

class mlParameterTree;

// Operator types; files store their CG_OP_ names, not these numbers.
enum mlCGOperatorType : int32_t {
  CG_OP_NONE = 0,
  CG_OP_ABS = 1,
  CG_OP_ADD = 2,
  CG_OP_ARGMIN = 3,
  CG_OP_ARGMAX = 4,
  CG_OP_BATCH_NORMALIZATION = 5,
  CG_OP_CAST = 6,
  CG_OP_CONCAT = 7,
  CG_OP_CONV = 8,
  CG_OP_COS = 9,
  CG_OP_DROPOUT = 10,
  CG_OP_EXP = 11,
  CG_OP_FEATURE_VECTORIZER = 12,
  CG_OP_FLATTEN = 13,
  CG_OP_FUSEDGEMM = 14,
  CG_OP_GEMM = 15,
  CG_OP_GLOBALAVERAGEPOOL = 16,
  CG_OP_IDENTITY = 17,
  CG_OP_LOGSOFTMAX = 18,
  CG_OP_LRN = 19,
  CG_OP_MATMUL = 20,
  CG_OP_MAXPOOL = 21,
  CG_OP_MUL = 22,
  CG_OP_REDUCE_SUM_SQUARE = 23,
  CG_OP_RELU = 24,
  CG_OP_RESHAPE = 25,
  CG_OP_SCALER = 26,
  CG_OP_SIGMOID = 27,
  CG_OP_SIGN = 28,
  CG_OP_SIN = 29,
  CG_OP_SVM_CLASSIFIER = 30,
  CG_OP_SVM_REGRESSOR = 31,
  CG_OP_SOFTMAX = 32,
  CG_OP_SOFTPLUS = 33,
  CG_OP_SOFTSIGN = 34,
  CG_OP_SQRT = 35,
  CG_OP_SUB = 36,
  CG_OP_TANH = 37,
  CG_OP_TRANSPOSE = 38,
  CG_OP_TREE_ENSEMBLE_CLASSIFIER = 39,
  CG_OP_TREE_ENSEMBLE_REGRESSOR = 40,
};

// The dimensions of one tensor (a negative entry is an unsized dimension),
// and one such array per input or output of a node.
typedef mlVector<int32_t> mlTensorDims;
typedef mlVector<mlTensorDims> mlTensorDimsList;

class mlCGOperator : public mlHostAllocated {
 public:
  mlCGOperator(int32_t type, int32_t numInputs, int32_t numOutputs);
  virtual ~mlCGOperator();

  // --- Virtual operations, in slot order --------------------------------------
  // Fills outputDims (already sized to NumOutputs()) from inputDims (one
  // array per input, in input order). Called only through
  // ComputeOutputDimension. Some operators resolve defaults here (an empty
  // transposition, "all axes") and keep the result.
  virtual mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) = 0;
  // Reads the attributes from a tree keyed by ONNX attribute names.
  virtual mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) = 0;
  // Writes them under the ONNX attribute names.
  virtual mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const = 0;
  // Reads the attributes from a node's "Attributes" subtree (tree form).
  virtual mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) = 0;
  // Writes them there.
  virtual mlReturnCode WriteToParameterTree(mlParameterTree& tree) const = 0;
  // Whether the node needs an "Attributes" subtree in the tree form.
  virtual bool HasAttributes() const = 0;

  // --- Non-virtual ------------------------------------------------------------
  // 26 (logged, naming the operator's CG_OP_ name) when inputDims does not
  // hold NumInputs() arrays; otherwise outputDims is resized to NumOutputs()
  // arrays and _ComputeOutputDimension's code is returned.
  mlReturnCode ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims);
  // A new operator of the type with its defaults, then, when `tree` is
  // given, its ReadFromParameterTree(tree). Null for a type without
  // registry row or factory, a failed allocation, or a refused tree (the
  // operator is destroyed). The caller owns the result.
  static mlCGOperator* CreateOperator(int32_t type, const mlParameterTree* tree);

  int32_t Type() const { return type_; }
  int32_t NumInputs() const { return numInputs_; }
  int32_t NumOutputs() const { return numOutputs_; }

 private:
  int32_t type_;
  int32_t numInputs_;
  int32_t numOutputs_;
};

// Base of the operators without attributes: their four attribute
// operations read and write nothing and answer 0.
class mlCGOperator__WithoutAttributes : public mlCGOperator {
 public:
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;

 protected:
  using mlCGOperator::mlCGOperator;
};

// Creates an operator with its defaults (null when memory cannot be had);
// only the FeatureVectorizer's factory reads the tree (its "num_inputs").
typedef mlCGOperator* (*mlCGOperatorFactory)(const mlParameterTree* tree);

// One registry row. Texts are static.
struct mlCGOperatorInfo {
  const char* domain;           // null or "ai.onnx.ml"
  const char* onnxName;         // "Abs", "SoftMax", ...
  const char* typeName;         // "CG_OP_ABS", ...
  int32_t value;                // the CG_OP_ value
  mlCGOperatorFactory factory;  // null for types without an implementation
};

// The 40 rows in registry order.
constexpr uint32_t kCGOperatorRegistrySize = 40;
const mlCGOperatorInfo* CGOperatorRegistry();

// The row, or null (also for a null text). Names ignore ASCII case.
const mlCGOperatorInfo* FindOperatorInfoByOnnxName(const char* name);
const mlCGOperatorInfo* FindOperatorInfoByTypeName(const char* name);
const mlCGOperatorInfo* FindOperatorInfoByType(int32_t value);
// Builds the sorted lookup views once; false when two rows share a key (the
// lookups then answer null). Thread-safe.
bool BuildOperatorLookup();

// ONNX tensor element types (1 FLOAT, 3 INT8, 5 INT16, 6 INT32, 7 INT64,
// 11 DOUBLE) and parameter type codes; 0 and -1 for any other value.
int32_t OnnxTypeToDataType(int32_t onnxType);
int32_t DataTypeToOnnxType(int32_t dataType);

#endif  // ZORVA_CORE_GRAPH_CG_OPERATOR_H

// cg_operator.cpp - the operator base, the registry and its lookups.
#include "zorva_core/graph/cg_operator.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/graph/cg_op_argminmax.h"
#include "zorva_core/graph/cg_op_batch_normalization.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/cg_op_gemm.h"
#include "zorva_core/graph/cg_op_matmul.h"
#include "zorva_core/graph/cg_op_reduce_sum_square.h"
#include "zorva_core/graph/cg_op_reshapings.h"
#include "zorva_core/graph/cg_op_svm.h"
#include "zorva_core/graph/cg_op_tree_ensemble_classifier.h"

namespace {

// Factory for classes with a default constructor. The tree parameter exists only to fit the
// registry's factory signature; CreateOperator reads the tree into the new operator afterwards, so
// the object leaves here with its defaults.
template <class Op>
mlCGOperator* Make(const mlParameterTree* /*tree*/) {
  return new Op();
}

// Factory for classes that serve several operator types. The type is a template argument, so each
// instantiation is a distinct plain function whose pointer fits a registry row: the rows for
// CG_OP_ABS and CG_OP_COS build the same class with a different constructor argument.
template <class Op, int32_t kType>
mlCGOperator* MakeTyped(const mlParameterTree* /*tree*/) {
  return new Op(kType);
}

#define ZORVA_UNARY(type) &MakeTyped<mlCGOperator__ElementWiseUnaryFn, type>
#define ZORVA_BINARY(type) &MakeTyped<mlCGOperator__ElementWiseBinaryFn, type>

// Domain text held by the last rows of the table; the other rows hold null there. The name lookup
// does not compare it, so ONNX names must be unique across both groups.
constexpr const char* kOnnxMl = "ai.onnx.ml";

// The order and the values are part of the system's interface: the ONNX
// names are stored exactly as they stand ("SoftMax", "SoftPlus"), Sigmoid
// follows Sqrt and the ONNX-ML rows come last.
const mlCGOperatorInfo kRegistry[kCGOperatorRegistrySize] = {
    {nullptr, "Abs", "CG_OP_ABS", CG_OP_ABS, ZORVA_UNARY(CG_OP_ABS)},
    {nullptr, "Add", "CG_OP_ADD", CG_OP_ADD, ZORVA_BINARY(CG_OP_ADD)},
    {nullptr, "ArgMin", "CG_OP_ARGMIN", CG_OP_ARGMIN, &MakeTyped<mlCGOperator__ArgMinMax, CG_OP_ARGMIN>},
    {nullptr, "ArgMax", "CG_OP_ARGMAX", CG_OP_ARGMAX, &MakeTyped<mlCGOperator__ArgMinMax, CG_OP_ARGMAX>},
    {nullptr, "BatchNormalization", "CG_OP_BATCH_NORMALIZATION", CG_OP_BATCH_NORMALIZATION,
     &Make<mlCGOperator_BatchNormalization>},
    {nullptr, "Cast", "CG_OP_CAST", CG_OP_CAST, &Make<mlCGOperator_Cast>},
    {nullptr, "Concat", "CG_OP_CONCAT", CG_OP_CONCAT, nullptr},
    {nullptr, "Conv", "CG_OP_CONV", CG_OP_CONV, nullptr},
    {nullptr, "Cos", "CG_OP_COS", CG_OP_COS, ZORVA_UNARY(CG_OP_COS)},
    {nullptr, "Dropout", "CG_OP_DROPOUT", CG_OP_DROPOUT, nullptr},
    {nullptr, "Exp", "CG_OP_EXP", CG_OP_EXP, ZORVA_UNARY(CG_OP_EXP)},
    {nullptr, "FeatureVectorizer", "CG_OP_FEATURE_VECTORIZER", CG_OP_FEATURE_VECTORIZER,
     &CreateCGOperator_FeatureVectorizer},
    {nullptr, "Flatten", "CG_OP_FLATTEN", CG_OP_FLATTEN, &Make<mlCGOperator_Flatten>},
    {nullptr, "FusedGemm", "CG_OP_FUSEDGEMM", CG_OP_FUSEDGEMM, &Make<mlCGOperator_FusedGemm>},
    {nullptr, "Gemm", "CG_OP_GEMM", CG_OP_GEMM, &Make<mlCGOperator_Gemm>},
    {nullptr, "GlobalAveragePool", "CG_OP_GLOBALAVERAGEPOOL", CG_OP_GLOBALAVERAGEPOOL, nullptr},
    {nullptr, "Identity", "CG_OP_IDENTITY", CG_OP_IDENTITY, ZORVA_UNARY(CG_OP_IDENTITY)},
    {nullptr, "LogSoftmax", "CG_OP_LOGSOFTMAX", CG_OP_LOGSOFTMAX, &Make<mlCGOperator_LogSoftMax>},
    {nullptr, "LRN", "CG_OP_LRN", CG_OP_LRN, nullptr},
    {nullptr, "MatMul", "CG_OP_MATMUL", CG_OP_MATMUL, &Make<mlCGOperator_MatMul>},
    {nullptr, "MaxPool", "CG_OP_MAXPOOL", CG_OP_MAXPOOL, nullptr},
    {nullptr, "Mul", "CG_OP_MUL", CG_OP_MUL, ZORVA_BINARY(CG_OP_MUL)},
    {nullptr, "ReduceSumSquare", "CG_OP_REDUCE_SUM_SQUARE", CG_OP_REDUCE_SUM_SQUARE,
     &Make<mlCGOperator_ReduceSumSquare>},
    {nullptr, "Relu", "CG_OP_RELU", CG_OP_RELU, ZORVA_UNARY(CG_OP_RELU)},
    {nullptr, "Reshape", "CG_OP_RESHAPE", CG_OP_RESHAPE, &Make<mlCGOperator_Reshape>},
    {nullptr, "Sign", "CG_OP_SIGN", CG_OP_SIGN, ZORVA_UNARY(CG_OP_SIGN)},
    {nullptr, "Sin", "CG_OP_SIN", CG_OP_SIN, ZORVA_UNARY(CG_OP_SIN)},
    {nullptr, "SoftMax", "CG_OP_SOFTMAX", CG_OP_SOFTMAX, &Make<mlCGOperator_SoftMax>},
    {nullptr, "SoftPlus", "CG_OP_SOFTPLUS", CG_OP_SOFTPLUS, ZORVA_UNARY(CG_OP_SOFTPLUS)},
    {nullptr, "SoftSign", "CG_OP_SOFTSIGN", CG_OP_SOFTSIGN, ZORVA_UNARY(CG_OP_SOFTSIGN)},
    {nullptr, "Sqrt", "CG_OP_SQRT", CG_OP_SQRT, ZORVA_UNARY(CG_OP_SQRT)},
    {nullptr, "Sigmoid", "CG_OP_SIGMOID", CG_OP_SIGMOID, ZORVA_UNARY(CG_OP_SIGMOID)},
    {nullptr, "Sub", "CG_OP_SUB", CG_OP_SUB, ZORVA_BINARY(CG_OP_SUB)},
    {nullptr, "Tanh", "CG_OP_TANH", CG_OP_TANH, ZORVA_UNARY(CG_OP_TANH)},
    {nullptr, "Transpose", "CG_OP_TRANSPOSE", CG_OP_TRANSPOSE, &Make<mlCGOperator_Transpose>},
    {kOnnxMl, "Scaler", "CG_OP_SCALER", CG_OP_SCALER, &Make<mlCGOperator_Scaler>},
    {kOnnxMl, "SVMClassifier", "CG_OP_SVM_CLASSIFIER", CG_OP_SVM_CLASSIFIER, &CreateCGOperator_SVMClassifier},
    {kOnnxMl, "SVMRegressor", "CG_OP_SVM_REGRESSOR", CG_OP_SVM_REGRESSOR, &CreateCGOperator_SVMRegressor},
    {kOnnxMl, "TreeEnsembleClassifier", "CG_OP_TREE_ENSEMBLE_CLASSIFIER", CG_OP_TREE_ENSEMBLE_CLASSIFIER,
     &CreateCGOperator_TreeEnsembleClassifier},
    {kOnnxMl, "TreeEnsembleRegressor", "CG_OP_TREE_ENSEMBLE_REGRESSOR", CG_OP_TREE_ENSEMBLE_REGRESSOR,
     &CreateCGOperator_TreeEnsembleRegressor},
};

#undef ZORVA_UNARY
#undef ZORVA_BINARY

// Three views of the registry, each sorted by its key. Fixed arrays: the
// lookups allocate nothing and the views never need freeing.
struct LookupViews {
  // The entries point into kRegistry, which lives as long as the program, so a row returned by a
  // lookup stays usable and must not be deleted.
  const mlCGOperatorInfo* byOnnxName[kCGOperatorRegistrySize];
  const mlCGOperatorInfo* byTypeName[kCGOperatorRegistrySize];
  const mlCGOperatorInfo* byValue[kCGOperatorRegistrySize];
  // False when one of the views holds two rows with equal keys; the Find functions then return
  // null for every key.
  bool valid;
};

// Compares without regard to case, so two rows whose names differ only in case count as
// duplicates.
int CompareOnnx(const mlCGOperatorInfo* a, const mlCGOperatorInfo* b) {
  return StrCompareNoCase(a->onnxName, b->onnxName);
}
int CompareTypeName(const mlCGOperatorInfo* a, const mlCGOperatorInfo* b) {
  return StrCompareNoCase(a->typeName, b->typeName);
}
int CompareValue(const mlCGOperatorInfo* a, const mlCGOperatorInfo* b) {
  // Compares instead of subtracting, because a difference of two int32 values can overflow and
  // flip the sign.
  return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
}

// Insertion sort of the rows into `view`; false when two rows compare equal.
bool SortRows(const mlCGOperatorInfo** view, int (*compare)(const mlCGOperatorInfo*, const mlCGOperatorInfo*)) {
  bool unique = true;
  for (uint32_t i = 0; i < kCGOperatorRegistrySize; ++i) {
    const mlCGOperatorInfo* row = &kRegistry[i];
    uint32_t j = i;
    // The strict comparison stops the shift right behind an equal row, which puts duplicates next
    // to each other. Only slots below i are read, and those were filled by earlier rounds, so the
    // view may start uninitialised.
    while (j > 0 && compare(view[j - 1], row) > 0) {
      view[j] = view[j - 1];
      --j;
    }
    // The slots before j are already sorted, so a row equal to this one can only sit at j - 1.
    // Inserting 3 into 1, 3, 5 shifts the 5, stops at j = 2 and finds the 3 in slot 1.
    if (j > 0 && compare(view[j - 1], row) == 0) unique = false;
    view[j] = row;
  }
  return unique;
}

LookupViews BuildViews() {
  LookupViews views;
  // The results go into separate variables so that all three sorts run; chaining the calls with &&
  // would leave later views unfilled after a duplicate.
  const bool a = SortRows(views.byOnnxName, &CompareOnnx);
  const bool b = SortRows(views.byTypeName, &CompareTypeName);
  const bool c = SortRows(views.byValue, &CompareValue);
  views.valid = a && b && c;
  return views;
}

const LookupViews& Views() {
  // A function-local static is initialised exactly once, even when the first
  // lookups run on several threads at the same time.
  static const LookupViews views = BuildViews();
  return views;
}

// Binary search over the half-open range low to high. The view must have been sorted by the same
// order that `compare` uses, otherwise rows that exist can be missed. Returns null when the range
// becomes empty.
template <typename Key>
const mlCGOperatorInfo* Search(const mlCGOperatorInfo* const* view, const Key& key,
                               int (*compare)(const Key&, const mlCGOperatorInfo*)) {
  uint32_t low = 0;
  uint32_t high = kCGOperatorRegistrySize;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const int c = compare(key, view[mid]);
    if (c == 0) return view[mid];
    if (c < 0) {
      high = mid;
    } else {
      // Leaving mid out guarantees progress: with low 4 and high 5, mid is 4, and setting low to 4
      // again would loop forever.
      low = mid + 1;
    }
  }
  return nullptr;
}

// These three must order keys exactly as CompareOnnx, CompareTypeName and CompareValue order rows;
// change each pair together.
int KeyOnnx(const char* const& key, const mlCGOperatorInfo* row) { return StrCompareNoCase(key, row->onnxName); }
int KeyTypeName(const char* const& key, const mlCGOperatorInfo* row) { return StrCompareNoCase(key, row->typeName); }
int KeyValue(const int32_t& key, const mlCGOperatorInfo* row) {
  return key < row->value ? -1 : (key > row->value ? 1 : 0);
}

}  // namespace

mlCGOperator::mlCGOperator(int32_t type, int32_t numInputs, int32_t numOutputs)
    : type_(type), numInputs_(numInputs), numOutputs_(numOutputs) {}

// CreateOperator deletes operators through the base pointer, which relies on this destructor being
// virtual.
mlCGOperator::~mlCGOperator() {}

// Checks the input count, sizes the output list and then hands over to the operator's
// _ComputeOutputDimension, whose result is returned. On a count mismatch outputDims is left
// untouched.
mlReturnCode mlCGOperator::ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) {
  // The sign is tested first because the cast would turn -1 into a huge unsigned count.
  if (numInputs_ < 0 || inputDims.Count() != static_cast<uint64_t>(numInputs_)) {
    // The row only supplies a name for the message. It can be null, for instance for a type that
    // the registry does not list, hence the second wording.
    const mlCGOperatorInfo* row = FindOperatorInfoByType(type_);
    const unsigned count = static_cast<unsigned>(inputDims.Count());
    if (row != nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "mlCGOperator::ComputeOutputDimension", this,
                   "The number of input dimensions (%u) does not match the number of inputs (%d) expected by the "
                   "operator node '%s'.",
                   count, numInputs_, row->typeName);
    } else {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, "mlCGOperator::ComputeOutputDimension", this,
                   "The number of input dimensions (%u) does not match the number of inputs (%d) expected by the "
                   "operator node.",
                   count, numInputs_);
    }
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  const uint64_t outputs = static_cast<uint64_t>(numOutputs_ < 0 ? 0 : numOutputs_);
  // When the count already fits, the entries reach the override with their old contents, so an
  // override has to set each output itself.
  if (outputDims.Count() != outputs) outputDims.Resize(outputs);
  return _ComputeOutputDimension(inputDims, outputDims);
}

// There is nothing to read or write for these operators, so all four functions succeed and leave
// the tree as it is. CreateOperator therefore accepts any tree for them.
mlReturnCode mlCGOperator__WithoutAttributes::ReadFromONNXparameters(const mlParameterTree& /*tree*/) {
  return ZORVA_OK;
}
mlReturnCode mlCGOperator__WithoutAttributes::WriteToONNXparameters(mlParameterTree& /*tree*/) const {
  return ZORVA_OK;
}
mlReturnCode mlCGOperator__WithoutAttributes::ReadFromParameterTree(const mlParameterTree& /*tree*/) {
  return ZORVA_OK;
}
mlReturnCode mlCGOperator__WithoutAttributes::WriteToParameterTree(mlParameterTree& /*tree*/) const { return ZORVA_OK; }

// Returns a new operator that the caller owns, or null for an unknown type, a row without a
// factory, a factory that returns null or a tree that cannot be read. The error code of a failed
// read is not passed on.
mlCGOperator* mlCGOperator::CreateOperator(int32_t type, const mlParameterTree* tree) {
  const mlCGOperatorInfo* row = FindOperatorInfoByType(type);
  // Some rows, such as Conv and MaxPool, have no factory: lookups find them, but no operator can
  // be created.
  if (row == nullptr || row->factory == nullptr) return nullptr;
  mlCGOperator* op = row->factory(tree);
  if (op == nullptr) return nullptr;
  // The tree is read in the tree form, not the ONNX form. With a null tree the operator keeps its
  // defaults.
  if (tree != nullptr && op->ReadFromParameterTree(*tree) != ZORVA_OK) {
    delete op;
    return nullptr;
  }
  return op;
}

// Rows come in table order, not sorted; the array holds kCGOperatorRegistrySize of them.
const mlCGOperatorInfo* CGOperatorRegistry() { return kRegistry; }

// The first call builds the views, later calls only read the flag. Calling it beforehand is
// optional, since each lookup calls it too.
bool BuildOperatorLookup() { return Views().valid; }

const mlCGOperatorInfo* FindOperatorInfoByOnnxName(const char* name) {
  if (name == nullptr || !BuildOperatorLookup()) return nullptr;
  // Case is ignored, so "Softmax" finds the row stored as "SoftMax".
  return Search<const char*>(Views().byOnnxName, name, &KeyOnnx);
}

const mlCGOperatorInfo* FindOperatorInfoByTypeName(const char* name) {
  if (name == nullptr || !BuildOperatorLookup()) return nullptr;
  return Search<const char*>(Views().byTypeName, name, &KeyTypeName);
}

const mlCGOperatorInfo* FindOperatorInfoByType(int32_t value) {
  if (!BuildOperatorLookup()) return nullptr;
  return Search<int32_t>(Views().byValue, value, &KeyValue);
}

namespace {

struct TypePair {
  int32_t onnx;
  int32_t code;
};
// Searched in both directions, so each number and each code may appear only once; a repeated one
// would resolve to its first pair and break the round trip.
constexpr TypePair kTypePairs[] = {
    {1, PARAM_TYPE_FP32},  {3, PARAM_TYPE_INT8},  {5, PARAM_TYPE_INT16},
    {6, PARAM_TYPE_INT32}, {7, PARAM_TYPE_INT64}, {11, PARAM_TYPE_FP64},
};

}  // namespace

// Gives 0 for a number outside the table: 11 yields PARAM_TYPE_FP64, while 2 yields 0.
int32_t OnnxTypeToDataType(int32_t onnxType) {
  for (const TypePair& p : kTypePairs) {
    if (p.onnx == onnxType) return p.code;
  }
  return 0;
}

// The reverse mapping reports an unlisted code as -1, not 0, so callers must test the two
// directions differently.
int32_t DataTypeToOnnxType(int32_t dataType) {
  for (const TypePair& p : kTypePairs) {
    if (p.code == dataType) return p.onnx;
  }
  return -1;
}

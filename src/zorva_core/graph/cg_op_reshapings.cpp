// cg_op_reshapings.cpp - Flatten, Transpose, Reshape and FeatureVectorizer.
#include "zorva_core/graph/cg_op_reshapings.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

using zorva::cg::AddFailed;

// Logs and hands the code back, so a caller can refuse in a single return statement. The message
// goes through "%s", so a percent sign in it is not taken as a format. Static callers have no
// operator and pass null for op.
mlReturnCode Refuse(mlReturnCode code, const char* function, const void* op, const char* message) {
  ML_LOG_ERROR(code, function, op, "%s", message);
  return code;
}

// The product of the dimensions with the wrap-around of unsigned 64-bit
// arithmetic (unsized dimensions make it negative; nothing overflows into
// undefined behaviour).
int64_t Product(const mlTensorDims& dims) {
  uint64_t p = 1;
  // The step through int64_t extends the sign, so -1 multiplies as 2^64 - 1 and [-1, 5] comes back
  // as -5. An empty list gives 1.
  for (int32_t d : dims) p *= static_cast<uint64_t>(static_cast<int64_t>(d));
  return static_cast<int64_t>(p);
}

// The elements of an array parameter of exactly `type` and `count`
// (scalars count as one element), or null.
const void* ArrayOf(const mlParameterTree& tree, const char* name, int32_t type, int64_t count) {
  const mlParameter* p = tree.FindParameter(name);
  // A count that is zero or negative has to stop here, since the unsigned cast below would turn -1
  // into a huge count.
  if (p == nullptr || count <= 0) return nullptr;
  return p->GetDataPointer(type, static_cast<uint64_t>(count));
}

}  // namespace

// --- Flatten -------------------------------------------------------------------------

mlCGOperator_Flatten::mlCGOperator_Flatten() : mlCGOperator(CG_OP_FLATTEN, 1, 1), axis_(1) {}

// The default axis 1 leaves the tree untouched and succeeds; ReadFromParameterTree fills in 1 for
// the absent key.
mlReturnCode mlCGOperator_Flatten::PrepareNodeParameters(mlParameterTree& tree, int32_t axis) {
  if (axis == 1) return ZORVA_OK;
  if (!AddInt64Attribute(tree, "flattenAxis", axis)) {
    return AddFailed("mlCGOperator_Flatten::PrepareNodeParameters", nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Flatten::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                           mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator_Flatten::_ComputeOutputDimension";
  const mlTensorDims& in = inputDims[0];
  const int64_t rank = static_cast<int64_t>(in.Count());
  // The upper bound is inclusive, as ONNX allows an axis equal to the rank. As only axis 1 gets
  // past the next check, this one decides the error code: at rank 3, axis 5 is an invalid
  // parameter while axis 2 is not implemented. A rank of 0 is refused here for axis 1.
  if (axis_ < -rank || axis_ > rank) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Flattening axis is outside than the rank of input tensor.");
  }
  if (axis_ != 1) {
    return Refuse(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this,
                  "Flattening axis other than 1 is currently not supported.");
  }
  // A 32-bit product, as the dimension holds it.
  uint32_t product = 1;
  // The first dimension is multiplied in as well, so [2, 3, 4] becomes the single dimension [24].
  // Unsigned arithmetic keeps an overflow defined.
  for (int32_t d : in) product *= static_cast<uint32_t>(d);
  outputDims[0].Clear();
  outputDims[0].PushBack(static_cast<int32_t>(product));
  return ZORVA_OK;
}

// The axis is taken without a range check, because the rank it is measured against is first known
// in _ComputeOutputDimension.
mlReturnCode mlCGOperator_Flatten::ReadFromONNXparameters(const mlParameterTree& tree) {
  axis_ = zorva::cg::ReadInt32Attribute(tree, "axis", 1);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Flatten::WriteToONNXparameters(mlParameterTree& tree) const {
  if (axis_ != 1 && !AddInt64Attribute(tree, "axis", axis_)) {
    return AddFailed("mlCGOperator_Flatten::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Flatten::ReadFromParameterTree(const mlParameterTree& tree) {
  axis_ = zorva::cg::ReadInt32Attribute(tree, "flattenAxis", 1);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Flatten::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, axis_);
}

// --- Transpose -----------------------------------------------------------------------

mlCGOperator_Transpose::mlCGOperator_Transpose() : mlCGOperator(CG_OP_TRANSPOSE, 1, 1) {}

// An empty permutation is refused, so a node that relies on the default order can be written in
// tree form only after dimension inference has filled the order in.
mlReturnCode mlCGOperator_Transpose::PrepareNodeParameters(mlParameterTree& tree,
                                                           const mlVector<int32_t>& permutation) {
  static const char* const kFunction = "mlCGOperator_Transpose::PrepareNodeParameters";
  if (permutation.Count() == 0) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, nullptr,
                  "There are no transposition reordering indices.");
  }
  // The reader needs both keys: it takes the count from "numReorders" and asks for an INT32 array
  // of that size. The ONNX form stores the same indices as INT64 and without a separate count.
  if (!AddInt64Attribute(tree, "numReorders", static_cast<int64_t>(permutation.Count())) ||
      !AddInt32ArrayAttribute(tree, "reorderIdx", permutation)) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

// The full reversal is the default order and counts as no attributes. [2, 1, 0] gives false, while
// [0, 2, 1] gives true at i = 0, where 2 is expected. An empty permutation, not yet resolved, also
// gives false.
bool mlCGOperator_Transpose::HasAttributes() const {
  const uint64_t n = permutation_.Count();
  for (uint64_t i = 0; i < n; ++i) {
    if (permutation_[i] != static_cast<int32_t>(n - 1 - i)) return true;
  }
  return false;
}

// Works on the stored permutation and changes it: an empty one becomes the reversal, indices
// outside the rank are dropped, and what is left orders the output. The writers and HasAttributes
// therefore see the resolved list after this call.
mlReturnCode mlCGOperator_Transpose::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                             mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator_Transpose::_ComputeOutputDimension";
  const mlTensorDims& in = inputDims[0];
  const uint64_t rank = in.Count();
  if (permutation_.Count() == 0) {
    permutation_.Resize(rank);
    // Rank 3 gives [2, 1, 0], the order ONNX prescribes when "perm" is absent.
    for (uint64_t i = 0; i < rank; ++i) permutation_[i] = static_cast<int32_t>(rank - 1 - i);
  }
  // Only a list that is too short fails at once. A longer one may still fit after the filter
  // below: at rank 3, [0, 2, 1, 3] loses the 3 and becomes [0, 2, 1].
  if (permutation_.Count() < rank) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Number of transposition indices is less than the rank of input tensor.");
  }
  mlVector<int32_t> kept;
  kept.Reserve(permutation_.Count());
  for (uint64_t i = 0; i < permutation_.Count(); ++i) {
    const int32_t p = permutation_[i];
    // The sign is tested before the cast, as a negative index would otherwise turn into a large
    // unsigned one.
    if (p < 0 || static_cast<uint64_t>(p) >= rank) {
      ML_LOG_WARNING(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this,
                     "The transposition node index %u is invalid and will be ignored.", static_cast<unsigned>(i));
      continue;
    }
    kept.PushBack(p);
  }
  // The filtered list replaces the stored one, so dropped indices are not written out later.
  permutation_ = kept;
  if (permutation_.Count() != rank) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Transposition indices are invalid.");
  }
  mlTensorDims& out = outputDims[0];
  out.Resize(rank);
  // Output dimension i takes its size from input dimension permutation_[i]: [5, 6, 7] with [0, 2,
  // 1] gives [5, 7, 6]. The count check above guarantees one index for each output dimension.
  for (uint64_t i = 0; i < rank; ++i) out[i] = in[static_cast<uint64_t>(permutation_[i])];
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Transpose::ReadFromONNXparameters(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_Transpose::ReadFromONNXparameters";
  const mlParameter* perm = tree.FindParameter("perm");
  // No "perm" is valid and means the reversal. The list is cleared so that dimension inference
  // builds it from the rank; a "perm" that is present but empty is an error instead.
  if (perm == nullptr) {
    permutation_.Clear();
    return ZORVA_OK;
  }
  if (perm->Count() == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "ONNX Transpose node has an invalid 'perm' parameter.");
  }
  const int64_t* values = static_cast<const int64_t*>(perm->GetDataPointer(PARAM_TYPE_INT64, perm->Count()));
  if (values == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Could not retrieve 'perm' parameter from ONNX Transpose node.");
  }
  // The values go into a local list first, so a refused value leaves the stored permutation as it
  // was.
  mlVector<int32_t> read(perm->Count());
  for (uint32_t i = 0; i < perm->Count(); ++i) {
    // This only ensures that the value fits 32 bits; the comparison with the rank waits for
    // _ComputeOutputDimension.
    if (values[i] < 0 || values[i] > INT32_MAX) {
      return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                    "ONNX Transpose node has an invalid 'perm' parameter values.");
    }
    read[i] = static_cast<int32_t>(values[i]);
  }
  permutation_ = read;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Transpose::WriteToONNXparameters(mlParameterTree& tree) const {
  // An unresolved permutation writes no key, which reads back as the default reversal.
  if (permutation_.Count() > 0 && !AddInt64ArrayAttribute(tree, "perm", permutation_)) {
    return AddFailed("mlCGOperator_Transpose::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Transpose::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_Transpose::ReadFromParameterTree";
  const int64_t count = tree.GetValue_int64("numReorders", 0, nullptr);
  // A missing "numReorders" arrives here as 0 and is refused, so the tree form has no default
  // order as the ONNX form does.
  if (count <= 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of transposition reorderings specified.");
  }
  // The count is checked against the array before anything is allocated.
  const int32_t* values = static_cast<const int32_t*>(ArrayOf(tree, "reorderIdx", PARAM_TYPE_INT32, count));
  if (values == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Could not retrieve the transposion reordering indices.");
  }
  permutation_.Clear();
  for (int64_t i = 0; i < count; ++i) {
    if (values[i] < 0) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this, "The transposition reordering index %u is negative.",
                   static_cast<unsigned>(i));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    permutation_.PushBack(values[i]);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Transpose::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, permutation_);
}

// --- Reshape -----------------------------------------------------------------------------

mlCGOperator_Reshape::mlCGOperator_Reshape() : mlCGOperator(CG_OP_RESHAPE, 1, 1) {}

// The dimensions are held as 32-bit values but stored as INT64, the type ReadFromParameterTree
// asks for; "numNewDims" must go with them because that reader takes the array size from it.
mlReturnCode mlCGOperator_Reshape::PrepareNodeParameters(mlParameterTree& tree, const mlVector<int32_t>& newDims) {
  static const char* const kFunction = "mlCGOperator_Reshape::PrepareNodeParameters";
  if (newDims.Count() == 0) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, kFunction, nullptr,
                  "There are no reshaping dimensional information.");
  }
  if (!AddInt64Attribute(tree, "numNewDims", static_cast<int64_t>(newDims.Count())) ||
      !AddInt64ArrayAttribute(tree, "newDims", newDims)) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Reshape::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                           mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator_Reshape::_ComputeOutputDimension";
  // This test has to come before the products: an empty list has the product 1 and would match an
  // input of one element.
  if (newDims_.Count() == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Reshape output tensor dimensions are invalid.");
  }
  // A reshape keeps the number of elements: [2, 3, 4] fits [6, 4], both 24. Negative dimensions
  // take part as plain numbers, so [-1, 2, 3] fits [-1, 6], both -6.
  if (Product(inputDims[0]) != Product(newDims_)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Reshape operator input and output tensor dimensions are incompatible.");
  }
  outputDims[0] = newDims_;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Reshape::ReadFromONNXparameters(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_Reshape::ReadFromONNXparameters";
  const mlParameter* shape = tree.FindParameter("shape");
  if (shape == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "ONNX Reshape operator parameters are invalid.");
  }
  if (shape->Count() == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "ONNX Reshape operator new shape dimensions are invalid, found %d, expected at least one dimension.",
                 0);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const int64_t* values = static_cast<const int64_t*>(shape->GetDataPointer(PARAM_TYPE_INT64, shape->Count()));
  if (values == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Could not retrieve the ONNX Reshape operator reshaping output dimensions.");
  }
  // ONNX's -1 (infer this dimension) is dropped, not inferred.
  mlVector<int32_t> kept;
  for (uint32_t i = 0; i < shape->Count(); ++i) {
    // [-1, 6] is kept as [6], which then fits only inputs whose product is 6. A shape of nothing
    // but -1 leaves an empty list; its product 1 passes the test below, and dimension inference
    // refuses it.
    if (values[i] < 0) continue;
    if (values[i] > INT32_MAX) {
      return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Reshaping output dimensions are invalid.");
    }
    kept.PushBack(static_cast<int32_t>(values[i]));
  }
  // Refuses a shape containing 0, which ONNX would read as copying the input's dimension. A
  // product that wraps to 0 is refused too, such as four dimensions of 65536, which make 2^64.
  if (Product(kept) == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Reshaping output dimensions are invalid.");
  }
  newDims_ = kept;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Reshape::WriteToONNXparameters(mlParameterTree& tree) const {
  if (!AddInt64ArrayAttribute(tree, "shape", newDims_)) {
    return AddFailed("mlCGOperator_Reshape::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Reshape::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_Reshape::ReadFromParameterTree";
  const int64_t count = tree.GetValue_int64("numNewDims", 0, nullptr);
  if (count <= 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of reshaping output dimensions specified.");
  }
  // The array must match the stated count and type before the list below is sized by that count.
  const int64_t* values = static_cast<const int64_t*>(ArrayOf(tree, "newDims", PARAM_TYPE_INT64, count));
  if (values == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Could not retrieve the reshaping output dimensions.");
  }
  // A local list again, so that newDims_ changes only once every value has been accepted.
  mlVector<int32_t> read(static_cast<uint64_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // A value beyond 32 bits is no dimension (stored as int32 it would wrap).
    if (values[i] < INT32_MIN || values[i] > INT32_MAX) {
      return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Reshaping output dimensions are invalid.");
    }
    read[static_cast<uint64_t>(i)] = static_cast<int32_t>(values[i]);
  }
  // Negative dimensions stay in the list here, whereas the ONNX reader drops them; a zero is
  // refused by both.
  if (Product(read) == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Reshaping output dimensions are invalid.");
  }
  newDims_ = read;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Reshape::WriteToParameterTree(mlParameterTree& tree) const {
  // A node without dimensions fails here with the configuration error of PrepareNodeParameters.
  return PrepareNodeParameters(tree, newDims_);
}

// --- FeatureVectorizer ------------------------------------------------------------------

mlCGOperator_FeatureVectorizer::mlCGOperator_FeatureVectorizer(int32_t numInputs)
    : mlCGOperator__WithoutAttributes(CG_OP_FEATURE_VECTORIZER, numInputs, 1) {}

// Adds up the widths of the inputs, each of which must be a vector or a single row. Inputs [3],
// [1, 4] and [2] give 3 + 4 + 2 and the output [1, 9]. With no inputs the sum stays 0 and is
// refused.
mlReturnCode mlCGOperator_FeatureVectorizer::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                     mlTensorDimsList& outputDims) {
  static const char* const kFunction = "mlCGOperator_FeatureVectorizer::_ComputeOutputDimension";
  static const char* const kInvalid = "Input tensor dimensions to 'FeatureVectorizer' node are invalid.";
  int64_t sum = 0;
  for (const mlTensorDims& in : inputDims) {
    if (in.Count() == 1) {
      sum += in[0];
    } else if (in.Count() == 2 && in[0] == 1) {
      sum += in[1];
    } else if (in.Count() == 2) {
      // Two dimensions with a first size other than 1, such as [2, 4], are reported as not
      // implemented; a rank of 0 or above 2 is reported as invalid.
      return Refuse(ZORVA_ERROR_NOT_IMPLEMENTED, kFunction, this,
                    "Input tensor dimension to 'FeatureVectorizer' node not supported.");
    } else {
      return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kInvalid);
    }
  }
  // Each term lies within 32 bits, so the 64-bit sum cannot overflow before
  // it is checked against the dimension's range.
  if (sum <= 0 || sum > INT32_MAX) return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kInvalid);
  mlTensorDims& out = outputDims[0];
  out.Clear();
  // The result is a single row of rank 2, even when the inputs are all vectors.
  out.PushBack(1);
  out.PushBack(static_cast<int32_t>(sum));
  return ZORVA_OK;
}

// The base class takes the number of inputs at construction, so it is read from the tree before
// the operator exists. Failure is signalled by null alone, without a log entry; on success the
// caller owns the new operator.
mlCGOperator* CreateCGOperator_FeatureVectorizer(const mlParameterTree* tree) {
  if (tree == nullptr) return nullptr;
  bool found = false;
  const int64_t n = tree->GetValue_int64("num_inputs", 0, &found);
  // The upper bound protects the cast to int32_t in the next statement.
  if (!found || n <= 0 || n > INT32_MAX) return nullptr;
  return new mlCGOperator_FeatureVectorizer(static_cast<int32_t>(n));
}

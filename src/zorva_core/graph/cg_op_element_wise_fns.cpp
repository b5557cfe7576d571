// cg_op_element_wise_fns.cpp - unary functions, LogSoftmax, SoftMax, Add,
// Sub, Mul, Cast and Scaler.
#include "zorva_core/graph/cg_op_element_wise_fns.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

using zorva::cg::AddFailed;

// Every operator of this file: the single output takes input 0's shape.
mlReturnCode CopyFirstInputDims(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) {
  // Neither list's length is checked, so the caller must supply an entry 0 in both.
  outputDims[0] = inputDims[0];
  return ZORVA_OK;
}

}  // namespace

// --- Unary functions ---------------------------------------------------------------

mlCGOperator__ElementWiseUnaryFn::mlCGOperator__ElementWiseUnaryFn(int32_t type)
    : mlCGOperator__WithoutAttributes(type, 1, 1) {}

mlReturnCode mlCGOperator__ElementWiseUnaryFn::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                       mlTensorDimsList& outputDims) {
  return CopyFirstInputDims(inputDims, outputDims);
}

// --- LogSoftmax and SoftMax ----------------------------------------------------------

mlCGOperator__SoftMaxAxisFn::mlCGOperator__SoftMaxAxisFn(int32_t type, const char* onnxWriterName)
    : mlCGOperator(type, 1, 1), axis_(0), onnxWriterName_(onnxWriterName) {}

mlReturnCode mlCGOperator__SoftMaxAxisFn::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                  mlTensorDimsList& outputDims) {
  return CopyFirstInputDims(inputDims, outputDims);
}

// A non-negative axis beyond 32 bits saturates, as the other operators'
// axes do: it stays an axis instead of reading as absent.
mlReturnCode mlCGOperator__SoftMaxAxisFn::ReadFromParameterTree(const mlParameterTree& tree) {
  // With -1 as the fallback, an absent key and a negative value take the same path to 0. For
  // example 2 gives 2, -3 gives 0, and 5000000000 saturates to 2147483647.
  const int32_t axis = zorva::cg::ReadInt32Attribute(tree, "axis", -1);
  axis_ = axis >= 0 ? axis : 0;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__SoftMaxAxisFn::ReadFromONNXparameters(const mlParameterTree& tree) {
  // The fallback here is 0, which passes the test below, so an absent key resets the axis while a
  // negative value keeps it. Starting from axis 2: absent gives 0, -1 leaves 2, and 1 gives 1.
  const int32_t axis = zorva::cg::ReadInt32Attribute(tree, "axis", 0);
  if (axis >= 0) axis_ = axis;
  return ZORVA_OK;
}

// Shared by both subclasses; the name stored at construction makes a failed add appear in the log
// under the right class.
mlReturnCode mlCGOperator__SoftMaxAxisFn::WriteToONNXparameters(mlParameterTree& tree) const {
  return _WriteAxis(tree, axis_, onnxWriterName_);
}

mlReturnCode mlCGOperator__SoftMaxAxisFn::_WriteAxis(mlParameterTree& tree, int32_t axis, const char* function) {
  // Leaving out axis 0 loses nothing, because both readers turn an absent key into 0.
  if (axis == 0) return ZORVA_OK;
  if (!AddInt64Attribute(tree, "axis", axis)) return AddFailed(function, nullptr);
  return ZORVA_OK;
}

// The base keeps only the pointer to this name, so it must outlive the operator; a string literal
// does.
mlCGOperator_LogSoftMax::mlCGOperator_LogSoftMax()
    : mlCGOperator__SoftMaxAxisFn(CG_OP_LOGSOFTMAX, "mlCGOperator_LogSoftMax::WriteToONNXparameters") {}

// Static, so a node's tree can be filled without creating an operator. It differs from the other
// writers of the axis only in the name it logs.
mlReturnCode mlCGOperator_LogSoftMax::PrepareNodeParameters(mlParameterTree& tree, int32_t axis) {
  return _WriteAxis(tree, axis, "mlCGOperator_LogSoftMax::PrepareNodeParameters");
}

mlReturnCode mlCGOperator_LogSoftMax::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, GetAxis());
}

mlCGOperator_SoftMax::mlCGOperator_SoftMax()
    : mlCGOperator__SoftMaxAxisFn(CG_OP_SOFTMAX, "mlCGOperator_SoftMax::WriteToONNXparameters") {}

// Calls the shared writer directly, as this class has no static PrepareNodeParameters of its own.
mlReturnCode mlCGOperator_SoftMax::WriteToParameterTree(mlParameterTree& tree) const {
  return _WriteAxis(tree, GetAxis(), "mlCGOperator_SoftMax::WriteToParameterTree");
}

// --- Add, Sub, Mul ---------------------------------------------------------------------

mlCGOperator__ElementWiseBinaryFn::mlCGOperator__ElementWiseBinaryFn(int32_t type)
    : mlCGOperator(type, 2, 1), broadcast_(false) {}

mlReturnCode mlCGOperator__ElementWiseBinaryFn::PrepareNodeParameters(mlParameterTree& tree, bool broadcast) {
  // An absent key reads back as false in the tree form, so false needs no entry.
  if (!broadcast) return ZORVA_OK;
  if (!AddBoolAttribute(tree, "broadcast", true)) {
    return AddFailed("mlCGOperator__ElementWiseBinaryFn::PrepareNodeParameters", nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ElementWiseBinaryFn::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                        mlTensorDimsList& outputDims) {
  return CopyFirstInputDims(inputDims, outputDims);
}

mlReturnCode mlCGOperator__ElementWiseBinaryFn::ReadFromONNXparameters(const mlParameterTree& tree) {
  // The current flag, turned into 0 or 1, is the fallback: an absent key leaves a set flag set,
  // while an explicit 0 clears it.
  broadcast_ = tree.GetValue_int64("broadcast", broadcast_ ? 1 : 0, nullptr) != 0;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ElementWiseBinaryFn::WriteToONNXparameters(mlParameterTree& tree) const {
  // A cleared flag writes nothing, and the ONNX reader keeps its flag when the key is absent.
  // Reading false back therefore needs an operator whose flag is not already set.
  if (!broadcast_) return ZORVA_OK;
  if (!AddInt64Attribute(tree, "broadcast", 1)) {
    return AddFailed("mlCGOperator__ElementWiseBinaryFn::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ElementWiseBinaryFn::ReadFromParameterTree(const mlParameterTree& tree) {
  // Unlike the ONNX reader, this one ignores the current flag, so reading a tree without the key
  // clears it.
  broadcast_ = zorva::cg::ReadBoolAttribute(tree, "broadcast", false);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__ElementWiseBinaryFn::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, broadcast_);
}

// --- Cast ----------------------------------------------------------------------------------

mlCGOperator_Cast::mlCGOperator_Cast() : mlCGOperator(CG_OP_CAST, 1, 1), targetType_(PARAM_TYPE_FP32) {}

mlReturnCode mlCGOperator_Cast::PrepareNodeParameters(mlParameterTree& tree, int32_t targetType) {
  static const char* const kFunction = "mlCGOperator_Cast::PrepareNodeParameters";
  // FP32 is what the tree reader assumes without a key, so it is left out and needs no name
  // lookup.
  if (targetType == PARAM_TYPE_FP32) return ZORVA_OK;
  const char* name = ParameterTypeName(targetType);
  // The name is tested for null because it is stored below. The numeric test mirrors the one in
  // ReadFromParameterTree, so no type is written that the reader would refuse.
  if (name == nullptr || !ParameterTypeIsNumeric(targetType)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, nullptr);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!AddStringAttribute(tree, "targetType", name)) return AddFailed(kFunction, nullptr);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Cast::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                        mlTensorDimsList& outputDims) {
  return CopyFirstInputDims(inputDims, outputDims);
}

mlReturnCode mlCGOperator_Cast::ReadFromONNXparameters(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_Cast::ReadFromONNXparameters";
  // -1 stands for "absent", so a node that really stores -1 gets the same message as one without
  // the key.
  const int64_t to = tree.GetValue_int64("to", -1, nullptr);
  if (to == -1) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "ONNX 'Cast' operator node has no target data type.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The range is tested before narrowing because a wide value could otherwise wrap to a valid
  // code: 4294967297 would become 1, the ONNX number for FLOAT. Out-of-range values become 0 and
  // go through the numeric test below like any other code.
  const int32_t code = to >= INT32_MIN && to <= INT32_MAX ? OnnxTypeToDataType(static_cast<int32_t>(to)) : 0;
  if (!ParameterTypeIsNumeric(code)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                 "ONNX 'Cast' operator node has invalid target data type.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Assigned only after both tests, so a refused node leaves the previous target type in place.
  targetType_ = code;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Cast::WriteToONNXparameters(mlParameterTree& tree) const {
  static const char* const kFunction = "mlCGOperator_Cast::WriteToONNXparameters";
  // A negative result means the type has no ONNX counterpart. This is settled before the add, so
  // nothing is written on refusal.
  const int32_t onnxType = DataTypeToOnnxType(targetType_);
  if (onnxType < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (!AddInt64Attribute(tree, "to", onnxType)) return AddFailed(kFunction, this);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Cast::ReadFromParameterTree(const mlParameterTree& tree) {
  const char* text = tree.GetString("targetType");
  // Resets the type instead of keeping it, matching the writer, which omits the key for FP32.
  if (text == nullptr) {
    targetType_ = PARAM_TYPE_FP32;
    return ZORVA_OK;
  }
  const int32_t code = ParameterTypeFromName(text);
  // One test covers both unknown names and known names of non-numeric types. The field is set only
  // after it, so a refusal leaves the type as it was.
  if (!ParameterTypeIsNumeric(code)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlCGOperator_Cast::ReadFromParameterTree", this,
                 "Unrecognized target data type '%s' found in Cast operator node.", text);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  targetType_ = code;
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Cast::WriteToParameterTree(mlParameterTree& tree) const {
  return PrepareNodeParameters(tree, targetType_);
}

// --- Scaler --------------------------------------------------------------------------------

mlCGOperator_Scaler::mlCGOperator_Scaler() : mlCGOperator(CG_OP_SCALER, 1, 1) {}

mlReturnCode mlCGOperator_Scaler::PrepareNodeParameters(mlParameterTree& tree, const mlVector<double>& scalings,
                                                        const mlVector<double>& offsets) {
  static const char* const kFunction = "mlCGOperator_Scaler::PrepareNodeParameters";
  // Lengths 3 and 2 are refused, and so are 0 and 0, which means a newly constructed Scaler cannot
  // be written in tree form until it has been read. Testing before the first add keeps a refused
  // call from leaving one array behind.
  if (scalings.Count() != offsets.Count() || scalings.Count() == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, nullptr);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!AddFP64ArrayAttribute(tree, "scalings", scalings) || !AddFP64ArrayAttribute(tree, "offsets", offsets)) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Scaler::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                          mlTensorDimsList& outputDims) {
  return CopyFirstInputDims(inputDims, outputDims);
}

mlReturnCode mlCGOperator_Scaler::ReadFromONNXparameters(const mlParameterTree& tree) {
  // The two forms differ only in this table: the keys, the messages and the array reader. The ONNX
  // reader accepts any numeric element type and converts to double, so the FP32 arrays written by
  // WriteToONNXparameters can be read back. Being static const, the table is built once.
  static const ArrayForm kOnnx = {"mlCGOperator_Scaler::ReadFromONNXparameters",
                                  &ReadArrayParameter_FP64Any,
                                  "offset",
                                  "scale",
                                  "ONNX 'Scaler' operator node has invalid offset data.",
                                  "ONNX 'Scaler' operator node has invalid scale data.",
                                  "ONNX 'Scaler' operator node has invalid data."};
  return _ReadArrays(tree, kOnnx);
}

mlReturnCode mlCGOperator_Scaler::WriteToONNXparameters(mlParameterTree& tree) const {
  // The values are held as doubles but stored as FP32, so a trip through ONNX keeps only about
  // seven significant digits.
  if (!AddFP32ArrayAttribute(tree, "offset", offsets_) || !AddFP32ArrayAttribute(tree, "scale", scalings_)) {
    return AddFailed("mlCGOperator_Scaler::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Scaler::ReadFromParameterTree(const mlParameterTree& tree) {
  // The order of the members must follow ArrayForm: offset before scale for both keys and
  // messages. Swapped keys would exchange the two arrays without any error, as their lengths still
  // match.
  static const ArrayForm kTree = {"mlCGOperator_Scaler::ReadFromParameterTree",
                                  &ReadArrayParameter_FP64,
                                  "offsets",
                                  "scalings",
                                  "Invalid Scaler operator offset data.",
                                  "Invalid Scaler operator scaling data.",
                                  "Scaler operator node has invalid data."};
  return _ReadArrays(tree, kTree);
}

// Reads straight into the fields, offsets first. A refusal can therefore leave new offsets beside
// old scalings, so the arrays must not be used after a result of 13.
mlReturnCode mlCGOperator_Scaler::_ReadArrays(const mlParameterTree& tree, const ArrayForm& form) {
  // The null last argument supplies no fallback array, so a missing key is a refusal and not an
  // empty array.
  if (!form.read(tree, form.offsetKey, offsets_, nullptr)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, form.function, this, "%s", form.offsetMessage);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!form.read(tree, form.scaleKey, scalings_, nullptr)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, form.function, this, "%s", form.scaleMessage);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Offsets and scalings are paired by index, so 3 offsets with 2 scalings cannot be applied.
  if (offsets_.Count() != scalings_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, form.function, this, "%s", form.lengthMessage);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_Scaler::WriteToParameterTree(mlParameterTree& tree) const {
  // Scalings come first in the parameter list although the readers handle offsets first. Both are
  // vectors of double, so the compiler would not notice a swap.
  return PrepareNodeParameters(tree, scalings_, offsets_);
}

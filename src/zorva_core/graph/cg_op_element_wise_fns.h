// cg_op_element_wise_fns.h - operators whose output has the shape of their
// (first) input: the attribute-less unary functions, LogSoftmax and SoftMax,
// Add, Sub and Mul, Cast and the ONNX-ML Scaler.
//
// Every one gives its single output a copy of the dimensions of input 0
// (the second operand of Add, Sub and Mul is not examined). Attribute keys
// (tree form / ONNX form):
//   LogSoftmax, SoftMax  "axis" INT64 / "axis" INT64, written when not 0
//   Add, Sub, Mul        "broadcast" BOOL true / "broadcast" INT64 1, when set
//   Cast                 "targetType" STRING type name, when not FP32 /
//                        "to" INT64 ONNX element type, always
//   Scaler               "scalings", "offsets" FP64 arrays /
//                        "scale", "offset" FP32 arrays
// The Scaler computes y[i] = (x[i] - offsets[i]) * scalings[i].
//
// Writers log failed adds with an empty message and answer 15; readers log
// each refusal with its message and answer 13.
#ifndef ZORVA_CORE_GRAPH_CG_OP_ELEMENT_WISE_FNS_H
#define ZORVA_CORE_GRAPH_CG_OP_ELEMENT_WISE_FNS_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/graph/cg_operator.h"

// Abs, Cos, Exp, Identity, Relu, Sigmoid, Sign, Sin, SoftPlus, SoftSign,
// Sqrt, Tanh: one input, one output, no attributes.
class mlCGOperator__ElementWiseUnaryFn final : public mlCGOperator__WithoutAttributes {
 public:
  explicit mlCGOperator__ElementWiseUnaryFn(int32_t type);

  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  bool HasAttributes() const override { return false; }
};

// The axis shared by LogSoftmax and SoftMax (default 0; never negative).
class mlCGOperator__SoftMaxAxisFn : public mlCGOperator {
 public:
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "axis" as an integer; a value of at least 0 becomes the axis (one
  // beyond 32 bits saturates), an absent, other-typed or negative one gives
  // 0. Always 0.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // "axis" (default 0, saturated as above); a negative value leaves the
  // axis. Always 0.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return axis_ != 0; }

  int32_t GetAxis() const { return axis_; }
  void SetAxis(int32_t axis) { axis_ = axis; }

 protected:
  mlCGOperator__SoftMaxAxisFn(int32_t type, const char* onnxWriterName);
  // Nothing for axis 0, else "axis" INT64; 15 (logged under `function`)
  // when the add fails.
  static mlReturnCode _WriteAxis(mlParameterTree& tree, int32_t axis, const char* function);

 private:
  int32_t axis_;
  const char* onnxWriterName_;
};

class mlCGOperator_LogSoftMax final : public mlCGOperator__SoftMaxAxisFn {
 public:
  mlCGOperator_LogSoftMax();
  // Nothing for axis 0, else "axis" INT64; 15 when the add fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t axis);
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
};

class mlCGOperator_SoftMax final : public mlCGOperator__SoftMaxAxisFn {
 public:
  mlCGOperator_SoftMax();
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
};

// Add, Sub, Mul: two inputs, one output, the broadcast flag (default false).
class mlCGOperator__ElementWiseBinaryFn final : public mlCGOperator {
 public:
  explicit mlCGOperator__ElementWiseBinaryFn(int32_t type);

  // Nothing when false, else "broadcast" BOOL true; 15 when the add fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, bool broadcast);

  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "broadcast" read as an integer, the current flag as default. Always 0.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "broadcast" from a BOOL scalar or one-element array, else false. Always 0.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return broadcast_; }

  bool GetBroadcast() const { return broadcast_; }
  void SetBroadcast(bool broadcast) { broadcast_ = broadcast; }

 private:
  bool broadcast_;
};

// Cast to a parameter type code (default 7, FP32).
class mlCGOperator_Cast final : public mlCGOperator {
 public:
  mlCGOperator_Cast();

  // Nothing for FP32; 13 (empty message) for a type without name or not
  // numeric; else "targetType" STRING with the type's name (15 when the add
  // fails).
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t targetType);

  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "to": absent, -1 or not a numeric ONNX element type gives 13.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // "to" INT64 always (the ONNX reader requires it); 27 for a type without
  // ONNX element type.
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "targetType" STRING scalar (any case): a numeric type's name is taken,
  // any other text gives 13; absent or not a STRING scalar gives FP32.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return targetType_ != PARAM_TYPE_FP32; }

  int32_t GetTargetType() const { return targetType_; }
  void SetTargetType(int32_t type) { targetType_ = type; }

 private:
  int32_t targetType_;
};

// The ONNX-ML Scaler: per-element scalings and subtractive offsets of the
// same non-zero length once read (both empty by default).
class mlCGOperator_Scaler final : public mlCGOperator {
 public:
  mlCGOperator_Scaler();

  // 13 (empty message) when the arrays differ in length or are empty, with
  // nothing written; else "scalings" then "offsets" FP64 arrays (15 when an
  // add fails).
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, const mlVector<double>& scalings,
                                            const mlVector<double>& offsets);

  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "offset" and "scale": arrays of any numeric type, converted to double;
  // 13 when either is missing or they differ in length.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // "offset" then "scale", FP32 arrays.
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "offsets" and "scalings": FP64 arrays (or scalars); 13 when either is
  // missing or they differ in length.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return true; }

  const mlVector<double>& GetScalings() const { return scalings_; }
  const mlVector<double>& GetOffsets() const { return offsets_; }

 private:
  // The keys, the array reader and the refusal messages of one form.
  struct ArrayForm {
    const char* function;
    bool (*read)(const mlParameterTree&, const char*, mlVector<double>&, const mlVector<double>*);
    const char* offsetKey;
    const char* scaleKey;
    const char* offsetMessage;
    const char* scaleMessage;
    const char* lengthMessage;
  };
  mlReturnCode _ReadArrays(const mlParameterTree& tree, const ArrayForm& form);

  mlVector<double> scalings_;
  mlVector<double> offsets_;
};

#endif  // ZORVA_CORE_GRAPH_CG_OP_ELEMENT_WISE_FNS_H

// cg_op_reshapings.h - operators that change only the shape of tensors:
// Flatten, Transpose, Reshape and FeatureVectorizer.
//
// Attribute keys (tree form / ONNX form):
//   Flatten    "flattenAxis" INT64, when not 1 / "axis" INT64, when not 1
//   Transpose  "numReorders" INT64 and "reorderIdx" INT32 array / "perm" INT64 array
//   Reshape    "numNewDims" INT64 and "newDims" INT64 array / "shape" INT64 array
// FeatureVectorizer has none; its input count comes from the "num_inputs"
// parameter the graph hands its factory.
//
// Writers log failed adds with an empty message and answer 15; readers and
// dimension rules log each refusal with its message.
#ifndef ZORVA_CORE_GRAPH_CG_OP_RESHAPINGS_H
#define ZORVA_CORE_GRAPH_CG_OP_RESHAPINGS_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/graph/cg_operator.h"

// Flattens the input into one dimension (axis 1 only, default 1).
class mlCGOperator_Flatten final : public mlCGOperator {
 public:
  mlCGOperator_Flatten();

  // Nothing for axis 1, else "flattenAxis" INT64; 15 when the add fails.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t axis);

  // 13 for an axis outside [-r, r], 9 for any axis but 1; else the product
  // of all input dimensions as the one output dimension.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return axis_ != 1; }

  int32_t GetAxis() const { return axis_; }
  void SetAxis(int32_t axis) { axis_ = axis; }

 private:
  int32_t axis_;
};

// Permutes the input dimensions; an empty permutation means the reversed
// order, resolved (and kept) when the dimensions are computed.
class mlCGOperator_Transpose final : public mlCGOperator {
 public:
  mlCGOperator_Transpose();

  // 26 for an empty permutation; else "numReorders" then "reorderIdx"
  // (15 when an add fails).
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, const mlVector<int32_t>& permutation);

  // Entries outside [0, r) are dropped with a warning; 13 when fewer than r
  // entries are given or remain.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "perm": absent leaves the permutation empty; empty, not INT64 or with a
  // negative value gives 13.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // "perm" INT64 array; nothing for an empty permutation.
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "numReorders" > 0 and "reorderIdx" INT32 of exactly that many values,
  // else 13; a negative index gives 27.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // A permutation other than the reversed order of its own length.
  bool HasAttributes() const override;

  const mlVector<int32_t>& GetPermutation() const { return permutation_; }
  void SetPermutation(const mlVector<int32_t>& permutation) { permutation_ = permutation; }

 private:
  mlVector<int32_t> permutation_;
};

// Gives the input new dimensions of the same element count.
class mlCGOperator_Reshape final : public mlCGOperator {
 public:
  mlCGOperator_Reshape();

  // 26 for empty dimensions; else "numNewDims" then "newDims" (15 when an
  // add fails).
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, const mlVector<int32_t>& newDims);

  // 13 without new dimensions or when the element counts differ.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  // "shape" INT64 array; negative entries are dropped (not inferred); 13
  // when absent, empty, of another type or when a kept entry is 0.
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  // "numNewDims" > 0 and "newDims" INT64 of exactly that many values, each
  // within 32 bits and none 0, else 13.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return true; }

  const mlVector<int32_t>& GetNewDims() const { return newDims_; }
  void SetNewDims(const mlVector<int32_t>& newDims) { newDims_ = newDims; }

 private:
  mlVector<int32_t> newDims_;
};

// Concatenates n feature vectors ([d] or [1, d]) into one [1, sum].
class mlCGOperator_FeatureVectorizer final : public mlCGOperator__WithoutAttributes {
 public:
  explicit mlCGOperator_FeatureVectorizer(int32_t numInputs);

  // 9 for a two-dimensional input whose first dimension is not 1, 13 for
  // any other shape or a sum that is not positive.
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  bool HasAttributes() const override { return false; }
};

// The registry's factory: "num_inputs" (an integer from 1 to 2^31 - 1) must
// be in the tree; null otherwise or when memory cannot be had.
mlCGOperator* CreateCGOperator_FeatureVectorizer(const mlParameterTree* tree);

#endif  // ZORVA_CORE_GRAPH_CG_OP_RESHAPINGS_H

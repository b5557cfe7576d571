// cg_op_svm.h - the SVMClassifier and SVMRegressor graph operators.
//
// Both hold, in the shared second base mlCGOperator__SVM, a kernel (type,
// gamma, coef0, degree), a post transform, the support vectors
// (numSupportVectors x inputDim values, one vector after the other), the
// coefficients and rho. The classifier adds the support vectors per class,
// the class labels and the optional pairwise probabilities; the regressor
// the one-class flag. The SVM engine's export writes a node's attributes
// through the static PrepareNodeParameters functions.
//
// Attribute keys (tree form / ONNX form as written; the ONNX readers take
// the plain names, without "#onnx::vectype"):
//   coefficients, rho, supportVectors  FP64 arrays /
//                      "coefficients#onnx::vectype", "rho#onnx::vectype",
//                      "support_vectors#onnx::vectype" FP32 arrays
//   inputDim, numSupportVectors  INT64 / not stored (derived), except the
//                      regressor's "n_supports" INT64
//   gamma, coef0, degree  FP64, FP64, INT64 / "kernel_params" FP32 [3]
//   kernelType, postTransform  STRING / "kernel_type", "post_transform"
//   classifier: vectorsPerClass INT32 array, classlabelsInts INT64 array,
//               probA, probB FP64 arrays (optional) /
//               "vectors_per_class#onnx::vectype", "classlabels_ints#onnx::vectype"
//               INT64 arrays, "prob_a#onnx::vectype", "prob_b#onnx::vectype" FP32
//   regressor:  oneClassSVM BOOL / "one_class" INT64 0 or 1
// Every reader first resets the operator to its defaults, and every reader
// ends with the operator's consistency check, so an operator read from a
// tree always describes a whole model: sizes positive, the support vectors
// numSupportVectors x inputDim values, the coefficients and rho of the
// class count. Readers refuse with 13 and a message; writers answer 15 for
// a failed add (empty message) and 27 for data that does not fit.
#ifndef ZORVA_CORE_GRAPH_CG_OP_SVM_H
#define ZORVA_CORE_GRAPH_CG_OP_SVM_H

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/graph/cg_operator.h"

// Kernel types (0 is invalid) and post transforms (0 is invalid).
enum mlSvmKernelType : int32_t {
  SVM_KERNEL_LINEAR = 1,
  SVM_KERNEL_POLY = 2,
  SVM_KERNEL_RBF = 3,
  SVM_KERNEL_SIGMOID = 4,
};
enum mlSvmPostTransform : int32_t {
  SVM_POST_TRANSFORM_NONE = 1,
  SVM_POST_TRANSFORM_SOFTMAX = 2,
  SVM_POST_TRANSFORM_LOGISTIC = 3,
  SVM_POST_TRANSFORM_SOFTMAX_ZERO = 4,
  SVM_POST_TRANSFORM_PROBIT = 5,
};

// "LINEAR", "POLY", "RBF", "SIGMOID" and "NONE", "SOFTMAX", "LOGISTIC",
// "SOFTMAX_ZERO", "PROBIT" read ignoring ASCII case; 0 for null or any
// other text.
int32_t ParseSvmKernelType(const char* text);
int32_t ParseSvmPostTransform(const char* text);
// The texts of valid codes, null otherwise.
const char* SvmKernelTypeText(int32_t code);
const char* SvmPostTransformText(int32_t code);

// The model data the two SVM operators share.
class mlCGOperator__SVM {
 public:
  virtual ~mlCGOperator__SVM();
  // 0 when the fields describe a whole model (13 with a message otherwise).
  virtual mlReturnCode _ConsistencyCheck() const = 0;

  // Writes the shared attributes in the tree form: 27 (empty message) for
  // a kernel type outside 1..4, a post transform outside 1..5 or a size
  // that is not positive; 15 for an empty array or a failed add.
  static mlReturnCode _PrepareNodeParameters(mlParameterTree& tree, int32_t inputDim, int32_t numSupportVectors,
                                             int32_t kernelType, double gamma, double coef0, int32_t degree,
                                             int32_t postTransform, const mlVector<double>& supportVectors,
                                             const mlVector<double>& coefficients, const mlVector<double>& rho);

  int32_t GetInputDim() const { return inputDim_; }
  int32_t GetNumSupportVectors() const { return numSupportVectors_; }
  int32_t GetKernelType() const { return kernelType_; }
  double GetGamma() const { return gamma_; }
  double GetCoef0() const { return coef0_; }
  int32_t GetDegree() const { return degree_; }
  int32_t GetPostTransform() const { return postTransform_; }
  const mlVector<double>& GetSupportVectors() const { return supportVectors_; }
  const mlVector<double>& GetCoefficients() const { return coefficients_; }
  const mlVector<double>& GetRho() const { return rho_; }

 protected:
  // The defaults: sizes 0, linear kernel, no post transform, no arrays.
  mlCGOperator__SVM();
  void _ResetSVM();
  // The shared part of the tree form / ONNX form (inputDim and
  // numSupportVectors of the ONNX form are left to the derived readers).
  mlReturnCode _ReadFromParameterTree(const mlParameterTree& tree);
  mlReturnCode _ReadFromONNXparameters(const mlParameterTree& tree);
  // The consistency check (27 "Data in ONNX SVM node is currupted."), then
  // the shared attributes.
  mlReturnCode _WriteToParameterTree(mlParameterTree& tree) const;
  mlReturnCode _WriteToONNXparameters(mlParameterTree& tree) const;
  // Sizes positive and the support vectors numSupportVectors x inputDim
  // values: the check both consistency checks start their vector test with.
  bool _SupportVectorsFit() const;

  int32_t inputDim_;
  int32_t numSupportVectors_;
  int32_t kernelType_;
  double gamma_;
  double coef0_;
  int32_t degree_;
  int32_t postTransform_;
  mlVector<double> supportVectors_;
  mlVector<double> coefficients_;
  mlVector<double> rho_;
};

// SVMClassifier: one input; outputs the labels [1] and the scores [1, k].
class mlCGOperator_SVM_Classifier final : public mlCGOperator, public mlCGOperator__SVM {
 public:
  mlCGOperator_SVM_Classifier();
  ~mlCGOperator_SVM_Classifier() override;

  // The shared attributes, then "vectorsPerClass" and "classlabelsInts"
  // (15 when empty) and, when probA is given, "probA" and "probB": 27 for
  // probA without probB or arrays of different lengths; nothing for an
  // empty probA.
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t inputDim, int32_t numSupportVectors,
                                            int32_t kernelType, double gamma, double coef0, int32_t degree,
                                            int32_t postTransform, const mlVector<double>& supportVectors,
                                            const mlVector<double>& coefficients, const mlVector<double>& rho,
                                            const mlVector<int32_t>& vectorsPerClass,
                                            const mlVector<int64_t>& classLabels, const mlVector<double>* probA,
                                            const mlVector<double>* probB);

  // The product of the input's dimensions must be inputDim (else 13).
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return true; }
  // Classes from the rho count, labels, per-class counts, vectors,
  // kernel, post transform, coefficients, probabilities.
  mlReturnCode _ConsistencyCheck() const override;

  const mlVector<int32_t>& GetVectorsPerClass() const { return vectorsPerClass_; }
  const mlVector<int64_t>& GetClassLabels() const { return classLabels_; }
  const mlVector<double>& GetProbA() const { return probA_; }
  const mlVector<double>& GetProbB() const { return probB_; }

 private:
  void _Reset();

  mlVector<int32_t> vectorsPerClass_;
  mlVector<int64_t> classLabels_;
  mlVector<double> probA_;
  mlVector<double> probB_;
};

// SVMRegressor (also one-class): one input, one output [1].
class mlCGOperator_SVM_Regressor final : public mlCGOperator, public mlCGOperator__SVM {
 public:
  mlCGOperator_SVM_Regressor();
  ~mlCGOperator_SVM_Regressor() override;

  // The shared attributes, then "oneClassSVM".
  static mlReturnCode PrepareNodeParameters(mlParameterTree& tree, int32_t inputDim, int32_t numSupportVectors,
                                            int32_t kernelType, double gamma, double coef0, int32_t degree,
                                            int32_t postTransform, const mlVector<double>& supportVectors,
                                            const mlVector<double>& coefficients, const mlVector<double>& rho,
                                            bool oneClassSVM);

  // The product of the input's dimensions must be inputDim (else 13).
  mlReturnCode _ComputeOutputDimension(const mlTensorDimsList& inputDims, mlTensorDimsList& outputDims) override;
  mlReturnCode ReadFromONNXparameters(const mlParameterTree& tree) override;
  // The consistency check first (27), then the shared attributes,
  // "one_class" and "n_supports".
  mlReturnCode WriteToONNXparameters(mlParameterTree& tree) const override;
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // PrepareNodeParameters with the operator's fields (no consistency check).
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  bool HasAttributes() const override { return true; }
  // Vectors, kernel, post transform, and the coefficients of the class
  // count the rho values give.
  mlReturnCode _ConsistencyCheck() const override;

  bool IsOneClassSVM() const { return oneClassSVM_ != 0; }

 private:
  uint8_t oneClassSVM_;
};

// The registry's factories: a new operator with its defaults, or null when
// memory cannot be had; the caller owns it.
mlCGOperator* CreateCGOperator_SVMClassifier(const mlParameterTree* tree);
mlCGOperator* CreateCGOperator_SVMRegressor(const mlParameterTree* tree);

#endif  // ZORVA_CORE_GRAPH_CG_OP_SVM_H

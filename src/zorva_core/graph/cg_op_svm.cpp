// cg_op_svm.cpp - the SVMClassifier and SVMRegressor operators: attribute forms, consistency checks, dimensions.
#include "zorva_core/graph/cg_op_svm.h"

#include <cmath>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/cg_operator_support.h"

namespace {

// Codes are positions in this table plus one, so "RBF" at index 2 is code 3. The order must stay
// as it is, and the bound 4 in ParseSvmKernelType and SvmKernelTypeText must grow with the table.
const char* const kKernelTexts[] = {"LINEAR", "POLY", "RBF", "SIGMOID"};
// Same scheme as the kernel texts: index plus one is the code, and the bound 5 in the parse and
// text functions is the length of this table.
const char* const kPostTransformTexts[] = {"NONE", "SOFTMAX", "LOGISTIC", "SOFTMAX_ZERO", "PROBIT"};
// Shared by the tree writer and the ONNX writer: an operator that fails its own check gives the
// same text whichever form was being written.
const char kCorrupted[] = "Data in ONNX SVM node is currupted.";
// Held as a 64-bit value so that comparisons with it, and its negation, are done in 64 bits.
constexpr int64_t kMaxInt32 = 0x7FFFFFFF;

using zorva::cg::AddFailed;
using zorva::cg::ReadBoolAttribute;

// Logged at the caller's line: several checks share one message.
mlReturnCode Refuse(mlReturnCode code, const char* function, const void* instance, const char* message,
                    int32_t line = __builtin_LINE()) {
  // The message is an argument to "%s", not the format itself, so a percent sign in it would print
  // as is. Handing the code back lets a caller log and return in one statement.
  mlLog_Printf(ML_LOG_LEVEL_ERROR, code, function, ML_LOG_SOURCE_FILE, line, instance, "%s", message);
  return code;
}

// A count read from a tree as a positive 32-bit value, or 0.
int32_t PositiveInt32(int64_t value) { return value > 0 && value <= kMaxInt32 ? static_cast<int32_t>(value) : 0; }

// The nearest integer, halves away from zero (std::round).
int64_t Nearest(double value) { return static_cast<int64_t>(std::round(value)); }

// A double cut toward zero to an int32; values without one (NaN, out of
// range) give the integer-indefinite value, as the processor's truncation.
int32_t CutToInt32(double value) {
  // Both bounds lie one past the int32 range and are exclusive, because the cut drops the
  // fraction: 2147483647.5 still gives 2147483647, and -2147483648.5 gives -2147483648. NaN fails
  // both comparisons and takes the fallback.
  return value > -2147483649.0 && value < 2147483648.0 ? static_cast<int32_t>(value) : INT32_MIN;
}

// The classes a classifier's rho values stand for: the c with
// c (c - 1) / 2 pairs.
int64_t ClassesOfPairs(uint64_t pairs) { return Nearest((std::sqrt(8.0 * double(pairs) + 1.0) + 1.0) / 2.0); }

// The input dimension both operators take: the product of the input
// tensor's dimensions (64-bit, so a large product is unequal, not wrapped).
mlReturnCode CheckInputProduct(const mlTensorDimsList& inputDims, int32_t inputDim, const char* function,
                               const void* instance, const char* message, int32_t line = __builtin_LINE()) {
  // Starting from 1 means a tensor with no dimensions counts as one element and matches an input
  // dimension of 1. Dimensions [1, 3, 4] give 12.
  int64_t product = 1;
  for (int32_t d : inputDims[0]) {
    product *= d;
    // Stopping as soon as the product leaves the 32-bit range keeps the next multiplication from
    // overflowing 64 bits. The value left behind cannot equal a 32-bit inputDim, so the comparison
    // below refuses it.
    if (product > kMaxInt32 || product < -kMaxInt32) break;
  }
  // The line is passed on explicitly; otherwise the log would name this helper rather than the
  // operator method that called it.
  if (product != inputDim) return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, function, instance, message, line);
  return ZORVA_OK;
}

mlTensorDims Dims1(int32_t a) { return mlTensorDims(1, a); }
mlTensorDims Dims2(int32_t a, int32_t b) {
  mlTensorDims d(2);
  d[0] = a;
  d[1] = b;
  return d;
}

}  // namespace

// Gives 1 to 4 for a known text, compared without regard to case, and 0 for an unknown or null
// one. The null test sits in the loop condition, so a null text is never compared. The readers
// take 0 as the sign of an invalid attribute.
int32_t ParseSvmKernelType(const char* text) {
  for (int32_t c = 1; text != nullptr && c <= 4; ++c) {
    if (StrEqualNoCase(text, kKernelTexts[c - 1])) return c;
  }
  return 0;
}

// Works like ParseSvmKernelType over the five post-transform texts: "logistic" is found at index 2
// and gives 3, while null or an unknown text gives 0.
int32_t ParseSvmPostTransform(const char* text) {
  for (int32_t c = 1; text != nullptr && c <= 5; ++c) {
    if (StrEqualNoCase(text, kPostTransformTexts[c - 1])) return c;
  }
  return 0;
}

// The inverse of ParseSvmKernelType. Codes outside 1 to 4, including the parser's 0, give null,
// which the consistency checks and writers use as their test for a valid code.
const char* SvmKernelTypeText(int32_t code) { return code >= 1 && code <= 4 ? kKernelTexts[code - 1] : nullptr; }
const char* SvmPostTransformText(int32_t code) {
  return code >= 1 && code <= 5 ? kPostTransformTexts[code - 1] : nullptr;
}

// --- The shared model data -------------------------------------------------------------------

mlCGOperator__SVM::mlCGOperator__SVM() { _ResetSVM(); }

mlCGOperator__SVM::~mlCGOperator__SVM() {}

// The constructor and both shared readers start here, so a second read does not mix with the
// values of the first. With both sizes at 0, _SupportVectorsFit is false, so an operator in this
// state fails its consistency check.
void mlCGOperator__SVM::_ResetSVM() {
  inputDim_ = 0;
  numSupportVectors_ = 0;
  kernelType_ = SVM_KERNEL_LINEAR;
  gamma_ = 0.0;
  coef0_ = 0.0;
  degree_ = 0;
  postTransform_ = SVM_POST_TRANSFORM_NONE;
  supportVectors_.Clear();
  coefficients_.Clear();
  rho_.Clear();
}

bool mlCGOperator__SVM::_SupportVectorsFit() const {
  // The signs are tested first because a negative size converted to uint64_t would become a huge
  // number. Two positive 32-bit values multiply without overflow in 64 bits. For example, 3
  // vectors of dimension 4 need exactly 12 stored values.
  return inputDim_ > 0 && numSupportVectors_ > 0 &&
         uint64_t(numSupportVectors_) * uint64_t(inputDim_) == supportVectors_.Count();
}

// Works on its arguments alone and logs without an instance, so attributes can be built from loose
// values as well as from an operator's fields. It tests the two codes and the two sizes but does
// not compare array lengths; _WriteToParameterTree runs _ConsistencyCheck for that before it calls
// this.
mlReturnCode mlCGOperator__SVM::_PrepareNodeParameters(mlParameterTree& tree, int32_t inputDim,
                                                       int32_t numSupportVectors, int32_t kernelType, double gamma,
                                                       double coef0, int32_t degree, int32_t postTransform,
                                                       const mlVector<double>& supportVectors,
                                                       const mlVector<double>& coefficients,
                                                       const mlVector<double>& rho) {
  static const char* const kFunction = "mlCGOperator__SVM::_PrepareNodeParameters";
  // Looking up the texts doubles as the range check of the codes. It comes before the first add,
  // so a call refused here leaves the tree as it was.
  if (SvmKernelTypeText(kernelType) == nullptr || SvmPostTransformText(postTransform) == nullptr || inputDim <= 0 ||
      numSupportVectors <= 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The chain stops at the first add that fails, and nothing here takes back the attributes added
  // before it, so a tree from a failed call may be partly filled. Kernel and post transform are
  // stored as texts, which keeps the numeric codes out of the tree.
  if (!AddFP64ArrayAttribute(tree, "coefficients", coefficients) || !AddFP64ArrayAttribute(tree, "rho", rho) ||
      !AddFP64ArrayAttribute(tree, "supportVectors", supportVectors) ||
      !AddInt64Attribute(tree, "inputDim", inputDim) ||
      !AddInt64Attribute(tree, "numSupportVectors", numSupportVectors) || !AddFP64Attribute(tree, "gamma", gamma) ||
      !AddFP64Attribute(tree, "coef0", coef0) || !AddInt64Attribute(tree, "degree", degree) ||
      !AddStringAttribute(tree, "kernelType", SvmKernelTypeText(kernelType)) ||
      !AddStringAttribute(tree, "postTransform", SvmPostTransformText(postTransform))) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

// Reads and checks one group at a time and returns at the first refusal. Fields read up to that
// point keep their values, so the operator should not be used after a failed read. The derived
// readers add their own attributes and then run the full consistency check.
mlReturnCode mlCGOperator__SVM::_ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator__SVM::_ReadFromParameterTree";
  _ResetSVM();
  kernelType_ = ParseSvmKernelType(tree.GetString("kernelType"));
  if (kernelType_ == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid kernel type specified in computational graph SVM node.");
  }
  postTransform_ = ParseSvmPostTransform(tree.GetString("postTransform"));
  if (postTransform_ == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid post transform specified in computational graph SVM node.");
  }
  // Sizes are positive and fit the 32-bit fields: the checks multiply them.
  inputDim_ = PositiveInt32(tree.GetValue_int64("inputDim", 0, nullptr));
  numSupportVectors_ = PositiveInt32(tree.GetValue_int64("numSupportVectors", 0, nullptr));
  // PositiveInt32 turns a negative size, or one too large such as 2147483648, into 0, and 0 is
  // also the fallback passed for the lookup, so this one test covers these cases. It also guards
  // the division by inputDim_ further down.
  if (inputDim_ == 0 || numSupportVectors_ == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid input dimension specified in computational graph SVM node.");
  }
  // These scalars have a fallback of 0 and no refusal of their own, unlike the codes, sizes and
  // arrays around them.
  gamma_ = tree.GetValue_fp64("gamma", 0.0, nullptr);
  coef0_ = tree.GetValue_fp64("coef0", 0.0, nullptr);
  degree_ = static_cast<int32_t>(tree.GetValue_int64("degree", 0, nullptr));
  if (!ReadArrayParameter_FP64(tree, "coefficients", coefficients_, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid coefficients specified in computational SVM node.");
  }
  if (!ReadArrayParameter_FP64(tree, "rho", rho_, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid rho values specified in computational SVM node.");
  }
  if (!ReadArrayParameter_FP64(tree, "supportVectors", supportVectors_, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid support vectors specified in computational SVM node.");
  }
  // Both halves are needed. With dimension 4 and 3 vectors, 13 values still divide to 3, and it is
  // the remainder of 1 that gives the mismatch away.
  if (supportVectors_.Count() % uint64_t(inputDim_) != 0 ||
      supportVectors_.Count() / uint64_t(inputDim_) != uint64_t(numSupportVectors_)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Support vectors do not match to input dimension specified in computational SVM node.");
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__SVM::_WriteToParameterTree(mlParameterTree& tree) const {
  // The check is the concrete operator's own, and it logs the precise reason first. This method
  // then logs the general message and answers with the corrupted-data code instead of the check's
  // invalid-parameters code, so one failure leaves two log entries.
  if (_ConsistencyCheck() != ZORVA_OK) {
    return Refuse(ZORVA_ERROR_CURRUPTED_DATA, "mlCGOperator__SVM::_WriteToParameterTree", this, kCorrupted);
  }
  return _PrepareNodeParameters(tree, inputDim_, numSupportVectors_, kernelType_, gamma_, coef0_, degree_,
                                postTransform_, supportVectors_, coefficients_, rho_);
}

// Fills the shared fields except inputDim_ and numSupportVectors_, which stay 0 from the reset.
// The ONNX form is read without an input dimension, so the derived readers must work out both
// sizes before they run _ConsistencyCheck.
mlReturnCode mlCGOperator__SVM::_ReadFromONNXparameters(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator__SVM::_ReadFromONNXparameters";
  _ResetSVM();
  if (!ReadArrayParameter_FP64Any(tree, "coefficients", coefficients_, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid coefficients specified in ONNX SVM node.");
  }
  mlVector<double> kernel;
  // The three values are taken by position as gamma, coef0 and degree, so any other count is
  // refused before the indexing below.
  if (!ReadArrayParameter_FP64Any(tree, "kernel_params", kernel, nullptr) || kernel.Count() != 3) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid kernel parameters specified in ONNX SVM node.");
  }
  gamma_ = kernel[0];
  coef0_ = kernel[1];
  // The degree arrives as a floating-point value in the same array as gamma and coef0, and is cut
  // rather than rounded: 3.0 gives 3 and 2.9 gives 2.
  degree_ = CutToInt32(kernel[2]);
  kernelType_ = ParseSvmKernelType(tree.GetString("kernel_type"));
  if (kernelType_ == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid kernel type specified in ONNX SVM node.");
  }
  postTransform_ = ParseSvmPostTransform(tree.GetString("post_transform"));
  if (postTransform_ == 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid post transform specified in ONNX SVM node.");
  }
  if (!ReadArrayParameter_FP64Any(tree, "rho", rho_, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid rho parameters specified in ONNX SVM node.");
  }
  if (!ReadArrayParameter_FP64Any(tree, "support_vectors", supportVectors_, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid support vectors specified in ONNX SVM classifier.");
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator__SVM::_WriteToONNXparameters(mlParameterTree& tree) const {
  static const char* const kFunction = "mlCGOperator__SVM::_WriteToONNXparameters";
  // Checking before the first add means an inconsistent operator adds nothing to the tree.
  if (_ConsistencyCheck() != ZORVA_OK) return Refuse(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this, kCorrupted);
  const char* kernel = SvmKernelTypeText(kernelType_);
  const char* post = SvmPostTransformText(postTransform_);
  if (kernel == nullptr || post == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  mlVector<double> kernelParams(3);
  // Same positions as _ReadFromONNXparameters expects: gamma, coef0, degree.
  kernelParams[0] = gamma_;
  kernelParams[1] = coef0_;
  kernelParams[2] = degree_;
  // The ONNX form holds 32-bit floats while the fields are doubles, so writing and reading back
  // can change values slightly: 0.1 returns as about 0.1000000015. The tree form stores FP64 and
  // has no such loss.
  if (!AddFP32ArrayAttribute(tree, "coefficients#onnx::vectype", coefficients_) ||
      !AddFP32ArrayAttribute(tree, "rho#onnx::vectype", rho_) ||
      !AddFP32ArrayAttribute(tree, "support_vectors#onnx::vectype", supportVectors_) ||
      !AddFP32ArrayAttribute(tree, "kernel_params", kernelParams) || !AddStringAttribute(tree, "kernel_type", kernel) ||
      !AddStringAttribute(tree, "post_transform", post)) {
    return AddFailed(kFunction, this);
  }
  return ZORVA_OK;
}

// --- SVMClassifier ----------------------------------------------------------------------------

mlCGOperator_SVM_Classifier::mlCGOperator_SVM_Classifier() : mlCGOperator(CG_OP_SVM_CLASSIFIER, 1, 2) {}

mlCGOperator_SVM_Classifier::~mlCGOperator_SVM_Classifier() {}

// Clears the class data along with the shared data. The probability arrays matter most here: the
// readers fill them just when the attributes are present, so values left from an earlier read
// would otherwise be attached to the new model.
void mlCGOperator_SVM_Classifier::_Reset() {
  _ResetSVM();
  vectorsPerClass_.Clear();
  classLabels_.Clear();
  probA_.Clear();
  probB_.Clear();
}

mlReturnCode mlCGOperator_SVM_Classifier::PrepareNodeParameters(
    mlParameterTree& tree, int32_t inputDim, int32_t numSupportVectors, int32_t kernelType, double gamma, double coef0,
    int32_t degree, int32_t postTransform, const mlVector<double>& supportVectors, const mlVector<double>& coefficients,
    const mlVector<double>& rho, const mlVector<int32_t>& vectorsPerClass, const mlVector<int64_t>& classLabels,
    const mlVector<double>* probA, const mlVector<double>* probB) {
  static const char* const kFunction = "mlCGOperator_SVM_Classifier::PrepareNodeParameters";
  // The shared attributes go in first, and their refusal is returned unchanged; it has already
  // been logged.
  const mlReturnCode rc = _PrepareNodeParameters(tree, inputDim, numSupportVectors, kernelType, gamma, coef0, degree,
                                                 postTransform, supportVectors, coefficients, rho);
  if (rc != ZORVA_OK) return rc;
  if (!AddInt32ArrayAttribute(tree, "vectorsPerClass", vectorsPerClass) ||
      !AddInt64ArrayAttribute(tree, "classlabelsInts", classLabels)) {
    return AddFailed(kFunction, nullptr);
  }
  // A null probA means a model without probability data, and probB is then not looked at.
  if (probA == nullptr) return ZORVA_OK;
  // Once probA is given, probB must be given too, even if probA turns out to be empty; this test
  // comes before the one for emptiness.
  if (probB == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (probA->Empty()) return ZORVA_OK;
  if (probA->Count() != probB->Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, nullptr);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (!AddFP64ArrayAttribute(tree, "probA", *probA) || !AddFP64ArrayAttribute(tree, "probB", *probB)) {
    return AddFailed(kFunction, nullptr);
  }
  return ZORVA_OK;
}

// Ties the arrays to each other: the number of rho values fixes the number of classes, which in
// turn fixes the labels, the counts per class, the coefficients and the probability values. The
// readers end with this check and the shared writers begin with it, so its order also decides
// which message is logged when several things are wrong.
mlReturnCode mlCGOperator_SVM_Classifier::_ConsistencyCheck() const {
  static const char* const kFunction = "mlCGOperator_SVM_Classifier::_ConsistencyCheck";
  const uint64_t pairs = rho_.Count();
  const uint64_t labels = classLabels_.Count();
  // Solves c (c - 1) / 2 = pairs for c. Three pairs give (sqrt(25) + 1) / 2 = 3 classes. No pairs
  // give 1, so the result is at least 1 and an empty label list is refused just below.
  const int64_t classes = ClassesOfPairs(pairs);
  if (int64_t(labels) != classes) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid number of classes in ONNX SVM node.");
  }
  // Needed because the class count was rounded. Two pairs give about 2.56, rounded to 3, and three
  // labels would pass the test above, but three classes need 3 pairs, not 2. Labels are at least 1
  // here, so the unsigned subtraction cannot wrap.
  if (pairs != labels * (labels - 1) / 2) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid number of pairs in ONNX SVM node.");
  }
  // Summed in 64 bits, so large counts per class are compared with the total without wrapping.
  int64_t sum = 0;
  for (int32_t n : vectorsPerClass_) sum += n;
  if (sum != numSupportVectors_ || !_SupportVectorsFit()) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of support vectors specified in ONNX SVM node.");
  }
  if (vectorsPerClass_.Count() != labels) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Number of class labels does not match count of support vectors per class specified in ONNX SVM "
                  "node.");
  }
  if (SvmKernelTypeText(kernelType_) == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid kernel type specified in ONNX SVM node.");
  }
  if (SvmPostTransformText(postTransform_) == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid post-transformation specified in ONNX SVM node.");
  }
  // A vector has one coefficient for each class other than its own: 10 vectors and 3 classes need
  // 20. With a single class the expected number is 0.
  if (coefficients_.Count() != uint64_t(numSupportVectors_) * uint64_t(classes - 1)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of coefficients specified in ONNX SVM node.");
  }
  // Probability data is optional, but goes in pairs. If just one of the arrays is filled, this
  // test does not apply and the count comparison below refuses it.
  if (probA_.Empty() && probB_.Empty()) return ZORVA_OK;
  if (probA_.Count() != probB_.Count()) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Mismatching number of probability information specified in ONNX SVM node.");
  }
  // One value per class pair in each array, so 3 classes need 3 in probA_ and 3 in probB_.
  if (probA_.Count() != pairs) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of probability information specified in ONNX SVM node.");
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_SVM_Classifier::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                 mlTensorDimsList& outputDims) {
  const mlReturnCode rc = CheckInputProduct(inputDims, inputDim_, "mlCGOperator_SVM_Classifier::_ComputeOutputDimension",
                                            this, "Input tensor has invalid dimension for SVM classifier node.");
  if (rc != ZORVA_OK) return rc;
  // The first output has dimensions [1] and the second [1, number of classes], so a model with 3
  // classes gives [1] and [1, 3]. The counts per class supply the width; _ConsistencyCheck holds
  // their number equal to the number of labels.
  outputDims[0] = Dims1(1);
  outputDims[1] = Dims2(1, static_cast<int32_t>(vectorsPerClass_.Count()));
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_SVM_Classifier::ReadFromParameterTree(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_SVM_Classifier::ReadFromParameterTree";
  // Used for a failed read of the labels as well as of the counts, so the log line number tells
  // these cases apart.
  static const char* const kPerClass = "Invalid number of vectors per class specified in computational graph SVM classifier.";
  _Reset();
  const mlReturnCode rc = _ReadFromParameterTree(tree);
  if (rc != ZORVA_OK) return rc;
  if (!ReadArrayParameter_INT64(tree, "classlabelsInts", classLabels_, nullptr)) {
    classLabels_.Clear();
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
  }
  // The two lists run in parallel, one count per label, so their lengths must agree.
  if (!ReadIntListParameter(tree, "vectorsPerClass", vectorsPerClass_, nullptr) ||
      vectorsPerClass_.Count() != classLabels_.Count()) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
  }
  int64_t sum = 0;
  for (int32_t n : vectorsPerClass_) {
    // The sum alone would not catch a negative count: 5 and -2 add up to 3 and would match a model
    // with 3 support vectors.
    if (n < 0) return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
    sum += n;
  }
  if (sum != numSupportVectors_) return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
  // Absent arrays stay empty from _Reset, and the final check accepts two empty arrays as a model
  // without probabilities.
  if (tree.FindParameter("probA") != nullptr) ReadArrayParameter_FP64(tree, "probA", probA_, nullptr);
  if (tree.FindParameter("probB") != nullptr) ReadArrayParameter_FP64(tree, "probB", probB_, nullptr);
  // Covers what was not compared above: the number of rho values, coefficients and probability
  // values against the number of classes.
  return _ConsistencyCheck();
}

mlReturnCode mlCGOperator_SVM_Classifier::WriteToParameterTree(mlParameterTree& tree) const {
  static const char* const kFunction = "mlCGOperator_SVM_Classifier::WriteToParameterTree";
  // Runs the consistency check and adds the shared attributes, so the class data below is known to
  // be consistent when it is written.
  const mlReturnCode rc = _WriteToParameterTree(tree);
  if (rc != ZORVA_OK) return rc;
  if (!AddInt32ArrayAttribute(tree, "vectorsPerClass", vectorsPerClass_) ||
      !AddInt64ArrayAttribute(tree, "classlabelsInts", classLabels_)) {
    return AddFailed(kFunction, this);
  }
  // After a passed check an empty probA_ means that probB_ is empty too, so leaving both
  // attributes out loses nothing. ReadFromParameterTree takes their absence the same way.
  if (probA_.Empty()) return ZORVA_OK;
  if (probA_.Count() != probB_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (!AddFP64ArrayAttribute(tree, "probA", probA_) || !AddFP64ArrayAttribute(tree, "probB", probB_)) {
    return AddFailed(kFunction, this);
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_SVM_Classifier::ReadFromONNXparameters(const mlParameterTree& tree) {
  static const char* const kFunction = "mlCGOperator_SVM_Classifier::ReadFromONNXparameters";
  _Reset();
  // Leaves both sizes at 0; they are worked out further down from the counts per class, so
  // _ConsistencyCheck cannot pass before that.
  const mlReturnCode rc = _ReadFromONNXparameters(tree);
  if (rc != ZORVA_OK) return rc;
  if (!ReadArrayParameter_INT64(tree, "classlabels_ints", classLabels_, nullptr)) {
    classLabels_.Clear();
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "No numeric class labels specified in ONNX SVM classifier.");
  }
  if (tree.FindParameter("prob_a") != nullptr) ReadArrayParameter_FP64Any(tree, "prob_a", probA_, nullptr);
  if (tree.FindParameter("prob_b") != nullptr) ReadArrayParameter_FP64Any(tree, "prob_b", probB_, nullptr);
  // Also catches one array given without the other, since the absent one is empty. Comparing here
  // reports the fault as a probability problem before the class counts are read.
  if (probA_.Count() != probB_.Count()) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid probability parameters specified in ONNX SVM classifier.");
  }
  static const char* const kPerClass = "Invalid number of vectors per class specified in ONNX SVM classifier.";
  // Read as 64-bit values first, because the ONNX attribute is INT64 while the field holds 32-bit
  // counts.
  mlVector<int64_t> perClass;
  if (!ReadArrayParameter_INT64(tree, "vectors_per_class", perClass, nullptr)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
  }
  // Each count and their sum must fit the 32-bit fields they go into.
  int64_t sum = 0;
  for (int64_t n : perClass) {
    // The range of n is tested before it is added, so sum + n stays below 2^32 and cannot
    // overflow. A count of 0 is allowed for a single class.
    if (n < 0 || n > kMaxInt32 || sum + n > kMaxInt32) {
      return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
    }
    sum += n;
  }
  // An empty list, or one with nothing but zeros, ends here. The sum is the divisor below, so this
  // test must come first.
  if (sum <= 0) return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, kPerClass);
  vectorsPerClass_.Resize(perClass.Count());
  for (uint64_t i = 0; i < perClass.Count(); ++i) vectorsPerClass_[i] = static_cast<int32_t>(perClass[i]);
  numSupportVectors_ = static_cast<int32_t>(sum);
  // A remainder is not tested here but shows up in _SupportVectorsFit: 13 values for 3 vectors
  // give dimension 4, and 3 times 4 is 12, not 13.
  const uint64_t dim = supportVectors_.Count() / uint64_t(sum);
  // A dimension too large for the field becomes 0, which _SupportVectorsFit refuses, as it does
  // when there are fewer values than vectors.
  inputDim_ = dim <= uint64_t(kMaxInt32) ? static_cast<int32_t>(dim) : 0;
  return _ConsistencyCheck();
}

mlReturnCode mlCGOperator_SVM_Classifier::WriteToONNXparameters(mlParameterTree& tree) const {
  static const char* const kFunction = "mlCGOperator_SVM_Classifier::WriteToONNXparameters";
  const mlReturnCode rc = _WriteToONNXparameters(tree);
  if (rc != ZORVA_OK) return rc;
  // The counts are held as 32-bit values but written as INT64, the type ReadFromONNXparameters
  // asks for. The total number of vectors and the input dimension are not written, since that
  // reader derives both.
  if (!AddInt64ArrayAttribute(tree, "classlabels_ints#onnx::vectype", classLabels_) ||
      !AddInt64ArrayAttribute(tree, "vectors_per_class#onnx::vectype", vectorsPerClass_)) {
    return AddFailed(kFunction, this);
  }
  if (probA_.Empty()) return ZORVA_OK;
  if (probA_.Count() != probB_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (!AddFP32ArrayAttribute(tree, "prob_a#onnx::vectype", probA_) ||
      !AddFP32ArrayAttribute(tree, "prob_b#onnx::vectype", probB_)) {
    return AddFailed(kFunction, this);
  }
  return ZORVA_OK;
}

// --- SVMRegressor -----------------------------------------------------------------------------

mlCGOperator_SVM_Regressor::mlCGOperator_SVM_Regressor() : mlCGOperator(CG_OP_SVM_REGRESSOR, 1, 1), oneClassSVM_(0) {}

mlCGOperator_SVM_Regressor::~mlCGOperator_SVM_Regressor() {}

mlReturnCode mlCGOperator_SVM_Regressor::PrepareNodeParameters(mlParameterTree& tree, int32_t inputDim,
                                                               int32_t numSupportVectors, int32_t kernelType,
                                                               double gamma, double coef0, int32_t degree,
                                                               int32_t postTransform,
                                                               const mlVector<double>& supportVectors,
                                                               const mlVector<double>& coefficients,
                                                               const mlVector<double>& rho, bool oneClassSVM) {
  // Shared attributes first, then the flag that the regressor alone has. A failure in the shared
  // part is returned as it is.
  const mlReturnCode rc = _PrepareNodeParameters(tree, inputDim, numSupportVectors, kernelType, gamma, coef0, degree,
                                                 postTransform, supportVectors, coefficients, rho);
  if (rc != ZORVA_OK) return rc;
  if (!AddBoolAttribute(tree, "oneClassSVM", oneClassSVM)) {
    return AddFailed("mlCGOperator_SVM_Regressor::PrepareNodeParameters", nullptr);
  }
  return ZORVA_OK;
}

// Shorter than the classifier's check, because there are no labels or counts per class to compare.
// What remains is the size of the support vectors, the two codes, and the number of coefficients
// for the given rho values.
mlReturnCode mlCGOperator_SVM_Regressor::_ConsistencyCheck() const {
  static const char* const kFunction = "mlCGOperator_SVM_Regressor::_ConsistencyCheck";
  if (!_SupportVectorsFit()) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of support vectors specified in ONNX SVM node.");
  }
  if (SvmKernelTypeText(kernelType_) == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this, "Invalid kernel type specified in ONNX SVM node.");
  }
  if (SvmPostTransformText(postTransform_) == nullptr) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid post-transformation specified in ONNX SVM node.");
  }
  const double r = double(rho_.Count());
  // A single rho value stands for 2 groups, so the model needs one coefficient per support vector:
  // 10 vectors, 10 coefficients.
  const int64_t groups = rho_.Count() == 1 ? 2 : Nearest(std::sqrt(0.25 * r * r + 2.0 * r) + 0.5 * r);
  // Without rho values the groups come out as 0. Testing for fewer than 2 first refuses that case
  // before groups - 1 could turn negative and be converted to a huge unsigned number.
  if (groups < 2 || coefficients_.Count() != uint64_t(numSupportVectors_) * uint64_t(groups - 1)) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, this,
                  "Invalid number of coefficients specified in ONNX SVM node.");
  }
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_SVM_Regressor::_ComputeOutputDimension(const mlTensorDimsList& inputDims,
                                                                mlTensorDimsList& outputDims) {
  const mlReturnCode rc = CheckInputProduct(inputDims, inputDim_, "mlCGOperator_SVM_Regressor::_ComputeOutputDimension",
                                            this, "Input tensor has invalid dimension for SVM regressor node.");
  if (rc != ZORVA_OK) return rc;
  // The output is a single value with dimensions [1], whatever the shape of the input, as long as
  // its element count matches inputDim_.
  outputDims[0] = Dims1(1);
  return ZORVA_OK;
}

mlReturnCode mlCGOperator_SVM_Regressor::ReadFromParameterTree(const mlParameterTree& tree) {
  _ResetSVM();
  // The flag belongs to the regressor and is not touched by _ResetSVM, so it is cleared here;
  // otherwise a failed read could leave the flag of an earlier model.
  oneClassSVM_ = 0;
  const mlReturnCode rc = _ReadFromParameterTree(tree);
  if (rc != ZORVA_OK) return rc;
  // A missing flag is read as false, so trees without it describe an ordinary regressor.
  oneClassSVM_ = ReadBoolAttribute(tree, "oneClassSVM", false) ? 1 : 0;
  // Checked as the classifier is: an operator read from a tree describes a
  // whole model.
  return _ConsistencyCheck();
}

mlReturnCode mlCGOperator_SVM_Regressor::WriteToParameterTree(mlParameterTree& tree) const {
  // Uses the same routine that builds a node from loose values, so both ways give the same
  // attribute names and types. The integer flag is turned into a bool on the way.
  return PrepareNodeParameters(tree, inputDim_, numSupportVectors_, kernelType_, gamma_, coef0_, degree_,
                               postTransform_, supportVectors_, coefficients_, rho_, oneClassSVM_ != 0);
}

mlReturnCode mlCGOperator_SVM_Regressor::ReadFromONNXparameters(const mlParameterTree& tree) {
  _ResetSVM();
  oneClassSVM_ = 0;
  const mlReturnCode rc = _ReadFromONNXparameters(tree);
  if (rc != ZORVA_OK) return rc;
  // Any nonzero number counts as set and is stored as 1.
  oneClassSVM_ = tree.GetValue_int64("one_class", 0, nullptr) != 0 ? 1 : 0;
  const int64_t supports = tree.GetValue_int64("n_supports", 0, nullptr);
  // An absent "n_supports" falls back to 0 and is refused by the first condition, which also keeps
  // the modulo from dividing by 0. The remainder test refuses, for example, 13 values for 3
  // vectors.
  if (supports <= 0 || supports > kMaxInt32 || supportVectors_.Count() % uint64_t(supports) != 0) {
    return Refuse(ZORVA_ERROR_INVALID_PARAMETERS, "mlCGOperator_SVM_Regressor::ReadFromONNXparameters", this,
                  "Invalid number of support vectors specified in ONNX SVM regressor.");
  }
  numSupportVectors_ = static_cast<int32_t>(supports);
  // Exact, since a remainder was refused above: 12 values for 3 vectors give dimension 4. No
  // values at all give 0, which the final check refuses.
  const uint64_t dim = supportVectors_.Count() / uint64_t(supports);
  inputDim_ = dim <= uint64_t(kMaxInt32) ? static_cast<int32_t>(dim) : 0;
  return _ConsistencyCheck();
}

mlReturnCode mlCGOperator_SVM_Regressor::WriteToONNXparameters(mlParameterTree& tree) const {
  const mlReturnCode rc = _WriteToONNXparameters(tree);
  if (rc != ZORVA_OK) return rc;
  // The flag goes out as INT64 0 or 1, where the tree form has a bool. The vector count must be
  // written because the regressor's reader has no counts per class to sum; the input dimension is
  // left out, as that reader divides to get it.
  if (!AddInt64Attribute(tree, "one_class", oneClassSVM_ != 0 ? 1 : 0) ||
      !AddInt64Attribute(tree, "n_supports", numSupportVectors_)) {
    return AddFailed("mlCGOperator_SVM_Regressor::WriteToONNXparameters", this);
  }
  return ZORVA_OK;
}

// --- Factories ----------------------------------------------------------------------------------

mlCGOperator* CreateCGOperator_SVMClassifier(const mlParameterTree* /*tree*/) {
  // The tree is ignored: the operator starts in its reset state and gets its attributes from a
  // later read. The caller receives the new object and owns it.
  return new mlCGOperator_SVM_Classifier();
}

// As for the classifier, the tree is not consulted, and the caller owns the operator returned.
mlCGOperator* CreateCGOperator_SVMRegressor(const mlParameterTree* /*tree*/) {
  return new mlCGOperator_SVM_Regressor();
}

// svm_configuration.h - the SVM family's configuration: operation type, kernel, input dimension and their numbers.
//
// The record (_Impl) holds the hyper-parameters libsvm needs; the engine and
// the learner turn it into an svm_parameter with ToSvmParameter. Creating the
// engine "svm_fp64_engine" fixes the configuration; a fixed configuration is
// never read or reset again (the engine's creation may still replace a
// gamma of about 0 by 1 / input dimension).
//
// Tree form (Read/WriteToParameterTree), written in this order:
//   operationType       STRING "SVM_TYPE_..." (ASCII case ignored on reading)
//   cost                FP64   C classifier, epsilon and nu regression
//   nu / epsilon        FP64   nu types / epsilon regression (regressions:
//                              "cost" first)
//   kernelFunction      STRING "KERNEL_FN_..."
//   gamma, coef0        FP64   polynomial, RBF, sigmoid / polynomial, sigmoid
//   degree              INT64  polynomial
//   numInputAttributes  INT64  always, last
// Reading takes integers of any size for the counts; a value a key of its
// type or kernel needs but the tree lacks is refused, never defaulted.
//
// Failures are return codes, each logged once; a failed read puts the
// record back to its defaults.
#ifndef ZORVA_CORE_SVM_SVM_CONFIGURATION_H
#define ZORVA_CORE_SVM_SVM_CONFIGURATION_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/model/configuration.h"

struct svm_parameter;

namespace SupportVectorMachine {

// Operation types (key "operationType"); libsvm's svm_type is the code - 1.
enum OperationType : int32_t {
  SVM_TYPE_C_CLASSIFIER = 1,
  SVM_TYPE_NU_CLASSIFIER = 2,
  SVM_TYPE_ONE_CLASS = 3,
  SVM_TYPE_EPSILON_REGRESSION = 4,
  SVM_TYPE_NU_REGRESSION = 5,
};

// Kernels (key "kernelFunction"); libsvm's kernel_type is the code - 1.
enum KernelFunction : int32_t {
  KERNEL_FN_LINEAR = 1,
  KERNEL_FN_POLYNOMIAL = 2,
  KERNEL_FN_RBF = 3,
  KERNEL_FN_SIGMOID = 4,
};

// "SVM_TYPE_C_CLASSIFIER" ... for 1 to 5, null otherwise.
const char* OperationTypeText(int32_t code);
// "KERNEL_FN_LINEAR" ... for 1 to 4, null otherwise.
const char* KernelFunctionText(int32_t code);
// The code of a text (ASCII case ignored); 0 for null or any other text.
int32_t OperationTypeFromText(const char* text);
int32_t KernelFunctionFromText(const char* text);
// True for the two classifier types, whose models carry class labels.
inline bool IsClassifierType(int32_t code) { return code == SVM_TYPE_C_CLASSIFIER || code == SVM_TYPE_NU_CLASSIFIER; }

class Configuration final : public mlMachineLearningModel::Configuration {
 public:
  // The hyper-parameters, with their defaults.
  struct _Impl : public mlHostAllocated {
    int32_t operationType = SVM_TYPE_C_CLASSIFIER;
    int32_t kernelFunction = KERNEL_FN_RBF;
    uint32_t numInputAttributes = 1;
    int32_t degree = 3;
    double gamma = 0.0;
    double coef0 = 0.0;
    double cost = 1.0;
    double nu = 0.5;
    double epsilon = 0.1;
    // libsvm's stopping tolerance (eps); no key reads or writes it.
    double tolerance = 0.001;

    void SetDefaults() { *this = _Impl(); }
    // Type 1..5, kernel 1..4 and at least one input.
    bool IsValid() const;
    // The steps of the tree form; `instance` is the log entries' instance.
    mlReturnCode ReadFromParameterTree(const mlParameterTree& tree, const void* instance);
    mlReturnCode WriteToParameterTree(mlParameterTree& tree, const void* instance) const;
  };

  // The default record; allowed child "svm_fp64_engine" (besides the
  // base's distributor).
  Configuration(mlMachineLearningModel* model, ComposeableObject* parent);
  ~Configuration() override;

  // "svm_fp64_engine": true with mask ML_Engine while the configuration
  // validates; other names go to the base.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // "svm_fp64_engine": 26 (empty message) for an invalid configuration;
  // otherwise fixes the configuration and creates the engine with the
  // integer "max_concurrency" of the parameters (default 1; a value outside
  // 1 .. 2^32 - 1 makes the engine refuse), 0 (a null child when memory
  // cannot be had). Other names go to the base.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  // False when the record could not be allocated.
  bool COC_IsValid() override { return impl_ != nullptr; }

  // Unless fixed: the record's defaults. Always 0.
  mlReturnCode SetDefaults() override;
  // "svm_fp64_engine".
  void GetDefaultEngineName(mlString& name) const override;
  // "C-classifier, RBF kernel, 12 support vectors": type, kernel and, when
  // the active engine holds a model, its support vectors.
  void GetDescription(mlString& text) const override;
  // 16 without record, 26 when the record is invalid (empty messages).
  mlReturnCode ValidateConfiguration() const override;
  // 16 without record; 26 for an invalid record (tree untouched); 15 when
  // an add fails (the keys before it stay).
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const override;
  // 16 once fixed or without record (record unchanged); 26/27 with the
  // messages of a failed read, after which the record is at its defaults.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree) override;
  // Same model type and name head, both valid, same type, kernel and
  // inputs, and equal values of the keys the type and kernel use.
  bool IsEqual(const mlMachineLearningModel::Configuration& other) const override;

  // The record's codes and inputs; 0 without record.
  int32_t GetOperationType() const { return impl_ != nullptr ? impl_->operationType : 0; }
  int32_t GetKernelFunction() const { return impl_ != nullptr ? impl_->kernelFunction : 0; }
  uint32_t GetNumInputAttributes() const { return impl_ != nullptr ? impl_->numInputAttributes : 0; }
  // The record, or null.
  const _Impl* GetRecord() const { return impl_; }
  // Sets the record directly (for code that builds a model without a
  // file): 16 once fixed or without record. Not validated here.
  mlReturnCode SetRecord(const _Impl& record);
  // The engine's creation replaces a gamma of about 0; nothing else
  // changes a fixed configuration.
  void SetGammaOfFixedConfiguration(double gamma);

 private:
  _Impl* impl_;
};

// Fills `parameter` (zeroed first) from the record: types and kernels as
// libsvm numbers, cache 16 MB, eps = tolerance, no shrinking, no
// probabilities, no class weights. False for a null target or a type or
// kernel outside the tables.
bool ToSvmParameter(const Configuration::_Impl& record, svm_parameter* parameter);

}  // namespace SupportVectorMachine

#endif  // ZORVA_CORE_SVM_SVM_CONFIGURATION_H

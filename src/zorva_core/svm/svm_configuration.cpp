// svm_configuration.cpp - the SVM configuration: record, tree form, validation, description and engine creation.
#include "zorva_core/svm/svm_configuration.h"

#include <libsvm/svm.h>

#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_identifier.h"

namespace SupportVectorMachine {
namespace {

// The record logs under these names, while the outer Configuration methods hand their own names to
// the helpers they call.
const char* const kReadFunction = "SupportVectorMachine::Configuration::_Impl::ReadFromParameterTree";
const char* const kWriteFunction = "SupportVectorMachine::Configuration::_Impl::WriteToParameterTree";

// The first text is the name stored in parameter trees and matched on reading; the second is the
// wording GetDescription shows. Operation descriptions end in a comma and a space because the
// kernel's wording follows directly.
struct CodeText {
  const char* text;
  const char* description;
};

// Indexed by code - 1.
const CodeText kOperationTypes[] = {
    {"SVM_TYPE_C_CLASSIFIER", "C-classifier, "},
    {"SVM_TYPE_NU_CLASSIFIER", "nu-classifier, "},
    {"SVM_TYPE_ONE_CLASS", "1-class classifier, "},
    {"SVM_TYPE_EPSILON_REGRESSION", "epsilon-regression, "},
    {"SVM_TYPE_NU_REGRESSION", "nu-regression, "},
};
// Row order matters in both tables: ToSvmParameter turns a code into libsvm's number by
// subtracting 1, so a row put in the middle would change the meaning of the codes after it.
const CodeText kKernelFunctions[] = {
    {"KERNEL_FN_LINEAR", "linear kernel"},
    {"KERNEL_FN_POLYNOMIAL", "polynomial kernel"},
    {"KERNEL_FN_RBF", "RBF kernel"},
    {"KERNEL_FN_SIGMOID", "sigmoid kernel"},
};
// These counts bound every table access and search below and must equal the table lengths. Too
// large a count reads past a table, too small a one hides its last rows.
constexpr int32_t kOperationTypeCount = 5;
constexpr int32_t kKernelFunctionCount = 4;

// These five predicates decide which values WriteToParameterTree stores. They have to agree with
// the requirement tables in ReadFromParameterTree and the switches in IsEqual: a value required on
// reading but not written here would make a written tree unreadable. Nu-regression is in both of
// the first two, so it stores cost and nu.
bool UsesCost(int32_t type) {
  return type == SVM_TYPE_C_CLASSIFIER || type == SVM_TYPE_EPSILON_REGRESSION || type == SVM_TYPE_NU_REGRESSION;
}
bool UsesNu(int32_t type) {
  return type == SVM_TYPE_NU_CLASSIFIER || type == SVM_TYPE_ONE_CLASS || type == SVM_TYPE_NU_REGRESSION;
}
// An out-of-range code would also count as using gamma, so the code has to be validated before
// this is asked.
bool UsesGamma(int32_t kernel) { return kernel != KERNEL_FN_LINEAR; }
bool UsesCoef0(int32_t kernel) { return kernel == KERNEL_FN_POLYNOMIAL || kernel == KERNEL_FN_SIGMOID; }
bool UsesDegree(int32_t kernel) { return kernel == KERNEL_FN_POLYNOMIAL; }

mlParameter Fp64Parameter(const char* name, double value) {
  mlParameter p(name);
  p.SetValue_fp64(value);
  return p;
}

// A creation parameter taken as an unsigned 32-bit count (default 1);
// values outside its range become 0, which the engine refuses.
uint32_t CreationCount(const mlParameterTree* parameters, const char* name) {
  if (parameters == nullptr) return 1;
  const mlParameter* p = parameters->FindParameter(name);
  if (p == nullptr) return 1;
  const int64_t value = p->GetValue_int64(1, nullptr);
  // Tested before the cast, which would otherwise cut 4294967298 down to a plausible 2. Here it
  // becomes 0, as does -1.
  return value < 1 || value > 0xFFFFFFFFll ? 0u : static_cast<uint32_t>(value);
}

mlReturnCode ReadError(mlReturnCode code, const void* instance, const char* message) {
  // The message goes through "%s" so that a percent sign in it is never taken as a format. The
  // code is handed back so that a caller can log and return in one statement.
  ML_LOG_ERROR(code, kReadFunction, instance, "%s", message);
  return code;
}

}  // namespace

const char* OperationTypeText(int32_t code) {
  // Codes start at 1, which leaves 0 free to mean an unknown name in the two functions that go
  // from text to code. The range test also keeps code - 1 inside the table.
  return code >= 1 && code <= kOperationTypeCount ? kOperationTypes[code - 1].text : nullptr;
}

const char* KernelFunctionText(int32_t code) {
  return code >= 1 && code <= kKernelFunctionCount ? kKernelFunctions[code - 1].text : nullptr;
}

int32_t OperationTypeFromText(const char* text) {
  if (text == nullptr) return 0;
  for (int32_t c = 1; c <= kOperationTypeCount; ++c) {
    // Case is ignored, so "svm_type_c_classifier" gives the same code as the upper-case name.
    // Writing goes through the table, so the stored spelling is the upper-case one.
    if (StrEqualNoCase(text, kOperationTypes[c - 1].text)) return c;
  }
  return 0;
}

int32_t KernelFunctionFromText(const char* text) {
  if (text == nullptr) return 0;
  for (int32_t c = 1; c <= kKernelFunctionCount; ++c) {
    if (StrEqualNoCase(text, kKernelFunctions[c - 1].text)) return c;
  }
  return 0;
}

bool ToSvmParameter(const Configuration::_Impl& record, svm_parameter* parameter) {
  if (parameter == nullptr) return false;
  // Cleared before the record is looked at, so a refused record leaves an all-zero structure
  // rather than a half-filled one. A false return still means that the structure must not be used,
  // since zeros are also valid libsvm type and kernel numbers.
  std::memset(static_cast<void*>(parameter), 0, sizeof(*parameter));
  if (record.operationType < 1 || record.operationType > kOperationTypeCount) return false;
  if (record.kernelFunction < 1 || record.kernelFunction > kKernelFunctionCount) return false;
  // Libsvm numbers its types and kernels from 0 in the same order as the tables above. Code 4,
  // epsilon-regression, becomes 3, which is EPSILON_SVR; kernel code 3 becomes 2, which is RBF.
  parameter->svm_type = record.operationType - 1;
  parameter->kernel_type = record.kernelFunction - 1;
  parameter->degree = record.degree;
  parameter->gamma = record.gamma;
  parameter->coef0 = record.coef0;
  parameter->cache_size = 16.0;
  // Two similar names part here: libsvm's eps is the stopping tolerance of training, while the
  // width of the epsilon-regression tube is its p, set below from epsilon. Swapping them would
  // still compile.
  parameter->eps = record.tolerance;
  parameter->C = record.cost;
  parameter->nu = record.nu;
  parameter->p = record.epsilon;
  // No class weights, so both pointers stay null and the structure owns no memory.
  parameter->nr_weight = 0;
  parameter->weight_label = nullptr;
  parameter->weight = nullptr;
  parameter->shrinking = 0;
  parameter->probability = 0;
  return true;
}

// ---- the record ------------------------------------------------------------------

bool Configuration::_Impl::IsValid() const {
  // The conversion serves here as the range check of both codes, and its result is thrown away.
  // Apart from the codes only the input count is tested; cost, nu, gamma and the other numbers are
  // not looked at.
  svm_parameter parameter;
  return ToSvmParameter(*this, &parameter) && numInputAttributes != 0;
}

mlReturnCode Configuration::_Impl::ReadFromParameterTree(const mlParameterTree& tree, const void* instance) {
  // Resetting first means that nothing from an earlier read survives. Fields for which the tree
  // has no key, such as tolerance, keep what SetDefaults gave them. The record is filled step by
  // step from here on, so after an error it may be partly new and only ZORVA_OK makes it usable.
  SetDefaults();
  const char* typeText = tree.GetString("operationType");
  // A missing type, kernel or input count, or a bad count, returns
  // ZORVA_ERROR_CONFIGURATION_INVALID. Unknown names and missing or bad model values further down
  // return ZORVA_ERROR_CURRUPTED_DATA. All three mandatory keys are looked up before either name
  // is decoded, so a missing kernel is reported ahead of an unknown type.
  if (typeText == nullptr) return ReadError(ZORVA_ERROR_CONFIGURATION_INVALID, instance, "SVM operation type not specified.");
  const char* kernelText = tree.GetString("kernelFunction");
  if (kernelText == nullptr) {
    return ReadError(ZORVA_ERROR_CONFIGURATION_INVALID, instance, "SVM kernel function not specified.");
  }
  bool found = false;
  const int64_t inputs = tree.GetValue_int64("numInputAttributes", 0, &found);
  if (!found) {
    return ReadError(ZORVA_ERROR_CONFIGURATION_INVALID, instance,
                     "SVM number of attributes (input dimensions) not specified.");
  }
  // A count beyond 32 bits would wrap in the stored field.
  if (inputs < 1 || inputs > 0xFFFFFFFFll) {
    return ReadError(ZORVA_ERROR_CONFIGURATION_INVALID, instance,
                     "SVM number of attributes (input dimensions) is invalid.");
  }
  numInputAttributes = static_cast<uint32_t>(inputs);
  operationType = OperationTypeFromText(typeText);
  if (operationType == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, instance, "Unknown SVM operation type '%s' was specified.",
                 typeText);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  kernelFunction = KernelFunctionFromText(kernelText);
  if (kernelFunction == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, instance,
                 "Unknown SVM kernel function '%s' was specified.", kernelText);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }

  // The flags record whether a value was really in the tree. The fallback numbers alone could not
  // tell, since a stored cost of 1.0 looks just like an absent one. Whether an absence matters
  // depends on type and kernel and is decided by the tables below.
  bool hasCost = false, hasNu = false, hasEpsilon = false;
  cost = tree.GetValue_fp64("cost", 1.0, &hasCost);
  nu = tree.GetValue_fp64("nu", 0.5, &hasNu);
  epsilon = tree.GetValue_fp64("epsilon", 0.1, &hasEpsilon);

  bool hasDegree = false;
  // With no such key the degree keeps its value from SetDefaults and hasDegree stays false, which
  // only the polynomial kernel objects to. A bad degree that is present is refused for every
  // kernel, even one that does not use it.
  if (const mlParameter* p = tree.FindParameter("degree")) {
    const int64_t value = p->GetValue_int64(3, &hasDegree);
    if (value < 0) {
      return ReadError(ZORVA_ERROR_CURRUPTED_DATA, instance,
                       "SVM configuration has an invalid negative 'degree' parameter value.");
    }
    // libsvm keeps the degree in an int.
    if (value > 0x7FFFFFFFll) {
      return ReadError(ZORVA_ERROR_CURRUPTED_DATA, instance,
                       "SVM configuration has a 'degree' parameter value that is too large.");
    }
    degree = static_cast<int32_t>(value);
  }
  bool hasGamma = false, hasCoef0 = false;
  gamma = tree.GetValue_fp64("gamma", 1.0, &hasGamma);
  coef0 = tree.GetValue_fp64("coef0", 0.0, &hasCoef0);

  struct Requirement {
    int32_t type;
    bool present;
    const char* message;
  };
  // One row per value a type cannot do without; a type with two needs has two rows. The first
  // unmet row in table order gives the message: nu-regression with neither value reports the
  // missing cost.
  const Requirement typeNeeds[] = {
      {SVM_TYPE_C_CLASSIFIER, hasCost, "SVM has C-classifier type, but no 'cost' parameter was specified."},
      {SVM_TYPE_NU_CLASSIFIER, hasNu, "SVM has nu-classifier type, but no 'nu' parameter was specified."},
      {SVM_TYPE_ONE_CLASS, hasNu, "SVM has one-class classifier type, but no 'nu' parameter was specified."},
      {SVM_TYPE_EPSILON_REGRESSION, hasCost, "SVM has epsilon-regression type, but no 'cost' parameter was specified."},
      {SVM_TYPE_EPSILON_REGRESSION, hasEpsilon,
       "SVM has epsilon-regression type, but no 'epsilon' parameter was specified."},
      {SVM_TYPE_NU_REGRESSION, hasCost, "SVM has nu-regression type, but no 'cost' parameter was specified."},
      {SVM_TYPE_NU_REGRESSION, hasNu, "SVM has nu-regression type, but no 'nu' parameter was specified."},
  };
  for (const Requirement& r : typeNeeds) {
    if (r.type == operationType && !r.present) return ReadError(ZORVA_ERROR_CURRUPTED_DATA, instance, r.message);
  }
  // A kernel value left to libsvm's default of 0 would predict something
  // other than the model that was trained, so a missing one is refused.
  const Requirement kernelNeeds[] = {
      {KERNEL_FN_POLYNOMIAL, hasGamma, "SVM has polynomial kernel, but no 'gamma' parameter was specified."},
      {KERNEL_FN_POLYNOMIAL, hasCoef0, "SVM has polynomial kernel, but no 'coef0' parameter was specified."},
      {KERNEL_FN_POLYNOMIAL, hasDegree, "SVM has polynomial kernel, but no 'degree' parameter was specified."},
      {KERNEL_FN_RBF, hasGamma, "SVM has RBF kernel, but no 'gamma' parameter was specified."},
      {KERNEL_FN_SIGMOID, hasGamma, "SVM has sigmoid kernel, but no 'gamma' parameter was specified."},
      {KERNEL_FN_SIGMOID, hasCoef0, "SVM has sigmoid kernel, but no 'coef0' parameter was specified."},
  };
  // The linear kernel has no row and passes with no kernel values at all.
  for (const Requirement& r : kernelNeeds) {
    if (r.type == kernelFunction && !r.present) return ReadError(ZORVA_ERROR_CURRUPTED_DATA, instance, r.message);
  }
  // The codes now come from the tables and the count is at least 1, so this holds as long as
  // IsValid asks no more than that. It keeps reading and IsValid in step if IsValid gains a rule.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, instance);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  return ZORVA_OK;
}

mlReturnCode Configuration::_Impl::WriteToParameterTree(mlParameterTree& tree, const void* instance) const {
  // Tested before Clear, so an invalid record leaves the tree as it was. It also guarantees that
  // the two code texts written below are not null.
  if (!IsValid()) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kWriteFunction, instance);
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  tree.Clear();
  // The largest case needs 8 entries: a regression type writes its name and two values, the
  // polynomial kernel its name and three values, and the input count comes last. A new conditional
  // key has to be counted against this size.
  mlParameter keys[9];
  uint32_t n = 0;
  keys[n++] = mlParameter("operationType", OperationTypeText(operationType));
  if (UsesCost(operationType)) keys[n++] = Fp64Parameter("cost", cost);
  if (UsesNu(operationType)) keys[n++] = Fp64Parameter("nu", nu);
  if (operationType == SVM_TYPE_EPSILON_REGRESSION) keys[n++] = Fp64Parameter("epsilon", epsilon);
  keys[n++] = mlParameter("kernelFunction", KernelFunctionText(kernelFunction));
  if (UsesGamma(kernelFunction)) keys[n++] = Fp64Parameter("gamma", gamma);
  if (UsesCoef0(kernelFunction)) keys[n++] = Fp64Parameter("coef0", coef0);
  if (UsesDegree(kernelFunction)) keys[n++] = Int64Parameter("degree", degree);
  keys[n++] = Int64Parameter("numInputAttributes", numInputAttributes);
  for (uint32_t i = 0; i < n; ++i) {
    // A refused add ends the write with the tree already cleared and only the earlier keys in it.
    if (tree.AddParameter(keys[i], PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, instance);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  return ZORVA_OK;
}

// ---- the configuration -------------------------------------------------------------

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent), impl_(new _Impl) {
  COC_AddAllowedChild(this, kEngineTypeName, mlMachineLearningModel::kMaskEngine);
}

// The record is allocated in the constructor and owned by this object alone.
Configuration::~Configuration() { delete impl_; }

bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* parameters) {
  if (StrEqualNoCase(typeName, kEngineTypeName)) return _AdmitEngine(mask);
  return mlMachineLearningModel::Configuration::COC_CheckChildComponentCreationRequirements_Internal(typeName, mask,
                                                                                                     parameters);
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* parameters) {
  if (!StrEqualNoCase(typeName, kEngineTypeName)) {
    return mlMachineLearningModel::Configuration::COC_CreateChildComponent_Internal(typeName, child, parameters);
  }
  // The configuration is fixed before the engine is constructed from it. On an error the child
  // pointer is left unwritten.
  const mlReturnCode rc = _FixForEngine("SupportVectorMachine::Configuration::COC_CreateChildComponent_Internal");
  if (rc != ZORVA_OK) return rc;
  // A null object (no memory) is reported by the container, and so is an
  // engine that could not be built (it is not valid).
  *child = new FP64Engine(GetOwningModel(), this, CreationCount(parameters, "max_concurrency"));
  return ZORVA_OK;
}

mlReturnCode Configuration::SetDefaults() { return _SetRecordDefaults(impl_); }

void Configuration::GetDefaultEngineName(mlString& name) const { name = kEngineTypeName; }

void Configuration::GetDescription(mlString& text) const {
  text = "";
  const int32_t type = GetOperationType();
  const int32_t kernel = GetKernelFunction();
  // An out-of-range code ends with an empty text, and the check keeps the two table accesses below
  // in bounds.
  if (OperationTypeText(type) == nullptr || KernelFunctionText(kernel) == nullptr) return;
  // The longest result has 20 characters for the type, 17 for the polynomial kernel and 28 for ",
  // 4294967295 support vectors", 65 in all. The sum n marks where the next part starts.
  char buffer[128];
  int n = zorva::FormatText(buffer, sizeof(buffer), "%s", kOperationTypes[type - 1].description);
  n += zorva::FormatText(buffer + n, sizeof(buffer) - n, "%s", kKernelFunctions[kernel - 1].description);
  const mlMachineLearningModel* model = GetOwningModel();
  if (model != nullptr) {
    // The local string keeps the name alive while its CStr() pointer is used in the search below.
    const mlString active = model->GetActiveEngineName();
    const auto* engine = dynamic_cast<const FP64Engine*>(
        ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeEngine, active.CStr()));
    // No active engine of this class and an engine with no vectors both count as 0, and then the
    // text ends after the kernel, as in "C-classifier, RBF kernel".
    const uint32_t vectors = engine != nullptr ? engine->GetNumSupportVectors() : 0;
    if (vectors == 1) {
      zorva::FormatText(buffer + n, sizeof(buffer) - n, ", 1 support vector");
    } else if (vectors > 1) {
      zorva::FormatText(buffer + n, sizeof(buffer) - n, ", %u support vectors", vectors);
    }
  }
  text = buffer;
}

mlReturnCode Configuration::ValidateConfiguration() const {
  return _ValidateRecord(impl_, "SupportVectorMachine::Configuration::ValidateConfiguration");
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  return _WriteRecord(impl_, tree, "SupportVectorMachine::Configuration::WriteToParameterTree");
}

mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  return _ReadRecord(impl_, tree, "SupportVectorMachine::Configuration::ReadFromParameterTree");
}

bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  if (!SameModelTypeAndNameHead(this, &other)) return false;
  const Configuration* svm = dynamic_cast<const Configuration*>(&other);
  if (svm == nullptr) return false;
  // Two invalid records are never equal, and the switches below can rely on codes that are in
  // range.
  if (ValidateConfiguration() != ZORVA_OK || svm->ValidateConfiguration() != ZORVA_OK) return false;
  const _Impl& a = *impl_;
  const _Impl& b = *svm->impl_;
  if (a.operationType != b.operationType || a.kernelFunction != b.kernelFunction ||
      a.numInputAttributes != b.numInputAttributes) {
    return false;
  }
  // Exact comparisons: a NaN is never equal.
  switch (a.operationType) {
    // Only values the type uses are compared: two C-classifiers that differ just in nu are equal.
    // The tolerance is not compared for any type.
    case SVM_TYPE_C_CLASSIFIER:
      if (!(a.cost == b.cost)) return false;
      break;
    case SVM_TYPE_NU_CLASSIFIER:
    case SVM_TYPE_ONE_CLASS:
      if (!(a.nu == b.nu)) return false;
      break;
    case SVM_TYPE_EPSILON_REGRESSION:
      if (!(a.cost == b.cost) || !(a.epsilon == b.epsilon)) return false;
      break;
    case SVM_TYPE_NU_REGRESSION:
      if (!(a.cost == b.cost) || !(a.nu == b.nu)) return false;
      break;
  }
  switch (a.kernelFunction) {
    case KERNEL_FN_POLYNOMIAL:
      return a.gamma == b.gamma && a.coef0 == b.coef0 && a.degree == b.degree;
    case KERNEL_FN_SIGMOID:
      return a.gamma == b.gamma && a.coef0 == b.coef0;
    case KERNEL_FN_RBF:
      return a.gamma == b.gamma;
    // The linear kernel has no values of its own, so equality is already settled here.
    default:
      return true;
  }
}

mlReturnCode Configuration::SetRecord(const _Impl& record) {
  // The whole record is replaced or nothing is. Its values are not checked here, so an invalid
  // record is stored as given and shows up in validation.
  const mlReturnCode rc = _CheckChangeable(impl_, "SupportVectorMachine::Configuration::SetRecord");
  if (rc != ZORVA_OK) return rc;
  *impl_ = record;
  return ZORVA_OK;
}

void Configuration::SetGammaOfFixedConfiguration(double gamma) {
  // Unlike SetRecord this does not ask _CheckChangeable, which is what lets it work on a fixed
  // configuration. Only the stored number changes; nothing derived from the old gamma is
  // recomputed here.
  if (impl_ != nullptr) impl_->gamma = gamma;
}

}  // namespace SupportVectorMachine

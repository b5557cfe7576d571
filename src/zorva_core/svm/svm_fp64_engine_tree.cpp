// svm_fp64_engine_tree.cpp - the SVM engine's tree form: the libsvm model read from and written to a parameter tree.
#include <cstdlib>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/svm/svm_configuration.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_identifier.h"
#include "zorva_core/svm/svm_model_block.h"
#include "zorva_core/svm/svm_node_conversion.h"

namespace SupportVectorMachine {
namespace {

const char* const kReadFunction = "SupportVectorMachine::FP64Engine::ReadFromParameterTree";
const char* const kWriteFunction = "SupportVectorMachine::FP64Engine::WriteToParameterTree";
const char* const kPrepareFunction = "SupportVectorMachine::FP64Engine::PrepareEngineParameter";

// Beyond these libsvm's int fields would wrap: its prediction counts the
// k(k-1)/2 pairwise constants through k(k-1) in an int.
constexpr int64_t kMaxClasses = 46341;
// The largest 32-bit int, as the model keeps its vector count in one. The class limit above is the
// last k whose k(k-1) fits as well: 46341 * 46340 = 2147441940, whereas 46342 * 46341 = 2147534622
// is beyond 2147483647.
constexpr int64_t kMaxSupportVectors = 0x7FFFFFFF;

// The element data of an array (or scalar, for one element) of exactly n
// values of `type`, or null.
const void* ArrayData(const mlParameterTree& tree, const char* name, int32_t type, uint64_t n) {
  // A missing parameter and one of the wrong type or length both end as null, so callers need a
  // single test. The caller does not own the data; _ReadModel copies what the model is to keep.
  const mlParameter* p = tree.FindParameter(name);
  return p != nullptr ? p->GetDataPointer(type, n) : nullptr;
}

// For refusals with a fixed text. Those that report a value log it themselves, under the same
// function name.
mlReturnCode Refuse(mlReturnCode code, const void* instance, const char* message) {
  ML_LOG_ERROR(code, kReadFunction, instance, "%s", message);
  return code;
}

}  // namespace

// ---- reading -----------------------------------------------------------------------------

mlReturnCode FP64Engine::ReadFromParameterTree(const mlParameterTree& tree) {
  // Reading only fills an engine without a model. One that already holds a model keeps it and
  // refuses, so the old model has to be released first.
  if (model_ != nullptr) {
    return Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, this, "Internal SVM object is not initialized.");
  }
  // The model is built aside and handed to model_ only when complete, so a failed read leaves the
  // engine without a model rather than with half of one. This stays null until _ReadModel reaches
  // its allocation, so the release below also runs with null after an early refusal.
  svm_model* built = nullptr;
  const mlReturnCode rc = _ReadModel(tree, &built);
  if (rc != ZORVA_OK) {
    // Whatever was built before the refusal goes again.
    SupportVectorMachine::ReleaseSvmModel(built);
    return rc;
  }
  model_ = built;
  return ZORVA_OK;
}

// Goes from cheap checks to costly work: configuration and names, counts, array lengths, matrix
// shapes, then the matrix values and finally the libsvm model. Before the model is allocated the
// early returns have nothing to clean up. From then on *built belongs to the caller, on failure
// too. The engine itself is not changed here.
mlReturnCode FP64Engine::_ReadModel(const mlParameterTree& tree, svm_model** built) const {
  const mlMachineLearningModel* owner = GetOwningModel();
  // A missing owner, a missing configuration and one of another kind all give null here. The
  // record is required as well, because the kernel and training parameters are taken from it at
  // the end.
  const auto* configuration = dynamic_cast<const Configuration*>(owner != nullptr ? owner->GetConfiguration() : nullptr);
  if (configuration == nullptr || configuration->GetRecord() == nullptr) {
    return Refuse(ZORVA_ERROR_MODEL_HAS_NO_CONFIGURATION, this, "Could not retrieve the SVM model configuration.");
  }
  const char* engineName = tree.GetString("engine");
  // Case does not matter in the comparison. A missing name is refused too and logged as an empty
  // text, since null must not reach "%s".
  if (engineName == nullptr || !StrEqualNoCase(engineName, GetName().CStr())) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                 "Invalid SVM engine name '%s' specified, expected '%s'.", engineName != nullptr ? engineName : "",
                 GetName().CStr());
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  const mlParameterTree* info = tree.FindSubtree("ModelInfo");
  if (info == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this, "Could not retrieve the SVM model info tag '%s'.",
                 "ModelInfo");
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // The default of -1 sends a missing count into the same refusal as one that is too small. The
  // value stays in 64 bits until it has been bounded: 4294967298 cut to 32 bits would pass as 2.
  const int64_t k = info->GetValue_int64("numClasses", -1, nullptr);
  // Two is the floor for all types, as libsvm also sets the class count of regression and
  // one-class models to 2. With k = 1 there would be no pair, no rho and no coefficient row.
  if (k < 2) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                 "Invalid number '%lld' of SVM classes specified, expected positive value.", static_cast<long long>(k));
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Handled like the class count, with -1 standing for a missing value. At least one vector is
  // required.
  const int64_t l = info->GetValue_int64("numSVs", -1, nullptr);
  if (l < 1) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                 "Invalid number '%lld' of SVM support vectors specified, expected positive value.",
                 static_cast<long long>(l));
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  const int32_t type = configuration->GetOperationType();
  // A one-class model has a single decision function, so one rho and one coefficient row. That is
  // just what k = 2 yields: 2 * 1 / 2 = 1 pair and k - 1 = 1 row.
  if (type == SVM_TYPE_ONE_CLASS && k != 2) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                 "Invalid number '%lld' of SVM classes specified, expected 2 for 1-class operation mode.",
                 static_cast<long long>(k));
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // The same holds for both regression types, which also have one decision function.
  if ((type == SVM_TYPE_EPSILON_REGRESSION || type == SVM_TYPE_NU_REGRESSION) && k != 2) {
    ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                 "Invalid number '%lld' of SVM classes specified, expected 2 for regression operation mode.",
                 static_cast<long long>(k));
    return ZORVA_ERROR_CONFIGURATION_INVALID;
  }
  // Bounded once the operation type has had its say (a regression or
  // one-class model needs k = 2 whatever the count), before anything is
  // sized from them.
  if (k > kMaxClasses) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                 "Invalid number '%lld' of SVM classes specified, at most %lld are supported.",
                 static_cast<long long>(k), static_cast<long long>(kMaxClasses));
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  if (l > kMaxSupportVectors) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                 "Invalid number '%lld' of SVM support vectors specified, at most %lld are supported.",
                 static_cast<long long>(l), static_cast<long long>(kMaxSupportVectors));
    return ZORVA_ERROR_CURRUPTED_DATA;
  }

  const mlParameterTree* probability = tree.FindSubtree("ProbabilityInfo");
  if (probability == nullptr) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not retrieve the SVM probability information.");
  }
  // The length shared by rho and the two probability arrays; k = 4 gives 6. At the class limit it
  // is 1073720970, so the casts to int in the messages below lose nothing.
  const uint64_t pairs = static_cast<uint64_t>(k) * static_cast<uint64_t>(k - 1) / 2;
  // The array must have exactly this length. The pairs are in libsvm's order, which for three
  // classes is 0-1, 0-2, 1-2, and nothing is reordered here.
  const double* rho = static_cast<const double*>(ArrayData(*probability, "rhoConstants", PARAM_TYPE_FP64, pairs));
  if (rho == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this, "Could not read length-%d array of SVM rho constants.",
                 static_cast<int>(pairs));
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // Tells a flag that is stored as false from one that is absent or unreadable. False is a valid
  // answer and means a model without probabilities; when the parameter is missing the && stops
  // early and this stays false, which is refused.
  bool flagFound = false;
  const mlParameter* flag = probability->FindParameter("hasPairwiseProbabilities");
  const bool hasProbabilities = flag != nullptr && flag->GetValue_bool(false, &flagFound);
  if (!flagFound) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not read SVM pairwise probabilities parameter.");
  }
  const double* probA = nullptr;
  const double* probB = nullptr;
  // The two arrays are looked up only when the flag is set. With the flag false they are ignored
  // even if the tree has them, and the model's probability pointers are not filled.
  if (hasProbabilities) {
    probA = static_cast<const double*>(ArrayData(*probability, "probabilitiesA", PARAM_TYPE_FP64, pairs));
    if (probA == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                   "Could not read length-%d array of SVM A-probabilities.", static_cast<int>(pairs));
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
    probB = static_cast<const double*>(ArrayData(*probability, "probabilitiesB", PARAM_TYPE_FP64, pairs));
    if (probB == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kReadFunction, this,
                   "Could not read length-%d array of SVM B-probabilities.", static_cast<int>(pairs));
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
  }

  // Both matrices are checked (present, complete, of the model's shape)
  // before either is read: the reader allocates what the subtree declares.
  RowMajorMatrixFP64 vectors;
  const mlParameterTree* vectorsNode = tree.FindSubtree("SupportVectors");
  if (vectorsNode == nullptr) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not retrieve the SVM support vectors.");
  }
  uint32_t vectorRows = 0, vectorColumns = 0;
  if (vectors.CheckParameterTree(*vectorsNode, &vectorRows, &vectorColumns) != ZORVA_OK) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not read the SVM support vectors.");
  }
  RowMajorMatrixFP64 coefficients;
  const mlParameterTree* coefficientsNode = tree.FindSubtree("SupportVectorClassCoefficients");
  if (coefficientsNode == nullptr) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not retrieve the SVM support vector coefficients.");
  }
  uint32_t coefficientRows = 0, coefficientColumns = 0;
  if (coefficients.CheckParameterTree(*coefficientsNode, &coefficientRows, &coefficientColumns) != ZORVA_OK) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not read the SVM support vector coefficients.");
  }
  // The declared shape must be l rows by inputDim_ columns, as SetSupportVectorsFromRows is later
  // told to take that many values from the row table.
  if (vectorRows != static_cast<uint64_t>(l)) {
    return Refuse(ZORVA_ERROR_CURRUPTED_DATA, this, "Number of SVM support vectors and labels does not agree.");
  }
  if (vectorColumns != inputDim_) {
    return Refuse(ZORVA_ERROR_CURRUPTED_DATA, this,
                  "SVM support vector dimension and model input dimension does not agree.");
  }
  // The coefficient matrix is k - 1 rows by l columns, so a model with 3 classes and 5 vectors
  // needs 2 by 5.
  if (coefficientRows != static_cast<uint64_t>(k - 1)) {
    return Refuse(ZORVA_ERROR_CURRUPTED_DATA, this,
                  "Number of SVM support vector coeffients and number of classes does not agree.");
  }
  // Each row is copied below with a length of l, so a narrower matrix would be read past the end
  // of its rows.
  if (coefficientColumns != static_cast<uint64_t>(l)) {
    return Refuse(ZORVA_ERROR_CURRUPTED_DATA, this,
                  "Dimension of SVM support vector coefficients and number of support vectors does not agree.");
  }

  // Both stay null for regression and one-class models, which skips the label step when the model
  // is filled. Such arrays are then not read even if the tree has them.
  const int32_t* labels = nullptr;
  const int32_t* perClass = nullptr;
  if (IsClassifierType(type)) {
    labels = static_cast<const int32_t*>(ArrayData(*info, "classLabels", PARAM_TYPE_INT32, uint64_t(k)));
    if (labels == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this, "Could not read length-%d array of SVM class labels.",
                   static_cast<int>(k));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    perClass = static_cast<const int32_t*>(ArrayData(*info, "numSVsPerClass", PARAM_TYPE_INT32, uint64_t(k)));
    if (perClass == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                   "Could not read length-%d array of SVM support vectors per class.", static_cast<int>(k));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    // libsvm walks each class's support vectors from the running sum of
    // these counts: a negative one would move it outside the model.
    int64_t sum = 0;
    // A count of zero is accepted: a class may have no support vectors.
    for (int64_t c = 0; c < k; ++c) {
      if (perClass[c] < 0) {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                     "Invalid negative number '%d' of SVM support vectors specified for class %lld.", perClass[c],
                     static_cast<long long>(c));
        return ZORVA_ERROR_CURRUPTED_DATA;
      }
      sum += perClass[c];
    }
    // The counts must cover the vectors exactly. With counts 2 and 3 the classes start at 0 and 2
    // and end at 5, so l must be 5; a larger sum would lead past the last vector.
    if (sum != l) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kReadFunction, this,
                   "The sum '%lld' of the array of number of SVM support vectors per class does not agree with the "
                   "number of support vectors '%lld'.",
                   static_cast<long long>(sum), static_cast<long long>(l));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
  }

  // The values are loaded only now, with both shapes known to match the counts, so a tree refused
  // earlier costs no matrix memory.
  if (vectors.ReadFromParameterTree(*vectorsNode) != ZORVA_OK) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not read the SVM support vectors.");
  }
  if (coefficients.ReadFromParameterTree(*coefficientsNode) != ZORVA_OK) {
    return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, this, "Could not read the SVM support vector coefficients.");
  }

  // Handed to the caller straight away, before anything is filled in, so that a failure in any
  // later step still leaves the caller a pointer to release.
  svm_model* model = AllocateSvmModel();
  *built = model;
  // Carries the outcome through the steps below. Each runs only while it is true, which keeps a
  // null model from being touched and brings all failures to the one exit at the end.
  bool ok = model != nullptr;
  if (ok) {
    // The narrowing is exact, since both counts were checked against the limits above.
    model->nr_class = static_cast<int>(k);
    model->l = static_cast<int>(l);
    // Zeroed, so that rows not yet copied are null when it is released.
    model->sv_coef = static_cast<double**>(std::calloc(static_cast<size_t>(k - 1), sizeof(double*)));
    // The model gets its own copy here and in the steps below, because the source arrays belong to
    // the tree and the matrices to this call. Both may be gone while the engine still uses the
    // model.
    model->rho = MallocCopy(rho, pairs);
    ok = model->sv_coef != nullptr && model->rho != nullptr &&
         ToSvmParameter(*configuration->GetRecord(), &model->param);
  }
  // Testing one pointer is enough: the classifier branch either sets both labels and perClass or
  // returns.
  if (ok && labels != nullptr) {
    model->label = MallocCopy(labels, uint64_t(k));
    model->nSV = MallocCopy(perClass, uint64_t(k));
    ok = model->label != nullptr && model->nSV != nullptr;
  }
  if (ok && hasProbabilities) {
    model->probA = MallocCopy(probA, pairs);
    model->probB = MallocCopy(probB, pairs);
    ok = model->probA != nullptr && model->probB != nullptr;
  }
  // With ok in the condition the loop ends at the first failed copy and does not start when an
  // earlier step has failed.
  for (int64_t r = 0; ok && r < k - 1; ++r) {
    model->sv_coef[r] = MallocCopy(coefficients.Row(static_cast<uint32_t>(r)), uint64_t(l));
    ok = model->sv_coef[r] != nullptr;
  }
  // Turns the dense rows into libsvm's index and value nodes. It comes last, and the && keeps it
  // from running with a null or incomplete model.
  ok = ok && SetSupportVectorsFromRows(model, vectors.RowTable(), static_cast<uint32_t>(l), inputDim_);
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kReadFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// ---- writing -----------------------------------------------------------------------------

mlReturnCode FP64Engine::WriteToParameterTree(mlParameterTree& tree, const mlParameterTree* /*writeOptions*/) const {
  // Checked before Clear, so an engine without a model leaves the caller's tree as it was.
  if (status_ != ZORVA_OK || model_ == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kWriteFunction, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  tree.Clear();
  const svm_model& m = *model_;
  // A negative count becomes 0 instead of wrapping to a huge unsigned value. Zero classes are then
  // refused just below, and zero vectors at the latest in PrepareEngineParameter.
  const uint32_t l = m.l > 0 ? static_cast<uint32_t>(m.l) : 0u;
  const uint32_t k = m.nr_class > 0 ? static_cast<uint32_t>(m.nr_class) : 0u;
  RowMajorMatrixFP64Packed vectors;
  // The tree stores the vectors in full, l by inputDim_, with the entries that libsvm leaves out
  // of its sparse rows written as values too.
  if (!SparseNodesToDense(m.SV, l, inputDim_, vectors)) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWriteFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  RowMajorMatrixFP64Packed coefficients;
  // The order of the tests matters: k < 2 comes first because k - 1 would wrap for k = 0, and the
  // row table is tested for null before it is copied from.
  if (k < 2 || m.sv_coef == nullptr || m.rho == nullptr || !coefficients.Allocate(k - 1, l) ||
      !coefficients.CopyFromRowPointers(m.sv_coef, k - 1, l)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  const uint64_t pairs = uint64_t(k) * (k - 1) / 2;
  const mlVector<double> rho(m.rho, m.rho + pairs);
  // Which of these are passed on depends on the model's pointers, not on the vectors being empty,
  // so an absent array arrives in PrepareEngineParameter as null.
  mlVector<int32_t> labels, perClass;
  mlVector<double> probA, probB;
  if (m.label != nullptr) labels.Assign(m.label, m.label + k);
  if (m.nSV != nullptr) perClass.Assign(m.nSV, m.nSV + k);
  if (m.probA != nullptr) probA.Assign(m.probA, m.probA + pairs);
  if (m.probB != nullptr) probB.Assign(m.probB, m.probB + pairs);
  const mlReturnCode rc = PrepareEngineParameter(
      tree, inputDim_, l, k, vectors, coefficients, rho, m.label != nullptr ? &labels : nullptr,
      m.nSV != nullptr ? &perClass : nullptr, m.probA != nullptr ? &probA : nullptr, m.probB != nullptr ? &probB : nullptr);
  if (rc != ZORVA_OK) return rc;
  // Replaces the type name that PrepareEngineParameter has just stored with this engine's own
  // name, which is what _ReadModel compares on the way back. It therefore has to come after that
  // call.
  if (tree.AddParameter(mlParameter("engine", GetName()), PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kWriteFunction, this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// Writes the layout that _ReadModel expects, using only its arguments and no engine. Labels,
// counts per class and the two probability arrays may be null; the rest is required. The tree is
// not cleared here, and a refusal leaves what was already added, so callers should discard the
// tree on failure.
mlReturnCode FP64Engine::PrepareEngineParameter(mlParameterTree& tree, uint32_t inputDim, uint32_t l, uint32_t k,
                                                const RowMajorMatrixFP64Packed& supportVectors,
                                                const RowMajorMatrixFP64Packed& coefficients,
                                                const mlVector<double>& rho, const mlVector<int32_t>* labels,
                                                const mlVector<int32_t>* perClassCounts,
                                                const mlVector<double>* probA, const mlVector<double>* probB) {
  // Logs with a null instance, as no engine takes part in this method.
  auto refuse = [](mlReturnCode code) {
    ML_LOG_ERROR(code, kPrepareFunction, nullptr);
    return code;
  };
  if (tree.AddParameter(mlParameter("engine", kEngineTypeName), PARAM_ADD_OVERWRITE) == nullptr) {
    return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  // Needed before k - 1 and the pair count are formed, and it matches the lower bounds the reader
  // sets.
  if (k < 2 || l < 1) return refuse(ZORVA_ERROR_CURRUPTED_DATA);
  const uint64_t pairs = uint64_t(k) * (k - 1) / 2;
  mlParameterTree* info = tree.AddSubtree("ModelInfo");
  if (info == nullptr || !AddInt64Attribute(*info, "numClasses", k) || !AddInt64Attribute(*info, "numSVs", l)) {
    return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  // Both arrays follow the same rules, so they share one loop. Null means the model has no such
  // array, as with libsvm's regression models, and the entry is left out; the reader asks for
  // these two only for classifiers.
  for (const auto& array : {std::make_pair("classLabels", labels), std::make_pair("numSVsPerClass", perClassCounts)}) {
    if (array.second == nullptr) continue;
    // The reader looks these arrays up with a length of exactly k, so another length could not be
    // read back.
    if (array.second->Count() != k) return refuse(ZORVA_ERROR_CURRUPTED_DATA);
    if (!AddInt32ArrayAttribute(*info, array.first, *array.second)) return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  mlParameterTree* probability = tree.AddSubtree("ProbabilityInfo");
  if (probability == nullptr) return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  if (rho.Count() != pairs) return refuse(ZORVA_ERROR_CURRUPTED_DATA);
  if (!AddFP64ArrayAttribute(*probability, "rhoConstants", rho)) return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  // A and B are the two parameters of one sigmoid per class pair, so one without the other is
  // useless. This test also makes it valid to use probB below wherever probA is not null.
  if ((probA == nullptr) != (probB == nullptr)) return refuse(ZORVA_ERROR_CURRUPTED_DATA);
  // Empty arrays count as no probabilities, just like null.
  const bool withProbabilities = probA != nullptr && probA->Count() > 0;
  // For k = 3 the pair count is 3: lengths 3 and 3 pass, 0 and 0 pass as a model without
  // probabilities, 3 and 2 are refused for differing, and 2 and 2 are refused for not matching the
  // pairs.
  if (probA != nullptr && (probA->Count() != probB->Count() || (withProbabilities && probA->Count() != pairs))) {
    return refuse(ZORVA_ERROR_CURRUPTED_DATA);
  }
  // Written in both cases, because the reader refuses a tree without the flag. The arrays follow
  // only when it is true.
  if (!AddBoolAttribute(*probability, "hasPairwiseProbabilities", withProbabilities)) {
    return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  if (withProbabilities && (!AddFP64ArrayAttribute(*probability, "probabilitiesA", *probA) ||
                            !AddFP64ArrayAttribute(*probability, "probabilitiesB", *probB))) {
    return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  }
  // The shape is checked against the counts already stored in ModelInfo, since the reader refuses
  // a tree in which they disagree.
  if (supportVectors.Rows() != l || supportVectors.Columns() != inputDim) return refuse(ZORVA_ERROR_CURRUPTED_DATA);
  mlParameterTree* vectorsNode = tree.AddSubtree("SupportVectors");
  if (vectorsNode == nullptr) return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  mlReturnCode rc = supportVectors.WriteToParameterTree(*vectorsNode, false);
  if (rc != ZORVA_OK) return rc;
  // Here k - 1 is at least 1 thanks to the check at the top. The layout is that of libsvm's
  // sv_coef, one row for each class but one.
  if (coefficients.Rows() != k - 1 || coefficients.Columns() != l) return refuse(ZORVA_ERROR_CURRUPTED_DATA);
  mlParameterTree* coefficientsNode = tree.AddSubtree("SupportVectorClassCoefficients");
  if (coefficientsNode == nullptr) return refuse(ZORVA_ERROR_INTERNAL_ALLOCATION);
  return coefficients.WriteToParameterTree(*coefficientsNode, false);
}

}  // namespace SupportVectorMachine

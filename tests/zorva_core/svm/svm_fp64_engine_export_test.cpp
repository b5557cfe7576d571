// svm_fp64_engine_export_test.cpp - the SVM engine's export: node and edges, attributes equal to the model's arrays,
// and the exported graph evaluating to the engine's own predictions.
//
// A small evaluator here computes an exported SVM node as the ONNX-ML
// operators define it (decision = coefficients x kernel values + rho, pairwise
// votes for classifiers), after the Scaler (x - offset) * scale when there is
// one, on the fixtures' samples: labels and one-class answers must equal the
// engine's, regression values within 1e-12 relative. Debian's python3-onnx
// checks the graph's ONNX form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "svm_test_support.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/core/tree_dump.h"
#include "zorva_core/graph/cg_op_element_wise_fns.h"
#include "zorva_core/graph/cg_op_svm.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/graph/onnx_form_check.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/svm/svm_node_conversion.h"

namespace {

using namespace zorva_test::svm;

// CreateComputationalGraph returns a raw pointer; the unique_ptr takes ownership so that the graph
// is deleted even when a fatal check leaves the test early.
std::unique_ptr<mlCompGraph> NewGraph() { return std::unique_ptr<mlCompGraph>(CreateComputationalGraph("svm")); }

// Copies the dimensions into a standard vector, which can be compared with a literal list and
// printed by the test framework.
std::vector<int32_t> Std(const mlTensorDims& d) { return std::vector<int32_t>(d.begin(), d.end()); }

// libsvm's integer power (the same rounding as the engine's kernel).
double Powi(double base, int times) {
  // Squares the base while halving the exponent and multiplies in the odd steps. For 3, the first
  // pass gives ret = base and tmp = base^2, the second gives base^3. An exponent of 0 returns 1.
  // std::pow could round differently in the last bit.
  double tmp = base, ret = 1.0;
  for (int t = times; t > 0; t /= 2) {
    if (t % 2 == 1) ret *= tmp;
    tmp = tmp * tmp;
  }
  return ret;
}

// Both x and sv must hold GetInputDim() values. One pass gathers the dot product and the squared
// distance, since only the RBF kernel needs the latter. A kernel type other than linear,
// polynomial or RBF is evaluated as sigmoid.
double Kernel(const mlCGOperator__SVM& op, const double* x, const double* sv) {
  const int32_t n = op.GetInputDim();
  double dot = 0, distance = 0;
  for (int32_t j = 0; j < n; ++j) {
    dot += x[j] * sv[j];
    const double d = x[j] - sv[j];
    distance += d * d;
  }
  switch (op.GetKernelType()) {
    case SVM_KERNEL_LINEAR:
      return dot;
    case SVM_KERNEL_POLY:
      return Powi(op.GetGamma() * dot + op.GetCoef0(), op.GetDegree());
    case SVM_KERNEL_RBF:
      return std::exp(-op.GetGamma() * distance);
    default:
      return std::tanh(op.GetGamma() * dot + op.GetCoef0());
  }
}

// The support vectors lie row after row in one array, so vector i starts at i * GetInputDim(). x
// must already be scaled if the graph has a scaler.
std::vector<double> KernelValues(const mlCGOperator__SVM& op, const std::vector<double>& x) {
  std::vector<double> k(op.GetNumSupportVectors());
  for (size_t i = 0; i < k.size(); ++i) k[i] = Kernel(op, x.data(), &op.GetSupportVectors()[i * op.GetInputDim()]);
  return k;
}

// Follows libsvm's one-against-one layout: support vectors are grouped by class, and coefficients
// form classes - 1 rows of l values.
double EvaluateClassifier(const mlCGOperator_SVM_Classifier& op, const std::vector<double>& x) {
  const std::vector<double> kv = KernelValues(op, x);
  const size_t classes = op.GetClassLabels().Count(), l = kv.size();
  // Running sums locate each class's first vector: counts of 2, 3 and 1 give starts 0, 2 and 5.
  std::vector<size_t> start(classes, 0);
  for (size_t c = 1; c < classes; ++c) start[c] = start[c - 1] + op.GetVectorsPerClass()[c - 1];
  std::vector<int> votes(classes, 0);
  size_t pair = 0;
  for (size_t i = 0; i < classes; ++i) {
    for (size_t j = i + 1; j < classes; ++j, ++pair) {
      // Class i's vectors take their coefficients from row j - 1 and class j's from row i. For the
      // pair (0, 2) that is row 1 for class 0 and row 0 for class 2.
      const double* coef1 = &op.GetCoefficients()[(j - 1) * l];
      const double* coef2 = &op.GetCoefficients()[i * l];
      double sum = 0;
      for (int32_t a = 0; a < op.GetVectorsPerClass()[i]; ++a) sum += coef1[start[i] + a] * kv[start[i] + a];
      for (int32_t b = 0; b < op.GetVectorsPerClass()[j]; ++b) sum += coef2[start[j] + b] * kv[start[j] + b];
      sum += op.GetRho()[pair];
      // A sum of exactly 0 votes for the second class of the pair, as does NaN.
      ++votes[sum > 0 ? i : j];
    }
  }
  size_t best = 0;
  for (size_t c = 1; c < classes; ++c) {
    // The strict comparison lets the earlier class win a tie.
    if (votes[c] > votes[best]) best = c;
  }
  return static_cast<double>(op.GetClassLabels()[best]);
}

// One coefficient per support vector and a single rho. One-class models return only the sign, with
// 0 counted as -1.
double EvaluateRegressor(const mlCGOperator_SVM_Regressor& op, const std::vector<double>& x) {
  const std::vector<double> kv = KernelValues(op, x);
  double sum = 0;
  for (size_t i = 0; i < kv.size(); ++i) sum += op.GetCoefficients()[i] * kv[i];
  sum += op.GetRho()[0];
  return op.IsOneClassSVM() ? (sum > 0 ? 1.0 : -1.0) : sum;
}

// Returns null both when the node is missing and when its operator is of another type, so a caller
// can use it to test for presence. The graph keeps ownership of the operator.
template <typename Op>
const Op* NodeOperator(const mlCompGraph& graph, const char* name) {
  const mlCompGraph::ComputationNode* node = graph.FindNode(name);
  return node != nullptr ? dynamic_cast<const Op*>(node->Operator()) : nullptr;
}

// The parameter is a base name that leads to both the model's .xml and its .cases.txt samples.
class SvmExport : public testing::TestWithParam<const char*> {};

TEST_P(SvmExport, TheNodeHoldsTheModelAndEvaluatesToTheEnginesPredictions) {
  const std::string name = GetParam();
  Cases cases;
  // A fatal failure inside ReadCases returns only from that helper; this wrapper makes it end the
  // test too.
  ASSERT_NO_FATAL_FAILURE(ReadCases(DataPath(name + ".cases.txt"), cases));
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> p = Load(ReadFile(DataPath(name + ".xml")), "xml", 1, &error);
  ASSERT_EQ(error, ZORVA_OK);
  const SupportVectorMachine::FP64Engine* engine = ActiveEngine(*p.Get());
  const svm_model& m = *engine->GetSvmModel();
  const uint32_t dim = engine->GetInputDimension(), l = engine->GetNumSupportVectors();
  // libsvm sets nr_class to 2 for regression and one-class models as well, so the loops below then
  // cover one coefficient row and one rho.
  const uint32_t k = static_cast<uint32_t>(m.nr_class);
  std::unique_ptr<mlCompGraph> graph = NewGraph();
  ASSERT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_OK);
  EXPECT_TRUE(graph->HasInputsAndOutputs());

  const bool scaled = p.Get()->GetModel()->GetAuxiliarySpecs().GetIOTransformation().input.IsSet();
  const mlCGOperator_Scaler* scaler = NodeOperator<mlCGOperator_Scaler>(*graph, "input_scaler");
  EXPECT_EQ(scaler != nullptr, scaled);
  // The -1 leaves the number of samples open.
  EXPECT_EQ(Std(graph->FindTensorEdge("input")->Dims()), (std::vector<int32_t>{-1, int32_t(dim)}));
  // libsvm keeps labels only for classifiers; the null pointer marks regression and one-class
  // models.
  const bool classifier = m.label != nullptr;
  const mlCGOperator__SVM* svm = nullptr;
  if (classifier) {
    const auto* op = NodeOperator<mlCGOperator_SVM_Classifier>(*graph, "svm_classifier");
    ASSERT_NE(op, nullptr);
    svm = op;
    EXPECT_EQ(std::vector<int32_t>(op->GetVectorsPerClass().begin(), op->GetVectorsPerClass().end()),
              std::vector<int32_t>(m.nSV, m.nSV + k));
    EXPECT_EQ(std::vector<int64_t>(op->GetClassLabels().begin(), op->GetClassLabels().end()),
              std::vector<int64_t>(m.label, m.label + k));
    // One value per pair of classes, so 3 for three classes. Whether they exist also decides the
    // name of the score edge below.
    EXPECT_EQ(op->GetProbA().Count(), m.probA != nullptr ? k * (k - 1) / 2 : 0u);
    const char* scores = m.probA != nullptr ? "output_probabilities" : "output_raw_values";
    ASSERT_NE(graph->FindTensorEdge(scores), nullptr);
    EXPECT_EQ(Std(graph->FindTensorEdge(scores)->Dims()), (std::vector<int32_t>{-1, int32_t(k)}));
    EXPECT_EQ(graph->FindTensorEdge("output")->ElementType(), PARAM_TYPE_INT64);
  } else {
    const auto* op = NodeOperator<mlCGOperator_SVM_Regressor>(*graph, "svm_regressor");
    ASSERT_NE(op, nullptr);
    svm = op;
    EXPECT_EQ(op->IsOneClassSVM(), m.param.svm_type == ONE_CLASS);
    EXPECT_EQ(graph->FindTensorEdge("output")->ElementType(), PARAM_TYPE_FP32);
  }
  EXPECT_EQ(Std(graph->FindTensorEdge("output")->Dims()), (std::vector<int32_t>{-1, 1}));
  // The attributes are the model's arrays.
  EXPECT_EQ(svm->GetInputDim(), int32_t(dim));
  EXPECT_EQ(svm->GetNumSupportVectors(), int32_t(l));
  // The operator's kernel numbers are libsvm's shifted up by one: linear is 0 there and 1 here.
  EXPECT_EQ(svm->GetKernelType(), m.param.kernel_type + 1);
  EXPECT_EQ(svm->GetGamma(), m.param.gamma);
  EXPECT_EQ(svm->GetPostTransform(), SVM_POST_TRANSFORM_NONE);
  RowMajorMatrixFP64Packed dense;
  // libsvm stores index and value pairs, while the operator holds full rows, so the model's
  // vectors are expanded before comparing.
  ASSERT_TRUE(SupportVectorMachine::SparseNodesToDense(m.SV, l, dim, dense));
  for (uint32_t i = 0; i < l; ++i) {
    for (uint32_t j = 0; j < dim; ++j) ASSERT_EQ(svm->GetSupportVectors()[i * dim + j], dense.At(i, j));
  }
  // Written as r + 1 < k because k - 1 would wrap around for an unsigned k of 0.
  for (uint32_t r = 0; r + 1 < k; ++r) {
    for (uint32_t i = 0; i < l; ++i) ASSERT_EQ(svm->GetCoefficients()[r * l + i], m.sv_coef[r][i]);
  }
  // libsvm subtracts rho from the sum while the operator adds it, hence the changed sign.
  for (uint32_t q = 0; q < k * (k - 1) / 2; ++q) EXPECT_EQ(svm->GetRho()[q], -m.rho[q]);

  // The graph evaluates to the engine's predictions.
  std::vector<double> y(cases.y.size());
  ASSERT_EQ(PredictFP64(*p.Get(), cases.x, y), ZORVA_OK);
  for (size_t s = 0; s < y.size(); ++s) {
    std::vector<double> x(cases.x.begin() + s * dim, cases.x.begin() + (s + 1) * dim);
    if (scaler != nullptr) {
      // The samples are stored unscaled and the engine got them that way, so only the evaluator's
      // copy is scaled here.
      for (uint32_t j = 0; j < dim; ++j) x[j] = (x[j] - scaler->GetOffsets()[j]) * scaler->GetScalings()[j];
    }
    const double v = classifier ? EvaluateClassifier(*static_cast<const mlCGOperator_SVM_Classifier*>(svm), x)
                                : EvaluateRegressor(*static_cast<const mlCGOperator_SVM_Regressor*>(svm), x);
    if (classifier || m.param.svm_type == ONE_CLASS) {
      EXPECT_EQ(v, y[s]) << "sample " << s;
    } else {
      // The floor of 1e-3 keeps the limit from vanishing near zero: a prediction of 2 may differ
      // by 2e-12, one of 0 by 1e-15.
      EXPECT_LE(std::fabs(v - y[s]), 1e-12 * std::fmax(std::fabs(y[s]), 1e-3)) << "sample " << s;
    }
  }

  // Debian's python3-onnx accepts the ONNX form (skipped without it).
  std::string report;
  const zorva_test::graph::OnnxCheck check = zorva_test::graph::CheckOnnxForm(*graph, name, &report);
  if (check != zorva_test::graph::OnnxCheck::kSkipped) {
    EXPECT_EQ(check, zorva_test::graph::OnnxCheck::kPassed) << report;
  }

  // The graph's tree form reads back with the same attributes.
  mlParameterTree tree("ComputationalGraph");
  ASSERT_EQ(graph->WriteToParameterTree(tree), ZORVA_OK);
  std::unique_ptr<mlCompGraph> again = NewGraph();
  ASSERT_EQ(again->ReadFromParameterTree(tree), ZORVA_OK);
  mlParameterTree tree2("ComputationalGraph");
  ASSERT_EQ(again->WriteToParameterTree(tree2), ZORVA_OK);
  // Compares two written trees instead of two graphs, so anything lost in reading shows up as a
  // difference.
  EXPECT_EQ(zorva_test::DumpTree(tree2), zorva_test::DumpTree(tree));
}

// The last argument turns the parameter into the test's name, so each fixture name must be unique
// and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, SvmExport,
                         testing::Values("svm_c_linear_2class_scaled", "svm_c_poly_3class_probabilities",
                                         "svm_nu_sigmoid_3class", "svm_libsvm_c_rbf_first_seen_labels",
                                         "svm_one_class_rbf", "svm_eps_rbf_scaled", "svm_nu_regression_poly"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(SvmExportRefusals, AnEngineWithoutModelOrReadinessExportsNothing) {
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> p = Load(ReadFile(DataPath("svm_c_sigmoid_2class.xml")), "xml", 1, &error);
  ASSERT_EQ(error, ZORVA_OK);
  SupportVectorMachine::FP64Engine* engine = ActiveEngine(*p.Get());
  std::unique_ptr<mlCompGraph> graph = NewGraph();
  // Fills the graph first, so the zero counts after the refusal show that a failed export empties
  // it and does not merely leave it alone.
  ASSERT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_OK);
  zorva_test::LogCapture log;
  engine->ReleaseSvmModel();
  EXPECT_EQ(engine->ExportToComputationalGraph(*graph), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  EXPECT_EQ(graph->Nodes().Size(), 0u);
  EXPECT_EQ(graph->Edges().Size(), 0u);
  // Built directly on the loaded model and never given an SVM model of its own. As a local
  // declared after p, it is destroyed while that model still exists.
  SupportVectorMachine::FP64Engine broken(p.Get()->GetModel(), p.Get()->GetModel()->GetConfiguration(), 0);
  EXPECT_EQ(broken.ExportToComputationalGraph(*graph), ZORVA_ERROR_WRONG_STATE_OR_MODE);
}

}  // namespace

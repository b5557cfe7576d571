// svm_fp64_learner_test.cpp - the SVM learner trains what Debian's libsvm trains through python3-libsvm, bit for bit.
//
// Each training fixture (tests/data/svm/train_*.txt, tools/make_svm_fixtures.py)
// holds a training set, the parameters and the model python3-libsvm trained
// from it: the learner must train the same model (labels, per-class counts,
// rho, support vectors, coefficients, every value exactly) and the engine
// must then predict libsvm's answers on the fixture's test inputs, silently,
// and still after the learner is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "svm_test_support.h"
#include "zorva_core/core/log_capture.h"
#include "zorva_core/svm/svm_configuration.h"
#include "zorva_core/svm/svm_fp64_engine.h"
#include "zorva_core/svm/svm_fp64_learner.h"

namespace {

using SupportVectorMachine::FP64Engine;
using SupportVectorMachine::FP64Learner;

// Each fixture is parsed into a Training record, which configures a model with one engine and one
// learner. Fill hands the samples to the learner, Train leaves its result on the engine, and that
// svm_model is compared with the record before the engine predicts. The parameterized test takes
// this path for each fixture, while the two plain tests cover training that is refused. The record
// must be complete before a TrainingModel is built from it, because the constructor copies the
// parameters and the input count.
struct Training {
  std::string type, kernel;
  double cost = 0, nu = 0, epsilon = 0, gamma = 0, coef0 = 0;
  int degree = 0;
  uint32_t samples = 0, inputs = 0;
  std::vector<double> x, y;
  int classes = 0, vectors = 0;
  std::vector<int> labels, perClass;
  std::vector<double> rho;
  std::vector<std::vector<double>> sv, coef;
  std::vector<double> testX, testY;
};

// Reads up to the end of the line or the first token that is no number; a line with only its
// keyword gives an empty vector.
std::vector<double> Numbers(std::istringstream& in) {
  std::vector<double> v;
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

// A failed ASSERT returns from this function only, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void ReadTraining(const std::string& name, Training& t) {
  std::ifstream in(zorva_test::svm::DataPath(name + ".txt"));
  ASSERT_TRUE(in.good()) << name;
  std::string line, word;
  std::getline(in, line);  // description
  in >> word >> t.type >> word >> t.kernel;
  in >> word >> t.cost >> word >> t.nu >> word >> t.epsilon >> word >> t.gamma >> word >> t.coef0 >> word >> t.degree;
  in >> word >> t.samples >> word >> t.inputs;
  for (uint32_t s = 0; s < t.samples; ++s) {
    double v;
    for (uint32_t i = 0; i < t.inputs; ++i) {
      in >> v;
      // Samples lie one after the other: input i of sample s ends up at x[s * inputs + i].
      t.x.push_back(v);
    }
    in >> v;
    t.y.push_back(v);
  }
  in >> word >> t.classes >> word >> t.vectors;
  // The extraction above stops before the line's end; this takes the rest, so the loop starts at
  // the first keyword line.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields >> word;
    if (word == "labels" || word == "perclass") {
      std::vector<int>& into = word == "labels" ? t.labels : t.perClass;
      // Labels and counts are whole numbers, so going through double loses nothing.
      for (double d : Numbers(fields)) into.push_back(static_cast<int>(d));
    } else if (word == "rho") {
      t.rho = Numbers(fields);
    } else if (word == "sv") {
      t.sv.push_back(Numbers(fields));
    } else if (word == "coef") {
      t.coef.push_back(Numbers(fields));
    } else if (word == "tests") {
      // Must start at 0. The rest of the line after the last test value comes back as an empty
      // line, on which word keeps "tests" and this branch runs again; n then stays 0 and nothing
      // is added.
      uint32_t n = 0;
      fields >> n;
      for (uint32_t s = 0; s < n; ++s) {
        double v;
        for (uint32_t i = 0; i < t.inputs; ++i) {
          in >> v;
          t.testX.push_back(v);
        }
        in >> v;
        t.testY.push_back(v);
      }
    }
  }
  // ExpectTheTrainedModel indexes sv and coef by the model's counts, so a fixture whose rows don't
  // match its header has to stop here. Three classes need two coefficient rows.
  ASSERT_EQ(t.sv.size(), static_cast<size_t>(t.vectors));
  ASSERT_EQ(t.coef.size(), static_cast<size_t>(t.classes - 1));
  // Without test samples the prediction checks would compare two empty vectors and pass.
  ASSERT_FALSE(t.testY.empty());
}

// A model whose configuration holds the training's parameters, with one
// engine and its learner.
class TrainingModel {
 public:
  // ASSERT macros return from the function and can't be used in a constructor, hence EXPECT
  // throughout. The order is fixed: the record is set on the created model, and the engine has to
  // exist before the learner can be created as its child.
  explicit TrainingModel(const Training& t) {
    zorva_test::svm::EnsureSvmFamily();
    EXPECT_EQ(model_.CreateModel("support_vector_machine"), ZORVA_OK);
    auto* configuration = dynamic_cast<SupportVectorMachine::Configuration*>(model_.GetConfiguration());
    EXPECT_NE(configuration, nullptr);
    SupportVectorMachine::Configuration::_Impl record;
    record.operationType = SupportVectorMachine::OperationTypeFromText(t.type.c_str());
    record.kernelFunction = SupportVectorMachine::KernelFunctionFromText(t.kernel.c_str());
    record.numInputAttributes = t.inputs;
    record.cost = t.cost;
    record.nu = t.nu;
    record.epsilon = t.epsilon;
    record.gamma = t.gamma;
    record.coef0 = t.coef0;
    record.degree = t.degree;
    EXPECT_EQ(configuration->SetRecord(record), ZORVA_OK);
    EXPECT_EQ(model_.AddEngine("svm_fp64_engine", nullptr), ZORVA_OK);
    engine_ = dynamic_cast<FP64Engine*>(model_.GetActiveEngine());
    EXPECT_NE(engine_, nullptr);
    EXPECT_EQ(ComposeableObject::COC_CreateComponent(&model_, engine_, "svm_fp64_learner", nullptr), ZORVA_OK);
    learner_ = dynamic_cast<FP64Learner*>(ComposeableObject::COC_FindChildByName(engine_, "svm_fp64_learner"));
    EXPECT_NE(learner_, nullptr);
  }

  mlMachineLearningModel& Model() { return model_; }
  FP64Engine& Engine() { return *engine_; }
  FP64Learner& Learner() { return *learner_; }
  // Learner() and Fill must not be used after this, as both dereference the pointer cleared here;
  // Engine() and Predict stay usable.
  void DestroyLearner() {
    ComposeableObject::COC_DestroyComponent(&model_, learner_);
    learner_ = nullptr;
  }

  // Fills the learner's buffer with the samples.
  void Fill(const std::vector<double>& x, const std::vector<double>& y) {
    // The buffer is sized by the number of samples, which is y.size() because each sample has one
    // output. Its pointers are fetched anew on every call, after the allocation.
    ASSERT_EQ(learner_->AllocateTrainingDataBuffer(static_cast<uint32_t>(y.size())), ZORVA_OK);
    mlParameterTree* buffer = learner_->GetTrainingDataBuffer();
    ASSERT_NE(buffer, nullptr);
    auto* in = static_cast<double*>(buffer->FindParameter("inputmatrix")->GetDataPointer(PARAM_TYPE_FP64, x.size()));
    auto* out = static_cast<double*>(buffer->FindParameter("outputmatrix")->GetDataPointer(PARAM_TYPE_FP64, y.size()));
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::memcpy(in, x.data(), sizeof(double) * x.size());
    std::memcpy(out, y.data(), sizeof(double) * y.size());
  }

  std::vector<double> Predict(const std::vector<double>& x, uint32_t inputs) {
    // One output per sample: 12 values with 3 inputs make 4 predictions.
    std::vector<double> y(x.size() / inputs);
    EXPECT_EQ(engine_->Predict(zorva_test::svm::BuffersFP64(x, y), 0u, 0u), ZORVA_OK);
    return y;
  }

 private:
  mlMachineLearningModel model_;
  FP64Engine* engine_ = nullptr;
  FP64Learner* learner_ = nullptr;
};

// The class and vector counts are asserted first because the loops below use them as bounds into
// the fixture's rows.
void ExpectTheTrainedModel(const svm_model& m, const Training& t) {
  ASSERT_EQ(m.nr_class, t.classes);
  ASSERT_EQ(m.l, t.vectors);
  EXPECT_EQ(m.free_sv, 1);  // the support vectors are the model's own
  // libsvm keeps labels and per-class counts for classifiers only; regression and one-class models
  // have null pointers here.
  if (t.labels.empty()) {
    EXPECT_EQ(m.label, nullptr);
    EXPECT_EQ(m.nSV, nullptr);
  } else {
    ASSERT_NE(m.label, nullptr);
    EXPECT_EQ(std::vector<int>(m.label, m.label + m.nr_class), t.labels);
    EXPECT_EQ(std::vector<int>(m.nSV, m.nSV + m.nr_class), t.perClass);
  }
  // The fixture's length decides how many values are read. libsvm keeps one rho per pair of
  // classes, so 3 classes have 3.
  EXPECT_EQ(std::vector<double>(m.rho, m.rho + t.rho.size()), t.rho);
  for (int i = 0; i < m.l; ++i) {
    std::vector<double> dense(t.inputs, 0.0);
    // Support vectors are sparse, with one-based indices and an end node of index -1. With 3
    // inputs, {2, 2.5}, {-1, 0} expands to 0, 2.5, 0.
    for (const svm_node* n = m.SV[i]; n->index != -1; ++n) dense[n->index - 1] = n->value;
    EXPECT_EQ(dense, t.sv[i]) << "support vector " << i;
  }
  for (int r = 0; r < m.nr_class - 1; ++r) {
    EXPECT_EQ(std::vector<double>(m.sv_coef[r], m.sv_coef[r] + m.l), t.coef[r]) << "coefficient row " << r;
  }
}

class SvmTraining : public testing::TestWithParam<const char*> {};

TEST_P(SvmTraining, TrainsLibsvmsModelSilentlyAndItOutlivesTheLearner) {
  Training t;
  ASSERT_NO_FATAL_FAILURE(ReadTraining(GetParam(), t));
  TrainingModel m(t);
  ASSERT_NO_FATAL_FAILURE(m.Fill(t.x, t.y));
  // libsvm prints its training progress to stdout by default. The capture is ended before rc is
  // asserted, so a failed training can't leave stdout redirected.
  testing::internal::CaptureStdout();
  const mlReturnCode rc = m.Learner().Train();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(rc, ZORVA_OK);
  ASSERT_NE(m.Engine().GetSvmModel(), nullptr);
  ExpectTheTrainedModel(*m.Engine().GetSvmModel(), t);
  EXPECT_EQ(m.Predict(t.testX, t.inputs), t.testY);

  // Training again replaces the model with the same one.
  ASSERT_EQ(m.Learner().Train(), ZORVA_OK);
  ExpectTheTrainedModel(*m.Engine().GetSvmModel(), t);

  // The buffer and the learner go; the model stays and still predicts.
  m.DestroyLearner();
  EXPECT_EQ(m.Predict(t.testX, t.inputs), t.testY);
  mlParameterTree tree("Parameters");
  ASSERT_EQ(m.Engine().WriteToParameterTree(tree, nullptr), ZORVA_OK);
  EXPECT_EQ(tree.GetValue_int64("ModelInfo/numClasses", 0, nullptr), t.classes);
  EXPECT_EQ(tree.FindParameter("ModelInfo/classLabels") != nullptr, !t.labels.empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SvmTraining,
                         testing::Values("train_c_rbf_3class", "train_nu_poly_2class", "train_one_class_sigmoid",
                                         "train_eps_linear", "train_nu_regression_rbf"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(SvmLearner, ARefusedParameterSetLeavesTheEngineWithoutModel) {
  Training t;
  ASSERT_NO_FATAL_FAILURE(ReadTraining("train_nu_poly_2class", t));
  // Changed before the model is built, since the constructor copies nu into the configuration.
  t.nu = 0.9;
  TrainingModel m(t);
  ASSERT_NO_FATAL_FAILURE(m.Fill(t.x, t.y));
  ASSERT_EQ(m.Learner().Train(), ZORVA_OK);
  // A model must exist at this point, so that the null after the refused training shows the old
  // one was removed.
  ASSERT_NE(m.Engine().GetSvmModel(), nullptr);
  // All but ten samples in one class: nu 0.9 is infeasible for libsvm.
  std::vector<double> y(t.y.size(), t.labels[0]);
  // libsvm refuses nu when nu * (n1 + n2) / 2 exceeds the smaller class. With ten samples in that
  // class, 0.9 is too large from 23 samples on: 0.45 * 23 = 10.35.
  for (int i = 0; i < 10; ++i) y[i] = t.labels[1];
  ASSERT_NO_FATAL_FAILURE(m.Fill(t.x, y));
  zorva_test::LogCapture log;
  EXPECT_EQ(m.Learner().Train(), ZORVA_ERROR_CONFIGURATION_INVALID);
  EXPECT_EQ(m.Engine().GetSvmModel(), nullptr);
}

TEST(SvmLearner, RefusesWithoutSamplesAndComputesNoCost) {
  Training t;
  ASSERT_NO_FATAL_FAILURE(ReadTraining("train_eps_linear", t));
  TrainingModel m(t);
  zorva_test::LogCapture log;
  // No buffer was allocated yet; the same code is expected again below, once a filled buffer has
  // been freed.
  EXPECT_EQ(m.Learner().Train(), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(m.Learner().AllocateTrainingDataBuffer(0), ZORVA_ERROR_INVALID_PARAMETERS);
  ASSERT_NO_FATAL_FAILURE(m.Fill(t.x, t.y));
  m.Learner().FreeTrainingDataBuffer();
  EXPECT_EQ(m.Learner().Train(), ZORVA_ERROR_CURRUPTED_DATA);
  mlParameterTree result("Cost");
  // The old entry shows that ComputeCost empties the result even though it computes nothing.
  result.AddParameter(mlParameter("old", "value"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(m.Learner().ComputeCost(result), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(result.ParameterCount(), 0u);
  mlString name;
  m.Engine().GetDefaultLearnerName(name);
  EXPECT_EQ(name, mlString("svm_fp64_learner"));
  // A learner accepts no child component of this name.
  EXPECT_NE(ComposeableObject::COC_CreateComponent(&m.Model(), &m.Learner(), "anything", nullptr), ZORVA_OK);
}

}  // namespace

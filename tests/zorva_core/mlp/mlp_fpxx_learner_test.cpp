// mlp_fpxx_learner_test.cpp - the MLP learners: when an engine admits one, what the container does with it,
// and the stub's training buffer and refusals.
#include "zorva_core/mlp/mlp_fpxx_learner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "mlp_test_model.h"
#include "support/host_allocator_guard.h"

namespace {

using MlpNeuralNetwork::FP32Engine;
using MlpNeuralNetwork::FP32Learner;
using MlpNeuralNetwork::FP64Engine;
using MlpNeuralNetwork::FP64Learner;
using zorva_test::LogCapture;
using zorva_test::MlpLayer;
using zorva_test::MlpTestModel;

// Ties an engine type to its learner, element type, component names and logged function prefixes,
// so one typed test body serves both precisions. The primary template is declared without a body:
// an engine added to EngineTypes without its own specialization does not compile.
template <typename E>
struct Kind;
template <>
struct Kind<FP32Engine> {
  typedef FP32Learner Learner;
  typedef float T;
  static constexpr const char* kEngine = "mlp_fp32_engine";
  static constexpr const char* kLearner = "mlp_fp32_learner";
  // The learner of the opposite precision, a real component name that this engine must still
  // refuse.
  static constexpr const char* kOtherLearner = "mlp_fp64_learner";
  static constexpr int32_t kType = PARAM_TYPE_FP32;
  static constexpr const char* kEngineClass = "MlpNeuralNetwork::FP32Engine::";
  // Compared character by character with the logged function name, so the missing space after the
  // comma and the word "class" are part of the expectation.
  static constexpr const char* kTemplate = "MlpNeuralNetwork::FPxxLearner<float,class RowMajorMatrixFP32>::";
  static constexpr const char* kELM = "MlpNeuralNetwork::FPxxLearner_ELM<float,class RowMajorMatrixFP32>::";
};
template <>
struct Kind<FP64Engine> {
  typedef FP64Learner Learner;
  typedef double T;
  static constexpr const char* kEngine = "mlp_fp64_engine";
  static constexpr const char* kLearner = "mlp_fp64_learner";
  static constexpr const char* kOtherLearner = "mlp_fp32_learner";
  static constexpr int32_t kType = PARAM_TYPE_FP64;
  static constexpr const char* kEngineClass = "MlpNeuralNetwork::FP64Engine::";
  static constexpr const char* kTemplate = "MlpNeuralNetwork::FPxxLearner<double,class RowMajorMatrixFP64>::";
  static constexpr const char* kELM = "MlpNeuralNetwork::FPxxLearner_ELM<double,class RowMajorMatrixFP64>::";
};

template <typename E>
class MlpLearnerTest : public testing::Test {};
typedef testing::Types<FP32Engine, FP64Engine> EngineTypes;
TYPED_TEST_SUITE(MlpLearnerTest, EngineTypes);

// The engine admits its learner only for one hidden layer into an identity
// output layer; the learner it then creates is never valid, so the
// container destroys it and no learner ever joins a model.
TYPED_TEST(MlpLearnerTest, CreationTable) {
  typedef Kind<TypeParam> K;
  const std::string single = "ELM learning is only available for MLPs having a single hidden layer.";
  const std::string identity = "ELM learning requires 'Identity' activation function on output layer.";
  // One network and one requested learner name, with the outcome expected from the engine's own
  // check and then from the container.
  struct Case {
    const char* name;
    std::vector<MlpLayer> layers;
    const char* learner;
    bool admitted;
    std::string warning;    // the engine's warning, empty for none
    mlReturnCode container;  // COC_CreateComponent under the engine
  };
  const std::vector<Case> cases = {
      {"3 layers", {{4, ACT_FN_TANH}, {3, ACT_FN_RELU}, {1, ACT_FN_IDENTITY}}, K::kLearner, false, single,
       ZORVA_ERROR_WRONG_STATE_OR_MODE},
      {"1 layer", {{2, ACT_FN_IDENTITY}}, K::kLearner, false, single, ZORVA_ERROR_WRONG_STATE_OR_MODE},
      {"2 layers ending in sigmoid", {{4, ACT_FN_TANH}, {1, ACT_FN_SIGMOID}}, K::kLearner, false, identity,
       ZORVA_ERROR_WRONG_STATE_OR_MODE},
      {"2 layers ending in identity", {{4, ACT_FN_TANH}, {2, ACT_FN_IDENTITY}}, K::kLearner, true, "",
       ZORVA_ERROR_GENERIC},
      {"the name in upper case", {{4, ACT_FN_SIGMOID}, {2, ACT_FN_IDENTITY}}, "MLP_FP%s_LEARNER", true, "",
       ZORVA_ERROR_GENERIC},
      {"the other engine's learner", {{4, ACT_FN_TANH}, {2, ACT_FN_IDENTITY}}, K::kOtherLearner, false, "",
       ZORVA_ERROR_INVALID_PARAMETERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the model so that it is destroyed after it; whatever the model and its
    // engine hold is freed by the time the check ends.
    zorva_test::ScopedLeakCheck leaks;
    MlpTestModel m(3, true, c.layers);
    ASSERT_EQ(m.AddEngine(K::kEngine), ZORVA_OK);
    TypeParam* e = m.template Engine<TypeParam>(K::kEngine);
    ASSERT_NE(e, nullptr);
    std::string name = c.learner;
    // Only the upper-case row carries the placeholder. With the FP32 engine "MLP_FP%s_LEARNER"
    // becomes "MLP_FP32_LEARNER", which the engine must admit although the registered spelling is
    // lower case.
    if (name.find("%s") != std::string::npos) {
      name.replace(name.find("%s"), 2, K::kType == PARAM_TYPE_FP32 ? "32" : "64");
    }
    {
      // The inner scope ends this capture before the container is called, so the two sets of
      // messages are not mixed.
      LogCapture log;
      uint64_t mask = 0;
      EXPECT_EQ(e->COC_CheckChildComponentCreationRequirements_Internal(name.c_str(), &mask, nullptr), c.admitted);
      // A refusal must leave the caller's mask at 0; only an admitted name sets the learner bit.
      EXPECT_EQ(mask, c.admitted ? mlMachineLearningModel::kMaskLearner : 0u);
      // A foreign learner name is refused silently, while a known learner on an unsuitable network
      // gives exactly one warning.
      if (c.warning.empty()) {
        EXPECT_TRUE(log.Entries().empty());
      } else {
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_EQ(log.Entries()[0].level, ML_LOG_LEVEL_WARNING);
        EXPECT_EQ(log.Entries()[0].code, ZORVA_ERROR_WRONG_STATE_OR_MODE);
        EXPECT_EQ(log.Entries()[0].message, c.warning);
        // The check is the final class's operation (cut to 79 characters).
        EXPECT_EQ(log.Entries()[0].function,
                  (std::string(K::kEngineClass) + "COC_CheckChildComponentCreationRequirements_Internal").substr(0, 79));
      }
    }
    LogCapture log;
    // The container's code tells three cases apart: wrong network shape gives the wrong-state
    // error, a name the engine does not offer gives invalid parameters, and an admitted learner
    // that turns out invalid gives the generic error.
    EXPECT_EQ(ComposeableObject::COC_CreateComponent(&m.Model(), e, name.c_str(), nullptr), c.container);
    // Holds for admitted rows too, since the invalid learner must not stay behind as a child of
    // the engine.
    EXPECT_TRUE(e->GetChildren().Empty());
    EXPECT_TRUE(
        ComposeableObject::COC_GetComponentsByMask(&m.Model(), mlMachineLearningModel::kMaskLearner).Empty());
    // Only the last entry is compared, so earlier messages from the creation do not matter. The
    // text quotes the name as it was requested, upper case included.
    if (c.container == ZORVA_ERROR_GENERIC) {
      EXPECT_EQ(log.Entries().back().message, "Component '" + std::string(name) +
                                                  "' was created in an invalid state and destroyed.");
    }
  }
}

TYPED_TEST(MlpLearnerTest, TheStubAllocatesItsBufferAndRefusesToTrain) {
  typedef Kind<TypeParam> K;
  typedef typename K::T T;
  zorva_test::ScopedLeakCheck leaks;
  MlpTestModel m(3, true, {{5, ACT_FN_TANH}, {2, ACT_FN_IDENTITY}});
  ASSERT_EQ(m.AddEngine(K::kEngine), ZORVA_OK);
  TypeParam* e = m.template Engine<TypeParam>(K::kEngine);
  LogCapture log;
  // What the engine creates for the container, held here directly.
  ComposeableObject* child = nullptr;
  // Calling the engine directly skips the container's validity check, which would destroy the
  // learner. The test therefore owns the object and deletes it below.
  ASSERT_EQ(e->COC_CreateChildComponent_Internal(K::kLearner, &child, nullptr), ZORVA_OK);
  auto* learner = dynamic_cast<typename K::Learner*>(child);
  ASSERT_NE(learner, nullptr);
  EXPECT_EQ(learner->GetStatus(), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(learner->COC_IsValid());
  EXPECT_EQ(learner->GetParent(), e);
  // The widths are the model's 3 inputs and the last layer's 2 neurons; the hidden layer's 5
  // neurons appear in neither.
  EXPECT_EQ(learner->GetMatrixInputWidth(), 3u);
  EXPECT_EQ(learner->GetMatrixOutputWidth(), 2u);
  EXPECT_EQ(learner->GetTrainingInputs(), nullptr);
  EXPECT_TRUE(log.Entries().empty());

  // The buffer: pairs x inputs and pairs x outputs of the element type.
  ASSERT_EQ(learner->AllocateTrainingDataBuffer(7), ZORVA_OK);
  mlParameterTree* buffer = learner->GetTrainingDataBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(learner->GetTrainingInputs(), buffer->FindParameter("inputmatrix")->GetDataPointer(K::kType, 21));
  EXPECT_EQ(learner->GetTrainingOutputs(), buffer->FindParameter("outputmatrix")->GetDataPointer(K::kType, 14));
  EXPECT_NE(learner->GetTrainingInputs(), nullptr);
  // Indexes 20 and 13 are the last elements of the two matrices, so these writes reach the far end
  // of each allocation.
  learner->GetTrainingInputs()[20] = T(1.5);
  learner->GetTrainingOutputs()[13] = T(-2);
  EXPECT_EQ(buffer->GetValue_int64("numIOpairs", 0, nullptr), 7);
  // The base's refusal passes through and leaves no pointers behind.
  EXPECT_EQ(learner->AllocateTrainingDataBuffer(0), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(learner->GetTrainingInputs(), nullptr);
  EXPECT_EQ(learner->GetTrainingOutputs(), nullptr);

  log.Clear();
  EXPECT_EQ(learner->Train(), ZORVA_ERROR_NOT_IMPLEMENTED);
  // Train reports its refusal with a single entry that names the function and has an empty
  // message.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].function, std::string(K::kELM) + "Train");
  EXPECT_EQ(log.Entries()[0].message, "");
  log.Clear();
  mlParameterTree cost("Cost");
  // A leftover parameter shows that ComputeCost empties the caller's tree even though it then
  // refuses; unlike Train it logs nothing.
  cost.AddParameter(mlParameter("stale", "x"), PARAM_ADD_OVERWRITE);
  EXPECT_EQ(learner->ComputeCost(cost), ZORVA_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(cost.FindParameter("stale"), nullptr);
  EXPECT_TRUE(log.Entries().empty());
  uint64_t mask = 0;
  EXPECT_FALSE(learner->COC_CheckChildComponentCreationRequirements_Internal("anything", &mask, nullptr));
  ComposeableObject* grandchild = nullptr;
  EXPECT_EQ(learner->COC_CreateChildComponent_Internal("anything", &grandchild, nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
  // Function names are kept to 79 characters.
  EXPECT_EQ(log.Entries().back().function,
            (std::string(K::kTemplate) + "COC_CreateChildComponent_Internal").substr(0, 79));
  EXPECT_EQ(grandchild, nullptr);
  // The container never took this learner over, so without the delete the leak check would report
  // it. The engine, its parent, is still alive here.
  delete learner;

  // Any other name is refused by the engine.
  log.Clear();
  // Called directly, the engine answers an unknown name with the wrong-state error, whereas the
  // container reports invalid parameters for a name that fails the engine's check without a
  // warning.
  EXPECT_EQ(e->COC_CreateChildComponent_Internal("learner", &child, nullptr), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].function, std::string(K::kEngineClass) + "COC_CreateChildComponent_Internal");
  EXPECT_EQ(log.Entries()[0].message, "");
}

}  // namespace

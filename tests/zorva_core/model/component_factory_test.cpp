// component_factory_test.cpp - the family and serializer tables: built-in
// rows, run-time registration and its refusals, and the ONNX serializer.
#include "zorva_core/model/component_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva_core/core/log_capture.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/ml_root_component.h"
#include "zorva_core/files/onnx_serializer.h"

namespace {

using zorva_test::LogCapture;

// Copies exactly Count() characters, so the comparisons with plain names further down hold only
// while Count() leaves out a terminating zero.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// Passes the registration's check for a non-null create function, yet yields no object. That lets
// a row be accepted first and fail later, when a model asks for the component.
ComposeableObject* CreateNothing(mlMachineLearningModel*, ComposeableObject*) { return nullptr; }

// Walks the table by index, so the result keeps table order and includes rows registered at run
// time, not just the built-in ones.
std::vector<std::string> Names(mlComponentFactory::Role role) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < mlComponentFactory::Count(role); ++i) out.push_back(mlComponentFactory::At(role, i)->typeName);
  return out;
}

// The lists are compared whole, so a family or serializer registered earlier in the same process
// would make this test fail.
TEST(ComponentFactory, BuiltInRowsInTheRootsOrder) {
  EXPECT_EQ(mlComponentFactory::BuiltinCount(mlComponentFactory::kFamily), 8u);
  EXPECT_EQ(mlComponentFactory::BuiltinCount(mlComponentFactory::kSerializer), 3u);
  const std::vector<std::string> families = {"mlp_neural_network",     "support_vector_machine",
                                             "clustering_unsupervised", "deep_neural_network",
                                             "special_transformation",  "principal_component_analysis",
                                             "random_forest",          "template_ml_model"};
  EXPECT_EQ(Names(mlComponentFactory::kFamily), families);
  EXPECT_EQ(Names(mlComponentFactory::kSerializer),
            (std::vector<std::string>{"xml_serializer", "zrq_serializer", "onnx_serializer"}));
  // The mixed-case name must reach the row stored as "template_ml_model": lookup ignores case.
  EXPECT_NE(mlComponentFactory::Find(mlComponentFactory::kFamily, "Template_ML_Model")->create, nullptr);
  EXPECT_NE(mlComponentFactory::Find(mlComponentFactory::kSerializer, "onnx_serializer")->create, nullptr);
  // Lookup stays within one role. A serializer's name is unknown among the families, and a null
  // name or an index past the end gives null as well.
  EXPECT_EQ(mlComponentFactory::Find(mlComponentFactory::kFamily, "onnx_serializer"), nullptr);
  EXPECT_EQ(mlComponentFactory::Find(mlComponentFactory::kFamily, nullptr), nullptr);
  EXPECT_EQ(mlComponentFactory::At(mlComponentFactory::kFamily, 99), nullptr);
}

TEST(ComponentFactory, RegistrationRefusalsAndAFullTable) {
  LogCapture log;
  const mlComponentFactory::Role kFam = mlComponentFactory::kFamily;
  struct Case {
    const char* name;
    mlComponentCreateFunction create;
    mlReturnCode code;
    const char* message;
  };
  // The cases build on each other, so their order matters. "extra_one" is refused without a create
  // function and must leave no row behind, or its later valid registration would count as a
  // duplicate. Once accepted, the upper-case spelling is refused.
  const Case cases[] = {
      {"extra_one", nullptr, ZORVA_ERROR_INVALID_PARAMETERS,
       "A component type needs a name and a create function to be registered."},
      {"", &CreateNothing, ZORVA_ERROR_INVALID_PARAMETERS,
       "A component type needs a name and a create function to be registered."},
      {"TEMPLATE_ML_MODEL", &CreateNothing, ZORVA_ERROR_INVALID_PARAMETERS,
       "The component type 'TEMPLATE_ML_MODEL' is registered already."},
      {"onnx_serializer", &CreateNothing, ZORVA_ERROR_INVALID_PARAMETERS,
       "The component type 'onnx_serializer' is registered for another role."},
      {"extra_one", &CreateNothing, ZORVA_OK, nullptr},
      {"EXTRA_ONE", &CreateNothing, ZORVA_ERROR_INVALID_PARAMETERS,
       "The component type 'EXTRA_ONE' is registered already."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal must log exactly one entry, so entries of the previous case have to go first.
    log.Clear();
    EXPECT_EQ(mlComponentFactory::Register(kFam, c.name, c.create), c.code);
    if (c.message != nullptr) {
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].message, c.message);
      EXPECT_EQ(log.Entries()[0].function, "mlComponentFactory::Register");
    }
  }
  // Names are kept by pointer, so they must be static texts.
  static const char* const kExtras[] = {"extra_2", "extra_3", "extra_4", "extra_5", "extra_6", "extra_7", "extra_8"};
  // Eight built-in families, "extra_one" and these seven make 16 rows, which fills the table to
  // kMaxEntries.
  for (const char* name : kExtras) ASSERT_EQ(mlComponentFactory::Register(kFam, name, &CreateNothing), ZORVA_OK);
  EXPECT_EQ(mlComponentFactory::Count(kFam), mlComponentFactory::kMaxEntries);
  // Name and function are both acceptable here, so only the full table can be the reason. It has
  // its own code, apart from the one for invalid parameters.
  EXPECT_EQ(mlComponentFactory::Register(kFam, "extra_9", &CreateNothing), ZORVA_ERROR_WRONG_STATE_OR_MODE);

  // The root lists the run-time names after the built-in ones; creating
  // one whose function yields nothing is an allocation failure.
  mlMachineLearningModel model;
  ASSERT_EQ(model.AddSerializer("onnx_serializer", ""), ZORVA_OK);
  std::vector<std::string> allowed;
  for (const AllowedChildEntry& e : model.GetRootComponent()->GetAllowedChildren()) allowed.push_back(Str(e.typeName));
  // Three serializers and eight families give 11 built-in names at indexes 0 to 10. The last
  // family sits at 10, so the eight run-time names take 11 to 18.
  ASSERT_EQ(allowed.size(), 11u + 8u);
  EXPECT_EQ(allowed[10], "template_ml_model");
  EXPECT_EQ(allowed[11], "extra_one");
  EXPECT_EQ(allowed.back(), "extra_8");
  log.Clear();
  EXPECT_EQ(model.CreateModel("extra_one"), ZORVA_ERROR_INTERNAL_ALLOCATION);
  // Other entries may surround the expected one, so the whole log is searched for a single entry
  // matching code, message and function together.
  bool found = false;
  for (const auto& e : log.Entries()) {
    found = found || (e.code == ZORVA_ERROR_INTERNAL_ALLOCATION &&
                      e.message == "The component 'extra_one' could not be created." &&
                      e.function == "mlMachineLearningModel::MLRootComponent::COC_CreateChildComponent_Internal");
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(log.Summary());
}

TEST(ComponentFactory, OnnxSerializerIsDeactivated) {
  LogCapture log;
  mlMachineLearningModel model;
  ASSERT_EQ(model.AddSerializer("onnx_serializer", ""), ZORVA_OK);
  auto* onnx = dynamic_cast<OnnxSerializer*>(
      ComposeableObject::COC_GetComponentByMask(&model, mlMachineLearningModel::kMaskSerializer));
  ASSERT_NE(onnx, nullptr);
  mlParameterTree params("IO Params");
  mlString name;
  // Entries are matched by position below, so anything logged while the serializer was added must
  // not remain.
  log.Clear();
  EXPECT_EQ(onnx->ReadModelName(params, name), ZORVA_ERROR_BUILD_DEACTIVATED);
  EXPECT_EQ(onnx->ReadModel(params), ZORVA_ERROR_BUILD_DEACTIVATED);
  EXPECT_EQ(onnx->WriteModel(params), ZORVA_ERROR_BUILD_DEACTIVATED);
  ComposeableObject* child = nullptr;
  // This refusal is a plain false without a log entry, which is why five calls on the serializer
  // leave four entries.
  EXPECT_FALSE(onnx->COC_CheckChildComponentCreationRequirements_Internal("x", nullptr, nullptr));
  EXPECT_EQ(onnx->COC_CreateChildComponent_Internal("x", &child, nullptr), ZORVA_ERROR_NOT_IMPLEMENTED);
  const std::vector<std::pair<std::string, mlReturnCode>> expected = {
      {"OnnxSerializer::ReadModelName", ZORVA_ERROR_BUILD_DEACTIVATED},
      {"OnnxSerializer::ReadModel", ZORVA_ERROR_BUILD_DEACTIVATED},
      {"OnnxSerializer::WriteModel", ZORVA_ERROR_BUILD_DEACTIVATED},
      {"OnnxSerializer::COC_CreateChildComponent_Internal", ZORVA_ERROR_NOT_IMPLEMENTED}};
  ASSERT_EQ(log.Entries().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.Entries()[i].function, expected[i].first);
    EXPECT_EQ(log.Entries()[i].code, expected[i].second);
    EXPECT_EQ(log.Entries()[i].level, ML_LOG_LEVEL_ERROR);
    EXPECT_EQ(log.Entries()[i].message, "");
  }
  // The same tree went through both reads and the write, so its being empty shows that the refused
  // write added nothing.
  EXPECT_TRUE(params.ParameterCount() == 0 && params.SubtreeCount() == 0);
}

}  // namespace

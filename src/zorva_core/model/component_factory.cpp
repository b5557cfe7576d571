// component_factory.cpp - the family and serializer tables of this build.
#include "zorva_core/model/component_factory.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/mlp/mlp_identifier.h"
#include "zorva_core/model/onnx_serializer.h"
#include "zorva_core/template_ml_model/template_ml_model.h"

namespace {

// Families in the order the root lists them. A family joins the build by
// naming its create function in its row.
constexpr uint32_t kBuiltinFamilies = 8;
mlComponentFactoryEntry g_families[mlComponentFactory::kMaxEntries] = {
    {"mlp_neural_network", nullptr, &MlpNeuralNetwork::CreateIdentifier},
    {"support_vector_machine", nullptr, nullptr},
    {"clustering_unsupervised", "3.1.220310.0", nullptr},
    {"deep_neural_network", nullptr, nullptr},
    {"special_transformation", nullptr, nullptr},
    {"principal_component_analysis", "3.1.211128.0", nullptr},
    {"random_forest", "3.1.220310.0", nullptr},
    {"template_ml_model", nullptr, &TemplateMLmodel::CreateIdentifier},
};
uint32_t g_family_count = kBuiltinFamilies;

constexpr uint32_t kBuiltinSerializers = 3;
mlComponentFactoryEntry g_serializers[mlComponentFactory::kMaxEntries] = {
    {"xml_serializer", nullptr, &XmlSerializer::Create},
    {"zrq_serializer", nullptr, &ZrqSerializer::Create},
    {"onnx_serializer", nullptr, &OnnxSerializer::Create},
};
uint32_t g_serializer_count = kBuiltinSerializers;

mlComponentFactoryEntry* Table(mlComponentFactory::Role role) {
  return role == mlComponentFactory::kFamily ? g_families : g_serializers;
}
uint32_t& TableCount(mlComponentFactory::Role role) {
  return role == mlComponentFactory::kFamily ? g_family_count : g_serializer_count;
}

}  // namespace

uint32_t mlComponentFactory::Count(Role role) { return TableCount(role); }

uint32_t mlComponentFactory::BuiltinCount(Role role) {
  return role == kFamily ? kBuiltinFamilies : kBuiltinSerializers;
}

const mlComponentFactoryEntry* mlComponentFactory::At(Role role, uint32_t index) {
  return index < TableCount(role) ? &Table(role)[index] : nullptr;
}

const mlComponentFactoryEntry* mlComponentFactory::Find(Role role, const char* typeName) {
  if (typeName == nullptr) return nullptr;
  mlComponentFactoryEntry* table = Table(role);
  for (uint32_t i = 0; i < TableCount(role); ++i) {
    if (StrEqualNoCase(table[i].typeName, typeName)) return &table[i];
  }
  return nullptr;
}

mlReturnCode mlComponentFactory::Register(Role role, const char* typeName, mlComponentCreateFunction create,
                                          const char* requiredVersion) {
  static const char* const kFunction = "mlComponentFactory::Register";
  if (create == nullptr || typeName == nullptr || typeName[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, nullptr,
                 "A component type needs a name and a create function to be registered.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // One name, one role: the root decides the role of a child by its name.
  Role other = role == kFamily ? kSerializer : kFamily;
  if (Find(other, typeName) != nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, nullptr,
                 "The component type '%s' is registered for another role.", typeName);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlComponentFactoryEntry* row = const_cast<mlComponentFactoryEntry*>(Find(role, typeName));
  if (row != nullptr) {
    if (row->create != nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, nullptr,
                   "The component type '%s' is registered already.", typeName);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    row->create = create;
    if (requiredVersion != nullptr) row->requiredVersion = requiredVersion;
    return ZORVA_OK;
  }
  uint32_t& count = TableCount(role);
  if (count >= kMaxEntries) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, nullptr,
                 "The component table is full, '%s' cannot be registered.", typeName);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  Table(role)[count] = mlComponentFactoryEntry{typeName, requiredVersion, create};
  ++count;
  return ZORVA_OK;
}

// component_factory.cpp - lookups and run-time registration over the tables
// that builtin_components.cpp fills.
#include "zorva_core/model/component_factory.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Finds and fills rows in two fixed tables, one per role. Every access goes through TableOf, so
// the rows and the count that bounds them belong to the same table. Register runs Find on both
// tables before it writes, which keeps a name unique across the roles. It fills or appends rows
// and removes none, so a row pointer handed out earlier keeps pointing at the same row.
mlComponentTable& TableOf(mlComponentFactory::Role role) {
  return role == mlComponentFactory::kFamily ? g_builtinFamilies : g_builtinSerializers;
}
mlComponentFactoryEntry* Table(mlComponentFactory::Role role) { return TableOf(role).rows; }
uint32_t& TableCount(mlComponentFactory::Role role) { return TableOf(role).count; }

}  // namespace

uint32_t mlComponentFactory::Count(Role role) { return TableCount(role); }

uint32_t mlComponentFactory::BuiltinCount(Role role) { return TableOf(role).builtinCount; }

const mlComponentFactoryEntry* mlComponentFactory::At(Role role, uint32_t index) {
  return index < TableCount(role) ? &Table(role)[index] : nullptr;
}

// Scans only the rows in use. A match may have a null create function, so a non-null result means
// the name is known, not that the component can be created.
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
  // The cast is sound because the tables are non-const globals; Find only adds the const.
  mlComponentFactoryEntry* row = const_cast<mlComponentFactoryEntry*>(Find(role, typeName));
  if (row != nullptr) {
    if (row->create != nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kFunction, nullptr,
                   "The component type '%s' is registered already.", typeName);
      return ZORVA_ERROR_INVALID_PARAMETERS;
    }
    // Filled in place, the row keeps its index, so the order of the built-in rows and both counts
    // stay as they were.
    row->create = create;
    // Without a version the row keeps the one it already had.
    if (requiredVersion != nullptr) row->requiredVersion = requiredVersion;
    return ZORVA_OK;
  }
  uint32_t& count = TableCount(role);
  // Tested only for new names: with 16 rows in use, a 17th name is refused, yet a known row
  // without a function can still be filled above.
  if (count >= kMaxEntries) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, nullptr,
                 "The component table is full, '%s' cannot be registered.", typeName);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // The row keeps the pointers, not copies of the texts. It lands behind the built-in rows, so
  // builtinCount needs no change.
  Table(role)[count] = mlComponentFactoryEntry{typeName, requiredVersion, create};
  ++count;
  return ZORVA_OK;
}

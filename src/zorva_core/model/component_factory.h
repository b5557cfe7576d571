// component_factory.h - the tables that say which model families and which
// serializers this build can create, and how.
//
// The root component creates family identifiers and serializers by type name
// through these two fixed tables (one per role). Each row holds the type
// name, the create function (null: the name is known but not part of this
// build, so creating it fails with "unknown component") and, for families,
// the minimum library version that creating the family records in the
// model's producer and target information.
//
// How a family or serializer joins the build: its own source file provides a
// create function and its built-in row in builtin_components.cpp (the one unit
// above every family, so this layer knows none of them) names it, for
// example
//     {"mlp_neural_network", nullptr, &MlpNeuralNetwork::CreateIdentifier},
// The table refers to the function, so the linker always keeps the family's
// object file: a static registrar in a static library could be dropped
// silently. Register() fills a row at run time instead (a test fake, or code
// that is linked as an object file); it is meant for start-up, before any
// model is built, and is not safe against concurrent lookups.
#ifndef ZORVA_CORE_MODEL_COMPONENT_FACTORY_H
#define ZORVA_CORE_MODEL_COMPONENT_FACTORY_H

#include <cstdint>

#include "zorva_core/core/return_codes.h"

class ComposeableObject;
class mlMachineLearningModel;

// Creates the component for `model` under `parent` (not yet named or
// registered: the component container does that). Null when memory cannot
// be had.
typedef ComposeableObject* (*mlComponentCreateFunction)(mlMachineLearningModel* model, ComposeableObject* parent);

struct mlComponentFactoryEntry {
  const char* typeName;         // static text, compared ignoring ASCII case
  const char* requiredVersion;  // families only: version text or null
  mlComponentCreateFunction create;  // null: not part of this build
};

class mlComponentFactory {
 public:
  enum Role : int32_t {
    kFamily = 0,      // family identifiers, children of the root
    kSerializer = 1,  // serializers, children of the root
  };
  // Rows per table, built-in rows included.
  static constexpr uint32_t kMaxEntries = 16;

  // Rows in use, and the built-in rows among them (they come first, in the
  // order the root lists its allowed children).
  static uint32_t Count(Role role);
  static uint32_t BuiltinCount(Role role);
  // Row i (< Count), else null.
  static const mlComponentFactoryEntry* At(Role role, uint32_t index);
  // The row of that type name (ASCII case ignored), or null.
  static const mlComponentFactoryEntry* Find(Role role, const char* typeName);

  // Gives a known row without create function its function, or adds a row
  // for a new name (the name and version texts must be static). Refusals,
  // each logged under "mlComponentFactory::Register":
  //   13 a null function, an empty name, a name that is a name of the other
  //      role, or a row that has a function already (a duplicate);
  //   16 the table is full.
  static mlReturnCode Register(Role role, const char* typeName, mlComponentCreateFunction create,
                               const char* requiredVersion = nullptr);
};

// One table: rows, the built-in rows among them (first) and rows in use.
struct mlComponentTable {
  mlComponentFactoryEntry rows[mlComponentFactory::kMaxEntries];
  uint32_t builtinCount;
  uint32_t count;
};

// The built-in tables, defined (constant-initialised, so usable before any
// dynamic initialisation) by builtin_components.cpp.
extern mlComponentTable g_builtinFamilies;
extern mlComponentTable g_builtinSerializers;

#endif  // ZORVA_CORE_MODEL_COMPONENT_FACTORY_H

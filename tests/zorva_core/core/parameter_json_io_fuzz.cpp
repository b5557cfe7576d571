// parameter_json_io_fuzz.cpp - libFuzzer harness for JSON option text.
//
// Any input is option text. Whatever it holds, reading it must not crash,
// must answer 0 or 13, and must leave a tree that can be copied and locked.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zorva_core/core/parameter_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes zero-terminated text; an inner zero ends it early.
  std::string text(reinterpret_cast<const char*>(data), size);
  mlParameterTree tree("EngOpt");
  mlReturnCode rc = tree.ReadFromJSONstring(text.c_str());
  if (rc != ZORVA_OK && rc != ZORVA_ERROR_INVALID_PARAMETERS) std::abort();
  // Reading the same text again merges into equal values.
  if (rc == ZORVA_OK && tree.ReadFromJSONstring(text.c_str()) != ZORVA_OK) std::abort();
  // A copy can be merged back over its source (NaN-free values, so mode 2
  // finds them all equal).
  mlParameterTree copy("Copy");
  if (copy.CopyTree(tree, 0) != ZORVA_OK) std::abort();
  if (tree.CopyTree(copy, 2) != ZORVA_OK) std::abort();
  tree.Lock(true);
  return 0;
}

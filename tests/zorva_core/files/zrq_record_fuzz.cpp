// zrq_record_fuzz.cpp - libFuzzer harness for the ZRQ tree and parameter record reader.
//
// Any input is one tree record. Whatever it holds, the reader must not crash,
// hang or read past the input; whatever it accepts and the writer can write
// must read back, and the second write must repeat the first byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/zrq_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlParameterTree tree("Root");
  uint64_t consumed = 0;
  if (ZrqSerializer_ReadPlainParameterTree(data, size, 0, tree, &consumed) != ZORVA_OK) return 0;
  if (consumed == 0 || consumed > size) std::abort();

  mlVector<uint8_t> first;
  if (ZrqSerializer_WritePlainParameterTree(tree, first) != ZORVA_OK) return 0;  // e.g. nameless entries
  mlParameterTree again("Root");
  if (ZrqSerializer_ReadPlainParameterTree(first.Data(), first.Count(), 0, again, &consumed) != ZORVA_OK) {
    std::abort();
  }
  if (consumed != first.Count()) std::abort();
  mlVector<uint8_t> second;
  if (ZrqSerializer_WritePlainParameterTree(again, second) != ZORVA_OK) std::abort();
  if (second.Count() != first.Count() || std::memcmp(second.Data(), first.Data(), first.Count()) != 0) std::abort();
  return 0;
}

// tree_dump.h - one-line text of a parameter tree in insertion order, for
// compact expectations: name=TYPE:value, arrays in brackets, subtrees as
// name{...}, entries separated by ';'.
#ifndef TESTS_ZORVA_CORE_CORE_TREE_DUMP_H
#define TESTS_ZORVA_CORE_CORE_TREE_DUMP_H

#include <cstdio>
#include <cstring>
#include <string>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"

namespace zorva_test {

// `at` must point to at least one whole element of `type`. The bytes are copied out with memcpy,
// so the address need not be aligned for that type.
inline std::string DumpElement(int32_t type, const void* at) {
  char text[64];
  switch (type) {
    case PARAM_TYPE_INT8: {
      int8_t v;
      std::memcpy(&v, at, 1);
      return std::to_string(v);
    }
    case PARAM_TYPE_INT16: {
      int16_t v;
      std::memcpy(&v, at, 2);
      return std::to_string(v);
    }
    case PARAM_TYPE_INT32: {
      int32_t v;
      std::memcpy(&v, at, 4);
      return std::to_string(v);
    }
    case PARAM_TYPE_INT64: {
      long long v;
      std::memcpy(&v, at, 8);
      return std::to_string(v);
    }
    case PARAM_TYPE_BOOL: {
      uint8_t v;
      std::memcpy(&v, at, 1);
      return std::to_string(v);
    }
    case PARAM_TYPE_FP32: {
      float v;
      std::memcpy(&v, at, 4);
      // Nine significant digits tell any two floats apart, and 17 do so for doubles, so equal
      // dumps mean equal numbers. For example, 0.1f prints as 0.100000001.
      std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(v));
      return text;
    }
    case PARAM_TYPE_FP64: {
      double v;
      std::memcpy(&v, at, 8);
      std::snprintf(text, sizeof(text), "%.17g", v);
      return text;
    }
    default:
      return "?";
  }
}

inline std::string DumpParameter(const mlParameter& p) {
  std::string out = std::string(p.NameCStr()) + "=";
  const char* type_name = ParameterTypeName(p.Type());
  out += type_name == nullptr ? "NONE" : type_name;
  out += ":";
  // Strings and empty parameters return before the numeric paths, which DumpElement could only
  // answer with "?". A null string shows as "<null>" inside the quotes.
  if (p.Type() == PARAM_TYPE_STRING) return out + "\"" + (p.GetString() ? p.GetString() : "<null>") + "\"";
  if (p.Type() == PARAM_TYPE_NONE) return out;
  if (!p.IsArray()) return out + DumpElement(p.Type(), &p.Value());
  out += "[";
  const uint8_t* data = p.DataBytes().Data();
  for (uint32_t i = 0; i < p.Count(); ++i) {
    if (i != 0) out += ",";
    // Elements lie packed one after another: the third INT32 starts at byte 8.
    out += DumpElement(p.Type(), data + i * ParameterElementSize(p.Type()));
  }
  return out + "]";
}

// Lists the parameters first, then recurses into the subtrees. Order counts within each group, but
// a dump does not show how the two groups were interleaved. An empty subtree appears as name{}.
inline std::string DumpTree(const mlParameterTree& tree) {
  std::string out;
  for (const mlParameter* p : tree.Parameters()) {
    if (!out.empty()) out += ";";
    out += DumpParameter(*p);
  }
  for (const mlParameterTree* t : tree.Subtrees()) {
    if (!out.empty()) out += ";";
    out += std::string(t->Name().CStr()) + "{" + DumpTree(*t) + "}";
  }
  return out;
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_CORE_TREE_DUMP_H

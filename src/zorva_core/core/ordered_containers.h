// ordered_containers.h - the library's ordered maps and sets, all one
// left-leaning red-black tree (llrb_tree.h).
//
//   NameMap<T>        const char* name -> T*, names compared ASCII
//                     case-insensitively. The key is the element's own name
//                     text (not copied): it must stay unchanged and alive
//                     while the element is in the map. The elements are not
//                     owned.
//   StringSet         mlString keys (owned copies), byte-wise and
//                     case-sensitive.
//   OrderedIntSet     signed 32-bit integers.
//   DataTypeSet       one-byte data type codes.
//   OrderedMap<K, V>  numeric key -> value; ComponentIdMap<T> is the u32
//                     component id -> T* map (components not owned).
#ifndef ZORVA_CORE_CORE_ORDERED_CONTAINERS_H
#define ZORVA_CORE_CORE_ORDERED_CONTAINERS_H

#include <cstdint>

#include "zorva_core/core/llrb_tree.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/text_functions.h"

struct mlNameOrder {
  static int Compare(const char* a, const char* b) { return StrCompareNoCase(a, b); }
};
struct mlStringOrder {
  static int Compare(const mlString& a, const mlString& b) { return a.Compare(b); }
};
struct mlNumericOrder {
  template <typename K>
  static int Compare(const K& a, const K& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
};

template <typename T>
class NameMap : public LLRBTree<const char*, T*, mlNameOrder> {
  typedef LLRBTree<const char*, T*, mlNameOrder> Base;

 public:
  typedef typename Base::Node Node;
  // True with the node holding name; otherwise false with the last node
  // visited (the parent a new name would get; null when empty).
  bool Find(const char* name, Node** node) const { return Base::_Lookup(name, node); }
  using Base::Find;
  // The element stored under name, or null.
  T* Get(const char* name) const {
    typename Base::Iterator it = Base::Find(name);
    return it == Base::end() ? nullptr : it.GetValue();
  }
};

typedef LLRBTree<mlString, mlNoValue, mlStringOrder> StringSet;
typedef LLRBTree<int32_t, mlNoValue, mlNumericOrder> OrderedIntSet;
typedef LLRBTree<uint8_t, mlNoValue, mlNumericOrder> DataTypeSet;

template <typename K, typename V>
using OrderedMap = LLRBTree<K, V, mlNumericOrder>;

template <typename T>
using ComponentIdMap = LLRBTree<uint32_t, T*, mlNumericOrder>;

#endif  // ZORVA_CORE_CORE_ORDERED_CONTAINERS_H

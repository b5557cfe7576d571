// parameter_tree.h - named parameters and subtrees, found by slash paths.
//
// Ownership: a tree built without stores is a root; it allocates one store
// of parameters (blocks of 512) and one of subtrees (blocks of 128) and owns
// them. Every subtree below it lives in the root's subtree store, every
// parameter of the root and its subtrees in the root's parameter store, and
// none of them ever moves, so the pointers handed out by the add and find
// operations stay valid until the root is cleared or destroyed. A subtree
// owns nothing: its maps and order vectors only point into the root's stores.
// Never use a subtree (or a tree that shares another tree's entries) after
// its root has been cleared or destroyed.
//
// Names are at most 63 characters (longer ones are cut), never contain '/'
// and compare ASCII case-insensitively: a tree holds at most one parameter
// and one subtree per name (a parameter and a subtree may share one).
// Writers walk the insertion order (Parameters(), Subtrees()); lookups use
// the maps. A locked tree refuses every change but can be read and copied.
// Refusals of the add and find operations are null results; running out of
// memory ends in the fatal allocation stop. One thread at a time.
#ifndef ZORVA_CORE_CORE_PARAMETER_TREE_H
#define ZORVA_CORE_CORE_PARAMETER_TREE_H

#include <cstdint>

#include "zorva_core/core/block_store.h"
#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ordered_containers.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/return_codes.h"

// Add modes of mlParameterTree::AddParameter for a name that exists already.
enum : int32_t {
  PARAM_ADD_OVERWRITE = 0,       // replace the stored value
  PARAM_ADD_KEEP = 1,            // keep the stored value, warn, return null
  PARAM_ADD_KEEP_IF_EQUAL = 2,   // return the stored one when equal within 1e-4, else warn and return null
};

class mlParameterTree : public mlHostAllocated {
 public:
  typedef BlockStore<mlParameter, 512> ParameterStore;
  typedef BlockStore<mlParameterTree, 128> SubtreeStore;

  // A tree named `name` (cut to 63; null: ""). When either store is null the
  // tree allocates two new stores and owns them (a root); otherwise it
  // shares the given ones.
  explicit mlParameterTree(const char* name = "", ParameterStore* parameterPool = nullptr,
                           SubtreeStore* subtreePool = nullptr);
  // Copies name, maps, order vectors, store pointers and locked flag; the
  // entries are shared, not duplicated. A copy never owns stores: copying a
  // root gives a tree that shares the root's stores.
  mlParameterTree(const mlParameterTree& other);
  // CopyAssign.
  mlParameterTree& operator=(const mlParameterTree& other);
  // Locks, frees maps and vectors; a root destroys every stored parameter
  // and subtree and frees its stores.
  ~mlParameterTree();

  // Takes the source's name, entries (shared, not duplicated) and locked
  // flag; this tree keeps its own stores and its ownership, so what is added
  // later still lives in this tree's root. A root whose stores do not hold
  // the source's entries empties its stores first. Replacing a tree by an
  // empty tree of another name: tree.CopyAssign(mlParameterTree("Name")).
  // A subtree may change only the letter case of its name this way (its
  // parent's map is keyed by it).
  void CopyAssign(const mlParameterTree& source);

  // --- Adding ---------------------------------------------------------------
  // Stores a copy of p under p's name; see the add modes above. Null for a
  // locked tree or a name with '/', without logging; mode 1 and a refused
  // mode 2 log a warning (13); an existing name with any other mode gives
  // null without logging. Mode 0 keeps the parameter's place in the order
  // and takes p's letter case.
  mlParameter* AddParameter(const mlParameter& p, int32_t addMode);
  // The subtree of that name (cut to 63), created when absent: get-or-create,
  // never a duplicate. Null for a locked tree, a null name or one with '/'.
  mlParameterTree* AddSubtree(const char* name);
  // An array parameter of `count` elements of INT8, INT16, INT32, INT64, FP32
  // or FP64 copied from `values`. Other types, null values, count 0 or above
  // 2^32 - 1 give null and change nothing. An existing name follows the add
  // mode with the complete array (mode 2 keeps an equal array).
  mlParameter* AddArrayParameter(const FixedText64& name, const void* values, int32_t type, uint64_t count,
                                 int32_t addMode);
  mlParameter* AddArrayParameter(const char* name, const void* values, int32_t type, uint64_t count,
                                 int32_t addMode);

  // --- Finding (null when absent) -------------------------------------------
  // "a/b/name": subtrees by the parts before the last '/', every part but the
  // last cut to 63 characters; the last part is compared in full. An empty
  // part matches only an empty name.
  mlParameter* FindParameter(const char* path);
  const mlParameter* FindParameter(const char* path) const;
  mlParameterTree* FindSubtree(const char* path);
  const mlParameterTree* FindSubtree(const char* path) const;

  // --- Typed reads by path (never log) --------------------------------------
  // FP32 or FP64 scalar or one-element array as double, found = true; else
  // the default, found = false. `found` may be null.
  double GetValue_fp64(const char* path, double defaultValue, bool* found) const;
  // INT8 to INT64 scalar or one-element array (mlParameter::GetValue_int64).
  int64_t GetValue_int64(const char* path, int64_t defaultValue, bool* found) const;
  // The text of a STRING scalar, or null.
  const char* GetString(const char* path) const;
  // A Boolean option: absent (or a null tree) gives the default, found =
  // false and 0. STRING "true"/"1"/"false"/"0" (any case), a non-zero or
  // zero integer, or a BOOL byte: the value, found = true, 0. Any other form
  // logs an error and returns 14 with the value unchanged and found = true.
  // `value` and `found` may be null.
  static mlReturnCode ReadBoolOptionParameter(const mlParameterTree* tree, const char* name, bool defaultValue,
                                              bool* value, bool* found);

  // --- Whole-tree operations ------------------------------------------------
  // Removes every parameter and subtree; nothing on a locked tree. A root
  // frees all of them; a subtree leaves them unreachable in the root's stores.
  void Clear();
  // Locks this tree (and with `recursive` every subtree below it). There is
  // no unlock.
  void Lock(bool recursive);
  // Adds every parameter of the source (in name order) with the add mode,
  // then merges every subtree (get-or-create) recursively: 0, or 15 with an
  // error entry at the first refusal; what was added before stays. The
  // destination must not lie inside the source.
  mlReturnCode CopyTree(const mlParameterTree& source, int32_t addMode);
  // Merges JSON text into this tree (parameter_json_io.h): 13 for a null
  // text or any parse failure, 16 for a locked tree.
  mlReturnCode ReadFromJSONstring(const char* text);

  // --- State ----------------------------------------------------------------
  const FixedText64& Name() const { return name_; }
  bool OwnsPools() const { return ownsPools_ != 0; }
  bool IsLocked() const { return locked_ != 0; }
  // Insertion order.
  const mlVector<mlParameter*>& Parameters() const { return parameterOrder_; }
  const mlVector<mlParameterTree*>& Subtrees() const { return subtreeOrder_; }
  uint64_t ParameterCount() const { return parameterOrder_.Count(); }
  uint64_t SubtreeCount() const { return subtreeOrder_.Count(); }
  // Name order (ASCII case-insensitive).
  const NameMap<mlParameter>& ParameterMap() const { return parameters_; }
  const NameMap<mlParameterTree>& SubtreeMap() const { return subtrees_; }
  ParameterStore* ParameterPool() const { return parameterPool_; }
  SubtreeStore* SubtreePool() const { return subtreePool_; }

 private:
  void _AllocateStores();
  void _DestroyStores();
  void _EmptyStores();
  // The subtree named by path[0, length); every part but the last is cut to
  // 63 characters.
  const mlParameterTree* _FindSubtree(const char* path, uint64_t length) const;

  FixedText64 name_;
  int32_t ownsPools_;
  NameMap<mlParameterTree> subtrees_;
  NameMap<mlParameter> parameters_;
  mlVector<mlParameterTree*> subtreeOrder_;
  mlVector<mlParameter*> parameterOrder_;
  ParameterStore* parameterPool_;
  SubtreeStore* subtreePool_;
  uint8_t locked_;
};

#endif  // ZORVA_CORE_CORE_PARAMETER_TREE_H

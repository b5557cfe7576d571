// parameter_tree.cpp - storage, add modes, path lookup, copy and locking of
// parameter trees.
#include "zorva_core/core/parameter_tree.h"

#include <cstring>
#include <new>
#include <utility>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_json_io.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Used only by mode 2 of AddParameter. AddArrayParameter reaches it through the same call, so
// scalars and arrays are compared with one tolerance.
constexpr double kAddModeTolerance = 1e-4;

// The path lookups split at '/', so an entry stored under a name that contains one could never be
// found again. The name must not be null.
bool HasSlash(const char* name) { return std::strchr(name, '/') != nullptr; }

// Strings and booleans fall into the default branch. AddArrayParameter asks here before it
// computes a byte count from the element size.
bool IsArrayElementType(int32_t type) {
  switch (type) {
    case PARAM_TYPE_INT8:
    case PARAM_TYPE_INT16:
    case PARAM_TYPE_INT32:
    case PARAM_TYPE_INT64:
    case PARAM_TYPE_FP32:
    case PARAM_TYPE_FP64:
      return true;
    default:
      return false;
  }
}

// Builds the store in host memory by placement new, so it must be released through DeleteStore and
// not by a plain delete. The allocation does not return on failure, hence no null check.
template <typename Store>
Store* NewStore() {
  return ::new (zorva::HostAllocateOrDie(sizeof(Store))) Store();
}

// The counterpart of NewStore: placement new needs the explicit destructor call before the block
// goes back to the host allocator.
template <typename Store>
void DeleteStore(Store* store) {
  if (store == nullptr) return;
  store->~Store();
  zorva::HostFree(store);
}

}  // namespace

// One given store is not enough: if either is null, both members are replaced by new stores and
// the given one is not used. AddSubtree passes both, so a subtree never becomes a root.
mlParameterTree::mlParameterTree(const char* name, ParameterStore* parameterPool, SubtreeStore* subtreePool)
    : name_(name), ownsPools_(0), parameterPool_(parameterPool), subtreePool_(subtreePool), locked_(0) {
  if (parameterPool == nullptr || subtreePool == nullptr) _AllocateStores();
}

// ownsPools_ starts at 0 even when the source is a root; otherwise both destructors would free the
// same stores.
mlParameterTree::mlParameterTree(const mlParameterTree& other)
    : name_(other.name_),
      ownsPools_(0),
      subtrees_(other.subtrees_),
      parameters_(other.parameters_),
      subtreeOrder_(other.subtreeOrder_),
      parameterOrder_(other.parameterOrder_),
      parameterPool_(other.parameterPool_),
      subtreePool_(other.subtreePool_),
      locked_(other.locked_) {}

mlParameterTree& mlParameterTree::operator=(const mlParameterTree& other) {
  CopyAssign(other);
  return *this;
}

// Maps and vectors go first, while the entries they point to still exist. Destroying the subtree
// store then runs this destructor for the stored subtrees; their ownsPools_ is 0, so they do not
// touch the stores again.
mlParameterTree::~mlParameterTree() {
  locked_ = 1;
  subtrees_.Clear();
  parameters_.Clear();
  subtreeOrder_.Deallocate();
  parameterOrder_.Deallocate();
  if (ownsPools_ != 0) _DestroyStores();
}

// Overwrites both pointers without releasing anything, so it is meant for a tree that owns no
// stores yet; the constructor is its only caller.
void mlParameterTree::_AllocateStores() {
  parameterPool_ = NewStore<ParameterStore>();
  subtreePool_ = NewStore<SubtreeStore>();
  ownsPools_ = 1;
}

void mlParameterTree::_DestroyStores() {
  // Subtrees first: they only point at parameters, never own them.
  DeleteStore(subtreePool_);
  DeleteStore(parameterPool_);
  subtreePool_ = nullptr;
  parameterPool_ = nullptr;
  ownsPools_ = 0;
}

// The stores themselves stay allocated for further adds. Callers must empty the maps first, since
// every entry pointer into these stores dangles afterwards.
void mlParameterTree::_EmptyStores() {
  subtreePool_->Clear();
  parameterPool_->Clear();
}

void mlParameterTree::CopyAssign(const mlParameterTree& source) {
  if (this == &source) return;
  // Copy the maps and vectors first: the source may live in the stores that
  // are emptied below only when it shares them, and then they are kept.
  NameMap<mlParameterTree> subtrees(source.subtrees_);
  NameMap<mlParameter> parameters(source.parameters_);
  mlVector<mlParameterTree*> subtreeOrder(source.subtreeOrder_);
  mlVector<mlParameter*> parameterOrder(source.parameterOrder_);
  FixedText64 name = source.name_;
  uint8_t locked = source.locked_;
  // A root taking over one of its own subtrees, as in tree.CopyAssign(*tree.FindSubtree("a")),
  // shares the pool with the source. Emptying it would destroy the very entries just copied, so
  // the old ones simply stay in the store unreachable. A non-owner never empties, because other
  // trees have entries there.
  if (ownsPools_ != 0 && source.parameterPool_ != parameterPool_) {
    subtrees_.Clear();
    parameters_.Clear();
    _EmptyStores();
  }
  name_ = name;
  subtrees_ = std::move(subtrees);
  parameters_ = std::move(parameters);
  // The swap hands the old order vectors to the locals, which release them on return.
  subtreeOrder_.Swap(subtreeOrder);
  parameterOrder_.Swap(parameterOrder);
  locked_ = locked;
}

mlParameter* mlParameterTree::AddParameter(const mlParameter& p, int32_t addMode) {
  if (locked_ != 0) return nullptr;
  if (HasSlash(p.NameCStr())) return nullptr;
  // The add mode matters only if this lookup finds something. A new name is stored whatever the
  // mode, even one outside the three known values.
  mlParameter* stored = parameters_.Get(p.NameCStr());
  if (stored == nullptr) {
    stored = parameterPool_->PushBack(p);
    parameterOrder_.PushBack(stored);
    // The key comes from the stored entry and not from p, which may be a temporary. All three
    // places must be updated together: the store holds the entry, the vector its order and the map
    // its name.
    parameters_.Insert(stored->NameCStr(), stored);
    return stored;
  }
  switch (addMode) {
    case PARAM_ADD_OVERWRITE:
      // Same name up to letter case, so the map key stays in order.
      *stored = p;
      return stored;
    case PARAM_ADD_KEEP:
      ML_LOG_WARNING(ZORVA_ERROR_INVALID_PARAMETERS, "mlParameterTree::AddParameter", this,
                     "The parameter '%s' already exists and cannot be overwritten.", p.NameCStr());
      return nullptr;
    case PARAM_ADD_KEEP_IF_EQUAL:
      // The stored value is returned unchanged, not replaced by the nearly equal one: with 1.0
      // stored, adding 1.00001 succeeds and leaves 1.0.
      if (stored->IsEqual(p, kAddModeTolerance)) return stored;
      ML_LOG_WARNING(ZORVA_ERROR_INVALID_PARAMETERS, "mlParameterTree::AddParameter", this,
                     "The parameter '%s' already exists and cannot be overwritten by a different value.",
                     p.NameCStr());
      return nullptr;
    default:
      return nullptr;
  }
}

mlParameterTree* mlParameterTree::AddSubtree(const char* name) {
  if (locked_ != 0 || name == nullptr || HasSlash(name)) return nullptr;
  // The stored subtree carries the cut name, so the lookup uses it too: a
  // second call with the same long name finds the first subtree.
  FixedText64 cut(name);
  mlParameterTree* subtree = subtrees_.Get(cut.CStr());
  if (subtree != nullptr) return subtree;
  // Handing on both store pointers keeps the new subtree in the root's stores, however deep it is.
  subtree = subtreePool_->EmplaceBack(cut.CStr(), parameterPool_, subtreePool_);
  subtreeOrder_.PushBack(subtree);
  subtrees_.Insert(subtree->name_.CStr(), subtree);
  return subtree;
}

mlParameter* mlParameterTree::AddArrayParameter(const FixedText64& name, const void* values, int32_t type,
                                                uint64_t count, int32_t addMode) {
  // Every argument is checked before anything stored is touched, so a
  // refused call never wipes an existing value.
  if (values == nullptr || count == 0 || count > 0xFFFFFFFFull || !IsArrayElementType(type)) return nullptr;
  if (locked_ != 0 || HasSlash(name.CStr())) return nullptr;
  // Cannot overflow: count is below 2^32 and the widest accepted element has 8 bytes, so the
  // product stays below 2^35.
  uint64_t bytes = count * ParameterElementSize(type);
  if (parameters_.Get(name.CStr()) != nullptr) {
    // The complete array goes through the add mode, so mode 2 compares the
    // real values; `values` may even lie in the parameter being replaced.
    mlParameter candidate;
    candidate.SetName(name);
    candidate.AllocateArray(type, count);
    std::memcpy(candidate.GetDataPointer(type, count), values, bytes);
    return AddParameter(candidate, addMode);
  }
  // For a new name an empty parameter is stored first and the array is then allocated inside it,
  // which saves copying the elements a second time. Lock, slash and duplicates are already ruled
  // out here, so addMode has no effect.
  mlParameter empty;
  empty.SetName(name);
  mlParameter* stored = AddParameter(empty, addMode);
  if (stored == nullptr) return nullptr;
  stored->AllocateArray(type, count);
  std::memcpy(stored->GetDataPointer(type, count), values, bytes);
  return stored;
}

mlParameter* mlParameterTree::AddArrayParameter(const char* name, const void* values, int32_t type, uint64_t count,
                                                int32_t addMode) {
  return AddArrayParameter(FixedText64(name), values, type, count, addMode);
}

// Takes a length because FindParameter passes only the front of a longer path, which is not
// zero-terminated at that point. An empty path looks for a subtree with an empty name; it does not
// mean this tree.
const mlParameterTree* mlParameterTree::_FindSubtree(const char* path, uint64_t length) const {
  const mlParameterTree* tree = this;
  while (tree != nullptr) {
    const char* slash = static_cast<const char*>(std::memchr(path, '/', length));
    if (slash == nullptr) {
      // The last part is compared in full: stored names have at most 63
      // characters, so a longer part matches nothing.
      if (length > FixedText64::kMaxCount) return nullptr;
      FixedText64 part;
      part.Set(path, length);
      return tree->subtrees_.Get(part.CStr());
    }
    FixedText64 part;
    part.Set(path, static_cast<uint64_t>(slash - path));
    tree = tree->subtrees_.Get(part.CStr());
    // Skips the part and its slash. For "ab/c" the length is 4 and the slash at 2, so 4 - 3 = 1
    // character, "c", remains. If the part was not found, tree is null and the loop ends.
    length -= static_cast<uint64_t>(slash - path) + 1;
    path = slash + 1;
  }
  return nullptr;
}

const mlParameterTree* mlParameterTree::FindSubtree(const char* path) const {
  if (path == nullptr) return nullptr;
  return _FindSubtree(path, std::strlen(path));
}

// The cast to const selects the const overload; without it the call would recurse forever. Casting
// const away again is allowed because this object is not const here.
mlParameterTree* mlParameterTree::FindSubtree(const char* path) {
  return const_cast<mlParameterTree*>(static_cast<const mlParameterTree*>(this)->FindSubtree(path));
}

const mlParameter* mlParameterTree::FindParameter(const char* path) const {
  if (path == nullptr) return nullptr;
  // Splits at the last slash: "a/b/gain" gives the subtree path "a/b" with length 3 and the
  // parameter name "gain". In "/gain" the subtree part is empty.
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return parameters_.Get(path);
  const mlParameterTree* subtree = _FindSubtree(path, static_cast<uint64_t>(slash - path));
  return subtree == nullptr ? nullptr : subtree->parameters_.Get(slash + 1);
}

mlParameter* mlParameterTree::FindParameter(const char* path) {
  return const_cast<mlParameter*>(static_cast<const mlParameterTree*>(this)->FindParameter(path));
}

double mlParameterTree::GetValue_fp64(const char* path, double defaultValue, bool* found) const {
  const mlParameter* p = FindParameter(path);
  if (p == nullptr) {
    if (found != nullptr) *found = false;
    return defaultValue;
  }
  return p->GetValue_fp64(defaultValue, found);
}

int64_t mlParameterTree::GetValue_int64(const char* path, int64_t defaultValue, bool* found) const {
  const mlParameter* p = FindParameter(path);
  if (p == nullptr) {
    if (found != nullptr) *found = false;
    return defaultValue;
  }
  return p->GetValue_int64(defaultValue, found);
}

const char* mlParameterTree::GetString(const char* path) const {
  const mlParameter* p = FindParameter(path);
  return p == nullptr ? nullptr : p->GetString();
}

mlReturnCode mlParameterTree::ReadBoolOptionParameter(const mlParameterTree* tree, const char* name,
                                                      bool defaultValue, bool* value, bool* found) {
  // A null tree takes the same route as an absent name, so callers can pass optional settings
  // without checking first.
  const mlParameter* p = tree == nullptr ? nullptr : tree->FindParameter(name);
  if (p == nullptr) {
    if (value != nullptr) *value = defaultValue;
    if (found != nullptr) *found = false;
    return ZORVA_OK;
  }
  if (found != nullptr) *found = true;
  // Both problems return the same code; they are kept apart only to choose the message.
  enum { kReadable, kNotBoolean, kNotReadable } problem = kReadable;
  bool result = false;
  bool ok = false;
  switch (p->Type()) {
    case PARAM_TYPE_STRING: {
      const char* text = p->GetString();
      if (text == nullptr || p->Count() == 0) {
        problem = kNotReadable;
      } else if (StrEqualNoCase(text, "true") || StrEqualNoCase(text, "1")) {
        result = true;
      } else if (StrEqualNoCase(text, "false") || StrEqualNoCase(text, "0")) {
        result = false;
      } else {
        problem = kNotBoolean;
      }
      break;
    }
    case PARAM_TYPE_INT8:
    case PARAM_TYPE_INT16:
    case PARAM_TYPE_INT32:
    case PARAM_TYPE_INT64:
      // Any non-zero integer counts as true, so the integer 2 is accepted while the string "2" is
      // refused above.
      result = p->GetValue_int64(0, &ok) != 0;
      if (!ok) problem = kNotBoolean;
      break;
    case PARAM_TYPE_BOOL:
      result = p->GetValue_bool(false, &ok);
      if (!ok) problem = kNotReadable;
      break;
    // Floating-point values end here, so 1.0 is refused even though the integer 1 is accepted.
    default:
      problem = kNotBoolean;
      break;
  }
  if (problem == kNotBoolean) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, "mlParameterTree::ReadBoolOptionParameter", nullptr,
                 "Option parameter '%s' is not of Boolean type.", name);
    return ZORVA_ERROR_INVALID_OPTIONS;
  }
  if (problem == kNotReadable) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_OPTIONS, "mlParameterTree::ReadBoolOptionParameter", nullptr,
                 "Option parameter '%s' could not be read.", name);
    return ZORVA_ERROR_INVALID_OPTIONS;
  }
  if (value != nullptr) *value = result;
  return ZORVA_OK;
}

void mlParameterTree::Clear() {
  if (locked_ != 0) return;
  subtrees_.Clear();
  parameters_.Clear();
  subtreeOrder_.Clear();
  parameterOrder_.Clear();
  // The stores also hold the entries of the parent and sibling trees, so only the root may empty
  // them.
  if (ownsPools_ != 0) _EmptyStores();
}

void mlParameterTree::Lock(bool recursive) {
  locked_ = 1;
  // Without recursion the subtrees still accept changes through their own pointers, as each add
  // checks only its own tree's flag.
  if (!recursive) return;
  // An explicit stack keeps the walk off the call stack for deep trees.
  mlVector<mlParameterTree*> pending(subtreeOrder_.begin(), subtreeOrder_.end());
  // Each popped tree is locked and its direct subtrees are pushed, so the walk reaches every level
  // and ends when no subtree is left.
  while (!pending.Empty()) {
    mlParameterTree* tree = pending.Back();
    pending.PopBack();
    tree->locked_ = 1;
    for (mlParameterTree* subtree : tree->subtreeOrder_) pending.PushBack(subtree);
  }
}

mlReturnCode mlParameterTree::CopyTree(const mlParameterTree& source, int32_t addMode) {
  // The map is walked in name order, so new entries join the destination's insertion order that
  // way: a source filled with "b" then "a" appends "a" then "b".
  for (auto it = source.parameters_.begin(); it != source.parameters_.end(); ++it) {
    const mlParameter* p = it.GetValue();
    // With mode 1 any name that already exists stops the whole copy here, and with mode 2 any
    // differing value does.
    if (AddParameter(*p, addMode) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "mlParameterTree::CopyTree", this,
                   "Could not add parameter '%s' to the parameter tree '%s'.", p->NameCStr(), name_.CStr());
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  for (auto it = source.subtrees_.begin(); it != source.subtrees_.end(); ++it) {
    const mlParameterTree* from = it.GetValue();
    mlParameterTree* into = AddSubtree(from->name_.CStr());
    if (into == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "mlParameterTree::CopyTree", this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    mlReturnCode rc = into->CopyTree(*from, addMode);
    // The inner call has already logged the failure, so the code is passed up without a second
    // entry.
    if (rc != ZORVA_OK) return rc;
  }
  return ZORVA_OK;
}

mlReturnCode mlParameterTree::ReadFromJSONstring(const char* text) {
  // Tested before the lock, so a null text on a locked tree reports invalid parameters and not the
  // wrong state.
  if (text == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlParameterTree::ReadFromJSONstring", this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (locked_ != 0) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "mlParameterTree::ReadFromJSONstring", this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  return _ReadParameterTreeFromJSONstring(text, this);
}

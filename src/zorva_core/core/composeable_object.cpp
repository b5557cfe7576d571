// composeable_object.cpp - creation, destruction and searches of model
// components, and the type registry.
#include "zorva_core/core/composeable_object.h"

#include <cstring>
#include <utility>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"

namespace {

const char kCreateFunction[] = "ComposeableObject::COC_CreateComponent";
const char kNoModelName[] = "{could not retrieve name}";

// Value 6 matches mask 2 but not mask 10, since bit 8 is absent; a mask of 0 matches any value.
bool HasEveryBit(uint64_t value, uint64_t mask) { return (value & mask) == mask; }

}  // namespace

// --- ComponentRegistry ---------------------------------------------------------

ComponentRegistry::ComponentRegistry() : nextId_(kFirstComponentId), root_(nullptr) {}

ComponentRegistry::~ComponentRegistry() {
  // A safety net: the owner normally destroys its components (and the root)
  // while it is still complete.
  DestroyAllComponents();
  idMap_.Clear();
  typeRegistry_.Deallocate();
}

mlString ComponentRegistry::GetModelTypeName() const { return mlString(kNoModelName); }

// The root has no parent, so COC_DestroyComponent removes everything below it but returns before
// freeing the root itself, which is why it is deleted here. Clearing root_ makes a second call,
// such as the one from the destructor, do nothing.
void ComponentRegistry::DestroyAllComponents() {
  if (root_ == nullptr) return;
  ComposeableObject::COC_DestroyComponent(this, root_);
  delete root_;
  root_ = nullptr;
}

ComposeableObject* ComponentRegistry::GetComponentById(uint32_t id) const {
  auto it = idMap_.Find(id);
  return it == idMap_.end() ? nullptr : it.GetValue();
}

// --- ComposeableObject ---------------------------------------------------------

ComposeableObject::ComposeableObject(ComponentRegistry* model, ComposeableObject* parent)
    : typeMask_(0), id_(0), parent_(parent), model_(model), fixed_(false) {}

// Only the links are dropped here; the children themselves are not destroyed. COC_DestroyComponent
// therefore has to take the subtree down before a component is deleted.
ComposeableObject::~ComposeableObject() {
  childrenByName_.Clear();
  children_.Clear();
  allowedChildren_.Clear();
}

// Frees the object and clears the caller's pointer, but unlinks nothing. The parent's lists and
// the id map must already have let go of the child, as COC_DestroyComponent arranges.
void ComposeableObject::COC_DestroyChildComponent(ComposeableObject** child) {
  if (child == nullptr) return;
  delete *child;
  *child = nullptr;
}

uint64_t ComposeableObject::COC_RegisterComponentType(ComponentRegistry* model, const char* typeName) {
  if (model == nullptr || typeName == nullptr || typeName[0] == '\0') return 0;
  // The limit is tested ahead of the shift below, because shifting a 64-bit value by 64 or more is
  // undefined.
  if (model->typeRegistry_.Count() >= kMaxComponentTypes) return 0;
  if (COC_GetTypeMask(model, typeName) != 0) return 0;
  // Each type gets the bit of its position: the first 1, the second 2, the fourth 8. Entries must
  // not be removed singly, or the count would fall and a bit in use would be handed out again.
  uint64_t mask = uint64_t{1} << model->typeRegistry_.Count();
  model->typeRegistry_.PushBack(ComponentTypeEntry{mlString(typeName), mask});
  return mask;
}

uint64_t ComposeableObject::COC_GetTypeMask(const ComponentRegistry* model, const char* typeName) {
  if (model == nullptr || typeName == nullptr) return 0;
  for (const ComponentTypeEntry& entry : model->typeRegistry_) {
    if (StrEqualNoCase(entry.typeName.CStr(), typeName)) return entry.mask;
  }
  // 0 can stand for "unknown type" because every registered mask has one bit set.
  return 0;
}

bool ComposeableObject::COC_AddAllowedChild(ComposeableObject* component, const char* typeName, uint64_t mask) {
  if (component == nullptr || typeName == nullptr) return false;
  for (const AllowedChildEntry& entry : component->allowedChildren_) {
    // The first entry for a name stays, and a later one is refused even if its mask differs.
    if (StrEqualNoCase(entry.typeName.CStr(), typeName)) return false;
  }
  component->allowedChildren_.PushBack(AllowedChildEntry{mlString(typeName), mask});
  return true;
}

// Runs in three stages: checks on the arguments and the parent, creation by the parent's own
// hooks, then linking. Nothing is linked and no id is used up until the child has passed every
// check, so an early return has at most an unlinked child to clean up. The caller gets only a code
// and can fetch the new component with COC_FindChildByName.
mlReturnCode ComposeableObject::COC_CreateComponent(ComponentRegistry* model, ComposeableObject* parent,
                                                    const char* typeName, const mlParameterTree* parameters) {
  if (parent == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kCreateFunction, model,
                 "No parent component for object creation specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (model == nullptr) model = parent->model_;
  if (model == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kCreateFunction, model);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  const char* type = typeName == nullptr ? "" : typeName;

  // A "name_suffix" counts only as a scalar STRING.
  const char* suffix = "";
  if (parameters != nullptr) {
    const mlParameter* p = parameters->FindParameter("name_suffix");
    const char* text = p == nullptr ? nullptr : p->GetString();
    if (text != nullptr) suffix = text;
  }
  mlString fullName = COC_BuildObjectName(type, suffix);
  // An empty type without a suffix also yields an empty name but passes here; it is left to the
  // allowed list below.
  if (suffix[0] != '\0' && fullName.Empty()) {
    // Refused rather than creating a component without a name.
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kCreateFunction, model,
                 "The name suffix '%s' does not form a valid object name for component '%s'.", suffix, type);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }

  // Names have to be unique only among the children of one parent. A second child of the same type
  // therefore needs a suffix of its own.
  if (COC_FindChildByName(parent, fullName.CStr()) != nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kCreateFunction, model, "There already exists an object '%s'.",
                 fullName.CStr());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }

  bool allowed = false;
  for (const AllowedChildEntry& entry : parent->allowedChildren_) {
    // Only the type name decides here; the mask stored in the entry is not consulted.
    if (StrEqualNoCase(entry.typeName.CStr(), type)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kCreateFunction, model,
                 "Component '%s' cannot be created for parent component '%s'.", fullName.CStr(),
                 parent->name_.CStr());
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }

  uint64_t mask = 0;
  // The parent's hook also supplies the type mask that the child receives below. If it leaves the
  // mask at 0, searches by type will not find the child.
  if (!parent->COC_CheckChildComponentCreationRequirements_Internal(type, &mask, parameters)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kCreateFunction, model,
                 "Requirements for creation of component '%s' are not fulfilled.", fullName.CStr());
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }

  ComposeableObject* child = nullptr;
  mlReturnCode rc = parent->COC_CreateChildComponent_Internal(type, &child, parameters);
  // Tested before rc, so a missing child gives the allocation code whatever the hook returned, and
  // the branches below can rely on having an object to destroy.
  if (child == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kCreateFunction, model,
                 "Internal creation of component '%s' failed.", fullName.CStr());
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  if (rc != ZORVA_OK) {
    // The creating component has logged the reason.
    _DestroyUnlinkedChild(model, parent, child);
    return rc;
  }
  if (!child->COC_IsValid()) {
    // The child is gone after this call, so the message uses fullName and not the child's own
    // name.
    _DestroyUnlinkedChild(model, parent, child);
    ML_LOG_ERROR(ZORVA_ERROR_GENERIC, kCreateFunction, model,
                 "Component '%s' was created in an invalid state and destroyed.", fullName.CStr());
    return ZORVA_ERROR_GENERIC;
  }

  // From here on nothing can fail. The child is entered in three places, the parent's list, the
  // parent's name map and the model's id map, and COC_DestroyComponent has to undo exactly these.
  child->id_ = model->nextId_++;
  // fullName is moved from here, so the name map below takes its key from the child.
  child->name_ = std::move(fullName);
  child->typeMask_ = mask;
  child->parent_ = parent;
  child->model_ = parent->model_ != nullptr ? parent->model_ : model;
  parent->children_.PushBack(child);
  parent->childrenByName_.Insert(child->name_.CStr(), child);
  model->idMap_.Insert(child->id_, child);
  return ZORVA_OK;
}

void ComposeableObject::_DestroyUnlinkedChild(ComponentRegistry* model, ComposeableObject* parent,
                                              ComposeableObject* child) {
  // Whatever the child created under itself goes first.
  LinkedList<ComposeableObject*> grandchildren(child->children_);
  // Grandchildren were linked by their own creation and need the full path, while the child is in
  // none of its parent's lists and can be freed directly. The list is copied because each
  // destruction shortens the original.
  for (ComposeableObject* c : grandchildren) COC_DestroyComponent(model, c);
  parent->COC_DestroyChildComponent(&child);
}

// Works depth first: the children go before the component, and its links are removed before its
// memory. Pointers to it held by callers are not cleared.
void ComposeableObject::COC_DestroyComponent(ComponentRegistry* model, ComposeableObject* component) {
  if (component == nullptr) return;
  if (model == nullptr) model = component->model_;
  // Walk a copy: destroying a child unlinks it from the original list.
  LinkedList<ComposeableObject*> children(component->children_);
  for (ComposeableObject* child : children) COC_DestroyComponent(model, child);
  ComposeableObject* parent = component->parent_;
  // A component without a parent loses its children but is not freed; DestroyAllComponents relies
  // on this for the root.
  if (parent == nullptr) return;
  if (model != nullptr) {
    auto it = model->idMap_.Find(component->id_);
    // The entry is erased only if it points at this very component, so one that was never
    // registered cannot remove another's entry under the same id.
    if (it != model->idMap_.end() && it.GetValue() == component) model->idMap_.Erase(it);
  }
  if (parent->childrenByName_.Get(component->name_.CStr()) == component) {
    parent->childrenByName_.Erase(component->name_.CStr());
  }
  // A component is linked once, so the walk ends at its entry (children are
  // destroyed front first, which keeps destroying n of them linear).
  for (auto it = parent->children_.begin(); it != parent->children_.end(); ++it) {
    if (*it == component) {
      // The loop is left at once, so the iterator is not advanced after its entry has gone.
      parent->children_.Erase(it);
      break;
    }
  }
  // This comes last because the id and name were needed to find the entries above.
  parent->COC_DestroyChildComponent(&component);
}

ComposeableObject* ComposeableObject::COC_FindChildByName(const ComposeableObject* component,
                                                          const char* objectName) {
  if (component == nullptr || objectName == nullptr) return nullptr;
  // Looks at direct children only and expects the full name, suffix included.
  return component->childrenByName_.Get(objectName);
}

mlVector<ComposeableObject*> ComposeableObject::COC_GetChildrenByMask(const ComposeableObject* component,
                                                                     uint64_t mask) {
  mlVector<ComposeableObject*> out;
  if (component == nullptr) return out;
  for (ComposeableObject* child : component->children_) {
    // With several bits in the mask a child must carry all of them, not just one.
    if (HasEveryBit(child->typeMask_, mask)) out.PushBack(child);
  }
  return out;
}

mlVector<ComposeableObject*> ComposeableObject::COC_GetComponentsByMask(const ComponentRegistry* model,
                                                                       uint64_t mask, uint64_t limit) {
  mlVector<ComposeableObject*> out;
  if (model == nullptr || limit == 0) return out;
  model->idMap_.VisitInOrder([&](uint32_t, ComposeableObject* component) {
    if (HasEveryBit(component->typeMask_, mask)) out.PushBack(component);
    // Returning false ends the walk. The limit is tested after the push, so without the early
    // return for a limit of 0 a first match would still be handed out.
    return out.Count() < limit;
  });
  return out;
}

mlVector<ComposeableObject*> ComposeableObject::COC_GetComponentsByTypeName(const ComponentRegistry* model,
                                                                           const char* typeName) {
  uint64_t mask = COC_GetTypeMask(model, typeName);
  // Mask 0 would match every component.
  if (mask == 0) return mlVector<ComposeableObject*>();
  return COC_GetComponentsByMask(model, mask);
}

ComposeableObject* ComposeableObject::COC_GetComponentByMask(const ComponentRegistry* model, uint64_t mask) {
  // Two matches already decide "not exactly one".
  mlVector<ComposeableObject*> found = COC_GetComponentsByMask(model, mask, 2);
  // No match and several matches both give null, so callers cannot tell the two apart.
  return found.Count() == 1 ? found[0] : nullptr;
}

ComposeableObject* ComposeableObject::COC_GetComponentByTypeName(const ComponentRegistry* model,
                                                                 const char* typeName) {
  uint64_t mask = COC_GetTypeMask(model, typeName);
  if (mask == 0) return nullptr;
  return COC_GetComponentByMask(model, mask);
}

ComposeableObject* ComposeableObject::COC_FindComponentByName(const ComponentRegistry* model, const char* typeName,
                                                              const char* objectName) {
  if (model == nullptr || objectName == nullptr) return nullptr;
  uint64_t mask = COC_GetTypeMask(model, typeName);
  if (mask == 0) return nullptr;
  ComposeableObject* found = nullptr;
  model->idMap_.VisitInOrder([&](uint32_t, ComposeableObject* component) {
    // Searches the whole model, where names may repeat under different parents; the first match in
    // the map's order is returned.
    if (HasEveryBit(component->typeMask_, mask) && StrEqualNoCase(component->name_.CStr(), objectName)) {
      found = component;
      return false;
    }
    return true;
  });
  return found;
}

mlString ComposeableObject::GetModelTypeName(const ComposeableObject* component) {
  if (component == nullptr || component->model_ == nullptr) return mlString(kNoModelName);
  return component->model_->GetModelTypeName();
}

// --- Names ---------------------------------------------------------------------------

mlString COC_BuildObjectName(const char* typeName, const char* suffix) {
  const char* type = typeName == nullptr ? "" : typeName;
  if (suffix == nullptr || suffix[0] == '\0') return mlString(type);
  // An empty result signals refusal. Type "Net" with suffix "a" gives "Net::a", but a suffix
  // without a type, or one IsValidName rejects, gives nothing.
  if (type[0] == '\0' || !IsValidName(suffix)) return mlString();
  mlString name(type);
  name.Append("::");
  name.Append(suffix);
  return name;
}

bool SplitComponentName(const char* fullName, mlString& head, mlString& tail) {
  const char* text = fullName == nullptr ? "" : fullName;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) {
    // The text is copied before head and tail change, since fullName may point into either of
    // them.
    mlString whole(text);
    head = std::move(whole);
    tail.Clear();
    return false;
  }
  // Both parts are built before either output is written: the full name
  // may be the text of one of them.
  uint64_t rest = std::strlen(colon + 1);
  mlString before(text, static_cast<uint64_t>(colon - text));
  // For "Net::a" the text after the first colon is ":a", so rest is 2 and the tail is the single
  // character "a". For "Net:" rest is 0, and the test keeps colon + 2 from pointing past the
  // terminator. Later colons stay in the tail: "A::b::c" gives "A" and "b::c".
  mlString after = rest >= 1 ? mlString(colon + 2, rest - 1) : mlString();
  head = std::move(before);
  tail = std::move(after);
  return true;
}

bool SameModelTypeAndNameHead(const ComposeableObject* a, const ComposeableObject* b) {
  // Both components must exist, since their names are read below. Those without a model share the
  // placeholder name and so count as the same model type.
  if (!mlString::IsEqualNoCase(ComposeableObject::GetModelTypeName(a), ComposeableObject::GetModelTypeName(b))) {
    return false;
  }
  // Only the heads are compared, so "Net::a" and "Net::b" agree; one tail serves both calls
  // because its content is not used.
  mlString headA, headB, tail;
  SplitComponentName(a->GetName().CStr(), headA, tail);
  SplitComponentName(b->GetName().CStr(), headB, tail);
  return mlString::IsEqualNoCase(headA, headB);
}

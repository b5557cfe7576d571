// composeable_object.h - the component container: typed components created
// by type name under a parent, their registry, searches and destruction.
//
// Ownership: a ComponentRegistry (the model object derives from it) owns
// every component created through COC_CreateComponent and its root. A
// component's children list only points at its children; deleting a
// component directly leaves them alive, so subtrees are destroyed with
// COC_DestroyComponent (children first, depth-first). Components, their
// lists and the registry live on the host allocator; running out of memory
// for list, map or vector nodes is the fatal allocation stop. Names and type
// names compare ASCII case-insensitively. One thread builds and destroys the
// components of one registry.
#ifndef ZORVA_CORE_CORE_COMPOSEABLE_OBJECT_H
#define ZORVA_CORE_CORE_COMPOSEABLE_OBJECT_H

#include <cstdint>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/linked_list.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ordered_containers.h"
#include "zorva_core/core/return_codes.h"

class ComposeableObject;
class mlParameterTree;

// Id of the first component a registry creates; ids grow by one per
// successful creation and are never handed out twice.
constexpr uint32_t kFirstComponentId = 10000000u;
// Type names a registry holds: one mask bit each, bits 0 to 62.
constexpr uint32_t kMaxComponentTypes = 63u;

// A registered component type name and its mask bit.
struct ComponentTypeEntry {
  mlString typeName;
  uint64_t mask;
};

// A type name a component may create as a child, with the mask it is
// registered under.
struct AllowedChildEntry {
  mlString typeName;
  uint64_t mask;
};

// The container state of one model: type registry, id map, next id and root.
// The model object derives from it; the COC operations take it as "the
// model". The root is created and deleted by the owner (it is never created
// through COC_CreateComponent, has id 0 and no id-map entry).
class ComponentRegistry {
 public:
  ComponentRegistry();
  // Destroys whatever components are still left (the owner normally has
  // destroyed them already, with the root), then frees the id map and the
  // type registry.
  virtual ~ComponentRegistry();
  ComponentRegistry(const ComponentRegistry&) = delete;
  ComponentRegistry& operator=(const ComponentRegistry&) = delete;

  // The model type name used in messages of components; the model object
  // overrides it. This base answers "{could not retrieve name}".
  virtual mlString GetModelTypeName() const;

  // Destroys every component below the root (deepest first), then deletes
  // the root itself and sets it to null. The type registry and next id stay.
  void DestroyAllComponents();

  ComposeableObject* GetRoot() const { return root_; }
  // Installs the root (owned from now on; a previous root must have been
  // destroyed by DestroyAllComponents).
  void SetRoot(ComposeableObject* root) { root_ = root; }
  uint32_t GetNextId() const { return nextId_; }
  const mlVector<ComponentTypeEntry>& GetTypeRegistry() const { return typeRegistry_; }
  const ComponentIdMap<ComposeableObject>& GetIdMap() const { return idMap_; }
  // The component with that id, or null (the root is never found).
  ComposeableObject* GetComponentById(uint32_t id) const;

 private:
  friend class ComposeableObject;

  mlVector<ComponentTypeEntry> typeRegistry_;
  ComponentIdMap<ComposeableObject> idMap_;
  uint32_t nextId_;
  ComposeableObject* root_;
};

// Base of every model component. Concrete components supply the creation
// check, the creation of their children and the validity test.
class ComposeableObject : public mlHostAllocated {
 public:
  // Stores model and parent (neither is owned); name empty, mask and id 0.
  ComposeableObject(ComponentRegistry* model, ComposeableObject* parent);
  // Empties the children list (never deleting the children) and the
  // allowed-children list.
  virtual ~ComposeableObject();
  ComposeableObject(const ComposeableObject&) = delete;
  ComposeableObject& operator=(const ComposeableObject&) = delete;

  // --- Operations every component supplies ----------------------------------
  // True when a child of this type name may be created now; sets the mask
  // the child is registered under. `parameters` may be null.
  virtual bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                    const mlParameterTree* parameters) = 0;
  // Creates the child object (constructed with this component as parent);
  // a non-zero code or a null child refuses (see COC_CreateComponent).
  virtual mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                         const mlParameterTree* parameters) = 0;
  // Deletes *child (when not null) through its virtual destructor and sets
  // it to null. Only the container calls it, after unlinking the child.
  virtual void COC_DestroyChildComponent(ComposeableObject** child);
  // True when the component is ready for use.
  virtual bool COC_IsValid() = 0;

  // --- State ------------------------------------------------------------------
  const mlString& GetName() const { return name_; }
  uint64_t GetTypeMask() const { return typeMask_; }
  uint32_t GetId() const { return id_; }
  ComposeableObject* GetParent() const { return parent_; }
  ComponentRegistry* GetModel() const { return model_; }
  // The owning model as its derived type (the caller knows the type).
  template <typename Model>
  Model* GetModelAs() const {
    return static_cast<Model*>(model_);
  }
  // Children in creation order; the list holds pointers, the model owns them.
  const LinkedList<ComposeableObject*>& GetChildren() const { return children_; }
  const LinkedList<AllowedChildEntry>& GetAllowedChildren() const { return allowedChildren_; }
  // Set and read by configurations only.
  bool IsFixed() const { return fixed_; }
  void SetFixed(bool fixed) { fixed_ = fixed; }

  // --- Registry -----------------------------------------------------------------
  // Registers a type name: its mask 1 << (number registered before), or 0
  // for a null or empty name, a name registered already (any case) or a full
  // registry (63 names). Never logs.
  static uint64_t COC_RegisterComponentType(ComponentRegistry* model, const char* typeName);
  // The mask of a registered type name, 0 when it is not registered.
  static uint64_t COC_GetTypeMask(const ComponentRegistry* model, const char* typeName);
  // Appends {type name, mask} to the component's allowed children; false
  // (nothing added) when the type name is listed already. Called by
  // constructors.
  static bool COC_AddAllowedChild(ComposeableObject* component, const char* typeName, uint64_t mask);

  // --- Creation and destruction -------------------------------------------------
  // Creates a child of `parent` by type name. The object name is the type
  // name, or type::suffix when `parameters` holds a scalar STRING
  // "name_suffix". 0 on success (the child gets the next id, its name and
  // mask, and joins the parent's children and the id map, without a log
  // entry). Failures, each logged once as an error under
  // "ComposeableObject::COC_CreateComponent" with the model as instance,
  // leave nothing behind:
  //   13 no parent; an invalid suffix; a child of that name exists; the type
  //      is not among the parent's allowed children;
  //   16 the parent's requirement check fails;
  //   15 the parent created no object;
  //    1 the created object is not valid;
  //   the parent's own code when it returned one with an object (not logged
  //   again: the parent has logged).
  static mlReturnCode COC_CreateComponent(ComponentRegistry* model, ComposeableObject* parent, const char* typeName,
                                          const mlParameterTree* parameters);
  // Destroys the component's children depth-first, then (when it has a
  // parent) unlinks it from the id map and its parent and lets the parent
  // delete it. A component without parent (the root) only loses its
  // children. Null does nothing.
  static void COC_DestroyComponent(ComponentRegistry* model, ComposeableObject* component);

  // --- Searches (vectors owned by the caller) -------------------------------------
  // The first child, in child order, with that object name; null when none.
  static ComposeableObject* COC_FindChildByName(const ComposeableObject* component, const char* objectName);
  // The children whose mask holds every bit of `mask` (0: all), child order.
  static mlVector<ComposeableObject*> COC_GetChildrenByMask(const ComposeableObject* component, uint64_t mask);
  // The model's components whose mask holds every bit of `mask` (0: all), in
  // ascending id order, at most `limit` of them; the root is never among them.
  static mlVector<ComposeableObject*> COC_GetComponentsByMask(const ComponentRegistry* model, uint64_t mask,
                                                              uint64_t limit = ~uint64_t(0));
  // Components of a registered type name; an unregistered name matches none.
  static mlVector<ComposeableObject*> COC_GetComponentsByTypeName(const ComponentRegistry* model,
                                                                   const char* typeName);
  // The one component that matches; null when none or several do.
  static ComposeableObject* COC_GetComponentByMask(const ComponentRegistry* model, uint64_t mask);
  static ComposeableObject* COC_GetComponentByTypeName(const ComponentRegistry* model, const char* typeName);
  // The first component, in id order among those of the type name, whose
  // object name equals `objectName`; null when none.
  static ComposeableObject* COC_FindComponentByName(const ComponentRegistry* model, const char* typeName,
                                                    const char* objectName);

  // The owning model's type name for messages ("{could not retrieve name}"
  // without a model).
  static mlString GetModelTypeName(const ComposeableObject* component);

 private:
  // Destroys a child that COC_CreateComponent got back but never linked in.
  static void _DestroyUnlinkedChild(ComponentRegistry* model, ComposeableObject* parent, ComposeableObject* child);

  mlString name_;
  uint64_t typeMask_;
  uint32_t id_;
  ComposeableObject* parent_;
  LinkedList<AllowedChildEntry> allowedChildren_;
  LinkedList<ComposeableObject*> children_;
  // The same children by name (names are unique among siblings), so that a
  // name lookup costs log n and building a model of n engines is not
  // quadratic in n.
  NameMap<ComposeableObject> childrenByName_;
  ComponentRegistry* model_;
  bool fixed_;
};

// The object name of a type and a suffix: the type name for an empty (or
// null) suffix; type::suffix when the type name is not empty and every
// suffix character is an ASCII letter, digit, '-', '.' or '_'; otherwise
// the empty text.
mlString COC_BuildObjectName(const char* typeName, const char* suffix);

// Splits a full name at its first ':': head = the text before it, tail = the
// text from two characters after it (type::suffix gives type and suffix;
// a name ending in ':' or "::" gives an empty tail), true. Without ':' head
// = the full name, tail empty, false. Null counts as "".
bool SplitComponentName(const char* fullName, mlString& head, mlString& tail);

// True when both components belong to models of the same type name and
// their object names have the same head (the text before the first ':'),
// ASCII case ignored: the first test of the families' IsEqual.
bool SameModelTypeAndNameHead(const ComposeableObject* a, const ComposeableObject* b);

#endif  // ZORVA_CORE_CORE_COMPOSEABLE_OBJECT_H

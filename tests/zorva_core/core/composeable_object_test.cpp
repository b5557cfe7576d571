// composeable_object_test.cpp - the component container with fake
// components: type registry, creation steps and their messages, naming,
// searches by mask and name, depth-first destruction and name splitting.
#include "zorva_core/core/composeable_object.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Copies by length, so the checks compare the whole counted text and not just the part up to a
// first null character.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// A model with the six role names registered, as the model object does.
class FakeModel : public ComponentRegistry {
 public:
  // The order of this list fixes the masks, one bit per registration: ML_Identifier gets 1,
  // ML_Engine, third in the list, gets 4 and ML_IODistributor gets 32. The tests below use these
  // numbers literally, so a new role belongs at the end.
  FakeModel() {
    for (const char* role :
         {"ML_Identifier", "ML_Configuration", "ML_Engine", "ML_Learner", "ML_Serializer", "ML_IODistributor"}) {
      ComposeableObject::COC_RegisterComponentType(this, role);
    }
  }
  // Components are deleted here, while the object is still a FakeModel. Once the base destructor
  // runs, virtual calls on the model no longer reach the override of GetModelTypeName.
  ~FakeModel() override { DestroyAllComponents(); }
  mlString GetModelTypeName() const override { return mlString("fake_family"); }
};

// How a fake parent answers a request for one child type.
enum class Creation { kCreate, kNoObject, kObjectWithError, kInvalidObject, kCheckFails };

// What a fake component of a type may create: child type -> {role names
// whose masks are or'ed together, creation behaviour}.
struct ChildRule {
  std::vector<std::string> roles;
  Creation creation;
};
// The outer key is the parent type and is looked up with its exact spelling. The inner key is the
// child type, which _Rule matches without regard to letter case.
typedef std::map<std::string, std::map<std::string, ChildRule>> Blueprint;

// Names of fake components in the order they were deleted.
std::vector<std::string>* g_deleted = nullptr;

// A component whose behaviour comes from a Blueprint: the constructor turns the rules of its type
// into allowed children, and the two creation hooks look up the same rules to decide what to
// answer. The blueprint is held by pointer and handed on to each child, so it must outlive the
// whole tree.
class FakeComponent : public ComposeableObject {
 public:
  // The role masks are resolved during construction, so the model must have its roles registered
  // before a component with child rules is built. The blueprint must not be null.
  FakeComponent(ComponentRegistry* model, ComposeableObject* parent, const std::string& type,
                const Blueprint* blueprint, bool valid = true)
      : ComposeableObject(model, parent), type_(type), blueprint_(blueprint), valid_(valid) {
    auto rules = blueprint->find(type);
    // A type without an entry, such as "learner", is a leaf. Returning here also keeps _Mask from
    // being called, which is what lets the last test build a component without a model.
    if (rules == blueprint->end()) return;
    for (const auto& rule : rules->second) COC_AddAllowedChild(this, rule.first.c_str(), _Mask(rule.second));
  }
  ~FakeComponent() override {
    // Recorded at the start of this object's own destructor, so a child listed before its parent
    // was gone before the parent's destruction began. An unnamed component is written as its type
    // in angle brackets, for example "<root>".
    if (g_deleted != nullptr) g_deleted->push_back(GetName().Empty() ? "<" + type_ + ">" : Str(GetName()));
  }

  // Refuses both an unknown child type and one marked kCheckFails, and leaves the mask unwritten
  // in either case. On success the mask is the one the new child is to carry.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree*) override {
    const ChildRule* rule = _Rule(typeName);
    if (rule == nullptr || rule->creation == Creation::kCheckFails) return false;
    *mask = _Mask(*rule);
    return true;
  }
  // Expects the requirements check to have accepted typeName already, since the rule is used
  // without a null test. The child pointer and the return code are set independently, so that each
  // inconsistent pairing can be played to the container.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree*) override {
    const ChildRule* rule = _Rule(typeName);
    switch (rule->creation) {
      // Success is reported while the child pointer stays untouched; the container is expected to
      // turn this into code 15.
      case Creation::kNoObject:
        return ZORVA_OK;
      case Creation::kObjectWithError:
        *child = new FakeComponent(GetModel(), this, typeName, blueprint_);
        // The fake logs its own message. The test expects exactly one entry, so the container must
        // pass the code on without adding another.
        ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, "FakeComponent::COC_CreateChildComponent_Internal", this,
                     "The fake refuses.");
        return ZORVA_ERROR_NOT_IMPLEMENTED;
      // The creation itself succeeds, but COC_IsValid answers false, so the container has to
      // notice the bad state and delete the object.
      case Creation::kInvalidObject:
        *child = new FakeComponent(GetModel(), this, typeName, blueprint_, false);
        return ZORVA_OK;
      default:
        *child = new FakeComponent(GetModel(), this, typeName, blueprint_);
        return ZORVA_OK;
    }
  }
  bool COC_IsValid() override { return valid_; }

 private:
  // Scans the inner map instead of calling find, because a request for "MLP_FP32_ENGINE" has to
  // reach the rule stored as "mlp_fp32_engine".
  const ChildRule* _Rule(const char* typeName) const {
    auto rules = blueprint_->find(type_);
    if (rules == blueprint_->end()) return nullptr;
    for (const auto& rule : rules->second) {
      if (StrEqualNoCase(rule.first.c_str(), typeName)) return &rule.second;
    }
    return nullptr;
  }
  uint64_t _Mask(const ChildRule& rule) const {
    uint64_t mask = 0;
    // An unregistered role contributes 0 and so vanishes silently. For the distributor, ML_Engine
    // and ML_IODistributor give 4 | 32 = 36.
    for (const std::string& role : rule.roles) mask |= COC_GetTypeMask(GetModel(), role.c_str());
    return mask;
  }

  // Keeps the spelling of the request. A component created as "MLP_FP32_ENGINE" therefore finds no
  // outer blueprint entry and has no child rules.
  std::string type_;
  const Blueprint* blueprint_;
  bool valid_;
};

// root -> family identifier -> configuration -> engines, distributor ->
// learner; plus serializers under the root and the failing child types.
const Blueprint kBlueprint = {
    {"root",
     {{"xml_serializer", {{"ML_Serializer"}, Creation::kCreate}},
      {"zrq_serializer", {{"ML_Serializer"}, Creation::kCreate}},
      {"fake_family", {{"ML_Identifier"}, Creation::kCreate}}}},
    {"fake_family", {{"configuration", {{"ML_Configuration"}, Creation::kCreate}}}},
    {"configuration",
     {{"mlp_fp32_engine", {{"ML_Engine"}, Creation::kCreate}},
      {"multi_engine_io_distributor", {{"ML_Engine", "ML_IODistributor"}, Creation::kCreate}},
      {"refused_check", {{"ML_Engine"}, Creation::kCheckFails}},
      {"no_object", {{"ML_Engine"}, Creation::kNoObject}},
      {"object_with_error", {{"ML_Engine"}, Creation::kObjectWithError}},
      {"invalid_object", {{"ML_Engine"}, Creation::kInvalidObject}}}},
    {"mlp_fp32_engine", {{"learner", {{"ML_Learner"}, Creation::kCreate}}}},
};

// Gives null for a parent without children. Create relies on new children being appended at the
// end of the list.
ComposeableObject* LastChild(const ComposeableObject* parent) {
  ComposeableObject* last = nullptr;
  for (ComposeableObject* child : parent->GetChildren()) last = child;
  return last;
}

// A fake model with its root installed.
struct Fixture {
  FakeModel model;
  // The model takes over the root and deletes it in DestroyAllComponents, so the fixture has no
  // clean-up of its own.
  Fixture() { model.SetRoot(new FakeComponent(&model, nullptr, "root", &kBlueprint)); }
  ComposeableObject* Root() { return model.GetRoot(); }
  // Creates a child through the public entry point and returns it, or records a test failure and
  // returns null. Without a suffix it passes no parameter tree at all, which also exercises the
  // null-parameters path.
  ComposeableObject* Create(ComposeableObject* parent, const char* type, const char* suffix = nullptr) {
    mlParameterTree parameters("");
    if (suffix != nullptr) parameters.AddParameter(mlParameter("name_suffix", suffix), 0);
    mlReturnCode rc = ComposeableObject::COC_CreateComponent(&model, parent, type, suffix ? &parameters : nullptr);
    EXPECT_EQ(rc, ZORVA_OK) << type;
    if (rc != ZORVA_OK) return nullptr;
    return LastChild(parent);
  }
  // Root, family, configuration.
  ComposeableObject* BuildConfiguration() {
    ComposeableObject* family = Create(Root(), "fake_family");
    // Stops when the family could not be created, since LastChild and the creation call both need
    // a real parent.
    return family == nullptr ? nullptr : Create(family, "configuration");
  }
};

TEST(ComponentRegistry, TypeRegistry) {
  // Declared first so that it is destroyed last, after the model has freed its components. Moving
  // it below the model would count live objects as leaks.
  ScopedLeakCheck leaks;
  FakeModel model;
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "ML_Identifier"), 1u);
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "ml_engine"), 4u);
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "ML_IODistributor"), 32u);
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "ML_Unknown"), 0u);
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, nullptr), 0u);
  // Zero is the failure answer. A name already present is refused even in other letter case, as
  // are an empty name, a null name and a null model.
  EXPECT_EQ(ComposeableObject::COC_RegisterComponentType(&model, "ML_Engine"), 0u);
  EXPECT_EQ(ComposeableObject::COC_RegisterComponentType(&model, "ml_ENGINE"), 0u);
  EXPECT_EQ(ComposeableObject::COC_RegisterComponentType(&model, ""), 0u);
  EXPECT_EQ(ComposeableObject::COC_RegisterComponentType(&model, nullptr), 0u);
  EXPECT_EQ(ComposeableObject::COC_RegisterComponentType(nullptr, "X"), 0u);
  // Six bits are taken by the roles, so these 57 types fill bits 6 to 62. The shift starts from a
  // 64-bit one because an int could not hold the higher masks.
  for (uint32_t i = 6; i < 63; ++i) {
    std::string name = "Type" + std::to_string(i);
    ASSERT_EQ(ComposeableObject::COC_RegisterComponentType(&model, name.c_str()), uint64_t{1} << i);
  }
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "type62"), uint64_t{1} << 62);
  // The registry is full at 63 types: bit 63 is never handed out, and the refused name must not be
  // stored either.
  EXPECT_EQ(ComposeableObject::COC_RegisterComponentType(&model, "Type63"), 0u);
  EXPECT_EQ(model.GetTypeRegistry().Count(), 63u);
  EXPECT_EQ(ComposeableObject::COC_GetTypeMask(&model, "Type63"), 0u);
}

TEST(ComponentRegistry, AllowedChildrenAreUniqueByName) {
  ScopedLeakCheck leaks;
  FakeModel model;
  // "none" has no blueprint entry, so the list of allowed children starts empty and the count of 2
  // below comes from this test alone.
  FakeComponent* c = new FakeComponent(&model, nullptr, "none", &kBlueprint);
  EXPECT_TRUE(ComposeableObject::COC_AddAllowedChild(c, "child", 4));
  EXPECT_FALSE(ComposeableObject::COC_AddAllowedChild(c, "CHILD", 8));
  EXPECT_TRUE(ComposeableObject::COC_AddAllowedChild(c, "other", 8));
  ASSERT_EQ(c->GetAllowedChildren().Size(), 2u);
  EXPECT_EQ(Str(c->GetAllowedChildren().begin()->typeName), "child");
  // Still 4: the refused "CHILD" entry must not overwrite the mask of the first one.
  EXPECT_EQ(c->GetAllowedChildren().begin()->mask, 4u);
  // This component was never installed as a root or attached to a parent, so the test has to
  // delete it.
  delete c;
}

TEST(ComponentRegistry, CreationNamesIdsAndLinks) {
  ScopedLeakCheck leaks;
  Fixture f;
  ComposeableObject* serializer = f.Create(f.Root(), "xml_serializer");
  ComposeableObject* configuration = f.BuildConfiguration();
  ComposeableObject* alpha = f.Create(configuration, "mlp_fp32_engine", "alpha");
  // Differs from the blueprint only in letter case. Its name does not clash with the engine above
  // because that one carries the suffix "alpha".
  ComposeableObject* plain = f.Create(configuration, "MLP_FP32_ENGINE");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(serializer->GetId(), kFirstComponentId);
  // Ids follow creation order: serializer +0, family +1, configuration +2, alpha +3 and plain +4,
  // which leaves +5 as the next id.
  EXPECT_EQ(configuration->GetId(), kFirstComponentId + 2);
  EXPECT_EQ(alpha->GetId(), kFirstComponentId + 3);
  EXPECT_EQ(f.model.GetNextId(), kFirstComponentId + 5);
  EXPECT_EQ(Str(serializer->GetName()), "xml_serializer");
  EXPECT_EQ(Str(alpha->GetName()), "mlp_fp32_engine::alpha");
  // The requested type name is kept as given.
  EXPECT_EQ(Str(plain->GetName()), "MLP_FP32_ENGINE");
  EXPECT_EQ(alpha->GetTypeMask(), 4u);
  EXPECT_EQ(serializer->GetTypeMask(), 16u);
  EXPECT_EQ(alpha->GetParent(), configuration);
  EXPECT_EQ(alpha->GetModel(), &f.model);
  EXPECT_EQ(alpha->GetModelAs<FakeModel>(), &f.model);
  EXPECT_EQ(f.model.GetComponentById(alpha->GetId()), alpha);
  // The root reports id 0 but is not entered in the id map, so looking up 0 finds nothing and the
  // map counts only the five created components.
  EXPECT_EQ(f.model.GetComponentById(0), nullptr);
  EXPECT_EQ(f.Root()->GetId(), 0u);
  EXPECT_EQ(f.model.GetIdMap().Count(), 5u);
  EXPECT_EQ(configuration->GetChildren().Size(), 2u);
  EXPECT_EQ(*configuration->GetChildren().begin(), alpha);
  EXPECT_EQ(Str(ComposeableObject::GetModelTypeName(alpha)), "fake_family");
  EXPECT_FALSE(alpha->IsFixed());

  // A suffix that is not a STRING scalar is ignored.
  mlParameterTree parameters("");
  mlParameter suffix("name_suffix");
  suffix.SetValue_int64(5);
  parameters.AddParameter(suffix, 0);
  EXPECT_EQ(ComposeableObject::COC_CreateComponent(&f.model, f.Root(), "zrq_serializer", &parameters), ZORVA_OK);
  // Finding the child under its bare type name shows that the number 5 was not made into a suffix.
  EXPECT_NE(ComposeableObject::COC_FindChildByName(f.Root(), "zrq_serializer"), nullptr);
}

TEST(ComponentRegistry, CreationErrors) {
  ScopedLeakCheck leaks;
  // One failing call per case, always made against a configuration that already holds
  // "mlp_fp32_engine::alpha". The second field of the expected log text repeats the return code.
  struct Case {
    const char* name;
    bool has_parent;
    const char* type;
    const char* suffix;  // null: no creation parameters
    mlReturnCode rc;
    std::vector<std::string> log;
  } cases[] = {
      {"no parent", false, "mlp_fp32_engine", nullptr, 13,
       {"0/13/No parent component for object creation specified."}},
      {"name exists", true, "mlp_fp32_engine", "alpha", 13,
       {"0/13/There already exists an object 'mlp_fp32_engine::alpha'."}},
      {"name exists in other letters", true, "MLP_fp32_engine", "ALPHA", 13,
       {"0/13/There already exists an object 'MLP_fp32_engine::ALPHA'."}},
      {"suffix with a blank", true, "mlp_fp32_engine", "alpha beta", 13,
       {"0/13/The name suffix 'alpha beta' does not form a valid object name for component 'mlp_fp32_engine'."}},
      {"suffix with ::", true, "mlp_fp32_engine", "a::b", 13,
       {"0/13/The name suffix 'a::b' does not form a valid object name for component 'mlp_fp32_engine'."}},
      {"suffix without type", true, "", "alpha", 13,
       {"0/13/The name suffix 'alpha' does not form a valid object name for component ''."}},
      {"type not allowed", true, "xml_serializer", nullptr, 13,
       {"0/13/Component 'xml_serializer' cannot be created for parent component 'configuration'."}},
      {"type not allowed, with suffix", true, "svm_engine", "s", 13,
       {"0/13/Component 'svm_engine::s' cannot be created for parent component 'configuration'."}},
      {"requirements", true, "refused_check", nullptr, 16,
       {"0/16/Requirements for creation of component 'refused_check' are not fulfilled."}},
      {"no object", true, "no_object", "x", 15, {"0/15/Internal creation of component 'no_object::x' failed."}},
      {"object with error", true, "object_with_error", nullptr, 9, {"0/9/The fake refuses."}},
      {"invalid object", true, "invalid_object", nullptr, 1,
       {"0/1/Component 'invalid_object' was created in an invalid state and destroyed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> deleted;
    // The list is declared outside the inner block because the fixture's destructor still writes
    // to it when that block ends.
    g_deleted = &deleted;
    {
      Fixture f;
      ComposeableObject* configuration = f.BuildConfiguration();
      ASSERT_NE(f.Create(configuration, "mlp_fp32_engine", "alpha"), nullptr);
      // Both counters are taken after the set-up, so any later difference can only come from the
      // failing call.
      uint32_t next_id = f.model.GetNextId();
      uint64_t components = f.model.GetIdMap().Count();
      mlParameterTree parameters("");
      if (c.suffix != nullptr) parameters.AddParameter(mlParameter("name_suffix", c.suffix), 0);
      // Starts capturing only now, which keeps messages from the set-up out of the comparison.
      LogCapture log;
      EXPECT_EQ(ComposeableObject::COC_CreateComponent(&f.model, c.has_parent ? configuration : nullptr, c.type,
                                                       c.suffix != nullptr ? &parameters : nullptr),
                c.rc);
      EXPECT_EQ(log.Summary(), c.log);
      ASSERT_EQ(log.Entries().size(), 1u);
      // In the not-implemented case the entry comes from the fake's own log call, so the function
      // and instance are those of the child's creator and not of the container.
      if (c.rc != ZORVA_ERROR_NOT_IMPLEMENTED) {
        EXPECT_EQ(log.Entries()[0].function, "ComposeableObject::COC_CreateComponent");
        EXPECT_EQ(log.Entries()[0].instance, &f.model);
      }
      // Nothing is left behind: a created object is deleted again.
      EXPECT_EQ(f.model.GetNextId(), next_id);
      EXPECT_EQ(f.model.GetIdMap().Count(), components);
      EXPECT_EQ(configuration->GetChildren().Size(), 1u);
      // Only the object-with-error and invalid-object cases get as far as building an object, so
      // exactly one deletion is expected there and none elsewhere. This is checked before the
      // fixture goes away and adds its own deletions.
      bool created = c.rc == ZORVA_ERROR_NOT_IMPLEMENTED || c.rc == ZORVA_ERROR_GENERIC;
      EXPECT_EQ(deleted.size(), created ? 1u : 0u);
    }
    // Cleared before the list goes out of scope, otherwise a later component destructor would
    // write through a dangling pointer.
    g_deleted = nullptr;
  }
}

TEST(ComponentRegistry, SearchesByMaskAndName) {
  ScopedLeakCheck leaks;
  Fixture f;
  // The creation order here, xml, family, configuration, engine, distributor, learner, is the
  // order in which the searches below must list their results.
  ComposeableObject* xml = f.Create(f.Root(), "xml_serializer");
  ComposeableObject* configuration = f.BuildConfiguration();
  ComposeableObject* family = configuration->GetParent();
  ComposeableObject* engine = f.Create(configuration, "mlp_fp32_engine", "alpha");
  ComposeableObject* distributor = f.Create(configuration, "multi_engine_io_distributor");
  ComposeableObject* learner = f.Create(engine, "learner");
  ASSERT_NE(learner, nullptr);
  typedef std::vector<ComposeableObject*> List;
  auto list = [](const mlVector<ComposeableObject*>& v) { return List(v.begin(), v.end()); };

  EXPECT_EQ(distributor->GetTypeMask(), 36u);
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByMask(&f.model, 4)), (List{engine, distributor}));
  // All requested bits must be present: the engine has mask 4 and shares a bit with 36, but lacks
  // 32 and is left out.
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByMask(&f.model, 36)), (List{distributor}));
  // Mask 0 asks for no bits and so matches every created component; the root is not among them.
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByMask(&f.model, 0)),
            (List{xml, family, configuration, engine, distributor, learner}));
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByMask(&f.model, 64)), List{});
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByTypeName(&f.model, "ml_engine")), (List{engine, distributor}));
  // An unregistered type name matches nothing.
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByTypeName(&f.model, "ML_Unknown")), List{});
  EXPECT_EQ(list(ComposeableObject::COC_GetComponentsByTypeName(&f.model, nullptr)), List{});
  EXPECT_EQ(ComposeableObject::COC_GetComponentByTypeName(&f.model, "ML_Unknown"), nullptr);
  EXPECT_EQ(ComposeableObject::COC_GetComponentByTypeName(&f.model, "ML_Configuration"), configuration);
  EXPECT_EQ(ComposeableObject::COC_GetComponentByTypeName(&f.model, "ML_Engine"), nullptr);  // two match
  // The single-result search answers only when the match is unique: 4 fits two components, while
  // 36 fits the distributor alone.
  EXPECT_EQ(ComposeableObject::COC_GetComponentByMask(&f.model, 36), distributor);
  EXPECT_EQ(ComposeableObject::COC_GetComponentByMask(&f.model, 64), nullptr);
  EXPECT_EQ(ComposeableObject::COC_FindComponentByName(&f.model, "ML_Engine", "MLP_FP32_ENGINE::Alpha"), engine);
  EXPECT_EQ(ComposeableObject::COC_FindComponentByName(&f.model, "ML_Engine", "multi_engine_io_distributor"),
            distributor);
  // A component of this name exists, but it is an engine. Type and name must both fit.
  EXPECT_EQ(ComposeableObject::COC_FindComponentByName(&f.model, "ML_Learner", "mlp_fp32_engine::alpha"), nullptr);
  EXPECT_EQ(ComposeableObject::COC_FindComponentByName(&f.model, "ML_Unknown", "xml_serializer"), nullptr);
  EXPECT_EQ(ComposeableObject::COC_FindChildByName(configuration, "Multi_Engine_IO_Distributor"), distributor);
  // Only direct children are searched; the learner sits one level deeper, under the engine.
  EXPECT_EQ(ComposeableObject::COC_FindChildByName(configuration, "learner"), nullptr);
  EXPECT_EQ(ComposeableObject::COC_FindChildByName(nullptr, "learner"), nullptr);
  EXPECT_EQ(list(ComposeableObject::COC_GetChildrenByMask(configuration, 4)), (List{engine, distributor}));
  EXPECT_EQ(list(ComposeableObject::COC_GetChildrenByMask(configuration, 32)), (List{distributor}));
  // Mask 0 again matches everything, but just one level down, so the configuration and what lies
  // below it are missing.
  EXPECT_EQ(list(ComposeableObject::COC_GetChildrenByMask(f.Root(), 0)), (List{xml, family}));
}

TEST(ComponentRegistry, DestructionIsDepthFirst) {
  ScopedLeakCheck leaks;
  std::vector<std::string> deleted;
  g_deleted = &deleted;
  {
    Fixture f;
    ComposeableObject* xml = f.Create(f.Root(), "xml_serializer");
    ComposeableObject* configuration = f.BuildConfiguration();
    ComposeableObject* family = configuration->GetParent();
    ComposeableObject* a = f.Create(configuration, "mlp_fp32_engine", "a");
    f.Create(a, "learner");
    ComposeableObject* b = f.Create(configuration, "mlp_fp32_engine", "b");
    f.Create(b, "learner");
    f.Create(configuration, "multi_engine_io_distributor");
    // Eight components exist by now. The value is kept to show that the next creation continues
    // from here after six of them are destroyed.
    uint32_t next_id = f.model.GetNextId();

    ComposeableObject::COC_DestroyComponent(&f.model, configuration);
    // Siblings go in creation order, and each engine's learner goes before the engine itself. The
    // component passed in comes last.
    EXPECT_EQ(deleted, (std::vector<std::string>{"learner", "mlp_fp32_engine::a", "learner", "mlp_fp32_engine::b",
                                                 "multi_engine_io_distributor", "configuration"}));
    // Just the serializer and the family remain; the id map must lose every component of the
    // destroyed subtree, not only its top.
    EXPECT_EQ(f.model.GetIdMap().Count(), 2u);
    EXPECT_TRUE(family->GetChildren().Empty());
    EXPECT_EQ(f.model.GetComponentById(xml->GetId()), xml);
    // A null component must be accepted and leave the tree usable for the creation that follows.
    ComposeableObject::COC_DestroyComponent(&f.model, nullptr);

    // Ids are not handed out again.
    ComposeableObject* again = f.Create(family, "configuration");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetId(), next_id);

    // The root loses its children but stays.
    deleted.clear();
    ComposeableObject::COC_DestroyComponent(&f.model, f.Root());
    EXPECT_EQ(deleted, (std::vector<std::string>{"xml_serializer", "configuration", "fake_family"}));
    EXPECT_EQ(f.model.GetIdMap().Count(), 0u);
    EXPECT_NE(f.model.GetRoot(), nullptr);
    EXPECT_TRUE(f.Root()->GetChildren().Empty());

    // DestroyAllComponents deletes the root as well.
    f.Create(f.Root(), "zrq_serializer");
    deleted.clear();
    // The fixture's model calls this once more from its destructor, so it also has to work on a
    // registry that has no root left.
    f.model.DestroyAllComponents();
    EXPECT_EQ(deleted, (std::vector<std::string>{"zrq_serializer", "<root>"}));
    EXPECT_EQ(f.model.GetRoot(), nullptr);
  }
  {
    // A registry destroyed with its components still in place frees them.
    deleted.clear();
    // Held through the base type so that the delete below goes through the virtual destructor.
    ComponentRegistry* registry = new FakeModel;
    registry->SetRoot(new FakeComponent(registry, nullptr, "root", &kBlueprint));
    ASSERT_EQ(ComposeableObject::COC_CreateComponent(registry, registry->GetRoot(), "fake_family", nullptr),
              ZORVA_OK);
    delete registry;
    // The root and the one family component.
    EXPECT_EQ(deleted.size(), 2u);
  }
  // Reset for the same reason as in the error test: the list is about to be destroyed.
  g_deleted = nullptr;
}

TEST(ComponentNames, BuildObjectName) {
  ScopedLeakCheck leaks;
  // An empty expected name stands for a refused combination. A missing suffix is not an error and
  // gives the bare type, whereas a missing type is refused even with a good suffix. One colon or a
  // byte outside ASCII is enough to reject a suffix.
  struct Case {
    const char* type;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"mlp_fp32_engine", "alpha", "mlp_fp32_engine::alpha"},
      {"mlp_fp32_engine", "A-1.b_2", "mlp_fp32_engine::A-1.b_2"},
      {"mlp_fp32_engine", "", "mlp_fp32_engine"},
      {"mlp_fp32_engine", nullptr, "mlp_fp32_engine"},
      {"mlp_fp32_engine", "alpha beta", ""},
      {"mlp_fp32_engine", "a:b", ""},
      {"mlp_fp32_engine", "\xC3\xA9", ""},
      {"", "alpha", ""},
      {nullptr, "alpha", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Null pointers are replaced by a visible text because building a std::string from null is
    // undefined.
    SCOPED_TRACE(std::string(c.type ? c.type : "<null>") + " / " + (c.suffix ? c.suffix : "<null>"));
    EXPECT_EQ(Str(COC_BuildObjectName(c.type, c.suffix)), c.expected);
  }
}

TEST(ComponentNames, SplitComponentName) {
  ScopedLeakCheck leaks;
  // The split is at the first colon, and the tail starts two characters after it without checking
  // that the second one is a colon. So "a:bc" gives "a" and "c", and "a::b::c" keeps "b::c" whole.
  // With a lone colon at the end the tail must be empty and not read past the terminator.
  struct Case {
    const char* full;
    bool result;
    const char* head;
    const char* tail;
  } cases[] = {
      {"random_forest", false, "random_forest", ""},
      {"svm_fp64_engine::alpha", true, "svm_fp64_engine", "alpha"},
      {"a::b::c", true, "a", "b::c"},
      {"a:bc", true, "a", "c"},
      {"engine::", true, "engine", ""},
      {"engine:", true, "engine", ""},
      {"::x", true, "", "x"},
      {":", true, "", ""},
      {"", false, "", ""},
      {nullptr, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full ? c.full : "<null>");
    // Both outputs start with old text, so the cases that return false also prove that they are
    // overwritten.
    mlString head("old head");
    mlString tail("old tail");
    EXPECT_EQ(SplitComponentName(c.full, head, tail), c.result);
    EXPECT_EQ(Str(head), c.head);
    EXPECT_EQ(Str(tail), c.tail);
  }
  // The full name may be the text of an output.
  mlString name("mlp_fp32_engine::beta");
  mlString other;
  // The input points into the string that receives the head, so the tail has to be taken before
  // the head is written, or "beta" would be lost.
  EXPECT_TRUE(SplitComponentName(name.CStr(), name, other));
  EXPECT_EQ(Str(name), "mlp_fp32_engine");
  EXPECT_EQ(Str(other), "beta");
}

TEST(ComponentNames, ModelTypeNameWithoutAModel) {
  ScopedLeakCheck leaks;
  ComponentRegistry plain;
  // The base registry has no family name and answers with a fixed placeholder; the same text is
  // expected for a null component and for a component without a model.
  EXPECT_EQ(Str(plain.GetModelTypeName()), "{could not retrieve name}");
  EXPECT_EQ(Str(ComposeableObject::GetModelTypeName(nullptr)), "{could not retrieve name}");
  // Type "x" has no child rules, so the constructor never asks the null model for a mask.
  FakeComponent c(nullptr, nullptr, "x", &kBlueprint);
  EXPECT_EQ(Str(ComposeableObject::GetModelTypeName(&c)), "{could not retrieve name}");
}

}  // namespace

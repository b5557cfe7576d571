// ml_root_component.cpp - the root: creates serializers and the family identifier.
#include "zorva_core/model/ml_root_component.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/model/component_factory.h"

namespace {

// Fills the root's list of permitted child names and creates the object behind such a name. The
// constructor copies the names from the mlComponentFactory tables into the allowed children, while
// the creation functions are fetched from the same tables at each call. Creation runs the
// requirements check before anything else, so the rule of one identifier per model holds there
// too. Each lookup tries the families before the serializers.
const char* const kCreateFunction = "mlMachineLearningModel::MLRootComponent::COC_CreateChildComponent_Internal";

// Covers the half-open row range [first, last) of one role's table. An empty range, as when
// nothing was registered at run time, adds nothing.
void AddAllowedRows(ComposeableObject* root, mlComponentFactory::Role role, uint32_t first, uint32_t last,
                    uint64_t mask) {
  for (uint32_t i = first; i < last; ++i) {
    ComposeableObject::COC_AddAllowedChild(root, mlComponentFactory::At(role, i)->typeName, mask);
  }
}

}  // namespace

mlMachineLearningModel::MLRootComponent::MLRootComponent(mlMachineLearningModel* model)
    : ComposeableObject(model, nullptr) {
  const mlComponentFactory::Role kSer = mlComponentFactory::kSerializer;
  const mlComponentFactory::Role kFam = mlComponentFactory::kFamily;
  // The built-in names first, serializers before families, so their order
  // never depends on what was registered at run time.
  AddAllowedRows(this, kSer, 0, mlComponentFactory::BuiltinCount(kSer), kMaskSerializer);
  AddAllowedRows(this, kFam, 0, mlComponentFactory::BuiltinCount(kFam), kMaskIdentifier);
  // Run-time rows start at BuiltinCount: with 3 built-in serializers and 4 in all, this call adds
  // row 3 alone. A name registered after this constructor has run is not added by it.
  AddAllowedRows(this, kSer, mlComponentFactory::BuiltinCount(kSer), mlComponentFactory::Count(kSer),
                 kMaskSerializer);
  AddAllowedRows(this, kFam, mlComponentFactory::BuiltinCount(kFam), mlComponentFactory::Count(kFam),
                 kMaskIdentifier);
}

mlMachineLearningModel::MLRootComponent::~MLRootComponent() {}

bool mlMachineLearningModel::MLRootComponent::COC_CheckChildComponentCreationRequirements_Internal(
    const char* typeName, uint64_t* mask, const mlParameterTree* /*parameters*/) {
  // A name present in both tables counts as a family, here and in the creation below, so the two
  // must keep the same lookup order.
  if (mlComponentFactory::Find(mlComponentFactory::kFamily, typeName) != nullptr) {
    if (mask != nullptr) *mask = kMaskIdentifier;
    // One family identifier per model.
    return COC_GetComponentsByMask(GetModel(), kMaskIdentifier, 1).Empty();
  }
  if (mlComponentFactory::Find(mlComponentFactory::kSerializer, typeName) != nullptr) {
    if (mask != nullptr) *mask = kMaskSerializer;
    return true;
  }
  return false;
}

mlReturnCode mlMachineLearningModel::MLRootComponent::COC_CreateChildComponent_Internal(
    const char* typeName, ComposeableObject** child, const mlParameterTree* parameters) {
  const char* name = typeName != nullptr ? typeName : "";
  mlMachineLearningModel* model = GetModelAs<mlMachineLearningModel>();
  if (model == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kCreateFunction, this,
                 "Cannot acquire machine learning model instance.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  uint64_t mask = 0;
  // A name in neither table already ends here with the wrong-state code. The unknown-component
  // code further down is therefore the answer for a row that exists but has no create function.
  if (!COC_CheckChildComponentCreationRequirements_Internal(typeName, &mask, parameters)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kCreateFunction, this,
                 "Cannot create component '%s', internet requirements are not satisfied.", name);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  const mlComponentFactoryEntry* family = mlComponentFactory::Find(mlComponentFactory::kFamily, typeName);
  const mlComponentFactoryEntry* entry =
      family != nullptr ? family : mlComponentFactory::Find(mlComponentFactory::kSerializer, typeName);
  // A name the tables know but this build does not contain is as unknown as
  // any other name.
  if (entry == nullptr || entry->create == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_COC_UNKNOWN_COMPONENT, kCreateFunction, this,
                 "The component '%s' is unknown and cannot be created.", name);
    return ZORVA_ERROR_COC_UNKNOWN_COMPONENT;
  }
  // Serializers skip this step, and so does a family whose row states no required version.
  if (family != nullptr && family->requiredVersion != nullptr) {
    // Recorded whether or not the identifier can be allocated; the stored
    // version only ever goes up.
    model->GetAuxiliarySpecs().GetProducerTargetInfo().UpdateInformation(nullptr, nullptr, family->requiredVersion,
                                                                          false);
  }
  // The new object gets this root as its parent. The caller's pointer is written after the null
  // test, so a refusal leaves it as it was.
  ComposeableObject* created = entry->create(model, this);
  if (created == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kCreateFunction, this, "The component '%s' could not be created.",
                 name);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  *child = created;
  return ZORVA_OK;
}

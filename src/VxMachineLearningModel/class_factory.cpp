// class_factory.cpp - the table of module classes and their creation.
#include "VxMachineLearningModel/class_factory.h"

#include "VxMachineLearningModel/vx_kwy_machine_learning_model.h"
#include "VxMachineLearningModel/vx_machine_learning_model.h"
#include "VxMachineLearningModel/vx_machine_learning_model_cycal.h"
#include "VxMlModuleInterfaces.h"
#include "VxModule.h"

namespace {

// Creates module objects by class id through one static table that ties each id to its name and
// creation function. ClassFactory is the dispatcher: it walks the table by index, looks up names,
// or passes a create request to CreateModuleObject, which finds the entry, calls its function and
// queries the wanted interface. The table is constant, so lookups share no mutable state.
template <typename T>
CVxModuleObject* Make() {
  return new T();
}

struct ModuleClass {
  const VxGuid* classId;
  const char* name;
  CVxModuleObject* (*create)();
};

// Table order is the enumeration order, so moving an entry changes the index a host sees for it.
const ModuleClass kClasses[] = {
    {&kVxClsidMlModel, CVxMachineLearningModel::kClassName, &Make<CVxMachineLearningModel>},
    {&kVxClsidMlModelCycal, CVxMachineLearningModelCycal::kClassName, &Make<CVxMachineLearningModelCycal>},
    {&kVxClsidKwyMlModel, CVxKWYMachineLearningModel::kClassName, &Make<CVxKWYMachineLearningModel>},
};
constexpr uint32_t kClassCount = sizeof(kClasses) / sizeof(kClasses[0]);

const ModuleClass* FindClass(const VxGuid& classId) {
  for (const ModuleClass& c : kClasses) {
    if (*c.classId == classId) return &c;
  }
  return nullptr;
}

}  // namespace

uint32_t ModuleClassCount() { return kClassCount; }

// The output is cleared before the lookup, so an unknown class or failed allocation leaves null
// there.
VxResult CreateModuleObject(const VxGuid& classId, const VxGuid& iid, void** object) {
  if (object == nullptr) return kVxErrPointer;
  *object = nullptr;
  const ModuleClass* c = FindClass(classId);
  if (c == nullptr) return kVxErrClassNotFound;
  CVxModuleObject* created = c->create();
  if (created == nullptr) return kVxErrNoMemory;
  // A new object has no reference: one round trip around a refused query
  // destroys it again.
  created->AddRef();
  const VxResult r = created->QueryInterface(iid, object);
  // The Release below destroys the object after a refused query, so no pointer to it may remain
  // with the caller.
  if (r < 0) *object = nullptr;
  created->Release();
  return r;
}

VxResult ClassFactory(uint32_t operation, uint32_t index, VxGuid* classId, const VxGuid* iid, void** object,
                      const char** className) {
  if (classId == nullptr) return kVxErrPointer;
  switch (operation) {
    case kVxFactoryEnumerate:
      // Running past the end is the normal stop signal: with three entries, index 3 answers
      // kVxFalse and leaves *classId untouched.
      if (index >= kClassCount) return kVxFalse;
      *classId = *kClasses[index].classId;
      return kVxOk;
    case kVxFactoryCreate:
      if (iid == nullptr || object == nullptr) return kVxErrPointer;
      return CreateModuleObject(*classId, *iid, object);
    case kVxFactoryName: {
      if (className == nullptr) return kVxErrPointer;
      const ModuleClass* c = FindClass(*classId);
      if (c == nullptr) return kVxErrClassNotFound;
      *className = c->name;
      return kVxOk;
    }
    case kVxFactoryLicense:
      return FindClass(*classId) != nullptr ? kVxErrNotSupported : kVxErrClassNotFound;
    default:
      return kVxErrClassNotFound;
  }
}

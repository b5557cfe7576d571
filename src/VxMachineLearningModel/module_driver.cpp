// module_driver.cpp - the module control object.
#include "VxMachineLearningModel/module_driver.h"

#include "VxMachineLearningModel/class_factory.h"

// Gives the host a reference-counted control object that answers one interface id, reports a fixed
// version and forwards creation requests to the module's class table. It starts with one
// reference, and the last Release deletes it.
ModuleDriver* ModuleDriver::Create() { return new ModuleDriver(); }

uint32_t ModuleDriver::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ModuleDriver::Release() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

VxResult ModuleDriver::QueryInterface(const VxGuid& iid, void** out) {
  if (out == nullptr) return kVxErrPointer;
  if (iid != kVxIidModuleControl) {
    *out = nullptr;
    return kVxErrNoInterface;
  }
  *out = static_cast<IVxModuleControl*>(this);
  AddRef();
  return kVxOk;
}

VxResult ModuleDriver::GetModuleVersion(VxModuleVersion* version) {
  if (version == nullptr) return kVxErrPointer;
  *version = kVersion;
  return kVxOk;
}

VxResult ModuleDriver::ClassFactory(uint32_t operation, uint32_t index, VxGuid* classId, const VxGuid* iid,
                                    void** object, const char** className) {
  // The leading :: picks the free function; without it the call would name this method and recurse
  // without end.
  return ::ClassFactory(operation, index, classId, iid, object, className);
}

// module_library.cpp - loading a module library and asking its class factory.
#include "vx_host/module_library.h"

#include <dlfcn.h>

namespace vxhost {

namespace {

// Loads a module library, attaches it and obtains its control object, through which classes are
// listed and instances created. Load undoes its steps by hand on each failure, and a ModuleLibrary
// exists only once all of them have worked. The destructor then reverses the same steps. The
// constant caps the enumeration loop in Classes.
constexpr uint32_t kMaxClasses = 1024;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

}  // namespace

VxResult ModuleLibrary::Load(const std::string& path, std::unique_ptr<ModuleLibrary>* out, std::string* error) {
  if (out == nullptr) return kVxErrPointer;
  out->reset();
  // RTLD_NOW resolves every symbol here, so a missing one fails the load instead of a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    SetError(error, e != nullptr ? e : "dlopen failed");
    return kVxErrNotFound;
  }
  auto dll_main = reinterpret_cast<VxDllMainFn>(dlsym(handle, kVxDllMainSymbol));
  auto get_ctrl = reinterpret_cast<VxDllGetVxCtrlFn>(dlsym(handle, kVxDllGetVxCtrlSymbol));
  if (dll_main == nullptr || get_ctrl == nullptr) {
    SetError(error, path + " exports no DllMain or no DllGetVxCtrl");
    dlclose(handle);
    return kVxErrNotFound;
  }
  if (dll_main(handle, kVxDllProcessAttach, nullptr) == 0) {
    SetError(error, path + ": DllMain refused to attach");
    // A refused attach gets no detach call; once attach has succeeded, the failure path below must
    // detach before closing.
    dlclose(handle);
    return kVxErrGeneral;
  }
  IVxModuleControl* control = nullptr;
  const VxResult r = get_ctrl(&control);
  if (r < 0 || control == nullptr) {
    SetError(error, path + ": DllGetVxCtrl failed");
    dll_main(handle, kVxDllProcessDetach, nullptr);
    dlclose(handle);
    return r < 0 ? r : kVxErrGeneral;
  }
  std::unique_ptr<ModuleLibrary> lib(new ModuleLibrary());
  lib->path_ = path;
  lib->handle_ = handle;
  lib->dll_main_ = dll_main;
  lib->control_ = control;
  *out = std::move(lib);
  return kVxOk;
}

ModuleLibrary::~ModuleLibrary() {
  // The control object's code lives in the library, so it must be released while the library is
  // still attached and mapped.
  if (control_ != nullptr) control_->Release();
  if (dll_main_ != nullptr) dll_main_(handle_, kVxDllProcessDetach, nullptr);
  if (handle_ != nullptr) dlclose(handle_);
}

std::vector<ModuleClassInfo> ModuleLibrary::Classes() const {
  std::vector<ModuleClassInfo> classes;
  for (uint32_t index = 0; index < kMaxClasses; ++index) {
    VxGuid id{};
    if (control_->ClassFactory(kVxFactoryEnumerate, index, &id, nullptr, nullptr, nullptr) != kVxOk) break;
    const char* name = nullptr;
    // The name query gets a copy, so the factory cannot alter the id that is stored.
    VxGuid query = id;
    if (control_->ClassFactory(kVxFactoryName, index, &query, nullptr, nullptr, &name) < 0) name = nullptr;
    classes.push_back(ModuleClassInfo{id, name != nullptr ? name : ""});
  }
  return classes;
}

VxResult ModuleLibrary::CreateInstance(const VxGuid& classId, const VxGuid& iid, void** out) const {
  if (out == nullptr) return kVxErrPointer;
  *out = nullptr;
  // The factory takes a pointer to a non-const id, so it gets a copy of the caller's.
  VxGuid id = classId;
  const VxResult r = control_->ClassFactory(kVxFactoryCreate, 0, &id, &iid, out, nullptr);
  // ModuleFramework::CreateObject relies on this null when it detaches after a failure.
  if (r < 0) *out = nullptr;
  return r;
}

}  // namespace vxhost

// module_library.h - one loaded module library: its entry points, control
// object and class factory.
#ifndef HOST_VX_HOST_MODULE_LIBRARY_H
#define HOST_VX_HOST_MODULE_LIBRARY_H

#include <memory>
#include <string>
#include <vector>

#include "VxModule.h"

namespace vxhost {

struct ModuleClassInfo {
  VxGuid classId;
  std::string name;  // "" when the factory gave none
};

// Loading opens the library (dlopen, symbols local to it), calls
// DllMain(attach) and DllGetVxCtrl. Destruction releases the control object,
// calls DllMain(detach) and closes the library: every object created from
// the module must have been released before.
class ModuleLibrary {
 public:
  // kVxErrNotFound when the file cannot be loaded or lacks an entry point,
  // kVxErrGeneral when DllMain refuses, otherwise DllGetVxCtrl's failure;
  // `error` (may be null) receives a description.
  static VxResult Load(const std::string& path, std::unique_ptr<ModuleLibrary>* out, std::string* error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  IVxModuleControl* Control() const { return control_; }
  const std::string& Path() const { return path_; }
  // The classes in factory order (enumeration stops at the first non-zero
  // result, or after 1024 entries from a factory that never ends).
  std::vector<ModuleClassInfo> Classes() const;
  // kVxFactoryCreate for `classId`, handing out `iid`.
  VxResult CreateInstance(const VxGuid& classId, const VxGuid& iid, void** out) const;

 private:
  ModuleLibrary() = default;

  std::string path_;
  void* handle_ = nullptr;
  VxDllMainFn dll_main_ = nullptr;
  IVxModuleControl* control_ = nullptr;
};

}  // namespace vxhost

#endif  // HOST_VX_HOST_MODULE_LIBRARY_H

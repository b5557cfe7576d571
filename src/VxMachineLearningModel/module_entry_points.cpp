// module_entry_points.cpp - the module file's two exports.
#include "VxMachineLearningModel/module_driver.h"
#include "VxModule.h"
#include "VxZorvaCore/host_file.h"
#include "VxZorvaCore/zorva_logging.h"
#include "zorva_core/core/message_log.h"

// The C++ runtime linked into the module allocates its emergency exception
// pool when the module is loaded; this releases it (the runtime's own hook
// for that).
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

VX_MODULE_EXPORT int32_t DllMain(void*, uint32_t reason, void*) {
  if (reason == kVxDllProcessDetach) {
    // The host releases every object before unloading; what they left
    // process-wide (an object never stepped down to state 1) goes with the
    // module, while the host's services are still there.
    CZorvaLogging::ShutdownFileLogging_DuringPI();
    HostFile_Release();
    mlLog_DestroyLogger();
    // Nothing of the module runs after the detach, so no exception can
    // need the pool any more.
    __gnu_cxx::__freeres();
  }
  return 1;
}

VX_MODULE_EXPORT VxResult DllGetVxCtrl(IVxModuleControl** control) {
  if (control == nullptr) return kVxErrPointer;
  ModuleDriver* driver = ModuleDriver::Create();
  *control = driver;
  return driver != nullptr ? kVxOk : kVxErrOutOfMemory;
}

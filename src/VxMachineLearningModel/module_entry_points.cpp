// module_entry_points.cpp - the module file's two exports.
#include "VxMachineLearningModel/module_driver.h"
#include "VxModule.h"
#include "VxZorvaCore/host_file.h"
#include "VxZorvaCore/zorva_logging.h"
#include "zorva_core/core/message_log.h"

VX_MODULE_EXPORT int32_t DllMain(void*, uint32_t reason, void*) {
  if (reason == kVxDllProcessDetach) {
    // The host releases every object before unloading; what they left
    // process-wide (an object never stepped down to state 1) goes with the
    // module, while the host's services are still there.
    CZorvaLogging::ShutdownFileLogging_DuringPI();
    HostFile_Release();
    mlLog_DestroyLogger();
  }
  return 1;
}

VX_MODULE_EXPORT VxResult DllGetVxCtrl(IVxModuleControl** control) {
  if (control == nullptr) return kVxErrPointer;
  ModuleDriver* driver = ModuleDriver::Create();
  *control = driver;
  return driver != nullptr ? kVxOk : kVxErrOutOfMemory;
}

// VxModule.h - what a module library exports to the host: DllMain,
// DllGetVxCtrl and the module control object with its class factory.
//
// The host loads the library, calls DllMain(handle, kVxDllProcessAttach,
// null), then DllGetVxCtrl for the control object, enumerates and creates
// classes through ClassFactory, and before unloading releases the control
// object (after every object of the module) and calls DllMain with
// kVxDllProcessDetach.
#ifndef HOST_INCLUDE_VXMODULE_H
#define HOST_INCLUDE_VXMODULE_H

#include <stdint.h>

#include "VxCom.h"

constexpr VxGuid kVxIidModuleControl = {0xC0A2B02F, 0x9B6C, 0x434C, {0xBD, 0x4F, 0x7A, 0xB5, 0x77, 0x31, 0x89, 0xD8}};

// ClassFactory operations.
constexpr uint32_t kVxFactoryEnumerate = 0;  // class id of `index`; kVxFalse past the last
constexpr uint32_t kVxFactoryCreate = 1;     // create the class and hand out interface `iid`
constexpr uint32_t kVxFactoryName = 2;       // class name text (static, not copied)
constexpr uint32_t kVxFactoryLicense = 3;    // not supported by ordinary classes

// DllMain reasons.
constexpr uint32_t kVxDllProcessDetach = 0;
constexpr uint32_t kVxDllProcessAttach = 1;

struct VxModuleVersion {
  uint16_t major;
  uint16_t minor;
  uint16_t build;
  uint16_t revision;
};

// Module control object. Slot order after IVxUnknown: GetModuleFileName,
// GetModuleVersion, ClassFactory.
class IVxModuleControl : public IVxUnknown {
 public:
  // File name of the module, e.g. "Name.qmx" (static text).
  virtual const char* GetModuleFileName() = 0;
  virtual VxResult GetModuleVersion(VxModuleVersion* version) = 0;
  // `classId` is written for kVxFactoryEnumerate and read otherwise. `iid`
  // and `object` are used by kVxFactoryCreate (the caller owns the
  // reference), `className` by kVxFactoryName. An unknown class id:
  // kVxErrClassNotFound.
  virtual VxResult ClassFactory(uint32_t operation, uint32_t index, VxGuid* classId, const VxGuid* iid,
                                void** object, const char** className) = 0;

 protected:
  ~IVxModuleControl() = default;
};

// The module's exports, with C linkage and default visibility.
#define VX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Non-zero for success. `moduleHandle` is the host's handle of the loaded
// library.
using VxDllMainFn = int32_t (*)(void* moduleHandle, uint32_t reason, void* reserved);
// Creates the control object with one reference for the caller. Null
// `control`: kVxErrPointer.
using VxDllGetVxCtrlFn = VxResult (*)(IVxModuleControl** control);

constexpr const char* kVxDllMainSymbol = "DllMain";
constexpr const char* kVxDllGetVxCtrlSymbol = "DllGetVxCtrl";

#endif  // HOST_INCLUDE_VXMODULE_H

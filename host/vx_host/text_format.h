// text_format.h - text helpers of the host layer: GUID text and printf-style
// formatting that ignores the process locale.
#ifndef HOST_VX_HOST_TEXT_FORMAT_H
#define HOST_VX_HOST_TEXT_FORMAT_H

#include <cstdarg>
#include <string>

#include "VxCom.h"

namespace vxhost {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex.
std::string GuidToText(const VxGuid& id);

// vsnprintf into a string, always in the "C" locale (a comma-decimal
// process locale does not change "%f"). A null format gives "".
std::string FormatTextV(const char* format, va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vxhost

#endif  // HOST_VX_HOST_TEXT_FORMAT_H

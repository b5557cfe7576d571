// text_format.cpp - GUID text and locale-independent formatting.
#include "vx_host/text_format.h"

#include <locale.h>

#include <cstdio>

namespace vxhost {

std::string GuidToText(const VxGuid& id) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2,
                id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6],
                id.data4[7]);
  return text;
}

namespace {

// The "C" locale object, made once; null when the system cannot make it (the
// thread's locale is then used as it is).
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

std::string FormatTextV(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  const locale_t c = CLocale();
  const locale_t previous = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
  va_list sizing;
  va_copy(sizing, args);
  const int needed = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::string out;
  if (needed > 0) {
    out.resize(static_cast<size_t>(needed) + 1);
    va_list writing;
    va_copy(writing, args);
    std::vsnprintf(&out[0], out.size(), format, writing);
    va_end(writing);
    out.resize(static_cast<size_t>(needed));
  }
  if (previous != static_cast<locale_t>(0)) uselocale(previous);
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatTextV(format, args);
  va_end(args);
  return out;
}

}  // namespace vxhost

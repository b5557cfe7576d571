// text_format.cpp - locale-independent formatting and scanning.
#include "zorva_core/core/text_format.h"

#include <locale.h>

#include <cstdio>
#include <cstdlib>

namespace zorva {

namespace {

// The "C" locale object, made once and kept for the life of the process.
// Null when the C library could not make one; the calls then run in the
// thread's current locale, which is the "C" locale unless someone changed it.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Switches the calling thread to the "C" locale for its lifetime.
class ScopedCLocale {
 public:
  ScopedCLocale() {
    locale_t c = CLocale();
    if (c != static_cast<locale_t>(0)) previous_ = uselocale(c);
  }
  ~ScopedCLocale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

int FormatTextV(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  if (format == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  int wanted;
  {
    ScopedCLocale c_locale;
    wanted = std::vsnprintf(buffer, size, format, args);
  }
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(wanted) < size ? wanted : static_cast<int>(size - 1);
}

int FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = FormatTextV(buffer, size, format, args);
  va_end(args);
  return written;
}

int ScanTextV(const char* text, const char* format, va_list args) {
  if (text == nullptr || format == nullptr) return -1;
  ScopedCLocale c_locale;
  return std::vsscanf(text, format, args);
}

int ScanText(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int assigned = ScanTextV(text, format, args);
  va_end(args);
  return assigned;
}

double TextToDouble(const char* text, char** end) {
  if (text == nullptr) {
    if (end != nullptr) *end = nullptr;
    return 0.0;
  }
  ScopedCLocale c_locale;
  return std::strtod(text, end);
}

float TextToFloat(const char* text, char** end) {
  if (text == nullptr) {
    if (end != nullptr) *end = nullptr;
    return 0.0f;
  }
  ScopedCLocale c_locale;
  return std::strtof(text, end);
}

}  // namespace zorva

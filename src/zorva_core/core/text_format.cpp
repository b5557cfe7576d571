// text_format.cpp - locale-independent formatting and scanning.
#include "zorva_core/core/text_format.h"

#include <locale.h>

#include <cfenv>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters a decimal number may go on with.
inline bool MayContinueNumber(char c) {
  return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The blanks strtod skips in the "C" locale.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The reading of strtod (strtof for float) in the "C" locale wherever both
// read the same thing: blanks, an optional sign and a decimal number whose
// value is in range. std::from_chars reads that exactly (correctly
// rounded, like the C library) and without any locale; false leaves the
// text to the C library: hexadecimal numbers, infinities and NaNs (whose
// payload the C library keeps), values out of range (where it answers
// infinity or the value rounded into the subnormals), and non-numbers.
// `last` (null: not known) bounds the number.
template <typename T>
bool ReadDecimal(const char* text, const char* last, T* value, char** end) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p) && !(*p == '.' && IsDigit(p[1]))) return false;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
  if (last == nullptr || last < p) {
    last = p;
    while (MayContinueNumber(*last)) ++last;
  }
  T magnitude;
  const std::from_chars_result read = std::from_chars(p, last, magnitude, std::chars_format::general);
  if (read.ec != std::errc()) return false;
  // Rounding to nearest is symmetric: the negated magnitude is the
  // rounding of the negative number (and "-0" gives -0).
  *value = negative ? -magnitude : magnitude;
  if (end != nullptr) *end = const_cast<char*>(read.ptr);
  return true;
}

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

namespace {

// Whether the C library reads numbers rounded to nearest right now: the x87
// mode (which the C library consults) and the SSE mode (which from_chars'
// own arithmetic uses) are both the default one.
bool RoundsToNearest() {
  if (std::fegetround() != FE_TONEAREST) return false;
#if defined(__SSE__)
  if ((_mm_getcsr() & 0x6000u) != 0) return false;
#endif
  return true;
}

template <typename T>
T ReadNumber(const char* text, const char* last, char** end, bool roundsToNearest,
             T (*cLibrary)(const char*, char**)) {
  if (text == nullptr) {
    if (end != nullptr) *end = nullptr;
    return T(0);
  }
  T value;
  if (roundsToNearest && ReadDecimal(text, last, &value, end)) return value;
  ScopedCLocale c_locale;
  return cLibrary(text, end);
}

double StrToDouble(const char* text, char** end) { return std::strtod(text, end); }
float StrToFloat(const char* text, char** end) { return std::strtof(text, end); }

}  // namespace

double TextToDouble(const char* text, char** end) { return NumberReader().ReadDouble(text, nullptr, end); }
float TextToFloat(const char* text, char** end) { return NumberReader().ReadFloat(text, nullptr, end); }

NumberReader::NumberReader() : roundsToNearest_(RoundsToNearest()) {}

double NumberReader::ReadDouble(const char* text, const char* last, char** end) const {
  return ReadNumber(text, last, end, roundsToNearest_, &StrToDouble);
}

float NumberReader::ReadFloat(const char* text, const char* last, char** end) const {
  return ReadNumber(text, last, end, roundsToNearest_, &StrToFloat);
}

}  // namespace zorva

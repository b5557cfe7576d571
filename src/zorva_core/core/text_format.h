// text_format.h - printf and scanf that do not depend on the process locale.
//
// Every number the library prints or reads goes through these, so a
// comma-decimal locale set by the host or a test never changes what "1.5"
// means. They run the C library's formatter in the "C" locale for the one
// call (per thread, through uselocale), so any printf or scanf format works.
#ifndef ZORVA_CORE_CORE_TEXT_FORMAT_H
#define ZORVA_CORE_CORE_TEXT_FORMAT_H

#include <cstdarg>
#include <cstddef>

namespace zorva {

// Formats into `buffer` with the bound `size`: at most size - 1 characters
// and a terminating zero. Returns the number of characters written (not the
// number that would have been written), so pieces can be appended with the
// room left. Null buffer or size 0: nothing written, 0 returned.
int FormatText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextV(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// sscanf in the "C" locale: the number of items assigned, or -1 (EOF) when
// the input ended before the first conversion. Null text or format: -1.
int ScanText(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int ScanTextV(const char* text, const char* format, va_list args) __attribute__((format(scanf, 2, 0)));

// strtod / strtof in the "C" locale, value and end alike; `end` (may be
// null) receives the first unread character, the text itself when nothing
// was read. Decimal numbers in range are read by std::from_chars (no
// locale switch) while the rounding mode is the default one (from_chars
// rounds to nearest, the C library follows the mode); everything else by
// the C library.
double TextToDouble(const char* text, char** end);
float TextToFloat(const char* text, char** end);

// The same readings for many numbers in a row: the rounding mode is looked
// up once, when the reader is made (make one where a list is read, not
// across a change of the mode). `last` (may be null) is a position the
// number cannot reach, where a character no number holds stands (a
// separator or the terminating zero): it spares looking for the number's
// end.
class NumberReader {
 public:
  NumberReader();
  double ReadDouble(const char* text, const char* last, char** end) const;
  float ReadFloat(const char* text, const char* last, char** end) const;

 private:
  bool roundsToNearest_;
};

}  // namespace zorva

#endif  // ZORVA_CORE_CORE_TEXT_FORMAT_H

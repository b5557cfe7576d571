// text_functions.h - free text functions: case-insensitive compare, numbers
// as text, splitting, joining, the name check and the source file name.
//
// All text is 8-bit; case folding maps only the 26 ASCII capitals. Numbers
// are printed in the "C" locale. Results are new mlString / mlVector values
// owned by the caller; running out of memory is the fatal allocation stop.
#ifndef ZORVA_CORE_CORE_TEXT_FUNCTIONS_H
#define ZORVA_CORE_CORE_TEXT_FUNCTIONS_H

#include <cstdint>

#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"

// True when a and b are equal ignoring ASCII case; null counts as "".
bool StrEqualNoCase(const char* a, const char* b);
// Difference of the first pair of case-folded bytes (as unsigned values)
// that differ, 0 when equal: the key order of NameMap. Null counts as "".
int StrCompareNoCase(const char* a, const char* b);

// "%d", "%u", "%lld" of the value.
mlString IntToText(int32_t value);
mlString UIntToText(uint32_t value);
mlString Int64ToText(int64_t value);
// "0x%016llx" of the address (the instance text of log entries).
mlString PointerToText(const void* pointer);

// The tokens of text between runs of delimiter bytes (any byte value, taken
// unsigned); never an empty token. Null text: no tokens; null or empty
// delimiters: the whole text as one token (when not empty).
mlVector<mlString> SplitString(const char* text, const char* delimiters);
// The elements joined with the separator, which is added before an element
// whenever the text built so far is not empty ({"a", "", "b"} gives "a,,b",
// {"", "a"} gives "a"). An empty vector gives "".
mlString JoinStrings(const mlVector<mlString>& parts, char separator);

// True when every character is an ASCII letter, digit, '-', '.' or '_';
// "" is valid, null is not.
bool IsValidName(const char* text);

// The part of a source path after its last '/' or '\\'. Log calls pass
// (path + 1, path), so the first character never counts as a separator.
// Returns `result` when no separator follows; null cursor returns result.
const char* mlLog_FileNameFromPath(const char* cursor, const char* result);

#endif  // ZORVA_CORE_CORE_TEXT_FUNCTIONS_H

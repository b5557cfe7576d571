// text_functions.cpp - free text functions.
#include "zorva_core/core/text_functions.h"

#include <cstring>

#include "zorva_core/core/text_format.h"

namespace {

// Compares, prints, splits, joins and checks 8-bit text without asking the process locale. Both
// comparisons rest on this fold, which moves 'A' (65) to 'a' (97) and leaves bytes outside A-Z
// alone. The number printers format into a stack buffer through zorva::FormatText and copy the
// result into a new string. No function here keeps state between calls.
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

bool StrEqualNoCase(const char* a, const char* b) { return StrCompareNoCase(a, b) == 0; }

int StrCompareNoCase(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a == nullptr ? "" : a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b == nullptr ? "" : b);
  for (;; ++p, ++q) {
    // Capitals fold down, so '_' (95) sorts before every letter: "a_" against "aB" gives 95 - 98 =
    // -3.
    int d = static_cast<int>(Fold(*p)) - static_cast<int>(Fold(*q));
    // A zero difference with *p at the terminator means *q ended too, so neither pointer runs past
    // its text.
    if (d != 0 || *p == 0) return d;
  }
}

mlString IntToText(int32_t value) {
  char text[21];
  zorva::FormatText(text, sizeof(text), "%d", value);
  return mlString(text);
}

mlString UIntToText(uint32_t value) {
  char text[21];
  zorva::FormatText(text, sizeof(text), "%u", value);
  return mlString(text);
}

mlString Int64ToText(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and the terminating zero, exactly
  // 21.
  char text[21];
  zorva::FormatText(text, sizeof(text), "%lld", static_cast<long long>(value));
  return mlString(text);
}

mlString PointerToText(const void* pointer) {
  char text[21];
  zorva::FormatText(text, sizeof(text), "0x%016llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return mlString(text);
}

mlVector<mlString> SplitString(const char* text, const char* delimiters) {
  mlVector<mlString> tokens;
  if (text == nullptr) return tokens;
  bool is_delimiter[256] = {};
  if (delimiters != nullptr) {
    // The unsigned view keeps bytes above 127 from becoming negative table indexes.
    for (const unsigned char* d = reinterpret_cast<const unsigned char*>(delimiters); *d != 0; ++d) {
      is_delimiter[*d] = true;
    }
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    while (*p != 0 && is_delimiter[*p]) ++p;
    const unsigned char* start = p;
    while (*p != 0 && !is_delimiter[*p]) ++p;
    // Trailing delimiters leave an empty range here: ",a,,b," gives "a" and "b" only.
    if (p != start) {
      tokens.EmplaceBack(reinterpret_cast<const char*>(start), static_cast<uint64_t>(p - start));
    }
  }
  return tokens;
}

mlString JoinStrings(const mlVector<mlString>& parts, char separator) {
  // Measured first and reserved once: a string grows exactly, so appending
  // piece after piece would copy the whole text each time (quadratic in the
  // number of parts, which may come from a model file).
  uint64_t length = 0;
  for (const mlString& part : parts) {
    // Must count separators by the same rule as the loop below: {"a", "", "b"} measures 1, 2, 4.
    if (length != 0) ++length;
    length += part.Count();
  }
  mlString joined;
  joined.Reserve(length);
  for (const mlString& part : parts) {
    if (!joined.Empty()) joined.Append(separator);
    joined.Append(part);
  }
  return joined;
}

bool IsValidName(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

const char* mlLog_FileNameFromPath(const char* cursor, const char* result) {
  if (cursor == nullptr) return result;
  for (const char* p = cursor; *p != '\0'; ++p) {
    // The result points into the given path; a path ending in a separator gives "".
    if (*p == '/' || *p == '\\') result = p + 1;
  }
  return result;
}

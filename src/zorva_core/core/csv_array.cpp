// csv_array.cpp - comma-list readers.
#include "zorva_core/core/csv_array.h"

#include <cstring>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace {

// One element's text, zero-terminated: in a local buffer when short, in a
// host block when long, so that no element is cut (an exponent at the end of
// a long number would otherwise be lost).
class ElementText {
 public:
  // Lengths up to 63 fit the local buffer with their terminating zero; from 64 on the text goes to
  // a host block of length + 1 bytes. The source is not terminated at the comma, hence the copy.
  ElementText(const char* start, uint64_t length) {
    text_ = length < sizeof(local_) ? local_ : static_cast<char*>(zorva::HostAllocateOrDie(length + 1));
    std::memcpy(text_, start, length);
    text_[length] = '\0';
  }
  ~ElementText() {
    // text_ itself tells where the text lives: only a pointer other than local_ came from the host
    // and is given back.
    if (text_ != local_) zorva::HostFree(text_);
  }
  // Not copyable: a copied text_ would point into the other object's local_ or lead to a second
  // free of the same block.
  ElementText(const ElementText&) = delete;
  ElementText& operator=(const ElementText&) = delete;
  const char* CStr() const { return text_; }

 private:
  char local_[64];
  char* text_;
};

// The Read overloads let ParseCsv pick the conversion from the array's element type. Each scans
// into a local of exactly the type its format expects and stores it only when one value was
// converted, so a failed element leaves its slot untouched.
bool Read(const char* text, int8_t* out) {
  signed char v;
  if (zorva::ScanText(text, "%hhd", &v) != 1) return false;
  *out = v;
  return true;
}
bool Read(const char* text, int16_t* out) {
  short v;
  if (zorva::ScanText(text, "%hd", &v) != 1) return false;
  *out = v;
  return true;
}
bool Read(const char* text, int32_t* out) {
  int v;
  if (zorva::ScanText(text, "%d", &v) != 1) return false;
  *out = v;
  return true;
}
bool Read(const char* text, int64_t* out) {
  long long v;
  if (zorva::ScanText(text, "%lld", &v) != 1) return false;
  *out = v;
  return true;
}
bool Read(const char* text, float* out) {
  float v;
  if (zorva::ScanText(text, "%g", &v) != 1) return false;
  *out = v;
  return true;
}
bool Read(const char* text, double* out) {
  double v;
  if (zorva::ScanText(text, "%lg", &v) != 1) return false;
  *out = v;
  return true;
}
// The uint8_t overload serves the BOOL reader and scans no number, so "1" and "0" are rejected.
bool Read(const char* text, uint8_t* out) {
  if (StrEqualNoCase(text, "true")) {
    *out = 1;
    return true;
  }
  if (StrEqualNoCase(text, "false")) {
    *out = 0;
    return true;
  }
  return false;
}

// The order of the checks decides the result: a null text gives -1 even for BOOL with a null
// array, a null array is reported even for an empty text, and an empty text gives 0 even with
// capacity 0.
template <typename T>
int64_t ParseCsv(const char* text, T* array, uint64_t capacity, int64_t null_array_result) {
  if (text == nullptr) return -1;
  if (array == nullptr) return null_array_result;
  if (text[0] == '\0') return 0;
  if (capacity == 0) return -1;
  uint64_t stored = 0;
  const char* start = text;
  // The first character always belongs to the first element.
  const char* p = text + 1;
  // On entry to each round stored < capacity. With "1,2,3" and capacity 2 the first element is
  // stored, then the second comma finds one free slot and returns -1, leaving only array[0]
  // written.
  for (;;) {
    while (*p != '\0' && *p != ',') ++p;
    bool at_comma = *p == ',';
    // A comma announces another element, which needs a second free slot.
    if (at_comma && capacity - stored < 2) return -1;
    ElementText element(start, static_cast<uint64_t>(p - start));
    if (!Read(element.CStr(), &array[stored])) return -1;
    ++stored;
    if (!at_comma) return static_cast<int64_t>(stored);
    // Steps past the comma, so "1,,2" and a trailing comma produce an empty element, which Read
    // refuses.
    start = ++p;
  }
}

}  // namespace

// Counts without checking the elements: "1,,2" gives 3 although ParseCsv fails on it. For a list
// that parses, this is the capacity needed.
uint32_t CountCsvElements(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  if (text[0] == '\0') return 0;
  uint32_t commas = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') ++commas;
  }
  return commas + 1;
}

int64_t ParseCsvArray_INT8(const char* text, int8_t* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -1);
}
int64_t ParseCsvArray_INT16(const char* text, int16_t* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -1);
}
int64_t ParseCsvArray_INT32(const char* text, int32_t* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -1);
}
int64_t ParseCsvArray_INT64(const char* text, int64_t* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -1);
}
int64_t ParseCsvArray_FP32(const char* text, float* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -1);
}
int64_t ParseCsvArray_FP64(const char* text, double* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -1);
}
int64_t ParseCsvArray_BOOL(const char* text, uint8_t* array, uint64_t capacity) {
  return ParseCsv(text, array, capacity, -2);
}

// csv_array.h - comma lists of numbers read into typed arrays.
//
// The XML model document stores array parameters as comma lists. Each
// reader fills array[0 .. capacity) in order and returns the number of
// elements stored, 0 for an empty text, or -1 when the text or the array is
// null (the BOOL reader: -2 for a null array), the capacity is 0, an element
// yields no value, or there are more elements than capacity. On failure the
// slots written so far keep their values. Numbers are read in the "C"
// locale; text after a number inside an element is ignored; an element of
// any length is read whole.
#ifndef ZORVA_CORE_CORE_CSV_ARRAY_H
#define ZORVA_CORE_CORE_CSV_ARRAY_H

#include <cstdint>

// Number of commas + 1; 0 for an empty text, 0xFFFFFFFF for null.
uint32_t CountCsvElements(const char* text);

int64_t ParseCsvArray_INT8(const char* text, int8_t* array, uint64_t capacity);
int64_t ParseCsvArray_INT16(const char* text, int16_t* array, uint64_t capacity);
int64_t ParseCsvArray_INT32(const char* text, int32_t* array, uint64_t capacity);
int64_t ParseCsvArray_INT64(const char* text, int64_t* array, uint64_t capacity);
int64_t ParseCsvArray_FP32(const char* text, float* array, uint64_t capacity);
int64_t ParseCsvArray_FP64(const char* text, double* array, uint64_t capacity);
// Elements "true" or "false" (ASCII case ignored), stored as 1 or 0.
int64_t ParseCsvArray_BOOL(const char* text, uint8_t* array, uint64_t capacity);

#endif  // ZORVA_CORE_CORE_CSV_ARRAY_H

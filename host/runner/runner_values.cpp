// runner_values.cpp - elements of prediction buffers by data type code.
#include "runner/runner_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vxrunner {

namespace {

template <typename T>
bool StoreInteger(double value, uint8_t* at) {
  // The double nearest the largest int64 is 2^63, already out of range, so
  // the upper bound is exclusive at max + 1.
  const double above = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
  // NaN differs from itself and fails the first test; an infinity equals its floor but fails a
  // bound. For int8 `above` is 128.0: 127.0 passes, 127.5 and 128.0 are refused. The cast below
  // relies on these tests.
  if (!(value == std::floor(value)) || value < static_cast<double>(std::numeric_limits<T>::min()) || value >= above) {
    return false;
  }
  const T v = static_cast<T>(value);
  // Copied bytewise because `at` points into a byte buffer and need not be aligned for T.
  std::memcpy(at, &v, sizeof(T));
  return true;
}

template <typename T>
bool StoreWhole(int64_t value, uint8_t* at) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return false;
  const T v = static_cast<T>(value);
  std::memcpy(at, &v, sizeof(T));
  return true;
}

template <typename T>
T Load(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

}  // namespace

uint32_t ElementSize(uint8_t type) {
  switch (type) {
    case 10: return 1;
    case 20: return 2;
    case 30:
    case 60: return 4;
    case 40:
    case 70: return 8;
    // 0 marks a code without a fixed-size numeric element, the composite record 99 included;
    // HasOutputTextForm relies on that.
    default: return 0;
  }
}

const char* DataTypeName(uint8_t type) {
  switch (type) {
    case 10: return "int8";
    case 20: return "int16";
    case 30: return "int32";
    case 40: return "int64";
    case 60: return "fp32";
    case 70: return "fp64";
    case 99: return "composite record";
    default: return "unknown";
  }
}

bool IsIntegerType(uint8_t type) { return type == 10 || type == 20 || type == 30 || type == 40; }

bool HasOutputTextForm(uint8_t type) { return ElementSize(type) != 0; }

// Writes ElementSize(type) bytes at `at` when it returns true, and nothing when it returns false.
bool StoreElement(uint8_t type, double value, uint8_t* at) {
  switch (type) {
    case 10: return StoreInteger<int8_t>(value, at);
    case 20: return StoreInteger<int16_t>(value, at);
    case 30: return StoreInteger<int32_t>(value, at);
    case 40: return StoreInteger<int64_t>(value, at);
    case 60: {
      const float v = static_cast<float>(value);
      // A finite value too large for a float, such as 1e39, is refused, while an infinity or NaN
      // passed in is stored as such.
      if (std::isfinite(value) && !std::isfinite(v)) return false;
      std::memcpy(at, &v, sizeof(v));
      return true;
    }
    case 70: std::memcpy(at, &value, sizeof(value)); return true;
    default: return false;
  }
}

// Integer types skip the detour through double, which would turn 9007199254740993 (2^53 + 1) into
// 9007199254740992.
bool StoreWholeElement(uint8_t type, int64_t value, uint8_t* at) {
  switch (type) {
    case 10: return StoreWhole<int8_t>(value, at);
    case 20: return StoreWhole<int16_t>(value, at);
    case 30: return StoreWhole<int32_t>(value, at);
    case 40: return StoreWhole<int64_t>(value, at);
    default: return StoreElement(type, static_cast<double>(value), at);
  }
}

std::string FormatElement(uint8_t type, const uint8_t* at) {
  switch (type) {
    // to_string takes the int8 as an int, so -5 prints as "-5" and not as a character.
    case 10: return std::to_string(Load<int8_t>(at));
    case 20: return std::to_string(Load<int16_t>(at));
    case 30: return std::to_string(Load<int32_t>(at));
    case 40: return std::to_string(Load<int64_t>(at));
    // Widening to double is exact, but the 17 digits then show the float's own rounding: 0.1f
    // prints as 0.10000000149011612.
    case 60: return FormatNumber(Load<float>(at));
    case 70: return FormatNumber(Load<double>(at));
    default: return std::string();
  }
}

std::string FormatNumber(double value) {
  char text[64];
  // 17 significant digits let every finite double be read back exactly; 0.5 stays "0.5", 0.1
  // becomes "0.10000000000000001". to_chars ignores the locale and writes no terminator, so the
  // string is cut at r.ptr.
  const std::to_chars_result r = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 17);
  return std::string(text, r.ptr);
}

}  // namespace vxrunner

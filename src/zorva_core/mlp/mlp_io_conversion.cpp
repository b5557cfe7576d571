// mlp_io_conversion.cpp - the row converters between buffer types and float or double.
#include "zorva_core/mlp/mlp_io_conversion.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

namespace zorva {

// The truncating conversion instructions (cvttss2si, cvttsd2si) are defined
// for every input: NaN and out-of-range values give the integer-indefinite
// value. A C++ cast would be undefined behaviour there.
int32_t TruncateToInt32(double value) { return _mm_cvttsd_si32(_mm_set_sd(value)); }
// Truncation is toward zero: 2.9f gives 2 and -2.9f gives -2. A value such as 3e9f doesn't fit and
// gives INT32_MIN.
int32_t TruncateToInt32(float value) { return _mm_cvttss_si32(_mm_set_ss(value)); }
// The 64-bit form takes 3e9 exactly; its integer-indefinite value is INT64_MIN. The intrinsic
// needs a 64-bit x86 target.
int64_t TruncateToInt64(double value) { return _mm_cvttsd_si64(_mm_set_sd(value)); }
int64_t TruncateToInt64(float value) { return _mm_cvttss_si64(_mm_set_ss(value)); }

namespace {

// ---- into T ---------------------------------------------------------------------

template <typename From, typename T>
void ConvertIn(const void* from, T* to, uint32_t n) {
  // The buffer must hold n elements of type From, suitably aligned, since they are read directly
  // through the typed pointer.
  const From* source = static_cast<const From*>(from);
  // Large integers can be rounded: 16777217 becomes 16777216 as a float.
  for (uint32_t j = 0; j < n; ++j) to[j] = static_cast<T>(source[j]);
}

// Used when the buffer already has type T, so the bytes are kept exactly. The two ranges must not
// overlap.
template <typename T>
void CopyIn(const void* from, T* to, uint32_t n) {
  std::memcpy(to, from, sizeof(T) * n);
}

// ---- out of T -------------------------------------------------------------------

// Narrow integers keep the low bits of the 32-bit truncation.
template <typename To, typename T>
void ConvertOutNarrow(const T* from, void* to, uint32_t n) {
  To* target = static_cast<To*>(to);
  for (uint32_t j = 0; j < n; ++j) {
    // For int8_t, 300.0 truncates to 0x12C and keeps 0x2C, which is 44, so values wrap and don't
    // saturate. NaN gives 0x80000000, whose low bits are 0.
    const uint32_t bits = static_cast<uint32_t>(TruncateToInt32(from[j]));
    // Narrowing between unsigned types is defined as dropping the high bits; the copy below then
    // puts this pattern into the signed target without a signed conversion.
    const auto low = static_cast<typename std::make_unsigned<To>::type>(bits);
    std::memcpy(target + j, &low, sizeof(To));
  }
}

template <typename T>
void ConvertOutInt32(const T* from, void* to, uint32_t n) {
  int32_t* target = static_cast<int32_t*>(to);
  for (uint32_t j = 0; j < n; ++j) target[j] = TruncateToInt32(from[j]);
}

template <typename T>
void ConvertOutInt64(const T* from, void* to, uint32_t n) {
  int64_t* target = static_cast<int64_t*>(to);
  for (uint32_t j = 0; j < n; ++j) target[j] = TruncateToInt64(from[j]);
}

// Serves the pair of differing floating types; double to float rounds, float to double is exact.
template <typename To, typename T>
void ConvertOutFloating(const T* from, void* to, uint32_t n) {
  To* target = static_cast<To*>(to);
  for (uint32_t j = 0; j < n; ++j) target[j] = static_cast<To>(from[j]);
}

template <typename T>
void CopyOut(const T* from, void* to, uint32_t n) {
  std::memcpy(to, from, sizeof(T) * n);
}

// Converter is the function pointer type for T. An unlisted type code gives null, so the caller
// must test the result before calling it.
template <typename T, typename Converter>
Converter InputConverter(uint8_t type) {
  switch (type) {
    case 10:
      return &ConvertIn<int8_t, T>;
    case 20:
      return &ConvertIn<int16_t, T>;
    case 30:
      return &ConvertIn<int32_t, T>;
    case 40:
      return &ConvertIn<int64_t, T>;
    case 60:
      // Both candidates have the same signature, so the conditional compiles for either T and
      // picks the plain copy when no conversion is needed.
      return std::is_same<T, float>::value ? &CopyIn<T> : &ConvertIn<float, T>;
    case 70:
      return std::is_same<T, double>::value ? &CopyIn<T> : &ConvertIn<double, T>;
    default:
      return nullptr;
  }
}

// Outgoing integers need three routes, because the truncating instructions produce only 32-bit or
// 64-bit results: 8-bit and 16-bit targets are cut down from 32 bits.
template <typename T, typename Converter>
Converter OutputConverter(uint8_t type) {
  switch (type) {
    case 10:
      return &ConvertOutNarrow<int8_t, T>;
    case 20:
      return &ConvertOutNarrow<int16_t, T>;
    case 30:
      return &ConvertOutInt32<T>;
    case 40:
      return &ConvertOutInt64<T>;
    case 60:
      return std::is_same<T, float>::value ? &CopyOut<T> : &ConvertOutFloating<float, T>;
    case 70:
      return std::is_same<T, double>::value ? &CopyOut<T> : &ConvertOutFloating<double, T>;
    default:
      return nullptr;
  }
}

}  // namespace

// The element type and the pointer type must agree here, otherwise the addresses returned by the
// template don't convert and the build fails.
InputRowConverterFP32 GetInputRowConverterFP32(uint8_t type) {
  return InputConverter<float, InputRowConverterFP32>(type);
}
InputRowConverterFP64 GetInputRowConverterFP64(uint8_t type) {
  return InputConverter<double, InputRowConverterFP64>(type);
}
OutputRowConverterFP32 GetOutputRowConverterFP32(uint8_t type) {
  return OutputConverter<float, OutputRowConverterFP32>(type);
}
OutputRowConverterFP64 GetOutputRowConverterFP64(uint8_t type) {
  return OutputConverter<double, OutputRowConverterFP64>(type);
}

}  // namespace zorva

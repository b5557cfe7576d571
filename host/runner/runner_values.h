// runner_values.h - the elements of prediction buffers as the runner
// stores and prints them: data type codes, element sizes, numbers as text.
#ifndef HOST_RUNNER_RUNNER_VALUES_H
#define HOST_RUNNER_RUNNER_VALUES_H

#include <cstdint>
#include <string>

namespace vxrunner {

// Every data type code of the prediction interface, in ascending order.
constexpr uint8_t kDataTypeCodes[] = {10, 20, 30, 40, 60, 70, 99};

// Bytes per element of the numeric codes 10 to 70; 0 for any other code.
uint32_t ElementSize(uint8_t type);
// "int8", "int16", "int32", "int64", "fp32", "fp64", "composite record";
// "unknown" for any other code. Static text.
const char* DataTypeName(uint8_t type);
// True for the integer codes 10 to 40.
bool IsIntegerType(uint8_t type);
// True for the codes whose outputs the runner prints as numbers.
bool HasOutputTextForm(uint8_t type);

// Stores `value` as one element of `type` at `at` (ElementSize bytes).
// False, storing nothing, for a value the type cannot hold: integers must
// be whole and in range, and a finite value must stay finite in fp32.
bool StoreElement(uint8_t type, double value, uint8_t* at);
// The same for a whole number, kept exact for the integer codes (64-bit
// values beyond 2^53 do not survive a double).
bool StoreWholeElement(uint8_t type, int64_t value, uint8_t* at);
// The element of `type` at `at` as text: integers exactly, fp32 and fp64
// as FormatNumber does; "" for a code without a numeric form.
std::string FormatElement(uint8_t type, const uint8_t* at);

// "%.17g" in the "C" locale, whatever the process locale.
std::string FormatNumber(double value);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_VALUES_H

// activation_function.h - the activation function codes of MLP layers.
//
// Stored in configurations and engines as unsigned 32-bit values; valid codes
// are 1 to 13. The "ACT_FN_" names of the model files are the enumerators'.
#ifndef ZORVA_CORE_MLP_ACTIVATION_FUNCTION_H
#define ZORVA_CORE_MLP_ACTIVATION_FUNCTION_H

#include <cstdint>

enum ActivationFunction : uint32_t {
  ACT_FN_INVALID = 0,
  ACT_FN_ABS = 1,
  ACT_FN_COS = 2,
  ACT_FN_EXP = 3,
  ACT_FN_IDENTITY = 4,
  ACT_FN_LOGSOFTMAX = 5,
  ACT_FN_RELU = 6,
  ACT_FN_SIGN = 7,
  ACT_FN_SIGMOID = 8,
  ACT_FN_SIN = 9,
  ACT_FN_SOFTMAX = 10,
  ACT_FN_SOFTPLUS = 11,
  ACT_FN_SOFTSIGN = 12,
  ACT_FN_TANH = 13,
};

// Codes 1 .. kActivationFunctionLast are valid.
constexpr uint32_t kActivationFunctionLast = ACT_FN_TANH;

// The code of an "ACT_FN_" name, ASCII case ignored; 0 (ACT_FN_INVALID) for
// a null text or any name outside the table.
uint32_t ActivationFunctionFromName(const char* name);
// The name of a code ("ACT_FN_RELU" ...); "ACT_FN_INVALID" for any code
// outside 1..13. Never null; the text is static.
const char* ActivationFunctionToName(uint32_t code);

#endif  // ZORVA_CORE_MLP_ACTIVATION_FUNCTION_H

// activation_function.cpp - names of the activation function codes.
#include "zorva_core/mlp/activation_function.h"

#include "zorva_core/core/text_functions.h"

namespace {

const char* const kNames[kActivationFunctionLast + 1] = {
    "ACT_FN_INVALID",    "ACT_FN_ABS",      "ACT_FN_COS",      "ACT_FN_EXP",     "ACT_FN_IDENTITY",
    "ACT_FN_LOGSOFTMAX", "ACT_FN_RELU",     "ACT_FN_SIGN",     "ACT_FN_SIGMOID", "ACT_FN_SIN",
    "ACT_FN_SOFTMAX",    "ACT_FN_SOFTPLUS", "ACT_FN_SOFTSIGN", "ACT_FN_TANH",
};

}  // namespace

uint32_t ActivationFunctionFromName(const char* name) {
  if (name == nullptr) return ACT_FN_INVALID;
  // "ACT_FN_INVALID" itself maps to 0 as well, like any unknown name.
  for (uint32_t code = 1; code <= kActivationFunctionLast; ++code) {
    if (StrEqualNoCase(name, kNames[code])) return code;
  }
  return ACT_FN_INVALID;
}

const char* ActivationFunctionToName(uint32_t code) {
  return code >= 1 && code <= kActivationFunctionLast ? kNames[code] : kNames[ACT_FN_INVALID];
}

// activation_kernels_avx.cpp - the fp32 EXP, SIGMOID, SOFTPLUS and TANH kernels on four doubles at a time (AVX).
//
// Compiled with -mavx. Only the table below has external linkage; the
// kernels it points to are the activation_math.h templates instantiated for
// this unit. The baseline getters hand them out for the AVX code path.
#include "zorva_core/mlp/activation_math.h"

namespace zorva {

const Fp32MathKernels kFp32MathKernelsAVX = activation_math::MakeFp32MathKernels<activation_math::OpsAvx>();

}  // namespace zorva

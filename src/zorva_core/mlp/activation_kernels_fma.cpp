// activation_kernels_fma.cpp - the fp32 EXP, SIGMOID, SOFTPLUS and TANH kernels of the FMA code path (AVX2).
//
// Compiled with -mavx -mavx2 -mfma like every unit of the FMA path; the
// functions use no fused multiply-add (the build never contracts), only
// AVX2's 256-bit integer shift for the power of two, so they give the bits
// of the other forms. Only the table below has external linkage.
#include "zorva_core/mlp/activation_math.h"

namespace zorva {

const Fp32MathKernels kFp32MathKernelsAVX2 = activation_math::MakeFp32MathKernels<activation_math::OpsAvx>();

}  // namespace zorva

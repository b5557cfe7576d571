// activation_kernels.h - the thirteen activation kernels of MLP layers, fp32 and fp64.
//
// A kernel takes (pre-activation matrix, activation matrix) and, for every row
// r < pre.numRows and every column j < pre.numColumns, writes
// activation(r, j) = f(pre(r, j)). Further columns of the activation matrix
// (a bias column) are not touched. The activation matrix needs at least as
// many rows and columns as the pre-activation matrix, else the kernel returns
// false and writes nothing; a null row table with rows to visit gives false
// too. The two matrices may be the same one. Only logical elements are read
// or written, so the views need not be padded.
//
//   ABS       |x|                      RELU      0 when x < 0, else x (NaN, -0 pass)
//   COS       cos(x)                   SIGN      1 when x > 0, -1 when x < 0, else 0
//   EXP       exp(x)                   SIGMOID   1 / (exp(-x) + 1)
//   IDENTITY  x                        SIN       sin(x)
//   SOFTPLUS  log(exp(x) + 1); x itself where exp(x) overflows
//   SOFTSIGN  x / (|x| + 1)            TANH      tanh(x)
//   SOFTMAX   per row: m = row maximum; e_j = exp(x_j - m) rounded to T and
//             stored; s = sum of e_j in T, in column order; when s > 1e-4 (in
//             T) every y_j = (1/s) * e_j with the reciprocal formed first,
//             otherwise the row stays unnormalised (a NaN row, for instance).
//   LOGSOFTMAX per row: s = sum of exp(x_k - m) in double, in column order;
//             y_j = (x_j - m) - log(s), log(s) rounded to T first.
// The row maximum is a scan from the first column that replaces the candidate
// only with a strictly greater value; differences x - m are formed in T.
// The fp32 kernels evaluate cos, sin, exp, log, tanh and the SIGMOID,
// SOFTPLUS and SOFTSIGN formulas in double precision and round to float.
//
// All code paths give bit-identical activations, also on every x86-64
// processor (no routine that dispatches on the processor or uses fused
// multiply-add where another path does not):
//   - fp32 EXP, SIGMOID, SOFTPLUS and TANH: the library's own double
//     functions (activation_math.h), each result rounded to float within one
//     float ulp of the correctly rounded value (almost always that value);
//     two doubles at a time in the baseline kernels, four in the AVX and FMA
//     path kernels.
//   - every other elementary function: SLEEF's routines without fused
//     multiply-add (1 ulp in double; 3.5 ulp for cos and sin in the fp32
//     kernels, whose results are rounded to float): the SSE2 routines in the
//     baseline kernels and, for fp64 TANH, EXP and SIGMOID in the wide
//     kernels, the AVX and AVX-512F routines, which evaluate the same
//     correctly rounded operations on more lanes.
// The kernels allocate nothing and take no lock; the baseline ones run on
// baseline x86-64.
#ifndef ZORVA_CORE_MLP_ACTIVATION_KERNELS_H
#define ZORVA_CORE_MLP_ACTIVATION_KERNELS_H

#include <cstdint>

#include "zorva_core/mlp/activation_function.h"
#include "zorva_core/mlp/matrix_rows.h"

namespace zorva {

typedef bool (*ActivationKernelFP32)(MatrixRowsFP32 preActivation, MatrixRowsFP32 activation);
typedef bool (*ActivationKernelFP64)(MatrixRowsFP64 preActivation, MatrixRowsFP64 activation);

// The kernel of an ActivationFunction code, or null for codes outside 1..13.
ActivationKernelFP32 GetActFnImplementationFP32(uint32_t activationFunction);
ActivationKernelFP64 GetActFnImplementationFP64(uint32_t activationFunction);

// The kernel sets of the wider code paths; every result bit-identical to
// the kernel above, only several values at a time. The other codes give the
// kernel above. Callable only on a processor with the extension.
//   AVX:      fp32 EXP, SIGMOID, SOFTPLUS, TANH on four doubles; fp64 TANH,
//             EXP, SIGMOID through SLEEF's AVX routines.
//   FMA:      (fp32 only) as AVX, with AVX2's integer operations; needs AVX2.
//   AVX-512F: fp32 as FMA, RELU on 16 floats; fp64 TANH, EXP, SIGMOID
//             through SLEEF's AVX-512F routines that use no fused
//             multiply-add, RELU on 8 doubles; needs AVX-512F and AVX2.
ActivationKernelFP32 GetActFnImplementationFP32AVX(uint32_t activationFunction);
ActivationKernelFP64 GetActFnImplementationFP64AVX(uint32_t activationFunction);
ActivationKernelFP32 GetActFnImplementationFP32FMA(uint32_t activationFunction);
ActivationKernelFP32 GetActFnImplementationFP32AVX512(uint32_t activationFunction);
ActivationKernelFP64 GetActFnImplementationFP64AVX512(uint32_t activationFunction);

}  // namespace zorva

#endif  // ZORVA_CORE_MLP_ACTIVATION_KERNELS_H

// eigen_reference.h - the forward pass a user would write with Eigen 3, behind a plain interface.
//
// eigen_reference.cpp is the only file compiled for this machine's own
// processor (-march=native, bench/mlp/extra_bench.cmake); this header shares
// no inline code with it, so nothing built for the machine reaches the
// library or the rest of the benchmark.
#ifndef BENCH_MLP_EIGEN_REFERENCE_H
#define BENCH_MLP_EIGEN_REFERENCE_H

#include <cstdint>

namespace zorva_bench {

struct EigenReference;

// A network of `numLayers` dense layers over widths[0] inputs, widths[l+1]
// neurons in layer l, with bias; hidden layers tanh (or relu), the output
// layer the identity. weights[l] holds widths[l+1] rows of widths[l] + 1
// values, the bias last. fp64 selects double, else float. Batches of
// `batch` samples.
EigenReference* CreateEigenReference(bool fp64, const uint32_t* widths, int numLayers, bool relu, uint32_t batch,
                                     const double* const* weights);
// batch x widths[0] inputs (float or double, row after row) to batch x
// widths[numLayers] outputs.
void RunEigenReference(EigenReference* net, const void* input, void* output);
void DestroyEigenReference(EigenReference* net);

// Eigen's own vectorised float functions on n values, the peer of the fp32
// activation kernels: kind 0 tanh, 1 exp, 2 logistic (the sigmoid), 3
// log1p(exp(x)) (Eigen has no softplus of its own).
void EigenActivationFP32(int kind, const float* x, float* y, uint32_t n);

}  // namespace zorva_bench

#endif  // BENCH_MLP_EIGEN_REFERENCE_H

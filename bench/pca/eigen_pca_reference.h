// eigen_pca_reference.h - the centre-and-project a user would write with Eigen 3, behind a plain interface.
//
// eigen_pca_reference.cpp is compiled for this machine's own processor
// (-march=native, bench/pca/extra_bench.cmake); this header shares no inline
// code with it, so nothing built for the machine reaches the library or the
// rest of the benchmark.
#ifndef BENCH_PCA_EIGEN_PCA_REFERENCE_H
#define BENCH_PCA_EIGEN_PCA_REFERENCE_H

#include <cstdint>

namespace zorva_bench {

struct EigenPca;

// n inputs, m outputs, batches of `batch` samples; mean holds n values,
// projection m rows of n values (one principal direction per row).
EigenPca* CreateEigenPca(uint32_t n, uint32_t m, uint32_t batch, const double* mean, const double* projection);
// batch x n inputs (row after row) to batch x m outputs: (x - mean) . projectionᵀ.
void RunEigenPca(EigenPca* pca, const double* input, double* output);
void DestroyEigenPca(EigenPca* pca);

}  // namespace zorva_bench

#endif  // BENCH_PCA_EIGEN_PCA_REFERENCE_H

// eigen_pca_reference.cpp - an idiomatic Eigen 3 centre-and-project (built for this machine's processor).
#include "eigen_pca_reference.h"

#include <Eigen/Dense>

namespace zorva_bench {

struct EigenPca {
  typedef Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> Matrix;
  typedef Eigen::Matrix<double, 1, Eigen::Dynamic> RowVector;

  EigenPca(uint32_t n, uint32_t m, uint32_t batch, const double* mean, const double* projection)
      : n_(n), m_(m), batch_(batch), mean_(Eigen::Map<const RowVector>(mean, n)),
        // Stored transposed once, as a user projecting row samples would.
        weights_(Eigen::Map<const Matrix>(projection, m, n).transpose()),
        centred_(batch, n) {}

  void Run(const double* input, double* output) {
    const Eigen::Map<const Matrix> x(input, batch_, n_);
    Eigen::Map<Matrix> y(output, batch_, m_);
    // Sized once, so that a call allocates nothing.
    centred_.noalias() = x.rowwise() - mean_;
    y.noalias() = centred_ * weights_;
  }

  Eigen::Index n_, m_, batch_;
  RowVector mean_;
  Matrix weights_;
  Matrix centred_;
};

EigenPca* CreateEigenPca(uint32_t n, uint32_t m, uint32_t batch, const double* mean, const double* projection) {
  return new EigenPca(n, m, batch, mean, projection);
}

void RunEigenPca(EigenPca* pca, const double* input, double* output) { pca->Run(input, output); }

void DestroyEigenPca(EigenPca* pca) { delete pca; }

}  // namespace zorva_bench

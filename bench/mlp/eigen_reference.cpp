// eigen_reference.cpp - an idiomatic Eigen 3 forward pass (built for this machine's processor).
#include "eigen_reference.h"

#include <Eigen/Dense>
#include <vector>

namespace zorva_bench {

// Hides the element type behind untyped pointers, so callers hold one handle for float and double.
// The virtual destructor lets DestroyEigenReference delete through this base.
struct EigenReference {
  virtual ~EigenReference() {}
  virtual void Run(const void* input, void* output) = 0;
};

namespace {

template <typename T>
class Network final : public EigenReference {
 public:
  // Eigen stores matrices by column unless told otherwise; row-major lets the caller's buffers,
  // one sample after another, be mapped without copying.
  typedef Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> Matrix;
  typedef Eigen::Matrix<T, 1, Eigen::Dynamic> RowVector;

  Network(const uint32_t* widths, int layers, bool relu, uint32_t batch, const double* const* weights)
      : relu_(relu), batch_(batch), inputs_(widths[0]), outputs_(widths[layers]) {
    for (int l = 0; l < layers; ++l) {
      Matrix w(widths[l + 1], widths[l]);
      RowVector b(widths[l + 1]);
      for (uint32_t r = 0; r < widths[l + 1]; ++r) {
        // Source rows are widths[l] + 1 long with the bias at the end. For 8 inputs, row 1 starts
        // at index 9 and its bias is at 17.
        for (uint32_t c = 0; c < widths[l]; ++c) w(r, c) = static_cast<T>(weights[l][r * (widths[l] + 1) + c]);
        b(r) = static_cast<T>(weights[l][r * (widths[l] + 1) + widths[l]]);
      }
      w_.push_back(w);
      b_.push_back(b);
      // Sized once, so that a pass allocates nothing.
      z_.push_back(Matrix(batch, widths[l + 1]));
      a_.push_back(Matrix(batch, widths[l + 1]));
    }
  }

  void Run(const void* input, void* output) override {
    const Eigen::Map<const Matrix> x(static_cast<const T*>(input), batch_, inputs_);
    Eigen::Map<Matrix> y(static_cast<T*>(output), batch_, outputs_);
    const size_t layers = w_.size();
    for (size_t l = 0; l < layers; ++l) {
      if (l == 0) {
        // Without noalias Eigen would evaluate the product into a temporary first. That is allowed
        // here because z_[l] is never one of the operands. Shapes: (batch x in) times (in x out).
        z_[l].noalias() = x * w_[l].transpose();
      } else {
        z_[l].noalias() = a_[l - 1] * w_[l].transpose();
      }
      // Adds the layer's bias row to each sample of the batch.
      z_[l].rowwise() += b_[l];
      if (l + 1 == layers) {
        y = z_[l];
      } else if (relu_) {
        a_[l] = z_[l].cwiseMax(T(0));
      } else {
        a_[l] = z_[l].array().tanh();
      }
    }
  }

 private:
  bool relu_;
  Eigen::Index batch_, inputs_, outputs_;
  std::vector<Matrix> w_;
  std::vector<RowVector> b_;
  std::vector<Matrix> z_, a_;
};

}  // namespace

// The caller owns the result and releases it with DestroyEigenReference. Weights are copied and
// converted during construction, so the arrays passed in need not outlive this call.
EigenReference* CreateEigenReference(bool fp64, const uint32_t* widths, int numLayers, bool relu, uint32_t batch,
                                     const double* const* weights) {
  if (fp64) return new Network<double>(widths, numLayers, relu, batch, weights);
  return new Network<float>(widths, numLayers, relu, batch, weights);
}

void RunEigenReference(EigenReference* net, const void* input, void* output) { net->Run(input, output); }

void DestroyEigenReference(EigenReference* net) { delete net; }

// Maps wrap the caller's arrays, so results land directly in `y`, which must have room for n
// values. Kinds other than 0 to 2 all take the last branch.
void EigenActivationFP32(int kind, const float* x, float* y, uint32_t n) {
  const Eigen::Map<const Eigen::ArrayXf> in(x, n);
  Eigen::Map<Eigen::ArrayXf> out(y, n);
  switch (kind) {
    case 0: out = in.tanh(); break;
    case 1: out = in.exp(); break;
    case 2: out = in.logistic(); break;
    default: out = in.exp().log1p(); break;
  }
}

}  // namespace zorva_bench

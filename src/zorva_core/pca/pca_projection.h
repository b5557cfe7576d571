// pca_projection.h - y = P x for one sample, in the FPU product's summation order, on every code path.
//
// Output j is sum = 0; sum = sum + x[k] * P(j, k) for k = 0 .. n-1 in order,
// each product and each sum rounded on its own: exactly the FPU form of
// MultiplyTransposed (dense_product.h). The forms differ only in speed:
//   kPcaProjectionFPU  walks the rows of P (MultiplyTransposed itself);
//   kPcaProjectionAVX  walks the rows of a transposed copy of P, four
//                      outputs per register and up to 32 outputs at once,
//                      so that every lane is one output's sequential sum
//                      and the processor has independent sums to overlap.
// The form is chosen once (Prepare), from the processor: AVX where it runs.
//
// Ownership: PcaProjection owns the transposed copy (host memory); the
// caller owns P, x and y. Prepare allocates; Run allocates nothing, takes no
// lock and may run concurrently on different outputs.
#ifndef ZORVA_CORE_PCA_PCA_PROJECTION_H
#define ZORVA_CORE_PCA_PCA_PROJECTION_H

#include <cstdint>

#include "zorva_core/mlp/row_major_matrix.h"

namespace zorva {

enum PcaProjectionForm : uint32_t {
  kPcaProjectionFPU = 0,
  kPcaProjectionAVX = 1,
};

// AVX form: y[0 .. m rounded up to 4) from the n rows of the transposed
// copy (m columns, rows 32-byte aligned and zero beyond column m up to a
// multiple of 4). y receives the padding lanes too. Needs AVX.
void PcaProjectTransposedAVX(const double* const* transposedRows, uint32_t n, uint32_t m, const double* x,
                             double* y);

class PcaProjection {
 public:
  PcaProjection() : form_(kPcaProjectionFPU) {}

  // The form this processor runs fastest.
  static PcaProjectionForm BestForm();

  // Takes `projection` (m x n, allocated) for the given form; the AVX form
  // copies it transposed. Call again after every change of the projection
  // (same dimensions: no allocation). False, with the FPU form in place,
  // when the copy cannot be had.
  bool Prepare(const RowMajorMatrixFP64& projection, PcaProjectionForm form);
  // output (1 x m) = input (1 x n) . projectionᵀ, with the projection given
  // to Prepare. The AVX form may write output's padding columns up to m
  // rounded to 4 (a padded row has them).
  void Run(const RowMajorMatrixFP64& projection, const RowMajorMatrixFP64& input,
           RowMajorMatrixFP64& output) const;

  PcaProjectionForm Form() const { return form_; }

 private:
  PcaProjectionForm form_;
  RowMajorMatrixFP64 transposed_;
};

}  // namespace zorva

#endif  // ZORVA_CORE_PCA_PCA_PROJECTION_H

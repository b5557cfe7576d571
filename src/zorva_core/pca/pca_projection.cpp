// pca_projection.cpp - the projection's forms: choice, the transposed copy and the FPU form.
#include "zorva_core/pca/pca_projection.h"

#include "zorva_core/core/cpu_identification.h"
#include "zorva_core/mlp/dense_product.h"

namespace zorva {

// Prepare settles which form Run will use and, for AVX, fills transposed_ from the projection; Run
// then just follows form_. With AVX the coefficients come from that copy and not from Run's
// projection argument, so a changed projection needs another Prepare first.
PcaProjectionForm PcaProjection::BestForm() { return HasAVX() ? kPcaProjectionAVX : kPcaProjectionFPU; }

bool PcaProjection::Prepare(const RowMajorMatrixFP64& projection, PcaProjectionForm form) {
  if (form != kPcaProjectionAVX) {
    transposed_.Deallocate();
    form_ = kPcaProjectionFPU;
    return true;
  }
  // The FPU form stands while the copy is made, so a failed Allocate leaves Run usable; AVX is set
  // only after the last element is copied.
  form_ = kPcaProjectionFPU;
  if (!transposed_.Allocate(projection.Columns(), projection.Rows())) return false;
  for (uint32_t j = 0; j < projection.Rows(); ++j) {
    const double* row = projection.Row(j);
    for (uint32_t k = 0; k < projection.Columns(); ++k) transposed_.At(k, j) = row[k];
  }
  form_ = kPcaProjectionAVX;
  return true;
}

void PcaProjection::Run(const RowMajorMatrixFP64& projection, const RowMajorMatrixFP64& input,
                        RowMajorMatrixFP64& output) const {
  if (form_ == kPcaProjectionAVX) {
    PcaProjectTransposedAVX(transposed_.RowTable(), transposed_.Rows(), transposed_.Columns(), input.Row(0),
                            output.Row(0));
  } else {
    MultiplyTransposed(output.View(), projection.View(), input.View());
  }
}

}  // namespace zorva

// forward_pass_blocks.h - the per-layer steps of an MLP forward pass besides products and activations.
//
// A forward pass over a batch, as the MLP engines run it:
//   1. input transformation: ScaleOffsetColumns on activation buffer 0 over
//      the input dimension (when the model has one);
//   2. per layer l: with bias, FillColumn of the last column of activation
//      buffer l with 1; the code path's product pre(l+1) = act(l) * W(l)^T;
//      the layer's activation kernel act(l+1) from pre(l+1);
//   3. output transformation: ScaleOffsetColumns on activation buffer L over
//      the output dimension; with bias, FillColumn of its last column with 0.
// Every batch row is processed, filled or not. The functions work on the
// views of matrix_rows.h, touch logical elements only, allocate nothing and
// return false (writing nothing) when the column asked for lies outside the
// matrix or a row table with rows to visit is null.
#ifndef ZORVA_CORE_MLP_FORWARD_PASS_BLOCKS_H
#define ZORVA_CORE_MLP_FORWARD_PASS_BLOCKS_H

#include <cstdint>

#include "zorva_core/mlp/matrix_rows.h"

namespace zorva {

// x = scalings[j] * x + offsets[j] in T (a rounded product, then a rounded
// sum) for every row and every column j < numColumns. The two arrays hold at
// least numColumns entries each.
bool ScaleOffsetColumns(MatrixRowsFP32 matrix, uint32_t numColumns, const float* scalings, const float* offsets);
bool ScaleOffsetColumns(MatrixRowsFP64 matrix, uint32_t numColumns, const double* scalings, const double* offsets);

// Sets column `column` of every row to `value`.
bool FillColumn(MatrixRowsFP32 matrix, uint32_t column, float value);
bool FillColumn(MatrixRowsFP64 matrix, uint32_t column, double value);

}  // namespace zorva

#endif  // ZORVA_CORE_MLP_FORWARD_PASS_BLOCKS_H

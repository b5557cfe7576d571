// forward_pass_blocks.cpp - input/output scaling and bias columns of the MLP forward pass.
#include "zorva_core/mlp/forward_pass_blocks.h"

namespace zorva {
namespace {

// Scales and offsets the leading columns of a matrix in place or sets one column to a constant,
// through two templates that finish their checks before the first write, so a false return leaves
// the matrix unchanged.
template <typename T, typename M>
bool ScaleOffset(M matrix, uint32_t numColumns, const T* scalings, const T* offsets) {
  if (numColumns > matrix.numColumns) return false;
  // Tested before the pointers, so null arrays are accepted when there are no rows or no columns
  // to visit.
  if (matrix.numRows == 0 || numColumns == 0) return true;
  if (matrix.rows == nullptr || scalings == nullptr || offsets == nullptr) return false;
  for (uint32_t r = 0; r < matrix.numRows; ++r) {
    T* x = matrix.rows[r];
    for (uint32_t j = 0; j < numColumns; ++j) x[j] = scalings[j] * x[j] + offsets[j];
  }
  return true;
}

template <typename T, typename M>
bool Fill(M matrix, uint32_t column, T value) {
  // The column is an index, so numColumns itself is refused: with 5 columns the last one is 4,
  // while ScaleOffset accepts a count of 5.
  if (column >= matrix.numColumns) return false;
  if (matrix.numRows == 0) return true;
  if (matrix.rows == nullptr) return false;
  for (uint32_t r = 0; r < matrix.numRows; ++r) matrix.rows[r][column] = value;
  return true;
}

}  // namespace

bool ScaleOffsetColumns(MatrixRowsFP32 matrix, uint32_t numColumns, const float* scalings, const float* offsets) {
  return ScaleOffset(matrix, numColumns, scalings, offsets);
}

bool ScaleOffsetColumns(MatrixRowsFP64 matrix, uint32_t numColumns, const double* scalings,
                        const double* offsets) {
  return ScaleOffset(matrix, numColumns, scalings, offsets);
}

bool FillColumn(MatrixRowsFP32 matrix, uint32_t column, float value) { return Fill(matrix, column, value); }

bool FillColumn(MatrixRowsFP64 matrix, uint32_t column, double value) { return Fill(matrix, column, value); }

}  // namespace zorva

// matrix_rows.h - the view of a padded row-major matrix that the MLP kernels work on.
//
// Layout contract (what a caller hands in; RowMajorMatrixFP32 / RowMajorMatrixFP64
// produce exactly this):
//   - `rows` is a table of row pointers. Entries 0 .. numRows-1 address the
//     logical rows, which are distinct from each other.
//   - The table itself is padded to a multiple of 16 entries (fp32) or 8
//     entries (fp64); the extra entries all alias one shared row of zeros.
//     Vector products take 2, 4 or 8 weight rows per step and rely on it.
//   - Every row is padded with zeros to a whole number of 64-byte lines
//     (16 floats, 8 doubles) and starts on a 64-byte boundary, so vector loads
//     never cross a row's end and need no scalar tail.
//   - The padding columns of every matrix that is an input or a weight matrix
//     of a product are zero. The products themselves write whole vector groups,
//     so the padding columns of an output matrix may receive values.
// The view owns nothing: the matrix (or whoever built the table) keeps the rows
// alive for as long as the view is used. Views are passed by value (16 bytes).
#ifndef ZORVA_CORE_MLP_MATRIX_ROWS_H
#define ZORVA_CORE_MLP_MATRIX_ROWS_H

#include <cstdint>

namespace zorva {

// Row pointers padded to this many entries.
constexpr uint32_t kRowTablePaddingFP32 = 16;
constexpr uint32_t kRowTablePaddingFP64 = 8;
// Rows start on, and are padded to, this many bytes.
constexpr uint32_t kRowAlignmentBytes = 64;

// An fp32 matrix: numRows x numColumns logical elements, element (i, j) at rows[i][j].
struct MatrixRowsFP32 {
  float* const* rows;
  uint32_t numRows;
  uint32_t numColumns;
};

// An fp64 matrix: numRows x numColumns logical elements, element (i, j) at rows[i][j].
struct MatrixRowsFP64 {
  double* const* rows;
  uint32_t numRows;
  uint32_t numColumns;
};

}  // namespace zorva

#endif  // ZORVA_CORE_MLP_MATRIX_ROWS_H

// row_major_matrix.h - dense matrices whose rows are reached through a table of row pointers.
//
// RowMajorMatrix<T, kRowMultiple, kAlignment, kStrategy> holds rows x columns
// elements of T. Every row is stored on its own and reached through a table
// of row pointers, so that the vector kernels (dense_product.h) can walk whole
// 64-byte lines without tests at the row end:
//   - padded instances (kAlignment 64): each row starts on a 64-byte boundary
//     and is zero-padded to whole 64-byte lines (RowStride() elements); the
//     table holds rows rounded up to kRowMultiple entries, the extra ones all
//     pointing at one shared row of zeros. Rows are placed in as few blocks
//     as the host allocator grants: the block size is halved after every
//     refusal, down to single rows;
//   - the unpadded instance RowMajorMatrix<double,1,1,1>: rows packed back to
//     back in one block, exactly `rows` pointers.
// Every element, padding included, is zero after Allocate. Operations here
// touch the logical rows x columns elements only; the padding columns of a
// matrix that feeds a product must stay zero.
//
// Ownership: the matrix owns its table and blocks (host memory) and frees
// them in Deallocate and the destructor. It is movable (an mlVector of
// matrices relocates by moving; the moved-from matrix is unallocated) and
// not copyable: two owners of one block would free it twice.
//
// Size limit: the storage of all rows (padding row included) must fit in
// 4 GiB - 1 bytes; larger dimensions are refused by Allocate (false), as is
// any table the host cannot give. Sizes are computed in 64 bits, so no
// dimension wraps. Allocate never ends in a fatal stop.
//
// The tree form (Read/WriteToParameterTree) is a parameter-tree node with
// "type" ("fp32"/"fp64"), "rows", "columns" and either "flatdata" (all
// elements row after row) or one subtree "Row<i>" (i from 1) holding "vals".
// One thread at a time writes a matrix; concurrent readers are fine.
#ifndef ZORVA_CORE_MLP_ROW_MAJOR_MATRIX_H
#define ZORVA_CORE_MLP_ROW_MAJOR_MATRIX_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/mlp/matrix_rows.h"

class mlParameterTree;
class mlString;

template <typename T, uint32_t kRowMultiple, uint32_t kAlignment, uint32_t kStrategy>
class RowMajorMatrix : public mlHostAllocated {
  static_assert(std::is_same<T, float>::value || std::is_same<T, double>::value, "float or double elements");
  static_assert(kAlignment == 1 || kAlignment == 64, "rows are packed or on 64-byte lines");
  static_assert(kStrategy == 1 || kStrategy == 2, "1: one block, 2: blocks halved on refusal");

 public:
  typedef T Element;
  // The kernels' view type of this element type.
  typedef typename std::conditional<std::is_same<T, float>::value, zorva::MatrixRowsFP32, zorva::MatrixRowsFP64>::type
      RowsView;
  // Called for each mismatch of CompareWithTolerance with (this, other,
  // tolerance, |difference|, row, column); true goes on comparing.
  typedef bool (*MismatchCallback)(const RowMajorMatrix& self, const RowMajorMatrix& other, double tolerance,
                                   double difference, uint32_t row, uint32_t column);

  // Elements per row stored for a padded row of `columns` (0 when it would
  // not fit in 32 bits).
  static uint64_t StrideFor(uint64_t columns);
  // Largest number of bytes the rows of one matrix may take.
  static constexpr uint64_t kMaxStorageBytes = 0xFFFFFFFFull;

  RowMajorMatrix() noexcept;
  virtual ~RowMajorMatrix();
  RowMajorMatrix(RowMajorMatrix&& other) noexcept;
  RowMajorMatrix& operator=(RowMajorMatrix&& other) noexcept;
  RowMajorMatrix(const RowMajorMatrix&) = delete;
  RowMajorMatrix& operator=(const RowMajorMatrix&) = delete;

  // rows x columns zeroed elements. 0 rows or columns: false, the matrix is
  // unchanged. Allocated with the same dimensions: true, contents kept.
  // Other dimensions: the old storage goes first. False (and unallocated)
  // when the dimensions exceed the size limit or the host has no memory.
  bool Allocate(uint32_t rows, uint32_t columns);
  // Frees table and blocks; rows and columns become 0.
  void Deallocate();

  bool IsAllocated() const { return allocated_ != 0; }
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }
  // Elements from one row start to the next within a block (padded length).
  uint32_t RowStride() const { return stride_; }
  // Row i, padding rows included (unchecked; asserted in debug builds).
  T* Row(uint32_t i);
  const T* Row(uint32_t i) const;
  T& At(uint32_t i, uint32_t j) { return Row(i)[j]; }
  const T& At(uint32_t i, uint32_t j) const { return Row(i)[j]; }
  // The row-pointer table (padding entries included) and its length.
  T* const* RowTable() const { return table_; }
  uint64_t RowTableCount() const { return tableCount_; }
  // Host blocks the rows live in.
  uint64_t BlockCount() const { return blockCount_; }

  // The kernels' view of all rows, or of the first `rows` rows (at most
  // Rows()). Only padded instances meet the kernels' layout contract.
  RowsView View() const { return ViewRows(rows_); }
  RowsView ViewRows(uint32_t rows) const;

  // Same dimensions and |this(i,j) - other(i,j)| < tolerance everywhere (the
  // difference formed in T). A NaN difference is a mismatch. Without a
  // callback the first mismatch ends the comparison.
  bool CompareWithTolerance(const RowMajorMatrix& other, double tolerance, MismatchCallback callback = nullptr) const;
  // Every logical element uniform in [minimum, maximum) (RandomFillUniform).
  void Randomize(double minimum, double maximum);
  // Element-wise this += other / this -= other; false (nothing changed) when
  // the dimensions differ.
  bool Add(const RowMajorMatrix& other);
  bool Subtract(const RowMajorMatrix& other);
  // output(i,j) = other(i,j) * this(i,j); output may be this matrix. False
  // (nothing changed) unless all three have the same dimensions.
  bool MultiplyElementwise(const RowMajorMatrix& other, RowMajorMatrix& output) const;
  // All elements 0, then element (i,i) = value for i < min(rows, columns).
  void SetDiagonal(double value);
  // Copies `columns` elements from each source[i]; false when source is null
  // or the dimensions differ, or at the first null row (rows before it are
  // copied).
  bool CopyFromRowPointers(const T* const* source, uint32_t rows, uint32_t columns);

  // "fp32" or "fp64".
  static const char* TypeText();
  // Checks the tree form without allocating: 27 (logged under
  // ReadFromParameterTree) for a missing or wrong "type", "rows" or
  // "columns" (dimensions 1 to 2^32 - 1), or when the node does not hold
  // every element ("flatdata" of rows x columns of the element type, else
  // each row's "vals" of columns elements). Gives the declared dimensions.
  mlReturnCode CheckParameterTree(const mlParameterTree& node, uint32_t* rows, uint32_t* columns) const;
  // Reads the tree form: the checks above first, so that declared
  // dimensions the node does not back take no memory (the matrix is left
  // as it was), then allocates (15 on failure) and copies.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& node);
  // Writes "type", "rows", "columns" and one "Row<i>"/"vals" per row. The
  // values are copies (the by-reference flag is accepted and has no effect),
  // so the tree stays valid whatever happens to the matrix. 15 when an add
  // is refused.
  mlReturnCode WriteToParameterTree(mlParameterTree& node, bool byReference) const;
  // Writes "type", "rows", "columns" and "flatdata". 16 for an empty matrix,
  // 15 when an add is refused.
  mlReturnCode WriteFlatArrayToParameterTree(mlParameterTree& node) const;
  // "type" = typeText, "rows", "columns": 13 for an empty type text, 15 when
  // an add is refused.
  mlReturnCode _WriteBasicStructuralInfo(const char* typeText, mlParameterTree& node) const;

 private:
  static const char* _LogName(const char* operation);
  void _Release();

  uint8_t allocated_;
  T** table_;
  uint64_t tableCount_;
  void** blocks_;
  uint64_t blockCount_;
  uint32_t rows_;
  uint32_t columns_;
  uint32_t stride_;
};

typedef RowMajorMatrix<float, 16, 64, 2> RowMajorMatrixFP32;
typedef RowMajorMatrix<double, 8, 64, 2> RowMajorMatrixFP64;
// Rows packed back to back in one block: the SVM family's conversion form.
typedef RowMajorMatrix<double, 1, 1, 1> RowMajorMatrixFP64Packed;

namespace zorva {
// Where the padded matrices take their row blocks from (HostAllocate unless
// a test installs another; the blocks are released with HostFree). Returns
// the previous function; null installs HostAllocate again.
typedef void* (*MatrixBlockAllocator)(size_t bytes);
MatrixBlockAllocator SetMatrixBlockAllocatorForTesting(MatrixBlockAllocator allocator);
}  // namespace zorva

// ---- inline accessors ---------------------------------------------------------

template <typename T, uint32_t M, uint32_t A, uint32_t S>
inline T* RowMajorMatrix<T, M, A, S>::Row(uint32_t i) {
  assert(i < tableCount_ && "RowMajorMatrix row out of range");
  return table_[i];
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
inline const T* RowMajorMatrix<T, M, A, S>::Row(uint32_t i) const {
  assert(i < tableCount_ && "RowMajorMatrix row out of range");
  return table_[i];
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
inline typename RowMajorMatrix<T, M, A, S>::RowsView RowMajorMatrix<T, M, A, S>::ViewRows(uint32_t rows) const {
  RowsView view;
  view.rows = table_;
  view.numRows = rows < rows_ ? rows : rows_;
  view.numColumns = columns_;
  return view;
}

extern template class RowMajorMatrix<float, 16, 64, 2>;
extern template class RowMajorMatrix<double, 8, 64, 2>;
extern template class RowMajorMatrix<double, 1, 1, 1>;

#endif  // ZORVA_CORE_MLP_ROW_MAJOR_MATRIX_H

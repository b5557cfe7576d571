// padded_matrix.h - test matrices in the padded row-major layout the MLP kernels read.
#ifndef TESTS_ZORVA_CORE_MLP_PADDED_MATRIX_H
#define TESTS_ZORVA_CORE_MLP_PADDED_MATRIX_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "zorva_core/mlp/matrix_rows.h"

namespace zorva_test {

template <typename T>
using MatrixRows = std::conditional_t<std::is_same<T, float>::value, zorva::MatrixRowsFP32, zorva::MatrixRowsFP64>;

// rows x columns elements; rows padded with zeros to whole 64-byte lines and
// 64-byte aligned; the row table padded to 16 (float) or 8 (double) entries
// that alias one zero row, as the library's matrices lay them out.
template <typename T>
class PaddedMatrix {
 public:
  static constexpr uint32_t kTableMultiple = std::is_same<T, float>::value ? 16 : 8;
  static constexpr uint32_t kLine = 64 / sizeof(T);

  PaddedMatrix(uint32_t rows, uint32_t columns) : rows_(rows), columns_(columns) {
    stride_ = (columns + kLine - 1) / kLine * kLine;
    if (stride_ == 0) stride_ = kLine;
    const uint32_t padding = (kTableMultiple - rows % kTableMultiple) % kTableMultiple;
    const uint32_t stored = rows + (padding > 0 ? 1 : 0);
    const size_t bytes = sizeof(T) * stride_ * (stored > 0 ? stored : 1);
    storage_.reset(static_cast<T*>(std::aligned_alloc(64, bytes)));
    std::memset(storage_.get(), 0, bytes);
    for (uint32_t i = 0; i < rows; ++i) table_.push_back(storage_.get() + size_t(i) * stride_);
    for (uint32_t i = 0; i < padding; ++i) table_.push_back(storage_.get() + size_t(rows) * stride_);
  }

  MatrixRows<T> View() const { return {table_.data(), rows_, columns_}; }
  // A view claiming other dimensions over the same rows (shape-mismatch tests).
  MatrixRows<T> ViewAs(uint32_t rows, uint32_t columns) const { return {table_.data(), rows, columns}; }

  T* Row(uint32_t i) const { return table_[i]; }
  T& At(uint32_t i, uint32_t j) const { return table_[i][j]; }
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }
  uint32_t Stride() const { return stride_; }
  // The shared padding row, or null when the row count needs none.
  const T* PaddingRow() const { return table_.size() > rows_ ? table_[rows_] : nullptr; }
  size_t TableSize() const { return table_.size(); }

  // Every element of the logical rows, padding columns included.
  void FillRowsWith(T value) {
    for (uint32_t i = 0; i < rows_; ++i) {
      for (uint32_t j = 0; j < stride_; ++j) table_[i][j] = value;
    }
  }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  uint32_t rows_;
  uint32_t columns_;
  uint32_t stride_;
  std::unique_ptr<T, Free> storage_;
  std::vector<T*> table_;
};

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_MLP_PADDED_MATRIX_H

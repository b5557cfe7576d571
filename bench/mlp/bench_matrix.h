// bench_matrix.h - matrices in the padded row-major layout of the MLP kernels, for benchmarks.
#ifndef BENCH_MLP_BENCH_MATRIX_H
#define BENCH_MLP_BENCH_MATRIX_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "zorva_core/mlp/matrix_rows.h"

namespace zorva_bench {

template <typename T>
using MatrixRows = std::conditional_t<std::is_same<T, float>::value, zorva::MatrixRowsFP32, zorva::MatrixRowsFP64>;

// Rows padded to 64 bytes and 64-byte aligned, in one block; the row table
// padded to 16 (float) or 8 (double) entries aliasing a zero row.
template <typename T>
class BenchMatrix {
 public:
  BenchMatrix(uint32_t rows, uint32_t columns) : rows_(rows), columns_(columns) {
    const uint32_t line = 64 / sizeof(T), multiple = std::is_same<T, float>::value ? 16 : 8;
    stride_ = (columns + line - 1) / line * line;
    const uint32_t padding = (multiple - rows % multiple) % multiple;
    const size_t bytes = sizeof(T) * stride_ * (rows + 1);
    block_ = static_cast<T*>(std::aligned_alloc(64, bytes));
    std::memset(block_, 0, bytes);
    for (uint32_t i = 0; i < rows; ++i) table_.push_back(block_ + size_t(i) * stride_);
    for (uint32_t i = 0; i < padding; ++i) table_.push_back(block_ + size_t(rows) * stride_);
  }
  ~BenchMatrix() { std::free(block_); }
  BenchMatrix(const BenchMatrix&) = delete;
  BenchMatrix& operator=(const BenchMatrix&) = delete;
  BenchMatrix(BenchMatrix&& o) noexcept
      : rows_(o.rows_), columns_(o.columns_), stride_(o.stride_), block_(o.block_), table_(std::move(o.table_)) {
    o.block_ = nullptr;
  }

  MatrixRows<T> View() const { return {table_.data(), rows_, columns_}; }
  T& At(uint32_t i, uint32_t j) { return table_[i][j]; }
  uint32_t Rows() const { return rows_; }
  uint32_t Columns() const { return columns_; }

  void FillRandom(uint32_t seed, double scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-scale, scale);
    for (uint32_t i = 0; i < rows_; ++i) {
      for (uint32_t j = 0; j < columns_; ++j) table_[i][j] = static_cast<T>(d(rng));
    }
  }

 private:
  uint32_t rows_, columns_, stride_;
  T* block_;
  std::vector<T*> table_;
};

// The benchmark networks: input width, two hidden layers, outputs.
struct NetworkShape {
  const char* name;
  uint32_t widths[4];
};

constexpr NetworkShape kNetworks[] = {
    {"small_8-32-32-2", {8, 32, 32, 2}},
    {"medium_64-256-256-16", {64, 256, 256, 16}},
    {"large_512-1024-1024-10", {512, 1024, 1024, 10}},
};

}  // namespace zorva_bench

#endif  // BENCH_MLP_BENCH_MATRIX_H

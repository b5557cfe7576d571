// svm_node_conversion.cpp - dense rows to libsvm node lists and back.
#include "zorva_core/svm/svm_node_conversion.h"

namespace SupportVectorMachine {

// Translates between dense row-major values and libsvm's node lists, one list per row. Zeros are
// dropped on the way out and restored on the way back by zeroing the matrix before any node is
// placed. Column j travels as index j + 1 and returns as index - 1.
bool DenseToSparseNodes(const double* values, uint64_t rows, uint64_t columns,
                        mlVector<mlVector<svm_node>>& nodeRows) {
  nodeRows.Clear();
  // Indices are libsvm ints, 1-based.
  if (values == nullptr || rows == 0 || columns == 0 || columns > 0x7FFFFFFFu) return false;
  nodeRows.Resize(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    const double* row = values + i * columns;
    uint64_t nonZero = 0;
    // Counting first sizes the list exactly: {0, 2.5, 0, 4} reserves 3 nodes for {2, 2.5}, {4, 4}
    // and the end node.
    for (uint64_t j = 0; j < columns; ++j) nonZero += row[j] != 0.0 ? 1 : 0;
    mlVector<svm_node>& nodes = nodeRows[i];
    nodes.Reserve(nonZero + 1);
    for (uint64_t j = 0; j < columns; ++j) {
      if (row[j] != 0.0) nodes.PushBack(svm_node{static_cast<int>(j + 1), row[j]});
    }
    nodes.PushBack(svm_node{-1, 0.0});
  }
  return true;
}

bool SparseNodesToDense(const svm_node* const* nodeRows, uint32_t rows, uint32_t columns,
                        RowMajorMatrixFP64Packed& matrix) {
  if (nodeRows == nullptr || rows == 0 || columns == 0 || !matrix.Allocate(rows, columns)) return false;
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) matrix.At(i, j) = 0.0;
  }
  for (uint32_t i = 0; i < rows; ++i) {
    const svm_node* node = nodeRows[i];
    if (node == nullptr) return false;
    // The limit on taken lets a full row stop without its end node being read.
    for (uint32_t taken = 0; taken < columns && node->index >= 0; ++taken, ++node) {
      // Index 0 has no column and would wrap in the subtraction below.
      if (node->index == 0 || static_cast<uint32_t>(node->index) > columns) return false;
      matrix.At(i, static_cast<uint32_t>(node->index) - 1) = node->value;
    }
  }
  return true;
}

}  // namespace SupportVectorMachine

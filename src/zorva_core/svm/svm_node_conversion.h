// svm_node_conversion.h - dense rows to libsvm's sparse node lists and back.
//
// libsvm takes a sample as a list of svm_node {index, value}: the non-zero
// values with their 1-based column index, in increasing order, ended by a
// node of index -1. Both conversions allocate through the library's
// containers (host memory; running out of it is the fatal stop), so their
// callers bound the sizes first.
#ifndef ZORVA_CORE_SVM_SVM_NODE_CONVERSION_H
#define ZORVA_CORE_SVM_SVM_NODE_CONVERSION_H

#include <libsvm/svm.h>

#include <cstdint>

#include "zorva_core/core/ml_vector.h"
#include "zorva_core/mlp/row_major_matrix.h"

namespace SupportVectorMachine {

// nodeRows becomes `rows` lists, row i holding the values
// values[i * columns .. i * columns + columns - 1] that are not 0 (NaN
// counts as not 0) and the end node {-1, 0}. The node rows are emptied
// first. False (nothing built) for null values, zero rows or columns, or
// more columns than an index can number.
bool DenseToSparseNodes(const double* values, uint64_t rows, uint64_t columns,
                        mlVector<mlVector<svm_node>>& nodeRows);

// The matrix becomes rows x columns (zeroed), element (i, index - 1) set
// from each node of row i, up to its end node or `columns` nodes. False for
// null node rows, zero rows or columns, a matrix that cannot be allocated, a
// null row or an index of 0 or above `columns`; rows before the failure stay
// filled.
bool SparseNodesToDense(const svm_node* const* nodeRows, uint32_t rows, uint32_t columns,
                        RowMajorMatrixFP64Packed& matrix);

}  // namespace SupportVectorMachine

#endif  // ZORVA_CORE_SVM_SVM_NODE_CONVERSION_H

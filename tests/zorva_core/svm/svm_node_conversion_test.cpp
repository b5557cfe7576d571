// svm_node_conversion_test.cpp - dense rows to libsvm node lists and back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/svm/svm_node_conversion.h"

namespace {

using SupportVectorMachine::DenseToSparseNodes;
using SupportVectorMachine::SparseNodesToDense;

// Checks the two conversions between row-major dense values and libsvm's node lists, in which
// zeros are left out, indices count from one and a node of index -1 ends the row. Each direction
// is tried on good rows first and then on input it must refuse with false.
TEST(SvmNodeConversion, KeepsTheNonZeroValuesWithOneBasedIndicesAndAnEndNode) {
  zorva_test::ScopedLeakCheck leaks;
  // Three rows of three: one value between zeros, a NaN in the last column, and zeros only.
  const double values[] = {0, 2.5, 0, -1, 0, NAN, 0, 0, 0};
  mlVector<mlVector<svm_node>> rows;
  ASSERT_TRUE(DenseToSparseNodes(values, 3, 3, rows));
  ASSERT_EQ(rows.Count(), 3u);
  ASSERT_EQ(rows[0].Count(), 2u);
  EXPECT_EQ(rows[0][0].index, 2);
  EXPECT_EQ(rows[0][0].value, 2.5);
  EXPECT_EQ(rows[0][1].index, -1);
  EXPECT_EQ(rows[0][1].value, 0.0);
  ASSERT_EQ(rows[1].Count(), 3u);  // NaN is not 0
  EXPECT_EQ(rows[1][0].index, 1);
  EXPECT_EQ(rows[1][1].index, 3);
  EXPECT_TRUE(std::isnan(rows[1][1].value));
  ASSERT_EQ(rows[2].Count(), 1u);  // all zeros: the end node alone
  EXPECT_EQ(rows[2][0].index, -1);

  EXPECT_FALSE(DenseToSparseNodes(values, 0, 3, rows));
  // The three rows of the successful call are gone: a refused call leaves the output empty.
  EXPECT_EQ(rows.Count(), 0u);
  EXPECT_FALSE(DenseToSparseNodes(values, 3, 0, rows));
  EXPECT_FALSE(DenseToSparseNodes(nullptr, 3, 3, rows));
}

TEST(SvmNodeConversion, ExpandsNodeListsAndRefusesIndicesOutsideTheColumns) {
  const svm_node a[] = {{2, 2.5}, {-1, 0}};
  const svm_node b[] = {{1, 1}, {3, 3}, {-1, 0}};
  const svm_node* rows[] = {a, b};
  RowMajorMatrixFP64Packed m;
  ASSERT_TRUE(SparseNodesToDense(rows, 2, 3, m));
  const std::vector<double> expected = {0, 2.5, 0, 1, 0, 3};
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(m.At(i, j), expected[i * 3 + j]) << i << "," << j;
  }
  // At most `columns` nodes are taken: a list without end stops there.
  const svm_node endless[] = {{1, 4}, {2, 5}, {3, 6}, {4, 7}};
  const svm_node* one[] = {endless};
  ASSERT_TRUE(SparseNodesToDense(one, 1, 3, m));
  // The fourth node's index 4 would lie outside the 3 columns, so success also shows that it was
  // not looked at.
  EXPECT_EQ(m.At(0, 2), 6.0);

  // Indices run from 1 to the column count, so 0 and 4 are the nearest values outside 3 columns.
  const svm_node zero[] = {{0, 1}, {-1, 0}};
  const svm_node beyond[] = {{4, 1}, {-1, 0}};
  const svm_node* zeroRows[] = {zero};
  const svm_node* beyondRows[] = {beyond};
  // The valid first row makes sure that a null row is also found further down.
  const svm_node* nullRows[] = {a, nullptr};
  EXPECT_FALSE(SparseNodesToDense(zeroRows, 1, 3, m));
  EXPECT_FALSE(SparseNodesToDense(beyondRows, 1, 3, m));
  EXPECT_FALSE(SparseNodesToDense(nullRows, 2, 3, m));
  EXPECT_FALSE(SparseNodesToDense(nullptr, 1, 3, m));
  EXPECT_FALSE(SparseNodesToDense(rows, 0, 3, m));
}

}  // namespace

// row_major_matrix_test.cpp - layout, block fallback, element operations and tree form of the row-major matrices.
#include "zorva_core/mlp/row_major_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "../core/log_capture.h"
#include "support/host_allocator_guard.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::LogCapture;
using zorva_test::ScopedAllocationFailure;
using zorva_test::ScopedLeakCheck;

// Checks the layout invariants of an allocated padded matrix: distinct,
// non-overlapping, 64-byte aligned rows of the padded length, padding
// entries aliasing one further row, every element (padding included) zero.
template <typename M>
void ExpectPaddedLayout(const M& m, uint32_t rows, uint32_t columns, uint32_t multiple) {
  typedef typename M::Element T;
  // A 64-byte line holds 16 floats or 8 doubles. The stride rounds the column count up to whole
  // lines, so 5 float columns give 16 and 9 double columns also give 16.
  const uint32_t line = 64 / sizeof(T);
  const uint32_t stride = (columns + line - 1) / line * line;
  // The outer remainder turns a full multiple into 0 rather than a whole extra group: with a
  // multiple of 16, 3 rows need 13 extra entries and 16 rows need none.
  const uint32_t padding = (multiple - rows % multiple) % multiple;
  // A failed ASSERT returns from this helper only. The calling test goes on with its next
  // statement.
  ASSERT_TRUE(m.IsAllocated());
  EXPECT_EQ(m.Rows(), rows);
  EXPECT_EQ(m.Columns(), columns);
  EXPECT_EQ(m.RowStride(), stride);
  ASSERT_EQ(m.RowTableCount(), uint64_t(rows) + padding);
  std::set<uintptr_t> starts;
  // Rows that really occupy memory: the logical ones plus the single row shared by the padding
  // entries, if there are any. Only these must have distinct addresses.
  const uint32_t stored = rows + (padding > 0 ? 1 : 0);
  for (uint32_t i = 0; i < stored; ++i) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(m.RowTable()[i]);
    EXPECT_EQ(at % 64, 0u) << "row " << i;
    starts.insert(at);
    // The column loop runs to the stride, not to the column count, so the padding columns are read
    // too. Callers that wrote elements must set them back to zero before using this helper.
    for (uint32_t j = 0; j < stride; ++j) ASSERT_EQ(m.RowTable()[i][j], T(0)) << "row " << i << " column " << j;
  }
  // The set drops repeated addresses, so a smaller size means two table entries point at the same
  // row.
  ASSERT_EQ(starts.size(), stored) << "rows must be distinct";
  uintptr_t previous = 0;
  // The set iterates in ascending address order, so comparing neighbours is enough to rule out
  // overlap. Only a minimum distance is required, because rows may lie in separate blocks with
  // gaps between them and in any order.
  for (uintptr_t at : starts) {
    if (previous != 0) {
      EXPECT_GE(at - previous, stride * sizeof(T)) << "rows overlap";
    }
    previous = at;
  }
  // Entry number rows is the reference for the others, so the loop starts one later. With no
  // padding entry, or just one, there is nothing to compare.
  for (uint32_t i = rows + 1; i < rows + padding; ++i) EXPECT_EQ(m.RowTable()[i], m.RowTable()[rows]) << i;
}

TEST(RowMajorMatrix, LayoutOfPaddedInstances) {
  ScopedLeakCheck leaks;
  {
    // 3 rows of 5 floats: stride 16, four stored rows, and 13 table entries that share the fourth.
    RowMajorMatrixFP32 a;
    ASSERT_TRUE(a.Allocate(3, 5));
    ExpectPaddedLayout(a, 3, 5, 16);
    EXPECT_EQ(a.RowTableCount(), 16u);
    EXPECT_EQ(a.BlockCount(), 1u);

    // Both dimensions are exact multiples of 16, so neither padding columns nor a padding row is
    // expected.
    RowMajorMatrixFP32 b;
    ASSERT_TRUE(b.Allocate(16, 16));
    ExpectPaddedLayout(b, 16, 16, 16);
    EXPECT_EQ(b.RowTableCount(), 16u);

    // One column more than a line of 8 doubles pushes the stride to two lines, while the 8 rows
    // fill the table without padding.
    RowMajorMatrixFP64 c;
    ASSERT_TRUE(c.Allocate(8, 9));
    ExpectPaddedLayout(c, 8, 9, 8);
    EXPECT_EQ(c.RowTableCount(), 8u);
    EXPECT_EQ(c.RowStride(), 16u);

    // The smallest matrix still gets a full table: one logical row and seven entries that alias a
    // second stored row.
    RowMajorMatrixFP64 d;
    ASSERT_TRUE(d.Allocate(1, 1));
    ExpectPaddedLayout(d, 1, 1, 8);
  }
}

// Without padding the stride equals the column count and the table has just the logical rows, so
// rows start at elements 0, 5 and 10 of one contiguous array.
TEST(RowMajorMatrix, PackedInstanceKeepsRowsBackToBack) {
  ScopedLeakCheck leaks;
  RowMajorMatrixFP64Packed m;
  ASSERT_TRUE(m.Allocate(3, 5));
  EXPECT_EQ(m.RowTableCount(), 3u);
  EXPECT_EQ(m.RowStride(), 5u);
  EXPECT_EQ(m.BlockCount(), 1u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.Row(i), m.Row(0) + i * 5);
    for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(m.At(i, j), 0.0);
  }
}

// The value 7 written at (1, 2) serves as a marker: it survives as long as the storage is kept and
// must be gone once the storage is replaced.
TEST(RowMajorMatrix, AllocateKeepsOrReplacesStorage) {
  ScopedLeakCheck leaks;
  RowMajorMatrixFP32 m;
  EXPECT_FALSE(m.Allocate(0, 4));
  EXPECT_FALSE(m.IsAllocated());
  ASSERT_TRUE(m.Allocate(2, 3));
  m.At(1, 2) = 7.0f;
  // Zero dimensions are refused and leave the matrix as it was.
  EXPECT_FALSE(m.Allocate(0, 3));
  EXPECT_FALSE(m.Allocate(2, 0));
  ASSERT_TRUE(m.IsAllocated());
  EXPECT_EQ(m.At(1, 2), 7.0f);
  // Same dimensions keep the contents, others give fresh zeroed storage.
  ASSERT_TRUE(m.Allocate(2, 3));
  EXPECT_EQ(m.At(1, 2), 7.0f);
  // 3 x 2 has as many elements as 2 x 3, yet it counts as another shape. The layout check demands
  // zeros everywhere, so a leftover 7 would make it fail.
  ASSERT_TRUE(m.Allocate(3, 2));
  ExpectPaddedLayout(m, 3, 2, 16);
  m.Deallocate();
  EXPECT_FALSE(m.IsAllocated());
  EXPECT_EQ(m.Rows(), 0u);
  EXPECT_EQ(m.Columns(), 0u);
  EXPECT_EQ(m.RowTableCount(), 0u);
  EXPECT_EQ(m.BlockCount(), 0u);
}

// A block allocator that refuses every block above a byte limit (0: every
// block), counting the requests.
size_t g_blockLimit = 0;
int g_blockRequests = 0;
// The hook is a plain function pointer and can carry no state, so limit and counter are globals.
// The counter goes up before the decision, so refused requests count as well.
void* LimitedBlocks(size_t bytes) {
  ++g_blockRequests;
  return bytes <= g_blockLimit ? zorva::HostAllocate(bytes) : nullptr;
}

// Installs LimitedBlocks for the lifetime of the object and puts the earlier allocator back
// afterwards. Limit and counter are global and are not restored, so scopes should follow one
// another rather than nest.
class ScopedBlockLimit {
 public:
  explicit ScopedBlockLimit(size_t limit) {
    g_blockLimit = limit;
    g_blockRequests = 0;
    previous_ = zorva::SetMatrixBlockAllocatorForTesting(&LimitedBlocks);
  }
  ~ScopedBlockLimit() { zorva::SetMatrixBlockAllocatorForTesting(previous_); }

 private:
  zorva::MatrixBlockAllocator previous_;
};

// Checks how many blocks result when large requests are refused, and that the row table hides the
// split: the layout must be the same as with a single block.
TEST(RowMajorMatrix, RefusedBlocksAreHalvedDownToSingleRows) {
  struct Case {
    const char* name;
    uint32_t rows;
    uint32_t blockRowsGranted;  // largest block (in rows) the allocator gives
    uint64_t blocks;
  };
  // 20 rows place 21 (padding row); 32 rows place 32; 7 rows place 8.
  const Case cases[] = {
      {"halves end beyond the last row", 20, 10, 3},  // 21 -> 10, 10, 10 (one row used)
      {"quarters", 20, 5, 5},                         // 21 -> 10 refused -> 5 x 5 blocks
      {"halves end exactly at the rows", 32, 16, 2},  // 32 -> 16, 16: no padding row
      {"single rows", 7, 1, 8},                       // 8 -> 4 -> 2 -> 1, eight blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    // 10 float columns have a stride of 16, so a row takes 64 bytes; the extra 64 leave room for
    // bytes a block may need beyond its rows. For 10 granted rows the limit is 704 bytes: 21 rows
    // (1344) are refused, 10 rows (640) fit. The single-row case, with a limit of 128, gives eight
    // blocks only if a request for two rows asks for more than their bare 128 bytes.
    ScopedBlockLimit limit(size_t(c.blockRowsGranted) * 16 * sizeof(float) + 64);
    RowMajorMatrixFP32 m;
    ASSERT_TRUE(m.Allocate(c.rows, 10));
    EXPECT_EQ(m.BlockCount(), c.blocks);
    // Checks alignment, zeroing and the shared padding row across block borders, where the next
    // row no longer follows from the previous address plus the stride.
    ExpectPaddedLayout(m, c.rows, 10, 16);
  }
}

TEST(RowMajorMatrix, AllocationFailureLeavesNothingBehind) {
  ScopedLeakCheck leaks;
  {
    ScopedBlockLimit limit(0);  // not even one row
    RowMajorMatrixFP32 m;
    EXPECT_FALSE(m.Allocate(5, 3));
    // Integer halving goes 6, 3, 1 and stops there, since a block of one row cannot be split
    // further.
    EXPECT_EQ(g_blockRequests, 3);  // 6 rows (padding row included), then 3, then 1
    EXPECT_FALSE(m.IsAllocated());
    EXPECT_EQ(m.BlockCount(), 0u);
    EXPECT_EQ(m.RowTableCount(), 0u);
  }
  {
    // The first host allocation is the row table.
    ScopedAllocationFailure fail(1);
    RowMajorMatrixFP64 m;
    EXPECT_FALSE(m.Allocate(4, 4));
    EXPECT_FALSE(m.IsAllocated());
  }
  {
    // The packed instance takes one block and has no fallback.
    ScopedAllocationFailure fail(3);
    RowMajorMatrixFP64Packed m;
    EXPECT_FALSE(m.Allocate(4, 4));
    EXPECT_FALSE(m.IsAllocated());
  }
}

// The refusal has to come from the dimension check itself, before the row table or a block is
// requested.
TEST(RowMajorMatrix, DimensionsBeyondTheSupportedRangeAreRefusedWithoutRequests) {
  ScopedLeakCheck leaks;
  const struct {
    uint32_t rows, columns;
  } cases[] = {
      {0xFFFFFFFFu, 0xFFFFFFFFu},  // products that would wrap in 32 or 64 bits
      {65536, 16384},              // exactly 4 GiB of rows
      {1, 0xFFFFFFFFu},            // one row wider than the range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
    // This limit grants any size, so a failed Allocate cannot be put down to the block allocator.
    ScopedBlockLimit limit(~size_t(0));
    VxMemTest_ResetPeak();
    RowMajorMatrixFP32 m;
    EXPECT_FALSE(m.Allocate(c.rows, c.columns));
    EXPECT_EQ(g_blockRequests, 0);
    // The block counter does not see the row table, which is allocated outside the block hook. The
    // host allocation count covers that one too.
    EXPECT_EQ(zorva_test::HostAllocationsSinceReset(), 0u);
    EXPECT_FALSE(m.IsAllocated());
  }
}

// Growing the vector relocates matrices that own storage, so contents and row tables must survive
// the move and no block may be freed twice or lost.
TEST(RowMajorMatrix, MovesTransferOwnership) {
  ScopedLeakCheck leaks;
  mlVector<RowMajorMatrixFP32> v;
  for (uint32_t i = 0; i < 9; ++i) {  // several regrowths
    v.EmplaceBack();
    ASSERT_TRUE(v.Back().Allocate(i + 1, 3));
    // Matrix i has i + 1 rows, so row i is its last one. The mark therefore sits at a different
    // place in each matrix.
    v.Back().At(i, 2) = float(i);
  }
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(v[i].At(i, 2), float(i));
    // The mark is cleared because the layout check that follows expects every element to be zero.
    v[i].At(i, 2) = 0;
    ExpectPaddedLayout(v[i], i + 1, 3, 16);
  }
  RowMajorMatrixFP32 taken(std::move(v[4]));
  // Reading the moved-from matrix is deliberate: a move must leave its source unallocated, not
  // merely valid.
  EXPECT_FALSE(v[4].IsAllocated());
  EXPECT_EQ(taken.Rows(), 5u);
  RowMajorMatrixFP32 assigned;
  // The target owns storage of its own before the assignment, so move assignment has to release
  // that as well as take over the new one.
  ASSERT_TRUE(assigned.Allocate(2, 2));
  assigned = std::move(taken);
  EXPECT_EQ(assigned.Rows(), 5u);
  EXPECT_FALSE(taken.IsAllocated());
}

TEST(RowMajorMatrix, CompareWithTolerance) {
  RowMajorMatrixFP64 a, b;
  ASSERT_TRUE(a.Allocate(2, 2));
  ASSERT_TRUE(b.Allocate(2, 2));
  a.At(0, 0) = 1.0;
  // The difference of 0.00005 lies inside the tolerance of 0.0001; the 0.001 tried next lies
  // outside.
  b.At(0, 0) = 1.00005;
  EXPECT_TRUE(a.CompareWithTolerance(b, 1e-4));
  b.At(0, 0) = 1.001;
  EXPECT_FALSE(a.CompareWithTolerance(b, 1e-4));
  // Makes this element equal again, so the NaN at (1, 1) is the only difference left. Every
  // ordered comparison with NaN is false, so a test of the form "difference > tolerance" would
  // overlook it.
  b.At(0, 0) = 1.0;
  b.At(1, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(a.CompareWithTolerance(b, 1e-4)) << "a NaN difference is a mismatch";

  // With a callback that goes on, every mismatch is visited in order.
  static std::vector<std::pair<uint32_t, uint32_t>> seen;
  // The list is static so that the callbacks can reach it without a capture. It therefore outlives
  // a run of the test and must be emptied before each use.
  seen.clear();
  // Together with the NaN still at (1, 1) this makes three mismatches, while (0, 1) stays equal.
  // The expected order is row by row.
  b.At(0, 0) = 2.0;
  b.At(1, 0) = -3.0;
  auto goOn = [](const RowMajorMatrixFP64&, const RowMajorMatrixFP64&, double, double, uint32_t r, uint32_t c) {
    seen.emplace_back(r, c);
    return true;
  };
  // The callback's return value only decides whether the scan continues. The result is false even
  // though the callback returned true each time.
  EXPECT_FALSE(a.CompareWithTolerance(b, 1e-4, goOn));
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {1, 1}}));
  seen.clear();
  auto stop = [](const RowMajorMatrixFP64&, const RowMajorMatrixFP64&, double, double, uint32_t r, uint32_t c) {
    seen.emplace_back(r, c);
    return false;
  };
  // A callback that returns false ends the scan, so only the first of the three mismatches is
  // recorded.
  EXPECT_FALSE(a.CompareWithTolerance(b, 1e-4, stop));
  EXPECT_EQ(seen.size(), 1u);

  RowMajorMatrixFP64 other, emptyA, emptyB;
  ASSERT_TRUE(other.Allocate(2, 3));
  // Different shapes never match, whereas two unallocated matrices count as equal.
  EXPECT_FALSE(a.CompareWithTolerance(other, 1e-4));
  EXPECT_TRUE(emptyA.CompareWithTolerance(emptyB, 1e-4));
}

TEST(RowMajorMatrix, ElementOperations) {
  RowMajorMatrixFP64 a, b, wrong;
  ASSERT_TRUE(a.Allocate(2, 3));
  ASSERT_TRUE(b.Allocate(2, 3));
  ASSERT_TRUE(wrong.Allocate(3, 2));
  // The matrix is not square: the diagonal ends with the shorter dimension, so column 2 stays
  // zero.
  a.SetDiagonal(1.0);
  const double identity[2][3] = {{1, 0, 0}, {0, 1, 0}};
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(a.At(i, j), identity[i][j]);
  }
  for (uint32_t i = 0; i < 2; ++i) {
    // b holds 10 * i + j, so (1, 1) is 11 and (1, 2) is 12. Adding b to the identity gives 12 at
    // (1, 1), subtracting it gives 1 again, and squaring gives 144 at (1, 2). All of these are
    // exact in double.
    for (uint32_t j = 0; j < 3; ++j) b.At(i, j) = 10.0 * i + j;
  }
  ASSERT_TRUE(a.Add(b));
  EXPECT_EQ(a.At(1, 1), 12.0);
  ASSERT_TRUE(a.Subtract(b));
  EXPECT_EQ(a.At(1, 1), 1.0);
  ASSERT_TRUE(b.MultiplyElementwise(b, b));  // output may be this matrix
  EXPECT_EQ(b.At(1, 2), 144.0);
  EXPECT_FALSE(a.Add(wrong));
  EXPECT_FALSE(a.Subtract(wrong));
  EXPECT_FALSE(a.MultiplyElementwise(b, wrong));
  EXPECT_EQ(a.At(1, 1), 1.0) << "refused operations change nothing";
  // Only the diagonal is written here. The rest is zero because the Subtract above undid the Add
  // exactly.
  a.SetDiagonal(0.0);
  for (uint32_t i = 0; i < 2; ++i) {
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(a.At(i, j), 0.0);
  }

  RowMajorMatrixFP64 r;
  ASSERT_TRUE(r.Allocate(3, 40));
  // The range is half open: -2 may occur, 3 may not.
  r.Randomize(-2.0, 3.0);
  std::set<double> distinct;
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 40; ++j) {
      EXPECT_GE(r.At(i, j), -2.0);
      EXPECT_LT(r.At(i, j), 3.0);
      distinct.insert(r.At(i, j));
    }
    for (uint32_t j = 40; j < r.RowStride(); ++j) EXPECT_EQ(r.Row(i)[j], 0.0) << "padding stays zero";
  }
  // 120 elements are drawn; asking for more than 100 different values rules out a constant or a
  // repeated row but tolerates a few coincidences.
  EXPECT_GT(distinct.size(), 100u);
}

TEST(RowMajorMatrix, CopyFromRowPointers) {
  RowMajorMatrixFP64Packed m;
  ASSERT_TRUE(m.Allocate(2, 3));
  const double r0[] = {1, 2, 3}, r1[] = {4, 5, 6};
  const double* rows[] = {r0, r1};
  EXPECT_FALSE(m.CopyFromRowPointers(nullptr, 2, 3));
  // The given shape must equal the matrix's own. A smaller one is refused, not copied in part.
  EXPECT_FALSE(m.CopyFromRowPointers(rows, 2, 2));
  ASSERT_TRUE(m.CopyFromRowPointers(rows, 2, 3));
  EXPECT_EQ(m.At(1, 2), 6.0);
  // The broken table starts with r1, so a 4 at (0, 0) can only come from this call; the earlier
  // copy left a 1 there. A failed copy can thus leave the matrix partly overwritten.
  const double* broken[] = {r1, nullptr};
  EXPECT_FALSE(m.CopyFromRowPointers(broken, 2, 3));
  EXPECT_EQ(m.At(0, 0), 4.0) << "rows before the null one are copied";
}

// ---- tree form -------------------------------------------------------------------

template <typename M>
void FillPattern(M& m) {
  // Most of these values, such as -1/3 at (0, 0), have no exact binary form, so a round trip
  // through shortened decimal text or a narrower type would change their bits.
  for (uint32_t i = 0; i < m.Rows(); ++i) {
    for (uint32_t j = 0; j < m.Columns(); ++j) m.At(i, j) = static_cast<typename M::Element>(0.1 * i - 1.0 / (j + 3));
  }
}

template <typename M>
void ExpectSameElements(const M& a, const M& b) {
  ASSERT_EQ(a.Rows(), b.Rows());
  ASSERT_EQ(a.Columns(), b.Columns());
  for (uint32_t i = 0; i < a.Rows(); ++i) {
    // Compares bits rather than values, so even 0.0 and -0.0 would differ. Only the logical
    // columns are covered, not the padding.
    ASSERT_EQ(std::memcmp(a.Row(i), b.Row(i), sizeof(typename M::Element) * a.Columns()), 0) << "row " << i;
  }
}

template <typename M>
class MatrixTreeForm : public testing::Test {};
// Both padded instances run through the tests below; the packed one has a test of its own at the
// end.
typedef testing::Types<RowMajorMatrixFP32, RowMajorMatrixFP64> PaddedTypes;
TYPED_TEST_SUITE(MatrixTreeForm, PaddedTypes);

TYPED_TEST(MatrixTreeForm, WriteThenReadReproducesTheElementsInEitherForm) {
  ScopedLeakCheck leaks;
  TypeParam m;
  ASSERT_TRUE(m.Allocate(5, 7));
  FillPattern(m);
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "rows");
    mlParameterTree tree("WeightMatrix");
    ASSERT_EQ(flat ? m.WriteFlatArrayToParameterTree(tree) : m.WriteToParameterTree(tree, true), ZORVA_OK);
    EXPECT_STREQ(tree.GetString("type"), TypeParam::TypeText());
    EXPECT_EQ(tree.GetValue_int64("rows", 0, nullptr), 5);
    EXPECT_EQ(tree.GetValue_int64("columns", 0, nullptr), 7);
    // The two forms exclude each other: flat data comes without row subtrees and the reverse. Row
    // names count from 1, so Row5 is the last of five rows.
    EXPECT_EQ(tree.FindParameter("flatdata") != nullptr, flat);
    EXPECT_EQ(tree.FindSubtree("Row5") != nullptr, !flat);
    TypeParam back;
    ASSERT_EQ(back.ReadFromParameterTree(tree), ZORVA_OK);
    ExpectSameElements(m, back);
    // The written values are copies: changing the matrix leaves the tree.
    if (!flat) {
      m.At(0, 0) = 42;
      TypeParam again;
      ASSERT_EQ(again.ReadFromParameterTree(tree), ZORVA_OK);
      EXPECT_NE(again.At(0, 0), m.At(0, 0));
      // Puts the pattern back, so the flat pass starts from the same matrix as the row pass.
      FillPattern(m);
    }
  }
}

TYPED_TEST(MatrixTreeForm, ReadRefusesMalformedNodes) {
  typedef typename TypeParam::Element T;
  const int32_t ownType = sizeof(T) == 4 ? PARAM_TYPE_FP32 : PARAM_TYPE_FP64;
  const int32_t otherType = sizeof(T) == 4 ? PARAM_TYPE_FP64 : PARAM_TYPE_FP32;
  const char* otherText = sizeof(T) == 4 ? "fp64" : "fp32";
  const double rowValues[3] = {1, 2, 3};
  // A valid two-row node in row form, then one defect each.
  auto base = [](mlParameterTree& t, const char* type, int64_t rows, int64_t columns) {
    t.AddParameter(mlParameter("type", type), PARAM_ADD_OVERWRITE);
    mlParameter r("rows"), c("columns");
    r.SetValue_int64(rows);
    c.SetValue_int64(columns);
    t.AddParameter(r, PARAM_ADD_OVERWRITE);
    t.AddParameter(c, PARAM_ADD_OVERWRITE);
  };
  // Adds one row subtree with the first n of the three values, so n must not exceed 3. The values
  // are converted to float first when the row is to hold fp32 data.
  auto addRow = [&](mlParameterTree& t, const char* name, int32_t type, uint64_t n) {
    std::vector<float> f(rowValues, rowValues + 3);
    const void* values = type == PARAM_TYPE_FP32 ? static_cast<const void*>(f.data()) : rowValues;
    t.AddSubtree(name)->AddArrayParameter("vals", values, type, n, PARAM_ADD_OVERWRITE);
  };
  // One node to read: build fills an empty tree, and expected is the code that
  // ReadFromParameterTree must return for it.
  struct Built {
    const char* name;
    mlReturnCode expected;
    std::function<void(mlParameterTree&)> build;
  };
  const std::vector<Built> cases = {
      {"valid", ZORVA_OK,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         addRow(t, "Row1", ownType, 3);
         addRow(t, "Row2", ownType, 3);
       }},
      {"type in upper case", ZORVA_OK,
       [&](mlParameterTree& t) {
         // The type text is matched without regard to case.
         base(t, sizeof(T) == 4 ? "FP32" : "FP64", 2, 3);
         addRow(t, "Row1", ownType, 3);
         addRow(t, "Row2", ownType, 3);
       }},
      {"other type text", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) {
         base(t, otherText, 2, 3);
         addRow(t, "Row1", ownType, 3);
         addRow(t, "Row2", ownType, 3);
       }},
      {"no type", ZORVA_ERROR_CURRUPTED_DATA, [&](mlParameterTree& t) { base(t, "", 2, 3); }},
      {"rows as a string", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         // Replaces the integer parameter with a text one. A numeric string is not accepted as a
         // row count.
         t.AddParameter(mlParameter("rows", "2"), PARAM_ADD_OVERWRITE);
       }},
      {"rows 0", ZORVA_ERROR_CURRUPTED_DATA, [&](mlParameterTree& t) { base(t, TypeParam::TypeText(), 0, 3); }},
      {"columns negative", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) { base(t, TypeParam::TypeText(), 2, -3); }},
      {"rows beyond 32 bits", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) { base(t, TypeParam::TypeText(), 0x100000002ll, 3); }},
      {"rows beyond the supported range, not stored", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) { base(t, TypeParam::TypeText(), 0xFFFFFFFFll, 0xFFFFFFFFll); }},
      {"flat data of the wrong length and no rows", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         // A 2 x 3 matrix needs 6 flat elements and this array has 3. Without row subtrees to fall
         // back on, the read fails.
         t.AddArrayParameter("flatdata", rowValues, PARAM_TYPE_FP64, 3, PARAM_ADD_OVERWRITE);
       }},
      {"flat data of the wrong length falls back to rows", ZORVA_OK,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         t.AddArrayParameter("flatdata", rowValues, PARAM_TYPE_FP64, 3, PARAM_ADD_OVERWRITE);
         addRow(t, "Row1", ownType, 3);
         addRow(t, "Row2", ownType, 3);
       }},
      {"second row missing", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         addRow(t, "Row1", ownType, 3);
       }},
      {"row one element short", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         addRow(t, "Row1", ownType, 3);
         addRow(t, "Row2", ownType, 2);
       }},
      {"row of the other element type", ZORVA_ERROR_CURRUPTED_DATA,
       [&](mlParameterTree& t) {
         base(t, TypeParam::TypeText(), 2, 3);
         addRow(t, "Row1", ownType, 3);
         addRow(t, "Row2", otherType, 3);
       }},
  };
  for (const Built& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLeakCheck leaks;
    LogCapture log;
    mlParameterTree tree("WeightMatrix");
    c.build(tree);
    TypeParam m;
    EXPECT_EQ(m.ReadFromParameterTree(tree), c.expected);
    if (c.expected == ZORVA_OK) {
      EXPECT_TRUE(log.Entries().empty());
      EXPECT_EQ(m.At(1, 2), T(3));
    } else {
      // A refusal must log exactly one entry carrying the returned code, so the error is not
      // reported again at an outer level. The function name is searched for a part only, since its
      // class prefix depends on the element type.
      ASSERT_EQ(log.Entries().size(), 1u);
      EXPECT_EQ(log.Entries()[0].code, c.expected);
      EXPECT_EQ(log.Entries()[0].message, "");
      EXPECT_NE(log.Entries()[0].function.find("::ReadFromParameterTree"), std::string::npos);
    }
  }
}

// Declared dimensions are backed by the node before anything is allocated
// from them: a node of one row that declares a million takes no memory and
// leaves the matrix as it was.
TYPED_TEST(MatrixTreeForm, DeclaredRowsTheNodeDoesNotHoldTakeNoMemory) {
  typedef typename TypeParam::Element T;
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("WeightMatrix");
  tree.AddParameter(mlParameter("type", TypeParam::TypeText()), PARAM_ADD_OVERWRITE);
  mlParameter rows("rows"), columns("columns");
  rows.SetValue_int64(1 << 20);
  columns.SetValue_int64(3);
  tree.AddParameter(rows, PARAM_ADD_OVERWRITE);
  tree.AddParameter(columns, PARAM_ADD_OVERWRITE);
  const T values[3] = {1, 2, 3};
  tree.AddSubtree("Row1")->AddArrayParameter("vals", values, sizeof(T) == 4 ? PARAM_TYPE_FP32 : PARAM_TYPE_FP64, 3,
                                             PARAM_ADD_OVERWRITE);
  TypeParam m;
  // The matrix already holds data of another shape, so the checks further down can tell whether
  // the refused read touched it.
  ASSERT_TRUE(m.Allocate(2, 2));
  m.At(1, 1) = T(7);
  VxMemStatistics before, after;
  VxMemTest_GetStatistics(&before);
  VxMemTest_ResetPeak();
  uint32_t r = 0, c = 0;
  EXPECT_EQ(m.CheckParameterTree(tree, &r, &c), ZORVA_ERROR_CURRUPTED_DATA);
  EXPECT_EQ(m.ReadFromParameterTree(tree), ZORVA_ERROR_CURRUPTED_DATA);
  VxMemTest_GetStatistics(&after);
  // The bytes live before the calls are subtracted, so only what the two calls added at their peak
  // counts.
  EXPECT_LT(after.peakBytes - before.liveBytes, 1u << 20);  // the log's first block; the rows would take 64 MB
  EXPECT_EQ(m.Rows(), 2u);
  EXPECT_EQ(m.At(1, 1), T(7));
  // Once every row is there, the check passes with the declared shape.
  rows.SetValue_int64(1);
  // The declaration is cut to the one row the node holds instead of adding rows. The matrix itself
  // is still 2 x 2, so the reported 1 x 3 comes from the tree.
  tree.AddParameter(rows, PARAM_ADD_OVERWRITE);
  EXPECT_EQ(m.CheckParameterTree(tree, &r, &c), ZORVA_OK);
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(c, 3u);
}

TEST(RowMajorMatrix, WriteRefusals) {
  LogCapture log;
  RowMajorMatrixFP32 empty, m;
  mlParameterTree tree("M");
  EXPECT_EQ(empty.WriteFlatArrayToParameterTree(tree), ZORVA_ERROR_WRONG_STATE_OR_MODE);
  ASSERT_TRUE(m.Allocate(1, 1));
  EXPECT_EQ(m._WriteBasicStructuralInfo("", tree), ZORVA_ERROR_INVALID_PARAMETERS);
  // A locked tree accepts no new parameters, so the write fails although the matrix itself is
  // valid.
  tree.Lock(true);
  EXPECT_EQ(m.WriteToParameterTree(tree, false), ZORVA_ERROR_INTERNAL_ALLOCATION);
  // One entry per refusal, in the order of the calls above: unallocated matrix, empty name, locked
  // tree.
  EXPECT_EQ(log.Summary(), (std::vector<std::string>{"0/16/", "0/13/", "0/15/"}));
  EXPECT_EQ(log.Entries()[0].function, "RowMajorMatrixFP32_Serializeable<16,64,2>::WriteFlatArrayToParameterTree");
}

TEST(RowMajorMatrix, PackedInstanceWritesBothForms) {
  RowMajorMatrixFP64Packed m;
  ASSERT_TRUE(m.Allocate(2, 2));
  m.At(1, 0) = 0.5;
  mlParameterTree rows("A"), flat("B");
  ASSERT_EQ(m.WriteToParameterTree(rows, false), ZORVA_OK);
  ASSERT_EQ(m.WriteFlatArrayToParameterTree(flat), ZORVA_OK);
  EXPECT_STREQ(rows.GetString("type"), "fp64");
  // Row2 is matrix row 1, because the names count from 1, so its element 0 is the 0.5 written at
  // (1, 0).
  const mlParameter* row2 = rows.FindParameter("Row2/vals");
  ASSERT_NE(row2, nullptr);
  EXPECT_EQ(static_cast<const double*>(row2->GetDataPointer(PARAM_TYPE_FP64, 2))[0], 0.5);
  const mlParameter* data = flat.FindParameter("flatdata");
  ASSERT_NE(data, nullptr);
  // In the flat array, element (1, 0) of a matrix with two columns lies at index 1 * 2 + 0 = 2.
  EXPECT_EQ(static_cast<const double*>(data->GetDataPointer(PARAM_TYPE_FP64, 4))[2], 0.5);
}

}  // namespace

// row_major_matrix.cpp - allocation, element operations and tree form of the row-major matrices.
#include "zorva_core/mlp/row_major_matrix.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/random_numbers.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"

namespace zorva {
namespace {

// Gives the row-major matrices their storage, element operations and parameter-tree form. Allocate
// builds a table of row pointers over one or more zeroed blocks, and the element operations reach
// their data only through that table, so they stay within the logical columns and leave the
// padding alone. Reading a tree runs CheckParameterTree first, then Allocate, then copies each
// row; the writers emit type and dimensions before the values. Failure paths in Allocate go
// through _Release, which puts a matrix back into its unallocated state. The block allocator is
// one process-wide pointer shared by the padded instances.
void* DefaultBlockAllocator(size_t bytes) { return HostAllocate(bytes); }

// Used for the row blocks of padded matrices only; pointer tables, block lists and the packed
// instance call HostAllocate directly. It is a plain global, so exchange it only while no other
// thread is allocating a matrix.
MatrixBlockAllocator g_blockAllocator = &DefaultBlockAllocator;

// The class admits only float and double, so whatever is not float is double. Writers and readers
// both take the element code from here, which keeps stored arrays and later lookups in agreement.
template <typename T>
constexpr int32_t ParameterTypeOf() {
  return std::is_same<T, float>::value ? PARAM_TYPE_FP32 : PARAM_TYPE_FP64;
}

}  // namespace

MatrixBlockAllocator SetMatrixBlockAllocatorForTesting(MatrixBlockAllocator allocator) {
  MatrixBlockAllocator previous = g_blockAllocator;
  // Null selects the default rather than being stored, so Allocate can call the pointer without a
  // test. An installed function must return memory that HostFree accepts, because _Release frees
  // every block that way.
  g_blockAllocator = allocator != nullptr ? allocator : &DefaultBlockAllocator;
  return previous;
}

}  // namespace zorva

// Rounds up to whole 64-byte lines, 16 floats or 8 doubles: 17 float columns give (17 + 15) / 16 *
// 16 = 32. In the packed instance the line is one element and the stride equals the columns.
// Rounding can pass the 32-bit limit even when the columns fit, as with 0xFFFFFFFF floats; the 0
// returned then makes Allocate refuse.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
uint64_t RowMajorMatrix<T, M, A, S>::StrideFor(uint64_t columns) {
  constexpr uint64_t line = A == 64 ? 64 / sizeof(T) : 1;
  const uint64_t stride = (columns + line - 1) / line * line;
  return stride > 0xFFFFFFFFull ? 0 : stride;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
RowMajorMatrix<T, M, A, S>::RowMajorMatrix() noexcept
    : allocated_(0),
      table_(nullptr),
      tableCount_(0),
      blocks_(nullptr),
      blockCount_(0),
      rows_(0),
      columns_(0),
      stride_(0) {}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
RowMajorMatrix<T, M, A, S>::~RowMajorMatrix() {
  _Release();
}

// Takes over the heap storage as it stands, so row pointers obtained earlier stay valid and now
// belong to the new matrix. The source must be cleared completely, since its destructor still runs
// _Release.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
RowMajorMatrix<T, M, A, S>::RowMajorMatrix(RowMajorMatrix&& other) noexcept
    : allocated_(other.allocated_),
      table_(other.table_),
      tableCount_(other.tableCount_),
      blocks_(other.blocks_),
      blockCount_(other.blockCount_),
      rows_(other.rows_),
      columns_(other.columns_),
      stride_(other.stride_) {
  other.allocated_ = 0;
  other.table_ = nullptr;
  other.tableCount_ = 0;
  other.blocks_ = nullptr;
  other.blockCount_ = 0;
  other.rows_ = other.columns_ = other.stride_ = 0;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
RowMajorMatrix<T, M, A, S>& RowMajorMatrix<T, M, A, S>::operator=(RowMajorMatrix&& other) noexcept {
  // Without this test a self-move would release the very storage it is meant to keep.
  if (this != &other) {
    // Leaves every field of this matrix at zero or null, so the swaps below hand the source an
    // empty state and its destructor has no blocks left to free.
    _Release();
    std::swap(allocated_, other.allocated_);
    std::swap(table_, other.table_);
    std::swap(tableCount_, other.tableCount_);
    std::swap(blocks_, other.blocks_);
    std::swap(blockCount_, other.blockCount_);
    std::swap(rows_, other.rows_);
    std::swap(columns_, other.columns_);
    std::swap(stride_, other.stride_);
  }
  return *this;
}

// Frees the blocks before the list that names them. It also serves a half-finished Allocate:
// blockCount_ counts only granted blocks, so the loop never reads an unfilled list entry.
// Resetting the fields makes a repeated call harmless to the blocks already freed.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
void RowMajorMatrix<T, M, A, S>::_Release() {
  for (uint64_t b = 0; b < blockCount_; ++b) zorva::HostFree(blocks_[b]);
  zorva::HostFree(blocks_);
  zorva::HostFree(table_);
  allocated_ = 0;
  table_ = nullptr;
  tableCount_ = 0;
  blocks_ = nullptr;
  blockCount_ = 0;
  rows_ = columns_ = stride_ = 0;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
void RowMajorMatrix<T, M, A, S>::Deallocate() {
  _Release();
}

// Works in three stages: sizes are computed and checked, the pointer table and block list are
// obtained, then rows are placed block by block. The dimension fields are set only at the end, so
// a failure at any stage leaves an unallocated matrix.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
bool RowMajorMatrix<T, M, A, S>::Allocate(uint32_t rows, uint32_t columns) {
  if (rows == 0 || columns == 0) return false;
  if (allocated_ != 0) {
    if (rows == rows_ && columns == columns_) return true;
    // The old contents go before the new sizes are checked, so a refused resize also loses the
    // previous matrix.
    _Release();
  }
  // Entries missing to the next multiple of M. For 17 rows and M = 16 this is 15, giving a table
  // of 32 entries; the outer modulo turns the result into 0 when rows is already a multiple.
  const uint64_t padding = (M - rows % M) % M;
  const uint64_t tableCount = uint64_t(rows) + padding;
  // One extra row of storage serves all padding entries together: 17 rows place 18, not 32. With
  // no padding there is no extra row.
  const uint64_t toPlace = uint64_t(rows) + (padding > 0 ? 1 : 0);
  const uint64_t stride = StrideFor(columns);
  const uint64_t rowBytes = stride * sizeof(T);
  // Both factors are below 2^33, so the product cannot wrap; it is checked
  // against the supported range before anything is requested.
  if (stride == 0 || toPlace * rowBytes > kMaxStorageBytes) return false;

  table_ = static_cast<T**>(zorva::HostAllocate(tableCount * sizeof(T*)));
  // At most one block per row, so the block list never has to grow.
  blocks_ = static_cast<void**>(zorva::HostAllocate((S == 2 ? toPlace : 1) * sizeof(void*)));
  if (table_ == nullptr || blocks_ == nullptr) {
    _Release();
    return false;
  }
  // Clears the pointer table itself; the element storage is cleared block by block below.
  std::memset(static_cast<void*>(table_), 0, tableCount * sizeof(T*));

  uint64_t placed = 0;
  // The first attempt asks for everything in one block. After a refusal the smaller size is kept
  // for all later blocks and never raised again: 18 rows refused once become two blocks of 9.
  uint64_t blockRows = toPlace;
  while (placed < toPlace) {
    // A padded block gets 64 bytes more, so its start can be rounded up to a
    // 64-byte boundary.
    const uint64_t bytes = blockRows * rowBytes + (A == 64 ? 64 : 0);
    void* raw = A == 64 ? zorva::g_blockAllocator(bytes) : zorva::HostAllocate(bytes);
    if (raw == nullptr) {
      // The one-block strategy has nothing to fall back on, and a single row cannot be halved.
      // _Release then returns the blocks granted so far.
      if (S == 1 || blockRows == 1) {
        _Release();
        return false;
      }
      blockRows = blockRows / 2;
      continue;
    }
    // Zeroes the whole block, including padding columns and the shared padding row. The kernels
    // read whole lines, so nonzero padding would enter their products.
    std::memset(raw, 0, bytes);
    // The raw pointer is recorded, not the aligned start, because HostFree needs the address the
    // allocator returned. Recording it at once lets a later failure free it.
    blocks_[blockCount_++] = raw;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // Moves up to the next multiple of 64, skipping at most 63 bytes, which the 64 extra bytes
    // cover. A start ending in 0x10 moves to 0x40; an aligned one stays.
    if (A == 64) start = (start + 63) & ~static_cast<uintptr_t>(63);
    T* first = reinterpret_cast<T*>(start);
    // The last block may have room for more rows than remain: 5 rows in blocks of 2 use only one
    // row of the third block.
    const uint64_t take = blockRows < toPlace - placed ? blockRows : toPlace - placed;
    for (uint64_t k = 0; k < take; ++k) table_[placed + k] = first + k * stride;
    placed += take;
  }
  // Entry `rows` already points at the placed zero row; the remaining padding entries become
  // aliases of it. With 17 rows, entries 18 to 31 all equal entry 17, so writing through any of
  // them would show in all.
  for (uint64_t i = uint64_t(rows) + 1; i < tableCount; ++i) table_[i] = table_[rows];

  tableCount_ = tableCount;
  rows_ = rows;
  columns_ = columns;
  stride_ = static_cast<uint32_t>(stride);
  allocated_ = 1;
  return true;
}

// The bound is strict: with a tolerance of 0 even identical matrices mismatch. Two equal
// infinities differ by NaN and therefore mismatch as well.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
bool RowMajorMatrix<T, M, A, S>::CompareWithTolerance(const RowMajorMatrix& other, double tolerance,
                                                      MismatchCallback callback) const {
  if (rows_ != other.rows_ || columns_ != other.columns_) return false;
  bool equal = true;
  for (uint32_t i = 0; i < rows_; ++i) {
    const T* a = table_[i];
    const T* b = other.table_[i];
    for (uint32_t j = 0; j < columns_; ++j) {
      const T diff = a[j] - b[j];
      const double d = std::fabs(static_cast<double>(diff));
      // Written so that a NaN difference counts as a mismatch.
      if (d < tolerance) continue;
      equal = false;
      if (callback == nullptr) return false;
      // A callback that returns true only continues the scan; the result stays false once a
      // mismatch has been seen.
      if (!callback(*this, other, tolerance, d, i, j)) return false;
    }
  }
  return equal;
}

// Fills row by row rather than in one run, because rows may lie in different blocks and the
// padding columns between them must stay zero.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
void RowMajorMatrix<T, M, A, S>::Randomize(double minimum, double maximum) {
  if (columns_ == 0) return;
  for (uint32_t i = 0; i < rows_; ++i) {
    if constexpr (std::is_same<T, float>::value) {
      RandomFillUniform(table_[i], columns_, static_cast<float>(minimum), static_cast<float>(maximum));
    } else {
      RandomFillUniform(table_[i], columns_, minimum, maximum);
    }
  }
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
bool RowMajorMatrix<T, M, A, S>::Add(const RowMajorMatrix& other) {
  if (rows_ != other.rows_ || columns_ != other.columns_) return false;
  for (uint32_t i = 0; i < rows_; ++i) {
    for (uint32_t j = 0; j < columns_; ++j) table_[i][j] = table_[i][j] + other.table_[i][j];
  }
  return true;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
bool RowMajorMatrix<T, M, A, S>::Subtract(const RowMajorMatrix& other) {
  if (rows_ != other.rows_ || columns_ != other.columns_) return false;
  for (uint32_t i = 0; i < rows_; ++i) {
    for (uint32_t j = 0; j < columns_; ++j) table_[i][j] = table_[i][j] - other.table_[i][j];
  }
  return true;
}

// Each output element depends only on the two inputs at the same position, so output may be either
// operand.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
bool RowMajorMatrix<T, M, A, S>::MultiplyElementwise(const RowMajorMatrix& other, RowMajorMatrix& output) const {
  if (rows_ != other.rows_ || columns_ != other.columns_ || rows_ != output.rows_ || columns_ != output.columns_) {
    return false;
  }
  for (uint32_t i = 0; i < rows_; ++i) {
    for (uint32_t j = 0; j < columns_; ++j) output.table_[i][j] = other.table_[i][j] * table_[i][j];
  }
  return true;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
void RowMajorMatrix<T, M, A, S>::SetDiagonal(double value) {
  for (uint32_t i = 0; i < rows_; ++i) {
    for (uint32_t j = 0; j < columns_; ++j) table_[i][j] = T(0);
  }
  // The clearing loop has already produced the result for 0. A NaN does not compare equal to 0 and
  // is written to the diagonal.
  if (value == 0) return;
  const uint32_t n = rows_ < columns_ ? rows_ : columns_;
  for (uint32_t i = 0; i < n; ++i) table_[i][i] = static_cast<T>(value);
}

// Never allocates: the matrix must already have exactly these dimensions. The source rows must not
// overlap this matrix's rows, since memcpy requires separate ranges.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
bool RowMajorMatrix<T, M, A, S>::CopyFromRowPointers(const T* const* source, uint32_t rows, uint32_t columns) {
  if (source == nullptr || rows != rows_ || columns != columns_) return false;
  for (uint32_t i = 0; i < rows; ++i) {
    if (source[i] == nullptr) return false;
    std::memcpy(table_[i], source[i], sizeof(T) * columns);
  }
  return true;
}

// ---- tree form -------------------------------------------------------------------

template <typename T, uint32_t M, uint32_t A, uint32_t S>
const char* RowMajorMatrix<T, M, A, S>::TypeText() {
  return std::is_same<T, float>::value ? "fp32" : "fp64";
}

// The returned text is overwritten by the next call on the same thread, so use it at once. The
// longest name formed here takes 73 bytes with its terminator; check the buffer size before
// logging under a longer operation name.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
const char* RowMajorMatrix<T, M, A, S>::_LogName(const char* operation) {
  // The operation's qualified name, formed in the logging thread's own
  // buffer only on the (rare) error paths. The message buffer is not used
  // for this because the log call formats the message into it.
  static thread_local char name[80];
  const char* prefix = A == 1                          ? "RowMajorMatrix<double,1,1,1>"
                       : std::is_same<T, float>::value ? "RowMajorMatrixFP32_Serializeable<16,64,2>"
                                                       : "RowMajorMatrixFP64_Serializeable<8,64,2>";
  zorva::FormatText(name, sizeof(name), "%s::%s", prefix, operation);
  return name;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
mlReturnCode RowMajorMatrix<T, M, A, S>::_WriteBasicStructuralInfo(const char* typeText, mlParameterTree& node) const {
  if (typeText == nullptr || typeText[0] == '\0') {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, _LogName("_WriteBasicStructuralInfo"), this);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlParameter rows("rows");
  // Stored as 64-bit integers, so a count above 2^31 - 1 does not turn negative.
  rows.SetValue_int64(rows_);
  mlParameter columns("columns");
  columns.SetValue_int64(columns_);
  if (node.AddParameter(mlParameter("type", typeText), PARAM_ADD_OVERWRITE) == nullptr ||
      node.AddParameter(rows, PARAM_ADD_OVERWRITE) == nullptr ||
      node.AddParameter(columns, PARAM_ADD_OVERWRITE) == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName("_WriteBasicStructuralInfo"), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// An empty matrix writes its header with zero dimensions and succeeds, but CheckParameterTree
// refuses such a node on reading. A failure partway leaves the entries already added in the node.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
mlReturnCode RowMajorMatrix<T, M, A, S>::WriteToParameterTree(mlParameterTree& node, bool byReference) const {
  // Row values are always copied: a tree that pointed into the matrix would
  // dangle as soon as the matrix changed or went away.
  (void)byReference;
  mlReturnCode rc = _WriteBasicStructuralInfo(TypeText(), node);
  if (rc != ZORVA_OK) return rc;
  for (uint32_t i = 0; i < rows_; ++i) {
    char name[64];
    zorva::FormatText(name, sizeof(name), "Row%u", i + 1);
    mlParameterTree* row = node.AddSubtree(name);
    if (row == nullptr || row->AddArrayParameter("vals", table_[i], zorva::ParameterTypeOf<T>(), columns_,
                                                 PARAM_ADD_OVERWRITE) == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName("WriteToParameterTree"), this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
  }
  return ZORVA_OK;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
mlReturnCode RowMajorMatrix<T, M, A, S>::WriteFlatArrayToParameterTree(mlParameterTree& node) const {
  const uint64_t count = uint64_t(rows_) * columns_;
  if (count == 0) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, _LogName("WriteFlatArrayToParameterTree"), this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  mlReturnCode rc = _WriteBasicStructuralInfo(TypeText(), node);
  if (rc != ZORVA_OK) return rc;
  // The parameter is added empty and its array is then filled in place, so the elements are copied
  // only once, straight from the rows.
  mlParameter* flat = node.AddParameter(mlParameter("flatdata"), PARAM_ADD_OVERWRITE);
  T* data = nullptr;
  if (flat != nullptr && flat->AllocateArray(zorva::ParameterTypeOf<T>(), count)) {
    data = static_cast<T*>(flat->GetDataPointer(zorva::ParameterTypeOf<T>(), count));
  }
  if (data == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName("WriteFlatArrayToParameterTree"), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Closes the gaps between rows, dropping padding and block boundaries: with 5 columns, row 2
  // starts at element 10 whatever the stride. The 64-bit index keeps the offset from wrapping.
  for (uint32_t i = 0; i < rows_; ++i) std::memcpy(data + uint64_t(i) * columns_, table_[i], sizeof(T) * columns_);
  return ZORVA_OK;
}

namespace {

// The data of "Row<i>/vals" of a row-form matrix node when it holds exactly
// `columns` elements of `type`, else null.
const void* StoredRow(const mlParameterTree& node, uint32_t i, int32_t type, uint32_t columns) {
  char path[80];
  zorva::FormatText(path, sizeof(path), "%s%u/%s", "Row", i + 1, "vals");
  const mlParameter* vals = node.FindParameter(path);
  return vals != nullptr ? vals->GetDataPointer(type, columns) : nullptr;
}

// The data of "flatdata" when it holds exactly rows x columns elements of
// `type`, else null (the reader then takes the row form).
const void* StoredFlatData(const mlParameterTree& node, int32_t type, uint32_t rows, uint32_t columns) {
  const mlParameter* flat = node.FindParameter("flatdata");
  return flat != nullptr ? flat->GetDataPointer(type, uint64_t(rows) * columns) : nullptr;
}

}  // namespace

// The output dimensions are written only on success. A "flatdata" of the wrong type or length is
// not an error by itself; the row form is then tried and decides.
template <typename T, uint32_t M, uint32_t A, uint32_t S>
mlReturnCode RowMajorMatrix<T, M, A, S>::CheckParameterTree(const mlParameterTree& node, uint32_t* rowsOut,
                                                            uint32_t* columnsOut) const {
  const char* type = node.GetString("type");
  if (type == nullptr || type[0] == '\0' || !StrEqualNoCase(type, TypeText())) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, _LogName("ReadFromParameterTree"), this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The found flags tell a missing entry from a stored one, as the default value 0 alone would
  // not.
  bool rowsFound = false, columnsFound = false;
  const int64_t rows = node.GetValue_int64("rows", 0, &rowsFound);
  const int64_t columns = node.GetValue_int64("columns", 0, &columnsFound);
  // Dimensions beyond 32 bits would wrap in the unsigned fields.
  if (!rowsFound || !columnsFound || rows <= 0 || columns <= 0 || rows > 0xFFFFFFFFll || columns > 0xFFFFFFFFll) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, _LogName("ReadFromParameterTree"), this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  const uint32_t r = static_cast<uint32_t>(rows);
  const uint32_t c = static_cast<uint32_t>(columns);
  constexpr int32_t kType = zorva::ParameterTypeOf<T>();
  if (StoredFlatData(node, kType, r, c) == nullptr) {
    // Every row, before anything is allocated from the declared count: a
    // small node must not claim a large matrix.
    for (uint32_t i = 0; i < r; ++i) {
      if (StoredRow(node, i, kType, c) == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, _LogName("ReadFromParameterTree"), this);
        return ZORVA_ERROR_CURRUPTED_DATA;
      }
    }
  }
  if (rowsOut != nullptr) *rowsOut = r;
  if (columnsOut != nullptr) *columnsOut = c;
  return ZORVA_OK;
}

template <typename T, uint32_t M, uint32_t A, uint32_t S>
mlReturnCode RowMajorMatrix<T, M, A, S>::ReadFromParameterTree(const mlParameterTree& node) {
  uint32_t r = 0, c = 0;
  const mlReturnCode rc = CheckParameterTree(node, &r, &c);
  if (rc != ZORVA_OK) return rc;
  // With unchanged dimensions the storage is reused and not zeroed again. That suffices, because
  // every logical element is overwritten below and the padding is not touched.
  if (!Allocate(r, c)) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, _LogName("ReadFromParameterTree"), this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  constexpr int32_t kType = zorva::ParameterTypeOf<T>();
  const T* flatData = static_cast<const T*>(StoredFlatData(node, kType, r, c));
  for (uint32_t i = 0; i < r; ++i) {
    // The same lookups succeeded in CheckParameterTree on this unchanged node, so the row pointer
    // needs no further null test.
    const T* row = flatData != nullptr ? flatData + uint64_t(i) * c : static_cast<const T*>(StoredRow(node, i, kType, c));
    std::memcpy(table_[i], row, sizeof(T) * c);
  }
  return ZORVA_OK;
}

// The member definitions live in this source file, so other sources can link only against the
// instances listed here. A new instance needs a line here and a matching extern declaration in the
// header.
template class RowMajorMatrix<float, 16, 64, 2>;
template class RowMajorMatrix<double, 8, 64, 2>;
template class RowMajorMatrix<double, 1, 1, 1>;

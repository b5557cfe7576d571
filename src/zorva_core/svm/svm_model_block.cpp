// svm_model_block.cpp - libsvm model records from malloc, support vectors in one block.
#include "zorva_core/svm/svm_model_block.h"

#include <cstdlib>
#include <cstring>

namespace SupportVectorMachine {
namespace {

// Gives a model the memory layout that libsvm's own release expects. Support vectors come either
// from dense rows or from a trained model whose lists still lie in the training problem; both
// routes measure the lists, allocate one block and only then write. Everything that can fail comes
// before the first change to the model, so a false result leaves it as it was.
template <typename T>
T* MallocArray(uint64_t n) {
  // Dividing avoids a wrapped product: with a 16-byte T, n = 2^60 would otherwise ask malloc for 0
  // bytes.
  if (n == 0 || n > ~uint64_t(0) / sizeof(T)) return nullptr;
  return static_cast<T*>(std::malloc(n * sizeof(T)));
}

template <typename T>
T* MallocCopyOf(const T* values, uint64_t n) {
  if (values == nullptr) return nullptr;
  T* copy = MallocArray<T>(n);
  if (copy != nullptr) std::memcpy(copy, values, n * sizeof(T));
  return copy;
}

}  // namespace

svm_model* AllocateSvmModel() { return static_cast<svm_model*>(std::calloc(1, sizeof(svm_model))); }

void ReleaseSvmModel(svm_model*& model) {
  if (model != nullptr) svm_free_and_destroy_model(&model);
  model = nullptr;
}

double* MallocCopy(const double* values, uint64_t n) { return MallocCopyOf(values, n); }
int* MallocCopy(const int* values, uint64_t n) { return MallocCopyOf(values, n); }

bool SetSupportVectorsFromRows(svm_model* model, const double* const* rowTable, uint32_t rows, uint32_t columns) {
  if (model == nullptr || model->SV != nullptr || rowTable == nullptr || rows == 0 || columns > 0x7FFFFFFFu) {
    return false;
  }
  // Rows {0, 2.5} and {1, 3} need 2 end nodes + 1 + 2 values = 5 nodes.
  uint64_t nodes = rows;  // one end node each
  for (uint32_t i = 0; i < rows; ++i) {
    for (uint32_t j = 0; j < columns; ++j) nodes += rowTable[i][j] != 0.0 ? 1 : 0;
  }
  svm_node** lists = MallocArray<svm_node*>(rows);
  svm_node* block = MallocArray<svm_node>(nodes);
  // free accepts null, so one branch covers either allocation failing.
  if (lists == nullptr || block == nullptr) {
    std::free(lists);
    std::free(block);
    return false;
  }
  svm_node* next = block;
  for (uint32_t i = 0; i < rows; ++i) {
    lists[i] = next;
    for (uint32_t j = 0; j < columns; ++j) {
      const double v = rowTable[i][j];
      // Must be the same test as in the count above, or the writes would run past the block.
      if (v != 0.0) *next++ = svm_node{static_cast<int>(j + 1), v};
    }
    *next++ = svm_node{-1, 0.0};
  }
  model->SV = lists;
  model->free_sv = 1;
  return true;
}

bool CopySupportVectorsToOwnBlock(svm_model* model, uint64_t maxNodes) {
  if (model == nullptr || model->l < 0) return false;
  // Without support vectors nothing points into the training rows.
  if (model->l == 0) {
    model->free_sv = 1;
    return true;
  }
  if (model->SV == nullptr) return false;
  const uint64_t l = static_cast<uint64_t>(model->l);
  uint64_t nodes = 0;
  for (uint64_t i = 0; i < l; ++i) {
    const svm_node* list = model->SV[i];
    if (list == nullptr) return false;
    uint64_t n = 0;
    while (n < maxNodes && list[n].index != -1) ++n;
    // The end node has to lie within the first maxNodes nodes: with maxNodes = 3, two values and
    // an end pass, three values do not.
    if (n == maxNodes) return false;
    nodes += n + 1;
  }
  svm_node* block = MallocArray<svm_node>(nodes);
  if (block == nullptr) return false;
  svm_node* next = block;
  for (uint64_t i = 0; i < l; ++i) {
    const svm_node* list = model->SV[i];
    // The old list pointer is already held in list, so the entry can be overwritten before its
    // nodes are copied.
    model->SV[i] = next;
    uint64_t n = 0;
    for (; list[n].index != -1; ++n) next[n] = list[n];
    next[n] = list[n];
    next += n + 1;
  }
  model->free_sv = 1;
  return true;
}

}  // namespace SupportVectorMachine

// svm_model_block.h - the libsvm model record the SVM engine owns, built the way libsvm releases it.
//
// libsvm frees a model with free() (svm_free_and_destroy_model): the record,
// SV, each sv_coef row and sv_coef, rho, probA, probB, label, nSV and
// sv_indices, and, when free_sv is 1, SV[0] as the one block that holds
// every support vector's node list. So everything here comes from malloc,
// the record is zeroed (fields the engine does not use stay null), and the
// node lists of a model always lie back to back in one block that starts at
// SV[0]. Nothing here logs; running out of memory is a false or null result.
#ifndef ZORVA_CORE_SVM_SVM_MODEL_BLOCK_H
#define ZORVA_CORE_SVM_SVM_MODEL_BLOCK_H

#include <libsvm/svm.h>

#include <cstdint>

namespace SupportVectorMachine {

// A zeroed model record from malloc, or null.
svm_model* AllocateSvmModel();
// Releases the model through libsvm and sets the pointer to null; null does
// nothing.
void ReleaseSvmModel(svm_model*& model);

// malloc'd copies of n values (n > 0), or null.
double* MallocCopy(const double* values, uint64_t n);
int* MallocCopy(const int* values, uint64_t n);

// Builds model->SV from `rows` dense rows of `columns` values (rowTable[i]
// is row i): one block of node lists (non-zero values, 1-based indices, end
// node -1) and free_sv = 1. The model must not hold support vectors yet.
// False when memory cannot be had or the sizes overflow (model unchanged).
bool SetSupportVectorsFromRows(svm_model* model, const double* const* rowTable, uint32_t rows, uint32_t columns);

// Moves a trained model's support vectors into a block of its own: libsvm's
// training leaves SV pointing into the training problem's rows, which their
// owner frees. Each list is copied up to and including its end node (at
// most maxNodes nodes: a longer list is refused), SV is re-pointed and
// free_sv becomes 1. False (model unchanged) when memory cannot be had or a
// list has no end within maxNodes.
bool CopySupportVectorsToOwnBlock(svm_model* model, uint64_t maxNodes);

}  // namespace SupportVectorMachine

#endif  // ZORVA_CORE_SVM_SVM_MODEL_BLOCK_H

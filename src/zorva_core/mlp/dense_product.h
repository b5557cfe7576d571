// dense_product.h - output = X * W^T, the dense layer's product, in four code paths.
//
// Every kernel has the form (output, weights W, input X) -> bool over the views
// of matrix_rows.h, whose layout contract every argument must meet:
//   output(i, j) = sum over k < X.numColumns of X(i, k) * W(j, k).
// Shapes: W.numColumns = X.numColumns, output.numRows = X.numRows and
// output.numColumns = W.numRows, else false and nothing is written. An X with
// no rows gives true at once. A null row table with rows to visit gives false.
// The output must not share rows with W or X. The vector forms load weight
// rows with aligned loads, so W's rows must start on 64-byte boundaries as
// the contract says; X and the output may be unaligned.
//
// The summation order of every output element is part of the contract; results
// are bit-identical to a scalar computation in that order (the FPU forms are
// that computation for the plain sequential order):
//   FPU    fp32/fp64: sum = 0; sum = sum + X(i,k)*W(j,k) for k in order.
//   vector forms: lane l of an accumulator collects, in order of k, the
//   products of the elements k with k mod V = l (V = lanes per vector), each
//   product rounded and then added (AVX, SSE3) or fused into the accumulator
//   with one rounding (FMA). The lanes are then reduced:
//   SSE3   fp32 V=4: (l0+l1)+(l2+l3)          G=4 weight rows per group
//   SSE3   fp64 V=2: l0+l1                    G=2
//   AVX    fp32 V=8: ((l0+l1)+(l2+l3)) + ((l4+l5)+(l6+l7))   G=8
//   FMA    fp32 V=8: as AVX, fused            G=8
//   AVX    fp64 V=4: (l0+l1)+(l2+l3)          G=4
//   FMA    fp64 V=4: as AVX, fused            G=4
// Vector forms read X and W rows up to whole vectors (zero padding, which must
// be +0: the padded products belong to the order; the fp32 FMA form folds
// them into one addition of +0 on short rows) and weight rows up to W.numRows
// rounded up to G (padding rows alias the zero row), and write each output row
// up to W.numRows rounded up to G: those extra output columns hold the
// products with the zero row (0, or NaN for a non-finite input) and are never
// results. The FPU forms read and write logical elements only. Which rows
// are computed first is not part of the contract; several input rows share
// each weight load.
//
// The kernels allocate nothing, take no lock and are safe to call concurrently
// on different outputs. The SSE3, AVX and FMA forms may only be called on a
// processor that has the extension (the FMA forms also use AVX2 encodings);
// choosing the path is the caller's business (CPU identification).
#ifndef ZORVA_CORE_MLP_DENSE_PRODUCT_H
#define ZORVA_CORE_MLP_DENSE_PRODUCT_H

#include <cstdint>

#include "zorva_core/mlp/matrix_rows.h"

namespace zorva {

// Code paths, numbered as the MLP engines store them.
enum MlpCodePath : uint32_t {
  kMlpCodePathFPU = 0,
  kMlpCodePathSSE3 = 1,
  kMlpCodePathAVX = 2,
  kMlpCodePathFMA = 3,
  kMlpCodePathCount = 4,
};

typedef bool (*DenseProductFP32)(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input);
typedef bool (*DenseProductFP64)(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input);

// FPU (scalar SSE2): baseline x86-64.
bool MultiplyTransposed(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input);
bool MultiplyTransposed(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input);
// SSE3: needs SSE3.
bool MultiplyTransposedSSE3(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input);
bool MultiplyTransposedSSE3(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input);
// AVX: needs AVX.
bool MultiplyTransposedAVX(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input);
bool MultiplyTransposedAVX(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input);
// FMA: needs AVX2 and FMA.
bool MultiplyTransposedFMA(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input);
bool MultiplyTransposedFMA(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input);

// ---- the FMA path on 512-bit registers -------------------------------------------
// On processors with AVX-512F the FMA path may run its products from a
// packed copy of the weights, two weight rows per 512-bit register. The
// results are bit-identical to MultiplyTransposedFMA (the same fused
// operations per lane, the same reduction order); only the speed differs.
//
// Packed layout: fp32 groups of 8 weight rows, per vector of 8 columns the
// four 64-byte lines [row q | row q+4] (q = 0..3); fp64 groups of 4 rows,
// per vector of 4 columns the two lines [row q | row q+2]. Rows and columns
// beyond the matrix are zero. The caller owns the packed block, 64-byte
// aligned, and repacks it whenever the weights change.
struct PackedWeightsFP32 {
  const float* data;
  uint32_t numRows;     // rows of the weight matrix it was packed from
  uint32_t numColumns;  // columns of that matrix
};
struct PackedWeightsFP64 {
  const double* data;
  uint32_t numRows;
  uint32_t numColumns;
};

// Elements of the packed copy of a rows x columns weight matrix.
uint64_t PackedWeightsElementsFP32(uint32_t rows, uint32_t columns);
uint64_t PackedWeightsElementsFP64(uint32_t rows, uint32_t columns);
// Fills `packed` (PackedWeightsElements elements) from a matrix meeting the
// layout contract; false for a null table or destination (unless the matrix
// has no rows). Baseline code: runs on any processor.
bool PackWeightsFP32(MatrixRowsFP32 weights, float* packed);
bool PackWeightsFP64(MatrixRowsFP64 weights, double* packed);
// output = X * W^T from the packed weights; shapes as for the other forms.
// Needs AVX-512F, AVX2 and FMA.
bool MultiplyTransposedFMA512(MatrixRowsFP32 output, PackedWeightsFP32 weights, MatrixRowsFP32 input);
bool MultiplyTransposedFMA512(MatrixRowsFP64 output, PackedWeightsFP64 weights, MatrixRowsFP64 input);

// True when the three views fit a product: the shape rule above, and row
// tables present wherever rows are visited. Baseline code, shared by every
// code path's kernel.
bool DenseProductShapesMatch(const MatrixRowsFP32& output, const MatrixRowsFP32& weights,
                             const MatrixRowsFP32& input);
bool DenseProductShapesMatch(const MatrixRowsFP64& output, const MatrixRowsFP64& weights,
                             const MatrixRowsFP64& input);

// The product of a code path (kMlpCodePathFPU .. kMlpCodePathFMA), or null for
// any other value. Does not check the processor.
DenseProductFP32 GetDenseProductFP32(uint32_t codePath);
DenseProductFP64 GetDenseProductFP64(uint32_t codePath);

}  // namespace zorva

#endif  // ZORVA_CORE_MLP_DENSE_PRODUCT_H

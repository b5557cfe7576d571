// dense_product_fpu.cpp - the scalar products (baseline SSE2) and the code-path tables.
#include "zorva_core/mlp/dense_product.h"

namespace zorva {
namespace {

// Multiplies each input row with each weight row in plain scalar arithmetic, so output element (i,
// j) is the dot product of input row i and weight row j, and maps a code path number to a product
// function. Both scalar entry points run MultiplyTransposedScalar, which first asks
// DenseProductShapesMatch, the test the SSE3 products also use, and returns false with nothing
// written when it fails. The two lookup functions index constant tables, so the only shared state
// is read-only.
template <typename M>
bool ShapesMatchImpl(const M& output, const M& weights, const M& input) {
  if (weights.numColumns != input.numColumns || output.numRows != input.numRows ||
      output.numColumns != weights.numRows) {
    return false;
  }
  // An empty batch matches even with null row tables, because the product loops then have nothing
  // to visit.
  if (input.numRows == 0) return true;
  // At least one input row exists here. The weight table may still be null when it has no rows,
  // since neither j loop runs then.
  return input.rows != nullptr && output.rows != nullptr &&
         (weights.numRows == 0 || weights.rows != nullptr);
}

// Each output element is one sequential sum over k. Two input rows and four
// weight rows are taken together only to give the processor eight independent
// sums (and to read each weight element once per two rows); no element's order
// changes and nothing beyond the logical elements is touched.
template <typename T, typename M>
bool MultiplyTransposedScalar(M output, M weights, M input) {
  if (!DenseProductShapesMatch(output, weights, input)) return false;
  const uint32_t n = input.numColumns;
  const uint32_t numW = weights.numRows;
  uint32_t i = 0;
  // Rows go in pairs: with 5 input rows this loop takes 0-1 and 2-3 and leaves row 4 to the
  // single-row loop below.
  for (; i + 2 <= input.numRows; i += 2) {
    const T* xa = input.rows[i];
    const T* xb = input.rows[i + 1];
    T* oa = output.rows[i];
    T* ob = output.rows[i + 1];
    uint32_t j = 0;
    // With 6 weight rows this handles j = 0 to 3, and the loop after it handles 4 and 5 one at a
    // time.
    for (; j + 4 <= numW; j += 4) {
      const T* w0 = weights.rows[j];
      const T* w1 = weights.rows[j + 1];
      const T* w2 = weights.rows[j + 2];
      const T* w3 = weights.rows[j + 3];
      // The sums start at zero and are stored only after the k loop, so an input with no columns
      // gives outputs of 0.
      T a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const T x0 = xa[k], x1 = xb[k];
        a0 = a0 + x0 * w0[k];
        a1 = a1 + x0 * w1[k];
        a2 = a2 + x0 * w2[k];
        a3 = a3 + x0 * w3[k];
        b0 = b0 + x1 * w0[k];
        b1 = b1 + x1 * w1[k];
        b2 = b2 + x1 * w2[k];
        b3 = b3 + x1 * w3[k];
      }
      oa[j] = a0; oa[j + 1] = a1; oa[j + 2] = a2; oa[j + 3] = a3;
      ob[j] = b0; ob[j + 1] = b1; ob[j + 2] = b2; ob[j + 3] = b3;
    }
    for (; j < numW; ++j) {
      const T* w = weights.rows[j];
      T a = 0, b = 0;
      for (uint32_t k = 0; k < n; ++k) {
        a = a + xa[k] * w[k];
        b = b + xb[k] * w[k];
      }
      oa[j] = a;
      ob[j] = b;
    }
  }
  for (; i < input.numRows; ++i) {
    const T* x = input.rows[i];
    T* o = output.rows[i];
    uint32_t j = 0;
    for (; j + 4 <= numW; j += 4) {
      const T* w0 = weights.rows[j];
      const T* w1 = weights.rows[j + 1];
      const T* w2 = weights.rows[j + 2];
      const T* w3 = weights.rows[j + 3];
      T a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const T xk = x[k];
        a0 = a0 + xk * w0[k];
        a1 = a1 + xk * w1[k];
        a2 = a2 + xk * w2[k];
        a3 = a3 + xk * w3[k];
      }
      o[j] = a0; o[j + 1] = a1; o[j + 2] = a2; o[j + 3] = a3;
    }
    for (; j < numW; ++j) {
      const T* w = weights.rows[j];
      T a = 0;
      for (uint32_t k = 0; k < n; ++k) a = a + x[k] * w[k];
      o[j] = a;
    }
  }
  return true;
}

// The position in the table is the code path number: 0 scalar, 1 SSE3, 2 AVX, 3 FMA. The table's
// element type picks the float overload of each name, so both tables can list the same names.
const DenseProductFP32 kProductsFP32[kMlpCodePathCount] = {
    &MultiplyTransposed, &MultiplyTransposedSSE3, &MultiplyTransposedAVX, &MultiplyTransposedFMA};
const DenseProductFP64 kProductsFP64[kMlpCodePathCount] = {
    &MultiplyTransposed, &MultiplyTransposedSSE3, &MultiplyTransposedAVX, &MultiplyTransposedFMA};

}  // namespace

bool DenseProductShapesMatch(const MatrixRowsFP32& output, const MatrixRowsFP32& weights,
                             const MatrixRowsFP32& input) {
  return ShapesMatchImpl(output, weights, input);
}
bool DenseProductShapesMatch(const MatrixRowsFP64& output, const MatrixRowsFP64& weights,
                             const MatrixRowsFP64& input) {
  return ShapesMatchImpl(output, weights, input);
}

bool MultiplyTransposed(MatrixRowsFP32 output, MatrixRowsFP32 weights, MatrixRowsFP32 input) {
  return MultiplyTransposedScalar<float>(output, weights, input);
}

bool MultiplyTransposed(MatrixRowsFP64 output, MatrixRowsFP64 weights, MatrixRowsFP64 input) {
  return MultiplyTransposedScalar<double>(output, weights, input);
}

// A number outside the table gives a null pointer, so the caller has to test the result before
// calling through it.
DenseProductFP32 GetDenseProductFP32(uint32_t codePath) {
  return codePath < kMlpCodePathCount ? kProductsFP32[codePath] : nullptr;
}

DenseProductFP64 GetDenseProductFP64(uint32_t codePath) {
  return codePath < kMlpCodePathCount ? kProductsFP64[codePath] : nullptr;
}

}  // namespace zorva

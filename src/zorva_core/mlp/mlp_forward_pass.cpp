// mlp_forward_pass.cpp - the forward passes on the dense products and activation kernels.
#include "zorva_core/mlp/mlp_forward_pass.h"

#include "zorva_core/mlp/forward_pass_blocks.h"

namespace zorva {
namespace {

// Pushes rows of samples through the layers of a dense network; one template body serves all
// sixteen named passes. ForwardPass narrows its own copies of the buffer views to the requested
// rows, lets Product compute a layer's pre-activations, and gives these to the layer's kernel,
// whose result is the next layer's input. The macro stamps out one function per element type, code
// path and bias use, and the two Get functions select among them, so a running pass has neither
// choice left to make.
template <typename M>
M FirstRows(M view, uint32_t rows) {
  view.numRows = rows;
  return view;
}

// The path's product; the overloads pick the fp32 or fp64 kernel.
template <uint32_t kPath, typename Net, typename M>
bool Product(const Net& net, uint32_t l, M out, M x) {
  switch (kPath) {
    case kMlpCodePathSSE3:
      return MultiplyTransposedSSE3(out, net.weights[l], x);
    case kMlpCodePathAVX:
      return MultiplyTransposedAVX(out, net.weights[l], x);
    case kMlpCodePathFMA:
      // The engine leaves net.packed null unless it wants the AVX-512F form, so this pointer alone
      // decides between the 512-bit and the 256-bit product.
      return net.packed != nullptr ? MultiplyTransposedFMA512(out, net.packed[l], x)
                                   : MultiplyTransposedFMA(out, net.weights[l], x);
    default:
      return MultiplyTransposed(out, net.weights[l], x);
  }
}

template <uint32_t kPath, bool kBias, typename Net, typename M, typename T>
void ForwardPass(const Net& net, const M* pre, const M* act, uint32_t rows) {
  if (rows == 0) return;
  if (net.inputScalings != nullptr) {
    ScaleOffsetColumns(FirstRows(act[0], rows), net.inputDim, net.inputScalings, net.inputOffsets);
  }
  for (uint32_t l = 0; l < net.numLayers; ++l) {
    const M in = FirstRows(act[l], rows);
    const M z = FirstRows(pre[l + 1], rows);
    // The bias column is the last one and must be filled before the product reads it. With 3
    // inputs and bias the buffer has 4 columns, and the 1 in column 3 is multiplied with the last
    // weight of each neuron.
    if (kBias) FillColumn(in, in.numColumns - 1, T(1));
    // The shapes were fixed when the engine was built, so neither call can
    // refuse them; their results carry no further information.
    (void)Product<kPath>(net, l, z, in);
    (void)net.kernels[l](z, FirstRows(act[l + 1], rows));
  }
  const M out = FirstRows(act[net.numLayers], rows);
  if (net.outputScalings != nullptr) {
    ScaleOffsetColumns(out, net.outputDim, net.outputScalings, net.outputOffsets);
  }
  if (kBias) FillColumn(out, net.outputDim, T(0));
}

}  // namespace

// None of the five template arguments is left to deduction: path, bias and T appear in no
// parameter type. T##Element turns FP32 into FP32Element.
#define ZORVA_MLP_FORWARD_PASS(T, Name, Path, Bias)                                                              \
  void Mlp##T##_ForwardPass_##Name(const MlpNetwork##T& net, const MatrixRows##T* pre, const MatrixRows##T* act, \
                                   uint32_t rows) {                                                              \
    ForwardPass<Path, Bias, MlpNetwork##T, MatrixRows##T, T##Element>(net, pre, act, rows);                      \
  }

// These names have to exist before the first expansion of the macro below.
typedef float FP32Element;
typedef double FP64Element;

ZORVA_MLP_FORWARD_PASS(FP32, FPU, kMlpCodePathFPU, false)
ZORVA_MLP_FORWARD_PASS(FP32, FPU_Bias, kMlpCodePathFPU, true)
ZORVA_MLP_FORWARD_PASS(FP32, SSE3, kMlpCodePathSSE3, false)
ZORVA_MLP_FORWARD_PASS(FP32, SSE3_Bias, kMlpCodePathSSE3, true)
ZORVA_MLP_FORWARD_PASS(FP32, AVX, kMlpCodePathAVX, false)
ZORVA_MLP_FORWARD_PASS(FP32, AVX_Bias, kMlpCodePathAVX, true)
ZORVA_MLP_FORWARD_PASS(FP32, FMA, kMlpCodePathFMA, false)
ZORVA_MLP_FORWARD_PASS(FP32, FMA_Bias, kMlpCodePathFMA, true)
ZORVA_MLP_FORWARD_PASS(FP64, FPU, kMlpCodePathFPU, false)
ZORVA_MLP_FORWARD_PASS(FP64, FPU_Bias, kMlpCodePathFPU, true)
ZORVA_MLP_FORWARD_PASS(FP64, SSE3, kMlpCodePathSSE3, false)
ZORVA_MLP_FORWARD_PASS(FP64, SSE3_Bias, kMlpCodePathSSE3, true)
ZORVA_MLP_FORWARD_PASS(FP64, AVX, kMlpCodePathAVX, false)
ZORVA_MLP_FORWARD_PASS(FP64, AVX_Bias, kMlpCodePathAVX, true)
ZORVA_MLP_FORWARD_PASS(FP64, FMA, kMlpCodePathFMA, false)
ZORVA_MLP_FORWARD_PASS(FP64, FMA_Bias, kMlpCodePathFMA, true)

#undef ZORVA_MLP_FORWARD_PASS

MlpForwardPassFP32 GetMlpForwardPassFP32(uint32_t codePath, bool bias) {
  // Another code path gives null, which FPxxEngine::_Predict tests for before it calls the pass.
  switch (codePath) {
    case kMlpCodePathFPU:
      return bias ? &MlpFP32_ForwardPass_FPU_Bias : &MlpFP32_ForwardPass_FPU;
    case kMlpCodePathSSE3:
      return bias ? &MlpFP32_ForwardPass_SSE3_Bias : &MlpFP32_ForwardPass_SSE3;
    case kMlpCodePathAVX:
      return bias ? &MlpFP32_ForwardPass_AVX_Bias : &MlpFP32_ForwardPass_AVX;
    case kMlpCodePathFMA:
      return bias ? &MlpFP32_ForwardPass_FMA_Bias : &MlpFP32_ForwardPass_FMA;
    default:
      return nullptr;
  }
}

// Has to know the same code paths as the fp32 lookup, because the engine chooses its path by the
// same rules for both element types.
MlpForwardPassFP64 GetMlpForwardPassFP64(uint32_t codePath, bool bias) {
  switch (codePath) {
    case kMlpCodePathFPU:
      return bias ? &MlpFP64_ForwardPass_FPU_Bias : &MlpFP64_ForwardPass_FPU;
    case kMlpCodePathSSE3:
      return bias ? &MlpFP64_ForwardPass_SSE3_Bias : &MlpFP64_ForwardPass_SSE3;
    case kMlpCodePathAVX:
      return bias ? &MlpFP64_ForwardPass_AVX_Bias : &MlpFP64_ForwardPass_AVX;
    case kMlpCodePathFMA:
      return bias ? &MlpFP64_ForwardPass_FMA_Bias : &MlpFP64_ForwardPass_FMA;
    default:
      return nullptr;
  }
}

}  // namespace zorva

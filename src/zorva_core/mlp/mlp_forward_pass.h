// mlp_forward_pass.h - the sixteen forward passes of the MLP engines (element type x code path x bias use).
//
// A forward pass runs the first `rows` rows of one concurrency id's buffers
// through the network:
//   1. with an input transformation: x = scaling * x + offset on the input
//      columns of activation buffer 0;
//   2. per layer l: with bias, the last column of activation buffer l set to
//      1; pre-activation buffer l+1 = activation buffer l * (weights l)^T
//      with the code path's product; activation buffer l+1 from it through
//      the layer's kernel;
//   3. with an output transformation: y = scaling * y + offset on the output
//      columns of activation buffer L; with bias, its last column set to 0.
// Only the rows asked for are transformed and computed: rows left from an
// earlier call are neither read nor changed. Every row's results depend on
// that row alone, so a sample gives the same bits whatever else is in the
// batch.
//
// The network and buffers must have the shapes the engine built (the
// products' shape checks then always pass); nothing is allocated or logged.
// The SSE3, AVX and FMA passes may only run on processors with those
// extensions, and the FMA pass with packed weights only with AVX-512F too.
#ifndef ZORVA_CORE_MLP_MLP_FORWARD_PASS_H
#define ZORVA_CORE_MLP_MLP_FORWARD_PASS_H

#include <cstdint>

#include "zorva_core/mlp/activation_kernels.h"
#include "zorva_core/mlp/dense_product.h"
#include "zorva_core/mlp/matrix_rows.h"

namespace zorva {

// What a forward pass reads of an engine; shared read-only by every
// concurrency id. The arrays belong to the engine.
struct MlpNetworkFP32 {
  const MatrixRowsFP32* weights;        // numLayers weight matrices
  const PackedWeightsFP32* packed;      // numLayers packed copies for the FMA pass, or null
  const ActivationKernelFP32* kernels;  // numLayers activation kernels
  uint32_t numLayers;
  uint32_t inputDim;
  uint32_t outputDim;
  const float* inputScalings;  // inputDim entries each; null: no input transformation
  const float* inputOffsets;
  const float* outputScalings;  // outputDim entries each; null: no output transformation
  const float* outputOffsets;
};

struct MlpNetworkFP64 {
  const MatrixRowsFP64* weights;
  const PackedWeightsFP64* packed;
  const ActivationKernelFP64* kernels;
  uint32_t numLayers;
  uint32_t inputDim;
  uint32_t outputDim;
  const double* inputScalings;
  const double* inputOffsets;
  const double* outputScalings;
  const double* outputOffsets;
};

// preActivations and activations: numLayers + 1 buffers each (entry 0 of
// the pre-activations is not used), each with at least `rows` rows.
typedef void (*MlpForwardPassFP32)(const MlpNetworkFP32& network, const MatrixRowsFP32* preActivations,
                                   const MatrixRowsFP32* activations, uint32_t rows);
typedef void (*MlpForwardPassFP64)(const MlpNetworkFP64& network, const MatrixRowsFP64* preActivations,
                                   const MatrixRowsFP64* activations, uint32_t rows);

void MlpFP32_ForwardPass_FPU(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_FPU_Bias(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_SSE3(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_SSE3_Bias(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_AVX(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_AVX_Bias(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_FMA(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);
void MlpFP32_ForwardPass_FMA_Bias(const MlpNetworkFP32&, const MatrixRowsFP32*, const MatrixRowsFP32*, uint32_t);

void MlpFP64_ForwardPass_FPU(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_FPU_Bias(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_SSE3(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_SSE3_Bias(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_AVX(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_AVX_Bias(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_FMA(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);
void MlpFP64_ForwardPass_FMA_Bias(const MlpNetworkFP64&, const MatrixRowsFP64*, const MatrixRowsFP64*, uint32_t);

// The pass of a code path (kMlpCodePathFPU .. kMlpCodePathFMA) and bias
// use, or null for another code path.
MlpForwardPassFP32 GetMlpForwardPassFP32(uint32_t codePath, bool bias);
MlpForwardPassFP64 GetMlpForwardPassFP64(uint32_t codePath, bool bias);

}  // namespace zorva

#endif  // ZORVA_CORE_MLP_MLP_FORWARD_PASS_H

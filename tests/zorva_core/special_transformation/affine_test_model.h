// affine_test_model.h - a special transformation model built in code, composite calls and the
// reference arithmetic of the two association orders, for the affine tests.
#ifndef TESTS_ZORVA_CORE_SPECIAL_TRANSFORMATION_AFFINE_TEST_MODEL_H
#define TESTS_ZORVA_CORE_SPECIAL_TRANSFORMATION_AFFINE_TEST_MODEL_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/mlp/row_major_matrix.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"

namespace zorva_test {

using SpecialTransformation::Idx3dAffFP32Engine;

// The rows of one 3 x 4 matrix.
typedef std::array<float, 12> Matrix3x4;
// The I/O slot: input scaling, input offset, output scaling, output offset (4 each).
typedef std::array<float, 16> IOSlot;

inline Matrix3x4 Translation(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

inline mlParameter Int64(const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return p;
}

// The configuration tree of n transformations.
inline mlParameterTree ConfigurationTree(int64_t n, int64_t in = 3, int64_t out = 3) {
  mlParameterTree tree("Configuration");
  tree.AddParameter(Int64("numTransformations", n), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64("dimTrafoInput", in), PARAM_ADD_OVERWRITE);
  tree.AddParameter(Int64("dimTrafoOutput", out), PARAM_ADD_OVERWRITE);
  return tree;
}

// An engine tree holding the given matrices (row form).
inline mlParameterTree EngineTree(const char* name, const std::vector<Matrix3x4>& matrices) {
  mlParameterTree tree("Parameters");
  tree.AddParameter(mlParameter("engine", name), PARAM_ADD_OVERWRITE);
  RowMajorMatrixFP32 m;
  EXPECT_TRUE(m.Allocate(3, 4));
  for (size_t k = 0; k < matrices.size(); ++k) {
    for (uint32_t r = 0; r < 3; ++r) std::memcpy(m.Row(r), matrices[k].data() + 4 * r, 4 * sizeof(float));
    char tag[64];
    zorva::FormatText(tag, sizeof(tag), "TrafoMat%zu", k);
    EXPECT_EQ(m.WriteToParameterTree(*tree.AddSubtree(tag), true), ZORVA_OK);
  }
  return tree;
}

// A model with one engine of n transformations (all zero until set).
class AffineTestModel {
 public:
  AffineTestModel(uint32_t n, int64_t maxConcurrency = 1) {
    EXPECT_EQ(model_.CreateModel("special_transformation"), ZORVA_OK);
    EXPECT_EQ(model_.GetConfiguration()->ReadFromParameterTree(ConfigurationTree(n)), ZORVA_OK);
    mlParameterTree creation("EngineParameters");
    creation.AddParameter(Int64("max_concurrency", maxConcurrency), PARAM_ADD_OVERWRITE);
    addEngine_ = model_.AddEngine("idx_3d_affine_fp32_engine", &creation);
    engine_ = dynamic_cast<Idx3dAffFP32Engine*>(model_.GetActiveEngine());
  }

  mlMachineLearningModel& Model() { return model_; }
  mlReturnCode AddEngineResult() const { return addEngine_; }
  // Null when the engine could not be added.
  Idx3dAffFP32Engine* Engine() const { return engine_; }

  void SetMatrices(const std::vector<Matrix3x4>& matrices) {
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->ReadFromParameterTree(EngineTree(engine_->GetName().CStr(), matrices)), ZORVA_OK);
  }
  // Code path by option: SSE3 (when the processor has it) or FPU.
  void UseSSE3(bool sse3) {
    ASSERT_EQ(model_.SetActiveEngineOptionsJSON(sse3 ? "{\"allow_SSE3\": true}" : "{\"allow_SSE3\": false}"),
              ZORVA_OK);
  }

 private:
  mlMachineLearningModel model_;
  mlReturnCode addEngine_ = ZORVA_ERROR_GENERIC;
  Idx3dAffFP32Engine* engine_ = nullptr;
};

// One composite call: the record bytes and the buffers around them.
struct CompositeCall {
  uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
  IODataBuffers buffers;

  CompositeCall(const void* points, uint32_t coordinateCount, uint8_t coordinateType, const void* indices,
                uint32_t indexCount, uint8_t indexType, void* output, uint32_t outputCount, uint8_t outputType) {
    SpecialTransformation::WriteIdx3dAffineInputRecord(
        SpecialTransformation::MakeIdx3dAffineInputRecord(points, coordinateCount, coordinateType, indices,
                                                          indexCount, indexType),
        record);
    buffers.input = record;
    buffers.inputCount = SpecialTransformation::kIdx3dAffineInputRecordSize;
    buffers.inputType = IO_TYPE_COMPOSITE;
    buffers.output = output;
    buffers.outputCount = outputCount;
    buffers.outputType = outputType;
  }
};

// The common call: int16 points and indices, fp32 output (3 per index).
inline mlReturnCode PredictCommon(mlMachineLearningModel::Engine& engine, const std::vector<int16_t>& points,
                                  const std::vector<int16_t>& indices, std::vector<float>& output,
                                  uint32_t concurrencyId = 0) {
  output.resize(3 * indices.size());
  CompositeCall call(points.data(), uint32_t(points.size()), IO_TYPE_INT16, indices.data(), uint32_t(indices.size()),
                     IO_TYPE_INT16, output.data(), uint32_t(output.size()), IO_TYPE_FP32);
  return engine.Predict(call.buffers, 0u, concurrencyId);
}

// ---- reference arithmetic, one float operation at a time -----------------------------------

inline void InputStep(const IOSlot& io, const float p[3], float x[3]) {
  for (int j = 0; j < 3; ++j) x[j] = p[j] * io[j] + io[4 + j];
}

// ((x'1 m_r1 + x'0 m_r0) + x'2 m_r2) + m_r3.
inline std::array<float, 3> ReferenceFPU(const IOSlot& io, const Matrix3x4& m, const float p[3]) {
  float x[3];
  InputStep(io, p, x);
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r) {
    const float* row = m.data() + 4 * r;
    float y = x[1] * row[1];
    y = y + x[0] * row[0];
    y = y + x[2] * row[2];
    y = y + row[3];
    out[r] = y * io[8 + r] + io[12 + r];
  }
  return out;
}

// (x'0 m_r0 + x'1 m_r1) + (x'2 m_r2 + 1 m_r3).
inline std::array<float, 3> ReferenceSSE3(const IOSlot& io, const Matrix3x4& m, const float p[3]) {
  float x[3];
  InputStep(io, p, x);
  std::array<float, 3> out;
  for (int r = 0; r < 3; ++r) {
    const float* row = m.data() + 4 * r;
    const float a = x[0] * row[0] + x[1] * row[1];
    const float b = x[2] * row[2] + 1.0f * row[3];
    out[r] = (a + b) * io[8 + r] + io[12 + r];
  }
  return out;
}

inline IOSlot IdentityIO() { return {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}; }

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_SPECIAL_TRANSFORMATION_AFFINE_TEST_MODEL_H

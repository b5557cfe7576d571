// onnx_serializer.h - the ONNX serializer: ONNX import and export are not
// part of this build.
//
// It exists so that an ONNX file is recognised and refused with a clear
// code: ReadModelName, ReadModel and WriteModel each log an error with an
// empty message and answer 10 (ZORVA_ERROR_BUILD_DEACTIVATED); nothing is
// read or written.
#ifndef ZORVA_CORE_FILES_ONNX_SERIALIZER_H
#define ZORVA_CORE_FILES_ONNX_SERIALIZER_H

#include "zorva_core/model/serializer.h"

class OnnxSerializer : public mlMachineLearningModel::Serializer {
 public:
  OnnxSerializer(mlMachineLearningModel* model, ComposeableObject* parent);
  ~OnnxSerializer() override;

  mlReturnCode ReadModelName(const mlParameterTree& readParameters, mlString& modelName) override;
  mlReturnCode WriteModel(mlParameterTree& writeParameters) override;
  mlReturnCode ReadModel(const mlParameterTree& readParameters) override;

  // The factory's create function for "onnx_serializer"; null when memory
  // cannot be had.
  static ComposeableObject* Create(mlMachineLearningModel* model, ComposeableObject* parent);
};

#endif  // ZORVA_CORE_FILES_ONNX_SERIALIZER_H

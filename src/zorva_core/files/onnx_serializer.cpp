// onnx_serializer.cpp - every request answers "deactivated in this build".
#include "zorva_core/files/onnx_serializer.h"

#include "zorva_core/core/message_log.h"

// Refuses each model request: the call is logged and answered with ZORVA_ERROR_BUILD_DEACTIVATED,
// while construction and Create work normally.
OnnxSerializer::OnnxSerializer(mlMachineLearningModel* model, ComposeableObject* parent)
    : Serializer(model, parent, "OnnxSerializer") {}

OnnxSerializer::~OnnxSerializer() {}

// modelName stays as the caller passed it, so its contents mean nothing after this call.
mlReturnCode OnnxSerializer::ReadModelName(const mlParameterTree& /*readParameters*/, mlString& /*modelName*/) {
  ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, "OnnxSerializer::ReadModelName", this);
  return ZORVA_ERROR_BUILD_DEACTIVATED;
}

mlReturnCode OnnxSerializer::WriteModel(mlParameterTree& /*writeParameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, "OnnxSerializer::WriteModel", this);
  return ZORVA_ERROR_BUILD_DEACTIVATED;
}

// The parameters are not looked at, so an intact file and a damaged one get the same answer.
mlReturnCode OnnxSerializer::ReadModel(const mlParameterTree& /*readParameters*/) {
  ML_LOG_ERROR(ZORVA_ERROR_BUILD_DEACTIVATED, "OnnxSerializer::ReadModel", this);
  return ZORVA_ERROR_BUILD_DEACTIVATED;
}

ComposeableObject* OnnxSerializer::Create(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new OnnxSerializer(model, parent);
}

// serializer.cpp - the shared component operations of every serializer.
#include "zorva_core/model/serializer.h"

#include "zorva_core/core/message_log.h"

// Gives concrete serializers their shared base behaviour. Child creation is refused here, and the
// two-step read falls back to the one-step operations. By default nothing is carried between the
// steps: the open step gets only the name, and the second step does a full ReadModel from the
// parameters passed to it. A null class name becomes empty text.
mlMachineLearningModel::Serializer::Serializer(mlMachineLearningModel* model, ComposeableObject* parent,
                                               const char* className)
    : ComposeableObject(model, parent), className_(className != nullptr ? className : "") {}

// A virtual call here would reach only the base CloseModelFile, so a serializer that keeps data
// must drop it in its own destructor.
mlMachineLearningModel::Serializer::~Serializer() {}

bool mlMachineLearningModel::Serializer::COC_CheckChildComponentCreationRequirements_Internal(
    const char* /*typeName*/, uint64_t* /*mask*/, const mlParameterTree* /*parameters*/) {
  return false;
}

mlReturnCode mlMachineLearningModel::Serializer::COC_CreateChildComponent_Internal(
    const char* /*typeName*/, ComposeableObject** /*child*/, const mlParameterTree* /*parameters*/) {
  FixedText80 function(className_);
  function.Append("::COC_CreateChildComponent_Internal");
  ML_LOG_ERROR(ZORVA_ERROR_NOT_IMPLEMENTED, function.CStr(), this);
  return ZORVA_ERROR_NOT_IMPLEMENTED;
}

mlReturnCode mlMachineLearningModel::Serializer::OpenModelFile(const mlParameterTree& readParameters,
                                                               mlString& modelName) {
  return ReadModelName(readParameters, modelName);
}

mlReturnCode mlMachineLearningModel::Serializer::ReadOpenedModel(const mlParameterTree& readParameters) {
  return ReadModel(readParameters);
}

void mlMachineLearningModel::Serializer::CloseModelFile() {}

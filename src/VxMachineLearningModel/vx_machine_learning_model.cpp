// vx_machine_learning_model.cpp - the prediction-interface module class.
#include "VxMachineLearningModel/vx_machine_learning_model.h"

#include <cstring>

#include "VxMachineLearningModel/module_parameters.h"

// Holds the model's load settings as parameters and turns them into one load request when the
// object goes from P to S. The base class's GetObjPara and SetObjPara check the arguments and then
// land in GetOwnPara and SetOwnPara here, which only touch the members. SetObjStatePS is where
// path, counts, names and password are read for a load, so a value set afterwards waits for the
// next PS. Predictions go straight to the wrapper, and a failure is also reported as an event.
CVxMachineLearningModel::CVxMachineLearningModel() : CVxModuleObject(kVxClsidMlModel, true) {
  std::memset(model_path_, 0, sizeof(model_path_));
  std::memset(password_, 0, sizeof(password_));
  std::memset(expected_model_name_, 0, sizeof(expected_model_name_));
}

CVxMachineLearningModel::~CVxMachineLearningModel() { WipeBytes(password_, sizeof(password_)); }

void* CVxMachineLearningModel::FindInterface(const VxGuid& iid) {
  // The cast matters: with several base classes, the void pointer must carry the address of the
  // IVxMlPrediction part. QueryInterface adds the reference.
  if (iid == kVxIidMlPrediction) return static_cast<IVxMlPrediction*>(this);
  return CVxModuleObject::FindInterface(iid);
}

VxResult CVxMachineLearningModel::GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) {
  static const uint8_t kNoPassword[kPasswordSize] = {};
  switch (paraId) {
    case kParaModelPath:
      return ReadParaValue(model_path_, kPathSize, size, buffer);
    case kParaPassword:
      // The same zeros come back whether or not a password is held, so a reader cannot tell the
      // two cases apart.
      return ReadParaValue(kNoPassword, kPasswordSize, size, buffer);
    case kParaExpectedInputs:
      return ReadParaValue(&expected_inputs_, 4, size, buffer);
    case kParaExpectedOutputs:
      return ReadParaValue(&expected_outputs_, 4, size, buffer);
    case kParaExpectedModelName:
      return ReadParaValue(expected_model_name_, kModelNameSize, size, buffer);
    case kParaMultipredictCount:
      return ReadParaValue(&multipredict_count_, 2, size, buffer);
    case kParaMaxConcurrency:
      return ReadParaValue(&max_concurrency_, 2, size, buffer);
    case kVxParaTraceLevel:
      return ReadParaValue(&trace_level_, 4, size, buffer);
    default:
      return kVxErrUnknownParameter;
  }
}

VxResult CVxMachineLearningModel::SetOwnPara(uint32_t paraId, uint32_t size, const void* data) {
  switch (paraId) {
    case kParaModelPath:
      return WriteTextPara(model_path_, kPathSize, size, data);
    case kParaPassword:
      return WriteTextPara(password_, kPasswordSize, size, data);
    case kParaExpectedInputs:
      return WriteFixedPara(&expected_inputs_, 4, size, data);
    case kParaExpectedOutputs:
      return WriteFixedPara(&expected_outputs_, 4, size, data);
    case kParaExpectedModelName:
      return WriteTextPara(expected_model_name_, kModelNameSize, size, data);
    case kParaMultipredictCount:
      return WriteFixedPara(&multipredict_count_, 2, size, data);
    case kParaMaxConcurrency:
      return WriteFixedPara(&max_concurrency_, 2, size, data);
    case kVxParaTraceLevel:
      return WriteFixedPara(&trace_level_, 4, size, data);
    default:
      // Ids with bit 0x8000 set get kVxFalse here, while the same id in GetOwnPara is an
      // unknown-parameter error.
      return UnknownParaOnSet(paraId);
  }
}

VxResult CVxMachineLearningModel::SetObjStatePS(const VxInitParaListHeader* initList) {
  ModelLoadRequest request;
  request.path.Assign(model_path_, TextParaLength(model_path_, kPathSize));
  request.multipredictCount = multipredict_count_;
  request.maxConcurrency = max_concurrency_;
  // The request wipes its copy when it goes; the parameter stays for the
  // next PS after a restart.
  request.password.Assign(password_, TextParaLength(password_, kPasswordSize));
  request.expectedInputs = expected_inputs_;
  request.expectedOutputs = expected_outputs_;
  request.expectedModelName.Assign(expected_model_name_, TextParaLength(expected_model_name_, kModelNameSize));

  // Set before the load, so that events raised by the load itself already pass through the new
  // level.
  wrapper_.SetEventFilter(trace_level_);
  const VxResult r = wrapper_._MLwrapPrediction_VxCom_PS_Transition(initList, request);
  // The load's own result is still returned. SetObjState then leaves the object in P, where
  // parameters can be corrected and PS tried again.
  if (r < 0) wrapper_.ReportEvent(kVxMlEventNoModel, 3, nullptr, false);
  return r;
}

VxResult CVxMachineLearningModel::SetObjStatePI() {
  const VxResult r = CVxModuleObject::SetObjStatePI();
  // Runs after a failed PI too. SetObjState then puts the object back in P without a password, so
  // an encrypted model needs it set again before the next PS.
  WipeBytes(password_, sizeof(password_));
  return r;
}

VxResult CVxMachineLearningModel::Predict(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                                          uint32_t outputCount, uint8_t outputType, uint32_t engineId,
                                          uint32_t concurrencyId) {
  const VxResult r =
      wrapper_.Predict(input, inputCount, inputType, output, outputCount, outputType, engineId, concurrencyId);
  // Only negative results raise the event; the result itself reaches the caller unchanged.
  if (r < 0) wrapper_.ReportEvent(kVxMlEventPredictionFailed, 3, nullptr, false);
  return r;
}

VxResult CVxMachineLearningModel::PredictRef(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                                             uint32_t outputCount, uint8_t outputType, const char* engineRef,
                                             uint32_t concurrencyId) {
  const VxResult r =
      wrapper_.PredictRef(input, inputCount, inputType, output, outputCount, outputType, engineRef, concurrencyId);
  // Kept in step with Predict: the same event and severity, whichever way the engine is chosen.
  if (r < 0) wrapper_.ReportEvent(kVxMlEventPredictionFailed, 3, nullptr, false);
  return r;
}

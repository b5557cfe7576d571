// vx_kwy_machine_learning_model.cpp - the cyclic fp64 module class.
#include "VxMachineLearningModel/vx_kwy_machine_learning_model.h"

#include <cstring>

#include "VxMachineLearningModel/module_parameters.h"
#include "zorva_core/model/io_data.h"

namespace {

// Largest vector whose bytes an area size (32-bit) can name.
constexpr uint32_t kMaxVectorCount = UINT32_MAX / sizeof(double);

// Predicts once per cycle from one fp64 vector into another, both in zeroed host memory that
// GetDataArea exposes. Setting the model path runs a trial load that reads the model's dimensions,
// sizes the vectors, sets ready_ and unloads again. SetObjStatePS then sizes the vectors to the
// current counts and loads the model for use. A path must have passed its trial before PS, which
// refuses while ready_ is false. The counts are parameters, while the vectors keep their own
// allocated lengths, so the two can differ until PS.
double* NewVector(uint32_t count) {
  void* block = zorva::HostAllocate(static_cast<size_t>(count) * sizeof(double));
  if (block != nullptr) std::memset(block, 0, static_cast<size_t>(count) * sizeof(double));
  return static_cast<double*>(block);
}

}  // namespace

// The default path is only stored, not tried, so a new object is not ready until a path is set and
// loads.
CVxKWYMachineLearningModel::CVxKWYMachineLearningModel()
    : CVxCyclicModuleObject(kVxClsidKwyMlModel, false, "CVxKWYMachineLearningModel") {
  std::memset(model_path_, 0, sizeof(model_path_));
  std::memset(last_trial_path_, 0, sizeof(last_trial_path_));
  // The terminating zero is not copied; it comes from the memset above.
  std::memcpy(model_path_, kDefaultModelPath, std::strlen(kDefaultModelPath));
}

CVxKWYMachineLearningModel::~CVxKWYMachineLearningModel() {
  zorva::HostFree(input_vector_);
  zorva::HostFree(output_vector_);
  zorva::HostFree(opaque_);
}

void* CVxKWYMachineLearningModel::FindInterface(const VxGuid& iid) {
  if (iid == kVxIidKwyAuxiliary) return static_cast<IVxKwyAuxiliary*>(this);
  return CVxCyclicModuleObject::FindInterface(iid);
}

bool CVxKWYMachineLearningModel::ResizeVectors(uint32_t inputs, uint32_t outputs) {
  // The upper limit keeps count * 8 within 32 bits for GetDataArea: 536870911 elements give
  // 4294967288 bytes.
  if (inputs == 0 || outputs == 0 || inputs > kMaxVectorCount || outputs > kMaxVectorCount) return false;
  double* in = NewVector(inputs);
  double* out = NewVector(outputs);
  // Both blocks are obtained before either old one is freed, so a failure keeps the previous pair
  // and its counts.
  if (in == nullptr || out == nullptr) {
    zorva::HostFree(in);
    zorva::HostFree(out);
    return false;
  }
  zorva::HostFree(input_vector_);
  zorva::HostFree(output_vector_);
  input_vector_ = in;
  input_vector_count_ = inputs;
  output_vector_ = out;
  output_vector_count_ = outputs;
  return true;
}

VxResult CVxKWYMachineLearningModel::GetOwnPara(uint32_t paraId, uint32_t* size, void* buffer) {
  switch (paraId) {
    case kParaOutputCount:
      return ReadParaValue(&output_count_, 4, size, buffer);
    case kParaInputCount:
      return ReadParaValue(&input_count_, 4, size, buffer);
    case kParaModelPath:
      return ReadParaValue(model_path_, kPathSize, size, buffer);
    case kParaOpaqueArray:
      // Without a stored array there is no size to report, so the read fails instead of returning
      // zero bytes.
      if (opaque_ == nullptr) return kVxErrInvalidData;
      return ReadParaValue(opaque_, opaque_count_ * 8u, size, buffer);
    default:
      return GetCyclicPara(paraId, size, buffer);
  }
}

VxResult CVxKWYMachineLearningModel::SetCount(uint32_t* count, uint32_t size, const void* data) {
  uint32_t value = 0;
  const VxResult r = WriteFixedPara(&value, 4, size, data);
  if (r < 0) return r;
  // Compared before the state check, so a host may write the current value back in any state.
  if (value == *count) return kVxOk;
  const uint32_t state = State();
  if (state != kVxStateI && state != kVxStateP) return kVxErrFail;
  // Zero is accepted without effect because ResizeVectors refuses a count of 0.
  if (value != 0) *count = value;
  return kVxOk;
}

VxResult CVxKWYMachineLearningModel::SetOwnPara(uint32_t paraId, uint32_t size, const void* data) {
  VxResult r = kVxOk;
  switch (paraId) {
    case kParaOutputCount:
      return SetCount(&output_count_, size, data);
    case kParaInputCount:
      return SetCount(&input_count_, size, data);
    case kParaModelPath: {
      if (size != kPathSize) return kVxErrBufferTooSmall;
      const uint32_t state = State();
      if (state != kVxStateI && state != kVxStateP) return kVxErrFail;
      r = WriteTextPara(model_path_, kPathSize, size, data);
      // The trial's outcome is not returned; it shows only in IsReady and in the counts.
      if (r >= 0) TrialLoadModel();
      return r;
    }
    case kParaOpaqueArray:
      if (size == 0 || size % 8 != 0) return kVxErrBufferTooSmall;
      // The first set fixes the length: after 24 bytes, or 3 elements, a later set must again
      // bring exactly 24.
      if (opaque_ == nullptr) {
        opaque_ = static_cast<uint64_t*>(zorva::HostAllocate(size));
        if (opaque_ == nullptr) return kVxErrNoMemory;
        opaque_count_ = size / 8;
      } else if (size != opaque_count_ * 8u) {
        return kVxErrBufferTooSmall;
      }
      std::memcpy(opaque_, data, size);
      return kVxOk;
    default:
      return SetCyclicPara(paraId, size, data);
  }
}

void CVxKWYMachineLearningModel::TrialLoadModel() {
  // Setting a path that already loaded keeps the vectors, the counts and ready_ as they are,
  // without a second load.
  if (last_trial_path_[0] != '\0' && std::strncmp(model_path_, last_trial_path_, kPathSize) == 0) return;
  // Remembered again only when this path loads: a path that failed is tried
  // again when set again.
  std::memset(last_trial_path_, 0, sizeof(last_trial_path_));
  ready_.store(false, std::memory_order_release);

  ModelLoadRequest request;
  request.path.Assign(model_path_, TextParaLength(model_path_, kPathSize));
  request.multipredictCount = 1;
  request.maxConcurrency = 1;
  if (wrapper_._MLwrapPrediction_VxCom_PS_Transition(nullptr, request) >= 0) {
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    bool fp64 = false;
    // The resize comes last in the chain, so a model without fp64 on both sides leaves the old
    // vectors in place.
    if (wrapper_.GetInputDim(&inputs) >= 0 && wrapper_.GetOutputDim(&outputs) >= 0 &&
        wrapper_.CheckSupportedIODataTypes(IO_TYPE_FP64, IO_TYPE_FP64, &fp64) >= 0 && fp64 &&
        ResizeVectors(inputs, outputs)) {
      input_count_ = inputs;
      output_count_ = outputs;
      std::memcpy(last_trial_path_, model_path_, kPathSize);
      ready_.store(true, std::memory_order_release);
    }
  }
  // Runs after a failed load too, so the trial leaves no model held in the wrapper before PS loads
  // it again.
  wrapper_._MLwrapPrediction_VxCom_SP_Transition();
}

VxResult CVxKWYMachineLearningModel::GetDataArea(uint32_t area, uint32_t offset, uint32_t* size, void** pointer,
                                                 uint32_t flags) {
  // Sized from the vectors as allocated, whatever the count parameters say.
  if (area == kInputArea) {
    return AreaRange(reinterpret_cast<uint8_t*>(input_vector_), input_vector_count_ * 8u, offset, size, pointer,
                     flags);
  }
  if (area == kOutputArea) {
    return AreaRange(reinterpret_cast<uint8_t*>(output_vector_), output_vector_count_ * 8u, offset, size, pointer,
                     flags);
  }
  return kVxErrInvalidArg;
}

VxResult CVxKWYMachineLearningModel::SetObjStatePS(const VxInitParaListHeader* initList) {
  trace_.Trace(4, "CVxKWYMachineLearningModel::SetObjStatePS() >>> ");
  (void)ApplyInitParaList(initList);  // traced there; a failing entry does not fail PS
  // Checked after the list is applied, because an entry in it may set the model path and so make
  // the object ready.
  if (!IsReady()) return kVxErrGeneral;
  // Counts may have been set since the trial: an input count of 6 gives a zeroed 48-byte input
  // area, whatever was there before.
  if (!ResizeVectors(input_count_, output_count_)) return kVxErrNoMemory;
  ModelLoadRequest request;
  request.path.Assign(model_path_, TextParaLength(model_path_, kPathSize));
  request.multipredictCount = 1;
  request.maxConcurrency = 1;
  return wrapper_._MLwrapPrediction_VxCom_PS_Transition(initList, request);
}

VxResult CVxKWYMachineLearningModel::CycleUpdate(uint32_t, uint64_t) {
  // A cycle without a ready model or vectors does nothing and reports success, leaving the output
  // vector unchanged.
  if (!IsReady() || input_vector_ == nullptr || output_vector_ == nullptr) return kVxOk;
  return wrapper_.Predict(input_vector_, input_vector_count_, IO_TYPE_FP64, output_vector_, output_vector_count_,
                          IO_TYPE_FP64, 0, 0);
}

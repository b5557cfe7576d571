// zorva_wrapper_prediction.cpp - model loading at PS, control-program
// queries and predictions, and host events of a module object.
#include "VxMachineLearningModel/zorva_wrapper_prediction.h"

#include <cstddef>
#include <cstring>

#include "VxMachineLearningModel/event_argument_list.h"
#include "VxMlModuleInterfaces.h"
#include "VxZorvaCore/host_file.h"
#include "VxZorvaCore/zorva_logging.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/io_data.h"
#include "zorva_core/model/shared_ptr.h"

namespace {

constexpr const char* kFnIP = "CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_IP_Transition";
constexpr const char* kFnPS = "CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_PS_Transition";
constexpr const char* kFnSP = "CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_SP_Transition";
constexpr const char* kFnInitialize = "_PS_ReadModelFileAndInitialize";
constexpr const char* kFnReadFile = "_PS_ReadModelFileToStringBuffer";

// PS asks the server's object kVxMlEventLoggerObjectId for this interface and uses the answer as
// an IVxEventLogger.
constexpr VxGuid kIidEventLogger = {0xB2D5D4E2, 0x07F6, 0x44F4, {0xA2, 0x92, 0x92, 0xCA, 0x80, 0x35, 0xAA, 0x86}};

// Longest extension handed to the library.
constexpr uint64_t kMaxExtensionLength = 4096;
// Event source texts are cut to this many characters.
constexpr size_t kMaxSourceLength = 255;

// Module objects between their IP and their PI. While any is, its tasks may
// log, so a PI leaves the message log's lock in place for them.
std::atomic<int32_t> g_objects_past_ip{0};

// The custom-attribute type code of a parameter type, 0 for types that have
// none (STRING, BOOL, empty).
uint8_t AttributeTypeCode(int32_t parameterType) {
  // The code says nothing about scalar or array, as both share one parameter type. A result of 0
  // makes GetCustomAttribute_array refuse the attribute, so a type added here must also have an
  // element size in IODataTypeElementSize.
  switch (parameterType) {
    case PARAM_TYPE_INT8:
      return IO_TYPE_INT8;
    case PARAM_TYPE_INT16:
      return IO_TYPE_INT16;
    case PARAM_TYPE_INT32:
      return IO_TYPE_INT32;
    case PARAM_TYPE_INT64:
      return IO_TYPE_INT64;
    case PARAM_TYPE_FP32:
      return IO_TYPE_FP32;
    case PARAM_TYPE_FP64:
      return IO_TYPE_FP64;
    default:
      return 0;
  }
}

// The custom attribute `name`; null without a name, attributes or such an
// attribute.
const mlParameter* FindAttribute(mlHL_Prediction* model, const char* name) {
  // The parameter found is used through a plain pointer, so callers copy its value out before they
  // return and do not keep it.
  const mlParameterTree* attributes = model->GetCustomAttributes();
  return name != nullptr && attributes != nullptr ? attributes->FindParameter(name) : nullptr;
}

// The caller's buffers as the library's predictions take them.
IODataBuffers CallerBuffers(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                            uint32_t outputCount, uint8_t outputType) {
  // Both counts are in elements, not bytes. The buffers are passed by pointer without a copy, so
  // the caller's memory has to stay in place until the prediction returns.
  IODataBuffers buffers;
  buffers.input = input;
  buffers.inputCount = inputCount;
  buffers.inputType = inputType;
  buffers.output = output;
  buffers.outputCount = outputCount;
  buffers.outputType = outputType;
  return buffers;
}

// The writes go through a volatile pointer because a compiler may drop plain stores to memory that
// is about to be freed. An empty text is left alone.
void WipeText(mlString& text) {
  if (text.Count() != 0) {
    volatile char* p = text.Data();
    for (uint64_t i = 0; i < text.Count(); ++i) p[i] = '\0';
  }
}

}  // namespace

// A non-null state_ is the mark that IP has run. The handle stays empty until PS has loaded a
// model and is emptied again by SP, while the State itself lives on until the undo of IP or the
// destructor.
struct CZorvaWrapperPrediction::State : mlHostAllocated {
  mlSharedPtr<mlHL_Prediction> handle;
  IVxObjectServer* server = nullptr;
};

// This body runs before the members are destroyed, so the password's characters are overwritten
// while its buffer still belongs to the string.
ModelLoadRequest::~ModelLoadRequest() { WipeText(password); }

// The message log has to exist before the first transition, since IP writes an entry as its very
// first step.
CZorvaWrapperPrediction::CZorvaWrapperPrediction() { mlLog_CreateLogger(); }

// Covers objects that go away without a full way down: the count of running objects, the model,
// the event messages and the logger are given back here if no transition did so. After a complete
// shutdown these steps find nothing left to do.
CZorvaWrapperPrediction::~CZorvaWrapperPrediction() {
  LeaveObjectsPastIP();
  if (state_ != nullptr) {
    ReleasePredictionHandle(state_);
    delete state_;
    state_ = nullptr;
  }
  ReleaseEventLogger(true);
}

// --- Transitions ---------------------------------------------------------------

VxResult CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_IP_Transition(IVxObjectServer* server) {
  ML_LOG_INFO(ZORVA_OK, kFnIP, this, "VxMachineLearningModel (IP): Initialization started.");
  // Both refusals come before anything is stored, so a failed IP leaves the wrapper as it was. A
  // state kept from an earlier IP is refused as well; it takes the undo to clear it for another
  // try.
  if (server == nullptr) return kVxErrInvalidArg;
  if (state_ != nullptr) return kVxErrWrongState;
  State* state = new State();
  if (state == nullptr) return kVxErrNoMemory;
  server_ = server;
  state->server = server;
  state_ = state;
  // The flag remembers that this object has been counted, which lets LeaveObjectsPastIP take back
  // exactly this one increment.
  past_ip_ = true;
  g_objects_past_ip.fetch_add(1);
  return kVxOk;
}

// Called from PI, from the undo of IP and from the destructor, and the flag makes the second call
// harmless. With two objects past IP the count is 2; the first one's PI lowers it to 1, and its
// destructor then leaves it at 1.
void CZorvaWrapperPrediction::LeaveObjectsPastIP() {
  if (!past_ip_) return;
  past_ip_ = false;
  g_objects_past_ip.fetch_sub(1);
}

// Unlike PI this deletes the state, because IP refuses to run while one exists. The log file and
// the file glue are not touched: they are started by PS, which has not run at this point.
void CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_IP_Undo() {
  LeaveObjectsPastIP();
  if (state_ != nullptr) {
    ReleasePredictionHandle(state_);
    delete state_;
    state_ = nullptr;
  }
  server_ = nullptr;
}

VxResult CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_PS_Transition(const VxInitParaListHeader* initList,
                                                                        const ModelLoadRequest& request) {
  ML_LOG_INFO(ZORVA_OK, kFnPS, this, "VxMachineLearningModel (PS): PSO System initialization started.");
  // PI forgets the server but keeps the state, and the process-wide file
  // glue may have been started again by another object since: without a
  // server there is nothing to connect to.
  if (state_ == nullptr || server_ == nullptr) return kVxErrWrongState;
  // The file glue has to be up before the model file is read further down, as that reading goes
  // through the HostFile calls.
  if (HostFile_Init(server_, initList) < 0) return kVxErrGeneral;
  mlLog_SetCallbackLevel(ML_LOG_LEVEL_INFO);
  // A log file that cannot be started never fails PS: the entries stay in
  // the message log.
  (void)CZorvaLogging::InitializeFileLogging_DuringPS(kZorvaLogFilePath, server_, initList);

  event_logger_object_id_ = kVxMlEventLoggerObjectId;
  // Only the logger: the event messages stay until OS (or until reports
  // push them out of the kept ones).
  ReleaseEventLogger(false);
  IVxEventLogger* logger = nullptr;
  // A missing logger ends PS before the model file is opened, so no model is loaded in that case.
  // The reference received here is given back by ReleaseEventLogger.
  if (server_->GetObjectInterface(event_logger_object_id_, kIidEventLogger, reinterpret_cast<void**>(&logger)) < 0 ||
      logger == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFnPS, this,
                 "VxMachineLearningModel (PS): Could not initialize Vantrel Event Logger system.");
    return kVxErrEventLoggerUnavailable;
  }
  // The query above runs outside the lock, which covers just the pointer store. ReportEvent may
  // read the pointer from another context at the same moment.
  LockEvents();
  event_logger_ = logger;
  UnlockEvents();

  // The logger is already stored at this point, so the outcome can be reported as an event. On
  // failure the logger stays held, and a repeated PS releases it before it stores the new one.
  const VxResult r = _PS_ReadModelFileAndInitialize(state_, request);
  if (r >= 0) {
    ML_LOG_INFO(ZORVA_OK, kFnPS, this, "VxMachineLearningModel (PS): Initialization completed");
    // Severity 0 gets through only while the event filter is 0 or below; with a filter of 1 it is
    // dropped. The result of the report is ignored, so a failed event does not fail PS.
    ReportEvent(kVxMlEventInitialized, 0, nullptr, false);
  } else {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFnPS, this,
                 "VxMachineLearningModel (PS): Initialization of machine learning model failed.");
    ReportEvent(kVxMlEventNoModel, 3, "PS", false);
  }
  return r;
}

// From here on ReportEvent finds no logger and returns kVxErrGeneral. The model stays loaded until
// SP, so control-program calls still get their answers, just without events.
VxResult CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_OS_Transition() {
  ReleaseEventLogger(true);
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_SP_Transition() {
  ML_LOG_INFO(ZORVA_OK, kFnSP, this, "VxMachineLearningModel (SP): Beginning shut-down clean-up.");
  // Works without a state too. Afterwards ModelFor finds no model and the control-program methods
  // answer kVxErrNotReady; the State object is kept, so a later PS can load into it.
  ReleasePredictionHandle(state_);
  ML_LOG_INFO(ZORVA_OK, kFnSP, this, "VxMachineLearningModel (SP): OSP shut-down clear-up complete.");
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::_MLwrapPrediction_VxCom_PI_Transition() {
  // Log file and file glue are process-wide: the first PI of any module
  // object ends them for all. The message log's lock stays while other
  // objects run.
  LeaveObjectsPastIP();
  // The object has already left the count, so a value above 0 means that others are still running.
  // With one other object the count goes from 2 to 1 and the lock stays; for the last one it goes
  // from 1 to 0.
  CZorvaLogging::ShutdownFileLogging_DuringPI(g_objects_past_ip.load() > 0);
  HostFile_Release();
  server_ = nullptr;
  // The state holds a second copy of the server pointer, which has to be cleared with the first
  // because the state outlives PI.
  if (state_ != nullptr) state_->server = nullptr;
  return kVxOk;
}

void CZorvaWrapperPrediction::ReleasePredictionHandle(State* state) {
  if (state != nullptr && state->handle.NotNull()) state->handle.Release();
}

// A spin lock that guards the logger pointer, the last message and the ring of kept ones. It is
// not recursive: taking it again while holding it would spin forever. Keep the sections down to
// pointer moves and an AddRef, and make Release and Send calls after unlocking.
void CZorvaWrapperPrediction::LockEvents() {
  while (last_event_guard_.test_and_set(std::memory_order_acquire)) {
  }
}

void CZorvaWrapperPrediction::UnlockEvents() { last_event_guard_.clear(std::memory_order_release); }

// The pointers are moved into locals under the lock and released after it, so no foreign code runs
// while others spin. Slot 0 takes the last message and the following slots the ring. Without
// messagesToo the array stays all null and just the logger is released.
void CZorvaWrapperPrediction::ReleaseEventLogger(bool messagesToo) {
  IVxEventMessage* messages[kKeptEventMessages + 1] = {};
  LockEvents();
  if (messagesToo) {
    messages[0] = last_event_message_;
    last_event_message_ = nullptr;
    for (uint32_t i = 0; i < kKeptEventMessages; ++i) {
      messages[i + 1] = kept_event_messages_[i];
      kept_event_messages_[i] = nullptr;
    }
    next_kept_event_message_ = 0;
  }
  // A ReportEvent running at the same time has either taken its own reference already, which keeps
  // the logger alive for it, or finds null from now on.
  IVxEventLogger* logger = event_logger_;
  event_logger_ = nullptr;
  UnlockEvents();
  for (IVxEventMessage* m : messages) {
    if (m != nullptr) m->Release();
  }
  if (logger != nullptr) logger->Release();
}

// --- Model file ------------------------------------------------------------------

VxResult CZorvaWrapperPrediction::_PS_ReadModelFileAndInitialize(State* state, const ModelLoadRequest& request) {
  mlString bytes;
  mlString extension;
  // The file is read before the old handle is touched, so a file that cannot be read leaves an
  // already loaded model in place.
  VxResult r = _PS_ReadModelFileToStringBuffer(request.path.CStr(), bytes, extension);
  if (r < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_READ_ERROR, kFnInitialize, this,
                 "VxMachineLearningModel (PS): Reading of model file failed.");
    return r;
  }
  // The old model goes before the new one is loaded, so this handle does not hold on to one while
  // the other is built. If loading then fails, the object is left without a model.
  ReleasePredictionHandle(state);
  int32_t code = ZORVA_OK;
  // Negative expected counts are all turned into -1 before they reach the library: -5 becomes -1,
  // while 0 is passed on as 0.
  state->handle = mlHL_Prediction::LoadModelFromString(
      bytes, extension, request.password, request.expectedInputs < 0 ? -1 : request.expectedInputs,
      request.expectedOutputs < 0 ? -1 : request.expectedOutputs, request.expectedModelName,
      request.multipredictCount, request.maxConcurrency, &code);
  // Success needs both a handle and ZORVA_OK, so a handle that comes with a warning code is
  // dropped too. The caller sees kVxErrInvalidData for every load failure; the library's own code
  // appears in the log entry alone.
  if (state->handle.IsNull() || code != ZORVA_OK) {
    ML_LOG_ERROR(code != ZORVA_OK ? code : ZORVA_ERROR_GENERIC, kFnInitialize, this,
                 "VxMachineLearningModel (PS): Initialization of model failed.");
    ReleasePredictionHandle(state);
    return kVxErrInvalidData;
  }
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::_PS_ReadModelFileToStringBuffer(const char* path, mlString& bytes,
                                                                  mlString& extension) {
  if (path == nullptr) return kVxErrInvalidArg;
  uint64_t size = 0;
  VxResult r = HostFile_GetSize(path, &size);
  if (r < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_NOT_FOUND, kFnReadFile, this,
                 "VxMachineLearningModel (PS): Could not retrieve status of model file '%s'.", path);
    return r;
  }
  // The limit itself is already refused. A size of 0 passes: the file is opened, the read loop
  // does not run, and the loader is given an empty string to judge.
  if (size >= kMaxModelFileSize) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_NOT_FOUND, kFnReadFile, this,
                 "VxMachineLearningModel (PS): Specified model file '%s' has an invalid file size.", path);
    return kVxErrInvalidValue;
  }
  // The string's own growth treats exhausted memory as fatal; a large model
  // file the host cannot hold is refused here instead.
  void* probe = zorva::HostAllocate(static_cast<size_t>(size) + 1);
  if (probe == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kFnReadFile, this,
                 "VxMachineLearningModel (PS): Could not allocate memory for model file '%s'.", path);
    return kVxErrNoMemory;
  }
  // The probe is given back at once, so that the string's Resize can use that memory.
  zorva::HostFree(probe);
  bytes.Clear();
  // The string is brought to its full size first because the reads below write straight into its
  // buffer.
  bytes.Resize(size, '\0');

  HostFile file;
  r = HostFile_Open(&file, path, true);
  if (r < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_COULD_NOT_BE_OPENED, kFnReadFile, this,
                 "VxMachineLearningModel (PS): Could not open model file '%s' for reading.", path);
    return r;
  }
  // The service may deliver a file in several pieces; the end of the file
  // before its size is a failure.
  uint64_t total = 0;
  // With a size of 10 and pieces of 6 and 4 bytes, the second call asks for the remaining 4 and
  // ends the loop at 10. A piece of 0 bytes stops it, as otherwise it would spin at the end of the
  // file, and so does a count larger than was asked for.
  while (total < size) {
    uint32_t got = 0;
    r = HostFile_Read(&file, bytes.Data() + total, static_cast<uint32_t>(size - total), &got);
    if (r < 0 || got == 0 || got > size - total) break;
    total += got;
  }
  HostFile_Close(&file);
  // The file is closed before this test, on success and failure alike. If 6 of 10 bytes arrive and
  // the next read gives 0 without an error, r is not negative, and the short total turns into
  // kVxErrIo.
  if (r < 0 || total != size) {
    ML_LOG_ERROR(ZORVA_ERROR_FILE_READ_ERROR, kFnReadFile, this,
                 "VxMachineLearningModel (PS): Could not read data in model file '%s'.", path);
    return r < 0 ? r : kVxErrIo;
  }
  extension = ModelFileExtension(path);
  ML_LOG_INFO(ZORVA_OK, kFnReadFile, this, "VxMachineLearningModel (PS): Read model file '%s', length %zd.", path,
              static_cast<ptrdiff_t>(size));
  return kVxOk;
}

// The last dot of the last path component decides. "a/net.v2.bin" gives "bin", whereas "a.b/net"
// gives an empty text because the slash discards the dot before it. A name ending in a dot gives
// an empty text as well.
mlString CZorvaWrapperPrediction::ModelFileExtension(const char* path) {
  if (path == nullptr) return mlString();
  const char* dot = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  if (dot == nullptr) return mlString();
  uint64_t n = std::strlen(dot + 1);
  if (n > kMaxExtensionLength) n = kMaxExtensionLength;
  return mlString(dot + 1, n);
}

// --- Events ------------------------------------------------------------------------

int16_t CZorvaWrapperPrediction::EventFilterForTraceLevel(int32_t traceLevel) {
  // The scale runs the other way round: a higher trace level gives a lower severity threshold and
  // so more events. Level 1 lets severities 3 and 4 through, level 3 those from 1 to 4; levels
  // outside 0 to 3 switch the filter off.
  switch (traceLevel) {
    case 0:
      return 4;
    case 1:
      return 3;
    case 2:
      return 2;
    case 3:
      return 1;
    default:
      return 0;
  }
}

bool CZorvaWrapperPrediction::EventPasses(int16_t filter, uint32_t severity) {
  // This test also keeps a negative filter away from the cast below, which would turn it into a
  // huge threshold. With a filter of 3, severities 3 and 4 pass, while 2 and 5 do not.
  if (filter <= 0) return true;
  return severity >= static_cast<uint32_t>(filter) && severity <= 4;
}

VxResult CZorvaWrapperPrediction::ReportEvent(uint32_t eventId, uint32_t severity, const char* sourceName,
                                              bool force) {
  // A reference of its own: control-program calls may report while OS
  // releases the logger (the object answers in state 4 and in state 8).
  LockEvents();
  IVxEventLogger* logger = event_logger_;
  if (logger != nullptr) logger->AddRef();
  UnlockEvents();
  // Without a logger even a forced report fails. An event held back by the filter, in contrast,
  // counts as success.
  if (logger == nullptr) return kVxErrGeneral;
  const VxResult r =
      force || EventPasses(event_filter_, severity) ? SendEvent(logger, eventId, severity, sourceName) : kVxOk;
  logger->Release();
  return r;
}

VxResult CZorvaWrapperPrediction::SendEvent(IVxEventLogger* logger, uint32_t eventId, uint32_t severity,
                                            const char* sourceName) {
  char source[kMaxSourceLength + 1];
  const int length = sourceName == nullptr
                         ? zorva::FormatText(source, sizeof(source), "%s", kVxMlEventSource)
                         : zorva::FormatText(source, sizeof(source), "%s (%s)", kVxMlEventSource, sourceName);
  // This function owns one reference to the list and has to give it back on every way out,
  // including the early return when the item cannot be added.
  EventArgumentList* args = EventArgumentList::Create();
  if (args == nullptr) return kVxErrNoMemory;
  if (!args->AddItem(kVxEventArgText, source, static_cast<uint32_t>(length) + 1)) {
    args->Release();
    return kVxErrNoMemory;
  }
  IVxEventMessage* message = nullptr;
  VxResult r = logger->SendEvent(kVxMlEventClass, eventId, severity, args, &message);
  // Positive results of Send are folded into kVxOk. A message whose Send fails is still stored
  // below as the last one, so its reference is released later like the others.
  if (r >= 0 && message != nullptr) {
    r = message->Send(0);
    if (r >= 0) r = kVxOk;
  }
  // Success without a message object is treated as a failure. The null is stored as the last
  // message all the same, and GetLastEventMessage then hands out null until the next message.
  if (r >= 0 && message == nullptr) r = kVxErrGeneral;

  // The replaced message is kept a while longer, for callers that may still
  // read it; the one it displaces from the ring is released, exactly once.
  LockEvents();
  IVxEventMessage* replaced = last_event_message_;
  last_event_message_ = message;
  IVxEventMessage* expired = nullptr;
  // The ring moves on only when there was a message to replace, so the first report leaves it
  // alone. Once in a slot, a message stays there until the index comes round again,
  // kKeptEventMessages replacements later, unless OS or the destructor empties the ring.
  if (replaced != nullptr) {
    expired = kept_event_messages_[next_kept_event_message_];
    kept_event_messages_[next_kept_event_message_] = replaced;
    next_kept_event_message_ = (next_kept_event_message_ + 1) % kKeptEventMessages;
  }
  UnlockEvents();
  if (expired != nullptr) expired->Release();
  args->Release();
  return r;
}

// The pointer is lent without an added reference. It stays valid until later reports have pushed
// the message out of the ring or OS releases it, so a caller wanting it longer has to add its own
// reference in time. Null means there is no message.
VxResult CZorvaWrapperPrediction::GetLastEventMessage(IVxEventMessage** message) {
  if (message == nullptr) return kVxErrPointer;
  LockEvents();
  *message = last_event_message_;
  UnlockEvents();
  return kVxOk;
}

// The result of the report is dropped on purpose of the signature: the caller gets the given
// result whether or not an event could be sent.
VxResult CZorvaWrapperPrediction::Refuse(uint32_t eventId, VxResult result, const char* method) {
  ReportEvent(eventId, 3, method, false);
  return result;
}

// --- Control-program methods ---------------------------------------------------------

bool CZorvaWrapperPrediction::HasModel() const { return state_ != nullptr && state_->handle.NotNull(); }

// Null before PS has loaded a model and after SP has released it; the event is then already
// reported and callers just return kVxErrNotReady. No reference is added for the caller, so the
// pointer must not be used beyond the release of the handle.
mlHL_Prediction* CZorvaWrapperPrediction::ModelFor(const char* method) {
  mlHL_Prediction* model = state_ != nullptr ? state_->handle.Get() : nullptr;
  if (model == nullptr) ReportEvent(kVxMlEventNoModel, 3, method, false);
  return model;
}

bool CZorvaWrapperPrediction::IsKnownDataType(uint8_t code) { return IsIODataType(code); }

VxResult CZorvaWrapperPrediction::GetInputDim(uint32_t* dim) {
  mlHL_Prediction* model = ModelFor("GetInputDim");
  // The model is tested before the arguments, here and in most methods below, so a null pointer
  // without a model gives kVxErrNotReady and not kVxErrInvalidArg.
  if (model == nullptr) return kVxErrNotReady;
  if (dim == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, "GetInputDim");
  *dim = model->GetInputDim();
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetOutputDim(uint32_t* dim) {
  mlHL_Prediction* model = ModelFor("GetOutputDim");
  if (model == nullptr) return kVxErrNotReady;
  if (dim == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, "GetOutputDim");
  *dim = model->GetOutputDim();
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetMaxConcurrency(uint32_t* count) {
  mlHL_Prediction* model = ModelFor("GetMaxConcurrency");
  if (model == nullptr) return kVxErrNotReady;
  if (count == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, "GetMaxConcurrency");
  *count = model->GetMaxConcurrency();
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetModelName(char* buffer, uint32_t bufferSize, uint32_t* length) {
  static const char* const kMethod = "GetModelName";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (length == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  const mlString type = model->GetModelType();
  // The length is set before the buffer is tested, so a refused call still tells what is needed. A
  // name of 5 characters needs 6 bytes; with 5 the call is refused and the length reads 5.
  // Comparing in 64 bits keeps n + 1 from wrapping.
  const uint64_t n = type.Count();
  *length = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
  if (buffer == nullptr || static_cast<uint64_t>(bufferSize) < n + 1) {
    return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  }
  std::memcpy(buffer, type.CStr(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::CheckIODataTypes(uint8_t inputType, uint8_t outputType, bool preferred,
                                                   bool* answer, const char* method) {
  mlHL_Prediction* model = ModelFor(method);
  if (model == nullptr) return kVxErrNotReady;
  // Cleared before the checks, so a refused call leaves false behind. A combination that is not
  // supported is no error: the result is kVxOk with the answer false.
  if (answer != nullptr) *answer = false;
  if (!IsKnownDataType(inputType) || !IsKnownDataType(outputType) || answer == nullptr) {
    return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, method);
  }
  // Input and output types are looked up in separate lists, so true means that each is listed for
  // its own side, not that the library was asked about the pair.
  IODataSpecification spec;
  if (!model->GetIODataSpecification(spec)) return Refuse(kVxMlEventInternalFailure, kVxErrGeneral, method);
  *answer = preferred ? spec.preferredInputTypes.Contains(inputType) && spec.preferredOutputTypes.Contains(outputType)
                      : spec.supportedInputTypes.Contains(inputType) && spec.supportedOutputTypes.Contains(outputType);
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::CheckSupportedIODataTypes(uint8_t inputType, uint8_t outputType, bool* supported) {
  return CheckIODataTypes(inputType, outputType, false, supported, "CheckSupportedIODataTypes");
}

VxResult CZorvaWrapperPrediction::CheckPreferredIODataTypes(uint8_t inputType, uint8_t outputType, bool* preferred) {
  return CheckIODataTypes(inputType, outputType, true, preferred, "CheckPreferredIODataTypes");
}

VxResult CZorvaWrapperPrediction::GetCustomAttribute_array(const char* name, uint8_t* typeCode, void* buffer,
                                                           uint32_t bufferSize, uint32_t* elementCount,
                                                           uint32_t* byteCount) {
  static const char* const kMethod = "GetCustomAttribute_array";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  // The outputs are cleared first and then filled step by step, so a refusal shows how far the
  // call came. A type code without a byte count means that the attribute exists but was not
  // copied.
  if (typeCode != nullptr) *typeCode = 0;
  if (elementCount != nullptr) *elementCount = 0;
  if (byteCount != nullptr) *byteCount = 0;
  const mlParameter* p = FindAttribute(model, name);
  if (p == nullptr || typeCode == nullptr || elementCount == nullptr) {
    return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  }
  const uint8_t code = AttributeTypeCode(p->Type());
  if (code == 0) return Refuse(kVxMlEventInternalFailure, kVxErrGeneral, kMethod);
  *typeCode = code;
  // A scalar is handled as an array of one element. Type and count are already set when a null
  // buffer is refused below, so the caller can work out the size from them.
  const uint32_t count = p->IsArray() ? p->Count() : 1;
  *elementCount = count;
  if (buffer == nullptr) return Refuse(kVxMlEventInternalFailure, kVxErrGeneral, kMethod);
  // Multiplied in 64 bits, since a large count times the element size can exceed 32 bits. Three
  // FP64 values need 24 bytes; a buffer of 16 is refused with the count still reading 3.
  const uint64_t bytes = static_cast<uint64_t>(count) * IODataTypeElementSize(code);
  if (bytes > bufferSize) return Refuse(kVxMlEventBufferTooSmall, kVxErrBufferTooSmall, kMethod);
  // An empty array succeeds with 0 bytes, and no data pointer is asked for, so a null one cannot
  // turn it into a failure.
  if (bytes != 0) {
    const void* data = p->GetDataPointer(p->Type(), count);
    if (data == nullptr) return Refuse(kVxMlEventInternalFailure, kVxErrGeneral, kMethod);
    std::memcpy(buffer, data, static_cast<size_t>(bytes));
  }
  if (byteCount != nullptr) *byteCount = static_cast<uint32_t>(bytes);
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetCustomAttribute_bool(const char* name, bool* value) {
  static const char* const kMethod = "GetCustomAttribute_bool";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (value != nullptr) *value = false;
  const mlParameter* p = FindAttribute(model, name);
  bool found = false;
  // The found flag decides, not the value: a stored false is a valid answer, while a missing
  // attribute or one the library cannot read as a bool leaves the flag false.
  const bool v = p != nullptr ? p->GetValue_bool(false, &found) : false;
  if (!found || value == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  *value = v;
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetCustomAttribute_int64(const char* name, int64_t* value) {
  static const char* const kMethod = "GetCustomAttribute_int64";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (value != nullptr) *value = 0;
  const mlParameter* p = FindAttribute(model, name);
  bool found = false;
  const int64_t v = p != nullptr ? p->GetValue_int64(0, &found) : 0;
  if (!found || value == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  *value = v;
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetCustomAttribute_fp64(const char* name, double* value) {
  static const char* const kMethod = "GetCustomAttribute_fp64";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (value != nullptr) *value = 0.0;
  // The value is read through the tree by name here, not through FindAttribute, so the tests for a
  // null name and missing attributes are repeated.
  const mlParameterTree* attributes = model->GetCustomAttributes();
  bool found = false;
  const double v = name != nullptr && attributes != nullptr ? attributes->GetValue_fp64(name, 0.0, &found) : 0.0;
  if (!found || value == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  *value = v;
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::GetCustomAttribute_str(const char* name, char* buffer, uint32_t bufferSize,
                                                         uint32_t* length) {
  static const char* const kMethod = "GetCustomAttribute_str";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (length != nullptr) *length = 0;
  if (buffer != nullptr && bufferSize != 0) buffer[0] = '\0';
  const mlParameter* p = FindAttribute(model, name);
  const char* text = p != nullptr && !p->IsArray() ? p->GetString() : nullptr;
  if (text == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  const uint32_t n = p->Count();
  if (length != nullptr) *length = n;
  if (buffer != nullptr && bufferSize != 0) {
    // A text that does not fit is cut and still returns kVxOk; the caller notices by the length.
    // Ten characters into a buffer of 8 copy 7 and the terminator, with the length reading 10. The
    // test for size 0 above keeps bufferSize - 1 from wrapping.
    const uint32_t copied = n < bufferSize - 1 ? n : bufferSize - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  return kVxOk;
}

// Meant for codes other than ZORVA_OK, which would come out as a general failure. A warning gets a
// result of its own only for calls by reference, and its event stays kVxMlEventPredictionFailed;
// by engine id it is an ordinary failure.
VxResult CZorvaWrapperPrediction::MapPredictionCode(mlReturnCode code, bool byReference, uint32_t* eventId) {
  uint32_t event = kVxMlEventPredictionFailed;
  VxResult result = kVxErrGeneral;
  if (code == ZORVA_ERROR_INVALID_PARAMETERS) {
    event = kVxMlEventInvalidArgument;
    result = kVxErrInvalidArg;
  } else if (code == ZORVA_ERROR_WRONG_DATA_TYPE) {
    event = kVxMlEventDataTypeRefused;
    result = kVxErrInvalidData;
  } else if (code == ZORVA_ERROR_CURRUPTED_DATA) {
    event = kVxMlEventCorruptedData;
    result = kVxErrInvalidData;
  } else if (mlIsWarning(code) && byReference) {
    result = kVxErrFloatingPointWarning;
  }
  if (eventId != nullptr) *eventId = event;
  return result;
}

VxResult CZorvaWrapperPrediction::FinishPrediction(mlReturnCode code, bool byReference, void* output,
                                                   uint32_t outputCount, uint8_t outputType, const char* method) {
  // The output is zeroed so that no partial values of a failed prediction remain, and this
  // includes warnings. Four FP32 elements clear 16 bytes. Callers must have checked the type and
  // the pointer before, and the buffer must really hold outputCount elements.
  const uint64_t bytes = static_cast<uint64_t>(outputCount) * IODataTypeElementSize(outputType);
  if (bytes != 0) std::memset(output, 0, static_cast<size_t>(bytes));
  uint32_t event = 0;
  const VxResult result = MapPredictionCode(code, byReference, &event);
  return Refuse(event, result, method);
}

VxResult CZorvaWrapperPrediction::Predict(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                                          uint32_t outputCount, uint8_t outputType, uint32_t engineId,
                                          uint32_t concurrencyId) {
  static const char* const kMethod = "Predict";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  // An unknown data type counts as an invalid argument here, whereas PredictRef answers it with
  // kVxErrInvalidData and an event of its own. The element counts are not checked at this level
  // but passed on to the library.
  if (!IsKnownDataType(inputType) || !IsKnownDataType(outputType) || input == nullptr || output == nullptr) {
    return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  }
  const IODataBuffers buffers = CallerBuffers(input, inputCount, inputType, output, outputCount, outputType);
  const mlReturnCode code = model->Predict(buffers, engineId, concurrencyId);
  if (code == ZORVA_OK) return kVxOk;
  return FinishPrediction(code, false, output, outputCount, outputType, kMethod);
}

VxResult CZorvaWrapperPrediction::PredictRef(const void* input, uint32_t inputCount, uint8_t inputType, void* output,
                                             uint32_t outputCount, uint8_t outputType, const char* engineRef,
                                             uint32_t concurrencyId) {
  static const char* const kMethod = "PredictRef";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (!IsKnownDataType(inputType) || !IsKnownDataType(outputType)) {
    return Refuse(kVxMlEventDataTypeRefused, kVxErrInvalidData, kMethod);
  }
  if (input == nullptr || output == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  const IODataBuffers buffers = CallerBuffers(input, inputCount, inputType, output, outputCount, outputType);
  // The engine reference is handed on unchecked, null included, so judging it is left to the
  // library.
  const mlReturnCode code = model->PredictRef(buffers, engineRef, concurrencyId);
  if (code == ZORVA_OK) return kVxOk;
  return FinishPrediction(code, true, output, outputCount, outputType, kMethod);
}

VxResult CZorvaWrapperPrediction::GetEngineIdFromRef(const char* engineRef, int32_t* engineId) {
  static const char* const kMethod = "GetEngineIdFromRef";
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  if (engineRef == nullptr || engineId == nullptr) return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  // The id goes into a local first, so the caller's variable keeps its old value when the
  // reference is not resolved.
  int32_t id = 0;
  if (model->GetEngineIdFromRef(engineRef, id) != ZORVA_OK) {
    return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  }
  *engineId = id;
  return kVxOk;
}

VxResult CZorvaWrapperPrediction::SetActiveEngineOptions(const char* json) {
  static const char* const kMethod = "SetActiveEngineOptions";
  // Here the argument is tested before the model, and a null text is refused without an event.
  if (json == nullptr) return kVxErrInvalidArg;
  mlHL_Prediction* model = ModelFor(kMethod);
  if (model == nullptr) return kVxErrNotReady;
  // Every code other than ZORVA_OK, warnings included, is reported as an invalid argument.
  if (model->SetActiveEngineOptionsJSON(json) != ZORVA_OK) {
    return Refuse(kVxMlEventInvalidArgument, kVxErrInvalidArg, kMethod);
  }
  return kVxOk;
}

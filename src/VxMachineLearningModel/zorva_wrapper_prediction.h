// zorva_wrapper_prediction.h - the part of every module object that talks to
// the Zorva library: it loads the model at PS, answers the control program's
// queries and predictions, and reports failures as host events.
//
// One wrapper is embedded in each module object. Transitions run in the
// host's system context: IP keeps the object server and creates the state,
// PS starts the host file glue and the log file, connects to the event
// logger and reads and loads the model file (a model loaded before is
// released first), SP releases the model, OS releases the event logger, PI
// ends the process-wide file glue and log file. The control-program methods
// may run from several tasks at once while a model is loaded: they only read
// the prediction handle, and predictions with distinct concurrency ids run in
// parallel. The handle is replaced or released only by PS and SP, which must
// not overlap a method call. The wrapper takes no lock; the event logger
// and the last event message are exchanged under a short guard, so reports
// may run while OS releases the logger. The last event message is handed
// out without a reference for the caller; the wrapper keeps the 16 messages
// replaced last alive as well (all are released at OS and destruction), so
// a message being read is not freed by the next reports of other callers.
//
// Every method returns a host result code (negative on failure); failures of
// control-program methods are reported as events of severity 3 named after
// the method, and pass the event filter set from the object's trace level.
#ifndef VXMACHINELEARNINGMODEL_ZORVA_WRAPPER_PREDICTION_H
#define VXMACHINELEARNINGMODEL_ZORVA_WRAPPER_PREDICTION_H

#include <atomic>
#include <cstdint>

#include "VxCom.h"
#include "VxEvents.h"
#include "VxObject.h"
#include "VxObjectServer.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/return_codes.h"

class mlHL_Prediction;

// Host event ids of the module.
enum : uint32_t {
  kVxMlEventPredictionFailed = 5,
  kVxMlEventNoModel = 6,  // also: PS failed
  kVxMlEventInvalidArgument = 7,
  kVxMlEventDataTypeRefused = 8,
  kVxMlEventBufferTooSmall = 9,
  kVxMlEventCorruptedData = 15,
  kVxMlEventInternalFailure = 16,
  kVxMlEventInitialized = 17,
};

// Event logger object and the texts of the event source.
constexpr uint32_t kVxMlEventLoggerObjectId = 0x01000070u;
constexpr const char* kVxMlEventSource = "VX3 Machine Learning";

// What PS loads, built by the module class from its parameters. The password
// is wiped when the request is destroyed.
struct ModelLoadRequest {
  mlString path;
  uint32_t multipredictCount = 1;
  uint32_t maxConcurrency = 1;
  mlString password;
  int32_t expectedInputs = -1;   // negative: no check
  int32_t expectedOutputs = -1;  // negative: no check
  mlString expectedModelName;    // empty: no check

  ModelLoadRequest() = default;
  ModelLoadRequest(const ModelLoadRequest&) = delete;
  ModelLoadRequest& operator=(const ModelLoadRequest&) = delete;
  ~ModelLoadRequest();
};

class CZorvaWrapperPrediction {
 public:
  // No state, no event logger, event filter 4; makes sure the process-wide
  // message log exists.
  CZorvaWrapperPrediction();
  // Releases the prediction handle (and with the last one the model), the
  // state, the last event message and the event logger.
  virtual ~CZorvaWrapperPrediction();
  CZorvaWrapperPrediction(const CZorvaWrapperPrediction&) = delete;
  CZorvaWrapperPrediction& operator=(const CZorvaWrapperPrediction&) = delete;

  // --- Transitions -----------------------------------------------------------
  // State 1 to 2: keeps `server` (no reference taken: the object holds one)
  // and creates the state. Null server: 0x9811070B; a state present:
  // 0x98110712; no memory: 0x9811070A.
  VxResult _MLwrapPrediction_VxCom_IP_Transition(IVxObjectServer* server);
  // Undoes an IP whose embedding object failed later in its IP: frees the
  // state and forgets the server, so that IP can run again.
  void _MLwrapPrediction_VxCom_IP_Undo();
  // State 2 to 4: host file glue, log file, event logger, then the model
  // file named in `request` is read and loaded. No state, or no server
  // (after PI): 0x98110712; no file glue: 0x98110700; no event logger:
  // 0x9811071B; otherwise the read's failure or 0x98110706 for a model the
  // library refuses. Reports event 17 (severity 0) on success and event 6
  // (severity 3, "PS") on failure.
  VxResult _MLwrapPrediction_VxCom_PS_Transition(const VxInitParaListHeader* initList,
                                                 const ModelLoadRequest& request);
  // State 8 to 4: releases the event logger, the last event message and the
  // replaced ones kept; 0.
  VxResult _MLwrapPrediction_VxCom_OS_Transition();
  // State 4 to 2: releases the prediction handle; 0.
  VxResult _MLwrapPrediction_VxCom_SP_Transition();
  // State 2 to 1: ends the process-wide log file and file glue (for every
  // module object; the message log's lock only with the last object past
  // IP) and forgets the server; 0.
  VxResult _MLwrapPrediction_VxCom_PI_Transition();

  // --- Control-program methods ----------------------------------------------
  // Without a loaded model each reports event 6 and returns 0x98110718.
  // Missing out pointers and names are invalid arguments (event 7,
  // 0x9811070B).
  VxResult GetInputDim(uint32_t* dim);
  VxResult GetOutputDim(uint32_t* dim);
  VxResult GetMaxConcurrency(uint32_t* count);
  // Copies the model type and a zero when the buffer holds length + 1 bytes;
  // *length is reported either way.
  VxResult GetModelName(char* buffer, uint32_t bufferSize, uint32_t* length);
  // Whether the codes are among the model's supported (preferred) input and
  // output types. Unknown codes: event 7, 0x9811070B; no I/O data
  // specification from the model: event 16, 0x98110700.
  VxResult CheckSupportedIODataTypes(uint8_t inputType, uint8_t outputType, bool* supported);
  VxResult CheckPreferredIODataTypes(uint8_t inputType, uint8_t outputType, bool* preferred);
  // Custom attributes by slash path in the model's custom attributes. A
  // missing attribute or one of another type: event 7, 0x9811070B, and the
  // outputs get false / 0 / 0.0 / length 0.
  VxResult GetCustomAttribute_array(const char* name, uint8_t* typeCode, void* buffer, uint32_t bufferSize,
                                    uint32_t* elementCount, uint32_t* byteCount);
  VxResult GetCustomAttribute_bool(const char* name, bool* value);
  VxResult GetCustomAttribute_int64(const char* name, int64_t* value);
  VxResult GetCustomAttribute_fp64(const char* name, double* value);
  VxResult GetCustomAttribute_str(const char* name, char* buffer, uint32_t bufferSize, uint32_t* length);
  // A prediction on the caller's buffers (counts are elements). Unknown type
  // codes: event 7, 0x9811070B (by reference: event 8, 0x98110706); null
  // buffers: event 7, 0x9811070B, nothing written. A library failure zeroes
  // output count times element size bytes (nothing for type 99) and is
  // mapped by MapPredictionCode.
  VxResult Predict(const void* input, uint32_t inputCount, uint8_t inputType, void* output, uint32_t outputCount,
                   uint8_t outputType, uint32_t engineId, uint32_t concurrencyId);
  VxResult PredictRef(const void* input, uint32_t inputCount, uint8_t inputType, void* output, uint32_t outputCount,
                      uint8_t outputType, const char* engineRef, uint32_t concurrencyId);
  VxResult GetEngineIdFromRef(const char* engineRef, int32_t* engineId);
  // Null text: 0x9811070B without an event.
  VxResult SetActiveEngineOptions(const char* json);
  // The message of the last event sent (null and 0 when none was sent, or
  // none since OS); null out pointer: 0x80004003. No reference is added for
  // the caller, who must not release it: the message stays valid until 16
  // more reports have replaced it, or until OS or destruction.
  VxResult GetLastEventMessage(IVxEventMessage** message);

  // --- Events ------------------------------------------------------------------
  // Sends event `eventId` with `severity` and the source text
  // "VX3 Machine Learning" or "VX3 Machine Learning (<sourceName>)". Without
  // an event logger: 0x98110700. Unless `force` is set, events the filter
  // drops return 0 unsent.
  VxResult ReportEvent(uint32_t eventId, uint32_t severity, const char* sourceName, bool force);
  // Event filter from the object's trace level (0 gives 4, 1 gives 3, 2
  // gives 2, 3 gives 1, any other 0).
  void SetEventFilter(int32_t traceLevel) { event_filter_ = EventFilterForTraceLevel(traceLevel); }
  int16_t EventFilter() const { return event_filter_; }

  // --- Inspection ----------------------------------------------------------------
  bool HasState() const { return state_ != nullptr; }
  // Whether a model is loaded.
  bool HasModel() const;
  bool HasEventLogger() const { return event_logger_ != nullptr; }

  // --- Tables (pure) -----------------------------------------------------------------
  static int16_t EventFilterForTraceLevel(int32_t traceLevel);
  // Whether filter `filter` lets an event of `severity` pass.
  static bool EventPasses(int16_t filter, uint32_t severity);
  // The host result and event id for a failing library code of Predict
  // (byReference false) or PredictRef (true).
  static VxResult MapPredictionCode(mlReturnCode code, bool byReference, uint32_t* eventId);
  // The 10, 20, 30, 40, 60, 70 and 99 codes.
  static bool IsKnownDataType(uint8_t code);
  // The extension the library receives for a model file path: the text
  // behind the last '.' of the last path component ('/' or '\'), at most
  // 4096 characters; empty without one.
  static mlString ModelFileExtension(const char* path);
  // Files of this size or larger are refused before they are read.
  static constexpr uint64_t kMaxModelFileSize = 0x40000000ull;

 private:
  struct State;

  static void ReleasePredictionHandle(State* state);
  VxResult _PS_ReadModelFileAndInitialize(State* state, const ModelLoadRequest& request);
  VxResult _PS_ReadModelFileToStringBuffer(const char* path, mlString& bytes, mlString& extension);
  // The loaded model, or null after reporting event 6 for `method`.
  mlHL_Prediction* ModelFor(const char* method);
  VxResult Refuse(uint32_t eventId, VxResult result, const char* method);
  VxResult CheckIODataTypes(uint8_t inputType, uint8_t outputType, bool preferred, bool* answer,
                            const char* method);
  VxResult FinishPrediction(mlReturnCode code, bool byReference, void* output, uint32_t outputCount,
                            uint8_t outputType, const char* method);
  // Releases the event logger and, when asked, the last event message and
  // the replaced ones kept.
  void ReleaseEventLogger(bool messagesToo);
  // Counts this object out of the objects between IP and PI (once).
  void LeaveObjectsPastIP();
  VxResult SendEvent(IVxEventLogger* logger, uint32_t eventId, uint32_t severity, const char* sourceName);
  // The guard of the event logger pointer and the last event message: held
  // only to exchange or reference them, never around a call.
  void LockEvents();
  void UnlockEvents();

  State* state_ = nullptr;
  IVxObjectServer* server_ = nullptr;
  IVxEventLogger* event_logger_ = nullptr;
  uint32_t event_logger_object_id_ = 0;
  // Exchanged by concurrent reports under the guard. A replaced message
  // moves into the ring of kept ones, whose oldest entry is released then.
  static constexpr uint32_t kKeptEventMessages = 16;
  IVxEventMessage* last_event_message_ = nullptr;
  IVxEventMessage* kept_event_messages_[kKeptEventMessages] = {};
  uint32_t next_kept_event_message_ = 0;
  std::atomic_flag last_event_guard_ = ATOMIC_FLAG_INIT;
  int16_t event_filter_ = 4;
  // Whether this object counts among the objects between IP and PI.
  bool past_ip_ = false;
};

#endif  // VXMACHINELEARNINGMODEL_ZORVA_WRAPPER_PREDICTION_H

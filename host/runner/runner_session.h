// runner_session.h - one object of the prediction-interface class holding
// a model file's model, the way the predict and info forms meet the module:
// a host root with the model file in its boot folder, our host with the
// module loaded, the object created and stepped to state 8 with the
// options' parameters; at the end everything is stepped down and released
// and the host root finished.
#ifndef HOST_RUNNER_RUNNER_SESSION_H
#define HOST_RUNNER_RUNNER_SESSION_H

#include <memory>
#include <string>

#include "VxMlModuleInterfaces.h"
#include "VxObject.h"
#include "runner/runner_host_root.h"
#include "runner/runner_options.h"
#include "runner/runner_report.h"
#include "runner/runner_support.h"
#include "vx_host/vx_ref.h"

namespace vxrunner {

class PredictorSession {
 public:
  // Keeps a reference to `options` for its whole life.
  explicit PredictorSession(const RunnerOptions& options) : options_(options) {}
  // Close(), then the host root's end (removed unless kept, see HostRoot).
  ~PredictorSession();
  PredictorSession(const PredictorSession&) = delete;
  PredictorSession& operator=(const PredictorSession&) = delete;

  enum class Opened {
    kLoaded,   // Predictor() answers
    kRefused,  // the module refused the model: LoadMark() and LoadFailure() tell why (the
               // caller decides whether that fails the run: Root().MarkFailed())
    kBroken,   // the folders, the host or the module failed: the reason is on stderr
  };
  // `prefix` names a temporary host root ("vx_host_predict").
  Opened Open(const char* prefix);

  IVxMlPrediction* Predictor() const { return predictor_.Get(); }
  RunnerHost& Host() { return *host_; }
  HostRoot& Root() { return root_; }
  // Taken before the load; valid after Open answered kLoaded or kRefused.
  const StepMark& LoadMark() const { return *load_mark_; }
  const Failure& LoadFailure() const { return load_failure_; }

  // Steps the object down to state 1 and releases it: the step's result
  // (0 without an object).
  VxResult Close();

 private:
  const RunnerOptions& options_;
  HostRoot root_;
  std::unique_ptr<RunnerHost> host_;
  vxhost::VxRef<IVxObject> object_;
  vxhost::VxRef<IVxMlPrediction> predictor_;
  std::unique_ptr<StepMark> load_mark_;
  Failure load_failure_;
};

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_SESSION_H

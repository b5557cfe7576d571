// runner_diagnosis.h - the runner's own words for failures whose host
// result and log entries do not say plainly what a user must know: an
// encrypted container read without a password, and a model that cannot
// predict in this build (an ONNX file, a family whose engines this build
// cannot make or run).
#ifndef HOST_RUNNER_RUNNER_DIAGNOSIS_H
#define HOST_RUNNER_RUNNER_DIAGNOSIS_H

#include <string>
#include <vector>

#include "runner/runner_options.h"
#include "runner/runner_report.h"

namespace vxrunner {

// Words for a model file the module refused to load, given the log
// entries of the load; "" when the entries say enough. May read the file
// with the library to find out whether its model can predict at all.
std::string ExplainLoadFailure(const RunnerOptions& options, const std::vector<LogEntry>& entries);
// Words for a failed prediction, given the log entries of the call.
std::string ExplainPredictFailure(const std::vector<LogEntry>& entries);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_DIAGNOSIS_H

// runner_forms.h - the host runner's forms; each returns the exit code
// (runner_options.h) and prints its own output and failures.
#ifndef HOST_RUNNER_RUNNER_FORMS_H
#define HOST_RUNNER_RUNNER_FORMS_H

#include "runner/runner_options.h"

namespace vxrunner {

int RunExample(const RunnerOptions& options);
int RunPredict(const RunnerOptions& options);
int RunInfo(const RunnerOptions& options);
int RunConvert(const RunnerOptions& options);
int RunList(const RunnerOptions& options);
int RunVersion(const RunnerOptions& options);

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_FORMS_H

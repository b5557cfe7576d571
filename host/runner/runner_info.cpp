// runner_info.cpp - the runner's info form: what a model file holds.
//
// The library linked into the runner reads the document (so that a
// document which reads but cannot predict is still described), then the
// module loads it for prediction where it can, and its queries give the
// model type, dimensions, data types, concurrency and attribute values.
// The exit code is 0 when the document reads or the module loads it, and
// 1 when it is refused.
#include <cstdio>
#include <string>

#include "runner/runner_description.h"
#include "runner/runner_diagnosis.h"
#include "runner/runner_document.h"
#include "runner/runner_forms.h"
#include "runner/runner_session.h"
#include "runner/runner_support.h"

namespace vxrunner {

namespace {

std::string FileKind(const std::string& format, const std::string& bytes) {
  if (format == "xml") return "XML model document";
  if (format == "zrq") return IsEncryptedContainer(bytes) ? "ZRQ container, encrypted" : "ZRQ container";
  if (format == "onnx") return "ONNX file";
  return "no model file format known by its name";
}

}  // namespace

int RunInfo(const RunnerOptions& o) {
  std::string bytes;
  if (!CheckModelFile(o.model_file)) return kExitUsage;
  if (!ReadWholeFile(o.model_file, &bytes)) return kExitFailure;
  const std::string format = FileFormat(o.model_file);

  ModelDocument document;
  const mlReturnCode read = document.Read(bytes, format, o.password, false, o.multipredict, o.concurrency);
  const std::vector<LogEntry> read_entries = document.Entries();
  // A document refused as a whole may still have a configuration to show.
  const bool described =
      read == ZORVA_OK || document.Read(bytes, format, o.password, true, o.multipredict, o.concurrency) == ZORVA_OK;
  ModelDescription description;
  if (described) description = DescribeDocument(document.Model());

  PredictorSession session(o);
  const PredictorSession::Opened opened = session.Open("vx_host_info");
  std::string predicts;
  if (opened == PredictorSession::Opened::kLoaded) {
    AddModuleAnswers(session.Predictor(), &description);
    predicts = "yes: described through the module's queries";
  } else if (opened == PredictorSession::Opened::kRefused) {
    Failure failure = session.LoadFailure();
    failure.hint = ExplainLoadFailure(o, session.LoadMark().LogEntries());
    predicts = "no: " + FailureLine(session.LoadMark(), failure);
    if (o.verbose) ReportFailure(session.LoadMark(), failure, true);
  } else {
    predicts = "unknown: the module could not be started";
  }

  std::printf("%-18s %s (%s)\n", "model file", o.model_file.c_str(), FileKind(format, bytes).c_str());
  if (described || opened == PredictorSession::Opened::kLoaded) PrintDescription(stdout, description);
  std::printf("%-18s %s\n", "predicts", predicts.c_str());
  if (read == ZORVA_OK || opened == PredictorSession::Opened::kLoaded) return kExitOk;

  ReportLibraryFailure("reading the model", ExplainLoadFailure(o, read_entries), mlReturnCodeName(read), read_entries,
                       o.verbose);
  session.Root().MarkFailed();
  return kExitFailure;
}

}  // namespace vxrunner

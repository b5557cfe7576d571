// runner_predict.cpp - the runner's predict form: any model file, samples
// from standard input, one line of outputs per sample on standard output.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "runner/runner_composite.h"
#include "runner/runner_description.h"
#include "runner/runner_diagnosis.h"
#include "runner/runner_forms.h"
#include "runner/runner_samples.h"
#include "runner/runner_session.h"
#include "runner/runner_signals.h"
#include "runner/runner_support.h"
#include "runner/runner_values.h"

namespace vxrunner {

namespace {

// Predicts the samples collected so far and prints one line per sample.
VxResult PredictBatch(IVxMlPrediction* predictor, const RunnerOptions& o, const std::vector<uint8_t>& in,
                      uint32_t in_count, uint32_t samples, uint32_t outputs) {
  // Cannot wrap: ServeSamples has checked that the multipredict count times the larger dimension
  // fits 32 bits, and samples never exceeds that count.
  const uint32_t out_count = samples * outputs;
  std::vector<uint8_t> out(static_cast<size_t>(out_count) * ElementSize(o.output_type));
  const VxResult r = o.by_reference ? predictor->PredictRef(in.data(), in_count, o.input_type, out.data(), out_count,
                                                            o.output_type, o.engine_ref.c_str(), o.concurrency_id)
                                    : predictor->Predict(in.data(), in_count, o.input_type, out.data(), out_count,
                                                         o.output_type, o.engine_id, o.concurrency_id);
  // Negative results are failures. Nothing of the failed batch is printed, and the caller reports
  // it.
  if (r < 0) return r;
  std::string line;
  const uint32_t size = ElementSize(o.output_type);
  for (uint32_t k = 0; k < out_count; ++k) {
    line += FormatElement(o.output_type, out.data() + static_cast<size_t>(k) * size);
    // Ends the line after each sample's last value: with 3 outputs, k = 2 and k = 5 give a
    // newline. ServeSamples refuses a model with 0 outputs, which would make this a division by
    // zero.
    line += (k + 1) % outputs == 0 ? '\n' : ' ';
  }
  std::fputs(line.c_str(), stdout);
  // Standard output to a pipe or file is buffered in blocks; flushing lets a reader at the other
  // end have each batch's answers before it sends more samples.
  std::fflush(stdout);
  return r;
}

// Reads samples from standard input and predicts them in batches of the
// multipredict count. The exit code.
int ServeSamples(PredictorSession& session, const RunnerOptions& o) {
  IVxMlPrediction* predictor = session.Predictor();
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  // Taken before the first call, so a later report covers the events and log entries from here on
  // and none from loading the model.
  const StepMark mark(session.Host(), false);
  VxResult r = predictor->GetInputDim(&inputs);
  if (r >= 0) r = predictor->GetOutputDim(&outputs);
  if (r < 0 || inputs == 0 || outputs == 0) {
    ReportFailure(mark, {"asking for the model's dimensions", r, ""}, o.verbose);
    return kExitFailure;
  }
  // Computed in 64 bits because the call's element counts are 32 bit: 65535 samples of 70000
  // values make 4587450000, above the limit of 4294967295.
  if (static_cast<uint64_t>(o.multipredict) * (inputs > outputs ? inputs : outputs) > UINT32_MAX) {
    std::fprintf(stderr, "vx_host_runner: --multipredict %u samples of this model do not fit one call\n",
                 o.multipredict);
    return kExitUsage;
  }
  const SampleParser parser(o.input_type, inputs);
  // The hint is for someone typing; with redirected input it would only clutter standard error.
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "vx_host_runner: one sample a line, %s separated by commas or blanks; end-of-file (Ctrl-D) "
                 "ends the input\n",
                 parser.Shape().c_str());
  }
  std::vector<uint8_t> batch;
  uint32_t samples = 0;
  std::string line;
  std::string error;
  uint64_t line_number = 0;
  while (KeepReading() && std::getline(std::cin, line)) {
    // Counts blank and comment lines too, so the number in an error message matches the user's
    // file.
    ++line_number;
    const SampleParser::Line kind = parser.Parse(line, &batch, &error);
    if (kind == SampleParser::Line::kBlank) continue;
    if (kind == SampleParser::Line::kError) {
      std::fprintf(stderr, "vx_host_runner: line %llu: %s\n", static_cast<unsigned long long>(line_number),
                   error.c_str());
      // Ends the run at the wrong line. Batches already printed stay valid output, while samples
      // collected for an unfinished batch are not predicted.
      return kExitUsage;
    }
    // With a multipredict count of 4, three samples are only collected and the fourth sends the
    // batch.
    if (++samples < o.multipredict) continue;
    if ((r = PredictBatch(predictor, o, batch, samples * parser.ElementsPerSample(), samples, outputs)) < 0) break;
    // Batch and count are reset together, since the element count of the next call is derived from
    // samples.
    batch.clear();
    samples = 0;
  }
  // The rest that fills no whole batch: 10 samples at 4 a call leave 2 for here. It is skipped
  // after a failed batch and when KeepReading says to stop.
  if (r >= 0 && samples > 0 && KeepReading()) {
    r = PredictBatch(predictor, o, batch, samples * parser.ElementsPerSample(), samples, outputs);
  }
  if (r < 0) {
    ReportFailure(mark, {"a prediction", r, ExplainPredictFailure(mark.LogEntries())}, o.verbose);
    return kExitFailure;
  }
  return kExitOk;
}

// True when the model takes the options' input and output types; else
// false with one line on stderr naming the types it takes, before any input
// is read (the prediction would fail without a reason in the log).
bool TakesDataTypes(IVxMlPrediction* predictor, const RunnerOptions& o) {
  bool yes = false;
  // A failed query counts as yes: the prediction then goes ahead and reports its own result.
  if (predictor->CheckSupportedIODataTypes(o.input_type, o.output_type, &yes) < 0 || yes) return true;
  std::vector<uint8_t> inputs, outputs;
  ModuleDataTypes(predictor, false, &inputs, &outputs);
  std::fprintf(stderr,
               "vx_host_runner: the model does not take input type %u (%s) with output type %u (%s): it takes input "
               "types %s and output types %s\n",
               o.input_type, DataTypeName(o.input_type), o.output_type, DataTypeName(o.output_type),
               DataTypeCodesText(inputs).c_str(), DataTypeCodesText(outputs).c_str());
  return false;
}

}  // namespace

// Checks the file, loads the model, serves the input and closes the session. The first failure
// decides the exit code; later ones do not replace it.
int RunPredict(const RunnerOptions& o) {
  if (!CheckModelFile(o.model_file)) return kExitUsage;
  PredictorSession session(o);
  switch (session.Open("vx_host_predict")) {
    case PredictorSession::Opened::kBroken: return kExitFailure;
    case PredictorSession::Opened::kRefused: {
      Failure failure = session.LoadFailure();
      // The hint is worked out from the log entries written since the load began, so it has to be
      // added before the failure is reported.
      failure.hint = ExplainLoadFailure(o, session.LoadMark().LogEntries());
      ReportFailure(session.LoadMark(), failure, o.verbose);
      session.Root().MarkFailed();
      return kExitFailure;
    }
    case PredictorSession::Opened::kLoaded: break;
  }
  // Stays in force when the model does not take the chosen types: both refusals below happen
  // before any input is read and count as a wrong command line.
  int code = kExitUsage;
  if (TakesOnlyCompositeRecords(session.Predictor(), o)) {
    std::fprintf(stderr, "vx_host_runner: the model takes composite records: --input-type 99, one record a line "
                         "(vx_host_runner --help)\n");
  } else if (TakesDataTypes(session.Predictor(), o)) {
    code = o.input_type == kCompositeType ? ServeCompositeRecords(session, o) : ServeSamples(session, o);
  }
  // Wrong input does not mark the root; a failure of the module does.
  if (code == kExitFailure) session.Root().MarkFailed();
  // A fresh mark, so that a failed close is not explained with events or errors of the predictions
  // before it.
  const StepMark mark(session.Host(), false);
  const VxResult r = session.Close();
  // After an earlier failure or a usage error the result of closing is not reported, which keeps
  // the first reason as the one the user sees.
  if (r < 0 && code == kExitOk) {
    ReportFailure(mark, {"stepping the object down", r, ""}, o.verbose);
    session.Root().MarkFailed();
    code = kExitFailure;
  }
  return code;
}

}  // namespace vxrunner

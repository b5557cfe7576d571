// runner_diagnosis.cpp - words for failures the codes do not explain.
#include "runner/runner_diagnosis.h"

#include "runner/runner_document.h"
#include "runner/runner_support.h"
#include "zorva_core/dnn/dnn_configuration.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/io_data.h"
#include "zorva_core/model/machine_learning_model.h"

namespace vxrunner {

namespace {

// Turns a failed load or prediction into a sentence for the user, or an empty string when no cause
// is found. For a load it goes from cheap checks to costly ones: the file's bytes and name, then
// the log entries the caller passes in, then reading the document again to see how far it gets.
// For a prediction the log entries alone decide. Nothing here changes the outcome; the caller only
// adds the text to its report.
constexpr const char* kBuildDeactivated = "ZORVA_ERROR_BUILD_DEACTIVATED";
// The component container's refusal of a child its parent does not allow.
constexpr const char* kNotCreatable = "cannot be created for parent component";

bool AnyEntry(const std::vector<LogEntry>& entries, bool (*match)(const LogEntry&)) {
  for (const LogEntry& e : entries) {
    if (match(e)) return true;
  }
  return false;
}

bool IsDeactivated(const LogEntry& e) { return e.code == kBuildDeactivated; }
bool IsNotCreatable(const LogEntry& e) { return e.message.find(kNotCreatable) != std::string::npos; }

// Gives the model's type name for use in a message, so the document must have been read first.
std::string FamilyOf(ModelDocument& document) {
  mlString type;
  if (document.Model().GetModelType(type) != ZORVA_OK) return std::string();
  return type.CStr();
}

std::string Plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The module refuses a load whose engine answers other counts than the
// options asked for, as if the file were damaged ("Currupted data?"): most
// engines predict one sample a call and serve one concurrency id whatever
// they are asked.
std::string CountsTheEngineTakes(const RunnerOptions& o, ModelDocument& document) {
  // The caller must have checked that there is an active engine, since its name is read below
  // without a test. The result is empty when both counts match the options.
  IODataSpecification spec;
  if (document.Model().GetActiveEngineIODataSpecification(spec) != ZORVA_OK) return std::string();
  const std::string engine = document.Model().GetActiveEngine()->GetName().CStr();
  std::string hint;
  if (spec.batchRows != o.multipredict) {
    hint = "the engine '" + engine + "' predicts " + Plural(spec.batchRows, "sample", "samples") +
           " a call, not the " + std::to_string(o.multipredict) + " of --multipredict";
  }
  // Either count can differ alone, so the sentence starts with the engine's name or goes on from
  // the first half. With 1 sample against 4 and 1 id against 2 it reads "predicts 1 sample a call,
  // not the 4 of --multipredict, and it serves 1 concurrency id, not the 2 of --concurrency".
  if (spec.maxConcurrency != o.concurrency) {
    hint += (hint.empty() ? "the engine '" + engine + "'" : std::string(", and it")) + " serves " +
            Plural(spec.maxConcurrency, "concurrency id", "concurrency ids") + ", not the " +
            std::to_string(o.concurrency) + " of --concurrency";
  }
  return hint;
}

// A file the module cannot take by its name or its size.
std::string FileHint(const std::string& format, const std::string& bytes) {
  if (format.empty()) return "the module tells a model file's format by its extension, and this file name has none";
  if (format != "xml" && format != "zrq" && format != "onnx") {
    return "the module tells a model file's format by its extension, and '." + format + "' is neither .xml nor .zrq";
  }
  // Only sizes below the header size reach the cast, so it cuts nothing off.
  if (format == "zrq" && bytes.size() < kZrqHeaderSize) {
    return "the file holds " + Plural(static_cast<uint32_t>(bytes.size()), "byte", "bytes") + ", fewer than the " +
           std::to_string(kZrqHeaderSize) + " bytes of a ZRQ container's header: is it cut short?";
  }
  return std::string();
}

}  // namespace

std::string ExplainLoadFailure(const RunnerOptions& o, const std::vector<LogEntry>& entries) {
  std::string bytes;
  if (!ReadWholeFile(o.model_file, &bytes)) return std::string();
  // This test comes before the one on the file name, so a missing password is reported even if the
  // extension is wrong too.
  if (o.password.empty() && IsEncryptedContainer(bytes)) {
    return "the container is encrypted and no --password was given";
  }
  const std::string format = FileFormat(o.model_file);
  const std::string file_hint = FileHint(format, bytes);
  if (!file_hint.empty()) return file_hint;
  if (AnyEntry(entries, IsDeactivated)) {
    return format == "onnx" ? "ONNX files cannot be read: ONNX import is not part of this build"
                            : "the model needs a part of the library that is not in this build";
  }
  // Does the document read, and has it an engine that can predict?
  ModelDocument document;
  // The read uses the counts the user asked for, so the engine is set up as in the failed load and
  // its answers can be compared with the options.
  if (document.Read(bytes, format, o.password, false, o.multipredict, o.concurrency) == ZORVA_OK) {
    // With an engine present, differing counts are the only cause still looked for; if they match,
    // the hint is empty.
    if (document.Model().GetActiveEngine() != nullptr) return CountsTheEngineTakes(o, document);
    if (dynamic_cast<const DeepNeuralNetwork::Configuration*>(document.Model().GetConfiguration()) != nullptr) {
      return "the '" + FamilyOf(document) +
             "' model describes a computational graph, and this build has no engine that evaluates one, so it "
             "cannot predict";
    }
    return "the '" + FamilyOf(document) + "' model reads, but has no engine, so it cannot predict";
  }
  // The second read passes true where the first passed false. It is tried only if the first was
  // refused over a component that cannot be created; if it succeeds, the rest of the document is
  // sound and the engine is what is lacking.
  if (!AnyEntry(document.Entries(), IsNotCreatable) ||
      document.Read(bytes, format, o.password, true, o.multipredict, o.concurrency) != ZORVA_OK) {
    return std::string();
  }
  return "the '" + FamilyOf(document) + "' model reads, but this build cannot create its engine, so it cannot predict";
}

// An empty result tells the caller that the log does not give this cause, so it can offer a guess
// of its own.
std::string ExplainPredictFailure(const std::vector<LogEntry>& entries) {
  return AnyEntry(entries, IsDeactivated) ? "this model family cannot predict in this build" : std::string();
}

}  // namespace vxrunner

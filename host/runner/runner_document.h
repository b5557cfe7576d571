// runner_document.h - a model file read and written by the library linked
// into the runner, without the module: to describe a model the module
// cannot load, to tell why it cannot, and to convert between XML model
// documents and ZRQ containers.
//
// The entries the library logs during a read or write are collected from
// this process's message log (created by the first ModelDocument), so a
// refusal can be told in the library's own words.
#ifndef HOST_RUNNER_RUNNER_DOCUMENT_H
#define HOST_RUNNER_RUNNER_DOCUMENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/runner_report.h"
#include "zorva_core/core/return_codes.h"

class mlMachineLearningModel;

namespace vxrunner {

// The format a file name gives, as the module reads it: the text after the
// last '.' of the last path component, in lower case ("xml", "zrq",
// "onnx", or anything else; "" without one).
std::string FileFormat(const std::string& path);
// True when the bytes are a ZRQ container with encrypted sections.
bool IsEncryptedContainer(const std::string& bytes);

class ModelDocument {
 public:
  ModelDocument();
  ~ModelDocument();
  ModelDocument(const ModelDocument&) = delete;
  ModelDocument& operator=(const ModelDocument&) = delete;

  // Reads the file's bytes in `format` ("xml", "zrq" or "onnx") into a new
  // model: all of it, or with `configuration_only` the family, its
  // configuration, the custom attributes and the auxiliary specifications.
  // `password` unlocks an encrypted container (empty: none); multipredict
  // and concurrency are passed to the engines created. The library's code;
  // after a failure the model holds what was built before it.
  mlReturnCode Read(const std::string& bytes, const std::string& format, const std::string& password,
                    bool configuration_only, uint32_t multipredict, uint32_t concurrency);
  // The model of the last Read (owned here; empty before one).
  mlMachineLearningModel& Model() { return *model_; }

  // The model as an XML document's text, or as a ZRQ container (encrypted
  // with a non-empty password). The library's code.
  mlReturnCode WriteXml(std::string* text);
  mlReturnCode WriteZrq(const std::string& password, bool compress, std::string* bytes);

  // The library's log entries of the last Read or Write, oldest first.
  const std::vector<LogEntry>& Entries() const { return entries_; }

 private:
  mlReturnCode Write(const char* serializer, const char* mode, const std::string& password, bool compress,
                     std::string* out);

  std::unique_ptr<mlMachineLearningModel> model_;
  std::vector<LogEntry> entries_;
};

}  // namespace vxrunner

#endif  // HOST_RUNNER_RUNNER_DOCUMENT_H

// runner_document.cpp - model files read and written by the library itself.
#include "runner/runner_document.h"

#include <cctype>
#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/serializer.h"

namespace vxrunner {

namespace {

// Turns the bytes of a model file into a library model and back, by passing a mode name, options
// and the data to a named serializer through a parameter tree. Read looks the format up in a
// table, replaces the model and fills it; the two public writers share Write, which serializes
// whatever the model holds then. Each passage through the library clears the process's message log
// first and moves the new entries into entries_ afterwards, so Entries tells of the last call.
struct FormatRow {
  const char* format;
  const char* mode;  // also the key of the file's bytes in the read parameters
  const char* serializer;
};

// For "zrq", Read sets the parameter "mode" to "zrqstring" and puts the file's bytes in a second
// parameter named "zrqstring".
const FormatRow kFormats[] = {
    {"xml", "xmlstring", "xml_serializer"},
    {"zrq", "zrqstring", "zrq_serializer"},
    {"onnx", "onnxstring", "onnx_serializer"},
};

// The module refuses model files of this size or more before reading them.
constexpr uint64_t kLargestModelFile = 0x40000000;

// The comparison is exact, so callers pass the lower-case text that FileFormat gives. The result
// points into the static table and stays valid; null means an unknown format.
const FormatRow* FindFormat(const std::string& format) {
  for (const FormatRow& row : kFormats) {
    if (format == row.format) return &row;
  }
  return nullptr;
}

void ClearLog() {
  mlLog_CreateLogger();
  mlLog_WithLog([](mlMessageLog* log, void*) { log->Clear(); }, nullptr);
}

// The entries logged since ClearLog, which are dropped from the log.
std::vector<LogEntry> TakeLog() {
  std::vector<LogEntry> entries;
  // The callback is a lambda without captures, so the vector reaches it through the user pointer.
  mlLog_WithLog(
      [](mlMessageLog* log, void* user) {
        auto* out = static_cast<std::vector<LogEntry>*>(user);
        char text[kLogMessageBufferSize];
        for (uint64_t i = 0; i < log->EntryCount(); ++i) {
          const mlMessageLogEntry* e = log->Entry(i);
          LogEntry entry;
          entry.serial = e->serial;
          entry.error = e->level == ML_LOG_LEVEL_ERROR;
          entry.warning = e->level == ML_LOG_LEVEL_WARNING;
          // An entry logged without an error code keeps an empty code text.
          if (e->code != ZORVA_OK) entry.code = mlReturnCodeName(e->code);
          entry.message = e->message.CStr();
          mlLog_FormatEntry(e, text, sizeof(text), false);
          entry.line = text;
          out->push_back(entry);
        }
        log->Clear();
      },
      &entries);
  return entries;
}

// An error entry of the runner's own, for refusals before the library runs.
LogEntry RunnerError(mlReturnCode code, const char* message) {
  LogEntry e;
  e.error = true;
  e.code = mlReturnCodeName(code);
  e.message = message;
  e.line = e.code + ":  " + message;
  return e;
}

bool AddInt64(mlParameterTree& tree, const char* name, int64_t value) {
  mlParameter p(name);
  p.SetValue_int64(value);
  return tree.AddParameter(p, PARAM_ADD_OVERWRITE) != nullptr;
}

// Removes the password's copy from a parameter tree before it is freed.
struct KeyWipe {
  mlParameterTree& tree;
  // Without a password there is no "key" parameter, and nothing is wiped.
  ~KeyWipe() {
    if (mlParameter* stored = tree.FindParameter("key")) stored->WipeData();
  }
};

// An empty password adds no parameter and counts as success. The local parameter is wiped whether
// or not the add worked; the one in the tree is left to KeyWipe.
bool AddKey(mlParameterTree& tree, const std::string& password) {
  if (password.empty()) return true;
  mlParameter key("key", mlString(password.data(), password.size()));
  const bool added = tree.AddParameter(key, PARAM_ADD_OVERWRITE) != nullptr;
  key.WipeData();
  return added;
}

}  // namespace

std::string FileFormat(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "dir.v2/model" the dot is at 3 and the
  // slash at 6, so the format is empty. "Models/Iris.XML" gives "xml".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string format = path.substr(dot + 1);
  // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
  // accept.
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return format;
}

// The size is checked before any header byte is indexed. The magic matches in either letter case,
// and a container with any other cipher value counts as not encrypted.
bool IsEncryptedContainer(const std::string& bytes) {
  if (bytes.size() < kZrqHeaderSize) return false;
  for (uint32_t i = 0; i < kZrqMagicSize; ++i) {
    if (std::tolower(static_cast<unsigned char>(bytes[i])) != std::tolower(static_cast<unsigned char>(kZrqMagic[i]))) {
      return false;
    }
  }
  return static_cast<uint8_t>(bytes[ZRQ_HEADER_CIPHER]) == ZRQ_CIPHER_AES256CTR;
}

ModelDocument::ModelDocument() : model_(new mlMachineLearningModel()) { mlLog_CreateLogger(); }

// Defined here because the header only declares the model class, and unique_ptr needs the complete
// type to delete it.
ModelDocument::~ModelDocument() = default;

mlReturnCode ModelDocument::Read(const std::string& bytes, const std::string& format, const std::string& password,
                                 bool configuration_only, uint32_t multipredict, uint32_t concurrency) {
  ClearLog();
  // References taken from Model() before this call dangle from here on. The refusals below leave
  // the new, empty model in place.
  model_.reset(new mlMachineLearningModel());
  entries_.clear();
  const FormatRow* row = FindFormat(format);
  if (row == nullptr) {
    entries_.push_back(RunnerError(ZORVA_ERROR_INVALID_PARAMETERS,
                                   "A model file is an XML document (*.xml) or a ZRQ container (*.zrq)."));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (bytes.size() >= kLargestModelFile) {
    entries_.push_back(RunnerError(ZORVA_ERROR_INVALID_PARAMETERS, "The model file is 1 GiB or larger."));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlParameterTree params("IO Params");
  // Declared after params and so destroyed before it, which wipes the key while the tree still
  // exists, on every return below.
  KeyWipe wipe{params};
  mlParameter* data = nullptr;
  // The chain stops at the first failed add. Options at their defaults are left out: a
  // multipredict of 1 adds nothing, 4 adds "multipredict_count" with 4. The data parameter comes
  // last, so data is set whenever built is true.
  const bool built = (!configuration_only ||
                      params.AddParameter(mlParameter("subset", "configuration"), PARAM_ADD_OVERWRITE) != nullptr) &&
                     (multipredict <= 1 || AddInt64(params, "multipredict_count", multipredict)) &&
                     (concurrency <= 1 || AddInt64(params, "max_concurrency", concurrency)) &&
                     AddKey(params, password) &&
                     params.AddParameter(mlParameter("mode", row->mode), PARAM_ADD_OVERWRITE) != nullptr &&
                     (data = params.AddParameter(mlParameter(row->mode), PARAM_ADD_OVERWRITE)) != nullptr;
  if (!built) {
    entries_.push_back(RunnerError(ZORVA_ERROR_INTERNAL_ALLOCATION, "The read parameters could not be built."));
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The value is set on the tree's own parameter, with an explicit length because container bytes
  // may include zeros.
  data->SetValue_str(bytes.data(), bytes.size());
  mlReturnCode rc = model_->AddSerializer(row->serializer, "");
  if (rc == ZORVA_OK) rc = model_->ReadModel(params, row->serializer);
  // Taken after success as well, so warnings of a good read are kept.
  entries_ = TakeLog();
  return rc;
}

mlReturnCode ModelDocument::WriteXml(std::string* text) {
  return Write("xml_serializer", "xmlstring", "", false, text);
}

mlReturnCode ModelDocument::WriteZrq(const std::string& password, bool compress, std::string* bytes) {
  return Write("zrq_serializer", "zrqstring", password, compress, bytes);
}

mlReturnCode ModelDocument::Write(const char* serializer, const char* mode, const std::string& password, bool compress,
                                  std::string* out) {
  ClearLog();
  mlParameterTree params("Write Params");
  KeyWipe wipe{params};
  mlParameter compression("compression");
  compression.SetValue_bool(compress);
  const bool built = params.AddParameter(mlParameter("mode", mode), PARAM_ADD_OVERWRITE) != nullptr &&
                     params.AddParameter(compression, PARAM_ADD_OVERWRITE) != nullptr && AddKey(params, password);
  mlReturnCode rc = model_->AddSerializer(serializer, "");
  auto* writer = static_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(model_.get(), mlMachineLearningModel::kTypeSerializer, serializer));
  // A failed parameter build is reported only here, and only when no earlier error would be hidden
  // by it.
  if (rc == ZORVA_OK && (writer == nullptr || !built)) rc = ZORVA_ERROR_INTERNAL_ALLOCATION;
  if (rc == ZORVA_OK) rc = writer->WriteModel(params);
  // The serializer hands its result back in the same tree, under the mode's name, for example
  // "xmlstring".
  const mlParameter* written = params.FindParameter(mode);
  // A write that claims success but leaves no text becomes an error, so the assignment below never
  // reads a null pointer. On any failure *out stays as it was.
  if (rc == ZORVA_OK && (written == nullptr || written->GetString() == nullptr)) rc = ZORVA_ERROR_GENERIC;
  if (rc == ZORVA_OK) out->assign(written->GetString(), written->Count());
  entries_ = TakeLog();
  return rc;
}

}  // namespace vxrunner

// runner_session.cpp - a prediction-interface object with a model file's
// model, in a host root of its own.
//
// The model file is copied into the boot folder of the host root, so that
// the module reaches it through "[%VXBOOTDIR%]" inside the file service's
// root; the log file goes to the same root.
#include "runner/runner_session.h"

#include <filesystem>

#include "vx_host/init_para_list.h"

namespace vxrunner {

namespace {

constexpr uint32_t kPredictorId = 0x03020001;
constexpr const char* kBootPrefix = "[%VXBOOTDIR%]";
// The model path parameter holds 255 characters; a longer file name is
// replaced, keeping the extension the module reads the format from.
constexpr size_t kLongestFileName = 200;

// The name the model file's copy takes in the boot folder. The host's file
// service reads a backslash as a folder separator and a ':' as the mark of a
// path outside its root, so neither may stand in it.
std::string BootFileName(const std::string& model_file) {
  namespace fs = std::filesystem;
  std::string name = fs::path(model_file).filename().string();
  if (name.size() > kLongestFileName) name = "model" + fs::path(name).extension().string().substr(0, 16);
  for (char& c : name) {
    if (c == '\\' || c == ':') c = '_';
  }
  return name;
}

}  // namespace

PredictorSession::~PredictorSession() {
  Close();
  host_.reset();
  root_.Finish(options_.keep_root);
}

PredictorSession::Opened PredictorSession::Open(const char* prefix) {
  if (!root_.Make(options_.root, prefix) || !MakeFolders(root_.Path() + "/Boot") ||
      !MakeFolders(root_.Path() + "/Functions/RK52xx-Machine-Learning/Logs")) {
    return Opened::kBroken;
  }
  const std::string name = BootFileName(options_.model_file);
  if (!CopyFile(options_.model_file, root_.Path() + "/Boot/" + name)) return Opened::kBroken;
  host_ = std::make_unique<RunnerHost>();
  if (!host_->Start(root_.Path(), options_.module)) return Opened::kBroken;

  load_mark_ = std::make_unique<StepMark>(*host_, true);
  load_failure_.result = host_->Framework().CreateObject(host_->Library(), kVxClsidMlModel, kPredictorId, "Predictor",
                                                         kParentId, &object_);
  if (load_failure_.result < 0) {
    load_failure_.what = "creating the prediction-interface object";
    return Opened::kRefused;
  }
  vxhost::InitParaListBuilder list;
  list.AddText(0x10, kBootPrefix + name, 256)
      .AddText(0x11, options_.password, 64)
      .AddI32(0x21, options_.inputs)
      .AddI32(0x22, options_.outputs)
      .AddU16(0x31, options_.multipredict)
      .AddU16(0x32, options_.concurrency)
      .AddI32(kVxParaTraceLevel, options_.trace_level);
  load_failure_.what = "loading the model";
  VxResult r = host_->Framework().StepTo(object_.Get(), kVxStateO, list.List());
  if (r >= 0) {
    load_failure_.what = "asking for the prediction interface";
    predictor_ = vxhost::QueryAs<IVxMlPrediction>(object_.Get(), kVxIidMlPrediction, &r);
    if (!predictor_ && r >= 0) r = kVxErrNoInterface;
  }
  if (r < 0) {
    load_failure_.result = r;
    return Opened::kRefused;
  }
  return Opened::kLoaded;
}

VxResult PredictorSession::Close() {
  predictor_.Reset();
  VxResult r = 0;
  if (object_) {
    r = host_->Framework().StepTo(object_.Get(), kVxStateI, nullptr);
    object_.Reset();
  }
  if (host_) host_->UnloadModule();
  return r;
}

}  // namespace vxrunner

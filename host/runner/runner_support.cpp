// runner_support.cpp - folders, host start-up, events, log file and typed
// buffers of the host runner.
#include "runner/runner_support.h"

#include <stdlib.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "vx_host/text_format.h"

namespace vxrunner {

namespace fs = std::filesystem;

std::string MakeTemporaryFolder(const char* prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
  const char* made = mkdtemp(&pattern[0]);
  return made != nullptr ? std::string(made) : std::string();
}

bool CopyTree(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::create_directories(to, error);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "vx_host_runner: cannot copy '%s' to '%s': %s\n", from.c_str(), to.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "vx_host_runner: cannot copy '%s' to '%s': %s\n", from.c_str(), to.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  if (!path.empty()) fs::remove_all(path, error);
}

bool MakeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return !error;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const fs::path p = fs::absolute(path, error);
  return error ? path : p.lexically_normal().string();
}

bool RunnerHost::Start(const std::string& root, const std::string& module) {
  root_ = root;
  VxResult r = platform_.Start(root);
  if (r < 0) {
    std::fprintf(stderr, "vx_host_runner: cannot start the host at root '%s' (%s)\n", root.c_str(),
                 ResultText(r).c_str());
    return false;
  }
  platform_.AddParent(kParentId, "Machine learning");
  task_ = platform_.AddTask(kTaskId, "Task 1");
  std::string error;
  r = vxhost::ModuleLibrary::Load(module, &library_, &error);
  if (r < 0) {
    std::fprintf(stderr, "vx_host_runner: cannot load module '%s' (%s): %s\n", module.c_str(), ResultText(r).c_str(),
                 error.c_str());
    return false;
  }
  return true;
}

std::string ResultText(VxResult r) { return vxhost::FormatText("0x%08X", static_cast<uint32_t>(r)); }

void PrintEvents(FILE* out, const std::vector<vxhost::EventRecord>& events) {
  for (const vxhost::EventRecord& e : events) {
    std::fprintf(out, "  event %u severity %u source '%s'\n", e.eventId, e.severity, e.source.c_str());
  }
}

void PrintLogTail(FILE* out, const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(out, "  (no log file at %s)\n", path.c_str());
    return;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const size_t first = lines.size() > count ? lines.size() - count : 0;
  for (size_t i = first; i < lines.size(); ++i) std::fprintf(out, "  %s\n", lines[i].c_str());
}

uint32_t ElementSize(uint8_t type) {
  switch (type) {
    case 10:
      return 1;
    case 20:
      return 2;
    case 30:
    case 60:
      return 4;
    case 40:
    case 70:
      return 8;
    default:
      return 0;
  }
}

namespace {

template <typename T>
bool StoreInteger(std::vector<uint8_t>& buffer, size_t index, double value) {
  if (!(value == std::floor(value)) || value < static_cast<double>(std::numeric_limits<T>::min()) ||
      value > static_cast<double>(std::numeric_limits<T>::max())) {
    return false;
  }
  const T v = static_cast<T>(value);
  std::memcpy(buffer.data() + index * sizeof(T), &v, sizeof(T));
  return true;
}

template <typename T>
double Load(const std::vector<uint8_t>& buffer, size_t index) {
  T v;
  std::memcpy(&v, buffer.data() + index * sizeof(T), sizeof(T));
  return static_cast<double>(v);
}

}  // namespace

bool StoreElement(std::vector<uint8_t>& buffer, uint8_t type, size_t index, double value) {
  switch (type) {
    case 10:
      return StoreInteger<int8_t>(buffer, index, value);
    case 20:
      return StoreInteger<int16_t>(buffer, index, value);
    case 30:
      return StoreInteger<int32_t>(buffer, index, value);
    case 40:
      // The double nearest 2^63 is already out of range.
      if (value >= 9223372036854775808.0) return false;
      return StoreInteger<int64_t>(buffer, index, value);
    case 60: {
      const float v = static_cast<float>(value);
      std::memcpy(buffer.data() + index * 4, &v, 4);
      return true;
    }
    case 70:
      std::memcpy(buffer.data() + index * 8, &value, 8);
      return true;
    default:
      return false;
  }
}

double LoadElement(const std::vector<uint8_t>& buffer, uint8_t type, size_t index) {
  switch (type) {
    case 10:
      return Load<int8_t>(buffer, index);
    case 20:
      return Load<int16_t>(buffer, index);
    case 30:
      return Load<int32_t>(buffer, index);
    case 40:
      return Load<int64_t>(buffer, index);
    case 60:
      return Load<float>(buffer, index);
    case 70:
      return Load<double>(buffer, index);
    default:
      return 0.0;
  }
}

bool ParseNumbers(const std::string& line, std::vector<double>* values, std::string* bad) {
  values->clear();
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ',' || line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    if (at >= line.size()) break;
    size_t end = at;
    while (end < line.size() && line[end] != ',' && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    const char* first = line.data() + at;
    const char* last = line.data() + end;
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec != std::errc() || r.ptr != last) {
      *bad = line.substr(at, end - at);
      return false;
    }
    values->push_back(value);
    at = end;
  }
  return true;
}

std::string FormatNumber(double value) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 17);
  return std::string(text, r.ptr);
}

}  // namespace vxrunner

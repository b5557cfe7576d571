// hl_prediction_load_bench.cpp - loading the large MLP network from bytes in memory, against its floor.
//
// Each benchmark loads the 512-1024-1024-10 tanh network (fp32 or fp64
// engine) through mlHL_Prediction::LoadModelFromString, exactly as the host
// module does, and in every iteration also runs the floor of that load on
// the same bytes, so that both figures come from the same moments of a
// shared machine:
//   XML: pugixml's parse of the document (default options, UTF-8), then
//        every number of it read with std::from_chars;
//   ZRQ: the work no reader can skip: the header digest, one SHA3-512 pass
//        of the integrity digest over the container and one of each section
//        digest over its section, the decryption of both sections (key
//        derivation included) and the inflation of the payload.
// Counters: load_ms and floor_ms (means per iteration) and x_floor, their
// ratio. The benchmark's own time is the load's (manual time). Run pinned,
// e.g. taskset -c 3 build/bench/hl_prediction_load_bench --benchmark_repetitions=5
// (ZORVA_BENCH_NO_FLOOR=1 leaves the floors out, for profiles of the loads.)
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/sha3_hash.h"
#include "zorva_core/files/cipher_aes256ctr.h"
#include "zorva_core/files/compression.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_container_bytes.h"
#include "zorva_core/mlp/activation_function.h"
#include "zorva_core/mlp/mlp_configuration.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/model/serializer.h"

namespace {

constexpr const char kPassword[] = "load-bench-password";

enum Precision { kFp32 = 0, kFp64 = 1 };
const char* const kEngineType[] = {"mlp_fp32_engine", "mlp_fp64_engine"};

// The model files of the network, each written once, when first asked for,
// by the library itself (weights from the engine's random initialisation).
enum FileKind { kXml = 0, kZrqPlain = 1 };  // kZrqPlain + 2 * compressed + encrypted

mlMachineLearningModel::Serializer* FindSerializer(mlMachineLearningModel& model, const char* type) {
  if (model.AddSerializer(type, "") != ZORVA_OK) return nullptr;
  return dynamic_cast<mlMachineLearningModel::Serializer*>(
      ComposeableObject::COC_FindComponentByName(&model, mlMachineLearningModel::kTypeSerializer, type));
}

mlMachineLearningModel* MakeNetwork(Precision precision) {
  auto* model = new mlMachineLearningModel;
  if (model->CreateModel("mlp_neural_network") != ZORVA_OK) return model;
  auto* configuration = dynamic_cast<MlpNeuralNetwork::Configuration*>(model->GetConfiguration());
  const MlpNeuralNetwork::Configuration::Layer layers[] = {
      {1024, ACT_FN_TANH}, {1024, ACT_FN_TANH}, {10, ACT_FN_IDENTITY}};
  if (configuration != nullptr && configuration->SetStructure(512, true, layers, 3) == ZORVA_OK) {
    (void)model->AddEngine(kEngineType[precision], nullptr);
  }
  return model;
}

std::string WriteFile(Precision precision, int kind) {
  static mlMachineLearningModel* const networks[2] = {MakeNetwork(kFp32), MakeNetwork(kFp64)};
  mlMachineLearningModel& model = *networks[precision];
  mlParameterTree parameters("WriteParams");
  const char* key = "xmlstring";
  mlMachineLearningModel::Serializer* serializer = nullptr;
  if (kind == kXml) {
    serializer = FindSerializer(model, "xml_serializer");
    parameters.AddParameter(mlParameter("mode", "xmlstring"), PARAM_ADD_OVERWRITE);
  } else {
    const int variant = kind - kZrqPlain;
    serializer = FindSerializer(model, "zrq_serializer");
    key = "zrqstring";
    parameters.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
    mlParameter compression("compression");
    compression.SetValue_bool((variant & 2) != 0);
    parameters.AddParameter(compression, PARAM_ADD_OVERWRITE);
    if ((variant & 1) != 0) parameters.AddParameter(mlParameter("key", kPassword), PARAM_ADD_OVERWRITE);
  }
  if (serializer == nullptr || serializer->WriteModel(parameters) != ZORVA_OK) return std::string();
  const mlParameter* text = parameters.FindParameter(key);
  if (text == nullptr || text->GetString() == nullptr) return std::string();
  return std::string(text->GetString(), text->Count());
}

const std::string& File(Precision precision, int kind) {
  static std::string files[2][5];
  static bool made[2][5] = {};
  if (!made[precision][kind]) {
    files[precision][kind] = WriteFile(precision, kind);
    made[precision][kind] = true;
  }
  return files[precision][kind];
}

// --- Floors ---------------------------------------------------------------------

// Every number of one attribute value, comma-separated, read as its prefix
// says; returns a checksum so that nothing is optimised away.
template <typename T>
double ReadNumbers(const char* text, const char* end) {
  double sum = 0.0;
  while (text < end) {
    T value{};
    const std::from_chars_result r = std::from_chars(text, end, value);
    if (r.ec == std::errc()) sum += static_cast<double>(value);
    const char* comma = static_cast<const char*>(std::memchr(r.ptr, ',', static_cast<size_t>(end - r.ptr)));
    text = comma != nullptr ? comma + 1 : end;
  }
  return sum;
}

double ReadAttributeNumbers(const char* name, const char* value) {
  if (std::strncmp(name, "arr", 3) == 0) name += 3;
  const char* end = value + std::strlen(value);
  if (std::strncmp(name, "fp64_", 5) == 0) return ReadNumbers<double>(value, end);
  if (std::strncmp(name, "fp32_", 5) == 0) return ReadNumbers<float>(value, end);
  if (std::strncmp(name, "int", 3) == 0) return ReadNumbers<int64_t>(value, end);
  return 0.0;
}

double XmlFloor(const std::string& text) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return -1.0;
  double sum = 0.0;
  // Every element in document order, without recursion.
  pugi::xml_node node = document.first_child();
  while (node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      sum += ReadAttributeNumbers(a.name(), a.value());
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return sum;
}

void Sha3Pass(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength, uint8_t* out) {
  Sha3Hash hash;
  hash.Begin512();
  hash.Absorb(a, aLength);
  hash.Absorb(b, bLength);
  std::memcpy(out, hash.Finish(), kZrqDigestSize);
}

// One section's unavoidable work: decrypted into a copy when encrypted, its
// digest, and for the payload the inflation. Returns a byte of the result.
uint8_t SectionFloor(const std::string& container, uint64_t offset, uint64_t length, bool inflate) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(container.data());
  const uint8_t* section = bytes + offset;
  std::vector<uint8_t> copy;
  if (bytes[ZRQ_HEADER_CIPHER] == ZRQ_CIPHER_AES256CTR) {
    copy.assign(section, section + length);
    mlCipherAES256CTR aes;
    SetCipherKeyFromTwoBuffers(&aes, bytes + ZRQ_HEADER_SALT, kZrqSaltSize, kPassword, sizeof(kPassword) - 1);
    aes.Decrypt(copy.data(), static_cast<uint32_t>(length));
    section = copy.data();
  }
  uint8_t digest[kZrqDigestSize];
  Sha3Pass(section, length, nullptr, 0, digest);
  uint8_t result = digest[0];
  if (inflate && bytes[ZRQ_HEADER_COMPRESSION] == ZRQ_COMPRESSION_DEFLATE) {
    const uint32_t raw = CompressedRawLength(section, length);
    std::vector<uint8_t> out(raw);
    if (DecompressWithLengthHeader(section, length, out.data(), out.size())) result ^= out[raw / 2];
  }
  return result;
}

uint8_t ZrqFloor(const std::string& container) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(container.data());
  const uint64_t size = container.size();
  uint8_t digest[kZrqDigestSize];
  Sha3Pass(bytes, kZrqHeaderDigestCovers, nullptr, 0, digest);
  uint8_t result = digest[0];
  Sha3Pass(bytes, ZRQ_HEADER_INTEGRITY_DIGEST, bytes + kZrqHeaderSize, size - kZrqHeaderSize, digest);
  result ^= digest[0];
  const uint64_t infoOffset = zrq_bytes::LoadU32(bytes + ZRQ_HEADER_INFO_OFFSET);
  const uint64_t payloadOffset = zrq_bytes::LoadU32(bytes + ZRQ_HEADER_PAYLOAD_OFFSET);
  result ^= SectionFloor(container, infoOffset, payloadOffset - infoOffset, false);
  result ^= SectionFloor(container, payloadOffset, size - payloadOffset, true);
  return result;
}

// --- Loads ----------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Loads `bytes` as `format` in every iteration, then runs `floor` on them.
template <class Floor>
void LoadAgainstFloor(benchmark::State& state, const std::string& bytes, const char* format, const char* key,
                      Floor floor) {
  if (bytes.empty()) {
    state.SkipWithError("the model file could not be written");
    return;
  }
  const mlString data(bytes.data(), bytes.size());
  const mlString formatText(format), keyText(key);
  // For profiles of the load alone.
  const bool withFloor = std::getenv("ZORVA_BENCH_NO_FLOOR") == nullptr;
  double loadSeconds = 0.0, floorSeconds = 0.0;
  for (auto _ : state) {
    int32_t code = -1;
    const Clock::time_point t0 = Clock::now();
    mlSharedPtr<mlHL_Prediction> model =
        mlHL_Prediction::LoadModelFromString(data, formatText, keyText, 512, 10, mlString(""), 1, 1, &code);
    const Clock::time_point t1 = Clock::now();
    if (code != ZORVA_OK) {
      state.SkipWithError("load failed");
      break;
    }
    model.Release();
    const Clock::time_point t2 = Clock::now();
    if (withFloor) benchmark::DoNotOptimize(floor(bytes));
    const Clock::time_point t3 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    loadSeconds += Seconds(t0, t1);
    floorSeconds += Seconds(t2, t3);
  }
  const double n = static_cast<double>(state.iterations());
  if (n == 0.0) return;
  state.counters["load_ms"] = loadSeconds * 1e3 / n;
  state.counters["floor_ms"] = floorSeconds * 1e3 / n;
  state.counters["x_floor"] = loadSeconds / floorSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

void BM_LoadXml(benchmark::State& state) {
  const Precision precision = static_cast<Precision>(state.range(0));
  LoadAgainstFloor(state, File(precision, kXml), "xml", "", XmlFloor);
}

// range(1): compressed, range(2): encrypted.
void BM_LoadZrq(benchmark::State& state) {
  const Precision precision = static_cast<Precision>(state.range(0));
  const bool compressed = state.range(1) != 0, encrypted = state.range(2) != 0;
  LoadAgainstFloor(state, File(precision, kZrqPlain + 2 * compressed + encrypted), "zrq",
                   encrypted ? kPassword : "", ZrqFloor);
}

void Args(benchmark::internal::Benchmark* b, bool zrq) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
  for (int precision = 0; precision < 2; ++precision) {
    if (!zrq) {
      b->Args({precision});
      continue;
    }
    for (int compressed = 0; compressed < 2; ++compressed) {
      for (int encrypted = 0; encrypted < 2; ++encrypted) b->Args({precision, compressed, encrypted});
    }
  }
}

BENCHMARK(BM_LoadXml)->ArgNames({"fp64"})->Apply([](benchmark::internal::Benchmark* b) { Args(b, false); });
BENCHMARK(BM_LoadZrq)
    ->ArgNames({"fp64", "deflate", "aes"})
    ->Apply([](benchmark::internal::Benchmark* b) { Args(b, true); });

}  // namespace

BENCHMARK_MAIN();

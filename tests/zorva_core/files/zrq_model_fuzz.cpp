// zrq_model_fuzz.cpp - libFuzzer harness for ZRQ model containers, loaded
// the way the host module loads them: through the high-level prediction API
// with the format "zrq".
//
// Digests would stop almost every mutation at the header, so the harness
// first repairs the file size and the digests (an encrypted section is
// decrypted with the seed password to take the digest of its plain bytes).
// Mutations then reach the model rebuild: family, custom attributes,
// auxiliary specifications, configuration, engines, distributors and the
// default engine. The load must end in a code (a handle exactly when the
// code is 0), never in a crash, a leak or a hang; a loaded model answers
// queries and predictions with codes. A loaded model that can be written
// must load again from what was written, and writing that second model must
// give the same sections; so must a model without engine (deep neural
// networks), which the prediction API refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zorva_core/clustering/clustering_fp64_engine.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/files/cipher_aes256ctr.h"
#include "zorva_core/files/compression.h"
#include "zorva_core/core/sha3_hash.h"
#include "zorva_core/files/zrq_container.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/mlp/mlp_fpxx_engine.h"
#include "zorva_core/model/hl_prediction.h"
#include "zorva_core/model/machine_learning_model.h"
#include "zorva_core/special_transformation/indexed_3d_affine_fp32_engine.h"
#include "zorva_core/special_transformation/indexed_affine_input_record.h"
#include "zorva_core/svm/svm_fp64_engine.h"

namespace {

// The password of the encrypted seeds.
const char kPassword[] = "fuzz";

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void SectionDigest(const uint8_t* section, uint64_t length, const uint8_t* salt, bool encrypted, uint8_t* out) {
  if (!encrypted) {
    ComputeSHA3_512(section, length, out);
    return;
  }
  std::vector<uint8_t> copy(section, section + length);
  mlCipherAES256CTR aes;
  SetCipherKeyFromTwoBuffers(&aes, salt, kZrqSaltSize, kPassword, sizeof(kPassword) - 1);
  aes.Decrypt(copy.data(), uint32_t(copy.size()));
  ComputeSHA3_512(copy.data(), copy.size(), out);
}

void Repair(std::vector<uint8_t>& b) {
  if (b.size() < kZrqHeaderSize) return;
  for (int i = 0; i < 8; ++i) b[ZRQ_HEADER_FILE_SIZE + i] = uint8_t(uint64_t(b.size()) >> (8 * i));
  const uint64_t infoOffset = Load32(&b[ZRQ_HEADER_INFO_OFFSET]);
  const uint64_t payloadOffset = Load32(&b[ZRQ_HEADER_PAYLOAD_OFFSET]);
  const bool encrypted = b[ZRQ_HEADER_CIPHER] == ZRQ_CIPHER_AES256CTR;
  if (infoOffset <= payloadOffset && payloadOffset <= b.size()) {
    SectionDigest(&b[0] + infoOffset, payloadOffset - infoOffset, &b[ZRQ_HEADER_SALT], encrypted,
                  &b[ZRQ_HEADER_INFO_DIGEST]);
    SectionDigest(&b[0] + payloadOffset, b.size() - payloadOffset, &b[ZRQ_HEADER_SALT], encrypted,
                  &b[ZRQ_HEADER_PAYLOAD_DIGEST]);
  }
  ComputeSHA3_512(b.data(), kZrqHeaderDigestCovers, &b[ZRQ_HEADER_HEADER_DIGEST]);
  Sha3Hash h;
  h.Begin512();
  h.Absorb(b.data(), ZRQ_HEADER_INTEGRITY_DIGEST);
  h.Absorb(b.data() + kZrqHeaderSize, b.size() - kZrqHeaderSize);
  std::memcpy(&b[ZRQ_HEADER_INTEGRITY_DIGEST], h.Finish(), kZrqDigestSize);
}

// The sections of the model written plain (no compression, no password),
// or false when the writer refuses the model.
bool Write(mlMachineLearningModel* model, mlString& container) {
  if (model == nullptr || model->AddSerializer("zrq_serializer", nullptr) != ZORVA_OK) std::abort();
  ZrqSerializer* serializer = static_cast<ZrqSerializer*>(
      ComposeableObject::COC_FindComponentByName(model, mlMachineLearningModel::kTypeSerializer, "zrq_serializer"));
  if (serializer == nullptr) std::abort();
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  mlParameter compression("compression");
  compression.SetValue_bool(false);
  options.AddParameter(compression, PARAM_ADD_OVERWRITE);
  if (serializer->WriteModel(options) != ZORVA_OK) return false;
  const mlParameter* written = options.FindParameter("zrqstring");
  if (written == nullptr || written->GetString() == nullptr || written->Count() < kZrqHeaderSize) std::abort();
  container = mlString(written->GetString(), written->Count());
  return true;
}

mlSharedPtr<mlHL_Prediction> Load(const mlString& bytes, const char* key, int32_t* error) {
  return mlHL_Prediction::LoadModelFromString(bytes, "zrq", key, -1, -1, "", 1, 1, error);
}

// The model read as the prediction API reads it, without its engine checks.
bool ReadModel(const mlString& bytes, const char* key, mlMachineLearningModel& model) {
  if (model.AddSerializer("zrq_serializer", nullptr) != ZORVA_OK) std::abort();
  mlParameterTree options("IO Params");
  options.AddParameter(mlParameter("mode", "zrqstring"), PARAM_ADD_OVERWRITE);
  if (key[0] != '\0') options.AddParameter(mlParameter("key", key), PARAM_ADD_OVERWRITE);
  options.AddParameter(mlParameter("zrqstring", bytes), PARAM_ADD_OVERWRITE);
  return model.ReadModel(options, "zrq_serializer") == ZORVA_OK;
}

bool SameSections(const mlString& a, const mlString& b) {
  // The header differs by its salt; the plain sections must not.
  return a.Count() == b.Count() &&
         std::memcmp(a.CStr() + kZrqHeaderSize, b.CStr() + kZrqHeaderSize, a.Count() - kZrqHeaderSize) == 0;
}

// A model without engine (a deep-neural-network model, which the prediction
// API refuses) that reads must write, read again and write the same sections.
void RoundTripWithoutEngine(const mlString& bytes, const char* key) {
  mlMachineLearningModel model;
  if (!ReadModel(bytes, key, model) || model.GetActiveEngine() != nullptr) return;
  mlString first;
  if (!Write(&model, first)) return;
  mlMachineLearningModel again;
  if (!ReadModel(first, "", again)) std::abort();
  mlString second;
  if (!Write(&again, second) || !SameSections(first, second)) std::abort();
}

// Queries and predictions of a loaded model answer with codes.
void Exercise(mlHL_Prediction& prediction) {
  IODataSpecification spec;
  prediction.GetIODataSpecification(spec);
  double input[16] = {0};
  double output[16];
  IODataBuffers buffers;
  buffers.input = input;
  buffers.inputCount = spec.inputDim <= 16 ? spec.inputDim : 0;
  buffers.inputType = IO_TYPE_FP64;
  buffers.output = output;
  buffers.outputCount = spec.outputDim <= 16 ? spec.outputDim : 0;
  buffers.outputType = IO_TYPE_FP64;
  for (uint32_t id = 0; id < 3; ++id) prediction.Predict(buffers, id, 0);
  if (spec.supportedInputTypes.Contains(IO_TYPE_COMPOSITE)) {
    // An indexed affine model: the common path and the general path over
    // indices below, at and beyond what the model holds.
    const int16_t points[12] = {1, -2, 3, 400, 500, -600, 7, 8, 9, -32768, 32767, 0};
    const int16_t indices[5] = {0, 3, -1, 1, 0};
    uint8_t record[SpecialTransformation::kIdx3dAffineInputRecordSize];
    for (uint8_t outputType : {IO_TYPE_FP32, IO_TYPE_INT8}) {
      SpecialTransformation::WriteIdx3dAffineInputRecord(
          SpecialTransformation::MakeIdx3dAffineInputRecord(points, 12, IO_TYPE_INT16, indices, 5, IO_TYPE_INT16),
          record);
      IODataBuffers composite;
      composite.input = record;
      composite.inputCount = sizeof(record);
      composite.inputType = IO_TYPE_COMPOSITE;
      composite.output = output;
      composite.outputCount = 15;
      composite.outputType = outputType;
      prediction.Predict(composite, 0, 0);
    }
  }
  prediction.PredictRef(buffers, "rb", 0);
  int32_t engineId = 0;
  prediction.GetEngineIdFromRef("ra", engineId);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Messages are formatted as in the host; a small log keeps a long run's
  // memory flat. Hostile raw lengths stay small.
  static const bool ready = [] {
    mlLog_CreateLogger();
    mlLog_SetMaxEntries(256);
    SetMaxDecompressedLength(size_t{4} << 20);
    return true;
  }();
  (void)ready;

  std::vector<uint8_t> b(data, data + size);
  Repair(b);
  const bool encrypted = b.size() >= kZrqHeaderSize && b[ZRQ_HEADER_CIPHER] == ZRQ_CIPHER_AES256CTR;
  int32_t error = -1;
  mlSharedPtr<mlHL_Prediction> loaded =
      Load(mlString(reinterpret_cast<const char*>(b.data()), b.size()), encrypted ? kPassword : "", &error);
  if (loaded.NotNull() != (error == ZORVA_OK)) std::abort();
  if (loaded.IsNull()) {
    // The refusal of a model without engine to answer for its dimensions.
    if (error == ZORVA_ERROR_CURRUPTED_DATA) {
      RoundTripWithoutEngine(mlString(reinterpret_cast<const char*>(b.data()), b.size()), encrypted ? kPassword : "");
    }
    return 0;
  }
  Exercise(*loaded);

  mlString first;
  if (!Write(loaded->GetModel(), first)) return 0;
  mlSharedPtr<mlHL_Prediction> again = Load(first, "", &error);
  if (again.IsNull()) std::abort();
  mlString second;
  if (!Write(again->GetModel(), second) || !SameSections(first, second)) std::abort();
  return 0;
}

// A model file may declare layers (or transformations, clusters, buffers
// and input dimensions) of any size; within the fuzzer's memory budget an
// engine may take a quarter of a gigabyte.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MlpNeuralNetwork::SetEngineMemoryLimit(uint64_t(256) << 20);
  SpecialTransformation::SetEngineMemoryLimit(uint64_t(256) << 20);
  ClusteringUnsupervised::SetEngineMemoryLimit(uint64_t(256) << 20);
  SupportVectorMachine::SetEngineMemoryLimit(uint64_t(256) << 20);
  return 0;
}

// parameter_json_io.cpp - RapidJSON SAX events turned into parameters and
// subtrees.
#include "zorva_core/core/parameter_json_io.h"

#include <rapidjson/reader.h>

#include <cmath>
#include <cstdint>

#include "VxOsSys.h"
#include "zorva_core/core/fatal_error.h"
#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/message_log.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/ring_deque.h"

namespace {

// The reader's stack memory from the host; running out is fatal, like every
// other container of the library.
class HostJsonAllocator {
 public:
  // Part of the allocator concept the reader expects, though it never asks.
  [[maybe_unused]] static const bool kNeedFree = true;
  void* Malloc(size_t size) { return size == 0 ? nullptr : zorva::HostAllocateOrDie(size); }
  void* Realloc(void* block, size_t /*originalSize*/, size_t newSize) {
    if (newSize == 0) {
      zorva::HostFree(block);
      return nullptr;
    }
    void* grown = VxMemReallocate(block, newSize);
    if (grown == nullptr) mlFatalStop(zorva::kFatalAllocationFailure);
    return grown;
  }
  static void Free(void* block) { zorva::HostFree(block); }
};

// Builds the tree from the reader's events; every refusal returns false,
// which stops the parse with RapidJSON's termination error.
class JsonParameterTreeHandler {
 public:
  typedef char Ch;

  explicit JsonParameterTreeHandler(mlParameterTree* root) : root_(root) { treeStack_.PushBack(nullptr); }

  bool StartObject() {
    if (depth_ >= kJsonMaxNestingDepth) return false;
    if (current_ == nullptr) {
      if (keyPending_ != 0 || inArray_ != 0) return false;
      current_ = root_;
    } else {
      // An object inside an array is refused here, before it could leave an
      // empty subtree behind.
      if (!_HasKey() || inArray_ != 0) return false;
      mlParameterTree* subtree = current_->AddSubtree(FixedText64(key_).CStr());
      if (subtree == nullptr) return false;
      _ConsumeKey();
      current_ = subtree;
    }
    treeStack_.PushBack(current_);
    ++depth_;
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    if (treeStack_.Size() < 2) return false;
    treeStack_.PopBack();
    current_ = treeStack_.Back();
    --depth_;
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (current_ == nullptr || keyPending_ != 0 || !key_.Empty() || inArray_ != 0) return false;
    key_.Assign(text, length);
    keyPending_ = 1;
    return true;
  }

  bool Bool(bool value) {
    if (!_AcceptsScalar()) return false;
    mlParameter p;
    p.SetName(FixedText64(key_));
    p.SetValue_bool(value);
    return _Add(p);
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!_AcceptsScalar()) return false;
    mlParameter p;
    p.SetName(FixedText64(key_));
    p.SetValue_str(text, length);
    return _Add(p);
  }

  bool Null() {
    if (!_AcceptsScalar()) return false;
    _ConsumeKey();
    return true;
  }

  bool Int(int value) { return _Integer(value); }
  bool Int64(int64_t value) { return _Integer(value); }
  bool Uint(unsigned value) { return _Integer(static_cast<int64_t>(value)); }
  // Values of 2^63 and above keep their 64 bits and read back negative.
  bool Uint64(uint64_t value) { return _Integer(static_cast<int64_t>(value)); }

  bool Double(double value) {
    if (current_ == nullptr || !_HasKey()) return false;
    // JSON has no infinity: a literal the reader rounds to one (it refuses
    // most overflows itself, but not all) is refused like the others.
    if (!std::isfinite(value)) return false;
    if (inArray_ != 0) {
      if (elementKind_ == kKindIntegers) return false;
      elementKind_ = kKindNumbers;
      numbers_.PushBack(value);
      return true;
    }
    mlParameter p;
    p.SetName(FixedText64(key_));
    p.SetValue_fp64(value);
    return _Add(p);
  }

  // Only produced with a parse flag the library never passes.
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

  bool StartArray() {
    if (depth_ >= kJsonMaxNestingDepth) return false;
    if (current_ == nullptr || !_HasKey() || inArray_ != 0) return false;
    inArray_ = 1;
    ++depth_;
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (current_ == nullptr || !_HasKey() || inArray_ == 0) return false;
    mlParameter* added = nullptr;
    FixedText64 name(key_);
    if (elementKind_ == kKindIntegers && !integers_.Empty()) {
      added = current_->AddArrayParameter(name, integers_.Data(), PARAM_TYPE_INT64, integers_.Count(),
                                          PARAM_ADD_OVERWRITE);
    } else if (elementKind_ == kKindNumbers && !numbers_.Empty()) {
      added = current_->AddArrayParameter(name, numbers_.Data(), PARAM_TYPE_FP64, numbers_.Count(),
                                          PARAM_ADD_OVERWRITE);
    }
    if (added == nullptr) return false;
    _ConsumeKey();
    inArray_ = 0;
    integers_.Clear();
    numbers_.Clear();
    elementKind_ = kKindNone;
    --depth_;
    return true;
  }

 private:
  enum : int32_t { kKindNone = 0, kKindIntegers = 1, kKindNumbers = 2 };

  bool _HasKey() const { return keyPending_ != 0 && !key_.Empty(); }
  bool _AcceptsScalar() const { return current_ != nullptr && _HasKey() && inArray_ == 0; }
  void _ConsumeKey() {
    key_.Clear();
    keyPending_ = 0;
  }
  bool _Add(const mlParameter& p) {
    if (current_->AddParameter(p, PARAM_ADD_OVERWRITE) == nullptr) return false;
    _ConsumeKey();
    return true;
  }
  bool _Integer(int64_t value) {
    if (current_ == nullptr || !_HasKey()) return false;
    if (inArray_ != 0) {
      if (elementKind_ == kKindNumbers) return false;
      elementKind_ = kKindIntegers;
      integers_.PushBack(value);
      return true;
    }
    mlParameter p;
    p.SetName(FixedText64(key_));
    p.SetValue_int64(value);
    return _Add(p);
  }

  mlParameterTree* root_;
  mlParameterTree* current_ = nullptr;
  // The open objects, bottom entry null (no tree outside the root object).
  RingDeque<mlParameterTree*> treeStack_;
  mlVector<int64_t> integers_;
  mlVector<double> numbers_;
  uint8_t inArray_ = 0;
  int32_t elementKind_ = kKindNone;
  uint8_t keyPending_ = 0;
  mlString key_;
  // Open objects and arrays.
  unsigned depth_ = 0;
};

}  // namespace

mlReturnCode _ReadParameterTreeFromJSONstring(const char* text, mlParameterTree* tree) {
  if (text == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadParameterTreeFromJSONstring", nullptr,
                 "No JSON string specified.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (tree == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadParameterTreeFromJSONstring", nullptr);
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  mlReturnCode result = ZORVA_OK;
  {
    JsonParameterTreeHandler handler(tree);
    HostJsonAllocator allocator;
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, HostJsonAllocator> reader(&allocator, 256);
    rapidjson::StringStream stream(text);
    reader.Parse<rapidjson::kParseNoFlags>(stream, handler);
    if (reader.HasParseError()) {
      ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadParameterTreeFromJSONstring", nullptr,
                   "JSON string parsing error at offset %u.", static_cast<unsigned>(reader.GetErrorOffset()));
      result = ZORVA_ERROR_INVALID_PARAMETERS;
    }
  }
  return result;
}

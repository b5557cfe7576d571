// io_transformation.cpp - reading and writing the I/O transformation records.
#include "zorva_core/model/io_transformation.h"

#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Moves the input and output scaling records between memory and a parameter tree, and fills them
// from plain arrays. Reading resets both records, goes down from the common subtree to one subtree
// per side, converts both arrays to fp64 and swaps them into the record once their lengths agree.
// Writing goes the other way and checks both records before it adds anything. The reader and the
// writer share the names below, so a changed name also stops older trees from being recognised.
constexpr const char* kSubtreeName = "IOModification";
constexpr const char* kInputName = "InputTransformation";
constexpr const char* kOutputName = "OutputTransformation";
constexpr const char* kScaledOffsetText = "SCALED_OFFSET";

// Every element of a numeric parameter (scalar = one element) as fp64.
// False, with `out` untouched, for a missing parameter, no elements or a
// type that is not INT8..INT64, FP32 or FP64 (STRING and BOOL are refused).
bool ReadNumericArray(const mlParameter* p, mlVector<double>& out) {
  // The zero count must be refused here: the later length comparison would accept two empty
  // arrays, since 0 equals 0, and a set record with no elements would result.
  if (p == nullptr || !ParameterTypeIsNumeric(p->Type()) || p->Count() == 0) return false;
  const uint64_t n = p->Count();
  const void* data = p->GetDataPointer(p->Type(), n);
  if (data == nullptr) return false;
  mlVector<double> values(n);
  for (uint64_t i = 0; i < n; ++i) {
    // memcpy: the elements of a byte block carry no alignment promise.
    switch (p->Type()) {
      case PARAM_TYPE_INT8: {
        int8_t v;
        std::memcpy(&v, static_cast<const int8_t*>(data) + i, sizeof(v));
        values[i] = v;
        break;
      }
      case PARAM_TYPE_INT16: {
        int16_t v;
        // The typed pointer makes + i step by whole elements: for i = 3 the copy starts 6 bytes
        // into the block.
        std::memcpy(&v, static_cast<const int16_t*>(data) + i, sizeof(v));
        values[i] = v;
        break;
      }
      case PARAM_TYPE_INT32: {
        int32_t v;
        std::memcpy(&v, static_cast<const int32_t*>(data) + i, sizeof(v));
        values[i] = v;
        break;
      }
      case PARAM_TYPE_INT64: {
        int64_t v;
        std::memcpy(&v, static_cast<const int64_t*>(data) + i, sizeof(v));
        // This is the one conversion that can lose digits: fp64 holds integers exactly only up to
        // 2^53, so 9007199254740993 becomes 9007199254740992.
        values[i] = static_cast<double>(v);
        break;
      }
      case PARAM_TYPE_FP32: {
        float v;
        std::memcpy(&v, static_cast<const float*>(data) + i, sizeof(v));
        values[i] = v;
        break;
      }
      // Relies on the numeric test above leaving FP64 as the only other type. A further numeric
      // type needs its own case, or its bytes would be read as doubles.
      default: {
        double v;
        std::memcpy(&v, static_cast<const double*>(data) + i, sizeof(v));
        values[i] = v;
        break;
      }
    }
  }
  out.Swap(values);
  return true;
}

// Reads a SCALED_OFFSET record into `record`; on a refusal `record` is left
// as it was (none after the reset of the caller).
mlReturnCode _ReadScaledOffsetFromParameterTree(mlIOTransformation::Transformation& record,
                                                const mlParameterTree& subtree) {
  mlVector<double> offsets;
  mlVector<double> scalings;
  if (!ReadNumericArray(subtree.FindParameter("offsets"), offsets)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadScaledOffsetFromParameterTree", nullptr,
                 "Could not read offsets array for scaled offset transformation.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (!ReadNumericArray(subtree.FindParameter("scalings"), scalings)) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadScaledOffsetFromParameterTree", nullptr,
                 "Could not read scalings array for scaled offset transformation.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Element i needs both a factor and an offset, and a scalar is not spread over a longer array:
  // one scaling with three offsets is refused.
  if (offsets.Count() != scalings.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadScaledOffsetFromParameterTree", nullptr,
                 "Offsets array and scalings array for scaled offset transformation have different dimension.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // Committed as a whole, so a refused record never holds half its values.
  record.offsets.Swap(offsets);
  record.scalings.Swap(scalings);
  // IsSet() looks only at the type, so the record counts as set from here on.
  record.type = IO_TRANSFORMATION_SCALED_OFFSET;
  return ZORVA_OK;
}

// Chooses the reader by the type text. A missing subtree is a success that leaves the record
// alone, which means none because the caller has reset it. A new transformation type needs a
// branch here, in IsConsistent and in the writer, which stores one fixed type text.
mlReturnCode _ReadTrafoFromParameterTree(mlIOTransformation::Transformation& record,
                                         const mlParameterTree* subtree) {
  if (subtree == nullptr) return ZORVA_OK;
  const mlParameter* type = subtree->FindParameter("type");
  const char* text = type == nullptr ? nullptr : type->GetString();
  // One test covers both a missing parameter and one that yields no text.
  if (text == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadTrafoFromParameterTree", nullptr,
                 "Transformation type attribute not found.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (StrEqualNoCase(text, kScaledOffsetText)) return _ReadScaledOffsetFromParameterTree(record, *subtree);
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "_ReadTrafoFromParameterTree", nullptr,
               "Transformation type '%s' not recognized.", text);
  return ZORVA_ERROR_INVALID_PARAMETERS;
}

// The invariant a record must meet before it is written.
bool IsConsistent(const mlIOTransformation::Transformation& record) {
  // The vectors are not looked at, because the writer skips a none record by its type alone.
  if (record.type == IO_TRANSFORMATION_NONE) return true;
  // The record's fields are public and can be changed without SetScaledOffset, so the lengths are
  // checked again: 3 offsets with 2 scalings end in code 16.
  return record.type == IO_TRANSFORMATION_SCALED_OFFSET && record.offsets.Count() != 0 &&
         record.offsets.Count() == record.scalings.Count() && record.offsets.Count() <= UINT32_MAX;
}

mlReturnCode _WriteTrafoToParameterTree(const mlIOTransformation::Transformation& record, const char* name,
                                        mlParameterTree& tree) {
  // Leaving the side out is how none is stored; the reader takes the missing subtree as none.
  if (record.type == IO_TRANSFORMATION_NONE) return ZORVA_OK;
  mlParameterTree* subtree = tree.AddSubtree(name);
  if (subtree == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "_WriteTrafoToParameterTree", nullptr);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // The chain stops at the first failed add and nothing is rolled back, so after a 15 the tree may
  // hold an incomplete record. Values are written as FP64 whatever numeric type they were read
  // from.
  if (subtree->AddParameter(mlParameter("type", kScaledOffsetText), 0) == nullptr ||
      subtree->AddArrayParameter("offsets", record.offsets.Data(), PARAM_TYPE_FP64, record.offsets.Count(), 0) ==
          nullptr ||
      subtree->AddArrayParameter("scalings", record.scalings.Data(), PARAM_TYPE_FP64, record.scalings.Count(), 0) ==
          nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "_WriteTrafoToParameterTree", nullptr);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

}  // namespace

void mlIOTransformation::ClearTransformation(bool which) {
  Transformation& record = which == kOutput ? output : input;
  record.scalings.Deallocate();
  // Count() reads the offsets without looking at the type, so they must go too for a cleared
  // record to report 0.
  record.offsets.Deallocate();
  record.type = IO_TRANSFORMATION_NONE;
}

void mlIOTransformation::Reset() {
  ClearTransformation(kInput);
  ClearTransformation(kOutput);
}

mlReturnCode mlIOTransformation::ReadFromParameterTree(const mlParameterTree& tree) {
  // Needed because the helper does not touch a record whose subtree is absent: without it, reading
  // a tree with only an output side would keep the previous input scaling.
  Reset();
  const mlParameterTree* subtree = tree.FindSubtree(kSubtreeName);
  if (subtree == nullptr) return ZORVA_OK;
  if (_ReadTrafoFromParameterTree(input, subtree->FindSubtree(kInputName)) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlIOTransformation::ReadFromParameterTree", this,
                 "Input transformation tag could not be read.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  // The input record is already in place here, so IsSet() can be true even though the read returns
  // 13.
  if (_ReadTrafoFromParameterTree(output, subtree->FindSubtree(kOutputName)) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlIOTransformation::ReadFromParameterTree", this,
                 "Output transformation tag could not be read.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return ZORVA_OK;
}

mlReturnCode mlIOTransformation::WriteToParameterTree(mlParameterTree& tree) const {
  if (!IsSet()) return ZORVA_OK;
  // Both records are checked first so that a refusal leaves the tree as it was.
  if (!IsConsistent(input) || !IsConsistent(output)) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, "_WriteTrafoToParameterTree", nullptr,
                 "The internal state if the I/O transformation data container is invalid.");
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  mlParameterTree* subtree = tree.AddSubtree(kSubtreeName);
  if (subtree == nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "mlIOTransformation::WriteToParameterTree", this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  // Content left under this name would otherwise outlive the write: a side that is now none adds
  // nothing, and a later read would still find its old subtree.
  subtree->Clear();
  const mlReturnCode result = _WriteTrafoToParameterTree(input, kInputName, *subtree);
  if (result != ZORVA_OK) return result;
  return _WriteTrafoToParameterTree(output, kOutputName, *subtree);
}

// Scalings come before offsets, and both have the same pointer type, so the compiler cannot catch
// swapped arguments. With scalings {2, 0.5} and offsets {1, -1}, the values {3, 4} become {7, 1}.
mlReturnCode mlIOTransformation::SetScaledOffset(Transformation& record, const double* scalings,
                                                 const double* offsets, uint64_t n) {
  // The upper bound is the one IsConsistent applies, so a record accepted here is not refused for
  // its length when written.
  if (scalings == nullptr || offsets == nullptr || n == 0 || n > UINT32_MAX) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlIOTransformation::SetScaledOffset", nullptr,
                 "A scaled offset transformation needs between 1 and 4294967295 scalings and offsets.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  record.scalings.Assign(scalings, scalings + n);
  record.offsets.Assign(offsets, offsets + n);
  record.type = IO_TRANSFORMATION_SCALED_OFFSET;
  return ZORVA_OK;
}

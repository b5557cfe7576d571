// auxiliary_specs.cpp - producer and target information, model description
// and their bundle with the I/O transformation.
#include "zorva_core/model/auxiliary_specs.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_functions.h"

namespace {

// Keeps the descriptive data that accompanies a model and moves it to and from a parameter tree.
// The producer information and the model description each have a subtree of their own, and
// mlAuxiliarySpecs runs both together with the I/O transformation over one shared tree. Reading
// resets an object and passes the stored texts to UpdateInformation, so values from a tree meet
// the same checks as values from a caller. Null means "not given" throughout, and fields without a
// value are left out on writing.
constexpr const char* kPtiName = "PTI";
constexpr const char* kDescriptionName = "ModelDescription";
// Separators of a tag list on reading; tags are written joined with ','.
constexpr const char* kTagSeparators = ",; ";

// The text of a STRING scalar, or null ("not given") for anything else.
const char* FindString(const mlParameterTree& tree, const char* name) {
  // A missing entry and one that is not a string both come back as null, so the update methods
  // treat a wrongly typed entry as absent instead of failing.
  const mlParameter* p = tree.FindParameter(name);
  return p == nullptr ? nullptr : p->GetString();
}

}  // namespace

// --- mlProducerTargetInfo ---------------------------------------------------

mlProducerTargetInfo::mlProducerTargetInfo() { Reset(); }

// Sets the required version to a default baseline rather than clearing it. UpdateInformation only
// raises that version, so this is the one place here where it can go down.
void mlProducerTargetInfo::Reset() {
  producer_.Clear();
  producer_version_.Clear();
  required_version_.Parse(DefaultRequiredVersionText(1, false));
}

// Null leaves a setting alone, with one exception: a producer given without a version clears the
// old version. An empty version text passes the checks even without a producer. All error returns
// come before the first assignment, so a refused call changes nothing.
mlReturnCode mlProducerTargetInfo::UpdateInformation(const char* producer, const char* producerVersion,
                                                     const char* requiredVersion, bool useDefault) {
  // Everything is checked before anything is stored.
  FixedText64 version_text;
  if (producerVersion != nullptr) {
    version_text.Set(producerVersion);
    if (!version_text.Empty()) {
      if (producer == nullptr) {
        ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlProducerTargetInfo::UpdateInformation", this,
                     "Producer version '%s' was specified, but no producer.", version_text.CStr());
        return ZORVA_ERROR_INVALID_PARAMETERS;
      }
      if (producer[0] == '\0') {
        ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlProducerTargetInfo::UpdateInformation", this,
                     "Producer version '%s' was specified, but producer is empty.", version_text.CStr());
        return ZORVA_ERROR_INVALID_PARAMETERS;
      }
    }
  }
  if (requiredVersion != nullptr) {
    const FixedText64 required_text(requiredVersion);
    // An empty text counts as not given; only non-empty text has to parse.
    if (!required_text.Empty()) {
      LibraryVersion required;
      if (!required.Parse(required_text.CStr())) {
        ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlProducerTargetInfo::UpdateInformation", this,
                     "Specified required target version '%s' has an invalid format.", required_text.CStr());
        return ZORVA_ERROR_INVALID_PARAMETERS;
      }
      // The required version only ever goes up.
      if (required.GetPacked() > required_version_.GetPacked()) required_version_ = required;
    }
  }
  if (producer != nullptr) {
    producer_.Set(producer);
    if (producerVersion != nullptr) {
      producer_version_ = version_text;
    } else {
      // Keeps the previous producer's version from being paired with the new producer name.
      producer_version_.Clear();
    }
  } else if (useDefault && producer_.Empty()) {
    // Reached only when no producer is given and none is stored, so the library names itself
    // without replacing a known producer. Name and version are set together to keep the pair
    // consistent.
    producer_.Set(kLibraryProductText);
    producer_version_.Set(GetLibraryVersion().GetText());
  }
  return ZORVA_OK;
}

// A tree without the subtree is valid and leaves the reset defaults. The default producer is
// switched off, so a file that names none does not appear to come from this library. A stored
// required version below the baseline has no effect.
mlReturnCode mlProducerTargetInfo::ReadFromParameterTree(const mlParameterTree& tree) {
  Reset();
  const mlParameterTree* pti = tree.FindSubtree(kPtiName);
  if (pti == nullptr) return ZORVA_OK;
  return UpdateInformation(FindString(*pti, "producer"), FindString(*pti, "producerVersion"),
                           FindString(*pti, "requiredVersion"), false);
}

// The ok flag chains the steps: after the first refused add nothing more is tried, and a single
// log entry covers all cases. Omitted fields read back as empty, because reading starts from
// Reset.
mlReturnCode mlProducerTargetInfo::WriteToParameterTree(mlParameterTree& tree) const {
  mlParameterTree* pti = tree.AddSubtree(kPtiName);
  bool ok = pti != nullptr;
  if (ok && !producer_.Empty()) ok = pti->AddParameter(mlParameter("producer", producer_.CStr()), 0) != nullptr;
  if (ok && !producer_version_.Empty()) {
    ok = pti->AddParameter(mlParameter("producerVersion", producer_version_.CStr()), 0) != nullptr;
  }
  if (ok && required_version_.IsSet()) {
    ok = pti->AddParameter(mlParameter("requiredVersion", required_version_.GetText()), 0) != nullptr;
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "mlProducerTargetInfo::WriteToParameterTree", this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// --- mlModelDescription -----------------------------------------------------

void mlModelDescription::Reset() {
  model_version_ = 0;
  model_name_.Clear();
  model_desc_.Clear();
  model_author_.Clear();
  model_tags_.Clear();
}

// Version 0 stands for "no version", so a description holding only that version counts as empty
// and WriteToParameterTree adds no subtree for it.
bool mlModelDescription::IsEmpty() const {
  return model_version_ == 0 && model_name_.Empty() && model_desc_.Empty() && model_author_.Empty() &&
         model_tags_.Empty();
}

// Null texts keep their old values, but the version has no such marker and is always replaced:
// passing 0 erases a stored version. The sign is checked first, so a negative version changes
// nothing.
mlReturnCode mlModelDescription::UpdateInformation(int64_t modelVersion, const char* modelName,
                                                   const char* modelDesc, const char* modelAuthor,
                                                   const char* tags) {
  if (modelVersion < 0) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlModelDescription::UpdateInformation", this,
                 "Model version '%lld' is invalid.", static_cast<long long>(modelVersion));
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  model_version_ = modelVersion;
  if (modelName != nullptr) model_name_ = modelName;
  if (modelDesc != nullptr) model_desc_ = modelDesc;
  if (modelAuthor != nullptr) model_author_ = modelAuthor;
  // Replaces the whole tag list instead of adding to it. Space is a separator too, so a tag cannot
  // contain one: "fast,small test" gives three tags.
  if (tags != nullptr) model_tags_ = SplitString(tags, kTagSeparators);
  return ZORVA_OK;
}

// A missing subtree yields an empty description and success. A stored negative version is refused
// by UpdateInformation, which leaves the description in its reset state.
mlReturnCode mlModelDescription::ReadFromParameterTree(const mlParameterTree& tree) {
  Reset();
  const mlParameterTree* description = tree.FindSubtree(kDescriptionName);
  if (description == nullptr) return ZORVA_OK;
  const mlParameter* version = description->FindParameter("modelVersion");
  // A missing version becomes 0, matching the writer, which leaves out a version of 0.
  const int64_t model_version = version == nullptr ? 0 : version->GetValue_int64(0, nullptr);
  return UpdateInformation(model_version, FindString(*description, "modelName"),
                           FindString(*description, "modelDesc"), FindString(*description, "modelAuthor"),
                           FindString(*description, "modelTags"));
}

mlReturnCode mlModelDescription::WriteToParameterTree(mlParameterTree& tree) const {
  if (IsEmpty()) return ZORVA_OK;
  mlParameterTree* description = tree.AddSubtree(kDescriptionName);
  bool ok = description != nullptr;
  if (ok && model_version_ != 0) {
    mlParameter version("modelVersion");
    version.SetValue_int64(model_version_);
    ok = description->AddParameter(version, 0) != nullptr;
  }
  if (ok && !model_name_.Empty()) ok = description->AddParameter(mlParameter("modelName", model_name_), 0) != nullptr;
  if (ok && !model_desc_.Empty()) ok = description->AddParameter(mlParameter("modelDesc", model_desc_), 0) != nullptr;
  if (ok && !model_author_.Empty()) {
    ok = description->AddParameter(mlParameter("modelAuthor", model_author_), 0) != nullptr;
  }
  if (ok && !model_tags_.Empty()) {
    // The comma is one of the separators used on reading, so the joined text splits into the same
    // tags again.
    ok = description->AddParameter(mlParameter("modelTags", JoinStrings(model_tags_, ',')), 0) != nullptr;
  }
  if (!ok) {
    ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, "mlModelDescription::WriteToParameterTree", this);
    return ZORVA_ERROR_INTERNAL_ALLOCATION;
  }
  return ZORVA_OK;
}

// --- mlAuxiliarySpecs -------------------------------------------------------

void mlAuxiliarySpecs::Reset() {
  pti_.Reset();
  io_transformation_.Reset();
}

// Stops at the first part that fails; parts read before it keep their new values, so after an
// error the object should not be used as a complete set. The part's own return code is replaced by
// the invalid-parameters code.
mlReturnCode mlAuxiliarySpecs::ReadFromParameterTree(const mlParameterTree& tree) {
  Reset();
  if (pti_.ReadFromParameterTree(tree) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlAuxiliarySpecs::ReadFromParameterTree", this,
                 "Could not read producer version and required target from auxiliary specifications.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (io_transformation_.ReadFromParameterTree(tree) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlAuxiliarySpecs::ReadFromParameterTree", this,
                 "Could not read I/O modifications from auxiliary specifications.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (description_.ReadFromParameterTree(tree) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlAuxiliarySpecs::ReadFromParameterTree", this,
                 "Could not read model description from auxiliary specifications.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return ZORVA_OK;
}

// All three parts write into the same tree, and an error partway leaves the earlier parts in it.
// Callers see the invalid-parameters code even when a part reported an allocation failure.
mlReturnCode mlAuxiliarySpecs::WriteToParameterTree(mlParameterTree& tree) const {
  if (pti_.WriteToParameterTree(tree) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlAuxiliarySpecs::WriteToParameterTree", this,
                 "Could not write producer version and required target to auxiliary specifications.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (io_transformation_.WriteToParameterTree(tree) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlAuxiliarySpecs::WriteToParameterTree", this,
                 "Could not write I/O modifications to auxiliary specifications.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  if (description_.WriteToParameterTree(tree) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, "mlAuxiliarySpecs::WriteToParameterTree", this,
                 "Could not write model description to auxiliary specifications.");
    return ZORVA_ERROR_INVALID_PARAMETERS;
  }
  return ZORVA_OK;
}

// With three null arguments the checks in UpdateInformation are skipped, so the call cannot fail
// and its result is not needed. A producer already stored is kept.
void mlAuxiliarySpecs::SetDefaultProducer() { pti_.UpdateInformation(nullptr, nullptr, nullptr, true); }

void mlAuxiliarySpecs::GetRequiredVersion(LibraryVersion& out) const {
  // Cleared first so that a caller's old value does not survive when no required version is set.
  out.Clear();
  if (pti_.GetRequiredVersion().IsSet()) out = pti_.GetRequiredVersion();
}

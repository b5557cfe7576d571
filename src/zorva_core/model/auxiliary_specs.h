// auxiliary_specs.h - the metadata a model file carries besides its components.
//
// mlAuxiliarySpecs bundles who produced the model and which library version
// it needs (mlProducerTargetInfo), how its inputs and outputs are transformed
// (mlIOTransformation) and a description for people (mlModelDescription).
// The model object holds one; the serializers read and write it as subtrees
// of the model file:
//
//   PTI/               always written
//     producer         STRING, when not empty
//     producerVersion  STRING, when not empty
//     requiredVersion  STRING version text, when set
//   IOModification/    see io_transformation.h
//   ModelDescription/  written only when the description is not empty
//     modelVersion     INT64 when not 0 (read: any integer type, scalar or one element)
//     modelName, modelDesc, modelAuthor   STRING, when not empty
//     modelTags        STRING, the tags joined with ","
//
// Every subtree is optional on reading. All records own their texts (host
// memory); failures are logged once and returned as codes (13 refused input,
// 15 a failed add to a tree).
#ifndef ZORVA_CORE_MODEL_AUXILIARY_SPECS_H
#define ZORVA_CORE_MODEL_AUXILIARY_SPECS_H

#include <cstdint>

#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/library_version.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/io_transformation.h"

class mlParameterTree;

// Producer of a model file and the oldest library version that may load it.
class mlProducerTargetInfo {
 public:
  // Reset: empty producer and producer version, the default required version.
  mlProducerTargetInfo();

  // Empty producer and producerVersion; requiredVersion "3.1.200902.0".
  void Reset();

  // Updates the record; null means "not given". Texts are cut to 63
  // characters. Refusals (13, nothing changed):
  //   - a non-empty producerVersion without a producer, or with an empty one;
  //   - a non-empty requiredVersion that is no version text.
  // A valid requiredVersion replaces the stored one only when newer: the
  // required version never goes down. A given producer is stored with the
  // given producerVersion (none given: cleared). With no producer given,
  // useDefault and an empty stored producer, the producer becomes
  // "Orbelund Zorva" with the library's own version.
  mlReturnCode UpdateInformation(const char* producer, const char* producerVersion, const char* requiredVersion,
                                 bool useDefault);

  // Resets, then reads the "PTI" subtree of `tree` (absent: 0); STRING
  // scalars only, anything else counts as not given. UpdateInformation's
  // refusal is returned.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree);
  // Gets or creates "PTI" below `tree` and adds the keys that are set; 15
  // when an add fails.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const;

  const FixedText64& GetProducer() const { return producer_; }
  const FixedText64& GetProducerVersion() const { return producer_version_; }
  const LibraryVersion& GetRequiredVersion() const { return required_version_; }

 private:
  FixedText64 producer_;
  FixedText64 producer_version_;
  LibraryVersion required_version_;
};

// Version, name, description, author and tags of a model, for people.
class mlModelDescription {
 public:
  // Empty: version 0, empty texts, no tags.
  mlModelDescription() = default;

  // Version 0, empty texts, no tags.
  void Reset();
  // True when version is 0, the three texts are empty and there are no tags.
  bool IsEmpty() const;

  // Updates the record; null texts are "not given" and keep the stored
  // value. A negative version: 13, nothing changed. Given tags are split at
  // every ',', ';' and blank (empty pieces skipped) and replace the tags.
  mlReturnCode UpdateInformation(int64_t modelVersion, const char* modelName, const char* modelDesc,
                                 const char* modelAuthor, const char* tags);

  // Resets, then reads the "ModelDescription" subtree of `tree` (absent: 0).
  // A negative version is refused with 13.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree);
  // Writes "ModelDescription" below `tree` unless the description is empty
  // (then nothing and 0); 15 when an add fails.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const;

  int64_t GetModelVersion() const { return model_version_; }
  const mlString& GetModelName() const { return model_name_; }
  const mlString& GetModelDesc() const { return model_desc_; }
  const mlString& GetModelAuthor() const { return model_author_; }
  const mlVector<mlString>& GetModelTags() const { return model_tags_; }

 private:
  int64_t model_version_ = 0;  // never negative
  mlString model_name_;
  mlString model_desc_;
  mlString model_author_;
  mlVector<mlString> model_tags_;
};

// The three metadata records of a model.
class mlAuxiliarySpecs : public mlHostAllocated {
 public:
  // Producer info and transformation reset, description empty.
  mlAuxiliarySpecs() = default;
  virtual ~mlAuxiliarySpecs() = default;

  // Resets the producer info and the transformation (the description is
  // reset by its own read).
  void Reset();

  // Replaces all three records from the subtrees of `tree`. 13 when one
  // cannot be read (after the reader's own entry); records read before the
  // failing one keep what was read.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree);
  // Writes "PTI", then "IOModification", then "ModelDescription" below
  // `tree`; 13 on the first failure (after the writer's own entry).
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const;

  // Names the library as producer unless a producer is set; the model
  // writers call it before writing.
  void SetDefaultProducer();

  // `out` is cleared, then a copy of the required version when it is set.
  void GetRequiredVersion(LibraryVersion& out) const;

  mlIOTransformation& GetIOTransformation() { return io_transformation_; }
  const mlIOTransformation& GetIOTransformation() const { return io_transformation_; }
  mlProducerTargetInfo& GetProducerTargetInfo() { return pti_; }
  const mlProducerTargetInfo& GetProducerTargetInfo() const { return pti_; }
  mlModelDescription& GetModelDescription() { return description_; }
  const mlModelDescription& GetModelDescription() const { return description_; }

 private:
  mlProducerTargetInfo pti_;
  mlIOTransformation io_transformation_;
  mlModelDescription description_;
};

#endif  // ZORVA_CORE_MODEL_AUXILIARY_SPECS_H

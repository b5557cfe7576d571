// svm_identifier.h - the support-vector-machine family: its identifier and the family's names.
//
// An SVM model is the identifier "support_vector_machine" under the model's
// root, one SupportVectorMachine::Configuration under it
// (svm_configuration.h) and, under that, engines "svm_fp64_engine"
// (svm_fp64_engine.h) and multi-engine I/O distributors; an engine may hold
// one learner "svm_fp64_learner" (svm_fp64_learner.h). The family joins the
// build through CreateIdentifier, which the family table of
// builtin_components.cpp names.
#ifndef ZORVA_CORE_SVM_SVM_IDENTIFIER_H
#define ZORVA_CORE_SVM_SVM_IDENTIFIER_H

#include "zorva_core/model/identifier.h"

namespace SupportVectorMachine {

// The family's type name.
constexpr const char* kFamilyName = "support_vector_machine";
// The one engine type and the learner it creates.
constexpr const char* kEngineTypeName = "svm_fp64_engine";
constexpr const char* kLearnerTypeName = "svm_fp64_learner";

class Configuration;

// Creates a SupportVectorMachine::Configuration for "configuration" (mlFamilyIdentifier).
class Identifier final : public mlFamilyIdentifier<Configuration> {
 public:
  Identifier(mlMachineLearningModel* model, ComposeableObject* parent);
};

// The family table's create function; null when memory cannot be had.
ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent);

}  // namespace SupportVectorMachine

#endif  // ZORVA_CORE_SVM_SVM_IDENTIFIER_H

// serializer.h - base of the model serializers.
//
// A serializer is a component of the model created under the root by its
// type name ("xml_serializer", "zrq_serializer", "onnx_serializer"). It
// turns model files into the model's components and back, through the
// model's building operations. It has no children and no state of its own
// between calls.
//
// How a serializer joins the build: its source file provides a create
// function, `ComposeableObject* Create(mlMachineLearningModel*, ComposeableObject* parent)`
// (null when memory cannot be had), and its row in builtin_components.cpp
// names it.
//
// Virtual operations in slot order after the four component operations:
// ReadModelName, WriteModel, ReadModel, then the two-step read the model
// uses (OpenModelFile, ReadOpenedModel, CloseModelFile). The read
// parameters are the caller's "IO Params" tree; each serializer documents
// the keys it reads.
#ifndef ZORVA_CORE_MODEL_SERIALIZER_H
#define ZORVA_CORE_MODEL_SERIALIZER_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/machine_learning_model.h"

class mlMachineLearningModel::Serializer : public ComposeableObject {
 public:
  // `className` (static text, e.g. "XmlSerializer") names the serializer in
  // the entry of a refused child creation.
  Serializer(mlMachineLearningModel* model, ComposeableObject* parent, const char* className);
  ~Serializer() override;

  // Serializers have no children: always false.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Always 9, logged with an empty message under
  // "<className>::COC_CreateChildComponent_Internal".
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return true; }

  // The model family name stored in the file the read parameters describe.
  virtual mlReturnCode ReadModelName(const mlParameterTree& readParameters, mlString& modelName) = 0;
  // Writes the owning model as the write parameters say (the written data
  // may be stored back into them).
  virtual mlReturnCode WriteModel(mlParameterTree& writeParameters) = 0;
  // Builds the owning model from the file the read parameters describe.
  virtual mlReturnCode ReadModel(const mlParameterTree& readParameters) = 0;

  // The model reads a file as its name, then as the model. A serializer
  // whose file is costly to take in (parsed, verified, decrypted, inflated)
  // takes it in once: OpenModelFile does all that ReadModelName does, with
  // the same results and log entries, and keeps what it read;
  // ReadOpenedModel then builds the owning model from what was kept, with
  // the results and entries of ReadModel on the same read parameters (it
  // must be given those); CloseModelFile drops what was kept (harmless when
  // nothing is). The serializer keeps nothing beyond CloseModelFile, which
  // the destructor runs too. Defaults: ReadModelName, ReadModel, nothing.
  virtual mlReturnCode OpenModelFile(const mlParameterTree& readParameters, mlString& modelName);
  virtual mlReturnCode ReadOpenedModel(const mlParameterTree& readParameters);
  virtual void CloseModelFile();

  mlMachineLearningModel* GetOwningModel() const { return GetModelAs<mlMachineLearningModel>(); }
  const char* GetClassName() const { return className_; }

 private:
  const char* className_;
};

#endif  // ZORVA_CORE_MODEL_SERIALIZER_H

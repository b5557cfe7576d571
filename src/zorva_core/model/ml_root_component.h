// ml_root_component.h - the root of a model's components.
//
// mlMachineLearningModel::MLRootComponent is created by the model itself
// (never through COC_CreateComponent: id 0, empty name, no id-map entry) and
// owned by it. It creates the serializers and the one family identifier of
// the model through the tables of component_factory.h. Its allowed children,
// in order: "xml_serializer", "zrq_serializer", "onnx_serializer" (mask
// ML_Serializer), then the eight family names (mask ML_Identifier), then any
// names registered at run time.
#ifndef ZORVA_CORE_MODEL_ML_ROOT_COMPONENT_H
#define ZORVA_CORE_MODEL_ML_ROOT_COMPONENT_H

#include <cstdint>

#include "zorva_core/core/composeable_object.h"
#include "zorva_core/model/machine_learning_model.h"

class mlMachineLearningModel::MLRootComponent : public ComposeableObject {
 public:
  explicit MLRootComponent(mlMachineLearningModel* model);
  ~MLRootComponent() override;

  // A family name: mask ML_Identifier, true only while the model holds no
  // identifier. A serializer name: mask ML_Serializer, true. Else false.
  bool COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                            const mlParameterTree* parameters) override;
  // Creates the identifier or serializer of that name (recording a family's
  // required library version); logged refusals under
  // "mlMachineLearningModel::MLRootComponent::COC_CreateChildComponent_Internal":
  // 16 without model or when the check fails, 7 for a name this build
  // cannot create, 15 when memory cannot be had.
  mlReturnCode COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                 const mlParameterTree* parameters) override;
  bool COC_IsValid() override { return true; }
};

#endif  // ZORVA_CORE_MODEL_ML_ROOT_COMPONENT_H

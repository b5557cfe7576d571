// builtin_components.cpp - the families and serializers this build creates.
//
// The one unit that knows every family: the model layer looks components up
// through these tables without including any family or serializer.
#include "zorva_core/clustering/clustering_identifier.h"
#include "zorva_core/dnn/dnn_identifier.h"
#include "zorva_core/files/onnx_serializer.h"
#include "zorva_core/files/xml_serializer.h"
#include "zorva_core/files/zrq_serializer.h"
#include "zorva_core/mlp/mlp_identifier.h"
#include "zorva_core/model/component_factory.h"
#include "zorva_core/pca/pca.h"
#include "zorva_core/random_forest/random_forest_identifier.h"
#include "zorva_core/special_transformation/special_transformation.h"
#include "zorva_core/svm/svm_identifier.h"
#include "zorva_core/template_ml_model/template_ml_model.h"

// Families in the order the root lists them. A family joins the build by
// naming its create function in its row.
mlComponentTable g_builtinFamilies = {
    {
        {"mlp_neural_network", nullptr, &MlpNeuralNetwork::CreateIdentifier},
        {"support_vector_machine", nullptr, &SupportVectorMachine::CreateIdentifier},
        {"clustering_unsupervised", "3.1.220310.0", &ClusteringUnsupervised::CreateIdentifier},
        {"deep_neural_network", nullptr, &DeepNeuralNetwork::CreateIdentifier},
        {"special_transformation", nullptr, &SpecialTransformation::CreateIdentifier},
        {"principal_component_analysis", "3.1.211128.0", &PrincipalComponentAnalysis::CreateIdentifier},
        {"random_forest", "3.1.220310.0", &RandomForest::CreateIdentifier},
        {"template_ml_model", nullptr, &TemplateMLmodel::CreateIdentifier},
    },
    8,
    8,
};

mlComponentTable g_builtinSerializers = {
    {
        {"xml_serializer", nullptr, &XmlSerializer::Create},
        {"zrq_serializer", nullptr, &ZrqSerializer::Create},
        {"onnx_serializer", nullptr, &OnnxSerializer::Create},
    },
    3,
    3,
};

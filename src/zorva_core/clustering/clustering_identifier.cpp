// clustering_identifier.cpp - the clustering family's identifier.
#include "zorva_core/clustering/clustering_identifier.h"

#include "zorva_core/clustering/clustering_configuration.h"

namespace ClusteringUnsupervised {

// The child handling comes from mlFamilyIdentifier; this constructor adds no state and only hands
// the base the family's type name and the qualified method name as text.
Identifier::Identifier(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlFamilyIdentifier(model, parent, kFamilyName,
                         "ClusteringUnsupervised::Identifier::COC_CreateChildComponent_Internal") {}

ComposeableObject* CreateIdentifier(mlMachineLearningModel* model, ComposeableObject* parent) {
  return new Identifier(model, parent);
}

}  // namespace ClusteringUnsupervised

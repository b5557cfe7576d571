// zrq_serializer.h - the serializer component for ZRQ model containers.
//
// ZrqSerializer is created under the model's root by the type name
// "zrq_serializer". It rebuilds its owning model from a container held in
// the read parameters and writes the model back into a container stored in
// the write parameters. The container (zrq_container.h) carries two trees:
//
//   PayloadInfo/
//     modelname           STRING  the family name of the model
//     num_configurations  INT64   1 (read: any integer type)
//     num_parameters      INT64   number of Engine<i> trees
//     num_distributors    INT64   number of Distributor<j> trees
//     default_engine      STRING  the active engine (absent without one)
//     CustomAtt/          the model's custom attributes
//     AuxSpecs/           the auxiliary specifications
//   Payload/
//     Configuration1/     the configuration's tree
//     Engine1/ ...        one per engine that is no distributor, id order,
//                         matrices flat; STRING "engine" = its object name
//     Distributor1/ ...   one per multi-engine I/O distributor, id order;
//                         STRING "distributor" = its object name
//
// Read parameters: "subset" ("all" or "configuration"), "mode" ("zrqstring";
// "zrqfile" is refused with 10), "zrqstring" (the container bytes), "key"
// (the password, only for encrypted containers), "multipredict_count" and
// "max_concurrency" (each passed to every engine created when above 1).
// Write parameters: "subset", "compression" (BOOL, default true), "key" (a
// non-empty password encrypts), "mode" ("zrqstring" stores the container as
// the STRING "zrqstring" in the write parameters; anything else is refused).
//
// Every digest of a container is verified on reading. Failures are logged
// (innermost cause first) and returned; a failed read leaves what it built
// in the model, which the caller discards. The password is never logged and
// never copied. Only OpenModelFile keeps anything between calls (until
// ReadOpenedModel, CloseModelFile, the next OpenModelFile or destruction).
#ifndef ZORVA_CORE_FILES_ZRQ_SERIALIZER_H
#define ZORVA_CORE_FILES_ZRQ_SERIALIZER_H

#include <cstdint>

#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/model/serializer.h"

class ZrqSerializer : public mlMachineLearningModel::Serializer {
 public:
  ZrqSerializer(mlMachineLearningModel* model, ComposeableObject* parent);
  ~ZrqSerializer() override;

  // Reads the whole container (both sections, all digests) into scratch
  // trees and hands back "modelname".
  mlReturnCode ReadModelName(const mlParameterTree& readParameters, mlString& modelName) override;
  // Builds the container of the owning model. 13 for an invalid subset or
  // a mode other than "zrqstring", 10 for "zrqfile".
  mlReturnCode WriteModel(mlParameterTree& writeParameters) override;
  // Rebuilds the owning model (cleared by the caller) from the container.
  mlReturnCode ReadModel(const mlParameterTree& readParameters) override;
  // ReadModelName that keeps the trees it read (verified, decrypted and
  // inflated once) for ReadOpenedModel, which is ReadModel on them
  // (ReadModel itself when nothing is kept: also when there was no memory
  // to keep them, ReadModelName is run then).
  mlReturnCode OpenModelFile(const mlParameterTree& readParameters, mlString& modelName) override;
  mlReturnCode ReadOpenedModel(const mlParameterTree& readParameters) override;
  void CloseModelFile() override;

  // Fills both trees from the owning model: Configuration1 with
  // `withConfiguration`, the engine and distributor trees with `withEngines`
  // (and "default_engine" only then, so that the container names no engine
  // it does not hold).
  mlReturnCode _PrepareModelParameterTrees(bool withConfiguration, bool withEngines, mlParameterTree& payload,
                                           mlParameterTree& payloadInfo);

  // The factory's create function for "zrq_serializer"; null when memory
  // cannot be had.
  static ComposeableObject* Create(mlMachineLearningModel* model, ComposeableObject* parent);

 private:
  // Everything ZrqSerializer_ReadPayload hands out for one container.
  struct Contents;
  // ReadModel once the container is read: builds the model from `contents`.
  mlReturnCode _BuildModel(const mlParameterTree& readParameters, bool configurationOnly, Contents& contents);

  Contents* opened_ = nullptr;  // kept by OpenModelFile, owned
};

// Reads both sections of the container in the read parameters: the model
// name, the three counts (integers 0 to 2^32 - 1; configurations must be
// 1), the default engine (empty when absent), copies of "CustomAtt" and
// "AuxSpecs" into the given trees and the payload tree. The integrity
// digest is verified unless `skipIntegrity`.
mlReturnCode ZrqSerializer_ReadPayload(const mlParameterTree& readParameters, mlString& modelName, bool skipIntegrity,
                                       mlParameterTree& customAttributes, mlParameterTree& auxiliary,
                                       mlParameterTree& payload, uint32_t* numConfigurations, uint32_t* numEngines,
                                       uint32_t* numDistributors, mlString& defaultEngine);

#endif  // ZORVA_CORE_FILES_ZRQ_SERIALIZER_H

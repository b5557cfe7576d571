// dnn_configuration.cpp - the DNN family's configuration and its graph.
#include "zorva_core/dnn/dnn_configuration.h"

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/core/text_functions.h"
#include "zorva_core/dnn/dnn_cpu_engine.h"
#include "zorva_core/graph/computational_graph.h"

namespace DeepNeuralNetwork {

namespace {

// Keeps a computational graph as the whole content of a model configuration and moves it to and
// from a parameter tree. The public methods pass the implementation record to the base class
// helpers, while the record itself does the work on the graph. Reading and writing share this
// subtree name, so changing it makes trees written earlier unreadable. Creating an engine goes
// through _FixForEngine first, and the engine is made only when that succeeds.
constexpr const char* kGraphTree = "ComputationalGraph";

// Empty messages: each refusal is logged at its caller's line.
mlReturnCode Refuse(mlReturnCode code, const char* operation, const void* instance, int32_t line = __builtin_LINE()) {
  // The longest operation passed here makes 67 characters; a longer name would be cut to 95, not
  // overflow.
  char function[96];
  zorva::FormatText(function, sizeof function, "DeepNeuralNetwork::Configuration::%s", operation);
  mlLog_Printf(ML_LOG_LEVEL_ERROR, code, function, ML_LOG_SOURCE_FILE, line, instance);
  return code;
}

}  // namespace

// The configuration's private state: the graph it owns.
class Configuration::_Impl : public mlHostAllocated {
 public:
  // Takes ownership of the graph, which must not be null: the methods use it unchecked.
  explicit _Impl(mlCompGraph* graph) : graph_(graph) {}
  virtual ~_Impl() { delete graph_; }

  // A graph with inputs and outputs is a configuration; the default is none.
  bool IsValid() const { return graph_->HasInputsAndOutputs(); }
  // An emptied graph has no inputs or outputs, so a configuration with defaults does not validate
  // until a graph is read.
  void SetDefaults() { graph_->Clear(); }

  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree, const void* owner) {
    // Cleared before the lookup, so a tree without the subtree leaves an empty graph, not the
    // previous one.
    graph_->Clear();
    const mlParameterTree* graphTree = tree.FindSubtree(kGraphTree);
    if (graphTree == nullptr) return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, "_Impl::ReadFromParameterTree", owner);
    return graph_->ReadFromParameterTree(*graphTree);
  }

  mlReturnCode WriteToParameterTree(mlParameterTree& tree, const void* owner) const {
    // Checked before the tree is cleared, so a refused write leaves the caller's tree as it was.
    // Failures after that point find its old content already gone.
    if (!graph_->HasInputsAndOutputs()) {
      return Refuse(ZORVA_ERROR_CONFIGURATION_INVALID, "_Impl::WriteToParameterTree", owner);
    }
    tree.Clear();
    mlParameterTree* graphTree = tree.AddSubtree(kGraphTree);
    if (graphTree == nullptr) return Refuse(ZORVA_ERROR_INTERNAL_ALLOCATION, "_Impl::WriteToParameterTree", owner);
    return graph_->WriteToParameterTree(*graphTree);
  }

  mlCompGraph* graph_;
};

Configuration::Configuration(mlMachineLearningModel* model, ComposeableObject* parent)
    : mlMachineLearningModel::Configuration(model, parent), impl_(nullptr) {
  mlCompGraph* graph = CreateComputationalGraph("");
  if (graph != nullptr) {
    impl_ = new _Impl(graph);
    // The graph has no other owner until the record takes it, so it is released here when there is
    // no record.
    if (impl_ == nullptr) delete graph;
  }
  SetDefaults();
}

// Pointers handed out by GetGraph end with the record, whose destructor deletes the graph.
Configuration::~Configuration() { delete impl_; }

const mlCompGraph* Configuration::GetGraph() const { return impl_ != nullptr ? impl_->graph_ : nullptr; }

bool Configuration::COC_CheckChildComponentCreationRequirements_Internal(const char* typeName, uint64_t* mask,
                                                                         const mlParameterTree* /*parameters*/) {
  // The name is tested first, so for another type name _AdmitEngine is not called and the mask
  // stays untouched.
  return StrEqualNoCase(typeName, kEngineTypeName) && _AdmitEngine(mask);
}

mlReturnCode Configuration::COC_CreateChildComponent_Internal(const char* typeName, ComposeableObject** child,
                                                              const mlParameterTree* /*parameters*/) {
  // Refused before _FixForEngine, so a wrong name cannot fix the configuration.
  if (!StrEqualNoCase(typeName, kEngineTypeName)) {
    return Refuse(ZORVA_ERROR_WRONG_STATE_OR_MODE, "COC_CreateChildComponent_Internal", this);
  }
  const mlReturnCode rc = _FixForEngine("DeepNeuralNetwork::Configuration::COC_CreateChildComponent_Internal");
  // On a refusal *child is left unwritten; callers should look at it only after ZORVA_OK.
  if (rc != ZORVA_OK) return rc;
  *child = new CpuEngine(GetOwningModel(), this);
  return ZORVA_OK;
}

mlReturnCode Configuration::SetDefaults() { return _SetRecordDefaults(impl_); }

mlReturnCode Configuration::ValidateConfiguration() const {
  return _ValidateRecord(impl_, "DeepNeuralNetwork::Configuration::ValidateConfiguration");
}

mlReturnCode Configuration::WriteToParameterTree(mlParameterTree& tree) const {
  return _WriteRecord(impl_, tree, "DeepNeuralNetwork::Configuration::WriteToParameterTree");
}

// A graph read only in part is no configuration: a failed read clears it.
mlReturnCode Configuration::ReadFromParameterTree(const mlParameterTree& tree) {
  return _ReadRecord(impl_, tree, "DeepNeuralNetwork::Configuration::ReadFromParameterTree");
}

bool Configuration::IsEqual(const mlMachineLearningModel::Configuration& other) const {
  // Validity is part of equality: a configuration with an empty graph is not equal even to itself.
  return SameModelTypeAndNameHead(this, &other) && ValidateConfiguration() == ZORVA_OK &&
         other.ValidateConfiguration() == ZORVA_OK;
}

}  // namespace DeepNeuralNetwork

// computational_graph.cpp - edges, nodes, initializer data and dimension
// inference of mlCompGraph.
#include "zorva_core/graph/computational_graph.h"

#include <utility>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/ring_deque.h"

namespace {

constexpr const char* kSetInitData = "mlCompGraph::TensorEdge::SetInitData";

// Logs the message and hands back the same code, so each check in SetInitData is one line. The
// text goes through "%s", so a percent sign in it would be printed, not read as a format.
mlReturnCode RefuseTensor(const void* edge, const char* message) {
  ML_LOG_ERROR(ZORVA_ERROR_INVALID_PARAMETERS, kSetInitData, edge, "%s", message);
  return ZORVA_ERROR_INVALID_PARAMETERS;
}

}  // namespace

// --- TensorEdge ------------------------------------------------------------------------

mlCompGraph::TensorEdge::TensorEdge(const FixedText64& name)
    : name_(name), elementType_(0), dimsKnown_(0), data_(nullptr) {}

mlCompGraph::TensorEdge::~TensorEdge() {}

// Every check comes before the first assignment to a member, which is what keeps a refused edge as
// it was. The zero test must precede the product, since a zero factor would make the count 0 and
// pass the size limit.
mlReturnCode mlCompGraph::TensorEdge::SetInitData(const mlTensorDims& dims, int32_t elementType, const void* data,
                                                  uint32_t byteLength) {
  if (dims.Count() == 0) return RefuseTensor(this, "Tensor has no dimension.");
  bool unsized = false;
  for (int32_t d : dims) {
    if (d == 0) return RefuseTensor(this, "Tensor has a zero/empty dimension.");
    unsized = unsized || d < 0;
  }
  // Checked after every factor, so the 64-bit product cannot overflow.
  uint64_t elements = 1;
  for (int32_t d : dims) {
    // Unsized dimensions are left out of the count: {-1, 3, 224} counts as 672 elements.
    if (d < 0) continue;
    elements *= static_cast<uint64_t>(d);
    // Before each multiplication the product is below 2^27 and the factor below 2^31, so the
    // result stays under 2^58.
    if (elements > kMaxTensorElements) return RefuseTensor(this, "Tensor data has more than 128M elements.");
  }
  // Both must be empty for the dimensions-only form. Null data with a nonzero length falls through
  // to the data checks and is refused there.
  if (data == nullptr && byteLength == 0) {
    if (data_ != nullptr) {
      return RefuseTensor(this, "Tensor holds initialization data, its dimensions cannot be changed.");
    }
    dims_ = dims;
    elementType_ = elementType;
    dimsKnown_ = 1;
    return ZORVA_OK;
  }
  if (!ParameterTypeIsNumeric(elementType)) return RefuseTensor(this, "Tensor data is not of fundamental type.");
  // The tree form stores element counts, and an unsized dimension has none.
  if (unsized) return RefuseTensor(this, "Tensor data needs sized dimensions.");
  // Dimensions {2, 3} of FP32 need exactly 6 * 4 = 24 bytes. A length of 0 with a data pointer
  // fails here too, as the count is at least 1.
  if (static_cast<uint64_t>(byteLength) != elements * ParameterElementSize(elementType)) {
    return RefuseTensor(this, "Tensor data length does not match dimensional information.");
  }
  if (data == nullptr) return RefuseTensor(this, "Tensor has no initialization data.");
  data_ = data;
  dims_ = dims;
  elementType_ = elementType;
  dimsKnown_ = 1;
  return ZORVA_OK;
}

// --- ComputationNode -------------------------------------------------------------------

mlCompGraph::ComputationNode::ComputationNode(const FixedText64& name, mlCGOperator* op, mlVector<TensorEdge*>&& inputs,
                                              mlVector<TensorEdge*>&& outputs)
    : name_(name), op_(op), inputs_(std::move(inputs)), outputs_(std::move(outputs)), visited_(0), pendingInputs_(0) {}

// The op_ member deletes the operator. The edges must not be touched here, because Clear destroys
// them before the nodes.
mlCompGraph::ComputationNode::~ComputationNode() {}

// --- Graph -------------------------------------------------------------------------------

mlCompGraph::mlCompGraph() : pool_(CreateMemoryPool(mlString())) {}

mlCompGraph::~mlCompGraph() {
  // Clear has to run while the pool still exists, since its last step frees the pool's blocks.
  Clear();
  delete pool_;
}

mlCompGraph* CreateComputationalGraph(const char* name) {
  mlCompGraph* graph = new mlCompGraph();
  if (graph == nullptr) return nullptr;
  if (graph->pool_ == nullptr) {
    delete graph;
    return nullptr;
  }
  // The constructor makes the pool with an empty name; this call gives both graph and pool their
  // names.
  graph->_SetNameAndMemoryPool(name);
  return graph;
}

void mlCompGraph::_SetNameAndMemoryPool(const char* name) {
  const char* text = name != nullptr ? name : "";
  // The length test comes before the character is read, so at most 116 characters of the text are
  // looked at, even when no terminator is among them.
  uint64_t n = 0;
  while (n < kMaxNameCount && text[n] != '\0') ++n;
  name_ = mlString(text, n);
  mlString poolName(name_);
  poolName.Append("/memorypool");
  pool_->SetName(poolName);
}

mlCompGraph::TensorEdge* mlCompGraph::AddTensorEdge(const FixedText64& name, bool failIfExists) {
  TensorEdge* existing = FindTensorEdge(name.CStr());
  if (existing != nullptr) return failIfExists ? nullptr : existing;
  TensorEdge& edge = *edges_.EmplaceBefore(edges_.end(), name);
  // The index is keyed by the name inside the stored edge, not by the caller's argument, and
  // points at the list element. It must therefore be emptied whenever the list is.
  edgeIndex_.Insert(edge.name_.CStr(), &edge);
  return &edge;
}

// Everything that can be refused is done before the node joins the list: the duplicate check, the
// operator and the lookup of each edge name. Only then are the edges told about the node, so a
// refusal leaves no edge pointing at a node that does not exist.
mlCompGraph::ComputationNode* mlCompGraph::AddNode(const FixedText64& name, int32_t operatorType,
                                                   const mlVector<FixedText64>& inputNames,
                                                   const mlVector<FixedText64>& outputNames,
                                                   const mlParameterTree* attributes) {
  if (FindNode(name.CStr()) != nullptr) return nullptr;
  // Held by an owning pointer so that the early returns below delete the operator.
  mlOwnedPtr<mlCGOperator> op;
  if (operatorType == CG_OP_FEATURE_VECTORIZER) {
    // Its factory takes the input count from the tree, since the operator
    // has as many inputs as the node names.
    mlParameterTree options("IntOptParams");
    // The caller's tree is const, so the count goes into a copy. A "num_inputs" already in the
    // attributes is overwritten by the real number of names.
    if (attributes != nullptr && options.CopyTree(*attributes, PARAM_ADD_OVERWRITE) != ZORVA_OK) return nullptr;
    mlParameter count("num_inputs");
    count.SetValue_int64(static_cast<int64_t>(inputNames.Count()));
    if (options.AddParameter(count, PARAM_ADD_OVERWRITE) == nullptr) return nullptr;
    op.Reset(mlCGOperator::CreateOperator(operatorType, &options));
  } else {
    op.Reset(mlCGOperator::CreateOperator(operatorType, attributes));
  }
  if (!op) return nullptr;

  mlVector<TensorEdge*> inputs;
  mlVector<TensorEdge*> outputs;
  inputs.Reserve(inputNames.Count());
  outputs.Reserve(outputNames.Count());
  for (const FixedText64& n : inputNames) {
    TensorEdge* edge = FindTensorEdge(n.CStr());
    if (edge == nullptr) return nullptr;
    inputs.PushBack(edge);
  }
  for (const FixedText64& n : outputNames) {
    TensorEdge* edge = FindTensorEdge(n.CStr());
    if (edge == nullptr) return nullptr;
    outputs.PushBack(edge);
  }
  ComputationNode& node =
      *nodes_.EmplaceBefore(nodes_.end(), name, op.Release(), std::move(inputs), std::move(outputs));
  nodeIndex_.Insert(node.name_.CStr(), &node);
  // The loops read the node's own vectors because the local ones were moved from. An edge named in
  // two input slots gets the node twice, and _FindCycle counts on that.
  for (TensorEdge* edge : node.inputs_) edge->consumers_.PushBack(&node);
  for (TensorEdge* edge : node.outputs_) edge->producers_.PushBack(&node);
  return &node;
}

void mlCompGraph::Clear() {
  // The indexes go first because they point at the list elements destroyed next. The pool goes
  // last because initializer edges may point into it.
  edgeIndex_.Clear();
  nodeIndex_.Clear();
  edges_.Clear();
  nodes_.Clear();
  pool_->FreeAll();
}

mlCompGraph::TensorEdge* mlCompGraph::FindTensorEdge(const char* name) const { return edgeIndex_.Get(name); }

mlCompGraph::ComputationNode* mlCompGraph::FindNode(const char* name) const { return nodeIndex_.Get(name); }

// An edge's role is worked out from its current producers, consumers and data, so a list filled
// here can be out of date after AddNode or SetInitData.
void mlCompGraph::GetInputEdges(mlVector<TensorEdge*>& out) const {
  out.Clear();
  for (TensorEdge& edge : edges_) {
    if (edge.IsGraphInput()) out.PushBack(&edge);
  }
}

void mlCompGraph::GetOutputEdges(mlVector<TensorEdge*>& out) const {
  out.Clear();
  for (TensorEdge& edge : edges_) {
    if (edge.IsGraphOutput()) out.PushBack(&edge);
  }
}

bool mlCompGraph::HasInputsAndOutputs() const {
  if (nodes_.Empty() || edges_.Size() < 2) return false;
  bool input = false;
  bool output = false;
  for (TensorEdge& edge : edges_) {
    input = input || edge.IsGraphInput();
    output = output || edge.IsGraphOutput();
  }
  return input && output;
}

// --- Dimension inference -----------------------------------------------------------------

bool mlCompGraph::ComputeTensorDimensions() {
  if (!HasInputsAndOutputs()) return false;
  // Graph outputs must be dimensioned beforehand as well, not only the inputs.
  for (TensorEdge& edge : edges_) {
    if ((edge.IsGraphInput() || edge.IsGraphOutput()) && !edge.DimsKnown()) return false;
  }
  // Marks from an earlier run would make the loop skip nodes.
  for (ComputationNode& node : nodes_) node.visited_ = 0;

  RingDeque<ComputationNode*> worklist;
  // No edge leads to a node without inputs, so it has to be queued by hand.
  for (ComputationNode& node : nodes_) {
    if (node.inputs_.Count() == 0) worklist.PushBack(&node);
  }
  for (TensorEdge& edge : edges_) {
    if (!edge.IsGraphInput()) continue;
    for (ComputationNode* consumer : GetConsumerNodes(edge)) worklist.PushBack(consumer);
  }

  // Tries since the last node was dimensioned: once every node waiting in
  // the list has been tried without any progress, none ever can be (a
  // cycle, or an input no node produces).
  uint64_t triesWithoutProgress = 0;
  while (!worklist.Empty()) {
    ComputationNode* node = worklist.Front();
    worklist.PopFront();
    // A node is queued once per input slot that leads to it, so entries left over after it was
    // dimensioned are dropped here.
    if (node->visited_ != 0) continue;
    const mlReturnCode code = _ComputeNodeOutputDimensions(*node);
    if (code == ZORVA_ERROR_WRONG_STATE_OR_MODE) {
      worklist.PushBack(node);
      // The size is taken after the node was put back. With two nodes stuck, the first try gives 1
      // against 2 and goes on; the second gives 2 against 2 and ends the search.
      if (++triesWithoutProgress >= worklist.Size()) return false;
      continue;
    }
    if (code != ZORVA_OK) return false;
    triesWithoutProgress = 0;
    node->visited_ = 1;
    for (TensorEdge* output : node->outputs_) {
      for (ComputationNode* consumer : GetConsumerNodes(*output)) {
        // A Mul node goes first, so that it is dimensioned right after its
        // producer.
        if (consumer->op_->Type() == CG_OP_MUL) {
          worklist.PushFront(consumer);
        } else {
          worklist.PushBack(consumer);
        }
      }
    }
  }
  return true;
}

// The wrong-state code means only that an input is not dimensioned yet, and the caller retries on
// it. Other failures end the inference, so an operator's own refusal is turned into the
// corrupted-data code whatever it was.
mlReturnCode mlCompGraph::_ComputeNodeOutputDimensions(ComputationNode& node) {
  static const char* const kFunction = "mlCompGraph::_ComputeNodeOutputDimensions";
  mlTensorDimsList inputDims;
  inputDims.Reserve(node.inputs_.Count());
  for (TensorEdge* input : node.inputs_) {
    if (!input->DimsKnown()) {
      ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kFunction, this);
      return ZORVA_ERROR_WRONG_STATE_OR_MODE;
    }
    inputDims.PushBack(input->dims_);
  }
  // The operator is asked only when at least one output lacks dimensions. A node without outputs
  // also counts as all set.
  bool allSet = true;
  for (TensorEdge* output : node.outputs_) allSet = allSet && output->dims_.Count() > 0;
  if (allSet) return ZORVA_OK;

  mlTensorDimsList outputDims;
  if (node.op_->ComputeOutputDimension(inputDims, outputDims) != ZORVA_OK) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this,
                 "Could not compute the internal tensor dimensions of the computational graph at node '%s'.",
                 node.name_.CStr());
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  // The result has as many arrays as the operator declares, while the node has as many outputs as
  // it was given names. AddNode does not compare the two, so the indexing below depends on this
  // check.
  if (outputDims.Count() != node.outputs_.Count()) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  for (uint64_t i = 0; i < node.outputs_.Count(); ++i) {
    TensorEdge* output = node.outputs_[i];
    const mlTensorDims& computed = outputDims[i];
    // Dimensions set earlier are kept and must match entry by entry: an unsized -1 does not match
    // a computed 5.
    if (output->dims_.Count() > 0) {
      bool same = output->dims_.Count() == computed.Count();
      for (uint64_t k = 0; same && k < computed.Count(); ++k) same = output->dims_[k] == computed[k];
      if (!same) {
        ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kFunction, this);
        return ZORVA_ERROR_CURRUPTED_DATA;
      }
      continue;
    }
    // Null data and length 0 select the dimensions-only form, with element type 0. An empty, zero
    // or oversized computed shape is refused there, and that code is passed on.
    const mlReturnCode code = output->SetInitData(computed, 0, nullptr, 0);
    if (code != ZORVA_OK) return code;
  }
  return ZORVA_OK;
}

const mlCompGraph::ComputationNode* mlCompGraph::_FindCycle() {
  // Kahn's order: a node is resolved once all producers of its inputs are;
  // whatever stays unresolved lies on a cycle or behind one.
  RingDeque<ComputationNode*> ready;
  for (ComputationNode& node : nodes_) {
    node.pendingInputs_ = 0;
    // Counts producer entries per input slot; graph inputs and initializers without a producer add
    // nothing. A node reading one produced edge in two slots starts at 2, and being listed twice
    // among that edge's consumers brings it back to 0.
    for (TensorEdge* input : node.inputs_) node.pendingInputs_ += input->producers_.Count();
    if (node.pendingInputs_ == 0) ready.PushBack(&node);
  }
  uint64_t resolved = 0;
  while (!ready.Empty()) {
    ComputationNode* node = ready.Front();
    ready.PopFront();
    ++resolved;
    for (TensorEdge* output : node->outputs_) {
      for (ComputationNode* consumer : output->consumers_) {
        // Testing for exactly 0 after the decrement queues a node once, when its last producer is
        // resolved.
        if (--consumer->pendingInputs_ == 0) ready.PushBack(consumer);
      }
    }
  }
  if (resolved == nodes_.Size()) return nullptr;
  // The first unresolved node in list order is returned; it may merely depend on a cycle rather
  // than be part of it. A node reading its own output stays at 1 or more and is found here too.
  for (ComputationNode& node : nodes_) {
    if (node.pendingInputs_ != 0) return &node;
  }
  return nullptr;
}

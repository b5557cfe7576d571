// computational_graph_tree.cpp - mlCompGraph in parameter-tree form.
#include <cinttypes>
#include <cstring>

#include "zorva_core/core/message_log.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/core/text_format.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/graph/cg_attribute_writers.h"
#include "zorva_core/graph/computational_graph.h"

namespace {

// Converts an mlCompGraph to and from a parameter tree with a graph name and three subtrees:
// ComputationNodes, EdgeTensors and Initializers. Entries are numbered from 0 and linked by name:
// a node lists the names of its edges, and an edge names the initializer that holds its data.
// Writing walks the edges first, then the nodes, and stores the entry counts last. Reading clears
// the graph, rebuilds edges with their data, adds the nodes, and finally checks the graph as a
// whole. Both directions must agree on entry names, numbering and the FP32 form of initializers.
constexpr const char* kWrite = "mlCompGraph::WriteToParameterTree";
constexpr const char* kRead = "mlCompGraph::ReadFromParameterTree";

// "Edge0", "Node12", "input1": a fixed word and the index in decimal.
FixedText64 Numbered(const char* word, uint64_t index) {
  // The longest word used here has 6 characters and a 64-bit index at most 20 digits, so with the
  // terminator 27 of the 64 bytes are enough.
  char text[64];
  zorva::FormatText(text, sizeof text, "%s%" PRIu64, word, index);
  return FixedText64(text);
}

// These entries have no message: each is logged at its caller's line, which
// is what tells one refused add or check from another.
mlReturnCode WriteFailed(const void* graph, int32_t line = __builtin_LINE()) {
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_INTERNAL_ALLOCATION, kWrite, ML_LOG_SOURCE_FILE, line, graph);
  return ZORVA_ERROR_INTERNAL_ALLOCATION;
}

mlReturnCode Malformed(const void* graph, int32_t line = __builtin_LINE()) {
  mlLog_Printf(ML_LOG_LEVEL_ERROR, ZORVA_ERROR_CONFIGURATION_INVALID, kRead, ML_LOG_SOURCE_FILE, line, graph);
  return ZORVA_ERROR_CONFIGURATION_INVALID;
}

// A non-empty STRING scalar, or null.
const char* NonEmptyString(const mlParameterTree& tree, const char* name) {
  const char* text = tree.GetString(name);
  return text != nullptr && text[0] != '\0' ? text : nullptr;
}

// An integer of any width, scalar or one-element array, of at least `minimum`.
bool ReadCount(const mlParameterTree& tree, const char* name, int64_t minimum, int64_t* value) {
  // The separate flag tells an absent entry from a stored 0, which is a legal count where
  // `minimum` is 0.
  bool found = false;
  *value = tree.GetValue_int64(name, 0, &found);
  // The value is stored even when the result is false, so callers must test the result before
  // using it.
  return found && *value >= minimum;
}

// The initializer's elements as FP32 (the tree form's type), each read by
// the edge's element type. False for a type FP32 cannot hold exactly.
bool InitDataAsFP32(const mlCompGraph::TensorEdge& edge, uint64_t count, mlVector<float>& out) {
  const void* data = edge.InitData();
  out.Resize(count);
  // FP32 has a 24-bit significand, so every INT8 and INT16 value converts exactly. A wider integer
  // may not: 16777217 would become 16777216. A new case belongs here only if its type converts
  // without loss, since the reader restores all data as FP32.
  switch (edge.ElementType()) {
    case PARAM_TYPE_FP32:
      for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<const float*>(data)[i];
      return true;
    case PARAM_TYPE_INT8:
      for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<const int8_t*>(data)[i];
      return true;
    case PARAM_TYPE_INT16:
      for (uint64_t i = 0; i < count; ++i) out[i] = static_cast<const int16_t*>(data)[i];
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns ZORVA_OK only when the whole graph has been written. An error after the tree was cleared
// returns at once and leaves the entries added so far in the tree.
mlReturnCode mlCompGraph::WriteToParameterTree(mlParameterTree& tree) const {
  // Tested before the tree is cleared, so a graph refused here leaves the caller's tree as it was.
  if (!HasInputsAndOutputs()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kWrite, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  tree.Clear();
  if (!AddStringAttribute(tree, "name", name_.CStr())) return WriteFailed(this);
  mlParameterTree* nodesTree = tree.AddSubtree("ComputationNodes");
  mlParameterTree* edgesTree = tree.AddSubtree("EdgeTensors");
  mlParameterTree* initsTree = tree.AddSubtree("Initializers");
  if (nodesTree == nullptr || edgesTree == nullptr || initsTree == nullptr) return WriteFailed(this);

  // Each index names the next entry and, after the loops, is the number of entries written.
  // Initializers count separately, because only edges with data get one: if just Edge0 and Edge2
  // hold data, their initializers are Init0 and Init1.
  uint64_t edgeIndex = 0;
  uint64_t initIndex = 0;
  mlVector<float> values;
  for (TensorEdge& edge : edges_) {
    mlParameterTree* e = edgesTree->AddSubtree(Numbered("Edge", edgeIndex++).CStr());
    if (e == nullptr || !AddStringAttribute(*e, "name", edge.name_.CStr())) return WriteFailed(this);
    // An edge without dimensions gets no tensorDims entry at all, and the reader takes the absence
    // to mean the same.
    if (edge.dims_.Count() > 0 && !AddInt64ArrayAttribute(*e, "tensorDims", edge.dims_)) return WriteFailed(this);
    if (edge.data_ == nullptr) continue;
    // Data only ever sits on an edge with sized dimensions (SetInitData).
    uint64_t count = 1;
    // A zero or negative dimension makes the product 0, and the edge is then written without an
    // initializer. Dimensions 2 and 3 give 6 elements.
    for (int32_t d : edge.dims_) count *= d > 0 ? static_cast<uint64_t>(d) : 0;
    if (count == 0) continue;
    if (!InitDataAsFP32(edge, count, values)) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWrite, this,
                   "The initialization data of tensor '%s' is of type %s, which the graph's tree form cannot hold.",
                   edge.name_.CStr(), ParameterTypeName(edge.elementType_));
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    // Kept in a variable because the same text is used twice: as the subtree's name and as the
    // edge's initData reference to it.
    const FixedText64 initName = Numbered("Init", initIndex++);
    mlParameterTree* init = initsTree->AddSubtree(initName.CStr());
    // The entry initData occurs in two places with different meanings: on the edge it is the
    // initializer's name, in the initializer it is the FP32 array. The null test comes first
    // because the later terms use `init`.
    if (init == nullptr || !AddStringAttribute(*e, "initData", initName.CStr()) ||
        init->AddArrayParameter("initData", values.Data(), PARAM_TYPE_FP32, count, PARAM_ADD_OVERWRITE) == nullptr ||
        !AddInt64Attribute(*init, "dataLen", static_cast<int64_t>(count))) {
      return WriteFailed(this);
    }
  }

  uint64_t nodeIndex = 0;
  for (ComputationNode& node : nodes_) {
    // The tree stores the operator's type name, not its numeric code; the reader maps the name
    // back through FindOperatorInfoByTypeName.
    const mlCGOperatorInfo* row = FindOperatorInfoByType(node.op_->Type());
    if (row == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWrite, this, "Could not interpret the operator type.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    if (row->typeName == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kWrite, this, "Could not retrieve the operator name.");
      return ZORVA_ERROR_CURRUPTED_DATA;
    }
    mlParameterTree* n = nodesTree->AddSubtree(Numbered("Node", nodeIndex++).CStr());
    if (n == nullptr || !AddStringAttribute(*n, "name", node.name_.CStr()) ||
        !AddStringAttribute(*n, "opType", row->typeName) ||
        !AddInt64Attribute(*n, "numInputs", static_cast<int64_t>(node.inputs_.Count())) ||
        !AddInt64Attribute(*n, "numOutputs", static_cast<int64_t>(node.outputs_.Count()))) {
      return WriteFailed(this);
    }
    // The number in the entry name is the edge's position among the node's inputs, so the reader
    // restores the same order.
    for (uint64_t k = 0; k < node.inputs_.Count(); ++k) {
      if (!AddStringAttribute(*n, Numbered("input", k).CStr(), node.inputs_[k]->name_.CStr())) return WriteFailed(this);
    }
    for (uint64_t k = 0; k < node.outputs_.Count(); ++k) {
      if (!AddStringAttribute(*n, Numbered("output", k).CStr(), node.outputs_[k]->name_.CStr())) {
        return WriteFailed(this);
      }
    }
    if (node.op_->HasAttributes()) {
      mlParameterTree* attributes = n->AddSubtree("Attributes");
      if (attributes == nullptr) return WriteFailed(this);
      // A failure inside the operator is passed on with its own code, without a further log entry
      // here.
      const mlReturnCode code = node.op_->WriteToParameterTree(*attributes);
      if (code != ZORVA_OK) return code;
    }
  }

  // The counts sit beside the numbered entries in the same subtree and tell the reader how far to
  // look.
  if (!AddInt64Attribute(*nodesTree, "numNodes", static_cast<int64_t>(nodeIndex)) ||
      !AddInt64Attribute(*edgesTree, "numEdges", static_cast<int64_t>(edgeIndex)) ||
      !AddInt64Attribute(*initsTree, "numInits", static_cast<int64_t>(initIndex))) {
    return WriteFailed(this);
  }
  return ZORVA_OK;
}

// Whatever the graph held before is dropped, even if reading then fails. An error return does not
// undo the edges and nodes already added, so the graph is complete only after ZORVA_OK.
mlReturnCode mlCompGraph::ReadFromParameterTree(const mlParameterTree& tree) {
  Clear();
  const char* name = tree.GetString("name");
  const mlParameterTree* nodesTree = tree.FindSubtree("ComputationNodes");
  const mlParameterTree* edgesTree = tree.FindSubtree("EdgeTensors");
  const mlParameterTree* initsTree = tree.FindSubtree("Initializers");
  int64_t numNodes = 0;
  int64_t numEdges = 0;
  int64_t numInits = 0;
  // At least one node and one edge are required, while zero initializers are fine. The graph's
  // name must be present but may be empty, unlike edge and node names. numInits is only validated:
  // initializers are reached through the names in the edges.
  if (name == nullptr || nodesTree == nullptr || edgesTree == nullptr || initsTree == nullptr ||
      !ReadCount(*nodesTree, "numNodes", 1, &numNodes) || !ReadCount(*edgesTree, "numEdges", 1, &numEdges) ||
      !ReadCount(*initsTree, "numInits", 0, &numInits)) {
    return Malformed(this);
  }
  _SetNameAndMemoryPool(name);

  // The counts are never used to reserve anything: each element is looked
  // up by its name, so a count larger than the tree fails at the first
  // missing one.
  mlVector<int64_t> wideDims;
  mlTensorDims dims;
  for (int64_t i = 0; i < numEdges; ++i) {
    const mlParameterTree* e = edgesTree->FindSubtree(Numbered("Edge", static_cast<uint64_t>(i)).CStr());
    const char* edgeName = e != nullptr ? NonEmptyString(*e, "name") : nullptr;
    if (edgeName == nullptr) return Malformed(this);
    TensorEdge* edge = AddTensorEdge(FixedText64(edgeName), true);
    if (edge == nullptr) return Malformed(this);
    const mlParameter* tensorDims = e->FindParameter("tensorDims");
    if (tensorDims == nullptr) continue;
    // The writers store a one-element array as a scalar, which reads the same.
    if (tensorDims->Type() != PARAM_TYPE_INT64 || !ReadArrayParameter_INT64(*e, "tensorDims", wideDims, nullptr)) {
      return Malformed(this);
    }
    dims.Resize(wideDims.Count());
    // Stays true only while every dimension is positive: 2, 3 is sized, -1, 8 is not. Only a sized
    // edge may carry data.
    bool sized = true;
    for (uint64_t k = 0; k < wideDims.Count(); ++k) {
      // Negative entries are unsized dimensions (a batch of any size); 0 and
      // values beyond 32 bits are no dimensions.
      if (wideDims[k] == 0 || wideDims[k] < INT32_MIN || wideDims[k] > INT32_MAX) return Malformed(this);
      dims[k] = static_cast<int32_t>(wideDims[k]);
      sized = sized && dims[k] > 0;
    }
    const char* initName = NonEmptyString(*e, "initData");
    if (initName == nullptr) {
      // No initializer is named, so only the dimensions are set; unsized ones are accepted here.
      if (edge->SetInitData(dims, 0, nullptr, 0) != ZORVA_OK) return Malformed(this);
      continue;
    }
    uint64_t elements = 1;
    // The limit is tested after each factor, not once at the end, so an oversized product is
    // caught before further dimensions multiply it.
    for (int32_t d : dims) {
      elements *= d > 0 ? static_cast<uint64_t>(d) : 0;
      if (elements > kMaxTensorElements) return Malformed(this);
    }
    const mlParameterTree* init = initsTree->FindSubtree(initName);
    int64_t dataLen = 0;
    // The stored length must match the dimensions exactly: 2, 3 requires a dataLen of 6. The order
    // matters, as `init` is tested for null before it is read.
    if (!sized || init == nullptr || !ReadCount(*init, "dataLen", 1, &dataLen) ||
        static_cast<uint64_t>(dataLen) != elements) {
      return Malformed(this);
    }
    const mlParameter* values = init->FindParameter("initData");
    // Asks for exactly `elements` FP32 values; a null result is treated as a malformed tree.
    const void* source = values != nullptr ? values->GetDataPointer(PARAM_TYPE_FP32, elements) : nullptr;
    if (source == nullptr) return Malformed(this);
    const uint32_t bytes = static_cast<uint32_t>(elements * sizeof(float));
    // The values are copied into the graph's pool, so the edge does not point into the caller's
    // tree. Six elements take 24 bytes.
    void* data = pool_->Allocate(bytes, alignof(float), mlString());
    if (data == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kRead, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    std::memcpy(data, source, bytes);
    if (edge->SetInitData(dims, PARAM_TYPE_FP32, data, bytes) != ZORVA_OK) return Malformed(this);
  }

  // Both lists are reused for all nodes and must be emptied before each one, or a node would
  // inherit the previous node's edges.
  mlVector<FixedText64> inputNames;
  mlVector<FixedText64> outputNames;
  for (int64_t i = 0; i < numNodes; ++i) {
    const mlParameterTree* n = nodesTree->FindSubtree(Numbered("Node", static_cast<uint64_t>(i)).CStr());
    const char* nodeName = n != nullptr ? NonEmptyString(*n, "name") : nullptr;
    const char* opType = n != nullptr ? NonEmptyString(*n, "opType") : nullptr;
    int64_t numInputs = 0;
    int64_t numOutputs = 0;
    if (nodeName == nullptr || opType == nullptr || !ReadCount(*n, "numInputs", 0, &numInputs) ||
        !ReadCount(*n, "numOutputs", 0, &numOutputs)) {
      return Malformed(this);
    }
    const mlCGOperatorInfo* row = FindOperatorInfoByTypeName(opType);
    // Rejects an unknown operator name, a table row whose code is 0, and a node with neither
    // inputs nor outputs.
    if (row == nullptr || row->value == 0 || (numInputs == 0 && numOutputs == 0)) return Malformed(this);
    inputNames.Clear();
    outputNames.Clear();
    for (int64_t k = 0; k < numInputs; ++k) {
      const char* edgeName = NonEmptyString(*n, Numbered("input", static_cast<uint64_t>(k)).CStr());
      if (edgeName == nullptr) return Malformed(this);
      inputNames.PushBack(FixedText64(edgeName));
    }
    for (int64_t k = 0; k < numOutputs; ++k) {
      const char* edgeName = NonEmptyString(*n, Numbered("output", static_cast<uint64_t>(k)).CStr());
      if (edgeName == nullptr) return Malformed(this);
      outputNames.PushBack(FixedText64(edgeName));
    }
    // The Attributes subtree is optional, since the writer adds it only for operators that have
    // attributes; its lookup result is passed on unchecked.
    ComputationNode* node =
        AddNode(FixedText64(nodeName), row->value, inputNames, outputNames, n->FindSubtree("Attributes"));
    if (node == nullptr) {
      ML_LOG_ERROR(ZORVA_ERROR_INTERNAL_ALLOCATION, kRead, this);
      return ZORVA_ERROR_INTERNAL_ALLOCATION;
    }
    // Dimension inference and every tool walking the graph rely on a node
    // having exactly the edges its operator takes.
    if (node->inputs_.Count() != static_cast<uint64_t>(node->op_->NumInputs()) ||
        node->outputs_.Count() != static_cast<uint64_t>(node->op_->NumOutputs())) {
      ML_LOG_ERROR(ZORVA_ERROR_CONFIGURATION_INVALID, kRead, this,
                   "Node '%s' has %u inputs and %u outputs, its operator '%s' takes %d and %d.", nodeName,
                   static_cast<unsigned>(node->inputs_.Count()), static_cast<unsigned>(node->outputs_.Count()),
                   row->typeName, node->op_->NumInputs(), node->op_->NumOutputs());
      return ZORVA_ERROR_CONFIGURATION_INVALID;
    }
  }

  // The same condition the writer demands. It can be judged only now, with all edges and nodes in
  // place.
  if (!HasInputsAndOutputs()) {
    ML_LOG_ERROR(ZORVA_ERROR_WRONG_STATE_OR_MODE, kRead, this);
    return ZORVA_ERROR_WRONG_STATE_OR_MODE;
  }
  // Needs the complete set of nodes, because a later node can close a loop: A reads an output of
  // B, and B reads one of A. Null means there is no cycle.
  const ComputationNode* looped = _FindCycle();
  if (looped != nullptr) {
    ML_LOG_ERROR(ZORVA_ERROR_CURRUPTED_DATA, kRead, this,
                 "The computational graph has a cycle: node '%s' depends on its own outputs or follows such a node.",
                 looped->name_.CStr());
    return ZORVA_ERROR_CURRUPTED_DATA;
  }
  return ZORVA_OK;
}

// computational_graph.h - operator nodes joined by named tensor edges.
//
// mlCompGraph holds computation nodes (each owns one mlCGOperator) and
// tensor edges (named tensors with dimensions and, for initializers,
// constant data), both in insertion order and at stable addresses. Engines
// export themselves into a graph; the deep-neural-network configuration
// reads one from its model file and writes it back. The graph propagates
// tensor dimensions from its inputs (ComputeTensorDimensions); nothing
// evaluates it.
//
// Kinds of edge: a graph input has no producer, at least one consumer and no
// data; a graph output has a producer, no consumer and no data; an
// initializer has data. Node and edge names (at most 63 characters) are
// unique within a graph and compared ignoring ASCII case.
//
// Ownership: the graph owns its nodes, edges and memory pool. Initializer
// data is not owned by its edge: it lives in the graph's pool (the reader
// and the exports allocate it there, and Clear frees it) or in memory the
// caller keeps alive as long as the graph. Edges point at nodes and nodes at
// edges without owning them. One thread at a time.
//
// Tree form (WriteToParameterTree / ReadFromParameterTree), below the
// subtree handed in:
//   name                      STRING graph name
//   ComputationNodes/numNodes INT64, Node<i>/ with name, opType (CG_OP_ name),
//                             numInputs, numOutputs, input<k>, output<k>
//                             and, when the operator HasAttributes, the
//                             subtree Attributes/ (the operator's tree form)
//   EdgeTensors/numEdges      INT64, Edge<i>/ with name, tensorDims (INT64
//                             array, when the edge has dimensions) and
//                             initData (STRING "Init<j>", for initializers)
//   Initializers/numInits     INT64, Init<j>/ with initData (FP32 array) and
//                             dataLen (INT64, the element count)
#ifndef ZORVA_CORE_GRAPH_COMPUTATIONAL_GRAPH_H
#define ZORVA_CORE_GRAPH_COMPUTATIONAL_GRAPH_H

#include <cstdint>

#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/host_memory.h"
#include "zorva_core/core/linked_list.h"
#include "zorva_core/core/memory_pool.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/ml_vector.h"
#include "zorva_core/core/ordered_containers.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/return_codes.h"
#include "zorva_core/graph/cg_operator.h"

class mlParameterTree;

class mlCompGraph : public mlHostAllocated {
 public:
  class ComputationNode;

  // The most elements a tensor may have (2^27 - 1): SetInitData refuses more.
  static constexpr uint64_t kMaxTensorElements = (uint64_t{1} << 27) - 1;
  // Graph names are cut to this many characters.
  static constexpr uint64_t kMaxNameCount = 116;

  class TensorEdge {
   public:
    explicit TensorEdge(const FixedText64& name);
    virtual ~TensorEdge();
    TensorEdge(const TensorEdge&) = delete;
    TensorEdge& operator=(const TensorEdge&) = delete;

    // Sets the edge's dimensions, element type and (optionally) data; every
    // refusal is 13 with a log entry, and leaves the edge unchanged:
    //   - no dimension, a dimension 0, or 2^27 or more elements (the product
    //     of the positive dimensions; negative ones are unsized);
    //   - data null and byteLength 0: the edge takes the dimensions and the
    //     element type (any code, 0 included) and becomes dimensioned; an
    //     edge that already holds data is refused (its data would no longer
    //     match its dimensions);
    //   - with data: the type must be numeric (INT8 to INT64, FP32, FP64),
    //     every dimension sized, byteLength the element count times the
    //     element size and data not null. The pointer is kept, not copied.
    mlReturnCode SetInitData(const mlTensorDims& dims, int32_t elementType, const void* data, uint32_t byteLength);

    const FixedText64& Name() const { return name_; }
    // The nodes that list this edge as an output / input, once per slot, in
    // the order they were added (which is the node list's order).
    const mlVector<ComputationNode*>& Producers() const { return producers_; }
    const mlVector<ComputationNode*>& Consumers() const { return consumers_; }
    const mlTensorDims& Dims() const { return dims_; }
    int32_t ElementType() const { return elementType_; }
    bool DimsKnown() const { return dimsKnown_ != 0; }
    const void* InitData() const { return data_; }
    bool IsGraphInput() const { return producers_.Count() == 0 && consumers_.Count() > 0 && data_ == nullptr; }
    bool IsGraphOutput() const { return producers_.Count() > 0 && consumers_.Count() == 0 && data_ == nullptr; }

   private:
    friend class mlCompGraph;

    FixedText64 name_;
    mlVector<ComputationNode*> producers_;
    mlVector<ComputationNode*> consumers_;
    mlTensorDims dims_;
    int32_t elementType_;
    uint8_t dimsKnown_;
    const void* data_;
  };

  class ComputationNode {
   public:
    // Takes ownership of op.
    ComputationNode(const FixedText64& name, mlCGOperator* op, mlVector<TensorEdge*>&& inputs,
                    mlVector<TensorEdge*>&& outputs);
    // Destroys the operator.
    virtual ~ComputationNode();
    ComputationNode(const ComputationNode&) = delete;
    ComputationNode& operator=(const ComputationNode&) = delete;

    const FixedText64& Name() const { return name_; }
    mlCGOperator* Operator() const { return op_.Get(); }
    // In the operator's input and output order.
    const mlVector<TensorEdge*>& Inputs() const { return inputs_; }
    const mlVector<TensorEdge*>& Outputs() const { return outputs_; }
    bool Visited() const { return visited_ != 0; }

   private:
    friend class mlCompGraph;

    FixedText64 name_;
    mlOwnedPtr<mlCGOperator> op_;
    mlVector<TensorEdge*> inputs_;
    mlVector<TensorEdge*> outputs_;
    uint8_t visited_;
    // Producer slots not yet resolved, while the graph checks for cycles.
    uint64_t pendingInputs_;
  };

  // Clears the graph and destroys its pool.
  virtual ~mlCompGraph();
  mlCompGraph(const mlCompGraph&) = delete;
  mlCompGraph& operator=(const mlCompGraph&) = delete;

  // The graph name becomes the first 116 characters of name (null: ""),
  // the pool's name the graph name followed by "/memorypool".
  void _SetNameAndMemoryPool(const char* name);
  const mlString& GetName() const { return name_; }
  // Where the reader and the exports allocate initializer data; owned by
  // the graph, emptied by Clear.
  mlMemoryPool* GetMemoryPool() const { return pool_; }

  // The edge of that name: an existing one is returned (null when
  // failIfExists), otherwise a new edge without producers, consumers,
  // dimensions or data is appended.
  TensorEdge* AddTensorEdge(const FixedText64& name, bool failIfExists);
  // Appends a node: null (nothing added, nothing leaked) when a node of
  // that name exists, the operator cannot be created (no factory, no
  // memory, attributes refused by its reader) or a name names no edge. A
  // FeatureVectorizer gets "num_inputs" = the number of input names. The
  // counts are not compared with the operator's here.
  ComputationNode* AddNode(const FixedText64& name, int32_t operatorType, const mlVector<FixedText64>& inputNames,
                           const mlVector<FixedText64>& outputNames, const mlParameterTree* attributes);
  // Removes every edge, then every node, then frees the pool's blocks; the
  // name and the pool stay.
  void Clear();

  // At least one node, two edges, one graph input and one graph output.
  bool HasInputsAndOutputs() const;
  // Propagates dimensions from the graph inputs through every node; true
  // when every node could be dimensioned. False (with log entries) for a
  // graph without dimensioned inputs and outputs, a node whose operator
  // refuses its inputs, a conflict with dimensions set before, or nodes that
  // can never be dimensioned (a cycle, an input nothing can produce).
  bool ComputeTensorDimensions();

  // Writes the tree form into `tree` (cleared first): 16 for a graph
  // without inputs and outputs (nothing written), 15 when an add fails, 27
  // for an operator without registry row or initializer data the tree form
  // cannot hold exactly (INT32, INT64 or FP64), an operator's own code.
  mlReturnCode WriteToParameterTree(mlParameterTree& tree) const;
  // Replaces the graph by the tree form in `tree`: 26 for a malformed tree,
  // 15 for a node that cannot be added, 16 when the graph has no inputs and
  // outputs, 27 for a cycle. Every count and size is checked before it is
  // used; a failed read leaves what was read so far. No dimension inference.
  mlReturnCode ReadFromParameterTree(const mlParameterTree& tree);

  // --- Lookups (null when absent) ------------------------------------------------
  TensorEdge* FindTensorEdge(const char* name) const;
  ComputationNode* FindNode(const char* name) const;
  // Graph inputs / outputs in edge-list order (out is replaced).
  void GetInputEdges(mlVector<TensorEdge*>& out) const;
  void GetOutputEdges(mlVector<TensorEdge*>& out) const;
  // The nodes reading the edge, in node-list order, once per input slot.
  const mlVector<ComputationNode*>& GetConsumerNodes(const TensorEdge& edge) const { return edge.Consumers(); }

  const LinkedList<TensorEdge>& Edges() const { return edges_; }
  const LinkedList<ComputationNode>& Nodes() const { return nodes_; }

 private:
  friend mlCompGraph* CreateComputationalGraph(const char* name);

  mlCompGraph();

  // 0 when the node's outputs could be dimensioned; 16 while an input lacks
  // dimensions; 27 (or SetInitData's 13) otherwise.
  mlReturnCode _ComputeNodeOutputDimensions(ComputationNode& node);
  // The first node on a cycle, or null when the graph has none.
  const ComputationNode* _FindCycle();

  mlString name_;
  LinkedList<ComputationNode> nodes_;
  LinkedList<TensorEdge> edges_;
  mlMemoryPool* pool_;
  // Name indexes over the two lists, so that reading a large graph does not
  // search the lists once per name.
  NameMap<ComputationNode> nodeIndex_;
  NameMap<TensorEdge> edgeIndex_;
};

// A new graph of that name with its memory pool; null when memory cannot be
// had. The caller owns it (delete).
mlCompGraph* CreateComputationalGraph(const char* name);

#endif  // ZORVA_CORE_GRAPH_COMPUTATIONAL_GRAPH_H

// reference_evaluator.h - evaluates a computational graph on small tensors
// in double precision, so that an engine's export can be checked against
// the engine's own predictions.
//
// The library never evaluates a graph; this is the tests' reference. Each
// operator is a function of its input tensors and of its attributes in the
// ONNX form (the operator's WriteToONNXparameters), evaluated with ONNX's
// meaning (see the notes at each operator). Nodes run in dependency order;
// initializers are read by their element type.
//
// Extending it: Register(CG_OP_x, function) adds or replaces an operator,
// e.g. in a family's test for an operator only its export uses.
#ifndef TESTS_ZORVA_CORE_GRAPH_REFERENCE_EVALUATOR_H
#define TESTS_ZORVA_CORE_GRAPH_REFERENCE_EVALUATOR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/cg_attribute_readers.h"
#include "zorva_core/graph/computational_graph.h"

namespace zorva_test {
namespace graph {

// A dense row-major tensor.
struct Tensor {
  std::vector<int64_t> dims;
  std::vector<double> values;

  Tensor() = default;
  Tensor(std::vector<int64_t> d, std::vector<double> v) : dims(std::move(d)), values(std::move(v)) {}
  static int64_t CountOf(const std::vector<int64_t>& dims) {
    int64_t n = 1;
    for (int64_t d : dims) n *= d;
    return n;
  }
  int64_t Count() const { return CountOf(dims); }
};

// What an operator function sees besides its inputs.
struct OperatorCall {
  const mlCompGraph::ComputationNode& node;
  // The operator's attributes in the ONNX form.
  const mlParameterTree& attributes;

  int64_t Int(const char* name, int64_t fallback) const { return attributes.GetValue_int64(name, fallback, nullptr); }
  double Real(const char* name, double fallback) const {
    const mlParameter* p = attributes.FindParameter(name);
    return p != nullptr ? p->GetValue_fp64(fallback, nullptr) : fallback;
  }
  std::vector<double> Reals(const char* name) const {
    mlVector<double> v;
    ReadArrayParameter_FP64Any(attributes, name, v, nullptr);
    return std::vector<double>(v.begin(), v.end());
  }
  std::vector<int32_t> Ints(const char* name) const {
    mlVector<int32_t> v;
    ReadIntListParameter(attributes, name, v, nullptr);
    return std::vector<int32_t>(v.begin(), v.end());
  }
};

// Fills `outputs` (one tensor per output of the node) from `inputs`; false
// with a reason in `error`.
typedef std::function<bool(const OperatorCall& call, const std::vector<const Tensor*>& inputs,
                           std::vector<Tensor>& outputs, std::string* error)>
    OperatorFunction;

namespace detail {

// numpy-style broadcast of two shapes; false when they do not broadcast.
inline bool BroadcastShape(const std::vector<int64_t>& a, const std::vector<int64_t>& b, std::vector<int64_t>* out) {
  const size_t rank = std::max(a.size(), b.size());
  out->assign(rank, 1);
  for (size_t i = 0; i < rank; ++i) {
    const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1) return false;
    (*out)[i] = std::max(da, db);
  }
  return true;
}

// Index into `t` of the element at `index` of the broadcast shape `shape`.
inline int64_t BroadcastIndex(const Tensor& t, const std::vector<int64_t>& shape, int64_t index) {
  int64_t offset = 0;
  int64_t stride = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    const int64_t coordinate = index % shape[k];
    index /= shape[k];
    const size_t shift = shape.size() - t.dims.size();
    if (k >= shift) {
      const int64_t d = t.dims[k - shift];
      if (d != 1) offset += coordinate * stride;
      stride *= d;
    }
  }
  return offset;
}

inline bool Binary(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, std::string* error,
                   double (*f)(double, double)) {
  std::vector<int64_t> shape;
  if (!BroadcastShape(in[0]->dims, in[1]->dims, &shape)) {
    *error = "operands do not broadcast";
    return false;
  }
  Tensor r;
  r.dims = shape;
  r.values.resize(static_cast<size_t>(Tensor::CountOf(shape)));
  for (int64_t i = 0; i < static_cast<int64_t>(r.values.size()); ++i) {
    r.values[i] = f(in[0]->values[BroadcastIndex(*in[0], shape, i)], in[1]->values[BroadcastIndex(*in[1], shape, i)]);
  }
  out[0] = std::move(r);
  return true;
}

inline OperatorFunction Unary(double (*f)(double)) {
  return [f](const OperatorCall&, const std::vector<const Tensor*>& in, std::vector<Tensor>& out, std::string*) {
    out[0] = *in[0];
    for (double& v : out[0].values) v = f(v);
    return true;
  };
}

// The opset-11 meaning: the input is read as a matrix [d0 .. d(axis-1)] x
// [d(axis) ..] and each row is normalised (axis 0: the whole tensor is one
// row). The exports give batch tensors [1, n] without an axis attribute.
inline OperatorFunction SoftMaxRows(bool logarithm) {
  return [logarithm](const OperatorCall& call, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                     std::string* error) {
    const Tensor& x = *in[0];
    int64_t axis = call.Int("axis", 0);
    if (axis < 0) axis += static_cast<int64_t>(x.dims.size());
    if (axis < 0 || axis > static_cast<int64_t>(x.dims.size())) {
      *error = "softmax axis outside the rank";
      return false;
    }
    int64_t columns = 1;
    for (size_t k = static_cast<size_t>(axis); k < x.dims.size(); ++k) columns *= x.dims[k];
    out[0] = x;
    for (int64_t row = 0; columns > 0 && row < x.Count() / columns; ++row) {
      double* v = out[0].values.data() + row * columns;
      const double top = *std::max_element(v, v + columns);
      double sum = 0;
      for (int64_t j = 0; j < columns; ++j) sum += std::exp(v[j] - top);
      for (int64_t j = 0; j < columns; ++j) v[j] = logarithm ? v[j] - top - std::log(sum) : std::exp(v[j] - top) / sum;
    }
    return true;
  };
}

// Reduces the flagged dimensions of x: `f` receives the values of one
// output element's group in row-major order of the reduced dimensions.
inline bool Reduce(const Tensor& x, const std::vector<bool>& reduced, bool keepDims, Tensor& out,
                   const std::function<double(const std::vector<double>&)>& f) {
  std::vector<int64_t> kept;
  for (size_t k = 0; k < x.dims.size(); ++k) kept.push_back(reduced[k] ? 1 : x.dims[k]);
  std::vector<std::vector<double>> groups(static_cast<size_t>(Tensor::CountOf(kept)));
  for (int64_t i = 0; i < x.Count(); ++i) {
    int64_t rest = i;
    int64_t group = 0;
    int64_t stride = 1;
    for (size_t k = x.dims.size(); k-- > 0;) {
      const int64_t coordinate = rest % x.dims[k];
      rest /= x.dims[k];
      if (!reduced[k]) group += coordinate * stride;
      stride *= kept[k];
    }
    groups[static_cast<size_t>(group)].push_back(x.values[static_cast<size_t>(i)]);
  }
  out.values.clear();
  for (const auto& g : groups) out.values.push_back(f(g));
  out.dims.clear();
  for (size_t k = 0; k < x.dims.size(); ++k) {
    if (!reduced[k]) {
      out.dims.push_back(x.dims[k]);
    } else if (keepDims) {
      out.dims.push_back(1);
    }
  }
  return true;
}

// ArgMin / ArgMax with ONNX's attributes (axis default 0 in ONNX, but the
// operator always writes its own), the index as a double.
inline OperatorFunction ArgMinMax(bool largest) {
  return [largest](const OperatorCall& call, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                   std::string* error) {
    const Tensor& x = *in[0];
    const int64_t rank = static_cast<int64_t>(x.dims.size());
    int64_t axis = call.Int("axis", 0);
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) {
      *error = "ArgMin/ArgMax axis outside the rank";
      return false;
    }
    std::vector<bool> reduced(x.dims.size(), false);
    reduced[static_cast<size_t>(axis)] = true;
    const bool last = call.Int("select_last_index", 0) != 0;
    return Reduce(x, reduced, call.Int("keepdims", 1) != 0, out[0], [largest, last](const std::vector<double>& v) {
      size_t best = 0;
      for (size_t i = 1; i < v.size(); ++i) {
        const bool better = largest ? v[i] > v[best] : v[i] < v[best];
        if (better || (last && v[i] == v[best])) best = i;
      }
      return static_cast<double>(best);
    });
  };
}

}  // namespace detail

class ReferenceEvaluator {
 public:
  ReferenceEvaluator() {
    _RegisterElementWise();
    _RegisterMatrixAndReductions();
  }

  // Adds or replaces the function of an operator type.
  void Register(int32_t type, OperatorFunction function) { functions_[type] = std::move(function); }
  bool Supports(int32_t type) const { return functions_.count(type) != 0; }

  // Evaluates every node of `graph` whose inputs are known, starting from
  // `inputs` (by edge name) and the initializers, and returns every edge's
  // value in `values`. False with a reason when a node's operator is not
  // registered or refuses its inputs, or when a node never gets its inputs.
  bool Run(const mlCompGraph& graph, const std::map<std::string, Tensor>& inputs, std::map<std::string, Tensor>* values,
           std::string* error) const {
    values->clear();
    for (const auto& entry : inputs) (*values)[Lower(entry.first)] = entry.second;
    for (const auto& edge : graph.Edges()) {
      if (edge.InitData() != nullptr) (*values)[Lower(edge.Name().CStr())] = Initializer(edge);
    }
    std::vector<const mlCompGraph::ComputationNode*> pending;
    for (const auto& node : graph.Nodes()) pending.push_back(&node);
    while (!pending.empty()) {
      bool progress = false;
      for (auto it = pending.begin(); it != pending.end();) {
        const mlCompGraph::ComputationNode& node = **it;
        std::vector<const Tensor*> in;
        for (const auto* edge : node.Inputs()) {
          auto found = values->find(Lower(edge->Name().CStr()));
          if (found == values->end()) break;
          in.push_back(&found->second);
        }
        if (in.size() != node.Inputs().Count()) {
          ++it;
          continue;
        }
        auto function = functions_.find(node.Operator()->Type());
        if (function == functions_.end()) {
          *error = std::string("no reference for node ") + node.Name().CStr();
          return false;
        }
        mlParameterTree attributes("Attributes");
        if (node.Operator()->WriteToONNXparameters(attributes) != ZORVA_OK) {
          *error = std::string("attributes of node ") + node.Name().CStr();
          return false;
        }
        std::vector<Tensor> out(node.Outputs().Count());
        if (!function->second(OperatorCall{node, attributes}, in, out, error)) {
          *error = std::string(node.Name().CStr()) + ": " + *error;
          return false;
        }
        for (uint64_t k = 0; k < node.Outputs().Count(); ++k) {
          (*values)[Lower(node.Outputs()[k]->Name().CStr())] = std::move(out[k]);
        }
        it = pending.erase(it);
        progress = true;
      }
      if (!progress) {
        *error = std::string("node ") + pending.front()->Name().CStr() + " never gets its inputs";
        return false;
      }
    }
    return true;
  }

  // The value of an edge after Run (names ignore ASCII case).
  static const Tensor* Find(const std::map<std::string, Tensor>& values, const char* edge) {
    auto found = values.find(Lower(edge));
    return found == values.end() ? nullptr : &found->second;
  }

 private:
  static std::string Lower(const char* text) {
    std::string s(text);
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
  }
  static std::string Lower(const std::string& text) { return Lower(text.c_str()); }

  static Tensor Initializer(const mlCompGraph::TensorEdge& edge) {
    Tensor t;
    for (int32_t d : edge.Dims()) t.dims.push_back(d);
    t.values.resize(static_cast<size_t>(t.Count()));
    const void* data = edge.InitData();
    for (size_t i = 0; i < t.values.size(); ++i) {
      switch (edge.ElementType()) {
        case PARAM_TYPE_INT8:
          t.values[i] = static_cast<const int8_t*>(data)[i];
          break;
        case PARAM_TYPE_INT16:
          t.values[i] = static_cast<const int16_t*>(data)[i];
          break;
        case PARAM_TYPE_INT32:
          t.values[i] = static_cast<const int32_t*>(data)[i];
          break;
        case PARAM_TYPE_INT64:
          t.values[i] = static_cast<double>(static_cast<const int64_t*>(data)[i]);
          break;
        case PARAM_TYPE_FP64:
          t.values[i] = static_cast<const double*>(data)[i];
          break;
        default:
          t.values[i] = static_cast<const float*>(data)[i];
          break;
      }
    }
    return t;
  }

  void _RegisterElementWise() {
    using detail::Unary;
    Register(CG_OP_ABS, Unary([](double v) { return std::fabs(v); }));
    Register(CG_OP_COS, Unary([](double v) { return std::cos(v); }));
    Register(CG_OP_EXP, Unary([](double v) { return std::exp(v); }));
    Register(CG_OP_IDENTITY, Unary([](double v) { return v; }));
    Register(CG_OP_RELU, Unary([](double v) { return v > 0 ? v : 0.0; }));
    Register(CG_OP_SIGMOID, Unary([](double v) { return 1.0 / (1.0 + std::exp(-v)); }));
    Register(CG_OP_SIGN, Unary([](double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }));
    Register(CG_OP_SIN, Unary([](double v) { return std::sin(v); }));
    Register(CG_OP_SOFTPLUS, Unary([](double v) { return std::log1p(std::exp(v)); }));
    Register(CG_OP_SOFTSIGN, Unary([](double v) { return v / (1.0 + std::fabs(v)); }));
    Register(CG_OP_SQRT, Unary([](double v) { return std::sqrt(v); }));
    Register(CG_OP_TANH, Unary([](double v) { return std::tanh(v); }));
    Register(CG_OP_SOFTMAX, detail::SoftMaxRows(false));
    Register(CG_OP_LOGSOFTMAX, detail::SoftMaxRows(true));
    Register(CG_OP_ADD, [](const OperatorCall&, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                           std::string* error) {
      return detail::Binary(in, out, error, [](double a, double b) { return a + b; });
    });
    Register(CG_OP_SUB, [](const OperatorCall&, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                           std::string* error) {
      return detail::Binary(in, out, error, [](double a, double b) { return a - b; });
    });
    Register(CG_OP_MUL, [](const OperatorCall&, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                           std::string* error) {
      return detail::Binary(in, out, error, [](double a, double b) { return a * b; });
    });
    // Cast: the values are kept in double; integer targets truncate.
    Register(CG_OP_CAST, [](const OperatorCall& call, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                            std::string*) {
      out[0] = *in[0];
      const int64_t to = call.Int("to", 1);
      if (to != 1 && to != 11) {
        for (double& v : out[0].values) v = std::trunc(v);
      }
      return true;
    });
    // Scaler (ONNX-ML): y = (x - offset) * scale per feature of the last
    // dimension; a single offset or scale applies to every feature.
    Register(CG_OP_SCALER, [](const OperatorCall& call, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                              std::string* error) {
      const std::vector<double> scale = call.Reals("scale");
      const std::vector<double> offset = call.Reals("offset");
      const Tensor& x = *in[0];
      const int64_t features = x.dims.empty() ? 1 : x.dims.back();
      const auto fits = [features](size_t n) { return n == 1 || static_cast<int64_t>(n) == features; };
      if (!fits(scale.size()) || !fits(offset.size())) {
        *error = "scale or offset does not fit the features";
        return false;
      }
      out[0] = x;
      for (size_t i = 0; i < x.values.size(); ++i) {
        const size_t f = static_cast<size_t>(static_cast<int64_t>(i) % features);
        out[0].values[i] = (x.values[i] - offset[offset.size() == 1 ? 0 : f]) * scale[scale.size() == 1 ? 0 : f];
      }
      return true;
    });
  }

  void _RegisterMatrixAndReductions() {
    // Gemm: Y = alpha * A' * B' + beta * C, C broadcast to Y. A of rank 1 is
    // one row; a higher rank is read as A[0] x (A[1] * ...), as the graph's
    // dimension rule does (ONNX itself takes rank 2 only).
    Register(CG_OP_GEMM, [](const OperatorCall& call, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                            std::string* error) {
      const Tensor& a = *in[0];
      const Tensor& b = *in[1];
      const double alpha = call.Real("alpha", 1.0);
      const double beta = call.Real("beta", 1.0);
      const bool transA = call.Int("transA", 0) != 0;
      const bool transB = call.Int("transB", 0) != 0;
      if (a.dims.empty() || b.dims.size() != 2) {
        *error = "Gemm ranks";
        return false;
      }
      const int64_t rows = a.dims.size() == 1 ? 1 : a.dims[0];
      const int64_t cols = a.Count() / std::max<int64_t>(rows, 1);
      const int64_t m = transA ? cols : rows;
      const int64_t k = transA ? rows : cols;
      const int64_t n = transB ? b.dims[0] : b.dims[1];
      if ((transB ? b.dims[1] : b.dims[0]) != k) {
        *error = "Gemm inner sizes";
        return false;
      }
      Tensor y;
      y.dims = {m, n};
      y.values.assign(static_cast<size_t>(m * n), 0.0);
      for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
          double sum = 0;
          for (int64_t p = 0; p < k; ++p) {
            const double av = transA ? a.values[p * cols + i] : a.values[i * cols + p];
            const double bv = transB ? b.values[j * k + p] : b.values[p * n + j];
            sum += av * bv;
          }
          y.values[i * n + j] = alpha * sum;
        }
      }
      if (in.size() > 2 && in[2]->Count() > 0) {
        std::vector<int64_t> shape;
        if (!detail::BroadcastShape(y.dims, in[2]->dims, &shape) || shape != y.dims) {
          *error = "Gemm bias does not broadcast";
          return false;
        }
        for (int64_t i = 0; i < m * n; ++i)
          y.values[i] += beta * in[2]->values[detail::BroadcastIndex(*in[2], y.dims, i)];
      }
      if (a.dims.size() == 1) y.dims = {n};
      for (size_t r = 2; r < a.dims.size(); ++r) y.dims.push_back(1);
      out[0] = std::move(y);
      return true;
    });
    // MatMul of matrices or vectors; always two output dimensions, as the
    // graph's dimension rule says (ONNX drops the dimension of a vector).
    Register(CG_OP_MATMUL, [](const OperatorCall&, const std::vector<const Tensor*>& in, std::vector<Tensor>& out,
                              std::string* error) {
      const Tensor& a = *in[0];
      const Tensor& b = *in[1];
      if (a.dims.empty() || b.dims.empty() || a.dims.size() > 2 || b.dims.size() > 2) {
        *error = "MatMul ranks";
        return false;
      }
      const int64_t m = a.dims.size() == 2 ? a.dims[0] : 1;
      const int64_t k = a.dims.back();
      const int64_t n = b.dims.size() == 2 ? b.dims[1] : 1;
      if (b.dims[0] != k) {
        *error = "MatMul inner sizes";
        return false;
      }
      Tensor y;
      y.dims = {m, n};
      y.values.assign(static_cast<size_t>(m * n), 0.0);
      for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
          double sum = 0;
          for (int64_t p = 0; p < k; ++p) sum += a.values[i * k + p] * b.values[p * n + j];
          y.values[i * n + j] = sum;
        }
      }
      out[0] = std::move(y);
      return true;
    });
    // ReduceSumSquare with ONNX's shape: keepdims leaves reduced
    // dimensions of size 1; no axes reduce every axis.
    Register(CG_OP_REDUCE_SUM_SQUARE, [](const OperatorCall& call, const std::vector<const Tensor*>& in,
                                         std::vector<Tensor>& out, std::string* error) {
      const Tensor& x = *in[0];
      const int64_t rank = static_cast<int64_t>(x.dims.size());
      std::vector<bool> reduced(x.dims.size(), false);
      std::vector<int32_t> axes = call.Ints("axes#onnx::vectype");
      if (axes.empty()) reduced.assign(x.dims.size(), true);
      for (int32_t axis : axes) {
        const int64_t a = axis < 0 ? axis + rank : axis;
        if (a < 0 || a >= rank) {
          *error = "ReduceSumSquare axis outside the rank";
          return false;
        }
        reduced[static_cast<size_t>(a)] = true;
      }
      const bool keep = call.Int("keepdims", 1) != 0;
      return detail::Reduce(x, reduced, keep, out[0], [](const std::vector<double>& v) {
        double sum = 0;
        for (double e : v) sum += e * e;
        return sum;
      });
    });
    Register(CG_OP_ARGMIN, detail::ArgMinMax(false));
    Register(CG_OP_ARGMAX, detail::ArgMinMax(true));
  }

  std::map<int32_t, OperatorFunction> functions_;
};

}  // namespace graph
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_GRAPH_REFERENCE_EVALUATOR_H

// onnx_form_check.h - hands a graph's ONNX form to onnx_form_check.py,
// which checks it with Debian's python3-onnx (checker and shape inference).
//
// The graph is written as JSON: every node with its operator's ONNX-form
// attributes (WriteToONNXparameters; string arrays as lists of texts), the
// initializers as FP32 values, the graph inputs and outputs, and the
// dimensions and (where known) the ONNX element type of every edge. The
// script's table lists the library's deliberate differences from ONNX.
#ifndef TESTS_ZORVA_CORE_GRAPH_ONNX_FORM_CHECK_H
#define TESTS_ZORVA_CORE_GRAPH_ONNX_FORM_CHECK_H

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/graph/computational_graph.h"

namespace zorva_test {
namespace graph {

enum class OnnxCheck { kPassed, kSkipped, kFailed };

namespace detail {

inline std::string JsonText(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

inline std::string JsonNumber(double v) {
  // Python's json module reads these spellings of the non-finite values.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

inline std::string JsonDims(const mlTensorDims& dims) {
  std::string out = "[";
  for (uint64_t i = 0; i < dims.Count(); ++i) out += (i ? "," : "") + std::to_string(dims[i]);
  return out + "]";
}

// A real that Python reads back as a float: an integral value gets ".0",
// or an attribute of integral reals (kernel parameters [1, 0, 3]) would
// become integers.
inline std::string JsonReal(double v) {
  std::string text = JsonNumber(v);
  if (text.find_first_of(".eEnNI") == std::string::npos) text += ".0";
  return text;
}

// One ONNX attribute from a parameter of the ONNX form: integers as
// integers, reals as reals, texts as texts.
inline std::string JsonAttribute(const mlParameter& p) {
  const void* data = p.GetDataPointer(p.Type(), p.Count());
  const auto element = [&](uint32_t i) -> std::string {
    switch (p.Type()) {
      case PARAM_TYPE_INT64:
        return std::to_string(static_cast<const int64_t*>(data)[i]);
      case PARAM_TYPE_INT32:
        return std::to_string(static_cast<const int32_t*>(data)[i]);
      case PARAM_TYPE_FP32:
        return JsonReal(static_cast<const float*>(data)[i]);
      default:
        return JsonReal(static_cast<const double*>(data)[i]);
    }
  };
  std::string value;
  if (p.Type() == PARAM_TYPE_STRING) {
    value = JsonText(p.GetString());
  } else if (p.IsArray()) {
    value = "[";
    for (uint32_t i = 0; i < p.Count(); ++i) value += (i ? "," : "") + element(i);
    value += "]";
  } else {
    value = element(0);
  }
  return "{\"name\":" + JsonText(p.NameCStr()) + ",\"value\":" + value + "}";
}

// A string array of the ONNX form (a subtree of "arrlen" = n texts named
// "0" .. "n-1", such as a tree ensemble's "nodes_modes") as one attribute.
inline std::string JsonStringArray(const mlParameterTree& tree) {
  const mlParameter* n = tree.FindParameter("arrlen");
  const int64_t count = n != nullptr ? n->GetValue_int64(0, nullptr) : 0;
  std::string value;
  for (int64_t i = 0; i < count; ++i) {
    const char* text = tree.GetString(std::to_string(i).c_str());
    value += (i ? "," : "") + JsonText(text != nullptr ? text : "");
  }
  return "{\"name\":" + JsonText(tree.Name().CStr()) + ",\"value\":[" + value + "]}";
}

}  // namespace detail

// The graph's ONNX form as the script reads it.
inline std::string OnnxFormJson(const mlCompGraph& graph, const std::string& name) {
  using namespace detail;
  std::string nodes, initializers, inputs, outputs, edges;
  for (const auto& node : graph.Nodes()) {
    const mlCGOperatorInfo* row = FindOperatorInfoByType(node.Operator()->Type());
    mlParameterTree attributes("Attributes");
    node.Operator()->WriteToONNXparameters(attributes);
    std::string a, in, out;
    for (const mlParameter* p : attributes.Parameters()) a += (a.empty() ? "" : ",") + JsonAttribute(*p);
    for (const mlParameterTree* t : attributes.Subtrees()) a += (a.empty() ? "" : ",") + JsonStringArray(*t);
    for (const auto* e : node.Inputs()) in += (in.empty() ? "" : ",") + JsonText(e->Name().CStr());
    for (const auto* e : node.Outputs()) out += (out.empty() ? "" : ",") + JsonText(e->Name().CStr());
    nodes += std::string(nodes.empty() ? "" : ",") + "{\"name\":" + JsonText(node.Name().CStr()) +
             ",\"op_type\":" + JsonText(row->onnxName) + ",\"domain\":" + JsonText(row->domain ? row->domain : "") +
             ",\"inputs\":[" + in + "],\"outputs\":[" + out + "],\"attributes\":[" + a + "]}";
  }
  for (const auto& edge : graph.Edges()) {
    const int32_t onnxType = DataTypeToOnnxType(edge.ElementType());
    const std::string entry = "{\"name\":" + JsonText(edge.Name().CStr()) + ",\"dims\":" + JsonDims(edge.Dims()) +
                              ",\"type\":" + std::to_string(onnxType < 0 ? 0 : onnxType);
    edges += (edges.empty() ? "" : ",") + entry + "}";
    if (edge.IsGraphInput()) inputs += (inputs.empty() ? "" : ",") + entry + "}";
    if (edge.IsGraphOutput()) outputs += (outputs.empty() ? "" : ",") + entry + "}";
    if (edge.InitData() != nullptr && edge.ElementType() == PARAM_TYPE_FP32) {
      std::string values;
      uint64_t count = 1;
      for (int32_t d : edge.Dims()) count *= static_cast<uint64_t>(d);
      for (uint64_t i = 0; i < count; ++i) {
        values += (i ? "," : "") + JsonNumber(static_cast<const float*>(edge.InitData())[i]);
      }
      initializers += (initializers.empty() ? "" : ",") + entry + ",\"values\":[" + values + "]}";
    }
  }
  return "{\"name\":" + JsonText(name.c_str()) + ",\"nodes\":[" + nodes + "],\"initializers\":[" + initializers +
         "],\"inputs\":[" + inputs + "],\"outputs\":[" + outputs + "],\"edges\":[" + edges + "]}";
}

// Runs the script on the graph; `report` receives its output.
inline OnnxCheck CheckOnnxForm(const mlCompGraph& graph, const std::string& name, std::string* report) {
  const std::string path = std::string(ZORVA_BINARY_DIR) + "/onnx_form_" + name + ".json";
  {
    std::ofstream out(path);
    out << OnnxFormJson(graph, name);
  }
  const std::string command = "/usr/bin/python3 " + std::string(ZORVA_SOURCE_DIR) +
                              "/tests/zorva_core/graph/onnx_form_check.py " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *report = "could not start python3";
    return OnnxCheck::kSkipped;
  }
  char buffer[512];
  report->clear();
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) *report += buffer;
  const int status = pclose(pipe);
  std::remove(path.c_str());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 77: python3-onnx is not installed; 127: no python3 at all.
  if (code == 77 || code == 127) return OnnxCheck::kSkipped;
  return code == 0 ? OnnxCheck::kPassed : OnnxCheck::kFailed;
}

}  // namespace graph
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_GRAPH_ONNX_FORM_CHECK_H

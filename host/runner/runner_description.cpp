// runner_description.cpp - a model described from its document and from
// the module's queries.
#include "runner/runner_description.h"

#include <cstring>

#include "VxMlModuleInterfaces.h"
#include "runner/runner_values.h"
#include "zorva_core/core/parameter.h"
#include "zorva_core/core/parameter_tree.h"
#include "zorva_core/dnn/dnn_configuration.h"
#include "zorva_core/graph/computational_graph.h"
#include "zorva_core/model/configuration.h"
#include "zorva_core/model/engine.h"
#include "zorva_core/model/machine_learning_model.h"

namespace vxrunner {

namespace {

// Gathers what can be said about a model into one ModelDescription and prints it. DescribeDocument
// fills it from the parsed document: names, graph, engines, data types and a flat list of
// attributes. AddModuleAnswers may then run on the same description and overwrite parts of it with
// what the loaded module answers; it looks up only the attributes already listed, so it has to
// come second. PrintDescription reads the finished structure and asks neither source again.
std::vector<uint8_t> Codes(const DataTypeSet& set) {
  std::vector<uint8_t> codes;
  for (uint8_t code : set) codes.push_back(code);
  return codes;
}

// Element i of a numeric or BOOL parameter's data as text.
std::string ElementText(int32_t type, const void* data, uint32_t i) {
  // The cast in each case sets the step: element 2 of an INT32 array is read from bytes 8 to 11,
  // that of an FP64 array from bytes 16 to 23. The type must therefore be the one the data was
  // stored as.
  const auto* bytes = static_cast<const uint8_t*>(data);
  switch (type) {
    case PARAM_TYPE_INT8: return std::to_string(reinterpret_cast<const int8_t*>(bytes)[i]);
    case PARAM_TYPE_INT16: return std::to_string(reinterpret_cast<const int16_t*>(bytes)[i]);
    case PARAM_TYPE_INT32: return std::to_string(reinterpret_cast<const int32_t*>(bytes)[i]);
    case PARAM_TYPE_INT64: return std::to_string(reinterpret_cast<const int64_t*>(bytes)[i]);
    case PARAM_TYPE_BOOL: return bytes[i] != 0 ? "true" : "false";
    case PARAM_TYPE_FP32: return FormatNumber(reinterpret_cast<const float*>(bytes)[i]);
    case PARAM_TYPE_FP64: return FormatNumber(reinterpret_cast<const double*>(bytes)[i]);
    default: return "?";
  }
}

// A string without text becomes '' and a missing data pointer "(no value)". Other values are
// joined by commas without blanks, the form ModuleValue also produces, so either source can fill
// the same field.
std::string ParameterText(const mlParameter& p) {
  if (p.Type() == PARAM_TYPE_STRING) return std::string("'") + (p.GetString() != nullptr ? p.GetString() : "") + "'";
  const void* data = p.GetDataPointer(p.Type(), p.Count());
  if (data == nullptr) return "(no value)";
  std::string text;
  for (uint32_t i = 0; i < p.Count(); ++i) text += (i == 0 ? "" : ",") + ElementText(p.Type(), data, i);
  return text;
}

// Lists a tree's own parameters before it descends into its subtrees. The prefix grows by a name
// and a slash at each level: the subtree Limits is walked with "Limits/", which makes its
// parameter max "Limits/max". ModuleValue later passes this path to the module as the attribute's
// name.
void AddAttributes(const mlParameterTree& tree, const std::string& prefix, std::vector<AttributeDescription>* out) {
  for (uint64_t i = 0; i < tree.Parameters().Count(); ++i) {
    const mlParameter& p = *tree.Parameters()[i];
    AttributeDescription a;
    a.path = prefix + p.NameCStr();
    a.type = p.Type();
    a.array = p.IsArray();
    a.count = p.Count();
    a.value = ParameterText(p);
    out->push_back(a);
  }
  for (uint64_t i = 0; i < tree.Subtrees().Count(); ++i) {
    const mlParameterTree& sub = *tree.Subtrees()[i];
    AddAttributes(sub, prefix + sub.Name().CStr() + "/", out);
  }
}

// The count in brackets is shown for arrays only, so an array of one element still prints as "[1]"
// and can be told from a single value.
std::string AttributeTypeText(const AttributeDescription& a) {
  const char* name = ParameterTypeName(a.type);
  std::string text = name != nullptr ? name : "NONE";
  return a.array ? text + "[" + std::to_string(a.count) + "]" : text;
}

// The attribute's value as the module reads it; false when it does not
// answer (BOOL arrays have no query).
bool ModuleValue(IVxMlPrediction* p, const AttributeDescription& a, std::string* value) {
  const char* name = a.path.c_str();
  const bool single = a.count == 1;
  if (a.type == PARAM_TYPE_STRING) {
    // The first call is made for the length it reports; the second gets a buffer of that length
    // plus one byte for the terminator. Text of 5 characters takes a buffer of 6.
    char probe[1];
    uint32_t length = 0;
    if (p->GetCustomAttribute_str(name, probe, sizeof(probe), &length) < 0) return false;
    std::vector<char> text(static_cast<size_t>(length) + 1);
    if (p->GetCustomAttribute_str(name, text.data(), static_cast<uint32_t>(text.size()), &length) < 0) return false;
    *value = "'" + std::string(text.data(), length) + "'";
    return true;
  }
  if (single && a.type == PARAM_TYPE_BOOL) {
    bool v = false;
    if (p->GetCustomAttribute_bool(name, &v) < 0) return false;
    *value = v ? "true" : "false";
    return true;
  }
  // The range test relies on the integer type codes lying together from INT8 to INT64. They share
  // the 64-bit query, as both floating-point types below share the fp64 one.
  if (single && a.type >= PARAM_TYPE_INT8 && a.type <= PARAM_TYPE_INT64) {
    int64_t v = 0;
    if (p->GetCustomAttribute_int64(name, &v) < 0) return false;
    *value = std::to_string(v);
    return true;
  }
  if (single && (a.type == PARAM_TYPE_FP32 || a.type == PARAM_TYPE_FP64)) {
    double v = 0;
    if (p->GetCustomAttribute_fp64(name, &v) < 0) return false;
    *value = FormatNumber(v);
    return true;
  }
  if (a.type == PARAM_TYPE_BOOL || a.count == 0) return false;
  // Eight bytes an element is enough for the widest parameter types, INT64 and FP64: 3 elements
  // get 24 bytes, whatever type the module answers in.
  std::vector<uint8_t> buffer(static_cast<size_t>(a.count) * 8);
  uint8_t code = 0;
  uint32_t elements = 0;
  // The module names the element type of its answer, and the bytes are read by that code, not by
  // the document's type. A code without a known size, or more elements than the document lists, is
  // refused before the loop steps through the buffer.
  if (p->GetCustomAttribute_array(name, &code, buffer.data(), static_cast<uint32_t>(buffer.size()), &elements,
                                  nullptr) < 0 ||
      ElementSize(code) == 0 || elements > a.count) {
    return false;
  }
  value->clear();
  for (uint32_t i = 0; i < elements; ++i) {
    *value += (i == 0 ? "" : ",") + FormatElement(code, buffer.data() + i * ElementSize(code));
  }
  return true;
}

// "x [1, 3]", or "y" for an edge without dimensions.
std::string EdgeText(const mlCompGraph::TensorEdge& edge) {
  std::string text = edge.Name().CStr();
  if (edge.Dims().Count() == 0) return text;
  for (uint64_t i = 0; i < edge.Dims().Count(); ++i) {
    text += (i == 0 ? " [" : ", ") + std::to_string(edge.Dims()[i]);
  }
  return text + "]";
}

// Edges are turned into text at once, so the description keeps no pointers into the graph.
void DescribeGraph(const mlCompGraph& graph, ModelDescription* d) {
  d->has_graph = true;
  d->graph_nodes = graph.Nodes().Size();
  mlVector<mlCompGraph::TensorEdge*> edges;
  graph.GetInputEdges(edges);
  for (const mlCompGraph::TensorEdge* e : edges) d->graph_inputs.push_back(EdgeText(*e));
  graph.GetOutputEdges(edges);
  for (const mlCompGraph::TensorEdge* e : edges) d->graph_outputs.push_back(EdgeText(*e));
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

}  // namespace

// What the model does not supply keeps its default: an empty string, an empty list or a false
// flag. PrintDescription relies on this to tell unknown from known.
ModelDescription DescribeDocument(const mlMachineLearningModel& model) {
  ModelDescription d;
  mlString text;
  if (model.GetModelType(text) == ZORVA_OK) d.model_type = text.CStr();
  if (const mlMachineLearningModel::Configuration* c = model.GetConfiguration()) {
    c->GetDescription(text);
    d.configuration = text.CStr();
    // The cast gives null for other kinds of configuration, and a network may have no graph;
    // has_graph then stays false.
    const auto* dnn = dynamic_cast<const DeepNeuralNetwork::Configuration*>(c);
    if (dnn != nullptr && dnn->GetGraph() != nullptr) DescribeGraph(*dnn->GetGraph(), &d);
  }
  const mlModelDescription& md = model.GetAuxiliarySpecs().GetModelDescription();
  d.model_description = md.GetModelName().CStr();
  if (!md.GetModelDesc().Empty()) {
    // Name and text join as "name: text"; without a name the text stands alone, with no colon.
    d.model_description += (d.model_description.empty() ? "" : ": ") + std::string(md.GetModelDesc().CStr());
  }
  const mlProducerTargetInfo& pti = model.GetAuxiliarySpecs().GetProducerTargetInfo();
  d.producer = pti.GetProducer().CStr();
  if (*pti.GetProducerVersion().CStr() != '\0') d.producer += std::string(" ") + pti.GetProducerVersion().CStr();

  const mlVector<ComposeableObject*> engines =
      ComposeableObject::COC_GetComponentsByMask(&model, mlMachineLearningModel::kMaskEngine);
  for (uint64_t i = 0; i < engines.Count(); ++i) {
    std::string name = engines[i]->GetName().CStr();
    if ((engines[i]->GetTypeMask() & mlMachineLearningModel::kMaskIODistributor) != 0) name += " (distributor)";
    // Engines are compared by address, not by name, so two of the same name are not confused. The
    // active engine is cast to the component base first so that both pointers have the same type.
    if (static_cast<const ComposeableObject*>(model.GetActiveEngine()) == engines[i]) name += " (active)";
    d.engines.push_back(name);
  }
  // The specification is asked for only when there is an active engine. An input dimension of 0 is
  // taken as no answer, so has_io stays false and the type lists stay empty.
  IODataSpecification spec;
  if (model.GetActiveEngine() != nullptr && model.GetActiveEngineIODataSpecification(spec) == ZORVA_OK &&
      spec.inputDim != 0) {
    d.has_io = true;
    d.inputs = spec.inputDim;
    d.outputs = spec.outputDim;
    d.max_concurrency = spec.maxConcurrency;
    d.supported_inputs = Codes(spec.supportedInputTypes);
    d.supported_outputs = Codes(spec.supportedOutputTypes);
    d.preferred_inputs = Codes(spec.preferredInputTypes);
    d.preferred_outputs = Codes(spec.preferredOutputTypes);
  }
  AddAttributes(model.GetCustomAttributes(), "", &d.attributes);
  return d;
}

void AddModuleAnswers(IVxMlPrediction* p, ModelDescription* d) {
  char name[256] = {};
  uint32_t length = 0;
  if (p->GetModelName(name, sizeof(name), &length) >= 0) d->model_type.assign(name, length);
  // has_io is set only when all three queries succeed. It is not cleared here, so a document that
  // already gave the dimensions keeps its flag.
  if (p->GetInputDim(&d->inputs) >= 0 && p->GetOutputDim(&d->outputs) >= 0 &&
      p->GetMaxConcurrency(&d->max_concurrency) >= 0) {
    d->has_io = true;
  }
  ModuleDataTypes(p, false, &d->supported_inputs, &d->supported_outputs);
  ModuleDataTypes(p, true, &d->preferred_inputs, &d->preferred_outputs);
  for (AttributeDescription& a : d->attributes) {
    // The answer goes to a local string first, so a query that fails cannot disturb the document's
    // value.
    std::string value;
    if (ModuleValue(p, a, &value)) a.value = value;
  }
}

void ModuleDataTypes(IVxMlPrediction* p, bool preferred, std::vector<uint8_t>* inputs,
                     std::vector<uint8_t>* outputs) {
  // The module answers only for pairs, so every input code is tried with every output code and a
  // pair that works adds one code to each set. The lists do not say which codes go together: if
  // only 60 to 70 and 70 to 60 work, both lists hold 60 and 70, though 60 to 60 does not.
  DataTypeSet in, out;
  for (uint8_t i : kDataTypeCodes) {
    for (uint8_t o : kDataTypeCodes) {
      bool yes = false;
      const VxResult r =
          preferred ? p->CheckPreferredIODataTypes(i, o, &yes) : p->CheckSupportedIODataTypes(i, o, &yes);
      if (r >= 0 && yes) {
        in.Insert(i);
        out.Insert(o);
      }
    }
  }
  *inputs = Codes(in);
  *outputs = Codes(out);
}

std::string DataTypeCodesText(const std::vector<uint8_t>& codes) {
  std::string text;
  for (uint8_t code : codes) {
    text += (text.empty() ? "" : ", ") + std::to_string(code) + " " + DataTypeName(code);
  }
  return text.empty() ? "none" : text;
}

void PrintDescription(FILE* out, const ModelDescription& d) {
  // Lines with an empty value are left out, so fields that must show up pass a word such as
  // "unknown" or "none" instead.
  const auto line = [out](const char* key, const std::string& value) {
    if (!value.empty()) std::fprintf(out, "%-18s %s\n", key, value.c_str());
  };
  line("model type", d.model_type.empty() ? "unknown" : d.model_type);
  line("configuration", d.configuration);
  if (d.has_graph) {
    line("graph nodes", std::to_string(d.graph_nodes));
    line("graph inputs", d.graph_inputs.empty() ? "none" : Joined(d.graph_inputs));
    line("graph outputs", d.graph_outputs.empty() ? "none" : Joined(d.graph_outputs));
  }
  line("model description", d.model_description);
  line("producer", d.producer);
  if (d.has_io) {
    line("inputs", std::to_string(d.inputs));
    line("outputs", std::to_string(d.outputs));
    line("input types", "supported " + DataTypeCodesText(d.supported_inputs) + "; preferred " +
                            DataTypeCodesText(d.preferred_inputs));
    line("output types", "supported " + DataTypeCodesText(d.supported_outputs) + "; preferred " +
                             DataTypeCodesText(d.preferred_outputs));
  } else {
    line("inputs, outputs", "unknown: no engine answers for them");
  }
  line("engines", d.engines.empty() ? "none" : Joined(d.engines));
  if (d.has_io) line("max concurrency", std::to_string(d.max_concurrency));
  line("custom attributes", std::to_string(d.attributes.size()));
  for (const AttributeDescription& a : d.attributes) {
    // Two blanks and a 16-wide path take the same room as the 18-wide keys above, so the columns
    // line up until a path is longer than 16 characters.
    std::fprintf(out, "  %-16s %s %s\n", a.path.c_str(), AttributeTypeText(a).c_str(), a.value.c_str());
  }
}

}  // namespace vxrunner

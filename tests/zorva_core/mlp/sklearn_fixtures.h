// sklearn_fixtures.h - the scikit-learn fixtures of tests/data/mlp/: documents, cases and error bounds.
//
// A test-only reader takes the network (weights, activations, I/O
// transformation) from a fixture document with pugixml, independently of
// the library's own XML reader, and ErrorBound says how far a forward pass
// in a type of a given unit roundoff may be from the exact one.
#ifndef TESTS_ZORVA_CORE_MLP_SKLEARN_FIXTURES_H
#define TESTS_ZORVA_CORE_MLP_SKLEARN_FIXTURES_H

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva_core/mlp/activation_function.h"

namespace zorva_test {
namespace sklearn {

using Rows = std::vector<std::vector<double>>;

inline const char* const kActNames[] = {"ACT_FN_INVALID", "ACT_FN_ABS",      "ACT_FN_COS",      "ACT_FN_EXP",
                                 "ACT_FN_IDENTITY", "ACT_FN_LOGSOFTMAX", "ACT_FN_RELU",   "ACT_FN_SIGN",
                                 "ACT_FN_SIGMOID", "ACT_FN_SIN",      "ACT_FN_SOFTMAX", "ACT_FN_SOFTPLUS",
                                 "ACT_FN_SOFTSIGN", "ACT_FN_TANH"};

struct Network {
  uint32_t inputs = 0;
  bool bias = true;
  std::vector<uint32_t> acts;
  std::vector<Rows> weights64, weights32;  // per layer, neurons x (width + bias)
  std::vector<double> inScale, inOffset, outScale, outOffset;  // empty: no transformation
};

struct Cases {
  uint32_t inputs = 0, outputs = 0;
  Rows x, y;
};

inline std::vector<double> Numbers(const char* text) {
  std::vector<double> v;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) v.push_back(std::strtod(item.c_str(), nullptr));
  return v;
}

// An attribute written as a scalar (one element) or as an "arr" array.
inline std::vector<double> ArrayAttribute(const pugi::xml_node& node, const std::string& typedName) {
  pugi::xml_attribute a = node.attribute(("arr" + typedName).c_str());
  if (!a) a = node.attribute(typedName.c_str());
  return a ? Numbers(a.value()) : std::vector<double>();
}

inline uint32_t ActCode(const char* name) {
  for (uint32_t c = 1; c <= kActivationFunctionLast; ++c) {
    if (std::string(name) == kActNames[c]) return c;
  }
  return 0;
}

// Reads what the forward pass needs and checks the document's shapes on the way.
inline void ReadNetwork(const std::string& path, Network& net) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str())) << path;
  const pugi::xml_node model = doc.child("Zorva_XML_File").child("MachineLearningModel");
  ASSERT_STREQ(model.attribute("modelName").value(), "mlp_neural_network");
  const pugi::xml_node config = model.child("Configuration");
  net.inputs = config.attribute("int64_numInputNeurons").as_uint();
  net.bias = std::string(config.attribute("bool_usesBias").value()) == "true";
  const uint32_t layers = config.attribute("int64_numLayers").as_uint();
  std::vector<uint32_t> neurons;
  for (uint32_t l = 1; l <= layers; ++l) {
    const pugi::xml_node layer = config.child(("MlpLayer" + std::to_string(l)).c_str());
    ASSERT_TRUE(layer) << "configuration layer " << l;
    neurons.push_back(layer.attribute("int64_numNeurons").as_uint());
    net.acts.push_back(ActCode(layer.attribute("str_activationFunction").value()));
    ASSERT_NE(net.acts.back(), 0u);
  }
  const pugi::xml_node io = model.child("AuxiliarySpecifications").child("IOModification");
  if (const pugi::xml_node in = io.child("InputTransformation")) {
    net.inScale = ArrayAttribute(in, "fp64_scalings");
    net.inOffset = ArrayAttribute(in, "fp64_offsets");
    ASSERT_EQ(net.inScale.size(), net.inputs);
    ASSERT_EQ(net.inOffset.size(), net.inputs);
  }
  if (const pugi::xml_node out = io.child("OutputTransformation")) {
    net.outScale = ArrayAttribute(out, "fp64_scalings");
    net.outOffset = ArrayAttribute(out, "fp64_offsets");
    ASSERT_EQ(net.outScale.size(), neurons.back());
    ASSERT_EQ(net.outOffset.size(), neurons.back());
  }
  for (pugi::xml_node engine = model.child("Parameters"); engine; engine = engine.next_sibling("Parameters")) {
    const std::string name = engine.attribute("str_engine").value();
    const std::string type = name == "mlp_fp32_engine" ? "fp32" : "fp64";
    std::vector<Rows>& into = name == "mlp_fp32_engine" ? net.weights32 : net.weights64;
    ASSERT_EQ(engine.attribute("int64_numLayers").as_uint(), layers);
    uint32_t width = net.inputs;
    for (uint32_t l = 1; l <= layers; ++l) {
      const pugi::xml_node wm = engine.child(("MlpLayer" + std::to_string(l)).c_str()).child("WeightMatrix");
      ASSERT_STREQ(wm.attribute("str_type").value(), type.c_str());
      const uint32_t rows = wm.attribute("int64_rows").as_uint();
      const uint32_t columns = wm.attribute("int64_columns").as_uint();
      ASSERT_EQ(rows, neurons[l - 1]) << name << " layer " << l;
      ASSERT_EQ(columns, width + (net.bias ? 1 : 0)) << name << " layer " << l;
      Rows w;
      for (uint32_t r = 1; r <= rows; ++r) {
        w.push_back(ArrayAttribute(wm.child(("Row" + std::to_string(r)).c_str()), type + "_vals"));
        ASSERT_EQ(w.back().size(), columns) << name << " layer " << l << " row " << r;
      }
      into.push_back(w);
      width = rows;
    }
  }
  ASSERT_EQ(net.weights64.size(), layers);
  ASSERT_EQ(net.weights32.size(), layers);
}

inline void ReadCases(const std::string& path, Cases& cases) {
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line, word;
  uint32_t samples = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (line.rfind("inputs", 0) == 0) {
      fields >> word >> cases.inputs >> word >> cases.outputs >> word >> samples;
      continue;
    }
    std::vector<double> v;
    double d;
    while (fields >> d) v.push_back(d);
    ASSERT_EQ(v.size(), cases.inputs + cases.outputs);
    cases.x.emplace_back(v.begin(), v.begin() + cases.inputs);
    cases.y.emplace_back(v.begin() + cases.inputs, v.end());
  }
  ASSERT_EQ(cases.x.size(), samples);
  ASSERT_GT(samples, 0u);
}


// A bound on how far a forward pass in a type with unit roundoff u may be
// from the exact one, propagated layer by layer in double: rounding of the
// inputs, weights and transformations; each dot product of n terms within
// (n + 1) u of the sum of |w x|, whatever the order of its additions; each
// activation's slope at the reference point; and the elementary functions'
// own ulp on either side. The product errors dominate; this is what "a bound
// derived from the sums" means here.
inline std::vector<double> ErrorBound(const Network& net, const std::vector<double>& x, double u) {
  const double uf = std::ldexp(1.0, -52);  // an elementary function's ulp, numpy's or ours
  std::vector<double> v(x), e(x.size());
  for (size_t k = 0; k < v.size(); ++k) {
    e[k] = u * std::fabs(v[k]);
    if (!net.inScale.empty()) {
      const double a = net.inScale[k], b = net.inOffset[k];
      e[k] = std::fabs(a) * e[k] + 3 * u * (std::fabs(a * v[k]) + std::fabs(b));
      v[k] = a * v[k] + b;
    }
  }
  for (size_t l = 0; l < net.weights64.size(); ++l) {
    const Rows& w = net.weights64[l];
    std::vector<double> z(w.size()), ez(w.size());
    for (size_t j = 0; j < w.size(); ++j) {
      const size_t n = w[j].size();
      double sum = 0, magnitude = 0, propagated = 0;
      for (size_t k = 0; k < n; ++k) {
        const double xk = k < v.size() ? v[k] : 1.0, ek = k < v.size() ? e[k] : 0.0;
        sum += w[j][k] * xk;
        magnitude += std::fabs(w[j][k] * xk);
        propagated += std::fabs(w[j][k]) * ek;
      }
      z[j] = sum;
      ez[j] = propagated + (n + 2) * u * magnitude;
    }
    double maxErr = 0, m = z[0];
    for (size_t j = 0; j < z.size(); ++j) {
      maxErr = std::fmax(maxErr, ez[j]);
      m = std::fmax(m, z[j]);
    }
    double s = 0;
    for (double zj : z) s += std::exp(zj - m);
    v.assign(z.size(), 0);
    e.assign(z.size(), 0);
    const double n = static_cast<double>(z.size());
    for (size_t j = 0; j < z.size(); ++j) {
      double y = 0, slopeErr = ez[j];
      switch (net.acts[l]) {
        case ACT_FN_ABS: y = std::fabs(z[j]); break;
        case ACT_FN_COS: y = std::cos(z[j]); break;
        case ACT_FN_SIN: y = std::sin(z[j]); break;
        case ACT_FN_IDENTITY: y = z[j]; break;
        case ACT_FN_RELU: y = z[j] < 0 ? 0 : z[j]; break;
        case ACT_FN_TANH: y = std::tanh(z[j]); break;
        case ACT_FN_SOFTSIGN: y = z[j] / (std::fabs(z[j]) + 1); break;
        case ACT_FN_SOFTPLUS: y = std::log1p(std::exp(z[j])); slopeErr += uf; break;
        case ACT_FN_SIGMOID: y = 1 / (1 + std::exp(-z[j])); slopeErr = 0.25 * ez[j] + uf; break;
        case ACT_FN_EXP: y = std::exp(z[j]); slopeErr = y * std::expm1(ez[j]); break;
        case ACT_FN_SIGN:
          y = z[j] > 0 ? 1 : (z[j] < 0 ? -1 : 0);
          slopeErr = std::fabs(z[j]) > ez[j] ? 0 : 2;
          break;
        case ACT_FN_SOFTMAX:
          y = std::exp(z[j] - m) / s;
          slopeErr = y * std::expm1(2 * maxErr) + (n + 4) * u * y;
          break;
        case ACT_FN_LOGSOFTMAX:
          y = (z[j] - m) - std::log(s);
          slopeErr = ez[j] + maxErr + (n + 4) * u * (std::fabs(y) + std::fabs(z[j] - m) + 1);
          break;
      }
      v[j] = y;
      e[j] = slopeErr + (u + 2 * uf) * std::fabs(y);
    }
  }
  if (!net.outScale.empty()) {
    for (size_t j = 0; j < v.size(); ++j) {
      const double a = net.outScale[j], b = net.outOffset[j];
      e[j] = std::fabs(a) * e[j] + 3 * u * (std::fabs(a * v[j]) + std::fabs(b));
    }
  }
  return e;
}

// A fixture as the prediction tests take it: the network, the cases, the
// document's bytes and the cases' inputs row after row.
struct Fixture {
  Network net;
  Cases cases;
  std::string document;
  std::vector<double> x;
};

inline void LoadFixture(const char* name, Fixture& f) {
  const std::string base = std::string(ZORVA_TEST_DATA_DIR) + "/mlp/" + name;
  ASSERT_NO_FATAL_FAILURE(ReadNetwork(base + ".xml", f.net));
  ASSERT_NO_FATAL_FAILURE(ReadCases(base + ".cases.txt", f.cases));
  std::ifstream in(base + ".xml", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  f.document = s.str();
  for (const auto& row : f.cases.x) f.x.insert(f.x.end(), row.begin(), row.end());
}

inline const char* const kFixtures[] = {
    "mlp_regressor_tanh",
    "mlp_regressor_relu_scaled",
    "mlp_classifier_logistic_binary",
    "mlp_classifier_tanh_softmax",
    "mlp_classifier_relu_softmax",
    "mlp_formula_sin_cos_softplus_logsoftmax",
    "mlp_formula_softsign_abs_exp_sign_nobias",
};

}  // namespace sklearn
}  // namespace zorva_test

#endif  // TESTS_ZORVA_CORE_MLP_SKLEARN_FIXTURES_H

#!/usr/bin/python3
"""Writes the MLP test fixtures under tests/data/mlp/ (committed, so CI needs no Python).

Run with Debian's own interpreter and packages (python3-sklearn, python3-numpy):
    /usr/bin/python3 tools/make_mlp_fixtures.py [output-dir]

For every network it writes
  <name>.xml        a Zorva XML model document (an fp64 engine, the default, and
                    an fp32 engine with the same weights rounded to float), laid
                    out here independently of the library's own writer;
  <name>.cases.txt  inputs and the reference outputs: scikit-learn's own
                    predictions (predict, or predict_proba for classifiers), or,
                    for activations scikit-learn lacks, a numpy pass of the
                    same formulas in double precision.
It also writes activation_reference.txt: inputs and numpy results of the
thirteen activation functions, fp64 and fp32 (fp32: float inputs, formulas in
double, rounded to float; the row-wise ones emulate the float steps).

Everything is seeded: two runs give the same files.
"""

import math
import os
import sys
import warnings

import numpy as np
import sklearn
from sklearn.compose import TransformedTargetRegressor
from sklearn.datasets import load_iris, make_blobs
from sklearn.exceptions import ConvergenceWarning
from sklearn.neural_network import MLPClassifier, MLPRegressor
from sklearn.preprocessing import StandardScaler

SKLEARN_ACT = {"identity": "ACT_FN_IDENTITY", "logistic": "ACT_FN_SIGMOID",
               "tanh": "ACT_FN_TANH", "relu": "ACT_FN_RELU", "softmax": "ACT_FN_SOFTMAX"}


# ---- XML codec texts -------------------------------------------------------------

def fp64_text(v):
    return "%.17g" % float(v)


def fp32_text(v):
    return "%.9g" % float(np.float32(v))


def attr_array(prefix, name, values, fmt):
    """An array parameter: "arr" marker only for two or more elements."""
    values = list(values)
    if len(values) == 1:
        return (prefix + name, fmt(values[0]))
    return ("arr" + prefix + name, ",".join(fmt(v) for v in values))


class Element:
    def __init__(self, name, attrs=None):
        self.name = name
        self.attrs = list(attrs or [])
        self.children = []

    def child(self, name, attrs=None):
        e = Element(name, attrs)
        self.children.append(e)
        return e

    def write(self, out, depth):
        pad = "\t" * depth
        attrs = "".join(' %s="%s"' % (k, v) for k, v in self.attrs)
        if not self.children:
            out.append("%s<%s%s />\n" % (pad, self.name, attrs))
            return
        out.append("%s<%s%s>\n" % (pad, self.name, attrs))
        for c in self.children:
            c.write(out, depth + 1)
        out.append("%s</%s>\n" % (pad, self.name))


def matrix_element(parent, name, rows):
    """An fp64 matrix, one "RowN" child per row."""
    rows = np.atleast_2d(np.asarray(rows, dtype=np.float64))
    m = parent.child(name, [("str_type", "fp64"), ("int64_rows", str(rows.shape[0])),
                            ("int64_columns", str(rows.shape[1]))])
    for r in range(rows.shape[0]):
        m.child("Row%d" % (r + 1), [attr_array("fp64_", "vals", rows[r], fp64_text)])


def transformation_element(parent, name, scalings, offsets):
    e = parent.child(name, [("str_type", "SCALED_OFFSET")])
    e.attrs.append(attr_array("fp64_", "offsets", offsets, fp64_text))
    e.attrs.append(attr_array("fp64_", "scalings", scalings, fp64_text))


def engine_element(model, engine, layers, uses_bias, matrix_type):
    fmt = fp64_text if matrix_type == "fp64" else fp32_text
    params = model.child("Parameters", [("str_engine", engine), ("int64_numLayers", str(len(layers))),
                                        ("bool_usesBias", "true" if uses_bias else "false")])
    for i, (weights, act) in enumerate(layers, start=1):
        layer = params.child("MlpLayer%d" % i, [("str_type", "DENSE"), ("str_activationFunction", act)])
        rows, cols = weights.shape
        wm = layer.child("WeightMatrix", [("str_type", matrix_type), ("int64_rows", str(rows)),
                                          ("int64_columns", str(cols))])
        for r in range(rows):
            wm.child("Row%d" % (r + 1), [attr_array(matrix_type + "_", "vals", weights[r], fmt)])


def model_element(family, default_engine, name, description, producer, required_version, io_in, io_out,
                  producer_version=None):
    """The document root and its model element up to the auxiliary
    specifications; the producer version is scikit-learn's unless given."""
    root = Element("Zorva_XML_File")
    model = root.child("MachineLearningModel", [("modelName", family), ("defaultEngine", default_engine)])
    model.child("CustomAttributes", [("str_fixture", name)])
    aux = model.child("AuxiliarySpecifications")
    aux.child("PTI", [("str_producer", producer),
                      ("str_producerVersion", producer_version or "scikit-learn " + sklearn.__version__),
                      ("str_requiredVersion", required_version)])
    if io_in is not None or io_out is not None:
        io = aux.child("IOModification")
        if io_in is not None:
            transformation_element(io, "InputTransformation", *io_in)
        if io_out is not None:
            transformation_element(io, "OutputTransformation", *io_out)
    aux.child("ModelDescription", [("int64_modelVersion", "1"), ("str_modelName", name),
                                   ("str_modelDesc", description)])
    return root, model


def document_text(root):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n']
    root.write(out, 0)
    return "".join(out)


def model_document(name, description, num_inputs, layers, uses_bias, io_in, io_out):
    """layers: [(weight matrix neurons x (width + bias), "ACT_FN_..."), ...]."""
    root, model = model_element("mlp_neural_network", "mlp_fp64_engine", name, description, "make_mlp_fixtures.py",
                                "3.1.200902.0", io_in, io_out)
    config = model.child("Configuration", [("int64_numInputNeurons", str(num_inputs)),
                                           ("int64_numLayers", str(len(layers))),
                                           ("bool_usesBias", "true" if uses_bias else "false")])
    for i, (weights, act) in enumerate(layers, start=1):
        config.child("MlpLayer%d" % i, [("int64_numNeurons", str(weights.shape[0])),
                                        ("str_activationFunction", act)])
    engine_element(model, "mlp_fp64_engine", layers, uses_bias, "fp64")
    engine_element(model, "mlp_fp32_engine", layers, uses_bias, "fp32")
    return document_text(root)


def write_cases(path, description, inputs, outputs):
    outputs = np.asarray(outputs, dtype=np.float64).reshape(len(inputs), -1)
    with open(path, "w") as f:
        f.write("# %s\n" % description)
        f.write("inputs %d outputs %d samples %d\n" % (inputs.shape[1], outputs.shape[1], len(inputs)))
        for x, y in zip(inputs, outputs):
            f.write(" ".join(repr(float(v)) for v in x) + " " + " ".join(repr(float(v)) for v in y) + "\n")


def sklearn_layers(mlp):
    """scikit-learn's (coefs_, intercepts_) as weight rows [w..., bias]."""
    acts = [SKLEARN_ACT[mlp.activation]] * (len(mlp.coefs_) - 1) + [SKLEARN_ACT[mlp.out_activation_]]
    return [(np.hstack([c.T, b[:, None]]), a) for c, b, a in zip(mlp.coefs_, mlp.intercepts_, acts)]


def scaler_as_transformation(scaler):
    """StandardScaler x' = (x - mean) / scale as x' = a x + b."""
    return (1.0 / scaler.scale_, -scaler.mean_ / scaler.scale_)


def save(outdir, name, description, num_inputs, layers, uses_bias, io_in, io_out, inputs, outputs):
    with open(os.path.join(outdir, name + ".xml"), "w") as f:
        f.write(model_document(name, description, num_inputs, layers, uses_bias, io_in, io_out))
    write_cases(os.path.join(outdir, name + ".cases.txt"), description, inputs, outputs)


# ---- networks trained by scikit-learn ------------------------------------------------

def sklearn_networks(outdir):
    rng = np.random.RandomState(7)

    # Regression, tanh hidden layer, identity output, no scaling.
    x = rng.uniform(-2, 2, size=(300, 3))
    y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2]
    mlp = MLPRegressor(hidden_layer_sizes=(16,), activation="tanh", max_iter=3000, random_state=1).fit(x, y)
    xt = rng.uniform(-2.5, 2.5, size=(24, 3))
    save(outdir, "mlp_regressor_tanh", "MLPRegressor (16,) tanh, identity output, no scaling",
         3, sklearn_layers(mlp), True, None, None, xt, mlp.predict(xt))

    # Regression with two outputs, two relu layers, input and output scaling.
    scales = np.array([1.0, 10.0, 100.0, 0.1])
    x = rng.normal(size=(400, 4)) * scales + np.array([0.5, -20.0, 300.0, 0.0])
    z = x / scales
    y = np.column_stack([3.0 * z[:, 0] - z[:, 1] * z[:, 2], 50.0 + 20.0 * np.abs(z[:, 3])])
    scaler = StandardScaler().fit(x)
    reg = TransformedTargetRegressor(
        regressor=MLPRegressor(hidden_layer_sizes=(12, 8), activation="relu", max_iter=3000, random_state=2),
        transformer=StandardScaler()).fit(scaler.transform(x), y)
    xt = rng.normal(size=(24, 4)) * scales + np.array([0.5, -20.0, 300.0, 0.0])
    ty = reg.transformer_
    save(outdir, "mlp_regressor_relu_scaled",
         "StandardScaler, MLPRegressor (12, 8) relu with a StandardScaler target; both as I/O transformations",
         4, sklearn_layers(reg.regressor_), True, scaler_as_transformation(scaler), (ty.scale_, ty.mean_),
         xt, reg.predict(scaler.transform(xt)))

    # Binary classification: logistic hidden layer, logistic output, input scaling.
    x, labels = make_blobs(n_samples=300, n_features=5, centers=2, cluster_std=4.0, random_state=3)
    x = x * np.array([1.0, 5.0, 0.2, 1.0, 30.0])
    scaler = StandardScaler().fit(x)
    clf = MLPClassifier(hidden_layer_sizes=(10,), activation="logistic", max_iter=3000,
                        random_state=3).fit(scaler.transform(x), labels)
    xt = x[rng.choice(len(x), 24, replace=False)] + rng.normal(scale=2.0, size=(24, 5))
    save(outdir, "mlp_classifier_logistic_binary",
         "StandardScaler, MLPClassifier (10,) logistic, two classes (logistic output = probability of class 1)",
         5, sklearn_layers(clf), True, scaler_as_transformation(scaler), None,
         xt, clf.predict_proba(scaler.transform(xt))[:, 1])

    # Iris: tanh hidden layers, softmax output, input scaling.
    iris = load_iris()
    scaler = StandardScaler().fit(iris.data)
    clf = MLPClassifier(hidden_layer_sizes=(16, 8), activation="tanh", max_iter=3000,
                        random_state=4).fit(scaler.transform(iris.data), iris.target)
    xt = iris.data[rng.choice(len(iris.data), 24, replace=False)] + rng.normal(scale=0.3, size=(24, 4))
    save(outdir, "mlp_classifier_tanh_softmax",
         "StandardScaler, MLPClassifier (16, 8) tanh on iris, softmax output", 4, sklearn_layers(clf), True,
         scaler_as_transformation(scaler), None, xt, clf.predict_proba(scaler.transform(xt)))

    # Four classes, relu hidden layer, softmax output, no scaling.
    x, labels = make_blobs(n_samples=400, n_features=6, centers=4, cluster_std=2.5, random_state=5)
    clf = MLPClassifier(hidden_layer_sizes=(20,), activation="relu", max_iter=3000, random_state=5).fit(x, labels)
    xt = x[rng.choice(len(x), 24, replace=False)] + rng.normal(scale=1.5, size=(24, 6))
    save(outdir, "mlp_classifier_relu_softmax", "MLPClassifier (20,) relu, four classes, softmax output, no scaling",
         6, sklearn_layers(clf), True, None, None, xt, clf.predict_proba(xt))


# ---- numpy formula passes for the other activations -----------------------------------

def act_formula(name, z):
    """The activation formulas in double precision, row-wise for a 2-D array."""
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        if name == "ACT_FN_SIN":
            return np.sin(z)
        if name == "ACT_FN_COS":
            return np.cos(z)
        if name == "ACT_FN_EXP":
            return np.exp(z)
        if name == "ACT_FN_ABS":
            return np.abs(z)
        if name == "ACT_FN_SIGN":
            return np.where(z > 0, 1.0, np.where(z < 0, -1.0, 0.0))
        if name == "ACT_FN_SOFTSIGN":
            return z / (np.abs(z) + 1.0)
        if name == "ACT_FN_SOFTPLUS":
            e = np.exp(z)
            return np.where(np.isinf(e) & (z > 0), z, np.log(e + 1.0))
        if name == "ACT_FN_LOGSOFTMAX":
            m = z.max(axis=1, keepdims=True)
            return (z - m) - np.log(np.exp(z - m).sum(axis=1, keepdims=True))
    raise ValueError(name)


def formula_forward(x, layers, uses_bias, io_in, io_out):
    a = x if io_in is None else io_in[0] * x + io_in[1]
    pre = []
    for w, act in layers:
        if uses_bias:
            a = np.hstack([a, np.ones((len(a), 1))])
        z = a @ w.T
        pre.append(z)
        a = act_formula(act, z)
    if io_out is not None:
        a = io_out[0] * a + io_out[1]
    return a, pre


def formula_networks(outdir):
    rng = np.random.RandomState(11)

    layers = [(rng.uniform(-1, 1, size=(10, 5)), "ACT_FN_SIN"), (rng.uniform(-1, 1, size=(8, 11)), "ACT_FN_COS"),
              (rng.uniform(-1, 1, size=(6, 9)), "ACT_FN_SOFTPLUS"),
              (rng.uniform(-2, 2, size=(3, 7)), "ACT_FN_LOGSOFTMAX")]
    xt = rng.uniform(-3, 3, size=(24, 4))
    y, _ = formula_forward(xt, layers, True, None, None)
    save(outdir, "mlp_formula_sin_cos_softplus_logsoftmax",
         "random weights, sin, cos, softplus, logsoftmax layers with bias; numpy formula pass", 4, layers, True,
         None, None, xt, y)

    # No bias; input and output transformations; a SIGN output layer whose
    # pre-activations keep a margin, so float rounding cannot flip a sign.
    layers = [(rng.uniform(-1, 1, size=(9, 5)), "ACT_FN_SOFTSIGN"), (rng.uniform(-1, 1, size=(7, 9)), "ACT_FN_ABS"),
              (rng.uniform(-0.6, 0.6, size=(6, 7)), "ACT_FN_EXP"), (rng.uniform(-1, 1, size=(3, 6)), "ACT_FN_SIGN")]
    io_in = (rng.uniform(0.5, 2.0, size=5), rng.uniform(-1, 1, size=5))
    io_out = (np.array([2.0, -0.5, 3.0]), np.array([1.0, 0.25, -4.0]))
    xs = rng.uniform(-4, 4, size=(400, 5))
    _, pre = formula_forward(xs, layers, False, io_in, None)
    keep = np.abs(pre[-1]).min(axis=1) > 0.05
    xt = xs[keep][:24]
    y, _ = formula_forward(xt, layers, False, io_in, io_out)
    save(outdir, "mlp_formula_softsign_abs_exp_sign_nobias",
         "random weights without bias, softsign, abs, exp, sign layers, input and output scaling; numpy formula pass",
         5, layers, False, io_in, io_out, xt, y)


# ---- activation reference values -----------------------------------------------------

ELEMENTWISE = ["ACT_FN_ABS", "ACT_FN_COS", "ACT_FN_EXP", "ACT_FN_IDENTITY", "ACT_FN_RELU", "ACT_FN_SIGN",
               "ACT_FN_SIGMOID", "ACT_FN_SIN", "ACT_FN_SOFTPLUS", "ACT_FN_SOFTSIGN", "ACT_FN_TANH"]


def elementwise64(name, x):
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        if name == "ACT_FN_IDENTITY":
            return x.copy()
        if name == "ACT_FN_RELU":
            return np.where(x < 0, 0.0, x)  # NaN and -0 pass
        if name == "ACT_FN_SIGMOID":
            return 1.0 / (np.exp(-x) + 1.0)
        if name == "ACT_FN_TANH":
            return np.tanh(x)
    return act_formula(name, x.reshape(1, -1)).reshape(-1)


def softmax_row(x, ftype):
    m = x[0]
    for v in x[1:]:
        if v > m:
            m = v
    with np.errstate(over="ignore", invalid="ignore"):
        e = [ftype(np.exp(np.float64(ftype(v - m)))) for v in x]
        s = ftype(0)
        for v in e:
            s = ftype(s + v)
        if s > ftype(1e-4):
            inv = ftype(1) / s
            e = [ftype(inv * v) for v in e]
    return e


def logsoftmax_row(x, ftype):
    m = x[0]
    for v in x[1:]:
        if v > m:
            m = v
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        s = 0.0
        for v in x:
            s = s + float(np.exp(np.float64(ftype(v - m))))
        ls = ftype(np.log(np.float64(s)))
        return [ftype(ftype(v - m) - ls) for v in x]


def activation_reference(outdir):
    rng = np.random.RandomState(13)
    special = [0.0, -0.0, 1e-300, -1e-300, 1e-8, -1e-8, 0.5, -0.5, 1.0, -1.0, 2.0, -3.0, 10.0, -10.0, 19.0, -20.0,
               40.0, -40.0, 88.5, -103.0, 100.0, -100.0, 700.0, 709.5, 710.0, -710.0, 745.0, -746.0, 1e5, -1e5,
               math.inf, -math.inf, math.nan]
    grid = np.array(special + list(rng.normal(size=40)) + list(rng.normal(scale=6.0, size=40)) +
                    list(rng.normal(scale=40.0, size=20)))
    rows = [[1000.0, 1000.0], [0.0, 0.0], [1.0, 2.0, 3.0], [-1000.0, 0.0, 1000.0], [math.nan, 1.0, 2.0],
            [1.0, math.nan, 2.0], [math.inf, 1.0], [-math.inf, -math.inf], [5.0], [-0.0, 0.0, -0.0],
            list(rng.normal(size=7)), list(rng.normal(scale=10.0, size=10)), list(rng.normal(scale=3.0, size=33))]

    def line(name, kind, xs, ys):
        return "%s %s %s ; %s\n" % (name, kind, " ".join(repr(float(v)) for v in xs),
                                    " ".join(repr(float(v)) for v in ys))

    out = ["# activation inputs and numpy results: <function> <fp32|fp64> inputs ; outputs\n",
           "# one line is one row; fp32 lines hold float values written as doubles\n"]
    for name in ELEMENTWISE:
        out.append(line(name, "fp64", grid, elementwise64(name, grid)))
        g32 = grid.astype(np.float32)
        with np.errstate(over="ignore", invalid="ignore"):
            y32 = elementwise64(name, g32.astype(np.float64)).astype(np.float32)
        out.append(line(name, "fp32", g32, y32))
    for name, fn in (("ACT_FN_SOFTMAX", softmax_row), ("ACT_FN_LOGSOFTMAX", logsoftmax_row)):
        for r in rows:
            r64 = [np.float64(v) for v in r]
            out.append(line(name, "fp64", r64, fn(r64, np.float64)))
            r32 = [np.float32(v) for v in r]
            out.append(line(name, "fp32", r32, fn(r32, np.float32)))
    with open(os.path.join(outdir, "activation_reference.txt"), "w") as f:
        f.write("".join(out))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "mlp")
    os.makedirs(outdir, exist_ok=True)
    warnings.simplefilter("ignore", ConvergenceWarning)
    sklearn_networks(outdir)
    formula_networks(outdir)
    activation_reference(outdir)


if __name__ == "__main__":
    main()

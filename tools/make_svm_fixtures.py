#!/usr/bin/python3
"""Writes the SVM test fixtures under tests/data/svm/ (committed, so CI needs no Python).

Run with Debian's own interpreter and packages (python3-sklearn, python3-numpy,
python3-libsvm):
    /usr/bin/python3 tools/make_svm_fixtures.py [output-dir]

For every model it writes
  <name>.xml        a Zorva XML model document of family "support_vector_machine"
                    with one engine "svm_fp64_engine", laid out here
                    independently of the library's own writer;
  <name>.cases.txt  inputs and the reference outputs: scikit-learn's predict
                    (class labels, +1/-1 for one class, regression values), or
                    libsvm's own svm_predict through python3-libsvm.
scikit-learn trains with its own copy of libsvm and keeps the model in libsvm's
form in private fields (_dual_coef_, _intercept_ = -rho, _n_support, _gamma),
with the classes in sorted order; python3-libsvm, which runs Debian's libsvm
itself, gives what scikit-learn cannot: labels in the order of their first
appearance in the training data and pairwise probabilities from libsvm.

It also writes train_<name>.txt: a training set, the parameters, and the model
python3-libsvm trains from it with Debian's libsvm (the same library the engine
links), for the learner to reproduce bit for bit, plus test inputs with
libsvm's predictions of the trained model.

Everything is seeded: two runs give the same files.
"""

import ctypes
import os
import sys

import numpy as np
import sklearn
from sklearn.datasets import make_blobs
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC, SVR, NuSVC, NuSVR, OneClassSVM

import svm as libsvm_svm
import svmutil
# The XML codec texts, document and matrix writers and the cases format of
# the MLP fixtures.
from make_mlp_fixtures import attr_array, document_text, fp64_text, matrix_element, model_element, write_cases

TYPES = {"c": "SVM_TYPE_C_CLASSIFIER", "nu": "SVM_TYPE_NU_CLASSIFIER", "one": "SVM_TYPE_ONE_CLASS",
         "eps": "SVM_TYPE_EPSILON_REGRESSION", "nur": "SVM_TYPE_NU_REGRESSION"}
KERNELS = {"linear": "KERNEL_FN_LINEAR", "poly": "KERNEL_FN_POLYNOMIAL", "rbf": "KERNEL_FN_RBF",
           "sigmoid": "KERNEL_FN_SIGMOID"}
LIBSVM_TYPE = {"c": 0, "nu": 1, "one": 2, "eps": 3, "nur": 4}
LIBSVM_KERNEL = {"linear": 0, "poly": 1, "rbf": 2, "sigmoid": 3}


# ---- XML document ------------------------------------------------------------------

class Model:
    """An SVM in libsvm's own form."""

    def __init__(self, kind, kernel, params, inputs, sv, sv_coef, rho, labels=None, n_sv=None, prob_a=None,
                 prob_b=None):
        self.kind, self.kernel, self.params, self.inputs = kind, kernel, params, inputs
        self.sv = np.asarray(sv, dtype=np.float64).reshape(-1, inputs)
        self.sv_coef = np.asarray(sv_coef, dtype=np.float64).reshape(-1, len(self.sv))
        self.rho = np.atleast_1d(np.asarray(rho, dtype=np.float64))
        self.labels, self.n_sv, self.prob_a, self.prob_b = labels, n_sv, prob_a, prob_b
        self.classes = len(self.sv_coef) + 1


def configuration_attrs(kind, kernel, params, inputs):
    attrs = [("str_operationType", TYPES[kind])]
    if kind in ("c", "eps", "nur"):
        attrs.append(("fp64_cost", fp64_text(params["C"])))
    if kind in ("nu", "one", "nur"):
        attrs.append(("fp64_nu", fp64_text(params["nu"])))
    if kind == "eps":
        attrs.append(("fp64_epsilon", fp64_text(params["epsilon"])))
    attrs.append(("str_kernelFunction", KERNELS[kernel]))
    if kernel != "linear":
        attrs.append(("fp64_gamma", fp64_text(params["gamma"])))
    if kernel in ("poly", "sigmoid"):
        attrs.append(("fp64_coef0", fp64_text(params["coef0"])))
    if kernel == "poly":
        attrs.append(("int64_degree", str(params["degree"])))
    attrs.append(("int64_numInputAttributes", str(inputs)))
    return attrs


def model_document(name, description, m, io_in, producer):
    root, model = model_element("support_vector_machine", "svm_fp64_engine", name, description,
                                "make_svm_fixtures.py", "3.1.200902.0", io_in, None, producer)
    model.child("Configuration", configuration_attrs(m.kind, m.kernel, m.params, m.inputs))
    engine = model.child("Parameters", [("str_engine", "svm_fp64_engine")])
    info = [("int64_numClasses", str(m.classes)), ("int64_numSVs", str(len(m.sv)))]
    if m.labels is not None:
        info.append(attr_array("int32_", "classLabels", m.labels, str))
        info.append(attr_array("int32_", "numSVsPerClass", m.n_sv, str))
    engine.child("ModelInfo", info)
    prob = [attr_array("fp64_", "rhoConstants", m.rho, fp64_text)]
    if m.prob_a is not None:
        prob.append(("bool_hasPairwiseProbabilities", "true"))
        prob.append(attr_array("fp64_", "probabilitiesA", m.prob_a, fp64_text))
        prob.append(attr_array("fp64_", "probabilitiesB", m.prob_b, fp64_text))
    else:
        prob.append(("bool_hasPairwiseProbabilities", "false"))
    engine.child("ProbabilityInfo", prob)
    matrix_element(engine, "SupportVectors", m.sv)
    matrix_element(engine, "SupportVectorClassCoefficients", m.sv_coef)
    return document_text(root)


def num(v):
    return repr(float(v))


def save(outdir, name, description, m, io_in, inputs, outputs, producer):
    description = " ".join(description.split())  # scikit-learn's reprs wrap
    with open(os.path.join(outdir, name + ".xml"), "w") as f:
        f.write(model_document(name, description, m, io_in, producer))
    write_cases(os.path.join(outdir, name + ".cases.txt"), description, inputs, outputs)


# ---- data --------------------------------------------------------------------------

def sparsify(rng, x, fraction):
    """Sets a fraction of the values to exactly 0, so node lists skip them."""
    x = x.copy()
    x[rng.uniform(size=x.shape) < fraction] = 0.0
    return x


def class_data(rng, classes, features, labels, seed, samples=100):
    x, y = make_blobs(n_samples=samples, n_features=features, centers=classes, cluster_std=2.0, random_state=seed)
    return sparsify(rng, x, 0.15), np.asarray(labels)[y]


def test_inputs(rng, x, count, noise):
    """Samples near the training data, one of them all zeros."""
    t = x[rng.choice(len(x), count - 1, replace=False)] + rng.normal(scale=noise, size=(count - 1, x.shape[1]))
    t = sparsify(rng, t, 0.15)
    return np.vstack([np.zeros((1, x.shape[1])), t])


def sklearn_params(est, kind):
    p = {"C": getattr(est, "C", 1.0), "nu": getattr(est, "nu", 0.5), "epsilon": getattr(est, "epsilon", 0.1),
         "gamma": float(est._gamma), "coef0": float(est.coef0), "degree": int(est.degree)}
    return p


def from_sklearn(est, kind, kernel, inputs, classes=None):
    """libsvm's model from a fitted scikit-learn estimator (private fields: libsvm's own sv_coef and -rho)."""
    labels = n_sv = None
    if classes is not None:
        labels = [int(c) for c in classes]
        n_sv = [int(n) for n in est._n_support]
    prob_a = prob_b = None
    if getattr(est, "probability", False):
        prob_a, prob_b = list(est.probA_), list(est.probB_)
    return Model(kind, kernel, sklearn_params(est, kind), inputs, est.support_vectors_, est._dual_coef_,
                 -est._intercept_, labels, n_sv, prob_a, prob_b)


# ---- scikit-learn models -----------------------------------------------------------------

def sklearn_models(outdir):
    producer = "scikit-learn " + sklearn.__version__
    rng = np.random.RandomState(17)

    classifiers = [
        # name, estimator, kind, kernel, classes, features, labels, seed, scaled
        ("svm_c_rbf_3class", SVC(C=2.0, kernel="rbf", gamma=0.15), "c", "rbf", 3, 4, [-3, 5, 17], 1, False),
        ("svm_c_linear_2class_scaled", SVC(C=0.5, kernel="linear"), "c", "linear", 2, 5, [2, 7], 2, True),
        ("svm_c_poly_3class_probabilities",
         SVC(C=1.5, kernel="poly", degree=3, gamma=0.05, coef0=1.0, probability=True, random_state=3), "c", "poly",
         3, 3, [10, 20, 30], 3, False),
        ("svm_c_sigmoid_2class", SVC(C=1.0, kernel="sigmoid", gamma=0.01, coef0=-0.5), "c", "sigmoid", 2, 4,
         [-1, 1], 4, False),
        ("svm_nu_rbf_2class", NuSVC(nu=0.3, kernel="rbf", gamma=0.2), "nu", "rbf", 2, 3, [4, 9], 5, False),
        ("svm_nu_linear_3class_scaled", NuSVC(nu=0.25, kernel="linear"), "nu", "linear", 3, 4, [100, -100, 0], 6,
         True),
        ("svm_nu_poly_2class", NuSVC(nu=0.4, kernel="poly", degree=2, gamma=0.1, coef0=0.5), "nu", "poly", 2, 4,
         [3, 8], 7, False),
        ("svm_nu_sigmoid_3class", NuSVC(nu=0.35, kernel="sigmoid", gamma=0.02, coef0=0.1), "nu", "sigmoid", 3, 3,
         [-7, 1, 2], 8, False),
    ]
    for name, est, kind, kernel, classes, features, labels, seed, scaled in classifiers:
        x, y = class_data(rng, classes, features, labels, seed)
        scaler = StandardScaler().fit(x) if scaled else None
        xs = scaler.transform(x) if scaled else x
        est.fit(xs, y)
        xt = test_inputs(rng, x, 30, 1.5)
        predicted = est.predict(scaler.transform(xt) if scaled else xt)
        m = from_sklearn(est, kind, kernel, features, est.classes_)
        io_in = (1.0 / scaler.scale_, -scaler.mean_ / scaler.scale_) if scaled else None
        desc = "%r, %d classes %s%s" % (est, classes, labels,
                                        ", StandardScaler as input transformation" if scaled else "")
        save(outdir, name, desc, m, io_in, xt, predicted, producer)

    # One class: inliers +1, outliers -1.
    x = sparsify(rng, rng.normal(size=(200, 3)) * np.array([1.0, 2.0, 0.5]), 0.1)
    est = OneClassSVM(nu=0.1, kernel="rbf", gamma=0.3).fit(x)
    xt = np.vstack([test_inputs(rng, x, 20, 0.5), rng.uniform(-6, 6, size=(10, 3))])
    save(outdir, "svm_one_class_rbf", "%r" % est, from_sklearn(est, "one", "rbf", 3), None,
         xt, est.predict(xt), producer)

    regressors = [
        ("svm_eps_rbf_scaled", SVR(C=10.0, epsilon=0.05, kernel="rbf", gamma=0.5), "eps", "rbf", True),
        ("svm_eps_linear", SVR(C=1.0, epsilon=0.2, kernel="linear"), "eps", "linear", False),
        ("svm_nu_regression_poly", NuSVR(C=2.0, nu=0.4, kernel="poly", degree=3, gamma=0.2, coef0=1.0), "nur", "poly",
         False),
        ("svm_nu_regression_sigmoid", NuSVR(C=0.5, nu=0.6, kernel="sigmoid", gamma=0.05, coef0=0.2), "nur",
         "sigmoid", False),
    ]
    for name, est, kind, kernel, scaled in regressors:
        x = sparsify(rng, rng.uniform(-2, 2, size=(160, 4)) * np.array([1.0, 3.0, 0.3, 1.0]), 0.1)
        y = np.sin(x[:, 0]) + 0.3 * x[:, 1] - 2.0 * x[:, 2] * x[:, 3] + rng.normal(scale=0.05, size=len(x))
        scaler = StandardScaler().fit(x) if scaled else None
        est.fit(scaler.transform(x) if scaled else x, y)
        xt = test_inputs(rng, x, 30, 0.3)
        predicted = est.predict(scaler.transform(xt) if scaled else xt)
        io_in = (1.0 / scaler.scale_, -scaler.mean_ / scaler.scale_) if scaled else None
        desc = "%r%s" % (est, ", StandardScaler as input transformation" if scaled else "")
        save(outdir, name, desc, from_sklearn(est, kind, kernel, 4), io_in, xt, predicted, producer)


# ---- Debian's libsvm through python3-libsvm --------------------------------------------------

def options(kind, kernel, p):
    """svm-train options for the library's parameters: cache 16 MB, eps 0.001, no shrinking, quiet."""
    o = "-s %d -t %d -c %r -n %r -p %r -g %r -r %r -d %d -e 0.001 -m 16 -h 0 -q" % (
        LIBSVM_TYPE[kind], LIBSVM_KERNEL[kernel], p["C"], p["nu"], p["epsilon"], p["gamma"], p["coef0"], p["degree"])
    return o


def model_from_libsvm(model, kind, kernel, p, inputs):
    k = model.get_nr_class()
    l = model.get_nr_sv()
    sv = np.zeros((l, inputs))
    for i, row in enumerate(model.get_SV()):
        for index, value in row.items():
            sv[i, index - 1] = value
    coef = np.array(model.get_sv_coef()).T.reshape(k - 1, l)
    rho = [model.rho[i] for i in range(k * (k - 1) // 2)]
    labels = n_sv = prob_a = prob_b = None
    if kind in ("c", "nu"):
        labels = model.get_labels()
        n_sv = [model.nSV[i] for i in range(k)]
    if model.is_probability_model() and kind in ("c", "nu"):
        prob_a = [model.probA[i] for i in range(k * (k - 1) // 2)]
        prob_b = [model.probB[i] for i in range(k * (k - 1) // 2)]
    return Model(kind, kernel, p, inputs, sv, coef, rho, labels, n_sv, prob_a, prob_b)


def libsvm_predict(model, xt):
    out = []
    for x in xt:
        nodes, _ = libsvm_svm.gen_svm_nodearray([float(v) for v in x])
        out.append(libsvm_svm.libsvm.svm_predict(model, nodes))
    return out


def write_training(path, description, kind, kernel, p, x, y, m, xt, yt):
    """The training set, the parameters and the model libsvm trained, every value exactly (repr)."""
    with open(path, "w") as f:
        f.write("# %s\n" % description)
        f.write("type %s kernel %s\n" % (TYPES[kind], KERNELS[kernel]))
        f.write("cost %s nu %s epsilon %s gamma %s coef0 %s degree %d\n" % (
            num(p["C"]), num(p["nu"]), num(p["epsilon"]), num(p["gamma"]), num(p["coef0"]), p["degree"]))
        f.write("samples %d inputs %d\n" % (len(x), x.shape[1]))
        for xi, yi in zip(x, y):
            f.write(" ".join(num(v) for v in xi) + " " + num(yi) + "\n")
        f.write("classes %d vectors %d\n" % (m.classes, len(m.sv)))
        f.write("labels %s\n" % (" ".join(str(v) for v in m.labels) if m.labels is not None else "-"))
        f.write("perclass %s\n" % (" ".join(str(v) for v in m.n_sv) if m.n_sv is not None else "-"))
        f.write("rho %s\n" % " ".join(num(v) for v in m.rho))
        for row in m.sv:
            f.write("sv " + " ".join(num(v) for v in row) + "\n")
        for row in m.sv_coef:
            f.write("coef " + " ".join(num(v) for v in row) + "\n")
        f.write("tests %d\n" % len(xt))
        for xi, yi in zip(xt, yt):
            f.write(" ".join(num(v) for v in xi) + " " + num(yi) + "\n")


def libsvm_models(outdir):
    producer = "libsvm %d (python3-libsvm)" % ctypes.c_int.in_dll(libsvm_svm.libsvm, "libsvm_version").value
    rng = np.random.RandomState(29)

    # A model file written from Debian's libsvm: labels in the order they
    # first appear in the training data (7 before -2 before 3), pairwise
    # probabilities trained by libsvm (-b 1).
    x, y = class_data(rng, 3, 4, [7, -2, 3], 11, samples=90)
    order = np.argsort(np.where(y == 7, 0, np.where(y == -2, 1, 2)), kind="stable")
    x, y = x[order], y[order]
    p = {"C": 1.0, "nu": 0.5, "epsilon": 0.1, "gamma": 0.25, "coef0": 0.0, "degree": 3}
    model = svmutil.svm_train([float(v) for v in y], [[float(v) for v in r] for r in x],
                              options("c", "rbf", p).replace(" -q", " -b 1 -q"))
    m = model_from_libsvm(model, "c", "rbf", p, 4)
    assert list(m.labels) == [7, -2, 3], m.labels
    assert m.prob_a is not None
    xt = test_inputs(rng, x, 30, 1.5)
    save(outdir, "svm_libsvm_c_rbf_first_seen_labels",
         "Debian libsvm C-SVC rbf with probability model, labels in first-seen order 7, -2, 3", m, None, xt,
         libsvm_predict(model, xt), producer)

    # Training references for the learner.
    trainings = [
        ("train_c_rbf_3class", "c", "rbf", {"C": 2.0, "nu": 0.5, "epsilon": 0.1, "gamma": 0.3, "coef0": 0.0,
                                             "degree": 3}),
        ("train_nu_poly_2class", "nu", "poly", {"C": 1.0, "nu": 0.3, "epsilon": 0.1, "gamma": 0.2, "coef0": 1.0,
                                                 "degree": 2}),
        ("train_one_class_sigmoid", "one", "sigmoid", {"C": 1.0, "nu": 0.2, "epsilon": 0.1, "gamma": 0.05,
                                                        "coef0": 0.3, "degree": 3}),
        ("train_eps_linear", "eps", "linear", {"C": 3.0, "nu": 0.5, "epsilon": 0.1, "gamma": 1.0, "coef0": 0.0,
                                               "degree": 3}),
        ("train_nu_regression_rbf", "nur", "rbf", {"C": 2.0, "nu": 0.4, "epsilon": 0.1, "gamma": 0.5, "coef0": 0.0,
                                                   "degree": 3}),
    ]
    for name, kind, kernel, p in trainings:
        if kind in ("c", "nu"):
            classes = 3 if name.endswith("3class") else 2
            x, y = class_data(rng, classes, 3, [5, -3, 17][:classes], 31 + len(name), samples=60)
        else:
            x = sparsify(rng, rng.uniform(-2, 2, size=(60, 3)), 0.15)
            y = np.sin(x[:, 0]) + 0.5 * x[:, 1] * x[:, 2] if kind != "one" else np.ones(len(x))
        rows = [[float(v) for v in r] for r in x]
        targets = [float(v) for v in y]
        model = svmutil.svm_train(targets, rows, options(kind, kernel, p))
        m = model_from_libsvm(model, kind, kernel, p, 3)
        xt = test_inputs(rng, x, 12, 0.5)
        desc = "python3-libsvm svm_train %s on %d samples" % (options(kind, kernel, p), len(x))
        write_training(os.path.join(outdir, name + ".txt"), desc, kind, kernel, p, x, y, m, xt,
                       libsvm_predict(model, xt))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "svm")
    os.makedirs(outdir, exist_ok=True)
    sklearn_models(outdir)
    libsvm_models(outdir)


if __name__ == "__main__":
    main()

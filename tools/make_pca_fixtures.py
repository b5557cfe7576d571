#!/usr/bin/python3
"""Writes the PCA test fixtures under tests/data/pca/ (committed, so CI needs no Python).

Run with Debian's own interpreter and packages (python3-sklearn, python3-numpy):
    /usr/bin/python3 tools/make_pca_fixtures.py [output-dir]

For every model it writes
  <name>.xml        a Zorva XML model document of family
                    "principal_component_analysis" with the engine
                    "pca_fp64_engine", laid out here independently of the
                    library's own writer: the centre is scikit-learn's mean_,
                    the projection its components_ (one direction per row);
  <name>.cases.txt  inputs and scikit-learn's transform() of them.
The three models:
  pca_plain         PCA(n_components=3) of 6 correlated features;
  pca_whitened      PCA(n_components=4, whiten=True) of 8 features, the
                    whitening 1 / sqrt(explained_variance_) as the output
                    transformation;
  pca_standardized  StandardScaler then PCA(n_components=2) of 5 features of
                    very different scales, the scaler as the input
                    transformation ((x - mean) / scale = x / scale - mean / scale).

Everything is seeded: two runs give the same files.
"""

import os
import sys

import numpy as np
import sklearn
from sklearn.decomposition import PCA
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler


def fp64_text(v):
    return "%.17g" % float(v)


def attr_array(prefix, name, values):
    """An array parameter: "arr" marker only for two or more elements."""
    values = list(values)
    if len(values) == 1:
        return (prefix + name, fp64_text(values[0]))
    return ("arr" + prefix + name, ",".join(fp64_text(v) for v in values))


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


def transformation_element(parent, name, scalings, offsets):
    e = parent.child(name, [("str_type", "SCALED_OFFSET")])
    e.attrs.append(attr_array("fp64_", "offsets", offsets))
    e.attrs.append(attr_array("fp64_", "scalings", scalings))


def matrix_element(parent, name, rows):
    rows = np.atleast_2d(rows)
    m = parent.child(name, [("str_type", "fp64"), ("int64_rows", str(rows.shape[0])),
                            ("int64_columns", str(rows.shape[1]))])
    for r in range(rows.shape[0]):
        m.child("Row%d" % (r + 1), [attr_array("fp64_", "vals", rows[r])])


def model_document(name, description, pca, io_in, io_out):
    n, m = pca.components_.shape[1], pca.components_.shape[0]
    root = Element("Zorva_XML_File")
    model = root.child("MachineLearningModel", [("modelName", "principal_component_analysis"),
                                                ("defaultEngine", "pca_fp64_engine")])
    model.child("CustomAttributes", [("str_fixture", name)])
    aux = model.child("AuxiliarySpecifications")
    aux.child("PTI", [("str_producer", "make_pca_fixtures.py"),
                      ("str_producerVersion", "scikit-learn " + sklearn.__version__),
                      ("str_requiredVersion", "3.1.211128.0")])
    if io_in is not None or io_out is not None:
        io = aux.child("IOModification")
        if io_in is not None:
            transformation_element(io, "InputTransformation", *io_in)
        if io_out is not None:
            transformation_element(io, "OutputTransformation", *io_out)
    aux.child("ModelDescription", [("int64_modelVersion", "1"), ("str_modelName", name),
                                   ("str_modelDesc", description)])
    model.child("Configuration", [("int64_inputDim", str(n)), ("int64_targetDim", str(m))])
    params = model.child("Parameters", [("str_engine", "pca_fp64_engine")])
    matrix_element(params, "CenterMatrix", pca.mean_)
    matrix_element(params, "ProjectionMatrix", pca.components_)
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n']
    root.write(out, 0)
    return "".join(out)


def write_cases(path, description, inputs, outputs):
    with open(path, "w") as f:
        f.write("# %s\n" % description)
        f.write("inputs %d outputs %d samples %d\n" % (inputs.shape[1], outputs.shape[1], len(inputs)))
        for x, y in zip(inputs, outputs):
            f.write(" ".join(repr(float(v)) for v in x) + " " + " ".join(repr(float(v)) for v in y) + "\n")


def save(outdir, name, description, pca, io_in, io_out, inputs, outputs):
    with open(os.path.join(outdir, name + ".xml"), "w") as f:
        f.write(model_document(name, description, pca, io_in, io_out))
    write_cases(os.path.join(outdir, name + ".cases.txt"), description, inputs, outputs)


def correlated(rng, samples, features, latent, means, scales):
    """Samples near a `latent`-dimensional subspace, shifted and scaled per feature."""
    z = rng.normal(size=(samples, latent)) @ rng.normal(size=(latent, features))
    return (z + 0.1 * rng.normal(size=(samples, features))) * scales + means


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "pca")
    os.makedirs(outdir, exist_ok=True)
    rng = np.random.RandomState(17)

    means = np.array([3.0, -1.0, 10.0, 0.5, -7.0, 2.0])
    x = correlated(rng, 400, 6, 3, means, np.ones(6))
    pca = PCA(n_components=3).fit(x)
    xt = correlated(rng, 24, 6, 3, means, np.ones(6))
    save(outdir, "pca_plain", "PCA(n_components=3) of 6 correlated features", pca, None, None,
         xt, pca.transform(xt))

    means = np.linspace(-4.0, 4.0, 8)
    x = correlated(rng, 500, 8, 4, means, np.linspace(0.5, 2.0, 8))
    pca = PCA(n_components=4, whiten=True).fit(x)
    xt = correlated(rng, 24, 8, 4, means, np.linspace(0.5, 2.0, 8))
    whitening = (1.0 / np.sqrt(pca.explained_variance_), np.zeros(4))
    save(outdir, "pca_whitened", "PCA(n_components=4, whiten=True); the whitening as the output transformation",
         pca, None, whitening, xt, pca.transform(xt))

    means = np.array([0.5, -20.0, 300.0, 0.0, 1e4])
    scales = np.array([1.0, 10.0, 100.0, 0.1, 1e3])
    x = correlated(rng, 400, 5, 2, means, scales)
    pipeline = make_pipeline(StandardScaler(), PCA(n_components=2)).fit(x)
    scaler, pca = pipeline.steps[0][1], pipeline.steps[1][1]
    standardizing = (1.0 / scaler.scale_, -scaler.mean_ / scaler.scale_)
    xt = correlated(rng, 24, 5, 2, means, scales)
    save(outdir, "pca_standardized",
         "StandardScaler then PCA(n_components=2); the scaler as the input transformation", pca, standardizing,
         None, xt, pipeline.transform(xt))


if __name__ == "__main__":
    main()

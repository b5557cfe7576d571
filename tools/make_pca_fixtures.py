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
from sklearn.decomposition import PCA
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

# The document layout and the cases format are the MLP fixtures' own.
from make_mlp_fixtures import document_text, matrix_element, model_element, write_cases


def model_document(name, description, pca, io_in, io_out):
    n, m = pca.components_.shape[1], pca.components_.shape[0]
    root, model = model_element("principal_component_analysis", "pca_fp64_engine", name, description,
                                "make_pca_fixtures.py", "3.1.211128.0", io_in, io_out)
    model.child("Configuration", [("int64_inputDim", str(n)), ("int64_targetDim", str(m))])
    params = model.child("Parameters", [("str_engine", "pca_fp64_engine")])
    matrix_element(params, "CenterMatrix", pca.mean_)
    matrix_element(params, "ProjectionMatrix", pca.components_)
    return document_text(root)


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

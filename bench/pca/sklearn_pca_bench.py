#!/usr/bin/python3
"""scikit-learn's PCA.transform on the shapes of pca_eigen_bench, for the same table.

Run with Debian's own interpreter (python3-sklearn, python3-numpy), on one
core like the C++ benchmark:
    taskset -c 3 /usr/bin/python3 bench/pca/sklearn_pca_bench.py

For each model (small 8->3, medium 64->16, large 256->32; centre and
projection uniform in [-2, 2], as the engine's randomisation gives) it times
transform() at batch 1 (median and 99.9th percentile of single calls) and
at batch 256 (samples per second). The BLAS runs one thread: several
threads on the one core would only take turns. numpy uses whatever BLAS the
machine's alternatives select (the script prints its library).
"""

import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import time
import warnings

import numpy as np
import sklearn
from sklearn.decomposition import PCA

SHAPES = [("small 8->3", 8, 3), ("medium 64->16", 64, 16), ("large 256->32", 256, 32)]


def fitted_pca(n, m, rng):
    pca = PCA(n_components=m).fit(rng.normal(size=(4 * n, n)))
    pca.mean_ = rng.uniform(-2, 2, size=n)
    pca.components_ = rng.uniform(-2, 2, size=(m, n))
    return pca


def time_calls(f, calls):
    for _ in range(100):
        f()
    ns = np.empty(calls)
    for i in range(calls):
        t0 = time.perf_counter_ns()
        f()
        ns[i] = time.perf_counter_ns() - t0
    return ns


def main():
    warnings.simplefilter("ignore")
    rng = np.random.RandomState(11)
    blas = os.path.realpath("/etc/alternatives/libblas.so.3-x86_64-linux-gnu")
    print("scikit-learn %s, numpy %s, BLAS %s" % (sklearn.__version__, np.__version__, blas))
    print("%-15s %-5s %22s" % ("model", "batch", "transform"))
    for name, n, m in SHAPES:
        pca = fitted_pca(n, m, rng)
        for batch in (1, 256):
            x = rng.uniform(-2, 2, size=(batch, n))
            ns = time_calls(lambda: pca.transform(x), 20000 if batch == 1 else 2000)
            if batch == 1:
                cell = "%.0f/%.0f ns" % (np.median(ns), np.percentile(ns, 99.9))
            else:
                cell = "%.3fM/s" % (batch * len(ns) / ns.sum() * 1e3)
            print("%-15s %-5d %22s" % (name, batch, cell))
    print("batch 1: median/99.9th percentile latency per call; batch 256: samples per second.")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The SVM benchmark's models, scikit-learn's predict timed on them, and the engine's figures beside.

    taskset -c 3 /usr/bin/python3 bench/svm/svm_sklearn_bench.py [--build build] [--repetitions 5]

Trains the benchmark models with scikit-learn (seeded), writes each as an XML
model document with its 256 samples (the layout of tools/make_svm_fixtures.py)
into <build>/bench/svm_bench_models, times scikit-learn's predict on the same
samples (batch 1: one sample a call, the median call; batch 256: one call),
then runs <build>/bench/svm_predict_bench on the same documents and prints
one table: nanoseconds per sample of scikit-learn, the bare svm_predict loop,
the engine's Predict and the model's Predict, and the engine's overhead over
the bare loop (each the median call of the fastest repetition, the
benchmarks' repetitions interleaved at random). Run it pinned to one core;
the child benchmark inherits it.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from sklearn.datasets import make_blobs
from sklearn.svm import SVC, SVR

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_svm_fixtures as fixtures  # noqa: E402


def models():
    rng = np.random.RandomState(5)
    out = []
    x, y = make_blobs(n_samples=900, n_features=16, centers=3, cluster_std=3.0, random_state=1)
    out.append(("rbf_c_3class_d16", SVC(C=1.0, gamma=0.02).fit(x, y), "c", "rbf", x))
    x, y = make_blobs(n_samples=600, n_features=64, centers=2, cluster_std=8.0, random_state=2)
    out.append(("linear_c_2class_d64", SVC(C=0.05, kernel="linear").fit(x, y), "c", "linear", x))
    x = rng.uniform(-2, 2, size=(800, 16))
    y = np.sin(x[:, 0]) + x[:, 1] * x[:, 2] - 0.5 * x[:, 3] + rng.normal(scale=0.1, size=len(x))
    out.append(("rbf_eps_d16", SVR(C=10.0, epsilon=0.05, gamma=0.05).fit(x, y), "eps", "rbf", x))
    return rng, out


def time_sklearn(est, xt, repetitions):
    """Per repetition the median call (batch 1: one sample a call over all samples; batch 256: 20 calls);
    the fastest repetition, as for the engine's figures."""
    single, batch = [], []
    for _ in range(repetitions):
        calls = []
        for i in range(len(xt)):
            row = xt[i:i + 1]
            t0 = time.perf_counter_ns()
            est.predict(row)
            calls.append(time.perf_counter_ns() - t0)
        single.append(statistics.median(calls))
        calls = []
        for _ in range(20):
            t0 = time.perf_counter_ns()
            est.predict(xt)
            calls.append(time.perf_counter_ns() - t0)
        batch.append(statistics.median(calls) / len(xt))
    return min(single), min(batch)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    outdir = os.path.join(args.build, "bench", "svm_bench_models")
    os.makedirs(outdir, exist_ok=True)

    rng, trained = models()
    sklearn_ns = {}
    for name, est, kind, kernel, x in trained:
        xt = x[rng.choice(len(x), 256, replace=False)] + rng.normal(scale=0.5, size=(256, x.shape[1]))
        classes = est.classes_ if kind == "c" else None
        m = fixtures.from_sklearn(est, kind, kernel, x.shape[1], classes)
        fixtures.save(outdir, name, repr(est), m, None, xt, est.predict(xt), "scikit-learn bench")
        sklearn_ns[name] = time_sklearn(est, xt, args.repetitions)

    bench = os.path.join(args.build, "bench", "svm_predict_bench")
    report = os.path.join(outdir, "svm_predict_bench.json")
    subprocess.run([bench, "--models", outdir, "--benchmark_out=" + report, "--benchmark_out_format=json",
                    "--benchmark_repetitions=%d" % args.repetitions, "--benchmark_min_time=0.2",
                    "--benchmark_enable_random_interleaving=true"], check=True, stdout=subprocess.DEVNULL)
    with open(report) as f:
        benchmarks = json.load(f)["benchmarks"]
    # The fastest repetition's median call: on a shared machine the slower
    # ones measure the neighbours.
    ours = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        _, name, batch, impl = b["run_name"].split("/")[:4]
        key = (name, int(batch.split(":")[1]), impl)
        ours[key] = min(ours.get(key, float("inf")), b["ns_per_sample"])

    print("%-22s %5s %5s %12s %10s %10s %10s %9s" % ("model", "SVs", "batch", "scikit-learn", "bare", "engine",
                                                   "model", "overhead"))
    for name, est, _, _, _ in trained:
        for batch, sk in ((1, sklearn_ns[name][0]), (256, sklearn_ns[name][1])):
            bare, engine, model = (ours.get((name, batch, i), float("nan")) for i in ("Bare", "Engine", "Model"))
            print("%-22s %5d %5d %12.0f %10.0f %10.0f %10.0f %8.1f%%" % (
                name, len(est.support_vectors_), batch, sk, bare, engine, model, 100.0 * (engine / bare - 1.0)))
    print("nanoseconds per sample: the median call of the fastest of %d repetitions; overhead: engine over the bare"
          " svm_predict loop" % args.repetitions)


if __name__ == "__main__":
    main()

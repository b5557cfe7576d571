#!/usr/bin/python3
"""scikit-learn's predict on forests of the shape forest_bench uses, for the comparison table.

    /usr/bin/python3 bench/random_forest/sklearn_forest_bench.py

100 trees of depth 10 over 20 inputs: a regressor and a 5-class classifier,
trained on seeded data (n_jobs=1, as one caller predicts). Like forest_bench it
cycles through 4096 different samples: batch 1 is one sample per predict call,
batch 256 a block of 256 samples per call. Prints the median time per call and
samples per second of several rounds.
"""

import statistics
import time

import numpy as np
from sklearn.datasets import make_classification, make_regression
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor


def rounds(model, x, batch, calls):
    per_call = []
    for _ in range(5):
        start = time.perf_counter()
        for i in range(calls):
            first = (i * batch) % (len(x) - batch + 1)
            model.predict(x[first:first + batch])
        per_call.append((time.perf_counter() - start) / calls)
    return statistics.median(per_call)


def main():
    rng = np.random.RandomState(256)
    samples = rng.normal(size=(4096, 20)).astype(np.float32)
    x, y = make_regression(n_samples=20000, n_features=20, noise=1.0, random_state=1)
    reg = RandomForestRegressor(n_estimators=100, max_depth=10, random_state=1, n_jobs=1).fit(x, y)
    x, y = make_classification(n_samples=20000, n_features=20, n_informative=12, n_classes=5, random_state=2)
    clf = RandomForestClassifier(n_estimators=100, max_depth=10, random_state=2, n_jobs=1).fit(x, y)
    nodes = [sum(e.tree_.node_count for e in m.estimators_) / 100 for m in (reg, clf)]
    print("nodes per tree: regressor %.0f, classifier %.0f" % tuple(nodes))
    for name, model in (("regressor", reg), ("classifier5", clf)):
        for batch, calls in ((1, 200), (256, 40)):
            t = rounds(model, samples, batch, calls)
            print("sklearn/%s/batch%d  %10.1f us per call  %10.0f samples/s" % (name, batch, t * 1e6, batch / t))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""scikit-learn's KMeans.predict on the shapes of clustering_predict_bench: 8 and 64 centres of 16
dimensions, batches of 1 and 256 samples. Prints the median time per call and per sample.

    /usr/bin/python3 bench/clustering/kmeans_sklearn_predict.py
"""

import os
import timeit

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from sklearn.cluster import KMeans  # noqa: E402

rng = np.random.RandomState(1)
for k in (8, 64):
    km = KMeans(n_clusters=k, n_init=1, random_state=0).fit(rng.normal(scale=3.0, size=(20 * k, 16)))
    for batch in (1, 256):
        x = rng.normal(scale=4.0, size=(batch, 16))
        runs = timeit.repeat(lambda: km.predict(x), number=200, repeat=15)
        per_call = np.median(runs) / 200
        print("centres %2d batch %3d: %9.2f us per call, %9.3f us per sample"
              % (k, batch, per_call * 1e6, per_call * 1e6 / batch))

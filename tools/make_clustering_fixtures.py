#!/usr/bin/python3
"""Writes the clustering test fixtures under tests/data/clustering/ (committed, so CI needs no Python).

Run with Debian's own interpreter and packages (python3-sklearn, python3-numpy):
    /usr/bin/python3 tools/make_clustering_fixtures.py [output-dir]

k-means (scikit-learn KMeans):
  kmeans_<name>.xml        a Zorva XML model document of family
                           "clustering_unsupervised" holding the fitted
                           centres, laid out here independently of the
                           library's own writer;
  kmeans_<name>.cases.txt  test samples and KMeans.predict's labels (samples
                           whose two nearest centres are nearly as far are
                           left out: the engine keeps the lower index there);
  kmeans_train_blobs.txt   training samples of separated blobs and the
                           inertia KMeans reaches on them.
DenStream with DBSCAN:
  denstream_<name>.xml     a document of the DBSCAN configuration;
  denstream_<name>.stream.txt
                           the sample stream and, per sample, what a
                           straightforward Python DenStream written here
                           from the same rules answers; at checkpoints its
                           potential micro-clusters (centres, weights,
                           labels) and the labels scikit-learn's DBSCAN
                           gives them with their weights as sample weights.
  dbscan_weighted.txt      weighted point sets and scikit-learn's DBSCAN
                           labels.

Everything is seeded: two runs give the same files.
"""

import math
import os
import sys

# KMeans sums in parallel chunks whose order depends on the thread count:
# one thread keeps the fixtures the same bit for bit from run to run.
os.environ["OMP_NUM_THREADS"] = "1"
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402
import sklearn  # noqa: E402
from sklearn.cluster import DBSCAN, KMeans  # noqa: E402
from sklearn.datasets import make_blobs  # noqa: E402

# The XML codec texts of the MLP fixtures.
from make_mlp_fixtures import attr_array, fp64_text  # noqa: E402

REQUIRED_VERSION = "3.1.220310.0"


# ---- XML document ----------------------------------------------------------------

def document(name, description, configuration, engine):
    """configuration: attribute list; engine: (subtree name, attribute list)."""
    def attrs(items):
        return "".join(' %s="%s"' % (k, v) for k, v in items)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<Zorva_XML_File>",
             '\t<MachineLearningModel modelName="clustering_unsupervised" defaultEngine="clustering_fp64_engine">',
             '\t\t<CustomAttributes str_fixture="%s" />' % name,
             "\t\t<AuxiliarySpecifications>",
             '\t\t\t<PTI str_producer="make_clustering_fixtures.py" str_producerVersion="scikit-learn %s" '
             'str_requiredVersion="%s" />' % (sklearn.__version__, REQUIRED_VERSION),
             '\t\t\t<ModelDescription int64_modelVersion="1" str_modelName="%s" str_modelDesc="%s" />'
             % (name, description),
             "\t\t</AuxiliarySpecifications>",
             "\t\t<Configuration%s />" % attrs(configuration),
             '\t\t<Parameters str_engine="clustering_fp64_engine">',
             "\t\t\t<%s%s />" % (engine[0], attrs(engine[1])),
             "\t\t</Parameters>",
             "\t</MachineLearningModel>",
             "</Zorva_XML_File>"]
    return "\n".join(lines) + "\n"


def kmeans_document(name, description, centres, counts):
    k, d = centres.shape
    configuration = [("str_clusteringAlg", "CLUST_TYPE_K_MEANS"), ("int64_numClusters", str(k)),
                     ("int64_inputDimension", str(d))]
    engine = [attr_array("int64_", "PointCount", counts, lambda v: str(int(v)))]
    for i in range(k):
        engine.append(attr_array("fp64_", "CC%d" % i, centres[i], fp64_text))
    return document(name, description, configuration, ("ClusterCenters", engine))


def denstream_document(name, description, p):
    configuration = [("str_clusteringAlg", "CLUST_TYPE_DBSCAN"), ("fp64_minWeights", fp64_text(p["minWeights"])),
                     ("fp64_epsilon", fp64_text(p["epsilon"])), ("fp64_maxEps", fp64_text(p["maxEps"])),
                     ("fp64_lambda", fp64_text(p["lambda"])), ("fp64_mubeta", fp64_text(p["mubeta"])),
                     ("int64_outliersBuffer", str(p["outliersBuffer"])),
                     ("int64_potentialBuffer", str(p["potentialBuffer"])), ("int64_inputDimension", str(p["dim"]))]
    engine = [("int64_ClusterCount", "0"), ("int64_NoiseCount", "0"), ("int64_PotentialMCs", "0")]
    return document(name, description, configuration, ("ClusterLabels", engine))


def write(outdir, name, text):
    with open(os.path.join(outdir, name), "w") as f:
        f.write(text)


def row_text(values):
    return " ".join(repr(float(v)) for v in values)


# ---- k-means -------------------------------------------------------------------------

def separated_cases(centres, x, labels, count):
    """The first `count` samples whose nearest two centres differ by more
    than a relative 1e-9 in squared distance and that lie farther than 0.01
    from every centre (the engine takes a centre within that at once)."""
    keep = []
    for xi, label in zip(x, labels):
        d2 = ((centres - xi) ** 2).sum(axis=1)
        order = np.argsort(d2)
        if d2[order[0]] <= 1e-4 or (len(d2) > 1 and d2[order[1]] - d2[order[0]] <= 1e-9 * d2[order[1]]):
            continue
        assert order[0] == label
        keep.append((xi, label))
        if len(keep) == count:
            break
    assert len(keep) == count
    return keep


def kmeans_fixture(outdir, name, description, x, k, test_x, seed):
    km = KMeans(n_clusters=k, n_init=10, random_state=seed).fit(x)
    counts = np.bincount(km.labels_, minlength=k)
    write(outdir, "kmeans_%s.xml" % name, kmeans_document(name, description, km.cluster_centers_, counts))
    cases = separated_cases(km.cluster_centers_, test_x, km.predict(test_x), min(48, len(test_x) - 8))
    lines = ["# %s; KMeans.predict labels" % description,
             "inputs %d outputs 1 samples %d" % (x.shape[1], len(cases))]
    lines += ["%s %d" % (row_text(xi), label) for xi, label in cases]
    write(outdir, "kmeans_%s.cases.txt" % name, "\n".join(lines) + "\n")


def kmeans_fixtures(outdir):
    rng = np.random.RandomState(21)
    x, _ = make_blobs(n_samples=300, n_features=2, centers=3, cluster_std=1.2, random_state=21)
    kmeans_fixture(outdir, "blobs_2d_k3", "KMeans k=3 on 2-D blobs", x, 3,
                   rng.uniform(x.min() - 1, x.max() + 1, size=(64, 2)), 21)

    x, _ = make_blobs(n_samples=800, n_features=16, centers=8, cluster_std=2.0, random_state=22)
    kmeans_fixture(outdir, "blobs_16d_k8", "KMeans k=8 on 16-D blobs", x, 8,
                   x[rng.choice(len(x), 64, replace=False)] + rng.normal(scale=1.5, size=(64, 16)), 22)

    x = rng.normal(size=(200, 5)) * np.array([1.0, 10.0, 0.1, 3.0, 100.0])
    kmeans_fixture(outdir, "gauss_5d_k6", "KMeans k=6 on one anisotropic 5-D Gaussian", x, 6,
                   rng.normal(size=(64, 5)) * np.array([1.5, 15.0, 0.15, 4.5, 150.0]), 23)

    x = rng.normal(loc=4.0, size=(50, 1))
    kmeans_fixture(outdir, "single_1d_k1", "KMeans k=1 on 1-D samples (scalar attributes)", x, 1,
                   rng.uniform(-5, 12, size=(64, 1)), 24)

    # Training: separated blobs, so Lloyd reaches the same optimum from any
    # seeding that puts one seed in each blob.
    x, _ = make_blobs(n_samples=240, n_features=3, centers=4, cluster_std=0.6, center_box=(-20, 20),
                      random_state=25)
    km = KMeans(n_clusters=4, n_init=20, random_state=25).fit(x)
    lines = ["# separated 3-D blobs; KMeans(n_clusters=4).inertia_",
             "samples %d dim %d k %d inertia %s" % (len(x), x.shape[1], 4, repr(float(km.inertia_)))]
    lines += [row_text(xi) for xi in x]
    write(outdir, "kmeans_train_blobs.txt", "\n".join(lines) + "\n")


# ---- DenStream reference -------------------------------------------------------------

class MicroCluster:
    def __init__(self, d):
        self.w = 0.0
        self.ct = 0
        self.ut = 0
        self.c = [0.0] * d
        self.m2 = [0.0] * d
        self.label = -1
        self.visited = False

    def copy(self):
        m = MicroCluster(len(self.c))
        m.w, m.ct, m.ut, m.c, m.m2 = self.w, self.ct, self.ut, list(self.c), list(self.m2)
        return m


def distance(a, x):
    s = 0.0
    for ai, xi in zip(a, x):
        delta = xi - ai
        s += delta * delta
    return math.sqrt(s)


def fading(t, u, lam):
    return 2.0 ** (-lam * float((t - u) % (1 << 64)) / 1e9)


def updated(m, x, t, lam, fade=True):
    r = MicroCluster(len(x))
    f = fading(t, m.ut, lam) if fade else 1.0
    r.ct, r.ut = (m.ct, t) if fade else (m.ct, m.ut)
    r.w = f * m.w + 1.0
    for i in range(len(x)):
        delta = x[i] - m.c[i]
        r.c[i] = delta / r.w + m.c[i] if r.w != 0.0 else 0.0
        r.m2[i] = delta * (x[i] - r.c[i]) + f * m.m2[i]
    return r


def radius2(m):
    s = 0.0
    for v in m.m2:
        q = v / m.w
        s += q if q > 0.0 else 0.0
    return s


def nearest(mcs, x):
    best, best_d = 0, distance(mcs[0].c, x)
    for i in range(1, len(mcs)):
        d = distance(mcs[i].c, x)
        if d < best_d:
            best, best_d = i, d
    return best


class DenStream:
    """The stream rules followed literally: lists in the order slots were
    taken, a neighbourhood scan over the whole potential list per query."""

    def __init__(self, p):
        self.p = p
        self.maxEps, self.lam, self.mu = p["maxEps"], p["lambda"], p["mubeta"]
        self.eps, self.minW = p["epsilon"], p["minWeights"]
        self.d = p["dim"]
        self.pcap, self.ocap = p["potentialBuffer"], p["outliersBuffer"]
        self.Tp = math.ceil(math.log(self.mu / (self.mu - 1.0)) / self.lam) if self.lam > 0 else 1000000000
        assert 1 <= self.Tp < 2 ** 31
        self.time = 0
        self.pot, self.out = [], []
        self.last = None
        self.clusters = 0
        self.full = False
        self.learning = True

    def xi(self, age):
        if not self.lam > 0:
            return 0.0
        den = 2.0 ** (-self.lam * float(self.Tp)) - 1.0
        assert den != 0.0
        return (2.0 ** (-self.lam * (age + float(self.Tp))) - 1.0) / den

    def prune_outliers(self):
        i = 0
        while i < len(self.out):
            m = self.out[i]
            m.w *= fading(self.time, m.ut, self.lam)
            m.ut = self.time
            if m.w < self.xi(float(self.time - m.ct)):
                del self.out[i]
            else:
                i += 1

    def prune_potentials(self):
        i = 0
        while i < len(self.pot):
            m = self.pot[i]
            m.w *= fading(self.time, m.ut, self.lam)
            m.ut = self.time
            if m.w < self.mu:
                if self.last is m:
                    self.last = None
                del self.pot[i]
            else:
                i += 1

    def append(self, x):
        if self.pot:
            m = self.pot[nearest(self.pot, x)]
            r = updated(m, x, self.time, self.lam)
            if radius2(r) <= self.maxEps * self.maxEps:
                m.w, m.ct, m.ut, m.c, m.m2 = r.w, r.ct, r.ut, r.c, r.m2
                m.label, m.visited = -1, False
                self.last = m
                return 0
        if self.out:
            i = nearest(self.out, x)
            r = updated(self.out[i], x, self.time, self.lam)
            if radius2(r) <= self.maxEps * self.maxEps:
                if not r.w > self.mu:
                    self.out[i] = r
                    self.last = None
                    return 0
                if len(self.pot) >= self.pcap:
                    return self.overflow()
                r.label, r.visited = -1, False
                self.pot.append(r)
                self.last = r
                del self.out[i]
                return 0
        if len(self.out) >= self.ocap:
            return self.overflow()
        m = MicroCluster(self.d)
        m.w, m.ct, m.ut, m.c = 1.0, self.time, self.time, list(x)
        self.out.append(m)
        self.last = None
        return 0

    def overflow(self):
        self.last = None
        self.full = True
        return 15

    def find(self, x):
        if not self.pot:
            return 0
        m = self.pot[nearest(self.pot, x)]
        r = updated(m, x, self.time, self.lam, fade=False)
        self.last = m if radius2(r) <= self.maxEps * self.maxEps else None
        return 0

    def dbscan(self):
        if self.lam > 0 and self.learning:
            self.prune_potentials()
        pts = self.pot
        n = len(pts)
        dist = [[distance(pts[i].c, pts[j].c) if i != j else 0.0 for j in range(n)] for i in range(n)]

        def region(i):
            nb = [j for j in range(n) if dist[i][j] <= self.eps]
            w = 0.0
            for j in nb:
                w += pts[j].w
            return nb, w

        for m in pts:
            m.visited = False
        counter = -1
        for i in range(n):
            if pts[i].visited:
                continue
            nb, w = region(i)
            if w >= self.minW:
                pts[i].visited = True
                counter += 1
                pts[i].label = counter
                k = 0
                while k < len(nb):
                    q = nb[k]
                    k += 1
                    if pts[q].visited:
                        continue
                    pts[q].visited = True
                    remembered = len(nb)
                    qn, wq = region(q)
                    for r in qn:
                        if r not in nb:
                            nb.append(r)
                    if wq < self.minW:
                        del nb[remembered:]
                    pts[q].label = counter
        self.clusters = counter + 1

    def call(self, x, t):
        self.time = t
        if self.lam > 0 and self.learning and t % self.Tp == 0:
            self.prune_outliers()
        if self.full:
            rc = self.find(x)
            self.learning = False
        else:
            rc = self.append(x)
            self.dbscan()
        label = self.last.label if self.last is not None else -1
        return rc, label


def sklearn_labels(centres, weights, eps, min_weights):
    if len(centres) == 0:
        return []
    db = DBSCAN(eps=eps, min_samples=int(min_weights)).fit(np.array(centres), sample_weight=np.array(weights))
    return list(db.labels_)


def fresh_labels(stream):
    """The reference DBSCAN once more with every label cleared: what a first
    run gives, comparable with scikit-learn's."""
    saved = [m.label for m in stream.pot]
    for m in stream.pot:
        m.label = -1
    learning, clusters, stream.learning = stream.learning, stream.clusters, False
    stream.dbscan()
    stream.learning, stream.clusters = learning, clusters
    labels = [m.label for m in stream.pot]
    for m, label in zip(stream.pot, saved):
        m.label = label
    return labels


def denstream_fixture(outdir, name, description, p, samples, checkpoints):
    stream = DenStream(p)
    lines = ["# %s" % description,
             "params maxEps %r lambda %r mubeta %r epsilon %r minWeights %r dim %d potential %d outlier %d"
             % (p["maxEps"], p["lambda"], p["mubeta"], p["epsilon"], p["minWeights"], p["dim"],
                p["potentialBuffer"], p["outliersBuffer"]),
             "samples %d checkpoints %d" % (len(samples), len(checkpoints))]
    for s, x in enumerate(samples):
        rc, label = stream.call([float(v) for v in x], (s + 1) * 1000000)
        lines.append("%s %d %d %d %d %d" % (row_text(x), rc, label, stream.clusters, len(stream.pot),
                                            len(stream.out)))
        if s + 1 in checkpoints:
            centres = [m.c for m in stream.pot]
            weights = [m.w for m in stream.pot]
            reference = sklearn_labels(centres, weights, p["epsilon"], p["minWeights"])
            fresh = fresh_labels(stream)
            assert fresh == reference, (name, s, fresh, reference)
            lines.append("checkpoint %d potential %d" % (s + 1, len(stream.pot)))
            for m, ref in zip(stream.pot, reference):
                lines.append("%s %r %d %d" % (row_text(m.c), m.w, m.label, ref))
    write(outdir, "denstream_%s.stream.txt" % name, "\n".join(lines) + "\n")
    write(outdir, "denstream_%s.xml" % name, denstream_document(name, description, p))
    return stream


def drifting_blobs(rng, n, d, blobs, std, noise, box):
    starts = rng.uniform(-box, box, size=(blobs, d))
    ends = rng.uniform(-box, box, size=(blobs, d))
    out = []
    for s in range(n):
        if rng.uniform() < noise:
            out.append(rng.uniform(-box - 1, box + 1, size=d))
            continue
        b = rng.randint(blobs)
        a = s / float(n)
        out.append((1 - a) * starts[b] + a * ends[b] + rng.normal(scale=std, size=d))
    return np.array(out)


def denstream_fixtures(outdir):
    rng = np.random.RandomState(31)
    # Fast fading: weights halve over 200 samples, outliers are pruned every
    # 7 samples (Tp = 7 for a mubeta this close to 1), potential
    # micro-clusters left behind by the drifting blobs fade below mubeta and
    # are pruned.
    p = {"maxEps": 0.3, "lambda": 5.0, "mubeta": 1.00000000000001, "epsilon": 0.5, "minWeights": 3.0, "dim": 2,
         "potentialBuffer": 400, "outliersBuffer": 400}
    x = drifting_blobs(rng, 3000, 2, 3, 0.12, 0.1, 3.0)
    denstream_fixture(outdir, "drift_2d", "3 drifting 2-D blobs and 10% noise, lambda 5, mubeta 1 + 1e-14", p, x,
                      [500, 1500, 3000])

    # The default decay: nothing fades noticeably; small buffers overflow,
    # after which the stream only finds its potential micro-clusters.
    p = {"maxEps": 0.5, "lambda": 1e-6, "mubeta": 2.0, "epsilon": 0.75, "minWeights": 2.0, "dim": 3,
         "potentialBuffer": 24, "outliersBuffer": 16}
    x = drifting_blobs(rng, 600, 3, 4, 0.15, 0.15, 4.0)
    denstream_fixture(outdir, "overflow_3d", "4 drifting 3-D blobs and 15% noise with small buffers", p, x,
                      [100, 600])

    # The runner's fixture: no overflow, a few hundred samples.
    p = {"maxEps": 0.4, "lambda": 1e-6, "mubeta": 2.0, "epsilon": 0.9, "minWeights": 4.0, "dim": 2,
         "potentialBuffer": 200, "outliersBuffer": 200}
    x = drifting_blobs(rng, 300, 2, 3, 0.1, 0.05, 3.0)
    denstream_fixture(outdir, "blobs_2d", "3 slowly drifting 2-D blobs and 5% noise", p, x, [300])


# ---- weighted DBSCAN point sets --------------------------------------------------------

def dbscan_fixtures(outdir):
    rng = np.random.RandomState(41)
    sets = []
    # Chains of points with weights that make some of them core, some border
    # points shared by two clusters, some noise.
    x = np.vstack([rng.normal(loc=(0, 0), scale=0.3, size=(30, 2)), rng.normal(loc=(2, 0), scale=0.3, size=(30, 2)),
                   rng.uniform(-2, 4, size=(20, 2))])
    w = rng.uniform(0.2, 2.0, size=len(x))
    sets.append(("two blobs and noise, weights 0.2 to 2", x, w, 0.35, 3))
    x = rng.uniform(0, 10, size=(150, 3))
    w = rng.exponential(1.5, size=len(x))
    sets.append(("uniform 3-D, exponential weights", x, w, 1.4, 4))
    # A line: the light point at 1 is a border point of both clusters and
    # goes to the first; the pair at 9 and 10 is too light to be core.
    x = np.array([[-1.0], [0.0], [1.0], [2.0], [3.0], [9.0], [10.0]])
    w = np.array([3.0, 1.0, 0.1, 1.0, 3.0, 1.5, 1.5])
    sets.append(("a line: a border point between two clusters; a pair of light points", x, w, 1.05, 4))
    lines = ["# weighted point sets: eps minWeights, then x... weight label (sklearn DBSCAN with sample_weight)",
             "sets %d" % len(sets)]
    for description, x, w, eps, min_weights in sets:
        labels = DBSCAN(eps=eps, min_samples=min_weights).fit(x, sample_weight=w).labels_
        lines.append("set %d dim %d eps %r minWeights %r # %s" % (len(x), x.shape[1], eps, float(min_weights),
                                                                 description))
        lines += ["%s %r %d" % (row_text(xi), float(wi), li) for xi, wi, li in zip(x, w, labels)]
    write(outdir, "dbscan_weighted.txt", "\n".join(lines) + "\n")


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "data",
                                                                "clustering")
    os.makedirs(outdir, exist_ok=True)
    kmeans_fixtures(outdir)
    denstream_fixtures(outdir)
    dbscan_fixtures(outdir)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the random-forest test fixtures under tests/data/random_forest/ (committed, so CI needs no Python).

Run with Debian's own interpreter and packages (python3-sklearn, python3-numpy):
    /usr/bin/python3 tools/make_forest_fixtures.py [output-dir]

For every forest it writes
  <name>.xml        a Zorva XML model document of family "random_forest" with one
                    "rf_fp64_engine", laid out here independently of the
                    library's own writer;
  <name>.cases.txt  inputs and reference outputs.

Tree encoding: nodes keep scikit-learn's numbering (node 0 the root); a leaf
has both child ids 0. Inner nodes hold feature and threshold (the walk goes
left when x <= threshold, as scikit-learn's does). Leaves hold:
  regressor         split value = the tree's leaf value / number of trees, so
                    the engine's plain sum is the forest's mean;
  classifier        split variable = the class the leaf predicts (argmax of its
                    class counts), split value = 1.0: every tree one vote;
  binary mode       split variable 0 and split value P(class 1) / trees
                    ("WheightsPos" 1: the sum is the forest's mean probability,
                    class 1 when above 0.5) or (P(class 1) - 0.5) / trees
                    ("WheightsPos" 0: class 1 when the sum is above 0).
"ClassWeights" holds what the tree-ensemble export writes per leaf: the leaf
values (regressor), P(class 1) / trees per leaf (two classes), or the class
probabilities / trees, leaf by leaf (more classes).

References: regressors give scikit-learn's predict and the sum of the leaf
values taken in tree order in double precision (the engine's specified order,
so that column must match exactly). Classifiers give scikit-learn's predict; a
vote of pure leaves equals its averaged probabilities, so fully grown forests
are compared directly, samples with tied votes left out (scikit-learn takes the
first class, the engine draws). The depth-limited forest's leaves are not pure:
its reference is the majority of its trees' own predictions, ties left out.
Binary mode is compared with predict, samples within 1e-9 of the threshold left
out. Inputs are float32 values, exactly what scikit-learn's trees compare.

Everything is seeded: two runs give the same files.
"""

import os
import sys

import numpy as np
from sklearn.datasets import load_iris, make_classification, make_regression
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.tree import DecisionTreeRegressor

# The XML layout and the cases format are the MLP fixtures' own.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_mlp_fixtures import attr_array, document_text, fp64_text, model_element, write_cases  # noqa: E402


def int_text(v):
    return str(int(v))


class Forest:
    """The engine's tables: per tree (split values, split variables, left ids, right ids)."""

    def __init__(self, tree_type, inputs, classes=2):
        self.tree_type = tree_type
        self.inputs = inputs
        self.classes = classes
        self.trees = []
        self.weights = []
        self.leaves = 0
        self.binary = None  # (BinSet, WheightsPos) for two classes

    def add(self, tree, leaf):
        """tree: a fitted sklearn tree_; leaf(i) -> (split value, split variable, class weights list)."""
        n = tree.node_count
        values, variables, left, right = [], [], [], []
        for i in range(n):
            if tree.children_left[i] == -1:
                v, k, w = leaf(i)
                values.append(v)
                variables.append(k)
                left.append(0)
                right.append(0)
                self.weights.extend(w)
                self.leaves += 1
            else:
                values.append(float(tree.threshold[i]))
                variables.append(int(tree.feature[i]))
                left.append(int(tree.children_left[i]))
                right.append(int(tree.children_right[i]))
        self.trees.append((values, variables, left, right))

    def document(self, name, description):
        root, model = model_element("random_forest", "rf_fp64_engine", name, description, "make_forest_fixtures.py",
                                    "3.1.220310.0", None, None)
        config = [("int64_inputDimension", str(self.inputs)), ("int64_numTrees", str(len(self.trees))),
                  ("str_TreeType", "TREE_TYPE_CLASSIFIER" if self.tree_type == "classifier"
                   else "TREE_TYPE_REGRESSOR")]
        if self.tree_type == "classifier":
            config.append(("int64_numClasses", str(self.classes)))
        model.child("Configuration", config)
        params = model.child("Parameters", [("str_engine", "rf_fp64_engine")])
        if self.binary is not None:
            params.child("BinaryClassifier", [("int64_BinSet", str(self.binary[0])),
                                              ("int64_WheightsPos", str(self.binary[1]))])
        params.child("ClassWeights", [("int64_LF", str(self.leaves)), ("int64_N", str(len(self.weights))),
                                      attr_array("fp64_", "Weights", self.weights, fp64_text)])
        for subtree, pick in (("SplitValues", 0), ("SplitVars", 1), ("ChildNodes", None)):
            attrs = []
            for i, tree in enumerate(self.trees):
                attrs.append(("int64_ND_%d" % i, str(len(tree[0]))))
                if pick is None:
                    attrs.append(attr_array("int64_", "TR_%d" % i, tree[2] + tree[3], int_text))
                elif pick == 0:
                    attrs.append(attr_array("fp64_", "TR_%d" % i, tree[0], fp64_text))
                else:
                    attrs.append(attr_array("int64_", "TR_%d" % i, tree[1], int_text))
            params.child(subtree, attrs)
        return document_text(root)


def save(outdir, name, description, forest, inputs, outputs):
    with open(os.path.join(outdir, name + ".xml"), "w") as f:
        f.write(forest.document(name, description))
    write_cases(os.path.join(outdir, name + ".cases.txt"), description, inputs, outputs)
    return name, description


def f32(x):
    return np.asarray(x, dtype=np.float32).astype(np.float64)


# ---- forests ---------------------------------------------------------------------------

def regressor_forest(estimators, inputs):
    forest = Forest("regressor", inputs)
    n = len(estimators)
    for est in estimators:
        t = est.tree_
        forest.add(t, lambda i, t=t: (float(t.value[i][0][0]) / n, 0, [float(t.value[i][0][0]) / n]))
    return forest


def ordered_sum(forest, x):
    """The engine's value: the leaves' split values summed from 0.0 in tree order."""
    total = 0.0
    for values, variables, left, right in forest.trees:
        node = 0
        while left[node] != 0 or right[node] != 0:
            node = left[node] if x[variables[node]] <= values[node] else right[node]
        total += values[node]
    return total


def probabilities(t, i):
    v = np.asarray(t.value[i][0], dtype=np.float64)
    return v / v.sum()


def vote_forest(estimators, inputs, classes):
    """Every leaf votes its predicted class with weight 1.0."""
    forest = Forest("classifier", inputs, classes)
    n = len(estimators)
    if classes == 2:
        forest.binary = (0, 1)
    for est in estimators:
        t = est.tree_

        def leaf(i, t=t):
            p = probabilities(t, i)
            w = [p[1] / n] if classes == 2 else list(p / n)
            return 1.0, int(np.argmax(p)), w
        forest.add(t, leaf)
    return forest


def binary_forest(estimators, inputs, positive):
    forest = Forest("classifier", inputs, 2)
    forest.binary = (1, 1 if positive else 0)
    n = len(estimators)
    for est in estimators:
        t = est.tree_

        def leaf(i, t=t):
            p1 = probabilities(t, i)[1]
            w = p1 / n if positive else (p1 - 0.5) / n
            return w, 0, [w]
        forest.add(t, leaf)
    return forest


def untied(votes):
    """Rows whose largest vote count is unique."""
    top = np.sort(votes, axis=1)
    return top[:, -1] != top[:, -2]


def tree_votes(estimators, x, classes):
    votes = np.zeros((len(x), classes))
    for est in estimators:
        votes[np.arange(len(x)), est.predict(x).astype(int)] += 1
    return votes


def forests(outdir):
    rng = np.random.RandomState(16)
    written = []

    # Regressor: fully grown trees on a smooth target.
    x, y = make_regression(n_samples=300, n_features=4, noise=5.0, random_state=1)
    x = f32(x)
    reg = RandomForestRegressor(n_estimators=20, random_state=2).fit(x, y)
    forest = regressor_forest(reg.estimators_, 4)
    xt = f32(rng.normal(scale=1.5, size=(40, 4)))
    ref = np.column_stack([reg.predict(xt), [ordered_sum(forest, row) for row in xt]])
    written.append(save(outdir, "rf_regressor", "RandomForestRegressor, 20 fully grown trees, 4 inputs",
                        forest, xt, ref))

    # A single-leaf tree among grown ones: its constant joins every sum.
    x, y = make_regression(n_samples=120, n_features=3, noise=1.0, random_state=3)
    x = f32(x)
    reg = RandomForestRegressor(n_estimators=4, max_depth=5, random_state=4).fit(x, y)
    reg.estimators_[2] = DecisionTreeRegressor().fit(x, np.full(len(x), 7.25))
    forest = regressor_forest(reg.estimators_, 3)
    assert forest.trees[2][0] == [7.25 / 4]
    xt = f32(rng.normal(size=(20, 3)))
    ref = np.column_stack([reg.predict(xt), [ordered_sum(forest, row) for row in xt]])
    written.append(save(outdir, "rf_single_leaf_tree",
                        "RandomForestRegressor of 4 trees depth 5, tree 2 replaced by a single leaf (7.25)",
                        forest, xt, ref))

    # Classifiers of fully grown (pure-leaf) trees: 2, 3 and 5 classes, and one tree.
    cases = [
        ("rf_classifier_2", "RandomForestClassifier, 2 classes, 15 fully grown trees, 6 inputs", 2, 15, 6),
        ("rf_classifier_5", "RandomForestClassifier, 5 classes, 25 fully grown trees, 8 inputs", 5, 25, 8),
    ]
    for name, description, classes, trees, inputs in cases:
        x, y = make_classification(n_samples=400, n_features=inputs, n_informative=inputs - 1, n_redundant=1,
                                   n_classes=classes, n_clusters_per_class=1, class_sep=1.2,
                                   random_state=classes)
        x = f32(x)
        clf = RandomForestClassifier(n_estimators=trees, random_state=classes).fit(x, y)
        xt = f32(x[rng.choice(len(x), 60, replace=False)] + rng.normal(scale=0.8, size=(60, inputs)))
        keep = untied(tree_votes(clf.estimators_, xt, classes))
        written.append(save(outdir, name, description + ", samples with tied votes left out",
                            vote_forest(clf.estimators_, inputs, classes), xt[keep], clf.predict(xt[keep])))

    iris = load_iris()
    x = f32(iris.data)
    for name, description, trees in (("rf_classifier_3", "RandomForestClassifier on iris, 3 classes, 10 trees", 10),
                                     ("rf_single_tree", "RandomForestClassifier on iris, a single tree", 1)):
        clf = RandomForestClassifier(n_estimators=trees, random_state=5).fit(x, iris.target)
        xt = f32(x[rng.choice(len(x), 40, replace=False)] + rng.normal(scale=0.3, size=(40, 4)))
        keep = untied(tree_votes(clf.estimators_, xt, 3))
        written.append(save(outdir, name, description + ", samples with tied votes left out",
                            vote_forest(clf.estimators_, 4, 3), xt[keep], clf.predict(xt[keep])))

    # Depth-limited: leaves are not pure, so the vote is the majority of the
    # trees' own predictions, not predict's averaged probabilities.
    x, y = make_classification(n_samples=400, n_features=5, n_informative=4, n_redundant=1, n_classes=4,
                               n_clusters_per_class=1, random_state=8)
    x = f32(x)
    clf = RandomForestClassifier(n_estimators=21, max_depth=3, random_state=8).fit(x, y)
    xt = f32(x[rng.choice(len(x), 80, replace=False)] + rng.normal(scale=0.5, size=(80, 5)))
    votes = tree_votes(clf.estimators_, xt, 4)
    keep = untied(votes)
    written.append(save(outdir, "rf_classifier_depth_limited",
                        "RandomForestClassifier, 4 classes, 21 trees of depth 3; reference: majority of the trees' "
                        "own predictions, ties left out",
                        vote_forest(clf.estimators_, 5, 4), xt[keep], np.argmax(votes[keep], axis=1)))

    # Binary mode: leaves all vote key 0 with P(class 1) (positive weights) or
    # P(class 1) - 0.5 (signed), over the trees; depth-limited, so the
    # probabilities are not 0 or 1.
    x, y = make_classification(n_samples=400, n_features=5, n_informative=3, n_redundant=1, random_state=9)
    x = f32(x)
    clf = RandomForestClassifier(n_estimators=12, max_depth=4, random_state=9).fit(x, y)
    xt = f32(x[rng.choice(len(x), 60, replace=False)] + rng.normal(scale=0.5, size=(60, 5)))
    keep = np.abs(clf.predict_proba(xt)[:, 1] - 0.5) > 1e-9
    for positive, name in ((True, "rf_binary_positive_weights"), (False, "rf_binary_signed_weights")):
        written.append(save(outdir, name,
                            "RandomForestClassifier, 2 classes, 12 trees of depth 4, binary mode with %s weights"
                            % ("positive" if positive else "signed"),
                            binary_forest(clf.estimators_, 5, positive), xt[keep], clf.predict(xt[keep])))
    return written


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "data",
                                                                  "random_forest")
    os.makedirs(outdir, exist_ok=True)
    written = forests(outdir)
    for name, description in written:
        print("%-32s %s" % (name, description))


if __name__ == "__main__":
    main()

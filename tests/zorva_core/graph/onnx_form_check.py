#!/usr/bin/python3
"""Checks a computational graph's ONNX form with Debian's python3-onnx.

Reads the JSON description that tests/zorva_core/graph/onnx_form_check.h
writes (nodes with their ONNX-form attributes, initializers, graph inputs and
outputs, and the dimensions the library computed for every edge), builds an
ONNX model from it, runs onnx.checker.check_model (full check, with shape
inference) and compares ONNX's inferred shapes with the library's.

The library differs from ONNX on purpose in a few places (its dimension
rules are its own); KNOWN_DIFFERENCES lists them, and a shape that differs
in one of those ways is reported as known instead of failing the check.

Exit codes: 0 checked, 1 a check failed, 77 python3-onnx is not installed.
"""
import json
import sys

# op_type -> why the library's shape or form differs from ONNX's.
KNOWN_DIFFERENCES = {
    "Flatten": "the output is one dimension, the product of all input dimensions (ONNX: two)",
    "Gemm": "A of rank 1 or above 2 is read as A[0] x (A[1] * ...), the output keeps A's rank with "
            "trailing 1s (ONNX: rank 2 only)",
    "FusedGemm": "an ONNX Runtime contrib operator (domain com.microsoft), listed in the default domain",
    "MatMul": "a 1-D operand still gives two output dimensions [M, N] (ONNX drops that dimension)",
    "ArgMin": "keepdims keeps the reduced dimension's size (ONNX: 1)",
    "ArgMax": "keepdims keeps the reduced dimension's size (ONNX: 1)",
    "ReduceSumSquare": "keepdims keeps the reduced dimensions' sizes (ONNX: 1); the axes key carries the "
                       "suffix '#onnx::vectype', stripped here",
    "Reshape": "'shape' is an attribute (ONNX 5 and later: an input) and -1 is dropped, not inferred",
    "FeatureVectorizer": "written without 'inputdimensions'",
    "Softmax": "axis 0 is the default and is not written; opset 13 reads no axis as -1 (the same for the "
               "exports' [1, n] tensors)",
    "LogSoftmax": "as Softmax",
}

# Registry names that are not ONNX's own spelling.
ONNX_OP_NAMES = {"SoftMax": "Softmax", "SoftPlus": "Softplus", "SoftSign": "Softsign"}


def main():
    try:
        import onnx
        from onnx import helper, TensorProto
    except ImportError:
        print("python3-onnx is not installed: the ONNX form is not checked")
        return 77

    with open(sys.argv[1], encoding="utf-8") as f:
        graph = json.load(f)

    def value_info(edge):
        dims = [d if d >= 0 else "batch" for d in edge["dims"]]
        return helper.make_tensor_value_info(edge["name"], edge["type"] or TensorProto.FLOAT,
                                             dims if edge["dims"] else None)

    nodes = []
    for n in graph["nodes"]:
        attributes = {}
        for a in n["attributes"]:
            attributes[a["name"].split("#")[0]] = a["value"]
        op_type = ONNX_OP_NAMES.get(n["op_type"], n["op_type"])
        domain = n["domain"]
        if op_type == "FusedGemm":
            domain = "com.microsoft"
        nodes.append(helper.make_node(op_type, n["inputs"], n["outputs"], name=n["name"], domain=domain,
                                      **attributes))
    initializers = [
        helper.make_tensor(i["name"], TensorProto.FLOAT, i["dims"], i["values"]) for i in graph["initializers"]
    ]
    # Edges get their element type (never their shape, which inference is to
    # find) where the library knows it, and the outputs of ONNX-ML operators
    # such as Scaler FLOAT, since this onnx infers no type for them.
    ml_outputs = {o for n in graph["nodes"] if n["domain"] == "ai.onnx.ml" for o in n["outputs"]}
    inputs = {e["name"] for e in graph["inputs"]} | {i["name"] for i in graph["initializers"]}

    def element_type(edge):
        if edge["type"] > 0:
            return edge["type"]
        return TensorProto.FLOAT if edge["name"] in ml_outputs else None

    typed = [helper.make_tensor_value_info(e["name"], element_type(e), None)
             for e in graph["edges"] if e["name"] not in inputs and element_type(e) is not None]
    output_names = {e["name"] for e in graph["outputs"]}
    opsets = [helper.make_opsetid("", 13), helper.make_opsetid("ai.onnx.ml", 1),
              helper.make_opsetid("com.microsoft", 1)]

    def build(output_shapes):
        outputs = [helper.make_tensor_value_info(e["name"], element_type(e) or TensorProto.UNDEFINED,
                                                 output_shapes.get(e["name"])) for e in graph["outputs"]]
        model = helper.make_model(
            helper.make_graph(nodes, graph["name"], [value_info(e) for e in graph["inputs"]], outputs, initializers,
                              value_info=[v for v in typed if v.name not in output_names]),
            opset_imports=opsets)
        model.ir_version = 7
        return model

    # First ONNX's own shapes, with the outputs declared without shape; then
    # the checker, with the outputs declared as ONNX infers them (it needs a
    # shape there), so that it judges the graph by ONNX's rules alone and the
    # library's shapes are compared here.
    failures = []
    shapes = {}
    try:
        inferred = onnx.shape_inference.infer_shapes(build({}))
        for v in list(inferred.graph.value_info) + list(inferred.graph.output) + list(inferred.graph.input):
            t = v.type.tensor_type
            if t.HasField("shape"):
                shapes[v.name] = [d.dim_value if d.HasField("dim_value") else -1 for d in t.shape.dim]
    except Exception as error:  # the exception types vary by version
        failures.append("shape inference: %s" % error)
    output_shapes = {}
    for e in graph["outputs"]:
        shape = shapes.get(e["name"])
        output_shapes[e["name"]] = [d if d >= 0 else "batch" for d in shape] if shape is not None else \
            ["d%d" % i for i in range(len(e["dims"]))]
    try:
        onnx.checker.check_model(build(output_shapes), full_check=True)
    except Exception as error:
        failures.append("checker: %s" % error)

    producer = {}
    for n in graph["nodes"]:
        for o in n["outputs"]:
            producer[o] = ONNX_OP_NAMES.get(n["op_type"], n["op_type"])
    known = []
    for edge in graph["edges"]:
        ours = edge["dims"]
        theirs = shapes.get(edge["name"])
        if not ours or theirs is None or theirs == ours:
            continue
        op = producer.get(edge["name"], "")
        line = "%s (from %s): library %s, ONNX %s" % (edge["name"], op, ours, theirs)
        if op in KNOWN_DIFFERENCES:
            known.append(line + " - known: " + KNOWN_DIFFERENCES[op])
        else:
            failures.append("shape " + line)

    for line in known:
        print(line)
    for line in failures:
        print("FAILED " + line)
    print("%s: %d nodes checked, %d known differences, %d failures"
          % (graph["name"], len(nodes), len(known), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

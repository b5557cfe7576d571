#!/usr/bin/python3
"""Writes the special transformation test fixtures under tests/data/special_transformation/ (committed).

Run with Debian's own interpreter and numpy (python3-numpy):
    /usr/bin/python3 tools/make_special_transformation_fixtures.py [output-dir]

It writes
  idx_3d_affine.xml        a Zorva XML model document of family
                           "special_transformation": one engine
                           "idx_3d_affine_fp32_engine" with five random
                           transformations (float values, "%.9g") and an
                           input and an output scaling, laid out here
                           independently of the library's own writer;
  idx_3d_affine.cases.txt  prediction calls on that model and their results,
                           computed by numpy in float32 one operation at a
                           time, in the two association orders of the engine's
                           code paths, then converted to the output type.

The transformation of point p by matrix M (rows m_r0 m_r1 m_r2 m_r3):
    x'_j  = p_j * sin_j + oin_j                   (j = 0, 1, 2)
    y_r   = ((x'1 m_r1 + x'0 m_r0) + x'2 m_r2) + m_r3       FPU order
    y_r   = (x'0 m_r0 + x'1 m_r1) + (x'2 m_r2 + 1 m_r3)     SSE3 order
    out_r = y_r * sout_r + oout_r
Every operation is rounded to float32 (numpy float32 scalars). Integer
outputs truncate toward zero to 32 bits and keep the low 8, 16 or 32 bits
(64 bits: truncated to 64 bits); a negative index leaves its output alone.

Everything is seeded: two runs give the same files.
"""

import math
import os
import struct
import sys

import numpy as np

F = np.float32
N = 5

# Data type codes.
INT8, INT16, INT32, INT64, FP32, FP64 = 10, 20, 30, 40, 60, 70


def f32_text(v):
    return "%.9g" % float(F(v))


def f64_text(v):
    return "%.17g" % float(v)


def bits32(v):
    return "%08x" % struct.unpack("<I", struct.pack("<f", float(F(v))))[0]


def bits64(v):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", float(v)))[0]


# ---- the model ------------------------------------------------------------------------

def make_model(rng):
    mats = []
    for k in range(N):
        a = rng.uniform(-1.5, 1.5, size=(3, 3))
        t = rng.uniform(-200.0, 200.0, size=3)
        mats.append(np.hstack([a, t[:, None]]).astype(F))
    io = {
        "in_s": rng.uniform(0.01, 0.2, size=3).astype(F),
        "in_o": rng.uniform(-5.0, 5.0, size=3).astype(F),
        "out_s": rng.uniform(2.0, 40.0, size=3).astype(F),
        "out_o": rng.uniform(-100.0, 100.0, size=3).astype(F),
    }
    return mats, io


def model_document(mats, io):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n', "<Zorva_XML_File>\n"]
    out.append('\t<MachineLearningModel modelName="special_transformation" '
               'defaultEngine="idx_3d_affine_fp32_engine">\n')
    out.append('\t\t<CustomAttributes str_fixture="idx_3d_affine" />\n')
    out.append("\t\t<AuxiliarySpecifications>\n")
    out.append('\t\t\t<PTI str_producer="make_special_transformation_fixtures.py" '
               'str_producerVersion="numpy %s" str_requiredVersion="3.1.200902.0" />\n' % np.__version__)
    out.append("\t\t\t<IOModification>\n")
    for side, s, o in (("Input", io["in_s"], io["in_o"]), ("Output", io["out_s"], io["out_o"])):
        out.append('\t\t\t\t<%sTransformation str_type="SCALED_OFFSET" arrfp64_offsets="%s" arrfp64_scalings="%s" />\n'
                   % (side, ",".join(f64_text(v) for v in o), ",".join(f64_text(v) for v in s)))
    out.append("\t\t\t</IOModification>\n")
    out.append('\t\t\t<ModelDescription int64_modelVersion="1" str_modelName="idx_3d_affine" '
               'str_modelDesc="five random 3-D affine transformations, input and output scaling" />\n')
    out.append("\t\t</AuxiliarySpecifications>\n")
    out.append('\t\t<Configuration int64_numTransformations="%d" int64_dimTrafoInput="3" int64_dimTrafoOutput="3" />\n'
               % N)
    out.append('\t\t<Parameters str_engine="idx_3d_affine_fp32_engine">\n')
    for k, m in enumerate(mats):
        out.append('\t\t\t<TrafoMat%d str_type="fp32" int64_rows="3" int64_columns="4">\n' % k)
        for r in range(3):
            out.append('\t\t\t\t<Row%d arrfp32_vals="%s" />\n' % (r + 1, ",".join(f32_text(v) for v in m[r])))
        out.append("\t\t\t</TrafoMat%d>\n" % k)
    out.append("\t\t</Parameters>\n")
    out.append("\t</MachineLearningModel>\n")
    out.append("</Zorva_XML_File>\n")
    return "".join(out)


# ---- the two association orders -----------------------------------------------------------

def transform(mats, io, k, p, order):
    x = [F(p[j]) * io["in_s"][j] + io["in_o"][j] for j in range(3)]
    out = []
    for r in range(3):
        m = mats[k][r]
        if order == "fpu":
            y = ((x[1] * m[1] + x[0] * m[0]) + x[2] * m[2]) + m[3]
        else:
            y = (x[0] * m[0] + x[1] * m[1]) + (x[2] * m[2] + F(1) * m[3])
        out.append(y * io["out_s"][r] + io["out_o"][r])
    return out


def to_float(value, code):
    """A coordinate read in its element type, as the engine reads it."""
    return F(value)


def index_value(value, code):
    if code == INT64:
        low = value & 0xFFFFFFFF
        return low - (1 << 32) if low & 0x80000000 else low
    return value


def output_text(v, code):
    if code == FP32:
        return bits32(v)
    if code == FP64:
        return bits64(np.float64(v))
    t = math.trunc(float(v))
    if code == INT64:
        return str(t)
    assert -2 ** 31 <= t < 2 ** 31, "keep integer outputs in the 32-bit range"
    bits = {INT8: 8, INT16: 16, INT32: 32}[code]
    low = t & ((1 << bits) - 1)
    return str(low - (1 << bits) if low >> (bits - 1) else low)


def case_lines(name, mats, io, coord_type, index_type, output_type, coords, indices):
    points = len(coords) // 3
    lines = ["case %s %d %d %d" % (name, coord_type, index_type, output_type),
             "coords " + " ".join(repr(float(c)) if coord_type in (FP32, FP64) else str(c) for c in coords),
             "indices " + " ".join(str(i) for i in indices)]
    common = coord_type == INT16 and index_type == INT16 and output_type == FP32
    for order in ("fpu", "sse3") if common else ("fpu",):
        values = []
        for i in indices:
            k = index_value(i, index_type)
            if k < 0:
                values.append("-")
                continue
            assert k < points and k < N
            p = [to_float(c, coord_type) for c in coords[3 * k:3 * k + 3]]
            values += [output_text(v, output_type) for v in transform(mats, io, k, p, order)]
        lines.append(order + " " + " ".join(values))
    lines.append("end")
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "special_transformation")
    os.makedirs(outdir, exist_ok=True)
    np.seterr(all="ignore")
    rng = np.random.RandomState(17)
    mats, io = make_model(rng)
    with open(os.path.join(outdir, "idx_3d_affine.xml"), "w") as f:
        f.write(model_document(mats, io))

    lines = ["# calls on idx_3d_affine.xml: case <name> <coordinate type> <index type> <output type>,",
             "# coords, indices, then the outputs per order (fpu; sse3 for the common path): floats as the hex",
             "# bits of the float (60) or double (70), integers in decimal, '-' for an output left alone",
             "transformations %d" % N]
    # The common path: 16-bit points (seven, more than there are
    # transformations), 16-bit indices with repeats and negative ones.
    coords16 = [int(v) for v in rng.randint(-32768, 32768, size=21)]
    coords16[0:3] = [32767, -32768, 0]
    common_indices = [0, 1, 2, -1, 3, 4, 1, 0, -32768, 2, 4]
    lines += case_lines("common", mats, io, INT16, INT16, FP32, coords16, common_indices)
    sse3_differs = False
    for k in range(N):
        p = [F(c) for c in coords16[3 * k:3 * k + 3]]
        a = transform(mats, io, k, p, "fpu")
        b = transform(mats, io, k, p, "sse3")
        sse3_differs = sse3_differs or any(bits32(x) != bits32(y) for x, y in zip(a, b))
    assert sse3_differs, "the fixture must tell the two orders apart"

    # The general path: other element types, with the same transformations.
    small = [int(v) for v in rng.randint(-120, 121, size=15)]
    lines += case_lines("int8_int8_int8", mats, io, INT8, INT8, INT8, small, [4, 0, -1, 3, 3, 1])
    lines += case_lines("int32_int16_int16", mats, io, INT32, INT16, INT16,
                        [int(v) for v in rng.randint(-400, 401, size=12)], [2, 3, -2, 0])
    lines += case_lines("int64_int32_int32", mats, io, INT64, INT32, INT32,
                        [int(v) for v in rng.randint(-3000, 3001, size=15)], [1, 4, -7, 0, 1])
    lines += case_lines("fp32_int64_int64", mats, io, FP32, INT64, INT64,
                        [float(F(v)) for v in rng.uniform(-500, 500, size=15)],
                        [(1 << 32) + 2, 4, 0xFFFFFFFF, -(1 << 40), 0])
    lines += case_lines("fp64_int64_fp64", mats, io, FP64, INT64, FP64,
                        [float(v) for v in rng.uniform(-1000, 1000, size=15)], [3, (7 << 32) + 1, -1, 4])
    lines += case_lines("int16_int32_fp32", mats, io, INT16, INT32, FP32, coords16, [0, 2, 4, -1, 2])
    with open(os.path.join(outdir, "idx_3d_affine.cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

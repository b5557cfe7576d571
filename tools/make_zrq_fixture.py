#!/usr/bin/python3
"""Writes ZRQ model containers from the byte layout alone, for the reader tests.

Nothing here shares code with the library: every record, header field and
digest is built from the container layout with the standard library
(struct, hashlib.sha3_512, zlib raw deflate). Outputs in tests/data/zrq/:

  plain.zrq   uncompressed, unencrypted, exactly as a writer lays it out
              (sections compare byte for byte with the library's writer
              when the same trees are built in the same insertion order)
  deflate.zrq the same trees, the payload raw-deflated by Python's zlib
  quirks.zrq  records a reader must accept although no writer makes them:
              a BOOL whose value field has only its last byte set, a
              STRING whose value field says 0, a BOOL array byte 2, a
              garbage first-subtree offset, a 70-character name, slack
              behind a record's data, a payload root named differently
              and version bytes 1.7

Every digest (sections, header, integrity) is valid in all three. The salt
is fixed (bytes 0..31) so reruns give the same files (deflate.zrq may change
with the zlib version; no test relies on its compressed bytes).

Runs on Debian's own python3 with the standard library only:
    /usr/bin/python3 tools/make_zrq_fixture.py
"""
import hashlib
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data", "zrq")

HEADER_SIZE = 332
HEADER_DIGEST_COVERS = 204

# Record type codes of the container (one below the in-memory type codes
# for the numeric types).
INT8, INT16, INT32, INT64, BOOL, FP32, FP64, STRING = 1, 2, 3, 4, 5, 6, 7, 8
ARRAY = 0x80
ELEMENT = {INT8: "b", INT16: "h", INT32: "i", INT64: "q", BOOL: "B", FP32: "f", FP64: "d"}


def sha3(*parts):
    h = hashlib.sha3_512()
    for p in parts:
        h.update(p)
    return h.digest()


def param_record(name, code, value=None, value_field=None, slack=0):
    """One parameter record. value: number, text (STRING) or list (array)."""
    n = name.encode("ascii")
    data = b""
    if code == STRING:
        text = value.encode("ascii")
        field = struct.pack("<I", len(text)) + bytes(4)
        data = text + b"\0"
    elif code & ARRAY:
        fmt = ELEMENT[code & ~ARRAY]
        field = struct.pack("<I", len(value)) + bytes(4)
        data = struct.pack("<%d%s" % (len(value), fmt), *value)
    elif code == BOOL:
        field = struct.pack("<Q", 1 if value else 0)
    else:
        field = struct.pack("<" + ELEMENT[code], value).ljust(8, b"\0")
    if value_field is not None:
        field = value_field
    total = 15 + len(n) + 1 + len(data) + slack
    return (struct.pack("<HIB", len(n), total, code) + field + n + b"\0" + data + bytes(slack))


def tree_record(name, params, subtrees, first_subtree_offset=None):
    """One tree record: params are records, subtrees are tree records."""
    n = name.encode("ascii")
    head_len = 18 + len(n) + 1
    body = b"".join(params)
    offset = head_len + len(body) if first_subtree_offset is None else first_subtree_offset
    body += b"".join(subtrees)
    total = head_len + len(body)
    return struct.pack("<HIIII", len(n), len(params), len(subtrees), offset, total) + n + b"\0" + body


def container(info, payload, compress=False, version=(0, 7)):
    if compress:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        payload_section = struct.pack("<I", len(payload)) + c.compress(payload) + c.flush()
    else:
        payload_section = payload
    info_offset = HEADER_SIZE
    payload_offset = info_offset + len(info)
    file_size = payload_offset + len(payload_section)
    head = bytearray(HEADER_SIZE)
    head[0:12] = b"$Zorva_ZRQ$\0"
    head[12] = 1                      # little-endian
    head[13], head[14] = version
    struct.pack_into("<H", head, 15, HEADER_DIGEST_COVERS)
    head[17] = 1                      # SHA3-512
    head[18] = 1                      # no cipher
    head[19] = 2 if compress else 1   # deflate or none
    head[20:52] = bytes(range(32))    # fixed salt
    struct.pack_into("<IIIIQ", head, 52, info_offset, len(info), payload_offset, len(payload_section),
                     file_size)
    head[76:140] = sha3(info)
    head[140:204] = sha3(payload_section)
    head[204:268] = sha3(bytes(head[0:204]))
    head[268:332] = sha3(bytes(head[0:204]), bytes(head[204:268]), info, payload_section)
    return bytes(head) + info + payload_section


def custom_attributes():
    return tree_record("CustomAtt", [
        param_record("text", STRING, "Hello, ZRQ"),
        param_record("empty", STRING, ""),
        param_record("i8", INT8, -5),
        param_record("i16", INT16, -300),
        param_record("i32", INT32, -70000),
        param_record("i64", INT64, -5000000000000),
        param_record("yes", BOOL, True),
        param_record("no", BOOL, False),
        param_record("f32", FP32, 1.5),
        param_record("f64", FP64, -2.25),
        param_record("i8s", ARRAY | INT8, [-128, 0, 127]),
        param_record("i16s", ARRAY | INT16, [-32768, 1, 32767]),
        param_record("i32s", ARRAY | INT32, [-2147483648, 2, 2147483647]),
        param_record("i64s", ARRAY | INT64, [-9223372036854775808, 3, 9223372036854775807]),
        param_record("bools", ARRAY | BOOL, [1, 0, 1]),
        param_record("f32s", ARRAY | FP32, [0.5, -1.0, 3.25]),
        param_record("f64s", ARRAY | FP64, [1e-300, -0.0, 6.02214076e23]),
    ], [])


def info_tree(custom):
    return tree_record("PayloadInfo", [
        param_record("modelname", STRING, "golden_model"),
        param_record("num_configurations", INT64, 1),
        param_record("num_parameters", INT64, 0),
        param_record("num_distributors", INT64, 0),
    ], [custom, tree_record("AuxSpecs", [], [])])


def payload_tree(root_name="Payload"):
    level3 = tree_record("Level3", [param_record("depth", INT32, 3)], [])
    level2 = tree_record("Level2", [], [level3])
    level1 = tree_record("Level1", [param_record("depth", INT32, 1)], [level2])
    sibling = tree_record("Sibling", [param_record("note", STRING, "x")], [])
    config = tree_record("Configuration1", [param_record("numInputs", INT64, 4)], [level1, sibling])
    return tree_record(root_name, [], [config])


def quirks_info():
    custom = tree_record("CustomAtt", [
        # Only the last byte of the value field set: still true.
        param_record("late_true", BOOL, False, value_field=bytes(7) + b"\x01"),
        # The value field's length is wrong; the text ends at its zero byte.
        param_record("no_length", STRING, "abc", value_field=bytes(8)),
        # Any non-zero element byte is true.
        param_record("bools", ARRAY | BOOL, [2, 0, 255]),
        param_record("n" * 70, INT32, 70),
        param_record("slack", INT16, 7, slack=5),
    ], [tree_record("Inner", [param_record("v", INT8, 1)], [])], first_subtree_offset=0xFFFFFFFF)
    return info_tree(custom)


def main():
    os.makedirs(OUT, exist_ok=True)
    info = info_tree(custom_attributes())
    files = {
        "plain.zrq": container(info, payload_tree()),
        "deflate.zrq": container(info, payload_tree(), compress=True),
        "quirks.zrq": container(quirks_info(), payload_tree("PayloadOther"), version=(1, 7)),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print("%s %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the LiveKit FFI protocol schema, carried by the wheel's generated Python modules as
serialized FileDescriptorProtos, out as one FileDescriptorSet that protoc reads with
--descriptor_set_in. Reads the modules as text (no protobuf runtime needed) and orders the files
so that every dependency comes before its dependants. Every file is marked for protobuf's lite
runtime: the client needs no reflection, and the lite code builds in a fraction of the time.

usage: descriptor_set.py PROTO_DIR OUT_FILE   (PROTO_DIR holds the *_pb2.py modules)
"""
import ast
import pathlib
import sys


def serialized_file(source):
    """The bytes literal given to AddSerializedFile(...) in a generated module."""
    for node in ast.walk(ast.parse(source)):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "AddSerializedFile" and node.args
                and isinstance(node.args[0], ast.Constant) and isinstance(node.args[0].value, bytes)):
            return node.args[0].value
    raise ValueError("no serialized descriptor found")


def varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7


def encode_varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def name_and_deps(proto):
    """Fields 1 (name) and 3 (dependency) of a FileDescriptorProto."""
    name, deps, pos = None, [], 0
    while pos < len(proto):
        key, pos = varint(proto, pos)
        field, wire = key >> 3, key & 7
        if wire == 0:
            _, pos = varint(proto, pos)
        elif wire == 1:
            pos += 8
        elif wire == 5:
            pos += 4
        elif wire == 2:
            length, pos = varint(proto, pos)
            value = proto[pos:pos + length]
            pos += length
            if field == 1:
                name = value.decode()
            elif field == 3:
                deps.append(value.decode())
        else:
            raise ValueError("unexpected wire type %d" % wire)
    return name, deps


def main():
    proto_dir, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    files = {}
    for module in sorted(proto_dir.glob("*_pb2.py")):
        data = serialized_file(module.read_text(encoding="utf-8"))
        name, deps = name_and_deps(data)
        files[name] = (data, deps)
    ordered, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        for dep in files[name][1]:
            if dep in files:
                visit(dep)
        ordered.append(name)

    for name in sorted(files):
        visit(name)
    # Field 8 (options) holding field 9 (optimize_for) = 3 (LITE_RUNTIME); a repeated message
    # field merges into the options a file already has.
    lite = b"\x42\x02\x48\x03"
    blob = b"".join(b"\x0a" + encode_varint(len(files[n][0]) + len(lite)) + files[n][0] + lite for n in ordered)
    out.write_bytes(blob)
    print(" ".join(ordered))


if __name__ == "__main__":
    main()

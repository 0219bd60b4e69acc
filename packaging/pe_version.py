#!/usr/bin/env python3
"""Prints the version block of a Windows DLL as JSON: the fixed file and
product versions ("1.2.0.0") and every string entry of its string tables.

    packaging/pe_version.py Dadazava.spi

Reads the PE file itself (section table, resource directory, RT_VERSION),
so that it runs on any machine; exits 1 when the file has no version block.
"""
import json
import struct
import sys

RT_VERSION = 16


def fail(message):
    print(f"{sys.argv[1]}: {message}", file=sys.stderr)
    sys.exit(1)


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def resource_section(data):
    """The resource directory's RVA, and a function from RVA to file offset."""
    if data[:2] != b"MZ":
        fail("not a PE file")
    pe = u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        fail("not a PE file")
    sections, optional_size = u16(data, pe + 6), u16(data, pe + 20)
    optional = pe + 24
    magic = u16(data, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        fail(f"unknown optional header 0x{magic:x}")
    resource_rva = u32(data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        s = table + 40 * i
        virtual_size, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, s + 8)
        spans.append((rva, max(virtual_size, raw_size), raw_at))

    def offset(at_rva):
        for rva, size, raw_at in spans:
            if rva <= at_rva < rva + size:
                return raw_at + at_rva - rva
        fail(f"RVA 0x{at_rva:x} is in no section")

    if resource_rva == 0:
        fail("no resources")
    return resource_rva, offset


def version_resource(data):
    base_rva, offset = resource_section(data)
    base = offset(base_rva)

    def entries(directory):
        named, ids = u16(data, directory + 12), u16(data, directory + 14)
        for i in range(named + ids):
            e = directory + 16 + 8 * i
            yield u32(data, e), u32(data, e + 4)

    node = base
    for level, want in enumerate((RT_VERSION, None, None)):
        for name, target in entries(node):
            if want is None or name == want:
                break
        else:
            fail("no version block")
        if level < 2:
            if not target & 0x80000000:
                fail("a resource directory entry that is not a directory")
            node = base + (target & 0x7FFFFFFF)
        else:
            leaf = base + target
    rva, size = u32(data, leaf), u32(data, leaf + 4)
    start = offset(rva)
    return data[start:start + size]


def parse_node(block, at):
    """One version node: (key, value bytes, wType, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[key_at:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[p:p + value_bytes]
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child = parse_node(block, p)
        children.append(child)
        p = (child[4] + 3) & ~3
    return key, value, kind, children, end


def main():
    if len(sys.argv) != 2:
        print("usage: pe_version.py FILE.dll", file=sys.stderr)
        sys.exit(2)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    key, fixed, _, children, _ = parse_node(version_resource(data), 0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or u32(fixed, 0) != 0xFEEF04BD:
        fail("the version block has no fixed part")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    result = {
        "fileVersion": dotted(u32(fixed, 8), u32(fixed, 12)),
        "productVersion": dotted(u32(fixed, 16), u32(fixed, 20)),
        "strings": {},
    }
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for entry in table[3]:
                    result["strings"][entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
    print(json.dumps(result, ensure_ascii=False, indent=1))


main()

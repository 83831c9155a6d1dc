#!/usr/bin/env python3
"""Writes ops/zigtables.h: the ziggurat tables of NumPy's normal deviates.

The tables are taken as they are from the library NumPy ships for C
programs (numpy/random/lib/libnpyrandom.a, symbols ki_double, wi_double and
fi_double), so that random normal draws the same values as NumPy's
Generator.standard_normal; recomputing them would differ in the last bits.
Run it once when NumPy's tables change:

    python3 tools/ziggurat_tables.py > ops/zigtables.h

Only the standard library is used: the archive and its ELF object are read
here, for x86-64 and other little-endian 64-bit builds of NumPy.
"""

import os
import struct
import sys

TABLES = (("ki_double", "uint64_t", "Q"), ("wi_double", "double", "d"),
          ("fi_double", "double", "d"))


def find_archive():
    if len(sys.argv) > 1:
        return sys.argv[1]
    import numpy
    return os.path.join(os.path.dirname(numpy.__file__), "random", "lib",
                        "libnpyrandom.a")


def members(data):
    """The (name, bytes) members of a System V ar archive."""
    if data[:8] != b"!<arch>\n":
        raise SystemExit("not an ar archive")
    pos, longnames = 8, b""
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode().strip()
        size = int(header[48:58])
        body = data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)
        if name == "//":
            longnames = body
            continue
        if name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            name = longnames[start:longnames.index(b"/", start)].decode()
        yield name.rstrip("/"), body


def symbols(obj):
    """Maps a symbol name to its bytes, for an ELF64 little-endian object."""
    if obj[:4] != b"\x7fELF" or obj[4] != 2 or obj[5] != 1:
        return {}
    shoff, = struct.unpack_from("<Q", obj, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", obj, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", obj, shoff + i * shentsize)
                for i in range(shnum)]
    found = {}
    for sh in sections:
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[sh[6]]
        for off in range(sh[4], sh[4] + sh[5], sh[9]):
            name, _, _, shndx, value, size = struct.unpack_from(
                "<IBBHQQ", obj, off)
            end = obj.index(b"\0", strtab[4] + name)
            sym = obj[strtab[4] + name:end].decode()
            if 0 < shndx < len(sections):
                base = sections[shndx][4] + value
                found[sym] = obj[base:base + size]
    return found


def main():
    with open(find_archive(), "rb") as f:
        data = f.read()
    tables = {}
    for _, body in members(data):
        syms = symbols(body)
        for name, _, _ in TABLES:
            if name in syms:
                tables[name] = syms[name]
    out = sys.stdout
    out.write("// zigtables.h --\n//\n"
              "//\tThe ziggurat tables of NumPy's normal deviates, copied from its\n"
              "//\tlibnpyrandom by tools/ziggurat_tables.py. Generated: do not edit.\n\n")
    for name, ctype, code in TABLES:
        raw = tables.get(name)
        if raw is None or len(raw) != 256 * 8:
            raise SystemExit("%s not found" % name)
        values = struct.unpack("<256" + code, raw)
        ident = "zig" + name[0].upper() + name[1:].split("_")[0]
        out.write("const %s %s[256] = {\n" % (ctype, ident))
        for i in range(0, 256, 4):
            if code == "Q":
                row = ", ".join("0x%016xULL" % v for v in values[i:i + 4])
            else:
                row = ", ".join(float.hex(v) for v in values[i:i + 4])
            out.write("    %s,\n" % row)
        out.write("};\n\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the WIC decoder's registry from wic/registry.txt, in two forms:

    gen_registry.py TABLE VERSION --cxx OUT.inc      rows for the DLL's own registration
    gen_registry.py TABLE VERSION --nsis OUT.nsh     the installer's macros

Both come from the same rows, so that regsvr32 and the installer write the
same keys and remove the same keys.
"""
import argparse
import re
import sys

CLSID = "{5CE5CA3E-630F-4BB7-A4D2-A567C10F0479}"
CONTAINER = "{939D5DEE-0EFE-42D9-BC20-9B3365F9F9A3}"
VENDOR = "{2D0D8AAE-5A76-4E91-89BB-0926B8BC7063}"
SCOPES = ("own", "shared", "ifkey")
TYPES = ("sz", "dword", "binary")
ROOTS = {"CLASSES": "Software\\Classes", "SOFTWARE": "Software"}


class Row:
    def __init__(self, line_no, scope, root, key, prune_from, name, kind, data):
        self.line_no = line_no
        self.scope = scope
        self.root = root          # CLASSES or SOFTWARE
        self.key = key            # below the root, without the '>'
        self.prune_from = prune_from  # characters of `key` before the removable part; None: none
        self.name = name
        self.kind = kind
        self.data = data          # text with {MODULE} left in, or bytes, or an int


def fail(line_no, text):
    sys.exit(f"registry.txt:{line_no}: {text}")


def read_table(path, version):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line_no, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 5:
                fail(line_no, "five fields split by '|' expected")
            scope, key, name, kind, data = fields
            if scope not in SCOPES:
                fail(line_no, f"scope {scope!r}")
            if kind not in TYPES:
                fail(line_no, f"type {kind!r}")
            root, _, rest = key.partition("\\")
            if root not in ROOTS or not rest:
                fail(line_no, f"key {key!r} does not start with CLASSES\\ or SOFTWARE\\")
            for token, value in (("{CLSID}", CLSID), ("{CONTAINER}", CONTAINER),
                                 ("{VENDOR}", VENDOR), ("{VERSION}", version)):
                rest = rest.replace(token, value)
                data = data.replace(token, value)
            if rest.count(">") > 1:
                fail(line_no, "more than one '>'")
            prune_from = rest.find(">")
            if prune_from < 0:
                prune_from = None
            elif scope == "ifkey":
                fail(line_no, "an ifkey row's key is never removed: no '>'")
            elif prune_from > 0 and rest[prune_from - 1] != "\\":
                fail(line_no, "'>' must follow a backslash")
            rest = rest.replace(">", "")
            if "{MODULE}" in rest or re.search(r"\{[A-Z]+\}", rest):
                fail(line_no, f"unknown placeholder in {rest!r}")
            if name == '""':
                name = ""
            if kind == "dword":
                data = int(data, 0)
            elif kind == "binary":
                if not re.fullmatch(r"([0-9A-Fa-f]{2})+", data):
                    fail(line_no, "binary data: hex digits in pairs")
                data = bytes.fromhex(data)
            elif data != "{MODULE}" and "{MODULE}" in data:
                fail(line_no, "{MODULE} must be the whole value")
            if scope != "own" and data == "{MODULE}":
                fail(line_no, "only a row of the DLL's own view may name the module")
            rows.append(Row(line_no, scope, root, rest, prune_from, name, kind, data))
    if not rows:
        sys.exit("registry.txt: no rows")
    return rows


def cxx_string(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            sys.exit(f"registry.txt: a character the C++ rows cannot hold: {ch!r}")
    return 'L"' + "".join(out) + '"'


def write_cxx(rows, out):
    lines = ["// Written by wic/gen_registry.py from wic/registry.txt: edit that file.",
             "// Rows of wic::RegistryRow (wic/registration.h)."]
    for r in rows:
        scope = {"own": "kOwn", "shared": "kShared", "ifkey": "kIfKey"}[r.scope]
        root = {"CLASSES": "kClasses", "SOFTWARE": "kSoftware"}[r.root]
        prune = "kNoPruning" if r.prune_from is None else str(r.prune_from)
        if r.kind == "sz":
            module = "true" if r.data == "{MODULE}" else "false"
            text = "nullptr" if r.data == "{MODULE}" else cxx_string(r.data)
            value = f"RegistryType::kSz, {text}, {module}, 0, nullptr, 0"
        elif r.kind == "dword":
            value = f"RegistryType::kDword, nullptr, false, {r.data}u, nullptr, 0"
        else:
            escaped = "".join("\\x%02X" % b for b in r.data)
            value = (f"RegistryType::kBinary, nullptr, false, 0, "
                     f"reinterpret_cast<const BYTE*>(\"{escaped}\"), {len(r.data)}")
        lines.append(f"{{RegistryScope::{scope}, RegistryRoot::{root}, {cxx_string(r.key)}, {prune}, "
                     f"{cxx_string(r.name)}, {value}}},")
    out.write("\n".join(lines) + "\n")


def nsis_string(text):
    # NSIS quotes: $ is doubled, a double quote escaped as $\".
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def pruned_keys(rows):
    """Each removable key once, deepest first: a key goes only once its own
    subkeys are gone."""
    keys = []
    for r in rows:
        if r.prune_from is None:
            continue
        full = r.key
        while len(full) > r.prune_from - 1:
            entry = (r.root, full)
            if entry not in keys:
                keys.append(entry)
            cut = full.rfind("\\")
            if cut < r.prune_from:
                break
            full = full[:cut]
    keys.sort(key=lambda k: -k[1].count("\\"))
    return keys


def kept_keys(rows, scope):
    """The keys above the removable part of each row (for a row without one,
    its key and all above it), below the root: keys that are on most systems
    and so are never removed as such. Deepest first."""
    keys = []
    for r in rows:
        if r.scope != scope:
            continue
        top = r.key if r.prune_from is None else r.key[:max(r.prune_from - 1, 0)]
        parts = [p for p in top.split("\\") if p]
        if r.root == "CLASSES" and (r.root, "") not in keys:
            keys.append((r.root, ""))  # Software\Classes itself: a user's hive may have none
        for i in range(1, len(parts) + 1):
            entry = (r.root, "\\".join(parts[:i]))
            if entry not in keys:
                keys.append(entry)
    keys.sort(key=lambda k: -k[1].count("\\"))
    return keys


def full_key(root, key):
    return ROOTS[root] + ("\\" + key if key else "")


def absent_key_macros(rows):
    """An installer may find some of those keys missing (a user's hive has
    few): it notes which before writing, keeps the notes with its uninstall
    key, and its uninstaller removes the noted ones that are left empty."""
    lines = []
    groups = (("Own", "own", ("32", "64")), ("Shared", "shared", ("",)))
    for macro, scope, views in groups:
        keys = kept_keys(rows, scope)
        for view in views:
            for i in range(len(keys)):
                lines.append(f"Var Made{macro}{view}_{i}")
        lines.append("")
        param = " VIEW" if macro == "Own" else ""
        suffix = "${VIEW}" if macro == "Own" else ""
        lines.append(f"!macro DadazavaNoteAbsent{macro}{param}")
        for i, (root, key) in enumerate(keys):
            var = f"$Made{macro}{suffix}_{i}"
            lines.append(f"  StrCpy {var} 0")
            lines.append("  ClearErrors")
            lines.append(f"  EnumRegKey $0 SHCTX {nsis_string(full_key(root, key))} 0")
            lines.append("  IfErrors 0 +2")
            lines.append(f"  StrCpy {var} 1")
        lines.append("!macroend")
        lines.append("")
        lines.append(f"!macro DadazavaRemoveAbsent{macro}{param}")
        for i, (root, key) in enumerate(keys):
            var = f"$Made{macro}{suffix}_{i}"
            lines.append(f"  StrCmp {var} 1 0 +2")
            lines.append(f"  DeleteRegKey /ifempty SHCTX {nsis_string(full_key(root, key))}")
        lines.append("!macroend")
        lines.append("")
    # The notes, kept in and read back from the uninstall key.
    for name, verb in (("Keep", "WriteRegStr SHCTX \"${KEY}\""), ("Read", "ReadRegStr")):
        lines.append(f"!macro Dadazava{name}AbsentNotes KEY")
        for macro, scope, views in groups:
            for view in views:
                for i in range(len(kept_keys(rows, scope))):
                    var = f"Made{macro}{view}_{i}"
                    if name == "Keep":
                        lines.append(f'  WriteRegStr SHCTX "${{KEY}}" "{var}" ${var}')
                    else:
                        lines.append(f'  ReadRegStr ${var} SHCTX "${{KEY}}" "{var}"')
        lines.append("!macroend")
        lines.append("")
    return lines


def write_nsis(rows, out):
    lines = ["; Written by wic/gen_registry.py from wic/registry.txt: edit that file.",
             "; SHCTX is HKLM or HKCU as SetShellVarContext says; the registry view is",
             "; the caller's (SetRegView 32 or 64) for the 'Own' macros, 64 for the rest.",
             ""]
    for scope, macro in (("own", "Own"), ("shared", "Shared")):
        group = [r for r in rows if r.scope == scope]
        params = " MODULE" if scope == "own" else ""
        lines.append(f"!macro DadazavaWrite{macro}{params}")
        for r in group:
            key = nsis_string(ROOTS[r.root] + "\\" + r.key)
            name = nsis_string(r.name)
            if r.kind == "sz":
                data = '"${MODULE}"' if r.data == "{MODULE}" else nsis_string(r.data)
                lines.append(f"  WriteRegStr SHCTX {key} {name} {data}")
            elif r.kind == "dword":
                lines.append(f"  WriteRegDWORD SHCTX {key} {name} {r.data}")
            else:
                lines.append(f"  WriteRegBin SHCTX {key} {name} {r.data.hex().upper()}")
        lines.append("!macroend")
        lines.append("")
        lines.append(f"!macro DadazavaRemove{macro}")
        for r in group:
            lines.append(f"  DeleteRegValue SHCTX {nsis_string(ROOTS[r.root] + chr(92) + r.key)} "
                         f"{nsis_string(r.name)}")
        for root, key in pruned_keys(group):
            lines.append(f"  DeleteRegKey /ifempty SHCTX {nsis_string(full_key(root, key))}")
        lines.append("!macroend")
        lines.append("")
    # Values added to another program's key, only where that key is there.
    group = [r for r in rows if r.scope == "ifkey"]
    lines.append("!macro DadazavaWriteIfKey")
    for i, r in enumerate(group):
        key = nsis_string(ROOTS[r.root] + "\\" + r.key)
        lines.append("  ClearErrors")
        lines.append(f"  EnumRegKey $0 SHCTX {key} 0")
        lines.append(f"  IfErrors +2")
        if r.kind != "sz":
            fail(r.line_no, "an ifkey row holds text")
        lines.append(f"  WriteRegStr SHCTX {key} {nsis_string(r.name)} {nsis_string(r.data)}")
    lines.append("!macroend")
    lines.append("")
    lines.append("!macro DadazavaRemoveIfKey")
    for r in group:
        lines.append(f"  DeleteRegValue SHCTX {nsis_string(ROOTS[r.root] + chr(92) + r.key)} "
                     f"{nsis_string(r.name)}")
    lines.append("!macroend")
    lines.append("")
    lines.extend(absent_key_macros(rows))
    lines.append(f'!define DADAZAVA_WIC_CLSID "{CLSID}"')
    out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("table")
    parser.add_argument("version")
    parser.add_argument("--cxx")
    parser.add_argument("--nsis")
    args = parser.parse_args()
    rows = read_table(args.table, args.version)
    if args.cxx:
        with open(args.cxx, "w", encoding="ascii", newline="\n") as f:
            write_cxx(rows, f)
    if args.nsis:
        with open(args.nsis, "w", encoding="ascii", newline="\n") as f:
            write_nsis(rows, f)


if __name__ == "__main__":
    main()

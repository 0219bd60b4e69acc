#!/usr/bin/env python3
"""Writes the manual page spihost.1 (and spihost.1.gz) from spihost's own
--help texts, so that the page says what the program does:

    packaging/spihost-man.py SPIHOST MODULE_FROM_BINDIR OUT.1

NAME, FILES and COPYRIGHT are written here; SYNOPSIS comes from the
"Usage:" lines, DESCRIPTION from the text above them, OPTIONS from the
program's help and one COMMANDS entry from each subcommand's help, shown as
the program prints them.
"""
import gzip
import re
import subprocess
import sys


def run(*args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode("utf-8")


def roff_text(line):
    """One line of text, safe for roff: backslashes and hyphens escaped, and
    no line that starts like a request."""
    line = line.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def verbatim(text):
    lines = text.strip("\n").split("\n")
    out = [".PP", ".nf"]
    for line in lines:
        out.append(roff_text(line) if line.strip() else ".sp")
    out.append(".fi")
    return out


def split_help(text):
    """(lines above the usage line, the usage line, the rest)."""
    lines = text.rstrip("\n").split("\n")
    for i, line in enumerate(lines):
        if line.startswith("Usage:"):
            return lines[:i], line[len("Usage:"):].strip(), "\n".join(lines[i + 1:])
    sys.exit("no Usage: line in the help text")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: spihost-man.py SPIHOST MODULE_FROM_BINDIR OUT.1")
    spihost, module_from_bindir, out_path = sys.argv[1:]
    version = run(spihost, "--version").strip()
    top = run(spihost, "--help")
    about, usage, body = split_help(top)

    # The subcommands, in the order the help lists them.
    commands = []
    listing = re.search(r"^Subcommands:\n((?:  \S.*\n)+)", body, re.M)
    if not listing:
        sys.exit("no Subcommands: list in the help text")
    for line in listing.group(1).splitlines():
        commands.append(line.split()[0])
    # What follows the list is the program's footer; each subcommand's help
    # repeats it, once is enough.
    footer = body[listing.end():].strip("\n")

    page = [
        '.TH SPIHOST 1 "" "%s" "User Commands"' % roff_text(version),
        ".SH NAME",
        "spihost \\- convert Ragnarok Online guild emblems (*.ebm) to PNG through the Dadazava.spi plug-in",
        ".SH SYNOPSIS",
    ]
    page += [".nf", roff_text(usage)]
    helps = {}
    for command in commands:
        text = run(spihost, command, "--help")
        if footer and text.rstrip("\n").endswith(footer):
            text = text.rstrip("\n")[: -len(footer)]
        helps[command] = text
        page.append(roff_text(split_help(text)[1]))
    page.append(".fi")

    page.append(".SH DESCRIPTION")
    page += [roff_text(line) for line in about if line.strip()]
    page.append(".PP")
    page.append(
        "Each command takes emblem files, folders of them, or \\- for standard input. "
        "The plug-in decides what an emblem holds; spihost reads, writes and reports.")

    page.append(".SH OPTIONS")
    page += verbatim(body)

    page.append(".SH COMMANDS")
    for command in commands:
        page.append(".SS " + roff_text(command))
        about_command, _, rest = split_help(helps[command])
        page += [roff_text(line) for line in about_command if line.strip()]
        page += verbatim(rest)

    page += [
        ".SH FILES",
        ".TP",
        ".I Dadazava.spi",
        "The plug-in module. Without",
        ".B \\-\\-plugin",
        "spihost loads",
        ".I Dadazava.spi",
        "from its own folder when it is there (a build folder), else",
        ".I %s" % roff_text(module_from_bindir),
        "from its own folder (an installed spihost in",
        ".IR bin/ ,",
        "the module in",
        ".IR lib/dadazava/ ).",
        ".SH COPYRIGHT",
        "Copyright (C) 2026 Dadazava developers. MIT licence: see",
        ".I /usr/share/doc/dadazava\\-spihost/copyright",
        "or the file LICENSE of the sources.",
    ]
    text = "\n".join(page) + "\n"
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)
    # mtime 0 and no file name: the same page gives the same bytes.
    with open(out_path + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as z:
            z.write(text.encode("utf-8"))


main()

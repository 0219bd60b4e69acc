#!/usr/bin/env python3
"""Turns the benchmark JSON of scripts/bench.sh into the Markdown table.

usage: make_table.py emblems.json growth.json machine.txt > results.md
Every figure is the median over the repetitions of one run.
"""
import json
import re
import sys

KINDS = [
    ("plain8", "8-bit plain"),
    ("rle8", "8-bit RLE8"),
    ("plain4", "4-bit plain"),
    ("plain1", "1-bit plain"),
    ("rgb16", "16-bit 5-5-5"),
    ("rgb24", "24-bit"),
    ("bitfields32", "32-bit bit fields"),
]


def medians(path):
    """name -> the median aggregate row (counters included)."""
    with open(path) as f:
        data = json.load(f)
    rows = {}
    reps = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"]] = b
        if b.get("run_type") == "iteration":
            reps[b["run_name"]] = reps.get(b["run_name"], 0) + 1
    return rows, reps, data.get("context", {})


def ns(row):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
    return row["real_time"] * scale


def fmt_bytes(n):
    return f"{int(round(n)):,}".replace(",", " ")


def rate(bps):
    return f"{bps / 1e9:.2f}"


def growth_table(out, growth, thp_note=False):
    out.append("| picture | stream bytes | BMP bytes | output bytes | ours µs | ours GB/s | memset GB/s | memcpy GB/s | fresh memset GB/s | memset ÷ ours | fresh memset ÷ ours | blocks | block bytes at peak | heap peak bytes |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    order = {"rgb24": 0, "rle8": 1, "rle1": 2}
    names = {"rgb24": "24-bit", "rle8": "RLE8", "rle1": "1-bit stream"}
    keys = []
    for name in growth:
        m = re.match(r"grow/(\w+)/(\d+)/ours$", name)
        if m:
            keys.append((order[m.group(1)], int(m.group(2)), m.group(1), name))
    for _, side, family, name in sorted(keys):
        row = growth[name]
        outb = row["out_bytes"]
        ours_bps = row["bytes_per_second"]

        def mem(kind):
            r = growth.get(f"mem/{kind}/{int(outb)}")
            return r["bytes_per_second"] if r else None

        ms, mc, fm = mem("memset"), mem("memcpy"), mem("fresh_memset")
        def ratio(x):
            return f"{x / ours_bps:.1f}" if x else "—"
        out.append(
            f"| {names[family]} {side} × {side} | {int(row['stream_bytes'])} | {int(row['bmp_bytes'])} | "
            f"{fmt_bytes(outb)} | "
            f"{ns(row) / 1e3:,.1f} | {rate(ours_bps)} | {rate(ms) if ms else '—'} | "
            f"{rate(mc) if mc else '—'} | {rate(fm) if fm else '—'} | "
            f"{ratio(ms)} | {ratio(fm)} | {int(row['blocks'])} | {fmt_bytes(row['block_peak'])} | "
            f"{fmt_bytes(row['heap_peak'])} |")


def main():
    emblems, reps_e, context = medians(sys.argv[1])
    growth, reps_g, _ = medians(sys.argv[2])
    with open(sys.argv[3]) as f:
        machine = f.read().strip()
    out = []
    out.append(machine)
    out.append("")
    n = max(reps_e.values()) if reps_e else 0
    out.append(f"**24 × 24 emblems**, GetPicture from memory; ours, floor and peer timed in turns in "
               f"one loop, medians of {n} repetitions (ns per emblem):")
    out.append("")
    out.append("| kind | stream bytes | ours ns | floor ns | peer ns | ours ÷ floor | ours ÷ peer | pipeline ns | pipeline ÷ floor | blocks | block bytes at peak | heap peak bytes |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for slug, label in KINDS:
        p = emblems.get(f"emblem/{slug}/paired")
        o = emblems.get(f"emblem/{slug}/ours")
        if p is None or o is None:
            out.append(f"| {label} | — | not measured | | | | | | |")
            continue
        peer_note = "" if p.get("same_bmp", 1) >= 1 else "¹"
        out.append(
            f"| {label} | {int(o['stream_bytes'])} | {p['ours_ns']:.0f} | {p['floor_ns']:.0f} | "
            f"{p['peer_ns']:.0f}{peer_note} | {p['ours_per_floor']:.2f} | {p['ours_per_peer']:.2f}{peer_note} | "
            f"{p['pipeline_ns']:.0f} | {p['pipeline_per_floor']:.2f} | "
            f"{int(o['blocks'])} | {fmt_bytes(o['block_peak'])} | {fmt_bytes(o['heap_peak'])} |")
    out.append("")
    out.append("Floor: zlib's `uncompress` of the same stream into a 10000-byte buffer plus one `memcpy` "
               "of the output's size. Peer: the same `uncompress`, then stb_image 2.27 "
               "(`stbi_load_from_memory` to RGB) and `stbi_image_free`. Ours includes the host's "
               "`free` of the two blocks. Blocks: GlobalAlloc and LocalAlloc calls of one call "
               "(the portable layer's counter); block bytes at peak: the most bytes of those blocks "
               "alive at once, from the sizes the CanonicalDib headers declare; heap peak: the most bytes live on the heap during one "
               "call, zlib's inflate state included (the allocator functions of the benchmark count "
               "usable sizes); the two 10000-byte windows on the stack come on top.")
    out.append("")
    out.append("Pipeline: the steps the plug-in's pipeline takes whatever it decodes, without the row "
               "decoder and the palette expansion: the 10000-byte source window filled and cleared "
               "behind the stream, the same `uncompress`, the zero-filled blocks of the sizes GetPicture "
               "takes (calloc, as the portable layer does) and the copies into the two output blocks.")
    out.append("")
    out.append("¹ stb_image cannot read BI_RLE8; the peer decodes the plain 8-bit BMP with the same "
               "pixels (after `uncompress` of its own stream).")
    out.append("")

    g = max(reps_g.values()) if reps_g else 0
    out.append(f"**Growth**, GetPicture from memory, medians of {g} repetitions; the rates of memset "
               "and memcpy on warm buffers of the output's size, and of memset on a block fresh "
               "from malloc, measured in the same run:")
    out.append("")
    growth_table(out, growth)
    if len(sys.argv) > 4:
        thp, reps_t, _ = medians(sys.argv[4])
        t = max(reps_t.values()) if reps_t else 0
        out.append("")
        out.append(f"The largest pictures again, with `GLIBC_TUNABLES=glibc.malloc.hugetlb=1` (transparent "
                   f"huge pages for the allocator's large blocks; a setting of the host process, not of "
                   f"the module), medians of {t} repetitions:")
        out.append("")
        growth_table(out, thp)
    out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh into the Markdown of bench/results.md.

usage: make_table.py RESULTS_DIR > results.md

RESULTS_DIR holds what scripts/bench.sh wrote: machine.txt, load.txt,
after/ (emblems.json, growth.json, growth-thp.json, threads.json,
checks.txt) and, when an earlier revision was measured too, before/ (the
same files but growth-thp.json), ab.json (the two modules in one loop) and
before.txt (the revision); spihost-info.json; large.txt. A missing file
leaves its section out. Every figure is the median over the repetitions
of one run.
"""
import json
import os
import re
import sys

KINDS = [
    ("plain8", "8-bit plain"),
    ("rle8", "8-bit RLE8"),
    ("plain4", "4-bit plain"),
    ("rle4", "4-bit RLE4"),
    ("plain2", "2-bit plain"),
    ("plain1", "1-bit plain"),
    ("rle1", "1-bit stream"),
    ("rgb16", "16-bit 5-5-5"),
    ("rgb24", "24-bit"),
    ("bitfields32", "32-bit bit fields"),
]
# The peer reads another file with the same pixels for these (see the note).
PEER_NOTES = {
    "rle8": "the plain 8-bit file",
    "rle4": "the plain 4-bit file",
    "plain2": "the plain 8-bit file",
    "rle1": "the plain 1-bit file",
}
FLOOR_TARGET = 1.25
THREADS_TARGET = 6.0
PEAK_TARGET = 1.1


def load_runs(path):
    """name -> (the median aggregate row, counters included, or the only
    repetition's row; every repetition's row)."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        data = json.load(f)
    median = {}
    each = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            median[b["run_name"]] = b
        if b.get("run_type") == "iteration":
            each.setdefault(b["run_name"], []).append(b)
    return {name: (median.get(name, rows[0]), rows) for name, rows in each.items()}


def medians(path):
    """name -> the median row; and the number of repetitions."""
    runs = load_runs(path)
    if runs is None:
        return None, 0
    return ({name: m for name, (m, _) in runs.items()},
            max(len(rows) for _, rows in runs.values()) if runs else 0)


def read(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read().strip()


def ns(row):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
    return row["real_time"] * scale


def fmt_bytes(n):
    return f"{int(round(n)):,}".replace(",", " ")


def rate(bps):
    return f"{bps / 1e9:.2f}"


def blocks(row):
    n = row.get("blocks", -1)
    return "?" if n < 0 else str(int(n))


def mark(ok):
    return "yes" if ok else "**no**"


def opt(value, pattern):
    return "—" if value is None else pattern.format(value)


def ratio_range(runs, name):
    """The median after ÷ before of one A/B benchmark and its range."""
    pair = runs.get(name)
    if not pair:
        return None, []
    return pair[0]["after_per_before"], [r["after_per_before"] for r in pair[1]]


def fmt_ratio(ratio, spread):
    if ratio is None:
        return "—"
    return f"{ratio:.3f} ({min(spread):.3f} to {max(spread):.3f})"


def comparison_table(out, before, after, ab, control):
    out.append("| kind | stream bytes | floor ns | before ns | after ns | after ÷ before, same loop (range) | "
               "control (range) | before ÷ floor | after ÷ floor | within 1.25 × floor | not slower | "
               "blocks before → after |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|")
    before = before or {}
    ab = ab or {}
    control = control or {}
    for slug, label in KINDS:
        a = after.get(f"emblem/{slug}/paired")
        ao = after.get(f"emblem/{slug}/ours")
        if a is None or ao is None:
            out.append(f"| {label} | not measured |" + " |" * 9)
            continue
        b = before.get(f"emblem/{slug}/paired")
        bo = before.get(f"emblem/{slug}/ours")
        ratio, spread = ratio_range(ab, f"ab/{slug}")
        c_ratio, c_spread = ratio_range(control, f"ab/{slug}")
        if ratio is not None:
            # Slower: after took longer than before in every repetition, by
            # more than the control strays in any.
            slower = min(spread) > max([1.0] + c_spread)
        elif b is not None:
            slower = a["ours_ns"] > b["ours_ns"]
        else:
            slower = None
        out.append(
            f"| {label} | {int(ao['stream_bytes'])} | {a['floor_ns']:.0f} | "
            f"{opt(b and b['ours_ns'], '{:.0f}')} | {a['ours_ns']:.0f} | {fmt_ratio(ratio, spread)} | {fmt_ratio(c_ratio, c_spread)} | "
            f"{opt(b and b['ours_per_floor'], '{:.2f}')} | {a['ours_per_floor']:.2f} | "
            f"{mark(a['ours_per_floor'] <= FLOOR_TARGET)} | "
            f"{'—' if slower is None else mark(not slower)} | "
            f"{blocks(bo) if bo else '—'} → {blocks(ao)} |")


def detail_table(out, emblems, with_core):
    head = ("| kind | stream bytes | ours ns | floor ns | peer ns | ours ÷ floor | ours ÷ peer | "
            "pipeline ns | pipeline ÷ floor |")
    rule = "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    if with_core:
        head += " core ns | core ÷ floor | rows ns |"
        rule += "---:|---:|---:|"
    head += " blocks | block bytes at peak | heap peak bytes |"
    rule += "---:|---:|---:|"
    out.append(head)
    out.append(rule)
    for slug, label in KINDS:
        p = emblems.get(f"emblem/{slug}/paired")
        o = emblems.get(f"emblem/{slug}/ours")
        if p is None or o is None:
            out.append(f"| {label} | not measured |" + " |" * (13 if with_core else 10))
            continue
        peer_note = "" if p.get("same_bmp", 1) >= 1 else "¹"
        line = (f"| {label} | {int(o['stream_bytes'])} | {p['ours_ns']:.0f} | {p['floor_ns']:.0f} | "
                f"{p['peer_ns']:.0f}{peer_note} | {p['ours_per_floor']:.2f} | {p['ours_per_peer']:.2f}{peer_note} | "
                f"{p['pipeline_ns']:.0f} | {p['pipeline_per_floor']:.2f} |")
        if with_core:
            if "core_ns" in p:
                line += f" {p['core_ns']:.0f} | {p['core_per_floor']:.2f} | {p['rows_ns']:.0f} |"
            else:
                line += " — | — | — |"
        line += f" {blocks(o)} | {fmt_bytes(o['block_peak'])} | {fmt_bytes(o['heap_peak'])} |"
        out.append(line)


def growth_table(out, growth):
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
            f"{ratio(ms)} | {ratio(fm)} | {blocks(row)} | {fmt_bytes(row['block_peak'])} | "
            f"{fmt_bytes(row['heap_peak'])} |")


def core_table(out, growth):
    out.append("| picture | output bytes | full µs | full GB/s | memset GB/s | memset ÷ full | sampled to 128 × 128 µs | GetPicture µs |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    names = {"rle8": "RLE8", "rle1": "1-bit stream"}
    keys = []
    for name in growth:
        m = re.match(r"core/(\w+)/(\d+)/full$", name)
        if m:
            keys.append((m.group(1) != "rle8", int(m.group(2)), m.group(1)))
    for _, side, family in sorted(keys):
        full = growth[f"core/{family}/{side}/full"]
        sampled = growth.get(f"core/{family}/{side}/sampled128")
        ours = growth.get(f"grow/{family}/{side}/ours")
        outb = full["out_bytes"]
        memset = growth.get(f"mem/memset/{int(outb)}")
        ms = memset["bytes_per_second"] if memset else None
        bps = full["bytes_per_second"]
        out.append(
            f"| {names[family]} {side} × {side} | {fmt_bytes(outb)} | {ns(full) / 1e3:,.1f} | {rate(bps)} | "
            f"{opt(ms and ms / 1e9, '{:.2f}')} | {opt(ms and ms / bps, '{:.1f}')} | "
            f"{opt(sampled and ns(sampled) / 1e3, '{:,.1f}')} | {opt(ours and ns(ours) / 1e3, '{:,.1f}')} |")


def threads_rows(rows):
    """(GetPicture emblems/s at 1 and 8 threads, the floor's) from a threads run."""
    def get(what, n):
        r = rows.get(f"threads/{what}/real_time/threads:{n}")
        return r["items_per_second"] if r else None
    return get("ours", 1), get("ours", 8), get("floor", 1), get("floor", 8)


def main():
    d = sys.argv[1]
    after, reps_a = medians(os.path.join(d, "after", "emblems.json"))
    before, reps_b = medians(os.path.join(d, "before", "emblems.json"))
    ab = load_runs(os.path.join(d, "ab.json"))
    control = load_runs(os.path.join(d, "ab-control.json"))
    reps_ab = max((len(rows) for _, rows in ab.values()), default=0) if ab else 0
    revision = read(os.path.join(d, "before.txt"))
    out = [read(os.path.join(d, "machine.txt")), ""]
    loads = read(os.path.join(d, "load.txt"))
    if loads:
        out.append("Load of the machine (`/proc/loadavg`: 1, 5 and 15 minutes) as each stage began: "
                   + "; ".join(l for l in loads.splitlines()) + ".")
        out.append("")
    checks = read(os.path.join(d, "after", "checks.txt"))
    if checks:
        got = [l[len("check "):].split(None, 1) for l in checks.splitlines() if l.startswith("check ")]
        out.append("Output checks against stb_image: " + "; ".join(f"{k} {v}" for k, v in got) + ".")
        out.append("")

    if after:
        out.append(f"**24 × 24 emblems, before and after**: GetPicture from memory (the host's `free` of "
                   f"the two blocks included). Floor, before ÷ floor and after ÷ floor come from each "
                   f"build's own run of the same benchmark sources (the calls of one run timed in turns "
                   f"in one loop, medians of {reps_a} repetitions); *after ÷ before, same loop* loads "
                   f"both builds' modules into one process and times their GetPicture in turns on the "
                   f"same emblem (medians of {reps_ab} repetitions, and the lowest and highest); "
                   f"*control* does the same with this tree's module against a copy of itself, which "
                   f"shows how far the comparison itself strays from 1"
                   + (f"; before is {revision}" if revision else "; no earlier revision was measured")
                   + ". Targets: within 1.25 × the floor, and not slower than before (slower: after took "
                   "longer than before in every repetition of the same loop, by more than the control strays).")
        out.append("")
        comparison_table(out, before, after, ab, control)
        out.append("")
        out.append(f"**24 × 24 emblems, after**, ns per emblem, medians of {reps_a} repetitions:")
        out.append("")
        detail_table(out, after, True)
        out.append("")
        if before:
            out.append(f"**24 × 24 emblems, before**, the same benchmark built against {revision}, medians "
                       f"of {reps_b} repetitions (its pipeline column is the same fixed steps as after's, "
                       f"not the earlier pipeline's):")
            out.append("")
            detail_table(out, before, False)
            out.append("")
        out.append("Floor: zlib's `uncompress` of the same stream into a 10000-byte buffer plus one "
                   "`memcpy` of the output's size. Peer: the same `uncompress`, then stb_image "
                   "(`stbi_load_from_memory` to RGB) and `stbi_image_free`. Pipeline: the steps GetPicture "
                   "takes whatever it decodes, without reading the header and decoding the rows: the "
                   "10000-byte source window filled and cleared behind the stream, the same `uncompress`, "
                   "and the two zero-filled blocks it hands over (calloc, as the portable layer does); "
                   "the pixels are decoded straight into the pixel block, so nothing is copied. Core: "
                   "`OpenEmblem` and `NormalizeDib` from memory into a warm buffer of the caller's, with "
                   "work memory allocated once before the loop (no source window, no blocks); rows: "
                   "`NormalizeDib` alone on a header read once before the loop. Blocks: LocalAlloc calls "
                   "of one call (the portable layer's counter, turned on in a child process so that the "
                   "timed process never counts); block bytes at peak: the most bytes of those blocks alive "
                   "at once, from the picture's sizes (the header block and the pixel block); heap peak: "
                   "the most bytes live on the heap during one call, zlib's inflate state included (the "
                   "benchmark's allocator functions count usable sizes); the two 10000-byte windows on "
                   "the stack come on top.")
        out.append("")
        out.append("¹ stb_image reads none of BI_RLE8, BI_RLE4, 2-bit rows and the one-bit stream; for "
                   "those the peer decodes a plain file with the same pixels ("
                   + ", ".join(f"{s}: {v}" for s, v in PEER_NOTES.items())
                   + "), after `uncompress` of its own stream.")
        out.append("")

    t_after, reps_t = medians(os.path.join(d, "after", "threads.json"))
    t_before, _ = medians(os.path.join(d, "before", "threads.json"))
    cpus = read(os.path.join(d, "threads-cpus.txt"))
    if t_after:
        out.append(f"**Threads at once**: each thread decodes the ten 24 × 24 emblems above through "
                   f"GetPicture, one call after another, with one thread and with eight at once, the "
                   f"process pinned to eight cores ({cpus or 'no taskset'}); emblems a second over all "
                   f"threads, medians of {reps_t} repetitions. The floor (uncompress and copy, no module) "
                   f"in the same way shows what the machine gives. Target: 8 threads at least 6 × one.")
        out.append("")
        out.append("| build | GetPicture, 1 thread | 8 threads | speed-up | floor, 1 thread | 8 threads | speed-up | at least 6 × |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---|")
        for label, rows in (("before", t_before), ("after", t_after)):
            if not rows:
                continue
            o1, o8, f1, f8 = threads_rows(rows)
            if None in (o1, o8, f1, f8):
                continue
            out.append(f"| {label} | {o1:,.0f} | {o8:,.0f} | {o8 / o1:.2f} | {f1:,.0f} | {f8:,.0f} | "
                       f"{f8 / f1:.2f} | {mark(o8 / o1 >= THREADS_TARGET)} |")
        out.append("")

    info = read(os.path.join(d, "spihost-info.json"))
    if info:
        info = json.loads(info)
        out.append("**A 9999 × 9999 run-length emblem through `spihost info`** (the RLE8 picture of the "
                   "growth table below, a file of "
                   f"{info['file_bytes']} bytes): peak memory is the maximum resident set size "
                   "of `/usr/bin/time -v`, against the picture's 24-bit output of 299 970 000 bytes. "
                   "Target: at most 1.1 × the output.")
        out.append("")
        out.append("| build | maximum resident set size, bytes | ÷ output | wall time s | at most 1.1 × |")
        out.append("|---|---:|---:|---:|---|")
        for row in info["runs"]:
            peak = row["max_rss_kib"] * 1024
            out.append(f"| {row['build']} | {fmt_bytes(peak)} | {peak / 299970000:.3f} | "
                       f"{row['wall_s']:.2f} | {mark(peak <= PEAK_TARGET * 299970000)} |")
        out.append("")

    growth, reps_g = medians(os.path.join(d, "after", "growth.json"))
    if growth:
        out.append(f"**The core's own decode of the largest pictures**: `OpenEmblem` and `NormalizeDib` "
                   f"from memory into a buffer of the caller's that stays allocated (warm), at the "
                   f"picture's size and sampled to 128 × 128 (nearest neighbour; rows nothing samples are "
                   f"walked, not written); medians of {reps_g} repetitions, memset on a warm buffer of "
                   f"the output's size and GetPicture (fresh blocks) from the same run:")
        out.append("")
        core_table(out, growth)
        out.append("")
        out.append(f"**Growth, after**: GetPicture from memory, medians of {reps_g} repetitions; the rates "
                   "of memset and memcpy on warm buffers of the output's size, and of memset on a block "
                   "fresh from malloc, measured in the same run:")
        out.append("")
        growth_table(out, growth)
        out.append("")
    thp, reps_h = medians(os.path.join(d, "after", "growth-thp.json"))
    if thp:
        out.append(f"The largest pictures again, after, with `GLIBC_TUNABLES=glibc.malloc.hugetlb=1` "
                   f"(transparent huge pages for the allocator's large blocks; a setting of the host "
                   f"process, not of the module), medians of {reps_h} repetitions:")
        out.append("")
        growth_table(out, thp)
        out.append("")
    growth_b, reps_gb = medians(os.path.join(d, "before", "growth.json"))
    if growth_b:
        out.append(f"**Growth, before** ({revision}), medians of {reps_gb} repetitions:")
        out.append("")
        growth_table(out, growth_b)
        out.append("")

    large = read(os.path.join(d, "large.txt"))
    if large:
        out.append("**Big pictures at once**, `host/bench/large.sh`: spihost converts a folder of "
                   "run-length emblems with one worker thread and with eight; each worker calls the "
                   "module on its own (wall time of the whole run, mean of hyperfine's runs):")
        out.append("")
        out.append(large)
        out.append("")
    print("\n".join(out).rstrip() + "\n", end="")


if __name__ == "__main__":
    main()

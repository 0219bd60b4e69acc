#!/usr/bin/python3
"""How long GdkPixbuf.Pixbuf.new_from_file takes for a 24 x 24 emblem and for
a PNG of the same picture, with the emblem's magic at each priority given.

gdk-pixbuf first asks GIO for the type of the file's first bytes alone, and
GIO tries the database's magic rules from the highest priority down, so the
emblem's priority decides how many rules come before its own. The database
is built as an installed system has it: one database of the system's
packages (/usr/share/mime/packages) with the emblem's file among them, its
priority set; the loader cache names the system's loaders and the built one.

  desktop/bench/load_time.py --loader build/dev/desktop/loaders/libpixbufloader-ebm.so \\
      [--priorities 5 50 51 60 79] [--rounds 15] [--loads 400] [--cpu 13]

Each round starts one process for each priority, in a shuffled order,
pinned to the CPU given; a process loads the emblem and the PNG in turns
and prints the median of each. The table gives, for each priority, the
median over the rounds of the emblem's time, the PNG's, and their ratio
(with the lowest and highest ratio of the rounds)."""
import argparse
import glob
import os
import random
import re
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def child(emblem, png, loads):
    import time
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    for path in (emblem, png) * 20:  # warm: the caches mapped, the loaders opened
        GdkPixbuf.Pixbuf.new_from_file(path)
    times = {emblem: [], png: []}
    clock = time.perf_counter_ns
    for _ in range(loads):
        for path in (emblem, png):
            start = clock()
            GdkPixbuf.Pixbuf.new_from_file(path)
            times[path].append(clock() - start)
    print(statistics.median(times[emblem]) / 1000, statistics.median(times[png]) / 1000)


def prepare(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    query = args.query_loaders or subprocess.run(
        ["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
        check=True, capture_output=True, text=True).stdout.strip()
    moduledir = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_moduledir", "gdk-pixbuf-2.0"],
                               check=True, capture_output=True, text=True).stdout.strip()
    cache = os.path.join(work, "loaders.cache")
    with open(cache, "w") as f:
        f.write(subprocess.run([query] + sorted(glob.glob(os.path.join(moduledir, "*.so"))) +
                               [os.path.abspath(args.loader)], check=True, capture_output=True,
                               text=True).stdout)
    with open(args.mime_package, encoding="utf-8") as f:
        xml = f.read()
    databases = {}
    for priority in args.priorities:
        data = os.path.join(work, f"priority-{priority}")
        packages = os.path.join(data, "mime", "packages")
        os.makedirs(packages)
        for name in os.listdir("/usr/share/mime/packages"):
            if name.endswith(".xml"):
                shutil.copy(os.path.join("/usr/share/mime/packages", name), packages)
        with open(os.path.join(packages, "dadazava-ebm.xml"), "w", encoding="utf-8") as f:
            f.write(re.sub(r'<magic priority="\d+">', f'<magic priority="{priority}">', xml))
        subprocess.run(["update-mime-database", os.path.join(data, "mime")], check=True, capture_output=True)
        databases[priority] = data
    # The emblem and the PNG of the same picture, each under its own name.
    env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache)
    emblem = os.path.join(work, "emblem.ebm")
    shutil.copy(args.emblem, emblem)
    png = os.path.join(work, "emblem.png")
    subprocess.run([sys.executable, "-c", "import gi, sys\ngi.require_version('GdkPixbuf', '2.0')\n"
                    "from gi.repository import GdkPixbuf\n"
                    "GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]).savev(sys.argv[2], 'png', [], [])",
                    emblem, png], env={**env, "XDG_DATA_DIRS": databases[args.priorities[0]],
                                       "XDG_DATA_HOME": databases[args.priorities[0]]}, check=True)
    return cache, databases, emblem, png


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--loader", required=True)
    p.add_argument("--query-loaders")
    p.add_argument("--mime-package", default=os.path.join(ROOT, "desktop", "dadazava-ebm.xml"))
    p.add_argument("--emblem", default=os.path.join(ROOT, "samples", "shield-8bit.ebm"))
    p.add_argument("--priorities", type=int, nargs="+", default=[5, 50, 51, 60, 79])
    p.add_argument("--rounds", type=int, default=15)
    p.add_argument("--loads", type=int, default=400)
    p.add_argument("--cpu", default="13")
    p.add_argument("--work", default=os.path.join(ROOT, "build", "bench-load-time"))
    p.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.child:
        child(args.child[0], args.child[1], int(args.child[2]))
        return
    cache, databases, emblem, png = prepare(args)
    pin = ["taskset", "-c", args.cpu] if shutil.which("taskset") and args.cpu else []
    seen = {priority: [] for priority in args.priorities}
    for _ in range(args.rounds):
        order = list(args.priorities)
        random.shuffle(order)
        for priority in order:
            data = databases[priority]
            env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache, XDG_DATA_DIRS=data, XDG_DATA_HOME=data)
            out = subprocess.run(pin + [sys.executable, os.path.abspath(__file__), "--loader", args.loader,
                                        "--child", emblem, png, str(args.loads)],
                                 env=env, check=True, capture_output=True, text=True).stdout.split()
            seen[priority].append((float(out[0]), float(out[1])))
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"new_from_file of {os.path.basename(args.emblem)} (24 x 24) and the PNG of the same picture; "
          f"{args.rounds} rounds of {args.loads} loads each, CPU {args.cpu}, load average {load}")
    print("| magic priority | emblem µs | PNG µs | emblem ÷ PNG (lowest–highest round) |")
    print("|---:|---:|---:|---|")
    for priority in args.priorities:
        rows = seen[priority]
        ratios = [e / p for e, p in rows]
        print(f"| {priority} | {statistics.median(e for e, _ in rows):.1f} | "
              f"{statistics.median(p for _, p in rows):.1f} | {statistics.median(ratios):.2f} "
              f"({min(ratios):.2f}–{max(ratios):.2f}) |")


if __name__ == "__main__":
    main()

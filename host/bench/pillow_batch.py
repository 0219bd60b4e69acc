#!/usr/bin/env python3
"""The straightforward way, for host/bench/batch.sh: each emblem's zlib
stream decompressed, the BMP inside opened with Pillow and saved as PNG.

    pillow_batch.py IN_DIR OUT_DIR [PROCESSES]

With PROCESSES above 1 the files are shared out over a pool of processes.
Pillow reads fewer kinds of BMP than the plug-in; files it cannot read are
counted, and the count goes to standard error.
"""
import io
import os
import sys
import zlib
from multiprocessing import Pool

from PIL import Image


def convert(job):
    source, target = job
    try:
        with open(source, "rb") as f:
            data = zlib.decompress(f.read())
        Image.open(io.BytesIO(data)).save(target, "PNG")
        return True
    except Exception:
        return False


def main():
    folder, out = sys.argv[1], sys.argv[2]
    processes = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    os.makedirs(out, exist_ok=True)
    jobs = [(os.path.join(folder, name), os.path.join(out, name[:-4] + ".png"))
            for name in sorted(os.listdir(folder)) if name.lower().endswith(".ebm")]
    if processes > 1:
        with Pool(processes) as pool:
            results = pool.map(convert, jobs, chunksize=max(1, len(jobs) // (processes * 8)))
    else:
        results = [convert(job) for job in jobs]
    failed = results.count(False)
    if failed:
        print(f"pillow: {failed} of {len(jobs)} not converted", file=sys.stderr)


if __name__ == "__main__":
    main()

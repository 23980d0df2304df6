#!/usr/bin/env python3
"""Times adding files to archives that already hold many entries, and the
memory it takes, and prints the table.

Called by bench/run.sh grow with the native update benchmark program. Each
measurement is one whole process of `oxv_update_bench once export ...`, a
host that opens the archive and adds the files through the exports, as the
reference host's add does, or opens and lists it (the core linked in, no
DLL):

  time     2,000 one-byte files added at level 6 to an empty archive and to
           one of 32,000 entries: the second should cost little more than
           the first, as finding the names that an add replaces is linear
  memory   one file added to an archive of 300,000 entries, against listing
           that archive alone: peak resident sizes of the processes

Archives are written by Python's zipfile (stored entries of a few bytes)
into the data folder once; every run adds to a fresh copy in the scratch
folder, copied outside the time. Runs go round-robin after one unmeasured
round; best and median wall times are shown.
"""
import argparse
import os
import shutil
import statistics
import sys
import time
import zipfile

EMPTY = b"PK\x05\x06" + b"\0" * 18


def make_archive(path, entries):
    if os.path.exists(path):
        return
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr(zipfile.ZipInfo(f"old/{i:06d}.txt", (2020, 1, 1, 12, 0, 0)), b"old %d\n" % i)
    os.replace(path + ".part", path)


def make_sources(folder, count):
    """The sources as a list file of path and name pairs, each ended by a zero byte."""
    os.makedirs(folder, exist_ok=True)
    pairs = []
    for i in range(count):
        path = os.path.join(folder, f"{i:05d}.txt")
        with open(path, "wb") as f:
            f.write(b"x")
        pairs += [path, f"new\\{i:05d}.txt"]
    listing = folder + ".list"
    with open(listing, "wb") as f:
        f.write(b"".join(p.encode() + b"\0" for p in pairs))
    return listing


def run(argv):
    """Wall time in seconds and peak resident size in MiB of one process."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_RDWR)
        for std in (0, 1):
            os.dup2(fd, std)
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench: {' '.join(argv)} failed ({os.waitstatus_to_exitcode(status)})")
    return elapsed, usage.ru_maxrss / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    os.makedirs(args.data, exist_ok=True)
    empty = os.path.join(args.data, "grow-empty.zip")
    with open(empty, "wb") as f:
        f.write(EMPTY)
    many = os.path.join(args.data, "grow-32000.zip")
    huge = os.path.join(args.data, "grow-300000.zip")
    make_archive(many, 32000)
    make_archive(huge, 300000)
    two_thousand = make_sources(os.path.join(args.scratch, "src2000"), 2000)
    one = make_sources(os.path.join(args.scratch, "src1"), 1)
    target = os.path.join(args.scratch, "target.zip")

    def add(archive, sources):
        def go():
            shutil.copyfile(archive, target)
            result = run([args.bench, "once", "export", "addto", target, sources, "6"])
            with zipfile.ZipFile(target) as z:
                expected = (0 if archive == empty else int(os.path.basename(archive)[5:-4])) + \
                    (2000 if sources == two_thousand else 1)
                if len(z.infolist()) != expected:
                    sys.exit(f"bench: {target} holds {len(z.infolist())} entries, not {expected}")
            return result
        return go

    contenders = [
        ("2,000 files into an empty archive", add(empty, two_thousand)),
        ("2,000 files into 32,000 entries", add(many, two_thousand)),
        ("list 300,000 entries", lambda: run([args.bench, "once", "export", "list", huge])),
        ("1 file into 300,000 entries", add(huge, one)),
    ]
    results = {name: [] for name, _ in contenders}
    for round_number in range(args.runs + 1):
        for name, go in contenders:
            measured = go()
            if round_number > 0:
                results[name].append(measured)

    print(f"{'':36} {'best s':>8} {'median s':>9} {'peak MiB':>9}")
    for name, _ in contenders:
        times = [t for t, _ in results[name]]
        peak = max(m for _, m in results[name])
        print(f"{name:36} {min(times):8.3f} {statistics.median(times):9.3f} {peak:9.1f}")
    a = min(t for t, _ in results[contenders[0][0]])
    b = min(t for t, _ in results[contenders[1][0]])
    print(f"into 32,000 over into empty (best): {b / a:.2f}x")
    shutil.rmtree(args.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

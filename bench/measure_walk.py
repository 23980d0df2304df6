#!/usr/bin/env python3
"""Times deleting one entry and renaming one entry, and prints the table.

Called by bench/run.sh walk once the driver is built and the listing
archives exist (large-300.zip: 300 stored entries of 1 MiB; many-65000.zip:
65,000 small entries). Contenders, each a whole process on the same archive
in a scratch folder (tmpfs where there is one, so that the disk is not what
is timed):

  cp            a plain copy of the archive: the speed limit of rewriting it
  core delete   the update engine's delete entries, source -> new file
  core rename   rename entries, source -> new file (a longer name)
  zip -d        Info-ZIP, in place on a fresh copy (the copy is not timed)
  7z d, 7z rn   7-Zip, likewise

The middle entry of each archive is deleted or renamed. Runs go round-robin
(one of each contender per round, after an unmeasured warm-up round); best
and median wall times are shown, and the throughput in archive bytes per
second, with the core's share of cp's throughput and its speed-up over each
peer, from the best times.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

ARCHIVES = ("large-300.zip", "many-65000.zip")


def timed(argv, prepare=None):
    if prepare:
        prepare()
    start = time.perf_counter()
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return elapsed


def check(path, count, present, absent):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
    if len(names) != count or (present and present not in names) or absent in names:
        sys.exit(f"bench: {path} does not hold the expected entries")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    for archive in ARCHIVES:
        source = os.path.join(args.scratch, archive)
        shutil.copyfile(os.path.join(args.data, archive), source)
        with zipfile.ZipFile(source) as z:
            names = z.namelist()
        name = names[len(names) // 2]
        new_name = "renamed/" + name
        size = os.path.getsize(source)
        out = os.path.join(args.scratch, "out.zip")
        victim = os.path.join(args.scratch, "victim.zip")

        def fresh():
            shutil.copyfile(source, victim)

        contenders = [
            ("cp", ["cp", source, out], None),
            ("core delete", [args.driver, "delete", source, out, name], None),
            ("core rename", [args.driver, "rename", source, out, name, new_name], None),
            ("zip -d", ["zip", "-q", "-d", victim, name], fresh),
            ("7z d", ["7z", "d", "-bd", victim, name], fresh),
            ("7z rn", ["7z", "rn", "-bd", victim, name, new_name], fresh),
        ]
        # The outputs must be right, or the times mean nothing.
        timed(contenders[1][1])
        check(out, len(names) - 1, None, name)
        timed(contenders[2][1])
        check(out, len(names), new_name, name)

        times = {c[0]: [] for c in contenders}
        for round_ in range(args.runs + 1):
            for label, argv, prepare in contenders:
                t = timed(argv, prepare)
                if round_ > 0:
                    times[label].append(t)
        best = {label: min(ts) for label, ts in times.items()}

        print(f"\n{archive}: {len(names)} entries, {size / 1e6:.1f} MB; {args.runs} runs; "
              f"entry {name!r}")
        print(f"{'contender':<13} {'best s':>8} {'median s':>9} {'MB/s':>8}  note")
        for label, ts in times.items():
            note = ""
            if label.startswith("core"):
                peers = [p for p in ("zip -d", "7z d") if label == "core delete"] or ["7z rn"]
                note = f"{best['cp'] / best[label]:.2f} of cp; " + ", ".join(
                    f"{best[p] / best[label]:.1f}x faster than {p}" for p in peers)
            print(f"{label:<13} {best[label]:>8.3f} {statistics.median(ts):>9.3f} "
                  f"{size / best[label] / 1e6:>8.0f}  {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

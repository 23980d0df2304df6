#!/usr/bin/env python3
"""Runs oxv_libs_bench natively and under wine on the text and binary corpora
and prints the comparison the choice of compression library rests on, and
the check that every level 1-9 compresses no worse than zlib's same level
by more than 1% (level 0 stores: nothing to compare).

Called by `bench/run.sh libs` once everything is built, the corpora exist and
a persistent wine server runs on the prefix. Each program runs pinned to one
core (taskset), the best of its RUNS passes per figure.
"""
import argparse
import os
import subprocess
import sys

from measure import wine_env

CORPORA = (("text-corpus.bin", "text"), ("binary-corpus.bin", "binary"))


def run(argv, env=None):
    out = subprocess.run(argv, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed ({out.returncode})\n{out.stderr}")
    results = {}
    for line in out.stdout.splitlines():
        lib, op, level, mbps, percent = line.split()
        results[(lib, op, int(level))] = (float(mbps), float(percent))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--windows", required=True)
    ap.add_argument("--wineprefix", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    args = ap.parse_args()
    pin = ["taskset", "-c", str(args.core)]
    figures = {}
    for name, kind in CORPORA:
        corpus = os.path.join(args.data, name)
        print(f"bench: {name} natively", file=sys.stderr)
        figures[("native", kind)] = run([*pin, args.native, corpus, str(args.runs)])
        print(f"bench: {name} under wine", file=sys.stderr)
        figures[("wine", kind)] = run([*pin, "wine", args.windows, "Z:" + corpus.replace("/", "\\"),
                                       str(args.runs)], env=wine_env(args.wineprefix))
    size = {kind: os.path.getsize(os.path.join(args.data, name)) / 1e6 for name, kind in CORPORA}
    print(f"Compression libraries, one core pinned (taskset -c {args.core}), best of {args.runs}; corpora "
          + ", ".join(f"{kind} {size[kind]:.1f} MB" for kind in size)
          + ". zlib is the one each build links (natively the system's, under wine Debian's mingw-w64 zlib); "
          "libdeflate 1.14 as the core compiles it. MB/s of input for CRC and deflate, of output for inflate.\n")
    print("| where | corpus | library | CRC-32, 16 KiB blocks | inflate + CRC | "
          + " | ".join(f"deflate L{n}" for n in range(1, 10)) + " |")
    print("|---|---|---|---:|---:|" + "---:|" * 9)
    for (where, kind), r in figures.items():
        for lib in ("zlib", "libdeflate"):
            cells = [f"{r[(lib, 'crc', 0)][0]:.0f}", f"{r[(lib, 'inflate+crc', 0)][0]:.0f}"]
            cells += [f"{r[(lib, 'deflate', n)][0]:.1f} ({r[(lib, 'deflate', n)][1]:.2f}%)" for n in range(1, 10)]
            print(f"| {where} | {kind} | {lib} | " + " | ".join(cells) + " |")
        print(f"| {where} | {kind} | memcpy + CRC | {r[('memcpy', 'copy+crc', 0)][0]:.0f} | |" + " |" * 9)
    print()
    ok = True
    print("| corpus | " + " | ".join(f"L{n}" for n in range(1, 10)) + " |")
    print("|---|" + "---:|" * 9)
    for _, kind in CORPORA:
        r = figures[("native", kind)]
        ratios = [r[("libdeflate", "deflate", n)][1] / r[("zlib", "deflate", n)][1] for n in range(1, 10)]
        ok = ok and all(x <= 1.01 for x in ratios)
        print(f"| {kind}: libdeflate size / zlib size | " + " | ".join(f"{x:.4f}" for x in ratios) + " |")
    print(f"\n- every level 1-9 within 1% of zlib's size at the same level: {'**met**' if ok else '**NOT met**'}")
    print("- level 0 stores: no library compresses; it costs what the memcpy + CRC rows show")


if __name__ == "__main__":
    main()

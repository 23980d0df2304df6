#!/usr/bin/env python3
"""Times every contender listing each benchmark archive and prints the tables.

Called by bench/run.sh once everything is built, the archives exist and a
persistent wine server runs on the prefix; see there for the command line.
Whole-process times are wall times of the command with its output thrown
away, taken round-robin (one run of each contender per round, after one
unmeasured warm-up round) so that load from elsewhere spreads over all of
them alike. Best and median are shown; ratios and targets use the best.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

PEERS = ("unzip -l", "7z l", "python3 zipfile")


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL="zh_CN.UTF-8", TZ="CST-8",
               WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
    env.pop("DISPLAY", None)
    return env


class Contender:
    def __init__(self, name, argv, env=None, stdout_path=None):
        self.name, self.argv, self.env, self.stdout_path = name, argv, env, stdout_path
        self.times, self.in_dll_ms = [], []

    def run_once(self, err):
        err.seek(0)
        err.truncate()
        out = open(self.stdout_path, "wb") if self.stdout_path else subprocess.DEVNULL
        start = time.perf_counter()
        p = subprocess.run(self.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=self.env)
        elapsed = time.perf_counter() - start
        if self.stdout_path:
            out.close()
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
        if p.returncode != 0:
            sys.exit(f"bench: {self.name} failed ({p.returncode}): {' '.join(self.argv)}\n{text}")
        m = re.search(r"open\+list\+close ([0-9.]+) ms", text)
        if m:
            self.in_dll_ms.append(float(m.group(1)))
        return elapsed


def check_listing(args, archive, expected):
    """The listings must be complete, or the times mean nothing."""
    out = subprocess.run(["wine", args.host, "list", archive, "--tsv"], stdin=subprocess.DEVNULL,
                         capture_output=True, env=wine_env(args.wineprefix), check=True).stdout
    lines = out.count(b"\n")
    if lines != expected:
        sys.exit(f"bench: the DLL listed {lines} entries of {archive}, not {expected}")


def native_in_process(args, archive, expected):
    out = subprocess.run([args.native, archive, str(args.inner_runs)], capture_output=True,
                         text=True, check=True).stdout
    fields = dict(kv.split("=", 1) for kv in out.split())
    if int(fields["entries"]) != expected:
        sys.exit(f"bench: the core listed {fields['entries']} entries of {archive}, not {expected}")
    return fields


def fmt_s(seconds):
    return f"{seconds:.4f} s" if seconds < 0.1 else f"{seconds:.3f} s"


def bench_archive(args, archive, expected):
    wenv = wine_env(args.wineprefix)
    contenders = [
        Contender("native core (whole process)", [args.native, archive, "1"]),
        Contender("DLL under wine (whole process)",
                  ["wine", args.host, "--time", "list", archive, "--tsv"], env=wenv),
        # The same with stdout a regular file: msvcrt leaves stdout unbuffered
        # when it is a character device such as /dev/null.
        Contender("DLL under wine (whole process, stdout to a file)",
                  ["wine", args.host, "list", archive, "--tsv"], env=wenv,
                  stdout_path=os.path.join(args.data, "listing.tsv")),
        Contender("wine start + DLL load only (`oxvhost info`)", ["wine", args.host, "info"], env=wenv),
        Contender("unzip -l", ["unzip", "-l", archive]),
        Contender("7z l", ["7z", "l", archive]),
        Contender("python3 zipfile",
                  ["python3", "-c", "import zipfile,sys; zipfile.ZipFile(sys.argv[1]).infolist()",
                   archive]),
    ]
    check_listing(args, archive, expected)
    inner = native_in_process(args, archive, expected)
    with tempfile.TemporaryFile() as err:
        for c in contenders:
            c.run_once(err)  # warm-up: page cache, wine's DLL mappings
        for c in contenders:
            c.in_dll_ms.clear()
        for _ in range(args.runs):
            for c in contenders:
                c.times.append(c.run_once(err))

    by_name = {c.name: c for c in contenders}
    best = {c.name: min(c.times) for c in contenders}
    fastest_peer = min(PEERS, key=lambda n: best[n])
    peer = best[fastest_peer]
    native_best = best["native core (whole process)"]
    wine_best = best["DLL under wine (whole process)"]
    core_ms = float(inner["best_ms"])
    dll_ms = min(by_name["DLL under wine (whole process)"].in_dll_ms)

    size = os.path.getsize(archive)
    print(f"### {os.path.basename(archive)}: {expected} entries, {size / 1e6:.1f} MB\n")
    print(f"| contender | best | median | ratio to fastest peer ({fastest_peer}) |")
    print("|---|---:|---:|---:|")
    print(f"| native core, in-process open+list+close (best of {args.inner_runs}; "
          f"open {float(inner['open_ms']):.2f} + list {float(inner['info_ms']):.2f} + "
          f"close {float(inner['close_ms']):.2f} ms) "
          f"| {core_ms / 1000:.4f} s | {float(inner['median_ms']) / 1000:.4f} s "
          f"| {core_ms / 1000 / peer:.3f} |")
    for c in contenders:
        print(f"| {c.name} | {fmt_s(best[c.name])} | {fmt_s(statistics.median(c.times))} "
              f"| {best[c.name] / peer:.3f} |")
        if c.in_dll_ms:
            print(f"| DLL under wine, in-DLL open+list+close (`--time`) "
                  f"| {min(c.in_dll_ms) / 1000:.4f} s | {statistics.median(c.in_dll_ms) / 1000:.4f} s "
                  f"| {min(c.in_dll_ms) / 1000 / peer:.3f} |")
    print()

    def verdict(ok):
        return "**met**" if ok else "**NOT met**"

    core_ok = peer >= 4 * core_ms / 1000
    process_ok = peer >= 4 * native_best
    print(f"- native core ≥ 4× faster than the fastest peer ({fastest_peer} {fmt_s(peer)}): "
          f"in-process open+list+close {peer / (core_ms / 1000):.1f}× — {verdict(core_ok)}; "
          f"whole process {peer / native_best:.1f}× — {verdict(process_ok)}")
    slower = [n for n in PEERS if wine_best >= best[n]]
    to_file = best["DLL under wine (whole process, stdout to a file)"]
    print(f"- DLL under wine faster than unzip, 7z and python: {fmt_s(wine_best)} vs "
          f"{', '.join(f'{n} {fmt_s(best[n])}' for n in PEERS)} — {verdict(not slower)}"
          + (f" (not faster than {', '.join(slower)}; wine's process start and DLL load alone "
             f"take {fmt_s(best['wine start + DLL load only (`oxvhost info`)'])}, the DLL's own "
             f"open+list+close {dll_ms:.1f} ms, the same listing with stdout to a file "
             f"{fmt_s(to_file)})" if slower else ""))
    print()
    return not slower and core_ok and process_ok


def wine_arguments(description, runs):
    """The arguments every benchmark of the DLL under wine takes: the host,
    its wine prefix, the fixtures' folder, a scratch folder and the number
    of runs; a benchmark adds its own to the parser returned."""
    ap = argparse.ArgumentParser(description=description)
    for flag in ("--host", "--wineprefix", "--data", "--scratch"):
        ap.add_argument(flag, required=True)
    ap.add_argument("--runs", type=int, default=runs)
    return ap


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--wineprefix", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--inner-runs", type=int, default=20)
    args = ap.parse_args()
    print(f"Listing times: whole-process wall times, best and median of {args.runs} runs, "
          f"output to /dev/null unless said otherwise; every contender runs with TZ=CST-8.\n")
    ok = True
    for name, expected in (("many-65000.zip", 65000), ("large-300.zip", 300)):
        ok = bench_archive(args, os.path.join(args.data, name), expected) and ok
    print("all targets met" if ok else "some targets not met")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times every contender extracting every entry of the extraction benchmark's
archives and prints a table per archive, the targets' verdicts and the
memory check.

Called by `bench/run.sh extract` once everything is built, the archives exist
and a persistent wine server runs on the prefix. Whole-process times are wall
times, taken round-robin after one unmeasured warm-up round, exactly as the
listing benchmark takes them (its Contender does the running); output folders
are emptied before every run, outside the time, so each run extracts into an
empty tree. In-process times are the best of the native program's own runs.
Every output is checked once: the files each contender wrote against the
archive's CRCs, the core's memory output by its --verify pass, the DLL's test
by its verdict lines.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile
import zlib

from measure import Contender, fmt_s, wine_env

CORPORA = (
    ("text-3000.zip", "text corpus (Deflate level 6)", "deflate"),
    ("pages-300.zip", "comic-like corpus (stored, incompressible)", "stored"),
)
SINGLE = "single-200m.zip"
# Factors of the raw limit of the library the core decodes with (libdeflate
# inflate + CRC-32, memcpy + CRC-32) that the core and the DLL must stay
# within, per corpus kind: at least 0.9 and 0.75 of its speed.
LIMIT_FACTOR = {"deflate": 1 / 0.9, "stored": 1 / 0.75}

PY_EXTRACT = "import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])"
PY_READ = ("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
           "for i in z.infolist():\n    i.is_dir() or z.read(i)")


class Extractor(Contender):
    """A contender that writes into `folder` (emptied before every run) or
    only into memory (`folder` None)."""

    def __init__(self, name, argv, folder=None, env=None, kind="peer", stdout_path=None, writes_files=None):
        super().__init__(name, argv, env=env, stdout_path=stdout_path)
        self.folder, self.kind = folder, kind
        self.writes_files = bool(folder) if writes_files is None else writes_files

    def run_once(self, err):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            os.makedirs(self.folder)
        return super().run_once(err)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def native_line(argv):
    out = subprocess.run(argv, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed ({out.returncode})\n{out.stderr}")
    return dict(kv.split("=", 1) for kv in out.stdout.split())


def check_files(name, folder, archive):
    """Every file entry is in `folder`, with its size and CRC."""
    with zipfile.ZipFile(archive) as zf:
        for info in zf.infolist():
            if info.is_dir():
                continue
            path = os.path.join(folder, *info.filename.split("/"))
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                sys.exit(f"bench: {name} left no {info.filename}: {e}")
            if len(data) != info.file_size or zlib.crc32(data) != info.CRC:
                sys.exit(f"bench: {name} wrote {info.filename} wrongly")


def check_test_output(path, expected):
    with open(path, "rb") as f:
        lines = f.read().splitlines()
    ok = sum(1 for line in lines if line.startswith(b"OK\t"))
    if ok != expected or len(lines) != expected:
        sys.exit(f"bench: the DLL's test said OK for {ok} of {expected} entries")


def max_rss_kib(argv):
    """Peak resident set of a whole process, from /usr/bin/time."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", *argv], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(report.read().split()[-1])


def bench_corpus(args, archive, title, kind, scratch):
    with zipfile.ZipFile(archive) as zf:
        files = [i for i in zf.infolist() if not i.is_dir()]
    entries = len(files)
    total = sum(i.file_size for i in files)
    wenv = wine_env(args.wineprefix)
    out_dir = lambda tag: os.path.join(scratch, tag)  # noqa: E731
    test_out = os.path.join(scratch, "test-output.txt")
    contenders = [
        Extractor("native core, memory (whole process)", [args.native, "memory", archive, "1"], kind="core"),
        Extractor("native core, files (whole process)",
                  [args.native, "files", archive, out_dir("native"), "1"], out_dir("native"), kind="core"),
        Extractor("DLL under wine, `extract -d` (files)",
                  ["wine", args.host, "extract", archive, "-d", windows_path(out_dir("dll"))],
                  out_dir("dll"), env=wenv, kind="dll"),
        Extractor("DLL under wine, `extract --memory -d` (memory, then files)",
                  ["wine", args.host, "extract", archive, "--memory", "-d", windows_path(out_dir("dllmem"))],
                  out_dir("dllmem"), env=wenv, kind="dll"),
        Extractor("DLL under wine, `test` (memory)", ["wine", args.host, "test", archive], env=wenv, kind="dll",
                  stdout_path=test_out),
        Extractor("wine start + DLL load only (`oxvhost info`)", ["wine", args.host, "info"], env=wenv,
                  kind="info"),
        Extractor("unzip -o -q -d", ["unzip", "-o", "-q", archive, "-d", out_dir("unzip")], out_dir("unzip")),
        Extractor("7z x -y -o", ["7z", "x", "-y", f"-o{out_dir('7z')}", archive], out_dir("7z")),
        Extractor("python3 zipfile extractall", ["python3", "-c", PY_EXTRACT, archive, out_dir("py")],
                  out_dir("py")),
        Extractor("python3 zipfile read() of every entry", ["python3", "-c", PY_READ, archive]),
    ]

    print(f"bench: {os.path.basename(archive)}: raw limit and the core in-process", file=sys.stderr)
    limit = native_line([args.native, "limits", archive, str(args.inner_runs)])
    memory = native_line([args.native, "memory", archive, str(args.inner_runs), "--verify"])
    shutil.rmtree(out_dir("native-in"), ignore_errors=True)
    os.makedirs(out_dir("native-in"))
    to_files = native_line([args.native, "files", archive, out_dir("native-in"), str(args.inner_runs),
                            "--verify"])
    shutil.rmtree(out_dir("native-in"), ignore_errors=True)
    for fields in (limit, memory, to_files):
        if int(fields["bytes"]) != total or int(fields["entries"]) != entries:
            sys.exit(f"bench: {fields['mode']} delivered {fields['bytes']} bytes in {fields['entries']} "
                     f"entries, not {total} in {entries}")

    print(f"bench: {os.path.basename(archive)}: {len(contenders)} whole-process contenders, "
          f"{args.runs} rounds", file=sys.stderr)
    with tempfile.TemporaryFile() as err:
        for c in contenders:
            c.run_once(err)  # warm-up, and the one run whose output is checked
            if c.folder:
                check_files(c.name, c.folder, archive)
        check_test_output(test_out, entries)
        for _ in range(args.runs):
            for c in contenders:
                c.times.append(c.run_once(err))
    for c in contenders:
        if c.folder:
            shutil.rmtree(c.folder, ignore_errors=True)

    best = {c.name: min(c.times) for c in contenders}
    peers = [c.name for c in contenders if c.kind == "peer"]
    fastest_peer = min(peers, key=lambda n: best[n])
    peer = best[fastest_peer]
    limit_s = float(limit["libdeflate_best_ms"]) / 1000
    limit_name = ("libdeflate inflate (one call per entry) + CRC-32" if kind == "deflate"
                  else "memcpy + libdeflate CRC-32, 16 KiB chunks")
    zlib_name = "zlib raw inflate + crc32" if kind == "deflate" else "memcpy + zlib crc32"

    rows = [(f"raw limit: {limit_name}, data in memory (in-process, best of {args.inner_runs})",
             limit_s, float(limit["libdeflate_median_ms"]) / 1000),
            (f"zlib's limit: {zlib_name}, 16 KiB chunks, data in memory (in-process, best of {args.inner_runs})",
             float(limit["best_ms"]) / 1000, float(limit["median_ms"]) / 1000),
            (f"reference: the limit's loops reading the archive (pread, 16 KiB) into an entry-sized buffer, "
             f"no headers (in-process, best of {args.inner_runs})",
             float(limit["file_pass_best_ms"]) / 1000, float(limit["file_pass_median_ms"]) / 1000),
            (f"native core, memory (in-process open+list+decode all+close, best of {args.inner_runs})",
             float(memory["best_ms"]) / 1000, float(memory["median_ms"]) / 1000),
            (f"native core, files (in-process, best of {args.inner_runs})",
             float(to_files["best_ms"]) / 1000, float(to_files["median_ms"]) / 1000)]
    rows += [(c.name, best[c.name], statistics.median(c.times)) for c in contenders]

    print(f"### {title}: {os.path.basename(archive)}, {entries} entries, {total / 1e6:.1f} MB uncompressed, "
          f"{os.path.getsize(archive) / 1e6:.1f} MB archive\n")
    print(f"| contender | best | median | MB/s | ratio to raw limit | ratio to fastest peer ({fastest_peer}) |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, b, m in rows:
        print(f"| {name} | {fmt_s(b)} | {fmt_s(m)} | {total / 1e6 / b:.0f} | {b / limit_s:.2f} | {b / peer:.3f} |")
    print()

    def verdict(ok):
        return "**met**" if ok else "**NOT met**"

    factor = LIMIT_FACTOR[kind]
    core_s = float(memory["best_ms"]) / 1000
    core_ok = core_s <= factor * limit_s
    print(f"- native core in-process (into memory) ≤ {factor:.2f} × raw limit ({limit_name} "
          f"{fmt_s(limit_s)}): {fmt_s(core_s)} = {core_s / limit_s:.3f} × — {verdict(core_ok)}")
    ok = core_ok
    by_name = {c.name: c for c in contenders}
    # The DLL under wine, less wine's start and the DLL's load, against the
    # same limit.
    start_s = best["wine start + DLL load only (`oxvhost info`)"]
    for c in contenders:
        if c.kind != "dll":
            continue
        own = best[c.name] - start_s
        within = own <= factor * limit_s
        print(f"- {c.name} less wine's start ({fmt_s(start_s)}): {fmt_s(own)} = {own / limit_s:.3f} × the raw "
              f"limit ({limit_s / own:.2f} of its speed; at most {factor:.2f} × wanted) — {verdict(within)}")
    file_peers = [n for n in peers if by_name[n].writes_files]
    fastest_file_peer = min(file_peers, key=lambda n: best[n])
    for c in contenders:
        if c.kind not in ("core", "dll"):
            continue
        slower = [n for n in peers if best[c.name] >= best[n]]
        line = (f"- {c.name} faster than every peer: {fmt_s(best[c.name])} vs fastest peer {fastest_peer} "
                f"{fmt_s(peer)} ({peer / best[c.name]:.2f}×) — {verdict(not slower)}"
                + (f" (not faster than {', '.join(slower)})" if slower else ""))
        if c.writes_files and fastest_file_peer != fastest_peer:
            # Like for like: the peers that also write every file.
            fp = best[fastest_file_peer]
            line += (f"; against the peers that write files, fastest {fastest_file_peer} {fmt_s(fp)}: "
                     f"{fp / best[c.name]:.2f}× — {'faster' if best[c.name] < fp else 'slower'}")
        print(line)
        ok = ok and not slower
    print()
    return ok


def memory_check(args, scratch):
    """The core's peak resident set must not grow with the entry: the
    300-page archive (largest entry 2 MB) against one 200 MiB entry."""
    print("### Memory: peak resident set of the native program (whole process, `/usr/bin/time -f %M`)\n")
    print("| archive | largest entry | files mode | memory mode | memory mode less its output buffer |")
    print("|---|---:|---:|---:|---:|")
    figures = {}
    for name in (CORPORA[1][0], SINGLE):
        archive = os.path.join(args.data, name)
        with zipfile.ZipFile(archive) as zf:
            largest = max(i.file_size for i in zf.infolist())
        folder = os.path.join(scratch, "rss")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        files_kib = max_rss_kib([args.native, "files", archive, folder, "1"])
        shutil.rmtree(folder, ignore_errors=True)
        memory_kib = max_rss_kib([args.native, "memory", archive, "1"])
        less_buffer = memory_kib - largest / 1024
        figures[name] = (files_kib, less_buffer)
        print(f"| {name} | {largest / 1e6:.1f} MB | {files_kib / 1024:.1f} MiB | {memory_kib / 1024:.1f} MiB "
              f"| {less_buffer / 1024:.1f} MiB |")
    print()
    small, big = figures[CORPORA[1][0]], figures[SINGLE]
    # Constant: within 1 MiB, whatever the entry's size (the 200 MiB entry
    # is 100 times the largest page).
    ok = big[0] - small[0] <= 1024 and big[1] - small[1] <= 1024
    print(f"- footprint constant in the entry size (within 1 MiB): files mode {small[0] / 1024:.1f} → "
          f"{big[0] / 1024:.1f} MiB, memory mode less its buffer {small[1] / 1024:.1f} → {big[1] / 1024:.1f} MiB "
          f"— {'**met**' if ok else '**NOT met**'}\n")
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--native", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--wineprefix", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--scratch", required=True, help="an empty folder for the outputs, tmpfs if possible")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--inner-runs", type=int, default=10)
    args = ap.parse_args()
    print(f"Extraction times: whole-process wall times, best and median of {args.runs} runs; in-process times "
          f"best and median of {args.inner_runs}; archives in the page cache, outputs in {args.scratch}. "
          f"MB/s is uncompressed output per second (10^6 bytes).\n")
    ok = True
    for name, title, kind in CORPORA:
        ok = bench_corpus(args, os.path.join(args.data, name), title, kind, args.scratch) and ok
    ok = memory_check(args, args.scratch) and ok
    print("all targets met" if ok else "some targets not met")


if __name__ == "__main__":
    main()

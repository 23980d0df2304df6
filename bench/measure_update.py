#!/usr/bin/env python3
"""Times the update operations through the exports and through the engine
alone, beside the DLL under wine and the peers, and prints the tables.

  measure_update.py --bench oxv_update_bench --host oxvhost.exe --wineprefix PREFIX
                    --data build/bench-data --scratch DIR [--runs N] [--wine-bench oxv_update_bench.exe]

Called by `bench/run.sh update` once the native bench program and the
Windows host are built, the benchmark archives exist and a persistent wine
server runs on the prefix. Everything happens in the scratch folder (tmpfs
when run.sh finds one), so the disk is not what is timed:
  add     the text corpus (the 3,000 files of text-3000.zip, about 90 MB) at
          level 6, and the comic-like corpus (the first 100 pages of
          pages-300.zip, about 110 MB of random bytes) at level 0, into a new
          archive; every contender is given the corpus's one top folder and
          walks it, the native programs get the list a host would build
  delete  one entry (the middle one) of large-300.zip, 300 stored entries of
          1 MiB, about 315 MB
  rename  the same entry to a longer name

Two kinds of rows. In-process (oxv_update_bench's timed modes): the engine
alone against the export path in one process, best and median of RUNS runs
taking turns; this is where the exports' own cost shows. With --wine-bench
(the same program built for Windows) the same rows under wine, where the
engine itself runs on the Windows build of the core and of zlib and on
wine's file calls. Whole process:
wall times of whole commands, round-robin after one unmeasured warm-up
round; the native engine and export path, the DLL under wine through the
reference host (`oxvhost add`, `delete`, `rename`; wine's start is timed
too, and shown alone as `oxvhost info`), zip, 7z and Python's zipfile, and
cp for delete and rename (rewriting the archive can go no faster). A
contender that changes the archive in place gets a fresh copy before every
run, outside the time; outputs are removed before every run, outside it.
Every contender's result is checked once before the times are taken.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

from measure import fmt_s, wine_env
from measure_add import unpack
from measure_extract import windows_path

COMIC_PAGES = 100
TARGET = 0.05  # the export path may cost at most this much over the engine alone
WALK_ARCHIVE = "large-300.zip"

PY_ADD = r"""
import sys, zipfile
out, level = sys.argv[1], int(sys.argv[2])
fields = sys.stdin.buffer.read().split(b"\0")
method = zipfile.ZIP_DEFLATED if level else zipfile.ZIP_STORED
with zipfile.ZipFile(out, "w", method, compresslevel=level or None, allowZip64=False) as z:
    for path, name in zip(fields[0::2], fields[1::2]):
        z.write(path.decode(), name.decode().replace("\\", "/"))
"""

# zipfile cannot delete or rename in place: the way to do either is to
# rewrite the archive, entry by entry, as the other tools do inside.
PY_REWRITE = r"""
import sys, zipfile
source, out, name, new_name = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
with zipfile.ZipFile(source) as a, zipfile.ZipFile(out, "w", allowZip64=False) as b:
    for info in a.infolist():
        if info.filename == name:
            if not new_name:
                continue
            data = a.read(info)
            info.filename = new_name
            b.writestr(info, data)
        else:
            b.writestr(info, a.read(info))
"""


class Run:
    """One contender: a command, with what must happen before each run
    outside the time (remove the output, copy a fresh archive)."""

    def __init__(self, name, argv, cwd=None, env=None, stdin=b"", prepare=None, output=None):
        self.name, self.argv, self.cwd, self.env = name, argv, cwd, env
        self.stdin, self.prepare, self.output = stdin, prepare, output
        self.times = []

    def once(self, scratch):
        for attempt in range(3):
            if self.output and os.path.exists(self.output):
                os.remove(self.output)
            if self.prepare:
                self.prepare()
            with open(os.path.join(scratch, "stdout"), "wb") as out, tempfile.TemporaryFile() as err:
                start = time.perf_counter()
                p = subprocess.run(self.argv, input=self.stdin, stdout=out, stderr=err, cwd=self.cwd, env=self.env)
                elapsed = time.perf_counter() - start
                err.seek(0)
                text = err.read().decode("utf-8", "replace")
            # wine now and then asserts in ld.so as a process exits.
            if p.returncode == 127 and self.argv[0] == "wine" and attempt < 2:
                continue
            if p.returncode != 0:
                sys.exit(f"bench: {self.name} failed ({p.returncode}): {' '.join(self.argv[:8])} ...\n{text[-2000:]}")
            return elapsed
        raise AssertionError("unreachable")


def round_robin(contenders, runs, scratch, check):
    for c in contenders:
        c.once(scratch)  # warm-up: page cache, wine's DLL mappings
        check(c)
    for _ in range(runs):
        for c in contenders:
            c.times.append(c.once(scratch))


def host_sources(root, top):
    """The sources as the reference host collects a folder given to it: the
    folder, then each child in byte order of its name, folders followed by
    what is below them; entry names with backslashes."""
    paths, names = [], []

    def walk(path, name):
        paths.append(path)
        names.append(name)
        if os.path.isdir(path):
            for child in sorted(os.listdir(path)):
                walk(os.path.join(path, child), name + "\\" + child)

    walk(os.path.join(root, top), top)
    return paths, names


def inner(program, *args, env=None):
    argv = [*program, *map(str, args)]
    for attempt in range(3):
        out = subprocess.run(argv, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
        if out.returncode == 127 and program[0] == "wine" and attempt < 2:
            continue  # wine's occasional assertion at exit
        if out.returncode != 0:
            sys.exit(f"bench: {' '.join(argv)} failed ({out.returncode})\n{out.stderr}")
        return {k: float(v) for k, v in (kv.split("=", 1) for kv in out.stdout.split())}


def print_inner(results, export_label, call_label, bench_cmd):
    """The in-process table, one pair of columns per build (native, and
    under wine when there), and the verdict on the target."""
    s = lambda ms: fmt_s(ms / 1000)  # noqa: E731
    rows = [("engine alone", "engine"), ("engine, then moved over the archive", "replace"),
            (f"export path: {export_label}", "export"), (f"of which {call_label}", "call")]
    if "list_best_ms" in results[0][1]:
        rows.append(("of which the host's listing before it", "list"))
    runs = int(results[0][1]["runs"])
    print(f"In-process, {runs} runs of each path taking turns (`{bench_cmd}`):\n")
    print("| path | " + " | ".join(f"{b} best | {b} median | over engine alone (best / median)"
                                    for b, _ in results) + " |")
    print("|---|" + "---:|---:|---:|" * len(results))
    for label, key in rows:
        cells = []
        for _, f in results:
            best, median = f[f"{key}_best_ms"], f[f"{key}_median_ms"]
            over = ""
            if key in ("replace", "export", "call"):
                over = (f"{100 * (best / f['engine_best_ms'] - 1):+.1f} % / "
                        f"{100 * (median / f['engine_median_ms'] - 1):+.1f} %")
            cells.append(f"{s(best)} | {s(median)} | {over}")
        print(f"| {label} | " + " | ".join(cells) + " |")
    print()
    for build, f in results:
        ok = f["overhead_best"] < 100 * TARGET and f["overhead_median"] < 100 * TARGET
        print(f"- {build}: export path {f['overhead_best']:+.1f} % (best) / {f['overhead_median']:+.1f} % (median) "
              f"over the engine alone — target < {100 * TARGET:.0f} % {'met' if ok else '**missed**'}; "
              f"over the engine with the same move {f['replace_overhead_best']:+.1f} % / "
              f"{f['replace_overhead_median']:+.1f} %; removing a file of the archive's size takes "
              f"{f['unlink_ms']:.1f} ms")
    print()


def inner_both(args, *op):
    """The in-process results natively and, with a Windows build of the
    program, under wine on the same files."""
    results = [("native", inner([args.bench], *op))]
    if args.wine_bench:
        wop = [windows_path(a) if isinstance(a, str) and a.startswith(args.scratch) else a for a in op]
        if op[0] == "add":
            wop[1] = windows_path(op[1] + ".win")
        results.append(("under wine", inner(["wine", args.wine_bench], *wop, env=wine_env(args.wineprefix))))
    return results


def print_whole(contenders, volume, reference):
    ref = min(reference.times)
    print("Whole processes:\n")
    print(f"| contender | best | median | MB/s | best vs {reference.name} |")
    print("|---|---:|---:|---:|---:|")
    for c in contenders:
        best = min(c.times)
        # wine's start alone moves no data: no throughput for it.
        rate = "" if c.name.startswith("wine start") else f"{volume / 1e6 / best:.0f}"
        print(f"| {c.name} | {fmt_s(best)} | {fmt_s(statistics.median(c.times))} | {rate} | {best / ref:.2f} |")
    print()


def bench_add(args, corpus, root, top, level):
    paths, names = host_sources(root, top)
    files = [n for p, n in zip(paths, names) if not os.path.isdir(p)]
    volume = sum(os.path.getsize(p) for p in paths if not os.path.isdir(p))
    listing = b"".join(s.encode() + b"\0" for pair in zip(paths, names) for s in pair)
    list_file = os.path.join(args.scratch, f"{top}.list")
    with open(list_file, "wb") as f:
        f.write(listing)
    # The same list for the Windows build, its paths as wine names them.
    with open(list_file + ".win", "wb") as f:
        f.write(b"".join(s.encode() + b"\0" for pair in zip(map(windows_path, paths), names) for s in pair))
    work = os.path.join(args.scratch, "work")
    os.makedirs(work, exist_ok=True)

    print(f"\n## Adding the {corpus} at level {level}: {len(files)} files and {len(paths) - len(files)} "
          f"folders, {volume / 1e6:.1f} MB, to a new archive\n")
    cmd = f"oxv_update_bench add {top}.list DIR {level} {args.runs}"
    print_inner(inner_both(args, "add", list_file, work, level, args.runs),
                "OXV_CreateArchive + OXV_AddFiles + OXV_CloseArchive", "OXV_AddFiles", cmd)

    if level != 0:
        cores = cores_table(args, list_file, work, level, volume)
    out = lambda tag: os.path.join(work, f"{tag}.zip")  # noqa: E731
    wenv = wine_env(args.wineprefix)
    seven = 5 if level else 0
    contenders = [
        Run("native engine alone", [args.bench, "once", "engine", "add", list_file, out("engine"), str(level)],
            output=out("engine")),
        Run("native export path", [args.bench, "once", "export", "add", list_file, out("export"), str(level)],
            output=out("export")),
        Run(f"DLL under wine: `oxvhost add {top} --level {level}`",
            ["wine", args.host, "add", windows_path(out("dll")), top, "--level", str(level)], cwd=root, env=wenv,
            output=out("dll")),
        Run("wine start + DLL load only (`oxvhost info`)", ["wine", args.host, "info"], env=wenv),
        Run(f"zip -r -{level}", ["zip", "-q", "-r", f"-{level}", out("zip"), top], cwd=root, output=out("zip")),
        Run(f"7z a -tzip -mx={seven}", ["7z", "a", "-tzip", f"-mx={seven}", "-bd", "-bso0", out("7z"), top],
            cwd=root, output=out("7z")),
        Run(f"python3 zipfile (level {level})", [sys.executable, "-c", PY_ADD, out("py"), str(level)],
            stdin=listing, output=out("py")),
    ]
    wanted = {n.replace("\\", "/") for n in files}

    def check(c):
        if not c.output:
            return
        with zipfile.ZipFile(c.output) as z:
            got = {i.filename for i in z.infolist() if not i.is_dir()}
            if got != wanted or z.testzip() is not None:
                sys.exit(f"bench: {c.name} wrote an archive without the corpus's files, or one that does not test")
            for name in sorted(wanted)[:: max(1, len(wanted) // 20)]:
                with open(os.path.join(root, name), "rb") as f:
                    if z.read(name) != f.read():
                        sys.exit(f"bench: {c.name} stored {name} wrongly")

    round_robin(contenders, args.runs, args.scratch, check)
    print_whole(contenders, volume, contenders[0])
    sizes = ", ".join(f"{c.name.split(':')[0]} {os.path.getsize(c.output):,}" for c in contenders if c.output)
    print(f"archive sizes: {sizes}\n")
    if level != 0:
        print_cores_verdict(cores, contenders, volume)


def cores_table(args, list_file, work, level, volume):
    """The add on one core and on all, in process, beside the compression
    library's own speed on one core (every file read whole into memory,
    its CRC and one whole-buffer Deflate): natively and under wine."""
    builds = [("native", [args.bench], list_file, work, None)]
    if args.wine_bench:
        builds.append(("under wine", ["wine", args.wine_bench], windows_path(list_file + ".win"), windows_path(work),
                       wine_env(args.wineprefix)))
    rows = {}
    for build, program, listing, folder, env in builds:
        env = dict(env or os.environ)
        raw = inner(program, "raw", listing, level, args.runs, env=env)
        one = inner(program, "add", listing, folder, level, args.runs, env={**env, "OXV_THREADS": "1"})
        env.pop("OXV_THREADS", None)
        every = inner(program, "add", listing, folder, level, args.runs, env=env)
        rows[build] = (raw, one, every)
    rate = lambda ms: f"{volume / 1e6 / (ms / 1000):.0f}"  # noqa: E731
    print(f"One core and every core ({os.cpu_count()}), in process (`oxv_update_bench raw|add`, "
          f"OXV_THREADS=1 for one core):\n")
    print("| build | library alone, one core | engine, one core | vs library | engine, every core | "
          "vs one core |")
    print("|---|---:|---:|---:|---:|---:|")
    for build, (raw, one, every) in rows.items():
        r, o, e = raw["raw_best_ms"], one["engine_best_ms"], every["engine_best_ms"]
        print(f"| {build} | {fmt_s(r / 1000)} ({rate(r)} MB/s) | {fmt_s(o / 1000)} ({rate(o)} MB/s) | "
              f"{r / o:.2f} | {fmt_s(e / 1000)} ({rate(e)} MB/s) | {o / e:.1f}x |")
    print()
    return rows


def print_cores_verdict(cores, contenders, volume):
    """The targets: one core at 0.95 of the library alone (in process,
    under wine where the DLL runs), the DLL on every core at twice 7z on
    every core (whole processes), the size within 1 % of zlib's level 6
    (Python's zipfile writes with zlib)."""
    build = "under wine" if "under wine" in cores else "native"
    raw, one, every = cores[build]
    seven = next(c for c in contenders if c.name.startswith("7z"))
    py = next(c for c in contenders if c.name.startswith("python3"))
    ours = contenders[0]
    dll = next(c for c in contenders if c.name.startswith("DLL"))
    one_ratio = raw["raw_best_ms"] / one["engine_best_ms"]
    seven_ratio = min(seven.times) / min(dll.times)
    size_ratio = os.path.getsize(ours.output) / os.path.getsize(py.output)
    verdict = lambda ok: "met" if ok else "**missed**"  # noqa: E731
    print(f"- {build}: one core {one_ratio:.2f} of the library alone — target 0.95 {verdict(one_ratio >= 0.95)}")
    print(f"- every core: the DLL under wine (whole process) {seven_ratio:.2f}x as fast as `{seven.name}` "
          f"— target 2x {verdict(seven_ratio >= 2)}; in process {every['engine_best_ms'] / 1000:.3f} s")
    print(f"- archive size {size_ratio:.4f} of zlib level 6's (zipfile) — target within 1 % "
          f"{verdict(size_ratio <= 1.01)}\n")


def bench_walk(args, rename):
    source = os.path.join(args.scratch, WALK_ARCHIVE)
    with zipfile.ZipFile(source) as z:
        names = z.namelist()
    name = names[len(names) // 2]
    new_name = "renamed/" + name
    listed, new_listed = name.replace("/", "\\"), new_name.replace("/", "\\")
    size = os.path.getsize(source)
    work = os.path.join(args.scratch, "work")
    os.makedirs(work, exist_ok=True)
    out, victim = os.path.join(work, "out.zip"), os.path.join(work, "victim.zip")
    verb = "Renaming" if rename else "Deleting"
    print(f"\n## {verb} one entry of {WALK_ARCHIVE}: {len(names)} entries, {size / 1e6:.1f} MB; "
          f"entry {name!r}{' to ' + repr(new_name) if rename else ''}\n")

    op = "rename" if rename else "delete"
    pair = [listed, new_listed] if rename else [listed]
    call = "OXV_RenameFiles" if rename else "OXV_DeleteFiles"
    cmd = f"oxv_update_bench {op} {WALK_ARCHIVE} DIR {args.runs} {' '.join(repr(n) for n in pair)}"
    print_inner(inner_both(args, op, source, work, args.runs, *pair),
                f"OXV_OpenArchive + OXV_GetArchiveInfo + {call} + OXV_CloseArchive", call, cmd)

    def fresh():
        shutil.copyfile(source, victim)

    wenv = wine_env(args.wineprefix)
    contenders = [
        Run("cp (rewriting can go no faster)", ["cp", source, out], output=out),
        Run("native engine alone", [args.bench, "once", "engine", op, source, out, *pair], output=out),
        Run("native export path", [args.bench, "once", "export", op, victim, *pair], prepare=fresh),
        Run(f"DLL under wine: `oxvhost {op}`", ["wine", args.host, op, windows_path(victim), *pair], env=wenv,
            prepare=fresh),
        Run("wine start + DLL load only (`oxvhost info`)", ["wine", args.host, "info"], env=wenv),
    ]
    if rename:
        notes = f"@ {name}\n@={new_name}\n@ (comment above this line)\n@ (zip file comment below this line)\n"
        contenders += [
            Run("zipnote -w (Info-ZIP's rename)", ["zipnote", "-w", victim], stdin=notes.encode(), prepare=fresh),
            Run("7z rn", ["7z", "rn", "-bd", "-bso0", victim, name, new_name], prepare=fresh),
        ]
    else:
        contenders += [
            Run("zip -d", ["zip", "-q", "-d", victim, name], prepare=fresh),
            Run("7z d", ["7z", "d", "-bd", "-bso0", victim, name], prepare=fresh),
        ]
    contenders.append(Run("python3 zipfile (rewrite)", [sys.executable, "-c", PY_REWRITE, source, out, name,
                                                        new_name if rename else ""], output=out))

    expected = [new_name if n == name else n for n in names] if rename else [n for n in names if n != name]

    def check(c):
        if c.name.startswith(("cp", "wine start")):
            return
        result = c.output or victim
        with zipfile.ZipFile(result) as z:
            got = z.namelist()
            if sorted(got) != sorted(expected) or z.testzip() is not None:
                sys.exit(f"bench: {c.name} left {result} without the expected entries, or it does not test")

    round_robin(contenders, args.runs, args.scratch, check)
    print_whole(contenders, size, contenders[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--wineprefix", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--wine-bench", help="oxv_update_bench built for Windows, for in-process rows under wine")
    args = ap.parse_args()
    text_root = os.path.join(args.scratch, "text")
    comic_root = os.path.join(args.scratch, "comic")
    unpack(os.path.join(args.data, "text-3000.zip"), text_root)
    unpack(os.path.join(args.data, "pages-300.zip"), comic_root, COMIC_PAGES)
    shutil.copyfile(os.path.join(args.data, WALK_ARCHIVE), os.path.join(args.scratch, WALK_ARCHIVE))
    print(f"# Updates through the exports and through the engine alone ({args.runs} runs each)")
    bench_add(args, "text corpus", text_root, "text", 6)
    bench_add(args, "comic-like corpus", comic_root, "comic", 0)
    bench_walk(args, rename=False)
    bench_walk(args, rename=True)


if __name__ == "__main__":
    main()

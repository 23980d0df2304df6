#!/usr/bin/env python3
"""Times every contender making a new archive of a folder of files and prints
a table per corpus and level, with the sizes they wrote.

  measure_add.py --maker oxv_add_bench --data build/bench-data --scratch DIR [--runs N]

Called by `bench/run.sh add` once the native build and the extraction
benchmark's archives exist. The sources are unpacked once into the scratch
folder (tmpfs when run.sh finds one), so the disk is not what is timed:
  text   the 3,000 files of text-3000.zip (about 90 MB, compresses about 4:1)
  comic  the first 100 pages of pages-300.zip (about 110 MB of random bytes,
         compressing no better than JPEG pages)
Contenders: the native core (the peer check's maker, built as oxv_add_bench),
`zip -r`, `7z a -tzip` (-mx=5 for Deflate, -mx=0 to store; 7z compresses
several files at once on several cores), Python's zipfile, and the raw limit:
one Python process reading every file in 64 KiB blocks through crc32 and a
raw zlib deflate stream at the same level (for level 0 without it) and
written to one file, the work of a zlib-based writer without its headers. Wall
times of whole processes, round-robin after one unmeasured warm-up round; the
output is removed before every run, outside the time.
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

from measure import Contender, fmt_s

COMIC_PAGES = 100
# The core must stay within this factor of the raw zlib limit.
LIMIT_FACTOR = 1.05

RAW_LIMIT = r"""
import sys, zlib
level, out = int(sys.argv[1]), open(sys.argv[2], "wb")
total_in = total_out = 0
for path in sys.stdin.read().split("\0"):
    if not path:
        continue
    crc = 0
    z = zlib.compressobj(level, zlib.DEFLATED, -15, 8) if level else None
    with open(path, "rb") as f:
        while True:
            block = f.read(65536)
            if not block:
                break
            total_in += len(block)
            crc = zlib.crc32(block, crc)
            data = z.compress(block) if z else block
            total_out += len(data)
            out.write(data)
    if z:
        data = z.flush()
        total_out += len(data)
        out.write(data)
print(total_in, total_out)
"""

PY_ZIP = r"""
import os, sys, zipfile
out, level, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
method = zipfile.ZIP_DEFLATED if level else zipfile.ZIP_STORED
with zipfile.ZipFile(out, "w", method, compresslevel=level or None, allowZip64=False) as z:
    for name in sys.stdin.read().split("\0"):
        if name:
            z.write(os.path.join(root, name), name)
"""


class Maker(Contender):
    """A contender that writes `output` (removed before every run), with the
    file list on standard input where it takes one."""

    def __init__(self, name, argv, output, cwd=None, stdin_bytes=None):
        super().__init__(name, argv)
        self.output, self.cwd, self.stdin_bytes = output, cwd, stdin_bytes

    def run_once(self, err):
        if os.path.exists(self.output):
            os.remove(self.output)
        start = time.perf_counter()
        p = subprocess.run(self.argv, input=self.stdin_bytes or b"", stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, cwd=self.cwd)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit(f"bench: {self.name} failed ({p.returncode}): {' '.join(self.argv[:6])} ...\n"
                     f"{p.stderr.decode('utf-8', 'replace')[:2000]}")
        return elapsed


def unpack(archive, folder, limit=None):
    """Unpacks the archive's files (the first `limit` of them) into `folder`
    once; returns the relative names in archive order."""
    with zipfile.ZipFile(archive) as zf:
        infos = [i for i in zf.infolist() if not i.is_dir()][:limit]
        if not os.path.isdir(folder):
            partial = folder + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            for info in infos:
                zf.extract(info, partial)
            os.replace(partial, folder)
    return [i.filename for i in infos]


def check_archive(name, path, names, root):
    """Every file is in the archive with its bytes, or the time means nothing."""
    with zipfile.ZipFile(path) as zf:
        got = {i.filename for i in zf.infolist() if not i.is_dir()}
        missing = set(names) - got
        if missing:
            sys.exit(f"bench: {name} left out {len(missing)} files, {sorted(missing)[:3]}")
        if zf.testzip() is not None:
            sys.exit(f"bench: {name} wrote an archive that does not test")
        for n in names[:: max(1, len(names) // 20)]:
            with open(os.path.join(root, n), "rb") as f:
                if zf.read(n) != f.read():
                    sys.exit(f"bench: {name} stored {n} wrongly")


def bench(args, corpus, root, names, level):
    out = os.path.join(args.scratch, "out")
    os.makedirs(out, exist_ok=True)
    paths = [os.path.join(root, n) for n in names]
    listing = "\0".join(names).encode()
    path_listing = "\0".join(paths).encode()
    core_argv = [args.maker, os.path.join(out, "core.zip"), str(level), "-"]
    for p, n in zip(paths, names):
        core_argv += [p, n]
    seven_level = 5 if level else 0
    contenders = [
        Maker("native core (whole process)", core_argv, os.path.join(out, "core.zip")),
        Maker(f"zip -r -{level}", ["zip", "-q", "-r", f"-{level}", os.path.join(out, "zip.zip"), "."],
              os.path.join(out, "zip.zip"), cwd=root),
        Maker(f"7z a -tzip -mx={seven_level}",
              ["7z", "a", "-tzip", f"-mx={seven_level}", "-bd", "-bso0", os.path.join(out, "7z.zip"), "."],
              os.path.join(out, "7z.zip"), cwd=root),
        Maker(f"python3 zipfile (level {level})",
              [sys.executable, "-c", PY_ZIP, os.path.join(out, "py.zip"), str(level), root],
              os.path.join(out, "py.zip"), stdin_bytes=listing),
    ]
    raw_output = os.path.join(out, "raw.bin")
    raw = Maker(f"raw limit: read + crc32{' + zlib deflate' if level else ''} + write (level {level})",
                [sys.executable, "-c", RAW_LIMIT, str(level), raw_output], raw_output, stdin_bytes=path_listing)
    contenders.append(raw)
    raw_in, raw_out = map(int, subprocess.run([sys.executable, "-c", RAW_LIMIT, str(level), raw_output],
                                              input=path_listing, capture_output=True, check=True).stdout.split())

    with tempfile.TemporaryFile() as err:
        for c in contenders:
            c.run_once(err)  # warm-up, and the archive to check
            if c is not raw:
                check_archive(c.name, c.output, names, root)
        for _ in range(args.runs):
            for c in contenders:
                c.times.append(c.run_once(err))

    print(f"\n## {corpus}, level {level}: {len(names)} files, {raw_in / 1e6:.1f} MB\n")
    print("| contender | median | best | MB/s | archive size | vs raw limit |")
    print("|---|---:|---:|---:|---:|---:|")
    limit = statistics.median(raw.times)
    for c in contenders:
        med = statistics.median(c.times)
        size = f"{os.path.getsize(c.output):,}" if c is not raw else f"{raw_out:,} (data only)"
        print(f"| {c.name} | {fmt_s(med)} | {fmt_s(min(c.times))} | {raw_in / 1e6 / med:.0f} | {size} | "
              f"{med / limit:.2f} |")
    core = contenders[0]
    core_med = statistics.median(core.times)
    with zipfile.ZipFile(core.output) as zf:
        core_data = sum(i.compress_size for i in zf.infolist())
    want = raw_out
    verdict = "met" if core_med <= limit * LIMIT_FACTOR else "missed"
    print(f"\ntarget (core within {LIMIT_FACTOR:.2f} of the raw limit): {verdict}, "
          f"{core_med / limit:.3f}; core's entry data {core_data:,} bytes against the limit's {want:,}"
          f" ({'same' if core_data == want else 'different'})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maker", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    text_root = os.path.join(args.scratch, "text")
    comic_root = os.path.join(args.scratch, "comic")
    text = unpack(os.path.join(args.data, "text-3000.zip"), text_root)
    comic = unpack(os.path.join(args.data, "pages-300.zip"), comic_root, COMIC_PAGES)
    print(f"# Adding files to a new archive ({args.runs} runs each, whole processes)")
    bench(args, "text corpus", text_root, text, 6)
    bench(args, "comic-like corpus", comic_root, comic, 0)
    bench(args, "comic-like corpus", comic_root, comic, 6)


if __name__ == "__main__":
    main()

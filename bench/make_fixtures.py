#!/usr/bin/env python3
"""Writes the benchmarks' archives into a folder, each only if missing.

  make_fixtures.py FOLDER [listing|extract]     (default: listing)

The listing benchmark's:
  many-65000.zip  65,000 small pages, comics/volNNNN/page-NNNN.jpg, a third
                  of them deflated, the rest stored, dates spread out
  large-300.zip   300 stored entries of 1 MiB each (about 300 MB), written
                  from one repeated buffer so that generation stays quick
The extraction benchmark's:
  text-3000.zip   3,000 text files (about 90 MB) deflated at level 6; each is
                  a patchwork of slices of the text files found on this
                  machine (/usr/include, /usr/share/doc, the licences), so
                  that it compresses like real text (about 4:1)
  pages-300.zip   300 stored pages of 200 KB to 2 MB of random bytes (about
                  330 MB), compressing no better than JPEG data
  single-200m.zip one stored entry of 200 MiB, for the memory check: the
                  extraction's footprint must not grow with the entry

The compression libraries' corpora (bench/run.sh libs):
  text-corpus.bin    24 MB of the machine's text files (as text-3000.zip's pool)
  binary-corpus.bin  24 MB of the machine's programs and shared libraries
                     (ELF files below /usr/lib and /usr/bin), in a fixed order

Each file is written under a temporary name and renamed when complete, so an
interrupted run never leaves a half archive that a later run would reuse.
"""
import math
import os
import random
import sys
import zipfile

MANY_VOLUMES, MANY_PAGES = 130, 500      # 65,000 entries
LARGE_COUNT, LARGE_SIZE = 300, 1 << 20


TEXT_COUNT, TEXT_MIN, TEXT_MAX = 3000, 1 << 10, 150 << 10   # log-uniform sizes
TEXT_POOL = 24 << 20
TEXT_ROOTS = ("/usr/share/common-licenses", "/usr/include", "/usr/share/doc")
PAGES_COUNT, PAGES_MIN, PAGES_MAX = 300, 200_000, 2_000_000
SINGLE_SIZE = 200 << 20


def write_atomically(path, fill, **options):
    if os.path.exists(path):
        return False
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", allowZip64=False, **options) as zf:
        fill(zf)
    os.replace(partial, path)
    return True


def fill_many(zf):
    rng = random.Random(65000)
    # A few kilobytes of text-like bytes, so deflate has something to do;
    # each page is a slice of it.
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(200)]
    pool = b" ".join(rng.choice(words) for _ in range(1500))
    n = 0
    for vol in range(1, MANY_VOLUMES + 1):
        for page in range(1, MANY_PAGES + 1):
            info = zipfile.ZipInfo(f"comics/vol{vol:04d}/page-{page:04d}.jpg",
                                   date_time=(2000 + vol % 24, 1 + page % 12, 1 + page % 28,
                                              page % 24, page % 60, (page % 30) * 2))
            info.compress_type = zipfile.ZIP_DEFLATED if n % 3 == 0 else zipfile.ZIP_STORED
            info.external_attr = 0o644 << 16
            start = (n * 97) % 4000
            zf.writestr(info, pool[start:start + 200 + (n * 37) % 1800])
            n += 1


def fill_large(zf):
    block = random.Random(300).randbytes(LARGE_SIZE)
    for i in range(1, LARGE_COUNT + 1):
        info = zipfile.ZipInfo(f"comics/hires/scan-{i:04d}.png", date_time=(2021, 6, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_STORED
        info.external_attr = 0o644 << 16
        zf.writestr(info, block)


def text_pool():
    """Up to TEXT_POOL bytes of the machine's plain-text files, in a fixed
    order, each kept only if it looks like text (no NUL, mostly printable)."""
    parts, total = [], 0
    for root in TEXT_ROOTS:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".gz", ".bz2", ".xz", ".zst")):
                    continue
                path = os.path.join(folder, name)
                try:
                    if not os.path.isfile(path) or os.path.islink(path):
                        continue
                    with open(path, "rb") as f:
                        data = f.read(256 << 10)
                except OSError:
                    continue
                if len(data) < 256 or b"\0" in data:
                    continue
                printable = sum(1 for b in data[:4096] if 32 <= b < 127 or b in (9, 10, 13))
                if printable < 0.95 * min(len(data), 4096):
                    continue
                parts.append(data)
                total += len(data)
                if total >= TEXT_POOL:
                    return b"".join(parts)
    if total < 1 << 20:
        sys.exit("make_fixtures: not enough text on this machine for text-3000.zip")
    return b"".join(parts)


def fill_text(zf):
    rng = random.Random(3000)
    pool = text_pool()
    last = len(pool) - 16384
    for i in range(TEXT_COUNT):
        size = int(math.exp(rng.uniform(math.log(TEXT_MIN), math.log(TEXT_MAX))))
        # Slices of 0.5 to 8 KB from anywhere in the pool, each starting at a
        # line, so that no two files are alike and deflate finds only the
        # repeats that real text has.
        pieces, have = [], 0
        while have < size:
            start = pool.find(b"\n", rng.randrange(last)) + 1
            piece = pool[start:start + min(rng.randint(512, 8192), size - have)]
            pieces.append(piece)
            have += len(piece)
        info = zipfile.ZipInfo(f"text/part{i // 100:02d}/doc-{i:04d}.txt",
                               date_time=(2010 + i % 14, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        zf.writestr(info, b"".join(pieces), compresslevel=6)


def fill_pages(zf):
    rng = random.Random(300300)
    for i in range(PAGES_COUNT):
        info = zipfile.ZipInfo(f"comic/vol{i // 50 + 1:02d}/page-{i:03d}.jpg", date_time=(2022, 3, 1, 9, 0, 0))
        info.compress_type = zipfile.ZIP_STORED
        info.external_attr = 0o644 << 16
        zf.writestr(info, rng.randbytes(rng.randint(PAGES_MIN, PAGES_MAX)))


def fill_single(zf):
    block = random.Random(200).randbytes(1 << 20)
    info = zipfile.ZipInfo("scan/poster-200m.png", date_time=(2022, 3, 1, 9, 0, 0))
    info.compress_type = zipfile.ZIP_STORED
    info.external_attr = 0o644 << 16
    with zf.open(info, "w") as out:
        for _ in range(SINGLE_SIZE >> 20):
            out.write(block)


BINARY_ROOTS = ("/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib")
BINARY_POOL = 24 << 20


def write_file_atomically(path, make):
    if os.path.exists(path):
        return False
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(make())
    os.replace(partial, path)
    return True


def binary_pool():
    parts, total, seen = [], 0, set()
    for root in BINARY_ROOTS:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                try:
                    if not os.path.isfile(path) or os.path.islink(path):
                        continue
                    key = os.stat(path).st_ino
                    if key in seen:
                        continue
                    seen.add(key)
                    with open(path, "rb") as f:
                        data = f.read(4 << 20)
                except OSError:
                    continue
                if not data.startswith(b"\x7fELF"):
                    continue
                parts.append(data)
                total += len(data)
                if total >= BINARY_POOL:
                    return b"".join(parts)[:BINARY_POOL]
    return b"".join(parts)


CORPORA = (("text-corpus.bin", lambda: text_pool()[:TEXT_POOL]), ("binary-corpus.bin", binary_pool))

GROUPS = {
    "listing": (("many-65000.zip", fill_many, {}), ("large-300.zip", fill_large, {})),
    "extract": (("text-3000.zip", fill_text, {"compression": zipfile.ZIP_DEFLATED, "compresslevel": 6}),
                ("pages-300.zip", fill_pages, {}),
                ("single-200m.zip", fill_single, {})),
}


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] not in (*GROUPS, "libs")):
        sys.exit("usage: make_fixtures.py FOLDER [listing|extract|libs]")
    folder = sys.argv[1]
    group = sys.argv[2] if len(sys.argv) == 3 else "listing"
    os.makedirs(folder, exist_ok=True)
    if group == "libs":
        for name, make in CORPORA:
            path = os.path.join(folder, name)
            if write_file_atomically(path, make):
                print(f"wrote {path} ({os.path.getsize(path) / 1e6:.1f} MB)", file=sys.stderr)
        return
    for name, fill, options in GROUPS[group]:
        path = os.path.join(folder, name)
        if write_atomically(path, fill, **options):
            print(f"wrote {path} ({os.path.getsize(path) / 1e6:.1f} MB)", file=sys.stderr)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the listing benchmark's archives into a folder, each only if missing.

  many-65000.zip  65,000 small pages, comics/volNNNN/page-NNNN.jpg, a third
                  of them deflated, the rest stored, dates spread out
  large-300.zip   300 stored entries of 1 MiB each (about 300 MB), written
                  from one repeated buffer so that generation stays quick

Each file is written under a temporary name and renamed when complete, so an
interrupted run never leaves a half archive that a later run would reuse.
"""
import os
import random
import sys
import zipfile

MANY_VOLUMES, MANY_PAGES = 130, 500      # 65,000 entries
LARGE_COUNT, LARGE_SIZE = 300, 1 << 20


def write_atomically(path, fill):
    if os.path.exists(path):
        return False
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w", allowZip64=False) as zf:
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


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, fill in (("many-65000.zip", fill_many), ("large-300.zip", fill_large)):
        path = os.path.join(folder, name)
        if write_atomically(path, fill):
            print(f"wrote {path} ({os.path.getsize(path) / 1e6:.1f} MB)", file=sys.stderr)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""An add that takes an archive past 2 GiB, through the reference host under
wine: positions from 2 GiB on no longer fit a signed 32-bit seek, and the
archive written must still be whole. The old archive is sparse, one stored
entry of zeros whose data is a hole, so it costs no disk until it is
copied; unzip -t and zipfile check the result, which is removed at the end.
(Adds that would pass 4 GiB are refused; the DLL tests show that.)"""
import argparse
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

import corpus_listing as listing

ZEROS = bytes(64 << 20)
DOS_DATE = 0x5021  # 2020-01-01
ENTRY = b"zeros.bin"
ADD_TIMEOUT = 600  # seconds: the copy of a 2 GiB archive under wine


def zeros_crc(size):
    crc = 0
    view = memoryview(ZEROS)
    while size > 0:
        n = min(size, len(ZEROS))
        crc = zlib.crc32(view[:n], crc)
        size -= n
    return crc


def sparse_archive(path, archive_size):
    """A valid archive of `archive_size` bytes: one stored entry of zeros
    left as a hole, its central header and the end record."""
    overhead = 30 + len(ENTRY) + 46 + len(ENTRY) + 22
    size = archive_size - overhead
    crc = zeros_crc(size)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, DOS_DATE, crc, size, size, len(ENTRY), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, DOS_DATE, crc, size, size,
                          len(ENTRY), 0, 0, 0, 0, 0, 0)
    directory = 30 + len(ENTRY) + size
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(ENTRY), directory, 0)
    with open(path, "wb") as f:
        f.write(local + ENTRY)
        f.seek(directory)
        f.write(central + ENTRY + end)
    assert path.stat().st_size == archive_size


def add(args, env, work, archive, source, level):
    return subprocess.run(["wine", args.host, "add", archive.name, source.name, "--level", str(level)],
                          env=env, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=ADD_TIMEOUT)


def carried_past_2gib(args, env, work, failures):
    archive = work / "near2g.zip"
    source = work / "random.bin"
    data = random.Random(2).randbytes(64 << 20)
    sparse_archive(archive, (1 << 31) - (32 << 20))
    source.write_bytes(data)
    r = add(args, env, work, archive, source, 1)
    if r.returncode != 0:
        failures.append(f"2 GiB: exit {r.returncode}, {r.stderr.decode(errors='replace').strip()!r}")
    elif archive.stat().st_size <= 1 << 31:
        failures.append(f"2 GiB: the result has {archive.stat().st_size} bytes, not more than 2 GiB")
    else:
        t = subprocess.run(["unzip", "-tqq", str(archive)], capture_output=True)
        if t.returncode != 0:
            failures.append(f"2 GiB: unzip -t exit {t.returncode}: {t.stdout!r} {t.stderr!r}")
        with zipfile.ZipFile(archive) as z:
            names = [i.filename for i in z.infolist()]
            if names != [ENTRY.decode(), source.name]:
                failures.append(f"2 GiB: zipfile lists {names}")
            elif z.read(source.name) != data:
                failures.append("2 GiB: the new entry reads back differently")
    print(f"2 GiB: exit {r.returncode}, {archive.stat().st_size} bytes")
    archive.unlink()
    source.unlink()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    failures = []
    try:
        carried_past_2gib(args, listing.wine_environment(), work, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("\n".join(failures + [f"{len(failures)} failures"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

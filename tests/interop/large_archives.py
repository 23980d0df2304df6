#!/usr/bin/env python3
"""Real archives beyond 2 and 4 GiB and beyond 65,535 entries, through the
reference host under wine, checked with unzip -t, 7z t and zipfile.

    large_archives.py --host PATH/oxvhost.exe --work DIR [--only NAME...]

Every archive is made here at run time from stored, repeated data, one
case at a time, and removed with everything derived from it before the
next case starts (at most about 14 GB of disk at a time). The cases:

  classic-2.5G   2.5 GiB without any ZIP64 record (written here: zipfile
                 would use ZIP64 past 2 GiB): listed, its last entry
                 extracted, its first renamed.
  zip-4.5G       Info-ZIP's ZIP64 archive of two 2.3 GiB files and a small
                 one beyond 4 GiB: listed, the far one extracted, the first
                 deleted (the others move below 4 GiB, their offsets kept
                 in their ZIP64 fields).
  python-4.5G    zipfile's ZIP64 archive with one entry of 4.3 GiB, one
                 beyond it and a small one with forced ZIP64 fields: listed
                 (the large size as 0xFFFFFFFF), the 4.3 GiB entry extracted
                 into a file and checked, the far one extracted, renamed,
                 then a file added.
  add-4.3G       the extracted 4.3 GiB file and a small one added into a new
                 archive by the host (ZIP64 local and central fields), then
                 the small one deleted.
  offset-pushed  an archive written here whose second entry starts a few
                 bytes below 4 GiB without ZIP64 fields; renaming the first
                 to a longer name pushes it past: its offset must get a ZIP64
                 field.
  70000          zipfile's archive of 70,000 entries (a ZIP64 end record for
                 the count): listed, the last extracted, one deleted, one
                 renamed, one added.

After every update unzip -t, 7z t and zipfile's testzip() must accept the
result, and zipfile must list the names expected. Exit status 1 on any
failure. The time each case takes is printed.
"""

import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402

GIB = 1 << 30
MIB = 1 << 20
# One MiB that does not compress, repeated: stored data of any length, and
# its CRC computed once per MiB.
BLOCK = bytes((i * 2654435761 >> 13) & 0xFF for i in range(MIB))
UPDATE_TIMEOUT = 1800
CHECK_TIMEOUT = 1800
DOS_DATE_TIME = (0x5021 << 16) | 0x6000  # 2020-01-01 12:00:00


def repeated(size):
    """Yields `size` bytes of repeated data in pieces of at most 1 MiB."""
    while size > 0:
        n = min(size, len(BLOCK))
        yield BLOCK if n == len(BLOCK) else BLOCK[:n]
        size -= n


def repeated_crc(size):
    crc = 0
    for piece in repeated(size):
        crc = zlib.crc32(piece, crc)
    return crc


def write_repeated(path, size):
    with open(path, "wb") as f:
        for piece in repeated(size):
            f.write(piece)


def file_crc(path):
    crc = 0
    with open(path, "rb") as f:
        while piece := f.read(8 * MIB):
            crc = zlib.crc32(piece, crc)
    return crc


class Case:
    def __init__(self, args, env, name):
        self.args, self.env, self.name = args, env, name
        self.work = pathlib.Path(args.work) / name
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.failures = []

    def fail(self, text):
        self.failures.append(f"{self.name}: {text}")

    def host(self, *args, timeout=UPDATE_TIMEOUT):
        """Runs the reference host in the case's folder; archive and file
        names are given relative to it."""
        r = subprocess.run(["wine", self.args.host, *args], env=self.env, cwd=self.work,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        if r.returncode != 0:
            self.fail(f"oxvhost {' '.join(args)}: exit {r.returncode}: {r.stderr[-400:]!r}")
        return r.returncode == 0

    def listed_as_zipfile_reads(self, archive):
        """The host's listing against zipfile's records (sizes clamped to
        32 bits)."""
        with zipfile.ZipFile(archive) as z:
            expected = listing.expected_records(z.infolist())
        r = listing.run_host(self.args.host, str(archive), self.env)
        if r.kind != "listing":
            self.fail(f"listing {archive.name}: {r.kind} {getattr(r, 'why', '')} {getattr(r, 'code', '')}")
            return
        diffs = listing.compare_exact(expected, r.records)
        if diffs:
            self.fail(f"listing {archive.name}:\n" + "\n".join(diffs[:10]))

    def extracted(self, archive, name, want_size, want_crc):
        """Extracts one entry into a file and checks its size and CRC; the
        file is removed again."""
        out = self.work / "out"
        shutil.rmtree(out, ignore_errors=True)
        if not self.host("extract", archive.name, name, "-d", "out"):
            return
        path = out / name
        if not path.is_file() or path.stat().st_size != want_size or file_crc(path) != want_crc:
            size = path.stat().st_size if path.is_file() else None
            self.fail(f"extracting {name}: {size} bytes, want {want_size} with CRC {want_crc:08x}")
        shutil.rmtree(out, ignore_errors=True)

    def accepted(self, archive, names, what):
        """unzip -t, 7z t and testzip() accept the archive; zipfile lists
        `names` in this order."""
        for tool in (["unzip", "-tqq"], ["7z", "t", "-bd"]):
            r = subprocess.run(tool + [str(archive)], stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=CHECK_TIMEOUT)
            if r.returncode != 0:
                self.fail(f"{what}: {tool[0]} exit {r.returncode}: {(r.stdout + r.stderr)[-400:]!r}")
        try:
            with zipfile.ZipFile(archive) as z:
                bad = z.testzip()
                got = [i.filename for i in z.infolist()]
        except Exception as e:
            self.fail(f"{what}: zipfile: {e!r}")
            return
        if bad is not None:
            self.fail(f"{what}: testzip: {bad!r}")
        if got != names:
            self.fail(f"{what}: names {got[:5]!r}... ({len(got)}), want {names[:5]!r}... ({len(names)})")

    def no_temporary_files(self):
        left = [p.name for p in self.work.iterdir() if p.name.lower().endswith(".tmp")]
        if left:
            self.fail(f"temporary files left: {left}")

    def done(self):
        shutil.rmtree(self.work, ignore_errors=True)
        return self.failures


# ----------------------------------------------------------------------
# Archives written here, field by field: stored entries, no ZIP64 unless
# asked for.

def local_header(name, crc, size):
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 10, 0, 0, DOS_DATE_TIME, crc, size, size, len(name), 0) + name


def central_header(name, crc, size, offset):
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, DOS_DATE_TIME, crc, size, size, len(name),
                       0, 0, 0, 0, 0, offset) + name


def write_classic(path, entries, zip64_end=False):
    """Stored entries of repeated data (name, size), their central headers
    and the end record; with zip64_end the directory's place goes into a
    ZIP64 end record (every entry still below 4 GiB)."""
    directory = b""
    with open(path, "wb") as f:
        for name, size in entries:
            crc = repeated_crc(size)
            offset = f.tell()
            assert offset < 0xFFFFFFFF
            f.write(local_header(name, crc, size))
            for piece in repeated(size):
                f.write(piece)
            directory += central_header(name, crc, size, offset)
        start = f.tell()
        f.write(directory)
        count = len(entries)
        if zip64_end:
            record = f.tell()
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(directory), start))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, record, 1))
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), 0xFFFFFFFF, 0))
        else:
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), start, 0))


# ----------------------------------------------------------------------
# The cases

def classic_2_5g(case):
    archive = case.work / "classic.zip"
    entries = [(b"first.bin", 1350 * MIB), (b"second.bin", 1300 * MIB), (b"far.txt", 5000)]
    write_classic(archive, entries)
    assert archive.stat().st_size > 2 * GIB + GIB // 2
    case.listed_as_zipfile_reads(archive)
    case.extracted(archive, "far.txt", 5000, repeated_crc(5000))
    if case.host("rename", archive.name, "first.bin", "first entry renamed.bin"):
        case.accepted(archive, ["first entry renamed.bin", "second.bin", "far.txt"], "rename")
        with open(archive, "rb") as f:
            f.seek(-42, os.SEEK_END)
            if f.read(4) == b"PK\6\7":
                case.fail("a result below 4 GiB got a ZIP64 end record")
    case.no_temporary_files()


def zip_4_5g(case):
    for name in ("part1.bin", "part2.bin"):
        write_repeated(case.work / name, 2300 * MIB)
    (case.work / "tail.txt").write_bytes(b"the entry beyond 4 GiB\n" * 100)
    archive = case.work / "zip.zip"
    r = subprocess.run(["zip", "-0", "-q", "-X", archive.name, "part1.bin", "part2.bin", "tail.txt"], cwd=case.work,
                       capture_output=True, timeout=CHECK_TIMEOUT)
    for name in ("part1.bin", "part2.bin"):
        (case.work / name).unlink()
    if r.returncode != 0:
        case.fail(f"zip: exit {r.returncode} {r.stderr!r}")
        return
    case.listed_as_zipfile_reads(archive)
    case.extracted(archive, "tail.txt", 2300, zlib.crc32(b"the entry beyond 4 GiB\n" * 100))
    if case.host("delete", archive.name, "part1.bin"):
        case.accepted(archive, ["part2.bin", "tail.txt"], "delete")
        case.listed_as_zipfile_reads(archive)
    case.no_temporary_files()


def python_4_5g(case):
    archive = case.work / "python.zip"
    big = 4300 * MIB
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        with z.open("forced.txt", "w", force_zip64=True) as f:
            f.write(b"forced ZIP64 fields\n")
        with z.open(zipfile.ZipInfo("big.bin", (2020, 1, 1, 12, 0, 0)), "w", force_zip64=True) as f:
            for piece in repeated(big):
                f.write(piece)
        z.writestr("after.txt", b"after the big entry\n" * 50)
    case.listed_as_zipfile_reads(archive)
    case.extracted(archive, "big.bin", big, repeated_crc(big))
    case.extracted(archive, "after.txt", 1000, zlib.crc32(b"after the big entry\n" * 50))
    if case.host("rename", archive.name, "after.txt", "renamed beyond 4 GiB.txt"):
        case.accepted(archive, ["forced.txt", "big.bin", "renamed beyond 4 GiB.txt"], "rename")
    (case.work / "new.txt").write_bytes(b"added beyond 4 GiB\n")
    if case.host("add", archive.name, "new.txt", "--level", "6"):
        case.accepted(archive, ["forced.txt", "big.bin", "renamed beyond 4 GiB.txt", "new.txt"], "add")
        case.listed_as_zipfile_reads(archive)
    case.no_temporary_files()


def add_4_3g(case):
    size = 4300 * MIB
    write_repeated(case.work / "big.bin", size)
    (case.work / "small.txt").write_bytes(b"small\n")
    archive = case.work / "added.zip"
    if not case.host("add", archive.name, "big.bin", "small.txt", "--level", "0"):
        return
    (case.work / "big.bin").unlink()
    case.accepted(archive, ["big.bin", "small.txt"], "add")
    case.listed_as_zipfile_reads(archive)
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo("big.bin")
        if info.file_size != size or info.CRC != repeated_crc(size):
            case.fail(f"big.bin: {info.file_size} bytes, CRC {info.CRC:08x}")
    if case.host("delete", archive.name, "small.txt"):
        case.accepted(archive, ["big.bin"], "delete")
    case.no_temporary_files()


def offset_pushed(case):
    archive = case.work / "pushed.zip"
    # The second local header 8 bytes below 0xFFFFFFFF; a name 12 bytes
    # longer pushes it past. The directory then lies beyond 4 GiB.
    first = 0xFFFFFFFF - 8 - (30 + len(b"first.bin"))
    write_classic(archive, [(b"first.bin", first), (b"second.txt", 300)], zip64_end=True)
    case.listed_as_zipfile_reads(archive)
    if case.host("rename", archive.name, "first.bin", "first renamed.bin.bin"):
        case.accepted(archive, ["first renamed.bin.bin", "second.txt"], "rename")
        case.listed_as_zipfile_reads(archive)
        case.extracted(archive, "second.txt", 300, repeated_crc(300))
    case.no_temporary_files()


def many_entries(case):
    archive = case.work / "many.zip"
    count = 70000
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr(zipfile.ZipInfo(f"pages/{i:05d}.txt", (2020, 1, 1, 12, 0, 0)), b"page %d\n" % i)
    names = [f"pages/{i:05d}.txt" for i in range(count)]
    case.listed_as_zipfile_reads(archive)
    case.extracted(archive, "pages/69999.txt", 11, zlib.crc32(b"page 69999\n"))
    if case.host("delete", archive.name, "pages/00000.txt"):
        names.pop(0)
        case.accepted(archive, names, "delete")
    if case.host("rename", archive.name, "pages/69999.txt", "pages/last.txt"):
        names[-1] = "pages/last.txt"
        case.accepted(archive, names, "rename")
    (case.work / "extra.txt").write_bytes(b"one more\n")
    if case.host("add", archive.name, "extra.txt"):
        case.accepted(archive, names + ["extra.txt"], "add")
        case.listed_as_zipfile_reads(archive)
    case.no_temporary_files()


CASES = {"classic-2.5G": classic_2_5g, "zip-4.5G": zip_4_5g, "python-4.5G": python_4_5g, "add-4.3G": add_4_3g,
         "offset-pushed": offset_pushed, "70000": many_entries}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--only", nargs="*", choices=sorted(CASES))
    args = ap.parse_args()
    args.host = os.path.abspath(args.host)
    env = listing.wine_environment()
    failures = []
    started = time.monotonic()
    for name in args.only or CASES:
        case = Case(args, env, name)
        t = time.monotonic()
        try:
            CASES[name](case)
        except Exception as e:  # a case that breaks must not leave its files
            case.fail(f"{e!r}")
        failures += case.done()
        print(f"{name}: {time.monotonic() - t:.0f} s", flush=True)
    shutil.rmtree(args.work, ignore_errors=True)
    print(f"large archives: {len(args.only or CASES)} cases in {time.monotonic() - started:.0f} s, "
          f"{len(failures)} failures")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

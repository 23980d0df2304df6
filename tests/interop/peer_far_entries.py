#!/usr/bin/env python3
"""Archives of 2 to 4 GiB through the reference host, checked against
Python's zipfile.

    peer_far_entries.py --host PATH/oxvhost.exe --work DIR

Each archive is a sparse file: a stored entry of zeros, then a small entry
whose local header lies beyond 2 GiB (where a signed 32-bit seek ends), or
beyond 3.9 GiB, then the central directory and the end record. zipfile
reads each; the host must list it as zipfile does and extract the far entry,
into a file and through memory, to its bytes. The zeros are never written
(the file has a hole there), so an archive costs a few kilobytes of disk;
only their CRC takes time. DIR is emptied, and emptied again at the end.
"""

import argparse
import os
import shutil
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402
import extract_common as ex  # noqa: E402

DOS_TIME = (0x5021 << 16) | 0x6000  # 2020-01-01 12:00:00
FAR_NAME = b"pages/far.txt"
FAR_DATA = b"the entry beyond the long run of zeros\n" * 300
CASES = [("over-2GiB", (1 << 31) + 4096), ("over-3.9GiB", int(3.9 * (1 << 30)))]


def zeros_crc(size):
    crc, chunk = 0, bytes(64 << 20)
    while size > 0:
        n = min(size, len(chunk))
        crc = zlib.crc32(memoryview(chunk)[:n], crc)
        size -= n
    return crc


def local_header(name, size, crc):
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 10, 0, 0, DOS_TIME, crc, size, size, len(name), 0) + name


def central_header(name, size, crc, offset):
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, DOS_TIME, crc, size, size, len(name),
                       0, 0, 0, 0, 0, offset) + name


def make_archive(path, zeros):
    """A sparse archive: `zeros` zero bytes stored in 'zeros.bin', then the
    far entry."""
    zeros_name, crc = b"zeros.bin", zeros_crc(zeros)
    first = local_header(zeros_name, zeros, crc)
    far_offset = len(first) + zeros
    far_crc = zlib.crc32(FAR_DATA)
    with open(path, "wb") as f:
        f.write(first)
        f.seek(far_offset)
        f.write(local_header(FAR_NAME, len(FAR_DATA), far_crc) + FAR_DATA)
        cd_offset = f.tell()
        cd = central_header(zeros_name, zeros, crc, 0) + \
            central_header(FAR_NAME, len(FAR_DATA), far_crc, far_offset)
        f.write(cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(cd), cd_offset, 0))
    return far_offset


def check(host, env, work, label, zeros):
    path = os.path.join(work, label + ".zip")
    far_offset = make_archive(path, zeros)
    diffs = []
    try:
        with zipfile.ZipFile(path) as zf:
            infos = zf.infolist()
            if zf.read(FAR_NAME.decode()) != FAR_DATA:
                return ["    zipfile reads other bytes: the archive is not as meant"]
        listed = ex.run_list(host, path, env)
        if listed.kind != "listing":
            return [f"    listing: {listed.why or listed.code}"]
        diffs += listing.compare_exact(listing.expected_records(infos), listed.records)
        far = ex.Expect(listing.listed_name(FAR_NAME), "bytes", data=FAR_DATA)
        for memory in (False, True):
            out = os.path.join(work, f"{label}-{'memory' if memory else 'file'}")
            run = ex.run_extract(host, path, out, env, memory=memory, names=[FAR_NAME.decode()])
            found = ex.judge([far], run, out)
            diffs += [f"   [{'memory' if memory else 'file'}]"] + found if found else []
            shutil.rmtree(out, ignore_errors=True)
    finally:
        os.remove(path)
    print(f"{'FAIL' if diffs else 'ok':5} {label}: far entry at {far_offset:#x}")
    return diffs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", required=True, help="oxvhost.exe")
    ap.add_argument("--work", required=True, help="scratch folder (emptied)")
    args = ap.parse_args()
    env = listing.wine_environment()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = 0
    try:
        for label, zeros in CASES:
            diffs = check(args.host, env, args.work, label, zeros)
            failures += bool(diffs)
            for line in diffs:
                print(line)
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

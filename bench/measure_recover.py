#!/usr/bin/env python3
"""Times recovering cut archives from their local headers in-process
(OXV_OpenArchive, OXV_GetArchiveInfo, OXV_CloseArchive through the native
listing benchmark), beside listing the same archives whole, and prints the
table; with --host and --wineprefix, then lists cut archives of highly
compressible entries with data descriptors through the reference host under
wine, one whole-process time each.

Called by bench/run.sh recover. Three archives of 300 pages of 1 MiB of
random bytes of 7 bits each (entropy-coded like a JPEG's scan: Deflate
writes them as literals, about 280 MB), written by zipfile into the data
folder once: stored, with the sizes in the local headers; stored into a
stream that cannot seek, so that every entry has a data descriptor and the
walk looks for it behind the data; and deflated at level 6 into such a
stream, so that the walk finds each end by decoding. Each is cut at 70 % of
its size, the directory and the entries behind the cut lost. For scale,
extracting every recovered entry into memory (the extraction benchmark on
the cut archive, its recovery included) is printed beside it.

The archives of compressible entries are local headers, data and
descriptors with no directory (an archive cut in front of it), written by
this script into the data folder once: the data of one entry is compressed
once and repeated. Decoding them whole would make gigabytes; the walk's
budget ends it long before.
"""
import argparse
import bz2
import lzma
import os
import random
import struct
import subprocess
import sys
import time
import zipfile
import zlib

PAGES, PAGE_SIZE, CUT = 300, 1 << 20, 0.7


class Unseekable:
    """A file that zipfile cannot seek in, as a pipe: it writes data
    descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()

    def seekable(self):
        return False

    def tell(self):
        raise OSError("unseekable")


def make(path, method, streamed):
    if os.path.exists(path):
        return
    rng = random.Random(300)
    seven_bits = bytes(i >> 1 for i in range(256))
    with open(path + ".part", "wb") as f:
        target = Unseekable(f) if streamed else f
        level = 6 if method == zipfile.ZIP_DEFLATED else None
        with zipfile.ZipFile(target, "w", method, compresslevel=level) as z:
            for i in range(PAGES):
                z.writestr(zipfile.ZipInfo(f"pages/{i:03d}.jpg", (2020, 1, 1, 12, 0, 0)), rng.randbytes(PAGE_SIZE).translate(seven_bits),
                           compress_type=method)
    os.replace(path + ".part", path)


def cut(path, out):
    size = os.path.getsize(path)
    with open(path, "rb") as f, open(out, "wb") as o:
        o.write(f.read(int(size * CUT)))


def zeros_compressed(make_compressor, size):
    """The compressed form of `size` zero bytes and their CRC-32."""
    c, out, crc, chunk = make_compressor(), [], 0, bytes(1 << 24)
    for at in range(0, size, len(chunk)):
        piece = chunk[:size - at]
        out.append(c.compress(piece))
        crc = zlib.crc32(piece, crc)
    out.append(c.flush())
    return b"".join(out), crc


def zstd_frames(count, size):
    """`count` Zstandard frames of `size` (1-255) zero bytes each, 10 bytes a
    frame: the magic number, a frame header of one segment with a one-byte
    content size, and one last block of one repeated byte."""
    frame = struct.pack("<IBB", 0xFD2FB528, 0x20, size) + (1 | 1 << 1 | size << 3).to_bytes(3, "little") + b"\0"
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(bytes(size), crc)
    return frame * count, crc, count * size


def streamed_entry(name, method, version, data, crc, size):
    """A local header with bit 3 set and no sizes, the data, and a signed
    descriptor with 32-bit sizes."""
    n = name.encode()
    header = struct.pack("<IHHHII", 0x04034B50, version, 0x8, method, 0x50216000, 0) + struct.pack("<IIHH", 0, 0, len(n), 0)
    return header + n + data + struct.pack("<IIII", 0x08074B50, crc, len(data), size)


def make_compressible(data, name, method, version, entries, data_crc_size):
    path = os.path.join(data, name)
    if not os.path.exists(path):
        body, crc, size = data_crc_size()
        with open(path + ".part", "wb") as f:
            for i in range(entries):
                f.write(streamed_entry(f"part{i:03d}.bin", method, version, body, crc, size))
        os.replace(path + ".part", path)
    return path


GIB, MIB = 1 << 30, 1 << 20
COMPRESSIBLE = [
    ("zeros-bzip2-16x1GiB.zip", 12, 46, 16,
     lambda: zeros_compressed(lambda: bz2.BZ2Compressor(9), GIB) + (GIB,)),
    ("zeros-bzip2-100x200MiB.zip", 12, 46, 100,
     lambda: zeros_compressed(lambda: bz2.BZ2Compressor(9), 200 * MIB) + (200 * MIB,)),
    ("zeros-xz-8x1GiB.zip", 95, 63, 8,
     lambda: zeros_compressed(lambda: lzma.LZMACompressor(lzma.FORMAT_XZ, preset=6), GIB) + (GIB,)),
    ("zeros-deflate-160x64MiB.zip", 8, 20, 160,
     lambda: zeros_compressed(lambda: zlib.compressobj(9, zlib.DEFLATED, -15), 64 * MIB) + (64 * MIB,)),
    ("zstd-1000000-frames.zip", 93, 63, 1, lambda: zstd_frames(1000000, 255)),
]


def list_under_wine(host, env, path):
    """One whole-process listing: the seconds it took and the entries it
    listed (its last line counts them)."""
    start = time.perf_counter()
    out = subprocess.run(["wine", host, "list", path], env=env, capture_output=True).stdout
    return time.perf_counter() - start, int(out.split()[-2])


def run(argv):
    line = subprocess.run(argv, check=True, capture_output=True, text=True).stdout
    return dict(kv.split("=") for kv in line.split())


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bench", required=True)
    p.add_argument("--extract", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--host")
    p.add_argument("--wineprefix")
    args = p.parse_args()
    print(f"{'archive':<38} {'entries':>7} {'best ms':>9} {'median ms':>9}")
    for name, method, streamed in (("pages7-300-stored.zip", zipfile.ZIP_STORED, False),
                                   ("pages7-300-stored-streamed.zip", zipfile.ZIP_STORED, True),
                                   ("pages7-300-deflate-streamed.zip", zipfile.ZIP_DEFLATED, True)):
        whole = os.path.join(args.data, name)
        make(whole, method, streamed)
        part = os.path.join(args.scratch, "cut-" + name)
        cut(whole, part)
        rows = [(name + " whole", [args.bench, whole, str(args.runs)]),
                (name + " cut", [args.bench, part, str(args.runs)]),
                (name + " cut, extracted", [args.extract, "memory", part, str(args.runs)])]
        for label, argv in rows:
            r = run(argv)
            print(f"{label:<38} {r.get('entries', '-'):>7} {float(r['best_ms']):>9.1f} {float(r['median_ms']):>9.1f}")
    if not args.host:
        return
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import measure  # noqa: E402
    env = measure.wine_env(args.wineprefix)
    print(f"\n{'listed under wine':<38} {'bytes':>10} {'entries':>7} {'seconds':>9}")
    rows = [make_compressible(args.data, *c) for c in COMPRESSIBLE]
    rows.append(os.path.join(args.scratch, "cut-pages7-300-stored-streamed.zip"))
    rows.append(os.path.join(args.scratch, "cut-pages7-300-deflate-streamed.zip"))
    for path in rows:
        seconds, lines = list_under_wine(args.host, env, path)
        print(f"{os.path.basename(path):<38} {os.path.getsize(path):>10} {lines:>7} {seconds:>9.2f}")


if __name__ == "__main__":
    main()

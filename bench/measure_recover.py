#!/usr/bin/env python3
"""Times recovering cut archives from their local headers in-process
(OXV_OpenArchive, OXV_GetArchiveInfo, OXV_CloseArchive through the native
listing benchmark), beside listing the same archives whole, and prints the
table.

Called by bench/run.sh recover. Two archives of 300 pages of 1 MiB of
random bytes of 7 bits each (entropy-coded like a JPEG's scan: Deflate
writes them as literals, about 280 MB), written by zipfile into the data
folder once:
stored, with the sizes in the local headers; and deflated at level 6 into
a stream that cannot seek, so that every entry has a data descriptor and
the walk finds its end by decoding. Each is cut at 70 % of its size, the
directory and the entries behind the cut lost. For scale, extracting every
recovered entry into memory (the extraction benchmark on the cut archive,
its recovery included) is printed beside it.
"""
import argparse
import os
import random
import subprocess
import zipfile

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


def make(path, streamed):
    if os.path.exists(path):
        return
    rng = random.Random(300)
    seven_bits = bytes(i >> 1 for i in range(256))
    with open(path + ".part", "wb") as f:
        target = Unseekable(f) if streamed else f
        method = zipfile.ZIP_DEFLATED if streamed else zipfile.ZIP_STORED
        with zipfile.ZipFile(target, "w", method, compresslevel=6 if streamed else None) as z:
            for i in range(PAGES):
                z.writestr(zipfile.ZipInfo(f"pages/{i:03d}.jpg", (2020, 1, 1, 12, 0, 0)), rng.randbytes(PAGE_SIZE).translate(seven_bits),
                           compress_type=method)
    os.replace(path + ".part", path)


def cut(path, out):
    size = os.path.getsize(path)
    with open(path, "rb") as f, open(out, "wb") as o:
        o.write(f.read(int(size * CUT)))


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
    args = p.parse_args()
    print(f"{'archive':<38} {'entries':>7} {'best ms':>9} {'median ms':>9}")
    for name, streamed in (("pages7-300-stored.zip", False), ("pages7-300-deflate-streamed.zip", True)):
        whole = os.path.join(args.data, name)
        make(whole, streamed)
        part = os.path.join(args.scratch, "cut-" + name)
        cut(whole, part)
        rows = [(name + " whole", [args.bench, whole, str(args.runs)]),
                (name + " cut", [args.bench, part, str(args.runs)]),
                (name + " cut, extracted", [args.extract, "memory", part, str(args.runs)])]
        for label, argv in rows:
            r = run(argv)
            print(f"{label:<38} {r.get('entries', '-'):>7} {float(r['best_ms']):>9.1f} {float(r['median_ms']):>9.1f}")


if __name__ == "__main__":
    main()

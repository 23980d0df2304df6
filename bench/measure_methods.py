#!/usr/bin/env python3
"""Times the extraction of one text corpus packed with every compression
method the plug-in reads: the DLL under wine (`oxvhost test`, every entry
into memory) beside `7z t` on the same archive, and prints one table.

Called by `bench/run.sh methods` once the host is built, the extraction
benchmark's archives exist and a persistent wine server runs on the prefix.
The corpus is the extraction benchmark's text (text-3000.zip, unpacked once),
packed again by 7z at level 5 with Deflate, Deflate64, bzip2, LZMA and PPMd, and
entry by entry with xz (level 6) and zstd (level 19) into archives of
methods 95 and 93, which this machine's 7z does not read (its column then
shows "-"). Times are wall times of whole processes, round-robin after one
unmeasured warm-up round; ratios use the best. Every archive's `test` must
print OK for every entry.
"""
import lzma
import os
import shutil
import subprocess
import sys
import tempfile

from measure import fmt_s, wine_arguments, wine_env
from measure_aes import check_test
from measure_extract import Extractor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import peer_methods  # noqa: E402

SEVENZIP = (("Deflate", "Deflate"), ("Deflate64", "Deflate64"), ("bzip2", "BZip2"), ("LZMA", "LZMA"),
            ("PPMd", "PPMd"))
# Target: Deflate64, our own decoder, within 1.5x of our Deflate's time.
DEFLATE64_FACTOR = 1.5


def make_archives(data, scratch):
    src = os.path.join(scratch, "src-methods")
    shutil.rmtree(src, ignore_errors=True)
    subprocess.run(["7z", "x", "-y", f"-o{src}", os.path.join(data, "text-3000.zip")], check=True,
                   capture_output=True)
    names = sorted(os.path.relpath(os.path.join(d, f), src) for d, _, fs in os.walk(src) for f in fs)
    archives = []
    for label, method in SEVENZIP:
        path = os.path.join(data, f"methods-{label.lower()}.zip")
        if not os.path.exists(path):
            subprocess.run(["7z", "a", "-tzip", "-mx=5", f"-mm={method}", path + ".tmp", "."], cwd=src,
                           check=True, capture_output=True)
            os.replace(path + ".tmp", path)
        archives.append((label, path, True))
    for label, method, pack in (
            ("xz", 95, lambda b: lzma.compress(b, format=lzma.FORMAT_XZ, preset=6)),
            ("Zstandard", 93, lambda b: subprocess.run(["zstd", "-c", "-q", "-19"], input=b, capture_output=True,
                                                       check=True).stdout)):
        path = os.path.join(data, f"methods-{label.lower()}.zip")
        if not os.path.exists(path):
            entries = []
            for name in names:
                with open(os.path.join(src, name), "rb") as f:
                    plain = f.read()
                entries.append((name.encode(), method, plain, pack(plain)))
            peer_methods.tool_zip_bytes(path + ".tmp", entries)
            os.replace(path + ".tmp", path)
        archives.append((label, path, False))
    return archives


def main():
    args = wine_arguments(__doc__.split("\n\n")[0], runs=3).parse_args()

    archives = make_archives(args.data, args.scratch)
    wenv = wine_env(args.wineprefix)
    rows = []
    with tempfile.TemporaryFile() as err:
        for label, path, sevenzip_reads in archives:
            entries = check_test(args, path, None)
            ours = Extractor(f"DLL {label}", ["wine", args.host, "test", path], env=wenv)
            peer = Extractor(f"7z t {label}", ["7z", "t", path]) if sevenzip_reads else None
            contenders = [c for c in (ours, peer) if c]
            for c in contenders:
                c.run_once(err)
            for _ in range(args.runs):
                for c in contenders:
                    c.times.append(c.run_once(err))
            rows.append((label, path, entries, min(ours.times), min(peer.times) if peer else None))
    plain = sum(os.path.getsize(os.path.join(d, f))
                for d, _, fs in os.walk(os.path.join(args.scratch, "src-methods")) for f in fs)
    print(f"### Text corpus, {rows[0][2]} entries, {plain / 1e6:.1f} MB, by method\n")
    print("| method | archive | DLL under wine, `test` | MB/s | `7z t` | DLL / 7z |")
    print("|---|---:|---:|---:|---:|---:|")
    for label, path, _, ours, peer in rows:
        print(f"| {label} | {os.path.getsize(path) / 1e6:.1f} MB | {fmt_s(ours)} | {plain / ours / 1e6:.0f} | "
              f"{fmt_s(peer) if peer else '-'} | {f'{ours / peer:.2f}x' if peer else '-'} |")
    times = {label: ours for label, _, _, ours, _ in rows}
    factor = times["Deflate64"] / times["Deflate"]
    print(f"\nDeflate64 against Deflate, the DLL: {factor:.2f}x; target within {DEFLATE64_FACTOR}x: "
          f"{'met' if factor <= DEFLATE64_FACTOR else 'MISSED'}\n")


if __name__ == "__main__":
    main()

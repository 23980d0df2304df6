#!/usr/bin/env python3
"""Times the extraction of WinZip AES-256 archives: the DLL under wine
(`oxvhost test`, every entry into memory, and `oxvhost extract`, into files)
beside `7z t -p` on the same archives, and the same entries without
encryption, and prints a table per corpus; then adding each corpus to a new
archive with AES-256 (`oxvhost add --aes`) beside adding it unencrypted and
`7z a -tzip -mem=AES256`.

Called by `bench/run.sh aes` once the host is built, the extraction
benchmark's archives exist and a persistent wine server runs on the prefix.
The corpora are those of the extraction benchmark (Deflate text and stored
incompressible pages), unpacked once and packed again by 7z twice: with
-mem=AES256 and without encryption, at the same settings, so that the two
archives hold the same compressed data. Times are wall times of whole
processes, round-robin after one unmeasured warm-up round; best and median
are shown, ratios use the best. Every run's output is checked: `test` must
print OK for every entry, the extracted files must match the sources.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from measure import fmt_s, wine_arguments, wine_env
from measure_extract import Extractor, windows_path

PASSWORD = "bench-Passw0rd"
CORPORA = (
    ("text-3000.zip", "text corpus (Deflate, 7z default level)", ["-mx=5", "-mm=Deflate"]),
    ("pages-300.zip", "comic-like corpus (stored)", ["-mx=0"]),
)
# Targets: AES Deflate extraction within 15% of the same entries unencrypted;
# AES at least as fast as 7z.
DEFLATE_OVERHEAD = 1.15


def make_archives(data, scratch, name, options):
    src = os.path.join(scratch, "src-" + name)
    base = os.path.join(data, name[:-4])
    plain, aes = base + "-7z.zip", base + "-7z-aes256.zip"
    # The sources, to pack and to compare with, in the scratch folder.
    shutil.rmtree(src, ignore_errors=True)
    subprocess.run(["7z", "x", "-y", f"-o{src}", os.path.join(data, name)], check=True, capture_output=True)
    if not (os.path.exists(plain) and os.path.exists(aes)):
        for target, extra in ((plain, []), (aes, [f"-p{PASSWORD}", "-mem=AES256"])):
            tmp = target + ".tmp"
            subprocess.run(["7z", "a", "-tzip", *options, *extra, tmp, "."], cwd=src, check=True,
                           capture_output=True)
            os.replace(tmp, target)
    return src, plain, aes


def check_test(args, archive, password):
    argv = ["wine", args.host, "test", archive] + (["--password", password] if password else [])
    out = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=wine_env(args.wineprefix)).stdout
    lines = out.split(b"\n")[:-1]
    if not lines or any(not line.startswith(b"OK\t") for line in lines):
        sys.exit(f"bench: `oxvhost test` of {archive} did not pass every entry")
    return len(lines)


def bench(args, name, label, options):
    src, plain, aes = make_archives(args.data, args.scratch, name, options)
    entries = check_test(args, aes, PASSWORD)
    check_test(args, plain, None)
    wenv = wine_env(args.wineprefix)
    out = os.path.join(args.scratch, "out")
    contenders = [
        Extractor("DLL under wine, `test` (memory), AES-256",
                  ["wine", args.host, "test", aes, "--password", PASSWORD], env=wenv),
        Extractor("DLL under wine, `test` (memory), unencrypted", ["wine", args.host, "test", plain], env=wenv),
        Extractor("DLL under wine, `extract` (files), AES-256",
                  ["wine", args.host, "extract", aes, "-d", windows_path(out), "--password", PASSWORD], out, wenv),
        Extractor("DLL under wine, `extract` (files), unencrypted",
                  ["wine", args.host, "extract", plain, "-d", windows_path(out)], out, wenv),
        Extractor("7z t -p, AES-256", ["7z", "t", f"-p{PASSWORD}", aes]),
        Extractor("7z t, unencrypted", ["7z", "t", plain]),
    ]
    with tempfile.TemporaryFile() as err:
        for c in contenders:
            c.run_once(err)
        # The files extracted from the AES archive are the sources.
        contenders[2].run_once(err)
        diff = subprocess.run(["diff", "-rq", src, out], capture_output=True)
        if diff.returncode != 0:
            sys.exit(f"bench: the files extracted from {aes} differ from the sources:\n"
                     f"{(diff.stdout + diff.stderr)[:500]!r}")
        for _ in range(args.runs):
            for c in contenders:
                c.times.append(c.run_once(err))
    best = {c.name: min(c.times) for c in contenders}
    size = os.path.getsize(aes)
    print(f"### {label}: {entries} entries, {size / 1e6:.1f} MB encrypted\n")
    print("| contender | best | median |")
    print("|---|---:|---:|")
    for c in contenders:
        print(f"| {c.name} | {fmt_s(min(c.times))} | {fmt_s(statistics.median(c.times))} |")
    memory = best[contenders[0].name] / best[contenders[1].name]
    files = best[contenders[2].name] / best[contenders[3].name]
    against_7z = best[contenders[0].name] / best[contenders[4].name]
    print(f"\nAES-256 against unencrypted, the DLL: {memory:.2f}x (memory), {files:.2f}x (files); "
          f"the DLL's `test` against `7z t -p`: {against_7z:.2f}x")
    verdicts = [f"at least as fast as 7z: {'met' if against_7z <= 1.0 else 'MISSED'}"]
    if "Deflate" in label:
        verdicts.append(f"within 15% of unencrypted: {'met' if memory <= DEFLATE_OVERHEAD else 'MISSED'}")
    print("Targets: " + "; ".join(verdicts) + "\n")


# Runs a command in a folder: the adds take the corpus by relative names.
IN_FOLDER = ["sh", "-c", 'cd "$0" && exec "$@"']


def bench_add(args, name, label, level):
    """Adding the corpus to a new archive, with and without AES-256."""
    src = os.path.join(args.scratch, "src-" + name)
    out = os.path.join(args.scratch, "add-out")
    target = os.path.join(out, "new.zip")
    wenv = wine_env(args.wineprefix)
    top = os.path.basename(src)
    host_add = [*IN_FOLDER, args.scratch, "wine", args.host, "add", windows_path(target), top, "--level", str(level)]
    seven = ["-mx=5", "-mm=Deflate"] if level else ["-mx=0"]
    contenders = [
        Extractor(f"DLL under wine, `add --aes` (level {level}), AES-256",
                  host_add + ["--password", PASSWORD, "--aes"], out, wenv),
        Extractor(f"DLL under wine, `add` (level {level}), unencrypted", host_add, out, wenv),
        Extractor(f"7z a -tzip {' '.join(seven)} -mem=AES256",
                  [*IN_FOLDER, args.scratch, "7z", "a", "-tzip", *seven, f"-p{PASSWORD}", "-mem=AES256", "-bd",
                   "-bso0", target, top], out),
    ]
    with tempfile.TemporaryFile() as err:
        for c in contenders:
            c.run_once(err)
            test = subprocess.run(["7z", "t", f"-p{PASSWORD}", target], capture_output=True)
            if test.returncode != 0:
                sys.exit(f"bench: 7z t failed on what {c.name} wrote")
        for _ in range(args.runs):
            for c in contenders:
                c.times.append(c.run_once(err))
    print(f"### Adding the {label} to a new archive\n")
    print("| contender | best | median |")
    print("|---|---:|---:|")
    for c in contenders:
        print(f"| {c.name} | {fmt_s(min(c.times))} | {fmt_s(statistics.median(c.times))} |")
    aes, plain, seven_zip = (min(c.times) for c in contenders)
    print(f"\nAES-256 against unencrypted, the DLL: {aes / plain:.2f}x; against 7z: {aes / seven_zip:.2f}x\n")


def main():
    ap = wine_arguments(__doc__.split("\n\n")[0], runs=3)
    ap.add_argument("--crypto", help="oxv_crypto_bench, native")
    ap.add_argument("--wine-crypto", help="oxv_crypto_bench.exe")
    ap.add_argument("--skip-extract", action="store_true", help="only the adds (the corpora unpacked already)")
    args = ap.parse_args()
    # What the parts cost: key derivation per entry, keystream and code per MB.
    rows = []
    if args.crypto:
        rows.append(("native", [args.crypto], None))
    if args.wine_crypto:
        rows.append(("under wine", ["wine", args.wine_crypto, "64"], wine_env(args.wineprefix)))
    if rows:
        print("### The cryptography behind AES entries, on each code path of this processor\n")
        print("| where | path | PBKDF2 per entry | AES-256 counter mode | HMAC-SHA1 | counter mode and code |")
        print("|---|---|---:|---:|---:|---:|")
        for label, argv, env in rows:
            out = subprocess.run(argv, capture_output=True, text=True, check=True, env=env).stdout
            for line in out.splitlines():
                f = dict(kv.split("=", 1) for kv in line.split())
                print(f"| {label} | {f['engine']} | {f['pbkdf2_ms']} ms | {f['aes256_ctr_mb_s']} MB/s | "
                      f"{f['hmac_sha1_mb_s']} MB/s | {f['ctr_and_hmac_mb_s']} MB/s |")
        print()
    for name, label, options in CORPORA:
        if args.skip_extract:
            make_archives(args.data, args.scratch, name, options)
        else:
            bench(args, name, label, options)
    for name, label, options in CORPORA:
        bench_add(args, name, label, 6 if "Deflate" in label else 0)


if __name__ == "__main__":
    main()

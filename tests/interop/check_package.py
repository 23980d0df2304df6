#!/usr/bin/env python3
"""The release package as scripts/package.sh makes it from the tested build:
the DLL and the help file in it are the ones tested, byte for byte; it holds
the read-me and the libraries' notices; its SHA-256 list is right; and unzip,
7z and the plug-in itself (through the reference host) read it.

    check_package.py --build DIR --dll PATH --help-file PATH --version V --work DIR
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Each notice and a phrase that shows it is the right text.
NOTICES = {
    "licenses/libdeflate.txt": b"Permission is hereby granted",
    "licenses/zlib.txt": b"Jean-loup Gailly and Mark Adler",
    "licenses/bzip2.txt": b"Julian R Seward",
    "licenses/xz.txt": b"liblzma is in the public domain",
    "licenses/zstd.txt": b"Redistribution and use in source and binary forms",
    "licenses/mingw-w64-runtime.txt": b"winpthreads",
    # The SDK files compiled into the DLL, each with its opening comment.
    "licenses/lzma-sdk.txt": b"Ppmd8Dec.c -- Ppmd8 (PPMdI) Decoder",
}
FILES = {"oxvzip.dll", "oxvzip.chm", "README.txt", "SHA256SUMS.txt", *NOTICES}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--build", "--dll", "--help-file", "--version", "--work"):
        ap.add_argument(option, required=True)
    args = ap.parse_args()
    env = listing.wine_environment()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)
        return ok

    made = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), "--no-build", args.build, work],
                          env=env, capture_output=True, timeout=300)
    package = os.path.join(work, f"oxvzip-{args.version}-win64.zip")
    if not expect(made.returncode == 0 and os.path.isfile(package),
                  f"package.sh: exit {made.returncode}, {made.stderr[-500:]!r}"):
        return report(failures)
    expect(os.listdir(work) == [os.path.basename(package)], f"left beside the package: {os.listdir(work)}")

    with zipfile.ZipFile(package) as z:
        files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        expect(z.testzip() is None, "zipfile finds a bad CRC")
    expect(set(files) == FILES, f"files {sorted(files)}, expected {sorted(FILES)}")
    for name, path in (("oxvzip.dll", args.dll), ("oxvzip.chm", args.help_file)):
        with open(path, "rb") as f:
            expect(files.get(name) == f.read(), f"{name} is not the tested {path}")

    sums = {}
    for line in files.get("SHA256SUMS.txt", b"").decode().splitlines():
        digest, _, name = line.partition("  ")
        sums[name] = digest
    expect(set(sums) == FILES - {"SHA256SUMS.txt"}, f"SHA256SUMS.txt lists {sorted(sums)}")
    for name, digest in sums.items():
        expect(name in files and hashlib.sha256(files[name]).hexdigest() == digest, f"SHA-256 of {name} differs")

    readme = files.get("README.txt", b"")
    expect(readme.startswith(b"\xef\xbb\xbf") and b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""),
           "README.txt is not UTF-8 with a byte order mark and CRLF line ends")
    text = readme[3:].decode("utf-8", "replace")
    expect(args.version in text and "oxvzip.dll" in text and "插件文件夹" in text,
           f"README.txt lacks the version or the installation: {text[:200]!r}")
    for name, phrase in NOTICES.items():
        expect(phrase in files.get(name, b""), f"{name} lacks {phrase!r}")

    # The peers and the plug-in read it whole.
    for command in (["unzip", "-tq", package], ["7z", "t", package]):
        r = subprocess.run(command, capture_output=True, timeout=120)
        expect(r.returncode == 0, f"{command[0]}: exit {r.returncode} {r.stdout[-300:]!r}")
    r = subprocess.run(["wine", os.path.join(args.build, "oxvhost.exe"), "--dll", args.dll, "test", package],
                       env=env, capture_output=True, timeout=120)
    verdicts = r.stdout.split(b"\n")[:-1]
    expect(r.returncode == 0 and len(verdicts) == len(FILES) and all(v.startswith(b"OK\t") for v in verdicts),
           f"oxvhost test: exit {r.returncode} {r.stdout!r}")
    return report(failures)


def report(failures):
    for line in failures:
        print("FAIL  " + line)
    if not failures:
        print("ok    package")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

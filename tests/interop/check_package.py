#!/usr/bin/env python3
"""The release package as scripts/package.sh makes it from the tested build:
the DLL and the help file in it are the ones tested, byte for byte; it holds
the read-me, the libraries' notices and the host author's kit (the public
header, the example host and the pages, each the source's text); every text
file in it has CRLF line ends and no other; its SHA-256 list is right; and
unzip, 7z and the plug-in itself (through the reference host) read it.

    check_package.py --build DIR --dll PATH --help-file PATH --version V --work DIR
"""

import hashlib
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402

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
# The kit for a host's author and the sources they come from.
SDK = {"sdk/oxvzip.h": "include/oxvzip.h", "sdk/minihost.c": "examples/minihost.c",
       "sdk/hosts.md": "docs/hosts.md", "sdk/formats.md": "docs/formats.md"}
FILES = {"oxvzip.dll", "oxvzip.chm", "README.txt", "SHA256SUMS.txt", *NOTICES, *SDK}
BINARIES = {"oxvzip.dll", "oxvzip.chm"}


def main():
    checks = Checks(__doc__, ("--build", "--dll", "--help-file", "--version", "--work"))
    args, env, work, expect = checks.args, checks.env, checks.work, checks.expect

    made = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), "--no-build", args.build, work],
                          env=env, capture_output=True, timeout=300)
    package = os.path.join(work, f"oxvzip-{args.version}-win64.zip")
    if not expect(made.returncode == 0 and os.path.isfile(package),
                  f"package.sh: exit {made.returncode}, {made.stderr[-500:]!r}"):
        return checks.report("package")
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
    for name, source in SDK.items():
        with open(os.path.join(ROOT, source), "rb") as f:
            expect(files.get(name, b"").replace(b"\r\n", b"\n") == f.read(), f"{name} is not the text of {source}")
    # Windows readers expect CRLF: every line of every text file ends so.
    for name in sorted(set(files) - BINARIES):
        lines = files[name].split(b"\r\n")
        expect(len(lines) > 1 and lines[-1] == b"" and not any(b"\r" in line or b"\n" in line for line in lines),
               f"{name} has line ends other than CRLF")

    # The peers and the plug-in read it whole.
    for command in (["unzip", "-tq", package], ["7z", "t", package]):
        r = subprocess.run(command, capture_output=True, timeout=120)
        expect(r.returncode == 0, f"{command[0]}: exit {r.returncode} {r.stdout[-300:]!r}")
    r = subprocess.run(["wine", os.path.join(args.build, "oxvhost.exe"), "--dll", args.dll, "test", package],
                       env=env, capture_output=True, timeout=120)
    verdicts = r.stdout.split(b"\n")[:-1]
    expect(r.returncode == 0 and len(verdicts) == len(FILES) and all(v.startswith(b"OK\t") for v in verdicts),
           f"oxvhost test: exit {r.returncode} {r.stdout!r}")
    return checks.report("package")


if __name__ == "__main__":
    sys.exit(main())

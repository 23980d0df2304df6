#!/usr/bin/env python3
"""Makes archives with the ZIP tools of this machine (Info-ZIP zip, 7-Zip,
Python's zipfile) and checks that every entry extracts through the reference
host, into files and through memory, to the bytes that were packed.

    peer_extract.py --host PATH/oxvhost.exe --work DIR

DIR is emptied and refilled. The packed files straddle the plug-in's read
blocks (0, 1, 16384, 16385, 40000 bytes) and include a few MB of text and of
noise. Encrypted archives are also run with a password that fails every
header check (result -6) and with a wrong one that passes the first entry's
check by chance (that entry must still fail). Each case states what its
archive must hold, so that a peer writing something else fails the case
instead of passing without testing anything.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402
import extract_common as ex  # noqa: E402
import peer_listing as peers  # noqa: E402

PASSWORD = "Secret-7"
GBK_FILE, GBK_DIR = peers.GBK_FILE, peers.GBK_DIR  # 编码.txt, and 乗 (81 5C) as a folder
STREAMED = b"streamed through a pipe, sizes in a data descriptor\n" * 4000 + bytes(range(256)) * 40
LEADING = b"MZ" + bytes(random.Random(7).randrange(256) for _ in range(4094))


def make_sources(src):
    """Writes the packed files below src; -> {archive name: bytes}."""
    rnd = random.Random(20240301)
    words = [b"zip", b"entry", b"block", b"16384", b"deflate", b"\xb1\xe0\xc2\xeb", b"\n", b"data"]

    def text(n):
        out = bytearray()
        while len(out) < n:
            out += rnd.choice(words) + b" "
        return bytes(out[:n])

    files = {
        b"empty": b"",
        b"one": b"\\",
        b"b16384.bin": text(16384),
        b"b16385.bin": text(16385),
        b"b40000.bin": rnd.randbytes(40000),
        b"text.txt": b"".join(b"line %07d of a long text, %s\n" % (i, text(rnd.randrange(40)))
                              for i in range(50000)),
        b"noise.bin": rnd.randbytes(2_500_000),
        b"tree/top.txt": b"top\n",
        b"tree/sub/c.txt": text(3000),
        b"gbk/" + GBK_FILE: "编码".encode("gbk") * 1000,
        b"gbk/" + GBK_DIR + b"/x.txt": b"x\n",
    }
    for name, data in files.items():
        path = os.path.join(src.encode(), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(src, "tree", "empty"))
    # Archive names as packed from src (the GBK ones from src/gbk).
    return {name[4:] if name.startswith(b"gbk/") else name: data for name, data in files.items()}


FLAT = ["empty", "one", "b16384.bin", "b16385.bin", "b40000.bin", "text.txt", "noise.bin"]
SMALL = ["empty", "one", "b16384.bin", "b16385.bin", "b40000.bin"]
WITH_TREE = [n.encode() for n in FLAT] + [b"tree/top.txt", b"tree/sub/c.txt"]


# Builders: (archive path, source folder) -> None


def infozip(*options, files=FLAT):
    return lambda out, src: peers.run(["zip", "-q", *options, out, *files], src)


def infozip_streamed(out, src):
    zip_run = subprocess.Popen(["zip", "-q", "-", "-"], cwd=src, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    data, _ = zip_run.communicate(STREAMED)
    if zip_run.returncode != 0:
        raise RuntimeError(f"zip - - exited {zip_run.returncode}")
    with open(out, "wb") as f:
        f.write(data)


def infozip_gbk(out, src):
    peers.run([b"zip", b"-q", b"-r", out.encode(), GBK_FILE, GBK_DIR], os.path.join(src, "gbk"))


def sevenzip(*options, files=FLAT + ["tree"]):
    return lambda out, src: peers.run(["7z", "a", "-tzip", *options, out, *files], src)


def python_zip(method, names, prefix=b"", comment=b""):
    """zipfile, from the files on disk; a prefix goes in front of the
    finished archive, its offsets left as they are."""

    def build(out, src):
        tmp = out + ".tmp"
        with zipfile.ZipFile(tmp, "w", compression=method) as zf:
            for name in names:
                zf.write(os.path.join(src, name), name)
            zf.comment = comment
        with open(tmp, "rb") as f, open(out, "wb") as g:
            g.write(prefix + f.read())
        os.remove(tmp)

    return build


# What an archive must hold, given zipfile's entries and the host's records.


def infos_have(test):
    return lambda infos, recs: any(test(i) for i in infos)


def records_have(test):
    return lambda infos, recs: any(test(r) for r in recs)


def every(*tests):
    return lambda infos, recs: all(t(infos, recs) for t in tests)


def all_methods(*methods):
    return lambda infos, recs: bool(infos) and all(i.compress_type in methods for i in infos)


def method_text(text):
    return records_have(lambda r: r[2] == text)


directory = records_have(lambda r: r[1] & 1)
encrypted = records_have(lambda r: r[1] & 0x100)
descriptor = infos_have(lambda i: i.flag_bits & 8)
stored_and_deflated = every(infos_have(lambda i: i.compress_type == 0 and i.file_size > 1000),
                            infos_have(lambda i: i.compress_type == 8))
raw_gbk = infos_have(lambda i: not i.flag_bits & 0x800 and listing.raw_name(i) == GBK_DIR + b"/x.txt")
after_leading = every(lambda infos, recs: bool(infos) and
                      min(i.header_offset for i in infos) >= len(LEADING))

CASES = [
    # name, builder, what it must hold, check, files packed (None: all of FLAT)
    ("zip-stored", infozip("-0"), "stored entries only", all_methods(0), None),
    ("zip-fast", infozip("-1"), "Defl:F entries", method_text(b"Defl:F"), None),
    ("zip-normal", infozip("-6"), "Defl:N entries", method_text(b"Defl:N"), None),
    ("zip-max", infozip("-9"), "Defl:X entries", method_text(b"Defl:X"), None),
    ("zip-dirs", infozip("-r", files=["tree"]), "directory entries", directory,
     [b"tree/top.txt", b"tree/sub/c.txt"]),
    ("zip-streamed", infozip_streamed, "a data descriptor", descriptor, [b"-"]),
    ("zip-encrypted", infozip("-P", PASSWORD, "-n", ".bin"), "encrypted stored and deflated entries",
     every(encrypted, stored_and_deflated), None),
    ("zip-gbk-names", infozip_gbk, "raw GBK names, one with a 0x5C trail byte", raw_gbk,
     [GBK_FILE, GBK_DIR + b"/x.txt"]),
    ("7z-default", sevenzip(), "Defl:N entries and directories",
     every(method_text(b"Defl:N"), directory), WITH_TREE),
    ("7z-stored", sevenzip("-mx=0"), "stored entries only", all_methods(0), WITH_TREE),
    ("7z-max", sevenzip("-mx=9"), "stored and Deflate entries", stored_and_deflated, WITH_TREE),
    ("7z-zipcrypto", sevenzip(f"-p{PASSWORD}", "-mem=ZipCrypto", files=SMALL + ["text.txt"]),
     "encrypted Deflate entries", every(encrypted, infos_have(lambda i: i.compress_type == 8)),
     [n.encode() for n in SMALL + ["text.txt"]]),
    ("python-stored", python_zip(zipfile.ZIP_STORED, FLAT), "stored entries only", all_methods(0),
     None),
    ("python-deflated", python_zip(zipfile.ZIP_DEFLATED, FLAT), "Deflate entries only",
     all_methods(8), None),
    ("python-leading-data", python_zip(zipfile.ZIP_DEFLATED, SMALL, prefix=LEADING,
                                       comment=b"An archive comment.\r\nPK\x03\x04 inside it"),
     "4096 bytes of leading data and a comment", after_leading, [n.encode() for n in SMALL]),
]


def check(case, host, env, work, src, sources):
    """-> (difference lines, number of runs)."""
    name, build, holds, test, packed = case
    archive = os.path.join(work, name + ".zip")
    try:
        build(archive, src)
    except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
        err = getattr(e, "stderr", b"") or b""
        return [f"    building it failed: {e} {err.decode('utf-8', 'replace').strip()}"], 0
    try:
        with zipfile.ZipFile(archive) as zf:
            infos = zf.infolist()
    except (zipfile.BadZipFile, OSError) as e:
        return [f"    zipfile cannot read it: {e}"], 0
    listed = ex.run_list(host, archive, env)
    if listed.kind != "listing":
        return [f"    listing: {listed.why or f'refused with result {listed.code}'}"], 0
    records = listed.records
    if not test(infos, records):
        return [f"    the archive does not hold {holds}"], 0
    if len(records) != len(infos):
        return [f"    {len(records)} records listed, zipfile reads {len(infos)}"], 0

    packed = set(packed or (n.encode() for n in FLAT))
    known = {**sources, b"-": STREAMED}
    expects, crypto = [], []
    for rec, info in zip(records, infos):
        raw = listing.raw_name(info)
        if rec[1] & 1:
            expects.append(ex.Expect(rec[7], "dir"))
            continue
        if raw not in packed:
            return [f"    unexpected entry {raw!r}"], 0
        packed.discard(raw)
        expects.append(ex.Expect(rec[7], "bytes", data=known[raw]))
        if info.flag_bits & 1:
            crypto.append((expects[-1], info))
    if packed:
        return [f"    not in the archive: {sorted(packed)}"], 0

    runs = [("file", False, PASSWORD if crypto else None, expects),
            ("memory", True, PASSWORD if crypto else None, expects)]
    if crypto:
        crypted = {id(e) for e, _ in crypto}
        wrong = ex.rejected_password(archive, [i for _, i in crypto])
        runs.append((f"wrong password {wrong!r}", True, wrong,
                     [e.as_failure({-6}, "wrong password") if id(e) in crypted else e for e in expects]))
    # A wrong password that passes a header check is sought for the
    # traditional cipher only (1 in 256); AES's 2-byte verification value
    # would take tens of thousands of key derivations.
    if crypto and not any(i.compress_type == 99 for _, i in crypto):
        # Passes the header check of the largest entry: its data must fail.
        # (An empty entry has nothing to fail: it extracts whatever the
        # password, once the check is passed.)
        lucky = ex.accepted_wrong_password(archive, max(crypto, key=lambda c: c[1].file_size)[1])
        lucky_expects = []
        for e in expects:
            info = next((i for c, i in crypto if c is e), None)
            if info is None:
                lucky_expects.append(e)
            elif ex.header_check_passes(archive, info, lucky):
                lucky_expects.append(e if info.file_size == 0 else
                                     e.as_failure(None, "wrong password passing the header check"))
            else:
                lucky_expects.append(e.as_failure({-6}, "wrong password"))
        runs.append((f"wrong password {lucky!r} passing the check", True, lucky, lucky_expects))

    diffs = []
    for n, (label, memory, password, wanted) in enumerate(runs):
        out = os.path.join(work, f"{name}.{n}")
        run = ex.run_extract(host, archive, out, env, memory=memory, password=password)
        found = ex.judge(wanted, run, out)
        diffs += [f"   [{label}]"] + found if found else []
    return diffs, len(runs)


def start(doc):
    """What a peer script's main starts from: the arguments (--host, --work,
    -j), the wine environment, the emptied work folder, and the packed
    files in its src folder -> (args, env, work, src, sources)."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("--host", required=True, help="oxvhost.exe")
    ap.add_argument("--work", required=True, help="scratch folder (emptied)")
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    args = ap.parse_args()
    env = listing.wine_environment()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    src = os.path.join(work, "src")
    return args, env, work, src, make_sources(src)


def main():
    args, env, work, src, sources = start(__doc__)

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda case: check(case, args.host, env, work, src, sources), CASES))
    failures = 0
    for case, (diffs, runs) in zip(CASES, results):
        print(f"{'FAIL' if diffs else 'ok':5} {case[0]} ({runs} runs)")
        for line in diffs:
            print(line)
        failures += bool(diffs)
    print(f"\n{len(CASES)} peer archives, {sum(r for _, r in results)} extractions in "
          f"{time.monotonic() - started:.1f} s, " + (f"{failures} failed" if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

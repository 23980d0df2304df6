#!/usr/bin/env python3
"""Makes archives with the ZIP tools of this machine (Info-ZIP zip, 7-Zip,
Python's zipfile) and checks that the reference host lists each exactly as
zipfile reads it back.

    peer_listing.py --host PATH/oxvhost.exe --work DIR

DIR is emptied and refilled. Each case also states what its archive must
contain (a directory entry, a data descriptor, a raw GBK name...), so that a
peer that writes something else makes the case fail instead of passing
without testing anything. The oracle is the one of corpus_listing.py.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as oracle  # noqa: E402

# Names as Linux stores them, in GBK: 编码.txt, and 乗 (81 5C, its trail byte
# is a backslash) as a folder.
GBK_FILE = b"\xb1\xe0\xc2\xeb.txt"
GBK_DIR = b"\x81\x5c"


def make_sources(src):
    """Files the peers pack, under src: a.txt, b.bin, empty, tree/... and
    the GBK-named files under src/gbk."""
    rnd = random.Random(20240229)
    os.makedirs(os.path.join(src, "tree", "sub"))
    os.makedirs(os.path.join(src, "tree", "empty"))
    files = {
        "a.txt": b"The quick brown fox jumps over the lazy dog.\n" * 200,
        "b.bin": bytes(rnd.randrange(256) for _ in range(40000)) + b"\0" * 20000,
        "empty": b"",
        "tree/top.txt": b"top\n",
        "tree/sub/c.txt": b"c" * 3000,
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    gbk = os.path.join(src, "gbk").encode()
    os.makedirs(os.path.join(gbk, GBK_DIR))
    with open(os.path.join(gbk, GBK_FILE), "wb") as f:
        f.write("编码".encode("gbk") * 100)
    with open(os.path.join(gbk, GBK_DIR, b"x.txt"), "wb") as f:
        f.write(b"x\n")


def run(cmd, cwd, stdin=None, stdout=None):
    env = dict(os.environ, LC_ALL="C")
    subprocess.run(cmd, cwd=cwd, env=env, input=stdin, stdout=stdout or subprocess.DEVNULL,
                   stderr=subprocess.PIPE, check=True)


# Builders: (archive path, source folder) -> None


def infozip(*options, files=("a.txt", "b.bin", "empty")):
    return lambda out, src: run(["zip", "-q", *options, out, *files], src)


def infozip_comment(out, src):
    run(["zip", "-q", "-z", out, "a.txt", "b.bin"], src, stdin=b"An archive comment.\nPK\n")


def infozip_streamed(out, src):
    # Both ends are pipes, so zip cannot seek back: the sizes follow the data
    # in a data descriptor.
    zip_run = subprocess.Popen(["zip", "-q", "-", "-"], cwd=src, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    data, _ = zip_run.communicate(b"streamed from standard input\n" * 50)
    if zip_run.returncode != 0:
        raise RuntimeError(f"zip - - exited {zip_run.returncode}")
    with open(out, "wb") as f:
        f.write(data)


def infozip_gbk(out, src):
    # Raw GBK bytes under the C locale: no UTF-8 flag, no Unicode path field.
    run([b"zip", b"-q", b"-r", out.encode(), GBK_FILE, GBK_DIR], os.path.join(src, "gbk"))


def sevenzip(*options):
    return lambda out, src: run(["7z", "a", "-tzip", *options, out, "a.txt", "b.bin", "empty",
                                 "tree"], src)


def python_zip(entries, prefix=b""):
    """entries: (name, data, compression, date_time or None[, external
    attributes]); the attributes default to the directory bit for a name
    ending in '/'. A prefix is put in front of the finished archive without
    adjusting its offsets."""

    def build(out, src):
        tmp = out + ".tmp"
        with zipfile.ZipFile(tmp, "w") as zf:
            for name, data, method, date_time, *attributes in entries:
                info = zipfile.ZipInfo(name, date_time or (2023, 11, 5, 8, 9, 10))
                info.compress_type = method
                info.external_attr = attributes[0] if attributes else 0x10 * name.endswith("/")
                zf.writestr(info, data)
        with open(tmp, "rb") as f, open(out, "wb") as g:
            g.write(prefix + f.read())
        os.remove(tmp)

    return build


STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
TEXT = b"plug-in listing test " * 100
MANY = [(f"d{i // 500:02d}/f{i:04d}.txt", b"%d" % i, STORED if i % 3 else DEFLATED, None)
        for i in range(5000)]


# What each archive must hold for its case to mean something, given the
# zipfile that read it and the expected records.


def has_method(code):
    return lambda zf, recs: any(r[2] == code for r in recs)


def all_stored(zf, recs):
    return bool(recs) and all(i.compress_type == 0 for i in zf.infolist())


def has_directory(zf, recs):
    return any(r[1] & 1 for r in recs)


def has_slash_file(zf, recs):
    return any(oracle.raw_name(i).endswith(b"/") and not i.external_attr & 0x10
               for i in zf.infolist())


def has_encrypted(zf, recs):
    return any(r[1] & 0x100 for r in recs)


def has_comment(zf, recs):
    return bool(zf.comment)


def has_data_descriptor(zf, recs):
    return any(i.flag_bits & 8 for i in zf.infolist())


def has_raw_gbk(zf, recs):
    names = [oracle.raw_name(i) for i in zf.infolist() if not i.flag_bits & 0x800]
    return GBK_FILE in names and any(n.startswith(GBK_DIR + b"/") for n in names)


def has_year_after_2038(zf, recs):
    return any(i.date_time[0] > 2038 for i in zf.infolist())


def has_odd_date(zf, recs):
    return any(i.date_time[1] in (0, 13, 14, 15) or i.date_time[2] == 0 for i in zf.infolist())


def starts_after(n):
    return lambda zf, recs: bool(recs) and min(i.header_offset for i in zf.infolist()) >= n


def count_is(n):
    return lambda zf, recs: len(recs) == n


def both(a, b):
    return lambda zf, recs: a(zf, recs) and b(zf, recs)


CASES = [
    # name, builder, what it must hold, check
    ("infozip-stored", infozip("-0"), "stored entries", all_stored),
    ("infozip-max", infozip("-9"), "Defl:X entries", has_method(b"Defl:X")),
    ("infozip-fast", infozip("-1"), "Defl:F entries", has_method(b"Defl:F")),
    ("infozip-dirs", infozip("-r", files=("tree",)), "directory entries", has_directory),
    ("infozip-comment", infozip_comment, "an archive comment", has_comment),
    ("infozip-streamed", infozip_streamed, "a data descriptor", has_data_descriptor),
    ("infozip-gbk-names", infozip_gbk, "raw GBK names with a 0x5C trail byte", has_raw_gbk),
    ("infozip-encrypted", infozip("-P", "secret"), "encrypted entries", has_encrypted),
    ("7z-default", sevenzip(), "Defl:N entries and directories",
     both(has_method(b"Defl:N"), has_directory)),
    ("7z-stored", sevenzip("-mx=0"), "stored entries", all_stored),
    ("7z-zipcrypto", sevenzip("-psecret", "-mem=ZipCrypto"), "encrypted entries", has_encrypted),
    # "t/" has no directory attribute: a trailing slash alone is no directory.
    ("python-stored", python_zip([("s/one.txt", TEXT, STORED, None), ("s/", b"", STORED, None),
                                  ("t/", b"", STORED, None, 0), ("zero.bin", b"", STORED, None)]),
     "stored entries, a directory, a slash-ended file",
     both(all_stored, both(has_directory, has_slash_file))),
    ("python-deflated", python_zip([("one.txt", TEXT, DEFLATED, None),
                                    ("two.txt", TEXT[:7], DEFLATED, None)]),
     "Defl:N entries", has_method(b"Defl:N")),
    ("python-future-dates", python_zip([("y2038.txt", b"a", STORED, (2038, 1, 19, 11, 14, 8)),
                                        ("y2100.txt", b"b", STORED, (2100, 12, 31, 23, 59, 58)),
                                        ("y2107.txt", b"c", STORED, (2107, 12, 31, 23, 59, 58))]),
     "times past 2038", has_year_after_2038),
    # DOS fields out of range: month 0 and day 0, hour 25, minute 61; month
    # 15, hour 31, minute 63, 62 seconds. mktime carries them over.
    ("python-odd-dos-dates", python_zip([("m0.txt", b"a", STORED, (1999, 0, 0, 25, 61, 4)),
                                         ("m15.txt", b"b", STORED, (2000, 15, 31, 31, 63, 62)),
                                         ("feb30.txt", b"c", STORED, (2001, 2, 30, 0, 0, 0))]),
     "invalid DOS dates", has_odd_date),
    ("python-leading-data", python_zip([("one.txt", TEXT, DEFLATED, None),
                                        ("two.txt", TEXT, STORED, None)],
                                       prefix=b"MZ" + b"\x90" * 4998),
     "5000 bytes of leading data", starts_after(5000)),
    ("python-5000-entries", python_zip(MANY), "5000 entries", count_is(5000)),
]


def check(case, host, env, work, src):
    name, build, holds, test = case
    out = os.path.join(work, name + ".zip")
    try:
        build(out, src)
    except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
        err = getattr(e, "stderr", b"") or b""
        return [f"    building it failed: {e} {err.decode('utf-8', 'replace').strip()}"]
    zf = oracle.PartialZipFile(out)
    infos = zf.infolist()
    zf.close()
    if zf.damage is not None:
        return [f"    zipfile cannot read it: {zf.damage}"]
    expected = oracle.expected_records(infos)
    if not test(zf, expected):
        return [f"    the archive does not hold {holds}"]
    r = oracle.run_host(host, out, env)
    if r.kind == "failed":
        return ["    host: " + r.why]
    if r.kind == "refused":
        return [f"    refused with result {r.code}"]
    return oracle.compare_exact(expected, r.records)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", required=True, help="oxvhost.exe")
    ap.add_argument("--work", required=True, help="scratch folder (emptied)")
    args = ap.parse_args()

    env = oracle.wine_environment()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    src = os.path.join(work, "src")
    make_sources(src)

    failures = 0
    for case in CASES:
        diffs = check(case, args.host, env, work, src)
        print(f"{'FAIL' if diffs else 'ok':5} {case[0]}")
        for line in diffs:
            print(line)
        failures += bool(diffs)
    print(f"\n{len(CASES)} peer archives, " + (f"{failures} failed" if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

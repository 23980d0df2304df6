#!/usr/bin/env python3
"""Archives the plug-in writes or updates, read by every reader at hand.

Sources, each holding a folder marked by its slash alone, a file in it, a
Chinese name and an ASCII one: Python's zipfile writing to a stream (data
descriptors, no extra fields), Go's archive/zip, Java's ZipOutputStream and
yazl (the last three made by the small programs in peers/), 7-Zip and
Info-ZIP zip. Through the reference host under wine each gets a file with a
Chinese name added, and, on another copy, two entries renamed to Chinese
names (乗 and 誠 end in the byte 0x5C in GBK); a new archive is made from
nothing. Every reader must then see every entry it saw before, under the
same name and with the same data, and the entries the host wrote under
their names in UTF-8: zipfile, Java's ZipFile and ZipInputStream, Go's
archive/zip and yauzl by name and CRC-32 of the data read, unzip, 7z and
bsdtar by name; unzip -t and 7z t must pass (unzip 6.0 used to refuse an
archive with data descriptors once a Unicode Path field came into it:
"overlapped components"). The host must list the slash-only folders as
folders and create them as folders.

    peer_readers.py --host PATH/oxvhost.exe --work DIR
"""
import argparse
import io
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile
import zlib

import corpus_listing as listing
import extract_common as ex
from peer_names import host

PEERS = pathlib.Path(__file__).resolve().parent / "peers"
NAMES = ["漫画/", "漫画/第01话.txt", "第02话.jpg", "ascii.txt"]
UTF8_ENV = {**os.environ, "LC_ALL": "C.UTF-8", "NODE_PATH": "/usr/share/nodejs"}
ADDED = "新增.txt"
RENAMES = [("第02话.jpg", "改名/乗誠.jpg"), ("ascii.txt", "中文.txt")]


def content(name):
    return ("contents of " + name + "\n").encode() * 40


def run(cmd, cwd=None, check=True):
    r = subprocess.run(cmd, cwd=cwd, env=UTF8_ENV, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if check and r.returncode != 0:
        raise RuntimeError(f"{cmd[0]} {cmd[1] if len(cmd) > 1 else ''}: exit {r.returncode}: {r.stderr[-400:]!r}")
    return r


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in: it writes data descriptors."""
    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def hex_lines(out):
    entries = []
    for line in out.decode().splitlines():
        name, crc = line.split("\t")
        entries.append((bytes.fromhex(name).decode(), int(crc, 16)))
    return sorted(entries)


def readers(go):
    """name -> function(archive) giving sorted (name, CRC-32) or names."""
    def zipfile_reader(archive):
        with zipfile.ZipFile(archive) as z:
            return sorted((i.filename, zlib.crc32(z.read(i))) for i in z.infolist())

    def lines(*cmd):
        return lambda archive: hex_lines(run([*cmd, str(archive)]).stdout)

    def names(cmd, prefix=""):
        def read(archive):
            out = run([*cmd, str(archive)]).stdout.decode("utf-8", "replace").splitlines()
            # 7z shows folders without their slash.
            return sorted(n[len(prefix):].rstrip("/") for n in out if n.startswith(prefix))
        return read

    return {
        "zipfile": zipfile_reader,
        "java ZipFile": lines("java", str(PEERS / "ZipPeer.java"), "zipfile"),
        "java ZipInputStream": lines("java", str(PEERS / "ZipPeer.java"), "stream"),
        "go archive/zip": lines(str(go), "read"),
        "yauzl": lines("node", str(PEERS / "zippeer.js"), "read"),
        "unzip": names(["unzip", "-Z1"]),
        "7z": names(["7z", "l", "-slt", "-ba"], "Path = "),
        "bsdtar": names(["bsdtar", "-tf"]),
    }


def make_sources(work, go):
    src = work / "src"
    pairs = []
    for name in NAMES:
        path = src / name
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            pairs += [name, "-"]
        else:
            path.write_bytes(content(name))
            pairs += [name, str(path)]
    made = {}
    with open(work / "python-stream.zip", "wb") as f, zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
        for name in NAMES:
            z.writestr(name, b"" if name.endswith("/") else content(name))
    made["python-stream"] = work / "python-stream.zip"
    for what, cmd in (("go", [str(go), "write"]), ("java", ["java", str(PEERS / "ZipPeer.java"), "write"]),
                      ("yazl", ["node", str(PEERS / "zippeer.js"), "write"])):
        run([*cmd, str(work / f"{what}.zip"), *pairs])
        made[what] = work / f"{what}.zip"
    run(["7z", "a", "-tzip", "-bd", str(work / "7z.zip"), *[n.rstrip("/") for n in NAMES]], cwd=src)
    made["7z"] = work / "7z.zip"
    run(["zip", "-q", str(work / "infozip.zip"), *NAMES], cwd=src)
    made["infozip"] = work / "infozip.zip"
    return made


def expected_after(before, renames=(), added=()):
    """What a reader must see after the update, from what it saw before:
    the same entries, those renamed found by their data's CRC-32 (the
    reader may show their old names garbled), those added at the end.
    Readers of names alone get a set of names to find instead."""
    if before and not isinstance(before[0], tuple):
        return ("names", before, [new for _, new in renames], list(added))
    by_crc = {zlib.crc32(content(old)): new for old, new in renames}
    out = [(by_crc.get(crc, name), crc) for name, crc in before]
    return sorted(out + [(name, zlib.crc32(content(name))) for name in added])


def matches(got, expected):
    if not (isinstance(expected, tuple) and expected and expected[0] == "names"):
        return got == expected
    # Names alone: the new ones are there, every other one was there before.
    _, before, renamed, added = expected
    rest = list(got)
    for name in renamed + added:
        if name not in rest:
            return False
        rest.remove(name)
    return len(got) == len(before) + len(added) and all(n in before for n in rest)


def check_readers(all_readers, archive, want, failures, what):
    for reader, read in all_readers.items():
        try:
            got = read(archive)
        except Exception as e:  # a reader that refuses the archive
            failures.append(f"{what}: {reader} refuses it: {e}")
            continue
        expected = want[reader]
        if not matches(got, expected):
            failures.append(f"{what}: {reader} reads {got!r}, want {expected!r}")
    for tool in (["unzip", "-tqq"], ["7z", "t", "-bd"]):
        r = run([*tool, str(archive)], check=False)
        if r.returncode != 0:
            failures.append(f"{what}: {tool[0]} exit {r.returncode} {r.stdout[-300:]!r}")


def check_folders(host_exe, env, work, archive, failures, what):
    """The host lists "漫画/" as a folder and creates it as one."""
    p = host(host_exe, env, "--utf8", "list", archive, "--tsv")
    records = listing.parse_listing(p.stdout) if p.returncode == 0 else None
    if records is None:
        failures.append(f"{what}: not listed: {p.stderr[-300:]!r}")
        return
    flags = {r[7]: r[1] for r in records}
    if flags.get("漫画\\".encode()) != 1:
        failures.append(f"{what}: the folder lists as {flags!r}")
    out = work / f"out-{archive.stem}"
    result = ex.run_extract(host_exe, str(archive), str(out), env)
    if result.why or not (out / "漫画").is_dir() or not (out / "漫画" / "第01话.txt").is_file():
        failures.append(f"{what}: extract: {result.why or sorted(str(q) for q in out.rglob('*'))}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    env = listing.wine_environment()
    go = work / "zippeer"
    subprocess.run(["go", "build", "-o", str(go), str(PEERS / "zippeer.go")], check=True, cwd=work,
                   env={**UTF8_ENV, "GOCACHE": str(work / "gocache"), "GOPATH": str(work / "gopath")})
    all_readers = readers(go)
    failures = []
    sources = make_sources(work, go)
    add_src = work / "add"
    add_src.mkdir()
    (add_src / ADDED).write_bytes(content(ADDED))
    for what, source in sources.items():
        before = {}
        for reader, read in all_readers.items():
            try:
                before[reader] = read(source)
            except Exception as e:
                failures.append(f"{what}: {reader} cannot read the source: {e}")
        if len(before) != len(all_readers):
            continue
        check_folders(args.host, env, work, source, failures, what)
        added = work / f"{what}-added.zip"
        shutil.copyfile(source, added)
        p = host(args.host, env, "add", added, ADDED, cwd=add_src)
        if p.returncode != 0:
            failures.append(f"{what}: add: exit {p.returncode} {p.stderr[-300:]!r}")
        else:
            check_readers(all_readers, added, {r: expected_after(b, added=[ADDED]) for r, b in before.items()},
                          failures, f"{what} added to")
        renamed = work / f"{what}-renamed.zip"
        shutil.copyfile(source, renamed)
        p = host(args.host, env, "rename", renamed, *[n for pair in RENAMES for n in pair])
        if p.returncode != 0:
            failures.append(f"{what}: rename: exit {p.returncode} {p.stderr[-300:]!r}")
        else:
            check_readers(all_readers, renamed, {r: expected_after(b, renames=RENAMES) for r, b in before.items()},
                          failures, f"{what} renamed in")

    # A new archive of a folder tree.
    new = work / "new.zip"
    p = host(args.host, env, "add", new, "漫画", "第02话.jpg", "ascii.txt", cwd=work / "src")
    if p.returncode != 0:
        failures.append(f"new.zip: add: exit {p.returncode} {p.stderr[-300:]!r}")
    else:
        files = [(n, zlib.crc32(b"" if n.endswith("/") else content(n))) for n in NAMES]
        want = {r: sorted(files) if r in ("zipfile", "java ZipFile", "java ZipInputStream", "go archive/zip",
                                           "yauzl") else sorted(n.rstrip("/") for n in NAMES)
                for r in all_readers}
        check_readers(all_readers, new, want, failures, "new.zip")
        check_folders(args.host, env, work, new, failures, "new.zip")

    for f in failures:
        print("FAIL", f)
    print(f"peer_readers: {len(sources) + 1} archives, {len(all_readers)} readers, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

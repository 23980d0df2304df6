#!/usr/bin/env python3
"""Entry names from every zipper, through the DLL under wine with code page
936, as the reference host sees them.

Archives of Chinese names, and of a name mixing Chinese with characters GBK
lacks (Korean, an emoji), made by 7-Zip (bit 11), Info-ZIP zip under a UTF-8
locale (raw UTF-8, made by Unix, no flag) and Python's zipfile (bit 11), and
written byte by byte: GBK name fields with Unicode Path fields (as Info-ZIP
on Windows writes them), with stale ones (the CRC is another name's: the
name field wins), and GBK names made on Windows without any (unchanged).

Each lists with the right names (GBK, and UTF-8 with --utf8; '_' for what
GBK lacks), extracts every entry into files and through memory under those
names, passes `test`, and, where the host answers the password request, an
encrypted one too. Delete, rename and replace by the listed names work;
what the host writes (renamed and added entries) shows the right names in
unzip, 7z and bsdtar, which read the Unicode Path field (zipfile does not:
it sees the GBK name field).

    peer_names.py --host PATH/oxvhost.exe --work DIR
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import unicodedata
import zipfile

import corpus_listing as listing
import extract_common as ex
from names_common import from_gbk, listed_name, raw_zip, to_gbk, unicode_path_field

NAMES = ["漫画/第01话.txt", "第02话.jpg", "한국어_😀_中文.txt", "ascii.txt"]
PASSWORD = "s3cret"
UTF8_ENV = {"LC_ALL": "C.UTF-8"}


def content(name):
    return ("contents of " + name + "\n").encode() * 50


def run(cmd, cwd=None, env=None):
    r = subprocess.run(cmd, cwd=cwd, env={**os.environ, **(env or UTF8_ENV)}, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    if r.returncode != 0:
        raise SystemExit(f"{cmd}: exit {r.returncode}\n{r.stdout!r}\n{r.stderr!r}")
    return r.stdout


def make_archives(work):
    """(archive, names the host must list, in GBK, in directory order)."""
    src = work / "src"
    for name in NAMES:
        path = src / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content(name))
    gbk = [to_gbk(n) for n in NAMES]
    made = []
    run(["7z", "a", "-tzip", "-bd", str(work / "7z.zip")] + NAMES, cwd=src)
    run(["7z", "a", "-tzip", "-bd", f"-p{PASSWORD}", str(work / "7z-encrypted.zip")] + NAMES, cwd=src)
    run(["zip", "-q", str(work / "infozip.zip")] + NAMES, cwd=src)
    with zipfile.ZipFile(work / "python.zip", "w") as z:
        for name in NAMES:
            z.writestr(name, content(name))
    for name in ("7z", "7z-encrypted", "infozip", "python"):
        # The peers' own order of entries.
        with zipfile.ZipFile(work / f"{name}.zip") as z:
            order = [i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437").decode()
                     for i in z.infolist()]
        made.append((work / f"{name}.zip", [to_gbk(n) for n in order]))
    fields = [(g, content(n), 0, 11, unicode_path_field(g, n)) for n, g in zip(NAMES, gbk)]
    (work / "field.zip").write_bytes(raw_zip(fields))
    made.append((work / "field.zip", gbk))
    stale = [(g, content(n), 0, 0, unicode_path_field(b"other", "wrong.txt")) for n, g in zip(NAMES, gbk)]
    (work / "stale.zip").write_bytes(raw_zip(stale))
    made.append((work / "stale.zip", gbk))
    windows = [(g, content(n), 0, 11, b"") for n, g in zip(NAMES, gbk)]
    (work / "gbk.zip").write_bytes(raw_zip(windows))
    made.append((work / "gbk.zip", gbk))
    return made


def host(host_exe, env, *args, cwd=None):
    p = subprocess.run(["wine", host_exe, *map(str, args)], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=listing.HOST_TIMEOUT)
    return p


def listed(host_exe, env, archive, utf8=False):
    p = host(host_exe, env, *(["--utf8"] if utf8 else []), "list", archive, "--tsv")
    records = listing.parse_listing(p.stdout) if p.returncode == 0 else None
    return None if records is None else [r[7] for r in records]


def contents_by_name(expected):
    """GBK listed name -> data, by the name each entry was made from."""
    return {to_gbk(n): content(n) for n in NAMES if to_gbk(n) in expected}


def check_reading(host_exe, env, work, archive, expected, failures):
    what = archive.name
    want = [listing.listed_name(n) for n in expected]
    got = listed(host_exe, env, archive)
    if got != want:
        failures.append(f"{what}: lists {got!r}, want {want!r}")
        return
    want_utf8 = [from_gbk(n).encode() for n in want]
    got_utf8 = listed(host_exe, env, archive, utf8=True)
    if got_utf8 != want_utf8:
        failures.append(f"{what}: lists {got_utf8!r} with --utf8, want {want_utf8!r}")
    password = PASSWORD if "encrypted" in archive.name else None
    data = contents_by_name(expected)
    for memory in (False, True):
        out = work / f"out-{archive.stem}-{'memory' if memory else 'file'}"
        shutil.rmtree(out, ignore_errors=True)
        result = ex.run_extract(host_exe, str(archive), str(out), env, memory=memory, password=password)
        if result.why:
            failures.append(f"{what}: extract{' --memory' if memory else ''}: {result.why}")
            continue
        for name in want:
            kind, rel = ex.target_of(name)
            path = out / rel if kind == "path" else None
            gbk_name = name.replace(b"\\", b"/")
            if path is None or not path.is_file() or path.read_bytes() != data[gbk_name]:
                failures.append(f"{what}: {from_gbk(gbk_name)!r} not extracted to {rel!r}"
                                f"{' through memory' if memory else ''}")
    lines, why = ex.run_test(host_exe, str(archive), env, password=password)
    if why or len(lines) != len(want) or any(verdict != "OK" for verdict, _ in lines):
        failures.append(f"{what}: test gives {lines!r} {why or ''}")


def peer_names(archive):
    """The names unzip, 7z and bsdtar show under a UTF-8 locale."""
    unzip = run(["unzip", "-Z1", str(archive)]).decode("utf-8", "replace").splitlines()
    seven = [line[len("Path = "):] for line in run(["7z", "l", "-slt", "-ba", str(archive)]).decode("utf-8", "replace").splitlines()
             if line.startswith("Path = ")]
    bsdtar = run(["bsdtar", "-tf", str(archive)]).decode("utf-8", "replace").splitlines()
    return {"unzip": unzip, "7z": seven, "bsdtar": bsdtar}


def check_peers_show(archive, want, failures, what):
    for peer, names in peer_names(archive).items():
        # 7z shows folders without their slash.
        if sorted(n.rstrip("/") for n in names) != sorted(n.rstrip("/") for n in want):
            failures.append(f"{what}: {peer} shows {names!r}, want {want!r}")
    r = subprocess.run(["unzip", "-tqq", str(archive)], capture_output=True)
    if r.returncode != 0:
        failures.append(f"{what}: unzip -t exit {r.returncode}")


def check_updates(host_exe, env, work, archive, failures):
    """Delete, rename and replace by listed names on a copy of `archive`."""
    what = f"{archive.name} updated"
    copy = work / f"updated-{archive.name}"
    shutil.copyfile(archive, copy)
    # Names reach the host through wine's command line as UTF-8 and arrive
    # in the ANSI code page, as a host would pass them.
    steps = [("delete", "第02话.jpg"), ("rename", "漫画/第01话.txt", "新/第一话.txt"),
             ("rename", from_gbk(to_gbk("한국어_😀_中文.txt")), "韩文.txt")]
    for step in steps:
        p = host(host_exe, env, step[0], copy, *step[1:])
        if p.returncode != 0:
            failures.append(f"{what}: {' '.join(step)}: exit {p.returncode} {p.stderr[-300:]!r}")
            return
    # Replacing: a file of a listed name, added from a folder of its own.
    src = work / f"replace-{archive.stem}"
    src.mkdir()
    (src / "ascii.txt").write_bytes(b"replaced")
    (src / "新增.txt").write_bytes(b"added")
    for name in ("ascii.txt", "新增.txt"):
        p = host(host_exe, env, "add", copy, name, cwd=src)
        if p.returncode != 0:
            failures.append(f"{what}: add {name}: exit {p.returncode} {p.stderr[-300:]!r}")
            return
    want = ["新/第一话.txt", "韩文.txt", "ascii.txt", "新增.txt"]
    got = listed(host_exe, env, copy, utf8=True)
    if got is None or sorted(got) != sorted(n.replace("/", "\\").encode() for n in want):
        failures.append(f"{what}: lists {got!r}, want {want!r}")
    check_peers_show(copy, want, failures, what)
    with zipfile.ZipFile(copy) as z:
        if z.read("ascii.txt") != b"replaced" or len(z.infolist()) != 4:
            failures.append(f"{what}: ascii.txt not replaced: {[i.filename for i in z.infolist()]!r}")
        for info in z.infolist():
            # Every name beyond ASCII is UTF-8 with bit 11 now: those the host
            # wrote, and those the peers wrote so.
            utf8 = bool(info.flag_bits & 0x800)
            stored = info.orig_filename.encode("utf-8" if utf8 else "cp437")
            if not utf8 and not stored.isascii() and from_gbk(stored) in want:
                failures.append(f"{what}: name field {stored!r} is the host's GBK name")
            if utf8 and stored.decode() not in want:
                failures.append(f"{what}: {stored!r} with bit 11")


def check_macos(host_exe, env, work, failures):
    """Names as macOS writes them (made by 19, no flag, decomposed), and a
    folder marked by its slash alone (attributes 0): the names list
    composed, ぱ and ば apart, the folder as a folder, and extracting gives
    every file under its composed name and the folder as a folder."""
    names = ["ガイド.txt", "café.txt", "ぱ.txt", "ば.txt", "フォルダ/", "フォルダ/a.txt"]
    entries = [(unicodedata.normalize("NFD", n).encode(), b"" if n.endswith("/") else content(n), 0, 19, b"")
               for n in names]
    archive = work / "macos.zip"
    archive.write_bytes(raw_zip(entries))
    p = host(host_exe, env, "--utf8", "list", archive, "--tsv")
    records = listing.parse_listing(p.stdout) if p.returncode == 0 else None
    want = [(1 if n.endswith("/") else 0, n.replace("/", "\\").encode()) for n in names]
    if records is None or [(r[1], r[7]) for r in records] != want:
        failures.append(f"macos.zip: lists {records!r}, want {want!r}")
    out = work / "out-macos"
    result = ex.run_extract(host_exe, str(archive), str(out), env)
    if result.why:
        failures.append(f"macos.zip: extract: {result.why}")
    for n in names:
        path = out / n
        if n.endswith("/") and not path.is_dir() or not n.endswith("/") and (
                not path.is_file() or path.read_bytes() != content(n)):
            failures.append(f"macos.zip: {n!r} not extracted: {sorted(str(q) for q in out.rglob('*'))}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    env = listing.wine_environment()
    failures = []
    archives = make_archives(work)
    for archive, expected in archives:
        check_reading(args.host, env, work, archive, expected, failures)
    for archive, _ in archives:
        if archive.stem in ("7z", "infozip", "python", "field"):
            check_updates(args.host, env, work, archive, failures)

    check_macos(args.host, env, work, failures)

    # A new archive: its entries show their names in every peer, in UTF-8
    # name fields with bit 11.
    src = work / "new-src"
    (src / "漫画").mkdir(parents=True)
    (src / "漫画" / "第01话.txt").write_bytes(b"one")
    new = work / "new.zip"
    p = host(args.host, env, "add", new, "漫画", cwd=src)
    if p.returncode != 0:
        failures.append(f"new.zip: add: exit {p.returncode} {p.stderr[-300:]!r}")
    else:
        check_peers_show(new, ["漫画/", "漫画/第01话.txt"], failures, "new.zip")
        with zipfile.ZipFile(new) as z:
            fields = sorted((i.filename, i.flag_bits & 0x800, i.extra) for i in z.infolist())
        if fields != [("漫画/", 0x800, b""), ("漫画/第01话.txt", 0x800, b"")]:
            failures.append(f"new.zip: name fields {fields!r}")

    for f in failures:
        print("FAIL", f)
    print(f"peer_names: {len(archives)} archives, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

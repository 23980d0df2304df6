#!/usr/bin/env python3
"""Archives written through the DLL under wine, by the reference host's
create, add, delete and rename, checked with other programs: unzip -t, 7z t
and zipfile's testzip() accept each one (with the password where it is
encrypted), zipfile lists the names (in UTF-8 with bit 11 beyond ASCII, shown here in
GBK as the host gave them; '/' separators)
and reads back every file's bytes. Adding at levels 0, 1, 6 and 9 with and
without a password, folders with their contents, empty files, GBK names,
replacing by adding a same-named file, renaming and deleting, and the
updates of a ZIP64 archive whose values fit. After every run no temporary
file is left beside the archive."""
import argparse
import pathlib
import random
import shutil
import subprocess
import sys
import zipfile

import corpus_listing as listing
from names_common import to_gbk

PASSWORD = "s3cret"


def run_host(host, env, work, *args):
    r = subprocess.run(["wine", host, *args], env=env, cwd=work, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=listing.HOST_TIMEOUT)
    if r.returncode != 0:
        raise SystemExit(f"oxvhost {' '.join(args)}: exit {r.returncode}\n{r.stdout!r}\n{r.stderr!r}")
    return r.stdout


def check(archive, password, want, failures, what):
    """`want` maps stored names (bytes) to data, None for a directory."""
    pw_unzip = ["-P", password] if password else []
    pw_7z = [f"-p{password}"] if password else []
    for tool in (["unzip", "-t", "-q"] + pw_unzip, ["7z", "t", "-bd"] + pw_7z):
        r = subprocess.run(tool + [str(archive)], capture_output=True)
        if r.returncode != 0:
            failures.append(f"{what}: {tool[0]} exit {r.returncode}\n{r.stdout!r}{r.stderr!r}")
    with zipfile.ZipFile(archive) as z:
        if password:
            z.setpassword(password.encode())
        try:
            bad = z.testzip()
        except Exception as e:  # a bad password or a broken stream
            bad = e
        if bad is not None:
            failures.append(f"{what}: testzip {bad!r}")
        got = {}
        for info in z.infolist():
            # Names beyond ASCII are written in UTF-8 with bit 11; the host
            # gave them in GBK.
            utf8 = bool(info.flag_bits & 0x800)
            name = to_gbk(info.filename) if utf8 else info.filename.encode("cp437")
            if not utf8 and not name.isascii():
                failures.append(f"{what}: {name!r} without bit 11")
            if info.is_dir():
                got[name] = None
                continue
            if bool(info.flag_bits & 1) != bool(password):
                failures.append(f"{what}: {name!r} flags {info.flag_bits:#x}")
            try:
                got[name] = z.read(info)
            except Exception as e:
                got[name] = repr(e)
        if got != want:
            show = lambda d: {k: (v if v is None or len(v) < 16 else f"<{len(v)} bytes>") for k, v in d.items()}
            failures.append(f"{what}: entries {show(got)!r}, want {show(want)!r}")


def no_temporary_files(work, failures, what):
    left = [p.name for p in work.iterdir() if p.name.lower().endswith(".tmp")]
    if left:
        failures.append(f"{what}: temporary files left: {left}")


def zip64_updates(host, env, work, failures):
    """A ZIP64 archive by zip -fz (ZIP64 fields and end records for values
    that fit): after a delete, a rename, an add, and a delete of every entry
    the peers accept the result, which has no ZIP64 end record left."""
    files = {b"one.txt": b"first\n" * 50, b"two.txt": b"second", b"three.txt": b"third"}
    source = work / "zip64-source"
    source.mkdir()
    for name, data in files.items():
        (source / name.decode()).write_bytes(data)
    made = work / "zip64-made.zip"
    subprocess.run(["zip", "-q", "-fz", str(made), *[n.decode() for n in files]], cwd=source, check=True)
    if b"PK\x06\x06" not in made.read_bytes():
        failures.append("zip64: zip -fz wrote no ZIP64 end record")
    (work / "zip64-new.txt").write_bytes(b"new")
    cases = [
        ("delete", ["delete", "one.txt"], {b"two.txt": files[b"two.txt"], b"three.txt": files[b"three.txt"]}),
        ("rename", ["rename", "two.txt", "2.txt"],
         {b"one.txt": files[b"one.txt"], b"2.txt": files[b"two.txt"], b"three.txt": files[b"three.txt"]}),
        ("add", ["add", "zip64-new.txt"], {**files, b"zip64-new.txt": b"new"}),
        ("delete every entry", ["delete", "one.txt", "two.txt", "three.txt"], {}),
    ]
    for what, command, want in cases:
        archive = work / "zip64.zip"
        shutil.copyfile(made, archive)
        run_host(host, env, work, command[0], archive.name, *command[1:])
        what = f"zip64 {what}"
        data = archive.read_bytes()
        if b"PK\x06\x06" in data or b"PK\x06\x07" in data:
            failures.append(f"{what}: a ZIP64 end record no value needs")
        if want:
            check(archive, None, want, failures, what)
            continue
        # Empty: unzip warns that it is (exit 1), 7z and zipfile take it.
        r = subprocess.run(["unzip", "-t", str(archive)], capture_output=True)
        if r.returncode not in (0, 1) or b"empty" not in r.stdout + r.stderr:
            failures.append(f"{what}: unzip exit {r.returncode} {r.stdout!r}")
        r = subprocess.run(["7z", "t", "-bd", str(archive)], capture_output=True)
        if r.returncode != 0:
            failures.append(f"{what}: 7z exit {r.returncode} {r.stdout!r}")
        with zipfile.ZipFile(archive) as z:
            if z.namelist():
                failures.append(f"{what}: zipfile lists {z.namelist()}")
    no_temporary_files(work, failures, "zip64 updates")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    env = listing.wine_environment()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    rng = random.Random(5)
    text = b"".join(b"line %d of a text that compresses well\r\n" % i for i in range(3000))
    noise = rng.randbytes(150_000)
    (work / "text.txt").write_bytes(text)
    (work / "empty.txt").write_bytes(b"")
    comic = work / "漫画" / "第1话"  # folders with GBK names
    comic.mkdir(parents=True)
    (comic / "乗.jpg").write_bytes(noise)  # 乗 is 81 5C in GBK
    (comic / "誠.txt").write_bytes(b"x")
    g = lambda s: s.encode("gbk")
    added = {
        b"text.txt": text,
        b"empty.txt": b"",
        g("漫画/"): None,
        g("漫画/第1话/"): None,
        g("漫画/第1话/乗.jpg"): noise,
        g("漫画/第1话/誠.txt"): b"x",
    }
    failures = []
    for level in (0, 1, 6, 9):
        for password in (None, PASSWORD):
            what = f"level {level}" + (" encrypted" if password else "")
            archive = work / f"l{level}{'p' if password else ''}.zip"
            run_host(args.host, env, work, "create", archive.name)
            extra = ["--password", password] if password else []
            run_host(args.host, env, work, "add", archive.name, "text.txt", "empty.txt", "漫画",
                     "--level", str(level), *extra)
            check(archive, password, added, failures, what)
            no_temporary_files(work, failures, what)

    # Changing an archive: replacing, renaming, deleting.
    archive = work / "l6.zip"
    (work / "text.txt").write_bytes(b"replaced")
    run_host(args.host, env, work, "add", archive.name, "text.txt")
    want = dict(added)
    del want[b"text.txt"]
    want[b"text.txt"] = b"replaced"
    check(archive, None, want, failures, "replaced")
    run_host(args.host, env, work, "rename", archive.name, "漫画/第1话/乗.jpg", "第2话/誠.jpg",
             "empty.txt", "空.txt")
    want = {(g("第2话/誠.jpg") if k == g("漫画/第1话/乗.jpg") else g("空.txt") if k == b"empty.txt" else k): v
            for k, v in want.items()}
    check(archive, None, want, failures, "renamed")
    run_host(args.host, env, work, "delete", archive.name, "漫画\\第1话\\誠.txt", "空.txt")
    del want[g("漫画/第1话/誠.txt")], want[g("空.txt")]
    check(archive, None, want, failures, "deleted")
    no_temporary_files(work, failures, "changes")

    zip64_updates(args.host, env, work, failures)

    for f in failures:
        print(f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

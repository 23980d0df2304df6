#!/usr/bin/env python3
"""Checks archives made by the update engine's entry and central directory
writers with other programs: unzip -t, 7z t and zipfile's testzip() must
accept each one (with the password where it is encrypted), zipfile must list
the names as stored and read back every entry's source bytes, and unzip -p and
7z x -so must give back the data of all files in order."""
import argparse
import pathlib
import random
import shutil
import subprocess
import sys
import zipfile

PASSWORD = "s3cret"

# GBK: 乗 (81 5C) and 誠 (D5 5C) have a backslash for their second byte;
# 目录 is "directory".
GBK_NAME = "乗誠.txt".encode("gbk")
GBK_DIR_NAME = "目录\\乗.txt".encode("gbk")


def sources(root: pathlib.Path):
    """(source path, name given, name stored, data or None for a directory)"""
    rng = random.Random(1)
    files = {
        "text.txt": b"".join(b"line %d of a text that compresses well\r\n" % i for i in range(3000)),
        "noise.bin": rng.randbytes(200_000),
        "empty.txt": b"",
        "one.txt": b"x",
        "block.bin": rng.randbytes(65536),
    }
    root.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (root / name).write_bytes(data)
    folder = root / "folder"
    folder.mkdir(exist_ok=True)
    return [
        (root / "text.txt", b"text.txt", b"text.txt", files["text.txt"]),
        (root / "noise.bin", b"dir\\sub\\noise.bin", b"dir/sub/noise.bin", files["noise.bin"]),
        (root / "empty.txt", b"empty.txt", b"empty.txt", b""),
        (folder, b"folder", b"folder/", None),
        (root / "one.txt", GBK_NAME, GBK_NAME, b"x"),
        (root / "block.bin", GBK_DIR_NAME, GBK_DIR_NAME.replace(b"\xc2\xbc\\", b"\xc2\xbc/"), files["block.bin"]),
    ]


def make(maker, archive, level, password, entries):
    args = [maker, str(archive), str(level), password or "-"]
    for path, given, _, _ in entries:
        args += [bytes(path), given]
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0:
        raise SystemExit(f"{archive.name}: the maker exited {r.returncode}: {r.stderr!r}")


def check(archive, password, entries, failures):
    pw_unzip = ["-P", password] if password else []
    pw_7z = [f"-p{password}"] if password else []
    for tool in (["unzip", "-t", "-q"] + pw_unzip, ["7z", "t", "-bd"] + pw_7z):
        r = subprocess.run(tool + [str(archive)], capture_output=True)
        if r.returncode != 0:
            failures.append(f"{tool[0]} {archive.name}: exit {r.returncode}\n{r.stdout!r}{r.stderr!r}")

    with zipfile.ZipFile(archive) as z:
        if password:
            z.setpassword(password.encode())
        try:
            bad = z.testzip()
        except Exception as e:  # a bad password or a broken stream
            bad = e
        if bad is not None:
            failures.append(f"testzip {archive.name}: {bad!r}")
        infos = z.infolist()
        stored = [i.filename.encode("cp437") for i in infos]
        want_names = [e[2] for e in entries]
        if stored != want_names:
            failures.append(f"{archive.name}: names {stored!r}, want {want_names!r}")
        for info, (_, _, name, data) in zip(infos, entries):
            if data is None:
                if not info.is_dir() or info.file_size or info.compress_size:
                    failures.append(f"{archive.name} {name!r}: not an empty directory entry")
                continue
            if bool(info.flag_bits & 1) != bool(password):
                failures.append(f"{archive.name} {name!r}: flags {info.flag_bits:#x}")
            try:
                got = z.read(info)
            except Exception as e:
                got = e
            if got != data:
                failures.append(f"{archive.name} {name!r}: zipfile read {got!r:.80}")

    everything = b"".join(e[3] for e in entries if e[3] is not None)
    for tool in (["unzip", "-p"] + pw_unzip, ["7z", "x", "-so", "-bd"] + pw_7z):
        r = subprocess.run(tool + [str(archive)], capture_output=True)
        if r.returncode != 0 or r.stdout != everything:
            failures.append(f"{tool[0]} extraction {archive.name}: exit {r.returncode}, "
                            f"{len(r.stdout)} bytes, want {len(everything)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maker", required=True, help="the zipwrite_archives program")
    ap.add_argument("--work", required=True, help="a scratch directory")
    args = ap.parse_args()

    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    entries = sources(work / "src")

    failures = []
    made = []
    for level in range(10):
        for password in (None, PASSWORD):
            archive = work / f"level{level}{'-enc' if password else ''}.zip"
            make(args.maker, archive, level, password, entries)
            made.append((archive, password, entries))
    # Appending to an archive that has entries keeps them and their directory.
    appended = work / "appended.zip"
    make(args.maker, appended, 6, None, entries[:3])
    make(args.maker, appended, 0, None, entries[3:])
    made.append((appended, None, entries))
    # A leading drive becomes a leading directory; a leading backslash stays.
    text = entries[0]
    drives = [(text[0], b"C:\\x\\drive.txt", b"/C/x/drive.txt", text[3]),
              (text[0], b"\\lead\\x.txt", b"\\lead/x.txt", text[3])]
    for password in (None, PASSWORD):
        archive = work / f"drive{'-enc' if password else ''}.zip"
        make(args.maker, archive, 6, password, drives)
        made.append((archive, password, drives))

    for archive, password, listed in made:
        check(archive, password, listed, failures)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(made)} archives, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

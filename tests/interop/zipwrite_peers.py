#!/usr/bin/env python3
"""Checks archives made by the update engine's add entries with other
programs: unzip -t, 7z t and zipfile's testzip() must accept each one (with
the password where it is encrypted), zipfile must list the names as stored
and read back every entry's source bytes, and unzip -p and 7z x -so must give
back the data of all files in order. New archives, and additions to archives
that zip, 7z, zipfile (streamed, with data descriptors) and we wrote, some
with leading data, replacing entries of the same name."""
import argparse
import io
import pathlib
import random
import shutil
import subprocess
import sys
import zipfile

from names_common import to_gbk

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


def check(archive, password, entries, failures, leading=False):
    pw_unzip = ["-P", password] if password else []
    pw_7z = [f"-p{password}"] if password else []
    # 7z does not look for an archive behind leading data that is not a stub.
    sevens = [] if leading else [["7z", "t", "-bd"] + pw_7z]
    for tool in [["unzip", "-t", "-q"] + pw_unzip] + sevens:
        r = subprocess.run(tool + [str(archive)], capture_output=True)
        # unzip warns (exit 1) of leading data, and reads on.
        if r.returncode != 0 and not (leading and tool[0] == "unzip" and r.returncode == 1):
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
        # Names beyond ASCII are UTF-8 with bit 11 (given in GBK).
        stored = [to_gbk(i.filename) if i.flag_bits & 0x800 else i.filename.encode("cp437") for i in infos]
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
    sevens = [] if leading else [["7z", "x", "-so", "-bd"] + pw_7z]
    for tool in [["unzip", "-p"] + pw_unzip] + sevens:
        r = subprocess.run(tool + [str(archive)], capture_output=True)
        if (r.returncode != 0 and not (leading and r.returncode == 1)) or r.stdout != everything:
            failures.append(f"{tool[0]} extraction {archive.name}: exit {r.returncode}, "
                            f"{len(r.stdout)} bytes, want {len(everything)}")


def peer_archives(work: pathlib.Path, entries):
    """Archives of other makers holding the first three sources (text, noise,
    empty file) under plain names: (path, leading data or not)."""
    tree = work / "tree"
    tree.mkdir()
    for path, _, stored, data in entries[:3]:
        (tree / stored.decode().replace("/", "_")).write_bytes(data)
    files = sorted(p.name for p in tree.iterdir())
    made = []
    by_zip = work / "by-zip.zip"
    subprocess.run(["zip", "-q", "-r", "-6", str(by_zip)] + files, cwd=tree, check=True)
    made.append(by_zip)
    by_7z = work / "by-7z.zip"
    subprocess.run(["7z", "a", "-tzip", "-mx=5", "-bd", str(by_7z)] + files, cwd=tree, check=True,
                   capture_output=True)
    made.append(by_7z)
    # Written to a stream that cannot seek: every entry with a data descriptor.
    class Stream(io.RawIOBase):
        def __init__(self):
            self.buffer = bytearray()
        def writable(self):
            return True
        def write(self, b):
            self.buffer += b
            return len(b)
    stream = Stream()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        for name in files:
            z.writestr(name, (tree / name).read_bytes())
    by_python = work / "by-python.zip"
    by_python.write_bytes(bytes(stream.buffer))
    made.append(by_python)
    # Leading data in front, offsets not adjusted (as `cat stub a.zip` makes).
    leading = work / "leading.zip"
    leading.write_bytes(b"L" * 5001 + by_zip.read_bytes())
    return [(m, False) for m in made] + [(leading, True)]


def add_to_peers(maker, work, entries, made_checks):
    """Adds a new entry and replaces one (letter case and backslashes do not
    matter) in each peer's archive."""
    text, noise = entries[0], entries[1]
    for archive, leading in peer_archives(work, entries):
        with zipfile.ZipFile(archive) as z:
            old = [(i.filename.encode("cp437"), z.read(i)) for i in z.infolist()]
        replaced = next(n for n, _ in old if n.lower().endswith(b"noise.bin"))
        given = replaced.upper()
        make(maker, archive, 6, None, [(text[0], given, None, None), (noise[0], b"new\\x.bin", None, None)])
        kept = [(None, n, n, d) for n, d in old if n != replaced]
        listed = kept + [(text[0], given, given, text[3]), (noise[0], b"new\\x.bin", b"new/x.bin", noise[3])]
        made_checks.append((archive, None, listed, leading))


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
    # Replacing in our own archive: the replaced entry goes, the new one comes last.
    replaced = work / "replaced.zip"
    make(args.maker, replaced, 6, PASSWORD, entries)
    make(args.maker, replaced, 9, PASSWORD, [(entries[1][0], b"TEXT.TXT", b"TEXT.TXT", entries[1][3])])
    made.append((replaced, PASSWORD, entries[1:] + [(entries[1][0], b"TEXT.TXT", b"TEXT.TXT", entries[1][3])]))
    # A leading drive becomes a leading directory; a leading backslash stays.
    text = entries[0]
    drives = [(text[0], b"C:\\x\\drive.txt", b"/C/x/drive.txt", text[3]),
              (text[0], b"\\lead\\x.txt", b"\\lead/x.txt", text[3])]
    for password in (None, PASSWORD):
        archive = work / f"drive{'-enc' if password else ''}.zip"
        make(args.maker, archive, 6, password, drives)
        made.append((archive, password, drives))

    made = [m + (False,) for m in made]
    add_to_peers(args.maker, work, entries, made)
    for archive, password, listed, leading in made:
        check(archive, password, listed, failures, leading)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(made)} archives, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

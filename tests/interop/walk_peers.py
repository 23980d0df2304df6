#!/usr/bin/env python3
"""Deletes and renames entries with the update engine (through the
oxv_walk_driver program) in archives made by Info-ZIP zip (also streamed,
with data descriptors), 7-Zip and zipfile (extra fields, comments, leading
data, streamed), and in the well-formed archives of the shared corpus, and
checks every result:

  - unzip -t, 7z t and zipfile's testzip() accept it (for a corpus archive:
    each of them that accepted the source);
  - it lists the expected entries: the source's without the deleted ones, or
    with the new names (and, renaming, every other name with backslashes
    after its first character made '/', as the engine writes names);
  - every kept entry is byte-identical: its local header (all but the name
    length), extra field, data and data descriptor, and zipfile extracts the
    same content from it as from the source;
  - deleting a name that is not there gives back the peer archive byte for
    byte.

Hostile layouts (what lies in front of an archive, or local headers and
directory that disagree) are checked by what the engine answers: after a 0
every entry that zipfile read before (and that was not deleted) extracts to
the same bytes, what lay in front is kept byte for byte and unzip -t accepts
the result where it accepted the source; a refusal (2) leaves the source as
it was.

A corpus archive is well-formed here when unzip -t and 7z t both accept it
(with the MANIFEST's password where it is encrypted) and the MANIFEST lists
no several disks or overlapping entries; testzip() is asked too where it
accepts the source (it cannot read Implode). ZIP64 end records and extra
fields are kept and brought up to date, also where the end record or the
central headers leave their values to them (0xFFFF, 0xFFFFFFFF).

    walk_peers.py --driver PATH --corpus DIR --work DIR [-v]
"""
import argparse
import csv
import io
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import zipfile

from names_common import from_gbk, listed_name_of, lists_as_folder, stand_in_names, without_unicode_path

TIMEOUT = 60
EXCLUDED_FEATURES = ("multidisk", "OVERLAPPING", "duplicate-names", "no-EOCD")


def raw_name(info):
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def written_name(raw):
    """The name as the engine writes it: backslashes after the first
    character become '/', stepping over double-byte characters (code page 936
    lead bytes 0x81-0xFE), and a leading drive "C:" becomes "/C"."""
    out = bytearray(raw)
    i = 0
    first = True
    while i < len(out):
        step = 2 if 0x81 <= out[i] <= 0xFE and i + 1 < len(out) else 1
        if not first and step == 1 and out[i] == 0x5C:
            out[i] = 0x2F
        first = False
        i += step
    if len(out) > 2 and chr(out[0]).isascii() and chr(out[0]).isalpha() and out[1] == ord(":"):
        out[0], out[1] = ord("/"), out[0]
    return bytes(out)


class Archive:
    """An archive's entries in central directory order, each as (name as
    listed, a stand-in where its own cannot be placed; local header without
    its name and extra lengths, name, the bytes from the extra field to the
    next record, the local extra field's length, central flags)."""

    def __init__(self, path, password=None):
        self.path = pathlib.Path(path)
        self.data = self.path.read_bytes()
        self.password = password
        with zipfile.ZipFile(self.path) as z:
            self.infos = z.infolist()
            starts = sorted({i.header_offset for i in self.infos} | {z.start_dir})
        self.entries = []
        listed = [listed_name_of(info) for info in self.infos]
        stand_ins = stand_in_names([(name, lists_as_folder(name, info.external_attr, info.file_size))
                                    for name, info in zip(listed, self.infos)])
        for index, info in enumerate(self.infos):
            o = info.header_offset
            n, e = struct.unpack("<HH", self.data[o + 26:o + 30])
            end = next(s for s in starts if s > o)
            self.entries.append((stand_ins.get(index, listed[index]), self.data[o:o + 26],
                                 self.data[o + 30:o + 30 + n], self.data[o + 30 + n:end], e, info.flag_bits))

    def contents(self):
        """Extracted bytes per entry, None where zipfile cannot read it."""
        out = []
        with zipfile.ZipFile(self.path) as z:
            if self.password:
                z.setpassword(self.password.encode())
            for info in self.infos:
                try:
                    out.append(z.read(info))
                except Exception:
                    out.append(None)
        return out


def tool_verdicts(path, password):
    """The exit codes of unzip -t and 7z t, and 0 when testzip() accepts the
    archive."""
    unzip_pw = ["-P", password] if password else []
    verdicts = {}
    for tool, cmd in (("unzip", ["unzip", "-tqq"] + unzip_pw + [str(path)]),
                      ("7z", ["7z", "t", "-bd", f"-p{password or '-'}", str(path)])):
        try:
            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            verdicts[tool] = r.returncode
        except subprocess.TimeoutExpired:
            verdicts[tool] = -1
    try:
        with zipfile.ZipFile(path) as z:
            if password:
                z.setpassword(password.encode())
            verdicts["testzip"] = 0 if z.testzip() is None else 1
    except Exception:
        verdicts["testzip"] = 1
    return verdicts


def run_driver(driver, op, source, output, args):
    r = subprocess.run([driver, op, str(source), str(output)] + args, capture_output=True, timeout=TIMEOUT)
    return r.returncode


def check(driver, label, source, password, op, args, required, failures, identical=False):
    out = source.path.parent / f"{source.path.stem}.{label}.zip"
    result = run_driver(driver, op, source.path, out, args)
    if result != 0:
        failures.append(f"{source.path.name} {label}: engine result {result}")
        return
    if identical:
        if out.read_bytes() != source.data:
            failures.append(f"{source.path.name} {label}: not a byte-identical copy")
        return
    verdicts = tool_verdicts(out, password)
    empty = op == "delete" and all(e[0].lower() in {n.lower() for n in args} for e in source.entries)
    for tool in required:
        # An empty archive is only a warning to unzip (exit 1); 7z does not
        # open one that has leading data.
        if empty and (tool == "7z" or (tool == "unzip" and verdicts[tool] == 1)):
            continue
        if verdicts[tool] != 0:
            failures.append(f"{source.path.name} {label}: {tool} rejects the result ({verdicts[tool]})")
    try:
        result_archive = Archive(out, password)
    except Exception as e:
        failures.append(f"{source.path.name} {label}: zipfile cannot read the result: {e!r}")
        return

    # Names match without regard to ASCII letter case, by the names listed.
    # A renamed entry's name is UTF-8 with bit 11 where the entry had the
    # flag or the new name goes beyond ASCII, else as the host gave it.
    deleted = {n.lower() for n in args} if op == "delete" else set()
    renames = {old.lower(): new for old, new in zip(args[0::2], args[1::2])} if op == "rename" else {}
    expected = []
    renamed = set()
    for index, entry in enumerate(source.entries):
        if entry[0].lower() in deleted:
            continue
        name = entry[2]
        if op == "rename" and entry[0].lower() in renames:
            name = written_name(renames[entry[0].lower()])
            if entry[5] & 0x800 or not name.isascii():
                name = from_gbk(name).encode("utf-8")
            renamed.add(index)
        elif op == "rename":
            name = written_name(entry[2])
        expected.append((index, name))
    got_names = [e[2] for e in result_archive.entries]
    if got_names != [name for _, name in expected]:
        failures.append(f"{source.path.name} {label}: names {got_names!r:.300}, want {[n for _, n in expected]!r:.300}")
        return
    source_contents = source.contents()
    result_contents = result_archive.contents()
    for (index, name), entry, content in zip(expected, result_archive.entries, result_contents):
        kept = source.entries[index]
        if index in renamed:
            # Only bit 11 and the Unicode Path field may change; the listed
            # name is the new one.
            same = without_utf8_flag(entry[1]) == without_utf8_flag(kept[1]) and \
                without_unicode_path(entry[3][:entry[4]]) + entry[3][entry[4]:] == \
                without_unicode_path(kept[3][:kept[4]]) + kept[3][kept[4]:]
            if entry[0] != written_name(renames[kept[0].lower()]):
                failures.append(f"{source.path.name} {label}: renamed entry lists as {entry[0]!r}")
        else:
            same = entry[1] == kept[1] and entry[3] == kept[3]
        if not same:
            failures.append(f"{source.path.name} {label}: entry {name!r} is not byte-identical")
        if source_contents[index] is not None and content != source_contents[index]:
            failures.append(f"{source.path.name} {label}: entry {name!r} extracts differently")

def without_utf8_flag(local_header):
    """The first 26 bytes of a local header with bit 11 of its flags clear."""
    return local_header[:7] + bytes([local_header[7] & ~0x08]) + local_header[8:]


def readable(path):
    """Name -> content of every entry zipfile reads from the archive."""
    out = {}
    try:
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                try:
                    out[raw_name(info)] = z.read(info)
                except Exception:
                    pass
    except Exception:
        pass
    return out


def unzip_accepts(path):
    r = subprocess.run(["unzip", "-tqq", str(path)], stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    return r.returncode in (0, 1)  # 1: a warning, e.g. about leading data


def central_headers(data):
    """File positions of the central headers, by the end record."""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", data[end + 10:end + 20])
    at = end - size if data[offset:offset + 4] != b"PK\x01\x02" else offset
    out = []
    for _ in range(count):
        out.append(at)
        n, e, c = struct.unpack("<HHH", data[at + 28:at + 34])
        at += 46 + n + e + c
    return out


def patched(data, position, fmt, value):
    return data[:position] + struct.pack(fmt, value) + data[position + struct.calcsize(fmt):]


def hostile_layouts(driver, work, failures):
    """The layouts that a walk by signatures destroyed, made by the peers
    where they can make them and patched where none would; returns the
    number of operations checked."""
    base = work / "hostile"
    src = base / "src"
    src.mkdir(parents=True)
    rng = random.Random(9)
    pages = [f"page0{i}.jpg" for i in range(5)]
    for name in pages:
        (src / name).write_bytes(rng.randbytes(20_000))
    (src / "b.bin").write_bytes(b"the second archive's b.bin " * 100)
    (src / "lead.txt").write_bytes(b"an entry of the archive in front\n" * 50)

    def run(*cmd):
        subprocess.run(cmd, cwd=src, check=True, stdin=subprocess.DEVNULL, capture_output=True)

    run("zip", "-q", "-0", str(base / "pages.zip"), *pages)
    run("zip", "-q", str(base / "inner.zip"), "b.bin", *pages[:2])
    run("zip", "-q", str(base / "front.zip"), "b.bin", "lead.txt")
    # Stored, so that the ZIP it holds shows its records.
    run("7z", "a", "-t7z", "-bd", "-mx=0", str(base / "front.7z"), "lead.txt", str(base / "front.zip"))
    with open(base / "front-streamed.zip", "wb") as f:
        p = subprocess.Popen(["zip", "-q", "-", "lead.txt"], cwd=src, stdout=f)
        if p.wait() != 0:
            raise SystemExit("zip to a pipe failed")

    def joined(name, front, archive):
        path = base / name
        path.write_bytes(front + (base / archive).read_bytes())
        run("zip", "-q", "-A", str(path))
        return path

    stub = rng.randbytes(2048) + b"PK\x05\x06" + rng.randbytes(2048)
    plain = (base / "pages.zip").read_bytes()
    headers = central_headers(plain)
    lying = plain
    for at in headers[1:3]:  # the local headers of entries 1 and 2
        local = struct.unpack("<I", plain[at + 42:at + 46])[0]
        lying = patched(lying, local + 18, "<I", 1_000_000 if at == headers[1] else 5)
    overlapping = patched(plain, headers[1] + 20, "<I", 30_000)
    # One central header, and an end record that counts 65535 entries.
    end = plain[plain.rfind(b"PK\x05\x06"):]
    start = struct.unpack("<I", end[16:20])[0]
    counted = plain[:start] + plain[headers[0]:headers[1]] + end[:8] + \
        struct.pack("<HHII", 0xFFFF, 0xFFFF, headers[1] - headers[0], start) + end[20:]
    for name, data in (("lying.zip", lying), ("overlapping.zip", overlapping), ("counted.zip", counted)):
        (base / name).write_bytes(data)

    cases = [  # (archive, deleted, expected result)
        (joined("stub.zip", stub, "pages.zip"), "page02.jpg", 0),
        (joined("zip-before-zip.zip", (base / "front.zip").read_bytes(), "inner.zip"), "b.bin", 0),
        (joined("7z-before-zip.zip", (base / "front.7z").read_bytes(), "inner.zip"), "b.bin", 0),
        (joined("streamed-before-zip.zip", (base / "front-streamed.zip").read_bytes(), "inner.zip"), "b.bin", 0),
        (base / "lying.zip", "page00.jpg", 0),
        (base / "overlapping.zip", "page01.jpg", 2),
        (base / "counted.zip", "page00.jpg", 2),
    ]
    checked = 0
    for path, deleted, expected in cases:
        source = path.read_bytes()
        before = readable(path)
        for label, op, args in (("delete", "delete", [deleted.encode()]),
                                ("rename", "rename", [b"page03.jpg", b"renamed.jpg"])):
            checked += 1
            what = f"hostile {path.name} {label}"
            out = base / f"{path.stem}.{label}.zip"
            result = run_driver(driver, op, path, out, args)
            if path.read_bytes() != source:
                failures.append(f"{what}: the source changed")
            if result != expected:
                failures.append(f"{what}: engine result {result}, want {expected}")
                continue
            if result != 0:
                continue
            after = readable(out)
            for name, content in before.items():
                if op == "delete" and name == deleted.encode():
                    continue
                new_name = b"renamed.jpg" if op == "rename" and name == b"page03.jpg" else name
                if after.get(new_name) != content:
                    failures.append(f"{what}: {name!r} does not extract as before")
            front = source[:min(struct.unpack("<I", source[at + 42:at + 46])[0] for at in central_headers(source))]
            if not out.read_bytes().startswith(front):
                failures.append(f"{what}: the leading data changed")
            if unzip_accepts(path) and not unzip_accepts(out):
                failures.append(f"{what}: unzip -t rejects the result")
    return checked


def operations(archive):
    """(label, op, args, identical) for an archive with at least one entry."""
    names = [e[0] for e in archive.entries]
    files = [n for n in names if not n.endswith(b"/")] or names
    ops = [("delete-first", "delete", [names[0]], False),
           ("delete-last", "delete", [names[-1]], False),
           ("rename-longer", "rename", [files[0], b"renamed/" + files[0]], False),
           ("rename-shorter", "rename", [files[-1], b"r"], False)]
    if len(names) > 2:
        ops.append(("delete-middle", "delete", [names[len(names) // 2]], False))
    return ops


def make_peers(work):
    src = work / "src"
    (src / "sub").mkdir(parents=True)
    rng = random.Random(5)
    (src / "text.txt").write_bytes(b"".join(b"line %d of some text\n" % i for i in range(5000)))
    (src / "noise.bin").write_bytes(rng.randbytes(300_000))
    (src / "empty.txt").write_bytes(b"")
    (src / "sub" / "one.txt").write_bytes(b"1")
    (src / "sub" / "page.jpg").write_bytes(rng.randbytes(70_000))
    files = ["text.txt", "noise.bin", "empty.txt", "sub/one.txt", "sub/page.jpg"]

    def run(cmd, **kw):
        subprocess.run(cmd, cwd=src, check=True, stdin=subprocess.DEVNULL, capture_output=True, **kw)

    made = []
    run(["zip", "-q", "-r", str(work / "zip-default.zip"), "."])
    run(["zip", "-q", "-r", "-0", str(work / "zip-stored.zip")] + files)
    with open(work / "zip-streamed.zip", "wb") as f:  # a pipe: data descriptors
        p = subprocess.Popen(["zip", "-q", "-r", "-", "."] + [], cwd=src, stdout=subprocess.PIPE)
        shutil.copyfileobj(p.stdout, f)
        if p.wait() != 0:
            raise SystemExit("zip to a pipe failed")
    run(["7z", "a", "-tzip", "-bd", str(work / "7z-default.zip")] + files)
    run(["7z", "a", "-tzip", "-bd", "-mx=0", str(work / "7z-stored.zip")] + files)

    def fill(z, extras):
        for i, name in enumerate(files):
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
            if extras:
                info.extra = struct.pack("<HH", 0xCAFE, 6) + b"extra" + bytes([i])
                info.comment = b"entry comment %d" % i
            z.writestr(info, (src / name).read_bytes())
        if extras:
            z.comment = b"archive comment"

    with zipfile.ZipFile(work / "python-extra.zip", "w") as z:
        fill(z, True)
    with open(work / "python-leading.zip", "wb") as f:
        f.write(b"leading data, not a multiple of four long" + bytes(960))
        with zipfile.ZipFile(f, "w") as z:
            fill(z, True)

    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(work / "python-streamed.zip", "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w") as z:
            fill(z, False)
    for name in ("zip-default", "zip-stored", "zip-streamed", "7z-default", "7z-stored", "python-extra",
                 "python-leading", "python-streamed"):
        made.append(work / f"{name}.zip")
    return made


def corpus_archives(corpus, work, verbose):
    """(copy in work, password, the checks that accept it) for the well-formed
    archives of the corpus."""
    out = []
    with open(corpus / "MANIFEST.tsv", newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    header = rows[0]
    col_features, col_password = header.index("features(auto-parsed)"), 6
    for row in rows[1:]:
        path, features = row[0], row[col_features]
        if any(x in features for x in EXCLUDED_FEATURES):
            continue
        password = row[col_password].split(" [")[0].strip() or None
        if "encrypted" in features and (password is None or password == "?"):
            continue
        copy = work / "corpus" / path.replace("/", "__")
        copy.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(corpus / path, copy)
        verdicts = tool_verdicts(copy, password)
        if verdicts["unzip"] != 0 or verdicts["7z"] != 0:
            if verbose:
                print(f"corpus: {path} left out: {verdicts}")
            continue
        required = tuple(tool for tool, code in verdicts.items() if code == 0)
        if verbose:
            print(f"corpus: {path} ({features}) checked by {', '.join(required)}")
        out.append((copy, password, required))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    failures = []
    checked = 0
    for path in make_peers(work):
        archive = Archive(path)
        names = [e[0] for e in archive.entries]
        ops = operations(archive) + [
            ("delete-all", "delete", names, False),
            ("delete-missing", "delete", [b"no such entry"], True),
            ("rename-backslashes", "rename", [names[1], b"new\\dir\\" + names[1]], False),
            ("rename-case", "rename", [names[0].upper(), b"upper-cased match"], False),
        ]
        for label, op, op_args, identical in ops:
            check(args.driver, label, archive, None, op, op_args, ("unzip", "7z", "testzip"), failures, identical)
            checked += 1
    checked += hostile_layouts(args.driver, work, failures)
    corpus = corpus_archives(pathlib.Path(args.corpus), work, args.v)
    for path, password, required in corpus:
        archive = Archive(path, password)
        if not archive.entries:
            continue
        for label, op, op_args, identical in operations(archive):
            check(args.driver, label, archive, password, op, op_args, required, failures, identical)
            checked += 1
    for f in failures:
        print("FAIL", f)
    print(f"walk_peers: {checked} operations on {len(corpus)} corpus archives and 8 peer archives, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Every compression method beyond Deflate through the reference host, into
files and through memory: Deflate64, bzip2 and LZMA from 7-Zip (levels 1, 5
and 9, LZMA with and without its end marker, under ZipCrypto and AES), PPMd
from 7-Zip at every level from 1 to 9 (under ZipCrypto and AES too),
bzip2 and LZMA from Python's zipfile, xz and Zstandard entries made with the
xz and zstd tools; entries of every method copied byte for byte when
another is deleted or renamed; then damaged copies, which must fail with a
result code and never crash or hang the host.

    peer_methods.py --host PATH/oxvhost.exe --work DIR

The packed files are those of peer_extract.py (empty, one byte, entries on
both sides of the 16384-byte step, megabytes of text and of noise).
"""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import extract_common as ex  # noqa: E402
import peer_extract as pe  # noqa: E402

PASSWORD = pe.PASSWORD
FILES = pe.FLAT
# Long matches: runs longer than Deflate's 258 bytes and repeats from
# further back than its 32 KiB, which only Deflate64 can code as matches.
LONG = b"".join(bytes([i]) * (300 + 997 * i) + bytes(range(256)) * 200 for i in range(40))


def with_long(files=FILES):
    return files + ["long.bin"]


def all_of(method):
    """Entries of that method, beside stored ones (7-Zip stores what does
    not shrink)."""
    return lambda infos, recs: (any(ex.inner_method(i) == method for i in infos) and
                                all(ex.inner_method(i) in (method, 0) for i in infos))


def sevenzip(method, level, *options, files=None):
    return pe.sevenzip(f"-mm={method}", f"-mx={level}", *options, files=files or with_long())


# A ZIP of entries compressed by an external tool: the tool's whole output
# is the entry's data, as ZIP methods 93 and 95 define it.
def tool_zip(method, command):
    def build(out, src):
        entries, offset = [], 0
        with open(out, "wb") as f:
            for name in with_long():
                with open(os.path.join(src, name), "rb") as g:
                    data = g.read()
                packed = subprocess.run(command, input=data, capture_output=True, check=True).stdout
                entry = (name.encode(), method, zlib.crc32(data), len(packed), len(data), offset)
                header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x5021, entry[2],
                                     len(packed), len(data), len(entry[0]), 0)
                f.write(header + entry[0] + packed)
                offset += len(header) + len(entry[0]) + len(packed)
                entries.append(entry)
            central = b""
            for name, m, crc, csize, usize, at in entries:
                central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, m, 0, 0x5021, crc, csize,
                                       usize, len(name), 0, 0, 0, 0, 0, at) + name
            f.write(central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                          len(central), offset, 0))
    return build


CASES = [
    # name, builder, what it must hold, check, files packed
    *[(f"7z-deflate64-{lv}", sevenzip("Deflate64", lv), "Deflate64 entries", all_of(9), None) for lv in (1, 5, 9)],
    *[(f"7z-bzip2-{lv}", sevenzip("BZip2", lv), "bzip2 entries", all_of(12), None) for lv in (1, 5, 9)],
    *[(f"7z-lzma-{lv}", sevenzip("LZMA", lv), "LZMA entries with end markers",
       pe.every(all_of(14), pe.infos_have(lambda i: i.flag_bits & 2)), None) for lv in (1, 5, 9)],
    ("7z-lzma-no-marker", sevenzip("LZMA:eos=off", 5), "LZMA entries without end markers",
     pe.every(all_of(14), lambda infos, recs: not any(i.flag_bits & 2 for i in infos)), None),
    *[(f"7z-ppmd-{lv}", sevenzip("PPMd", lv), "PPMd entries", all_of(98), None) for lv in range(1, 10)],
    ("python-bzip2", pe.python_zip(zipfile.ZIP_BZIP2, with_long()), "bzip2 entries", all_of(12), None),
    ("python-lzma", pe.python_zip(zipfile.ZIP_LZMA, with_long()), "LZMA entries", all_of(14), None),
    ("tool-xz", tool_zip(95, ["xz", "-c", "-6"]), "xz entries", all_of(95), None),
    ("tool-zstd", tool_zip(93, ["zstd", "-c", "-q", "-19"]), "Zstandard entries", all_of(93), None),
    *[(f"7z-zipcrypto-{m.lower()}", sevenzip(m, 5, f"-p{PASSWORD}", "-mem=ZipCrypto"),
       f"encrypted {m} entries", pe.every(pe.encrypted, all_of(n)), None)
      for m, n in (("Deflate64", 9), ("BZip2", 12), ("LZMA", 14), ("PPMd", 98))],
    *[(f"7z-aes-{m.lower()}", sevenzip(m, 5, f"-p{PASSWORD}", "-mem=AES256"),
       f"AES {m} entries", pe.every(pe.encrypted, all_of(n)), None)
      for m, n in (("Deflate64", 9), ("BZip2", 12), ("LZMA", 14), ("PPMd", 98))],
]


def packed_names(case):
    return case[4] or [n.encode() for n in with_long()]


# Damage: copies of the archives above with one field or a stretch of data
# changed. Every entry named must fail with one of the codes (-1000: data
# that cannot be decoded or memory refused, -2: a CRC mismatch, -1003: a
# header the reader refuses, or in memory mode data that ends before its
# size, which in file mode is -1009); the others must still extract.
DAMAGED_DATA = {-1000, -1003, -1009, -2}


def entry_data(path, info):
    start, _, _ = ex.local_header(path, info)
    return start, start + info.compress_size


def patch(path, out, edits):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for at, new in edits:
        data[at:at + len(new)] = new
    with open(out, "wb") as f:
        f.write(data)


def damage_cases(work):
    """-> list of (label, archive, {entry name: codes}); archives are those
    CASES made in work."""
    out = []
    for case in CASES:
        # PPMd's levels differ in order and model size only: three of them
        # are damaged, as for the other methods.
        if "zipcrypto" in case[0] or "aes" in case[0] or case[0] in {f"7z-ppmd-{lv}" for lv in (2, 3, 4, 6, 7, 8)}:
            continue
        path = os.path.join(work, case[0] + ".zip")
        with zipfile.ZipFile(path) as zf:
            infos = {i.filename: i for i in zf.infolist()}
        text, noise = infos["text.txt"], infos["b40000.bin"]
        t0, t1 = entry_data(path, text)
        n0, n1 = entry_data(path, noise)
        # Garbage in the middle of the data, the data cut off (the next
        # header follows at once), and a CRC that does not match.
        garbage = os.path.join(work, case[0] + "-garbage.zip")
        patch(path, garbage, [((t0 + t1) // 2, os.urandom(64)), ((n0 + n1) // 2, b"\xFF" * 32)])
        out.append((f"{case[0]} garbage", garbage, {b"text.txt": DAMAGED_DATA, b"b40000.bin": DAMAGED_DATA}))
        crc = os.path.join(work, case[0] + "-crc.zip")
        patch(path, crc, [(text.header_offset + 14, struct.pack("<I", text.CRC ^ 1)),
                          (central_offset(path, text) + 16, struct.pack("<I", text.CRC ^ 1))])
        out.append((f"{case[0]} wrong CRC", crc, {b"text.txt": {-2}}))
        cut = os.path.join(work, case[0] + "-cut.zip")
        shortened = max(1, text.compress_size // 3)
        patch(path, cut, [(text.header_offset + 18, struct.pack("<I", shortened)),
                          (central_offset(path, text) + 20, struct.pack("<I", shortened))])
        out.append((f"{case[0]} truncated", cut, {b"text.txt": DAMAGED_DATA}))
    return out


def central_offset(path, info):
    with open(path, "rb") as f:
        data = f.read()
    at = data.rfind(b"PK\5\6")
    size, start = struct.unpack_from("<II", data, at + 12)
    pos = start
    while pos < start + size:
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        if struct.unpack_from("<I", data, pos + 42)[0] == info.header_offset:
            return pos
        pos += 46 + n + m + k
    raise RuntimeError("no central header for " + info.filename)


def crafted_cases(work):
    """Decoders asked for too much memory: an LZMA dictionary of 4 GiB on an
    entry of 4 GiB, a Zstandard frame asking for a 2 GiB window; PPMd
    properties refused, and the largest model read."""
    out = []
    # LZMA: a real stream whose properties claim a 4 GiB - 1 dictionary and
    # whose entry claims 4 GiB - 2 bytes, so the dictionary is not cut. (In
    # file mode only: memory mode would need a buffer of that size.)
    src = os.path.join(work, "7z-lzma-5.zip")
    with zipfile.ZipFile(src) as zf:
        text = zf.getinfo("text.txt")
    start, _ = entry_data(src, text)
    big = os.path.join(work, "lzma-4g-dictionary.zip")
    patch(src, big, [(start + 5, b"\xFF\xFF\xFF\xFF"),
                     (text.header_offset + 22, b"\xFE\xFF\xFF\xFF"),
                     (central_offset(src, text) + 24, b"\xFE\xFF\xFF\xFF")])
    out.append(("LZMA dictionary of 4 GiB", big, {b"text.txt": {-1000}}, (False,)))
    # Zstandard: a frame with no content size whose window descriptor says
    # 2^31 bytes, holding one raw block.
    payload = b"window of two gigabytes\n" * 100
    frame = (b"\x28\xB5\x2F\xFD" + bytes([0x00, (31 - 10) << 3]) +
             struct.pack("<I", len(payload) << 3 | 1)[:3] + payload)
    zst = os.path.join(work, "zstd-2g-window.zip")
    tool_zip_bytes(zst, [(b"window.txt", 93, payload, frame), (b"fine.txt", 0, b"fine\n", b"fine\n")])
    out.append(("Zstandard window of 2 GiB", zst, {b"window.txt": {-1000}}))
    # PPMd: properties of order 1 and of the freeze restoration method
    # (which 7-Zip does not decode either) are refused at open; the largest
    # model the properties can name, 256 MiB, is read.
    src = os.path.join(work, "7z-ppmd-5.zip")
    with zipfile.ZipFile(src) as zf:
        text = zf.getinfo("text.txt")
    start, _ = entry_data(src, text)
    with open(src, "rb") as f:
        f.seek(start)
        props = struct.unpack("<H", f.read(2))[0]
    for label, value, codes in (("PPMd of order 1", props & ~0xF, {-1003}),
                                ("PPMd freezing its model", (props & 0xFFF) | 0x2000, {-1003})):
        bad = os.path.join(work, label.replace(" ", "-") + ".zip")
        patch(src, bad, [(start, struct.pack("<H", value))])
        out.append((label, bad, {b"text.txt": codes}))
    # A small entry's model made 256 MiB: it never fills, so the entry
    # decodes as before.
    with zipfile.ZipFile(src) as zf:
        small = next(i for i in zf.infolist() if i.compress_type == 98 and 0 < i.file_size <= 65536)
    start, _ = entry_data(src, small)
    with open(src, "rb") as f:
        f.seek(start)
        props = struct.unpack("<H", f.read(2))[0]
    huge = os.path.join(work, "PPMd-model-of-256-MiB.zip")
    patch(src, huge, [(start, struct.pack("<H", (props & 0xF00F) | (0xFF << 4)))])
    out.append(("PPMd model of 256 MiB", huge, {}))
    return out


def tool_zip_bytes(out, entries):
    """A ZIP of (name, method, plain bytes, data as stored) entries."""
    body, central = b"", b""
    for name, method, plain, data in entries:
        crc = zlib.crc32(plain)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0x5021, crc, len(data),
                               len(plain), len(name), 0, 0, 0, 0, 0, len(body)) + name
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x5021, crc, len(data), len(plain),
                            len(name), 0) + name + data
    with open(out, "wb") as f:
        f.write(body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                                             len(central), len(body), 0))


def check_damaged(host, env, label, archive, failing, modes=(False, True)):
    diffs = []
    for n, memory in enumerate(modes):
        listed = ex.run_list(host, archive, env)
        if listed.kind != "listing":
            return [f"    listing: {listed.why or listed.code}"]
        expects = []
        for rec in listed.records:
            if rec[7] in failing:
                expects.append(ex.Expect(rec[7], "fail", codes=failing[rec[7]], why=label))
            else:
                expects.append(ex.Expect(rec[7], "crc", size=rec[4], crc=rec[6], why="undamaged"))
        out = f"{archive}.{n}"
        run = ex.run_extract(host, archive, out, env, memory=memory)
        found = ex.judge(expects, run, out)
        diffs += [f"   [{'memory' if memory else 'file'}]"] + found if found else []
    return diffs


def raw_entries(path):
    """{name: (method, flags, CRC, the entry's data as stored)}."""
    with zipfile.ZipFile(path) as zf, open(path, "rb") as f:
        out = {}
        for info in zf.infolist():
            start, end = entry_data(path, info)
            f.seek(start)
            out[info.filename] = (info.compress_type, info.flag_bits, info.CRC, f.read(end - start))
        return out


def check_walk(host, env, work, case_name):
    """Deleting one entry and renaming another through the host copies every
    other entry's data byte for byte, whatever its method."""
    source = os.path.join(work, case_name + ".zip")
    walked = os.path.join(work, case_name + "-walked.zip")
    shutil.copyfile(source, walked)
    before = raw_entries(source)
    for args in (["delete", walked, "one"], ["rename", walked, "text.txt", "renamed.txt"]):
        p, why = ex.host_command(host, *args, env=env)
        if p is None or p.returncode != 0:
            return [f"    {args[0]}: {why or p.stderr[-300:]!r}"]
    after = raw_entries(walked)
    want = {("renamed.txt" if n == "text.txt" else n): v for n, v in before.items() if n != "one"}
    diffs = [f"    {n}: not copied byte for byte" for n in sorted(set(want) | set(after))
             if want.get(n) != after.get(n)]
    # And the host still reads every entry of the result.
    p, why = ex.host_command(host, "test", walked, env=env)
    lines = p.stdout.split(b"\n")[:-1] if p is not None else []
    if len(lines) != len(want) or any(not line.startswith(b"OK\t") for line in lines):
        diffs.append(f"    test after the walk: {why or p.stdout[-300:]!r}")
    return diffs


def main():
    args, env, work, src, sources = pe.start(__doc__)
    with open(os.path.join(src, "long.bin"), "wb") as f:
        f.write(LONG)
    sources[b"long.bin"] = LONG

    started = time.monotonic()
    cases = [(name, build, holds, test, packed_names((name, build, holds, test, packed)))
             for name, build, holds, test, packed in CASES]
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda case: pe.check(case, args.host, env, work, src, sources), cases))
        for case, (diffs, runs) in zip(cases, results):
            print(f"{'FAIL' if diffs else 'ok':5} {case[0]} ({runs} runs)")
            for line in diffs:
                print(line)
            failures += bool(diffs)
        walks = [c[0] for c in CASES if c[0].endswith("-5") or c[0].startswith(("python-", "tool-"))]
        for name, diffs in zip(walks, pool.map(lambda n: check_walk(args.host, env, work, n), walks)):
            print(f"{'FAIL' if diffs else 'ok':5} {name} delete and rename")
            for line in diffs:
                print(line)
            failures += bool(diffs)
        damaged = damage_cases(work) + crafted_cases(work)
        found = list(pool.map(lambda d: check_damaged(args.host, env, *d), damaged))
        for (label, *_), diffs in zip(damaged, found):
            print(f"{'FAIL' if diffs else 'ok':5} {label}")
            for line in diffs:
                print(line)
            failures += bool(diffs)
    print(f"\n{len(cases)} archives, {len(walks)} walks and {len(damaged)} damaged ones in {time.monotonic() - started:.1f} s, " +
          (f"{failures} failed" if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

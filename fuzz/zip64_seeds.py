#!/usr/bin/env python3
"""Writes small ZIP64 archives into a folder, as seeds that lead the fuzz
targets into the ZIP64 paths: zipfile's forced ZIP64 fields, Info-ZIP's
archives zipped from a pipe and with ZIP64 forced, and archives written
field by field whose headers leave every combination of sizes, offset and
disk to their ZIP64 fields, behind ZIP64 end records that are whole,
extended, misplaced or pointed at the wrong place.

    zip64_seeds.py FOLDER
"""
import io
import itertools
import pathlib
import struct
import subprocess
import sys
import zipfile
import zlib


def handmade(fields, leading=b"", extensible=0, locator_shift=0, saturate_end=True):
    """Two stored entries whose central headers leave `fields` (a set of
    'u', 'c', 'o', 'd') to their ZIP64 fields."""
    out, directory = bytearray(leading), bytearray()
    for name, data in ((b"one.txt", b"first entry " * 20), (b"two.txt", b"second")):
        offset = len(out) - len(leading)
        crc, size = zlib.crc32(data), len(data)
        local_extra = struct.pack("<HHQQ", 1, 16, size, size) if "u" in fields else b""
        local_size = 0xFFFFFFFF if local_extra else size
        out += struct.pack("<IHHHIIIIHH", 0x04034B50, 45, 0, 0, 0x50216000, crc, local_size, local_size, len(name),
                           len(local_extra)) + name + local_extra + data
        value = b"".join(struct.pack("<Q", v) for f, v in (("u", size), ("c", size), ("o", offset)) if f in fields)
        value += struct.pack("<I", 0) if "d" in fields else b""
        extra = struct.pack("<HH", 1, len(value)) + value if value else b""
        mark = lambda f, v: 0xFFFFFFFF if f in fields else v
        directory += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0x50216000, crc, mark("c", size),
                                 mark("u", size), len(name), len(extra), 0, 0xFFFF if "d" in fields else 0, 0, 0,
                                 mark("o", offset)) + name + extra
    start = len(out) - len(leading)
    out += directory
    record = len(out) - len(leading)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + extensible, 45, 45, 0, 0, 2, 2, len(directory), start)
    out += b"X" * extensible
    out += struct.pack("<IIQI", 0x07064B50, 0, record + locator_shift, 1)
    count, size, offset = (0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) if saturate_end else (2, len(directory), start)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)
    return bytes(out)


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    seeds = {}
    for n in range(1, 5):
        for fields in itertools.combinations("ucod", n):
            seeds["fields-" + "".join(fields)] = handmade(set(fields))
    seeds["leading"] = handmade({"o"}, leading=b"MZ stub" * 50)
    seeds["extensible"] = handmade({"c"}, extensible=24)
    seeds["locator-off"] = handmade({"u", "c"}, locator_shift=7)
    seeds["classic-filled"] = handmade({"o"}, saturate_end=False)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(3):
            with z.open(f"forced{i}.txt", "w", force_zip64=True) as f:
                f.write(b"forced ZIP64 %d\n" % i * 40)
    seeds["zipfile-forced"] = buffer.getvalue()
    for name, options in (("zip-pipe", []), ("zip-fz", ["-fz"])):
        r = subprocess.run(["zip", "-q", *options, "-", "-"], input=b"from a pipe\n" * 100, capture_output=True)
        if r.returncode == 0:
            seeds[name] = r.stdout
    for name, data in seeds.items():
        (folder / f"zip64-{name}.zip").write_bytes(data)


if __name__ == "__main__":
    main()

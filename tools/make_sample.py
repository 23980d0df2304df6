#!/usr/bin/env python3
"""Writes the sample comic archive that the main job lists.

The names are stored as GBK bytes without the UTF-8 flag, the way Chinese
Windows zippers write them, so the listing shows what a host under code page
936 sees. Python's zipfile would store them as UTF-8, so the records are
written here directly.
"""
import struct
import sys
import zlib


def dos_time(y, mo, d, h, mi, s):
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)


def build(entries):
    body, central = b"", b""
    for name, data, deflate, when, attributes in entries:
        raw = name.encode("gbk")
        stored = zlib.compress(data, 9)[2:-4] if deflate else data
        method = 8 if deflate else 0
        crc = zlib.crc32(data)
        offset = len(body)
        body += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, 0, method, when, crc,
                            len(stored), len(data), len(raw), 0) + raw + stored
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, 0, method, when, crc,
                               len(stored), len(data), len(raw), 0, 0, 0, 0, attributes,
                               offset) + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    return body + central + end


def main(path):
    page = bytes(range(256)) * 64  # stands in for image data
    text = ("这是一个样例漫画存档。\r\n" * 40).encode("gbk")
    entries = [
        ("漫画/", b"", False, dos_time(2024, 5, 1, 9, 30, 0), 0x10),
        ("漫画/第01话/", b"", False, dos_time(2024, 5, 1, 9, 30, 0), 0x10),
    ]
    for i in range(1, 4):
        entries.append((f"漫画/第01话/{i:03d}.jpg", page[i:] + page[:i], False,
                        dos_time(2024, 5, 1, 9, 31, 2 * i), 0x20))
    entries.append(("说明.txt", text, True, dos_time(2024, 12, 22, 18, 0, 0), 0x20))
    with open(path, "wb") as f:
        f.write(build(entries))


if __name__ == "__main__":
    main(sys.argv[1])

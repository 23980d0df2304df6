#!/usr/bin/env python3
"""Writes small archives without a usable central directory into a folder,
as seeds that lead the fuzz targets into the walk of local headers: archives
written by zipfile into a stream that cannot seek (every entry with a data
descriptor) in each method it writes, cut in front of the directory and
inside the last entry, with the first central header damaged, and an entry
of several Zstandard frames with a descriptor.

    recovery_seeds.py FOLDER
"""
import io
import pathlib
import struct
import sys
import zipfile
import zlib


class Pipe(io.RawIOBase):
    """A stream zipfile cannot seek in, as a pipe: it writes descriptors."""

    def __init__(self):
        self.bytes = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.bytes += b
        return len(b)


FILES = {
    "pages/": b"",
    "pages/01.jpg": bytes((i * 7 + i // 13) % 251 for i in range(3000)),
    "pages/02.jpg": b"PK\x07\x08 inside the data, then PK\x03\x04 " * 20,
    "notes.txt": b"".join(b"line %d of the notes\n" % i for i in range(300)),
    "empty": b"",
}


def piped(method):
    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w", method) as z:
        for name, data in FILES.items():
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 12, 0, 0)), data, compress_type=method)
    return bytes(pipe.bytes)


def zstd_frames(chunks):
    """One raw-block Zstandard frame per chunk (each under 256 bytes)."""
    out = b""
    for c in chunks:
        out += struct.pack("<IBB", 0xFD2FB528, 0x20, len(c)) + (1 | len(c) << 3).to_bytes(3, "little") + c
    return out


def streamed_zstd():
    data = b"frames of one entry, " * 30
    chunks = [data[i:i + 200] for i in range(0, len(data), 200)]
    body = zstd_frames(chunks)
    header = struct.pack("<IHHHIIIIHH", 0x04034B50, 63, 0x8, 93, 0x50216000, 0, 0, 0, 6, 0) + b"z.text"
    descriptor = struct.pack("<IIII", 0x08074B50, zlib.crc32(data), len(body), len(data))
    return header + body + descriptor + header.replace(b"z.text", b"after!") + body + descriptor


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for method, tag in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflate"),
                        (zipfile.ZIP_BZIP2, "bzip2"), (zipfile.ZIP_LZMA, "lzma")):
        whole = piped(method)
        directory = whole.find(b"PK\x01\x02")
        (folder / f"recovery_{tag}-cut-at-directory.zip").write_bytes(whole[:directory])
        (folder / f"recovery_{tag}-cut-in-last-entry.zip").write_bytes(whole[:directory - 30])
        damaged = whole[:directory] + b"PK\x01\x03" + whole[directory + 4:]
        (folder / f"recovery_{tag}-first-central-header-damaged.zip").write_bytes(damaged)
    (folder / "recovery_zstd-frames.zip").write_bytes(streamed_zstd())


if __name__ == "__main__":
    main()

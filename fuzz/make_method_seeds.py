#!/usr/bin/env python3
"""Writes small archives of every compression method the reader decodes into
a seed folder, so that the fuzz targets start inside each decoder: 7-Zip's
Deflate64, bzip2, LZMA (with and without the end marker) and PPMd (a 1 MiB
model, so that each run allocates little; order 6, and order 16 cut off
when the model fills), each also under the traditional cipher and AES with
the password "secret", zipfile's bzip2 and
LZMA, and xz and Zstandard entries made with the xz and zstd tools.

    make_method_seeds.py SEED_DIR
"""

import os
import random
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import peer_methods as pm  # noqa: E402


def main():
    seeds = sys.argv[1]
    os.makedirs(seeds, exist_ok=True)
    rnd = random.Random(14)
    files = {
        "text.txt": b"".join(b"seed line %d of the method corpus\n" % i for i in range(700)),
        "runs.bin": bytes([7]) * 5000 + bytes(range(256)) * 8 + bytes([9]) * 300,
        "one": b"1",
        "noise.bin": rnd.randbytes(3000),
    }
    with tempfile.TemporaryDirectory() as src:
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        names = list(files)
        methods = {"deflate64": "Deflate64", "bzip2": "BZip2", "lzma": "LZMA", "lzma-no-marker": "LZMA:eos=off",
                   "ppmd": "PPMd:mem=1m:o=6", "ppmd-order16": "PPMd:mem=1m:o=16:x=9"}
        ciphers = {"": [], "-zipcrypto": ["-psecret", "-mem=ZipCrypto"], "-aes": ["-psecret", "-mem=AES256"]}
        for tag, method in methods.items():
            for suffix, options in ciphers.items():
                path = os.path.join(seeds, f"methods_7z-{tag}{suffix}.zip")
                if os.path.exists(path):
                    os.remove(path)
                subprocess.run(["7z", "a", "-tzip", f"-mm={method}", *options, path, *names], cwd=src,
                               check=True, capture_output=True)
        for method, tag in ((zipfile.ZIP_BZIP2, "bzip2"), (zipfile.ZIP_LZMA, "lzma")):
            with zipfile.ZipFile(os.path.join(seeds, f"methods_python-{tag}.zip"), "w", method) as zf:
                for name, data in files.items():
                    zf.writestr(name, data)
        for method, command, tag in ((95, ["xz", "-c"], "xz"), (93, ["zstd", "-c", "-q"], "zstd")):
            entries = [(name.encode(), method, data,
                        subprocess.run(command, input=data, capture_output=True, check=True).stdout)
                       for name, data in files.items()]
            pm.tool_zip_bytes(os.path.join(seeds, f"methods_tool-{tag}.zip"), entries)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The example host (examples/minihost.c, built against include/oxvzip.h
alone) run under wine on the sample comic archive, on a copy of it that is
cut before its directory, and on an encrypted archive made by Info-ZIP zip:
its listing, its page read into memory and its extracted file are checked
against Python's zipfile, and its password callback against the password
given, a wrong one and none.

    example_host.py --example EXE --dll PATH --work DIR
"""

import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    checks = Checks(__doc__, ("--example", "--dll", "--work"))
    args, env, work, expect = checks.args, checks.env, checks.work, checks.expect

    def run(archive, out, *password):
        r = subprocess.run(["wine", args.example, args.dll, archive, out, *password], env=env,
                           capture_output=True, timeout=120)
        return r.returncode, r.stdout.replace(b"\r\n", b"\n").split(b"\n")[:-1]

    # The sample: GBK names, folders, stored pages and a Deflate text.
    sample = os.path.join(work, "sample.cbz")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_sample.py"), sample], check=True)
    out = os.path.join(work, "last.out")
    code, lines = run(sample, out)
    expect(code == 0, f"sample: exit {code} {lines!r}")
    check_run("sample", sample, lines, out, expect)

    # Cut before its directory: the optional recovery export says so, and
    # the whole entries list, read and extract.
    with open(sample, "rb") as f:
        whole = f.read()
    cut = os.path.join(work, "cut.cbz")
    with open(cut, "wb") as f:
        f.write(whole[:whole.index(b"PK\x01\x02")])
    code, lines = run(cut, out)
    expect(code == 0, f"cut: exit {code} {lines!r}")
    expect(any(line.startswith(b"recovered: ") for line in lines), f"cut: no recovery line in {lines!r}")
    check_run("cut", sample, [line for line in lines if not line.startswith(b"recovered: ")], out, expect)

    # Encrypted by zip: the callback gives the password, a wrong one or none.
    if shutil.which("zip"):
        folder = os.path.join(work, "plain")
        os.makedirs(folder)
        for name, data in (("001.jpg", bytes(range(256)) * 40), ("002.jpg", b"second page " * 500)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        secret = os.path.join(work, "secret.zip")
        subprocess.run(["zip", "-q", "-P", "s3cret", secret, "001.jpg", "002.jpg"], cwd=folder, check=True)
        code, lines = run(secret, out, "s3cret")
        expect(code == 0, f"encrypted: exit {code} {lines!r}")
        expect(lines.count(b"password requested for 001.jpg") == 1, f"encrypted: requests {lines!r}")
        check_run("encrypted", secret, [line for line in lines if not line.startswith(b"password ")], out, expect,
                  password=b"s3cret")
        # A wrong password fails the header check (-6), except about once in
        # 128 encryptions, where it passes it and the data then fails.
        for given, results in (("wrong", (b"-6", b"-1000", b"-2")), (None, (b"-9",))):
            code, lines = run(secret, out, *([given] if given else []))
            expect(code == 1 and any(line.startswith(b"page: error %s: " % r) for r in results for line in lines),
                   f"encrypted, password {given}: exit {code} {lines!r}")
    else:
        print("skip  encrypted archive: zip not found")
    return checks.report("example host")


def check_run(what, archive, lines, out, expect, password=None):
    """The example's lines for `archive` are those its entries give."""
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        if password:
            z.setpassword(password)
        data = {i.filename: z.read(i) for i in infos if not i.is_dir()}
    # The sample's names are GBK bytes, which zipfile decodes as CP437.
    raw = {i.filename: i.filename.encode("cp437") if i.flag_bits & 0x800 == 0 else i.filename.encode("gbk")
           for i in infos}
    if not expect(len(lines) >= 2 and lines[0].startswith(b"plug-in: ") and lines[0].endswith(b"first 0x0050495A"),
                  f"{what}: first line {lines[:1]!r}"):
        return
    expect(lines[1] == b"entries: %d" % len(infos), f"{what}: {lines[1]!r}, {len(infos)} entries")
    files = []
    for info, line in zip(infos, lines[2:]):
        name = raw[info.filename].replace(b"/", b"\\")
        fields = line.split(None, 5)
        crc = b"%08X" % info.CRC
        want = [b"d-" if info.is_dir() else b"-" + (b"e" if info.flag_bits & 1 else b"-"),
                b"%d" % info.file_size, b"%d" % info.compress_size, crc]
        expect(len(fields) == 6 and fields[:4] == want and fields[5] == name,
               f"{what}: listed {line!r}, expected {want!r} and {name!r}")
        if not info.is_dir():
            files.append((info, name))
    rest = lines[2 + len(infos):]
    if not expect(files and len(rest) == 2, f"{what}: after the listing {rest!r}"):
        return
    first, first_name = files[0]
    expect(rest[0] == b"page: %s, %d bytes, crc %08X ok" % (first_name, first.file_size, first.CRC),
           f"{what}: {rest[0]!r}")
    last, last_name = files[-1]
    expect(rest[1] == b"extracted: " + last_name, f"{what}: {rest[1]!r}")
    with open(out, "rb") as f:
        expect(f.read() == data[last.filename], f"{what}: the extracted file differs from {last.filename}")


if __name__ == "__main__":
    sys.exit(main())

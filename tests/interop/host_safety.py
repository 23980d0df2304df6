#!/usr/bin/env python3
"""The reference host against hostile archives, run under wine as a user
runs it: what `extract` writes for names Windows keeps for devices or cannot
hold, and for names no extractor can place (listed under stand-ins), what
reaches the terminal of names with control characters, and the memory
`test` and `extract --memory` take for entries that claim more than their
data holds or are larger than one buffer.

    host_safety.py --host PATH/oxvhost.exe --work DIR

DIR is emptied and refilled. The archives are made here by zipfile (and
Info-ZIP zip for an encrypted one); a few fields are then patched to lie.
"""

import argparse
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402

TIMEOUT = 120  # seconds per host run
MiB = 1 << 20

# --------------------------------------------------------------------------
# Running the host


class Result:
    def __init__(self, code, out, err, max_rss_kib):
        self.code, self.out, self.err, self.max_rss_kib = code, out, err, max_rss_kib


def run(host, env, *args):
    """Runs the host to its end; the peak resident set comes from wait4 on
    the process itself (wine's persistent server is not its child)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(["wine", host, *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        timer = threading.Timer(TIMEOUT, p.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(p.pid, 0)
        finally:
            timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        if p.returncode == -9:
            raise RuntimeError(f"no answer within {TIMEOUT} s: {args}")
        out.seek(0)
        err.seek(0)
        return Result(p.returncode, out.read(), err.read(), usage.ru_maxrss)


def files_below(folder):
    """{relative Unix path: bytes or None for a folder} of everything below."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for d in dirnames:
            found[os.path.relpath(os.path.join(dirpath, d), folder)] = None
        for f in filenames:
            path = os.path.join(dirpath, f)
            with open(path, "rb") as fh:
                found[os.path.relpath(path, folder)] = fh.read()
    return found


def make_zip(path, entries, compression=zipfile.ZIP_STORED):
    """entries: (name, data) with names as str; a name of bytes is written
    raw (no UTF-8 flag) by patching a placeholder of the same length."""
    patches = []
    with zipfile.ZipFile(path, "w", compression) as z:
        for n, (name, data) in enumerate(entries):
            if isinstance(name, bytes):
                placeholder = f"@{n:0{len(name) - 1}d}"[:len(name)]
                patches.append((placeholder.encode(), name))
                name = placeholder
            z.writestr(name, data)
    if patches:
        with open(path, "rb") as f:
            raw = f.read()
        for placeholder, name in patches:
            assert raw.count(placeholder) == 2, placeholder
            raw = raw.replace(placeholder, name)
        with open(path, "wb") as f:
            f.write(raw)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


# --------------------------------------------------------------------------
# Names Windows keeps for devices or cannot hold


# (entry name, where it must land below DIR); every entry is written
NAME_CASES = [
    ("good.txt", "good.txt"),
    ("good.txt.", "good.txt_"),          # Windows drops the dot: it would overwrite good.txt
    ("COM1", "_COM1"),                   # the serial port under wine
    ("COM1.txt", "_COM1.txt"),
    ("com9.tar.gz", "_com9.tar.gz"),
    ("NUL", "_NUL"),
    ("AUX.jpg", "_AUX.jpg"),
    ("Lpt5", "_Lpt5"),
    ("prn.", "_prn_"),
    ("nul .txt", "_nul .txt"),           # spaces before the extension
    ("con:stream", "_con:stream"),
    ("dir/nul.txt", "dir/_nul.txt"),
    ("con/inner.txt", "_con/inner.txt"),  # a device as a folder
    ("trail. /x.txt", "trail__/x.txt"),  # a folder with a trailing dot and space
    ("dots/.../x.txt", "dots/___/x.txt"),
    ("../up.txt", "up.txt"),             # never outside DIR, as before
    ("/abs/aux", "abs/_aux"),
    ("COM10", "COM10"),                  # not devices
    ("CONFIG.SYS", "CONFIG.SYS"),
    ("nul_x", "nul_x"),
    ("LPT0.txt", "LPT0.txt"),
    # A path an earlier entry's file holds, compared without regard to case,
    # gets a number before its extension.
    ("taken_", "taken_"),
    ("taken.", "taken_ (2)"),            # would land on taken_
    ("clash.", "clash_"),                # both would be clash_
    ("clash ", "clash_ (2)"),
    ("Case.txt", "Case.txt"),
    ("case.TXT", "case (2).TXT"),
    ("dup.tar.gz", "dup.tar.gz"),
    ("dup.tar.gz", "dup.tar (2).gz"),    # the same name twice
    ("DUP.tar.gz", "DUP.tar (3).gz"),
    ("dir", "dir (2)"),                  # a file where dir/nul.txt needs a folder
]

# Under code page 1252 (wine's for LC_ALL=C.UTF-8): the superscript digits,
# which 936 cannot write.
NAME_CASES_1252 = [
    (b"COM\xb9.txt", "_COM\u00b9.txt"),
    (b"lpt\xb3", "_lpt\u00b3"),
    (b"COM\xb2x", "COM\u00b2x"),
]


def content_of(name):
    return f"the entry {name!r}\n".encode("utf-8", "surrogateescape") if isinstance(name, str) \
        else b"the entry " + name + b"\n"


def check_names(host, env, work, checks, cases, label, env_extra=None):
    env = dict(env, **(env_extra or {}))
    folder = os.path.join(work, label)
    os.makedirs(folder)
    archive = os.path.join(folder, "names.zip")
    make_zip(archive, [(name, content_of(name)) for name, _ in cases])
    expected = {}
    for name, target in cases:
        expected[target] = content_of(name)
        parent = os.path.dirname(target)
        while parent:
            expected.setdefault(parent, None)
            parent = os.path.dirname(parent)
    for mode in ([], ["--memory"]):
        out = os.path.join(folder, "out" + "".join(mode).replace("-", "_"))
        os.makedirs(out)
        r = run(host, env, "extract", archive, "-d", out, *mode)
        what = f"[{label} extract {' '.join(mode)}]"
        got = files_below(out)
        for path in sorted(set(expected) | set(got)):
            if path not in got:
                checks.expect(False, f"{what} {path!r} missing")
            elif path not in expected:
                checks.expect(False, f"{what} unexpected {path!r}")
            else:
                checks.expect(got[path] == expected[path], f"{what} {path!r} holds {got[path]!r}")
        # Nothing beside DIR: the folder holds the archive and the outputs.
        checks.expect(set(os.listdir(folder)) <= {"names.zip", "out", "out__memory"},
                      f"{what} files beside DIR: {sorted(os.listdir(folder))}")
        summary = f"oxvhost: {len(cases)} extracted, 0 failed".encode()
        checks.expect(summary in r.err and r.code == 0, f"{what} exit {r.code}, stderr {r.err[-400:]!r}")
        # Each entry not written under its own name says where it went.
        code_page = "cp1252" if env.get("LC_ALL") == "C.UTF-8" else "gbk"
        for name, target in cases:
            text = name if isinstance(name, str) else name.decode(code_page)
            own = "/".join(c for c in text.split("/") if c not in ("", ".", ".."))
            if own != target:
                line = f"oxvhost: {text}: written as {target}".replace("/", "\\").encode(code_page)
                checks.expect(line in r.err, f"{what} no report of {name!r} as {target!r}")


# --------------------------------------------------------------------------
# Names no extractor can place: listed, extracted and deleted under stand-ins


# (stored name, where it must land below DIR under the name it lists as)
UNPLACEABLE_CASES = [
    (b"\0starts with NUL", "unnamed"),
    (b"..", "unnamed (2)"),
    (b"//", "unnamed (3)"),
    (b"a/../../", "a"),
    (b"../up.txt", "up (2).txt"),     # the real up.txt comes later
    (b"C:/drive.txt", "drive.txt"),
    (b"x/", "x"),                     # a file's name ending in a slash
    (b"up.txt", "up.txt"),
]


def check_unplaceable(host, env, work, checks):
    folder = os.path.join(work, "unplaceable")
    os.makedirs(folder)
    archive = os.path.join(folder, "unplaceable.zip")
    make_zip(archive, [(name, content_of(name)) for name, _ in UNPLACEABLE_CASES])
    r = run(host, env, "list", archive, "--tsv")
    listed = [line.split(b"\t")[-1].decode() for line in r.out.split(b"\n")[:-1]]
    checks.expect(listed == [target for _, target in UNPLACEABLE_CASES], f"[unplaceable list] {listed}")
    for mode in ([], ["--memory"]):
        out = os.path.join(folder, "out" + "".join(mode).replace("-", "_"))
        os.makedirs(out)
        r = run(host, env, "extract", archive, "-d", out, *mode)
        what = f"[unplaceable extract {' '.join(mode)}]"
        want = {target: content_of(name) for name, target in UNPLACEABLE_CASES}
        got = files_below(out)
        checks.expect(got == want, f"{what} wrote {sorted(got)}")
        summary = f"oxvhost: {len(UNPLACEABLE_CASES)} extracted, 0 failed".encode()
        checks.expect(summary in r.err and r.code == 0, f"{what} exit {r.code}, stderr {r.err[-400:]!r}")
    # Deleted by the names listed; the others keep their stored names.
    r = run(host, env, "delete", archive, "unnamed (2)", "x", "up (2).txt")
    with zipfile.ZipFile(archive) as z:
        names = [i.orig_filename.encode("cp437") for i in z.infolist()]
    kept = [name for name, target in UNPLACEABLE_CASES if target not in ("unnamed (2)", "x", "up (2).txt")]
    checks.expect(r.code == 0 and names == kept, f"[unplaceable delete] exit {r.code}, left {names}")


# --------------------------------------------------------------------------
# Control characters in names


CONTROL_NAMES = ["esc\x1b[2Jclear.txt", "bell\x07.txt", "del\x7f.txt", "tab\there.txt", "line\nbreak.txt",
                 "cr\rback.txt", "csi\x1b]0;title\x07.txt"]


def shown(name):
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in name).encode()


def raw_controls(data):
    """The control bytes in a host's output other than its own: line ends,
    the listing's separators (tab, newline, carriage return) and the update
    progress bar's "erase the line"."""
    data = data.replace(b"\r\x1b[K", b"")
    return sorted({b for b in data if (b < 0x20 and b not in b"\t\n\r") or b == 0x7F})


def check_controls(host, env, work, checks):
    folder = os.path.join(work, "controls")
    os.makedirs(folder)
    archive = os.path.join(folder, "controls.zip")
    make_zip(archive, [(n, content_of(n)) for n in CONTROL_NAMES], zipfile.ZIP_DEFLATED)
    copy = os.path.join(folder, "changed.zip")
    shutil.copy(archive, copy)
    runs = {
        "list": ["list", archive],
        "list --tsv": ["list", archive, "--tsv"],
        "test": ["test", archive],
        "extract": ["extract", archive, "-d", os.path.join(folder, "out")],
        "extract --memory": ["extract", archive, "-d", os.path.join(folder, "mem"), "--memory"],
        # Names as shown select their entries; the plug-in's lines name them.
        "delete": ["delete", copy, shown(CONTROL_NAMES[0]).decode(), shown(CONTROL_NAMES[1]).decode()],
        "rename": ["rename", copy, shown(CONTROL_NAMES[2]).decode(), "renamed\x1b.txt"],
        # The plug-in's progress lines name each file added (and this one it
        # cannot open: wine keeps control characters out of file names).
        "add": ["add", copy, os.path.join("added", CONTROL_NAMES[1])],
    }
    os.makedirs(os.path.join(folder, "added"))
    with open(os.path.join(folder, "added", CONTROL_NAMES[1]), "wb") as f:
        f.write(b"added\n")
    for label, args in runs.items():
        r = run(host, env, *args)
        what = f"[controls {label}]"
        checks.expect(not raw_controls(r.out + r.err),
                      f"{what} control bytes {raw_controls(r.out + r.err)} in {(r.out + r.err)[:600]!r}")
        if label.startswith("list") or label == "test":
            checks.expect(all(shown(n) in r.out for n in CONTROL_NAMES),
                          f"{what} exit {r.code}, names not shown with '?': {r.out!r}")
        if label == "list --tsv":
            lines = r.out.split(b"\n")[:-1]
            checks.expect(len(lines) == len(CONTROL_NAMES) and all(line.count(b"\t") == 7 for line in lines),
                          f"{what} not one record per line: {r.out!r}")
        checks.expect(r.code == 0 or label.startswith("extract"), f"{what} exit {r.code}: {r.err[-300:]!r}")
        if label == "add":
            checks.expect(shown(CONTROL_NAMES[1]) in r.out, f"{what} the name is not shown: {r.out!r}")
    with zipfile.ZipFile(copy) as z:
        names = z.namelist()
    want = ["renamed\x1b.txt"] + CONTROL_NAMES[3:]
    checks.expect(sorted(names) == sorted(want), f"[controls] after delete and rename: {names!r}")

    # UTF-8 output under code page 1252: 0x81 becomes the C1 control U+0081.
    c1 = os.path.join(folder, "c1.zip")
    make_zip(c1, [(b"c1\x81x.txt", b"c1\n")])
    r = run(host, dict(env, LC_ALL="C.UTF-8"), "--utf8", "list", c1, "--tsv")
    checks.expect(r.code == 0 and r.out.endswith(b"\tc1?x.txt\n") and b"\xc2\x81" not in r.out,
                  f"[controls --utf8 1252] {r.code} {r.out!r}")


# --------------------------------------------------------------------------
# Memory mode


def lying_archive(path, name, method, data, declared, crc=0):
    """One entry whose headers declare `declared` uncompressed bytes."""
    name = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(data), declared,
                        len(name), 0) + name + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(data),
                          declared, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def check_memory(host, env, work, checks):
    folder = os.path.join(work, "memory")
    os.makedirs(folder)
    base = run(host, env, "info").max_rss_kib
    # What the plug-in and the host may add to a bare start: the listing, the
    # 16 MiB of an entry in one buffer, a few pieces.
    limit_kib = base + 32 * 1024

    # Entries that claim 4 GiB - 1 with a few bytes of data: they fail at once.
    liars = [
        ("deflate", 8, raw_deflate(b"\0" * 1000), 0xFFFFFFFF),
        ("stored", 0, b"x" * 100, 0xFFFFFFFF),
        ("deflate 64 MiB", 8, raw_deflate(b"abc" * 100), 64 * MiB),
    ]
    for label, method, data, declared in liars:
        archive = os.path.join(folder, label.replace(" ", "-") + ".zip")
        lying_archive(archive, "claims.bin", method, data, declared)
        out = os.path.join(folder, "out-" + label.replace(" ", "-"))
        os.makedirs(out)
        for args in (["test", archive], ["extract", archive, "-d", out, "--memory"]):
            r = run(host, env, *args)
            what = f"[memory {label}: {args[0]}]"
            checks.expect(r.code == 1, f"{what} exit {r.code}")
            checks.expect(r.max_rss_kib < limit_kib,
                          f"{what} peak resident set {r.max_rss_kib} KiB (start alone: {base} KiB)")
            if args[0] == "test":
                checks.expect(r.out.startswith(b"ERROR -1003\tclaims.bin"), f"{what} {r.out!r}")
            else:
                checks.expect(b"extracting claims.bin: result -1003" in r.err, f"{what} {r.err[-300:]!r}")
        checks.expect(os.listdir(out) == [], f"[memory {label}] left {os.listdir(out)}")

    # Entries larger than one buffer extract in pieces to the same bytes. The
    # data lives in files only: a child starts with this process's resident
    # set as its own peak, so this one stays small.
    src = os.path.join(folder, "src")
    sizes = {"deflated.bin": 40 * MiB + 12345, "stored.bin": 24 * MiB + 1, "small.txt": 6, "crc.bin": 20 * MiB}
    digests = write_sources(src, sizes)
    archive = os.path.join(folder, "large.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for name in sizes:
            z.write(os.path.join(src, name), name, zipfile.ZIP_STORED if name == "stored.bin" else zipfile.ZIP_DEFLATED)
    damage_crc(archive, "crc.bin")  # the whole entry comes, then -2

    r = run(host, env, "test", archive)
    checks.expect(r.out == b"OK\tdeflated.bin\nOK\tstored.bin\nOK\tsmall.txt\nCRC ERROR\tcrc.bin\n",
                  f"[memory large: test] {r.out!r}")
    checks.expect(r.max_rss_kib < limit_kib, f"[memory large: test] peak {r.max_rss_kib} KiB (start {base})")
    out = os.path.join(folder, "out-large")
    os.makedirs(out)
    r = run(host, env, "extract", archive, "-d", out, "--memory")
    checks.expect(r.max_rss_kib < limit_kib, f"[memory large: extract] peak {r.max_rss_kib} KiB (start {base})")
    checks.expect(b"extracting crc.bin: result -2" in r.err and r.code == 1, f"[memory large] {r.err[-300:]!r}")
    want = {name: digests[name] for name in sizes if name != "crc.bin"}  # no file, no temporary file
    checks.expect(digests_below(out) == want, f"[memory large: extract] {digests_below(out)} != {want}")

    # Encrypted, by Info-ZIP: the header's 12 bytes and the password.
    if not checks.expect(shutil.which("zip") is not None, "[memory encrypted] Info-ZIP zip is missing"):
        return
    secret = os.path.join(folder, "secret.zip")
    subprocess.run(["zip", "-q", "-P", "pw-77", secret, "deflated.bin"], cwd=src, check=True)
    out = os.path.join(folder, "out-secret")
    os.makedirs(out)
    r = run(host, env, "extract", secret, "-d", out, "--memory", "--password", "pw-77")
    checks.expect(r.code == 0 and digests_below(out) == {"deflated.bin": digests["deflated.bin"]},
                  f"[memory encrypted] exit {r.code} {r.err[-300:]!r}")
    checks.expect(r.max_rss_kib < limit_kib, f"[memory encrypted] peak {r.max_rss_kib} KiB (start {base})")


def write_sources(folder, sizes):
    """Files of the given sizes, compressible but not trivially so (runs of
    random words); -> {name: sha256}."""
    os.makedirs(folder)
    digests = {}
    for n, (name, size) in enumerate(sizes.items()):
        rnd = random.Random(n)
        words = [rnd.randbytes(rnd.randrange(3, 12)) for _ in range(500)]
        h, left = hashlib.sha256(), size
        with open(os.path.join(folder, name), "wb") as f:
            while left:
                piece = (b" ".join(rnd.choices(words, k=20000)) + b"\n")[:left]
                f.write(piece)
                h.update(piece)
                left -= len(piece)
        digests[name] = h.hexdigest()
    return digests


def digests_below(folder):
    found = {}
    for dirpath, _, filenames in os.walk(folder):
        for name in filenames:
            h = hashlib.sha256()
            with open(os.path.join(dirpath, name), "rb") as f:
                for piece in iter(lambda: f.read(MiB), b""):
                    h.update(piece)
            found[os.path.relpath(os.path.join(dirpath, name), folder)] = h.hexdigest()
    return found


def damage_crc(archive, name):
    """Flips a bit of the entry's CRC in its local and central headers."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
        central = z.start_dir
    with open(archive, "r+b") as f:
        f.seek(central)
        directory = f.read()
        at = 0
        while directory[at + 46:at + 46 + len(name)] != name.encode():
            at += 46 + sum(struct.unpack("<HHH", directory[at + 28:at + 34]))
        for offset in (info.header_offset + 14, central + at + 16):
            f.seek(offset)
            crc = struct.unpack("<I", f.read(4))[0]
            f.seek(offset)
            f.write(struct.pack("<I", crc ^ 1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", required=True, help="oxvhost.exe")
    ap.add_argument("--work", required=True, help="scratch folder (emptied)")
    args = ap.parse_args()
    env = listing.wine_environment()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failed = 0
    for label, check in [
        ("names", lambda c: check_names(args.host, env, work, c, NAME_CASES, "names")),
        ("names under code page 1252",
         lambda c: check_names(args.host, env, work, c, NAME_CASES_1252, "names1252", {"LC_ALL": "C.UTF-8"})),
        ("names no extractor can place", lambda c: check_unplaceable(args.host, env, work, c)),
        ("control characters", lambda c: check_controls(args.host, env, work, c)),
        ("memory", lambda c: check_memory(args.host, env, work, c)),
    ]:
        checks = Checks()
        check(checks)
        print(f"{'FAIL' if checks.failures else 'ok':5} {label}")
        for line in checks.failures[:20]:
            print("    " + line)
        failed += bool(checks.failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

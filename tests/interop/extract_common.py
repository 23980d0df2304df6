"""Running `oxvhost extract` and `oxvhost test` under wine and judging what
they wrote, for corpus_extract.py and peer_extract.py.

An extraction is judged entry by entry against a list of expectations built
from the host's own listing (the host extracts what it lists, under the
listed name) and an oracle for the bytes (zipfile, unzip -p, or at least the
central directory's size and CRC):

  bytes   the entry extracts (result 0) to exactly these bytes
  fail    the entry fails with a non-zero result (one of `codes` if given)
  crc     either it fails, or what it wrote has the directory's size and CRC
  dir     a directory entry: the folder exists afterwards

`may_fail` turns a `bytes` expectation into "these bytes or a clean
failure", for archives the plug-in is not required to read in full.
"""

import hashlib
import os
import re
import subprocess
import time
import zipfile
import zlib

import corpus_listing as listing

EXTRACT_TIMEOUT = 60  # seconds per host run; a hang is a failure
KNOWN_RESULTS = {0: "OK", -2: "CRC ERROR"}

# Characters that no Windows file name holds; a name with one cannot be
# written, and result -1009 (the output cannot be written) is its answer.
_INVALID_IN_NAMES = set('<>:"|?*') | {chr(c) for c in range(32)}


# --------------------------------------------------------------------------
# Where the host puts an entry


def host_relative(listed):
    """The relative path (bytes, '\\'-separated) the host writes a listed
    name to: a drive prefix, empty, '.' and '..' components are dropped;
    GBK double-byte characters are kept whole. b"" when nothing is left (the
    host then skips the entry)."""
    i = 2 if len(listed) >= 2 and listed[1:2] == b":" else 0
    parts, part = [], bytearray()
    trailing = False
    while i < len(listed):
        c = listed[i]
        if 0x81 <= c <= 0xFE and i + 1 < len(listed):
            part += listed[i:i + 2]
            i += 2
            trailing = False
            continue
        if c in b"\\/":
            if bytes(part) not in (b"", b".", b".."):
                parts.append(bytes(part))
                trailing = True
            part = bytearray()
        else:
            part.append(c)
            trailing = False
        i += 1
    if bytes(part) not in (b"", b".", b".."):
        parts.append(bytes(part))
        trailing = False
    return b"\\".join(parts) + (b"\\" if trailing and parts else b"")


def target_of(listed):
    """(kind, relative Unix path) of a listed name's output: 'path' with the
    path wine writes (code page 936 decoded, stored as UTF-8), 'odd' when it
    cannot be predicted or cannot be a Windows file name (None), 'none' when
    the host skips the entry."""
    rel = host_relative(listed)
    if not rel:
        return "none", None
    if rel.endswith(b"\\"):
        return "odd", None
    try:
        parts = [p.decode("cp936") for p in rel.split(b"\\")]
    except UnicodeDecodeError:  # user-defined GBK areas: wine maps them to private-use characters
        return "odd", None
    for p in parts:
        if _INVALID_IN_NAMES & set(p) or p.endswith((".", " ")):
            return "odd", None
    return "path", "/".join(parts)


def target_in(out, name):
    """target_of for an extraction into `out`: a path too long for the host's
    ANSI file calls (MAX_PATH) cannot be written either."""
    kind, rel = target_of(name)
    if kind == "path" and len(out) + 1 + len(rel) >= 260:
        return "odd", None
    return kind, rel


def output_files(out):
    """{lower-case relative path: (kind 'file'/'dir', absolute path)} of
    everything below `out`. wine looks names up without regard to case, so
    two entries differing in case share one file."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(out.encode()):
        for kind, names in (("dir", dirnames), ("file", filenames)):
            for n in names:
                full = os.path.join(dirpath, n)
                rel = os.path.relpath(full, out.encode()).decode("utf-8", "surrogateescape")
                found[rel.lower()] = (kind, full)
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


# --------------------------------------------------------------------------
# Running the host


class Run:
    """One host run: `why` says what went wrong with the run itself (crash,
    hang, unreadable output); else `codes` maps each listed name the host
    reported a failure for to its results, in order."""

    def __init__(self, returncode=None, codes=None, extracted=0, failed=0, why=None, stderr=b""):
        self.returncode, self.codes, self.extracted, self.failed = returncode, codes or {}, extracted, failed
        self.why, self.stderr = why, stderr


# "oxvhost: extracting NAME: result N: TEXT\n". A name may hold newlines, and
# a progress line without its newline may come first: no anchoring.
_FAILED_ENTRY = re.compile(rb"oxvhost: extracting (.*?): result (-?\d+): ", re.S)
_SUMMARY = re.compile(rb"oxvhost: (\d+) extracted, (\d+) failed\s*\Z")
_OPEN_FAILED = re.compile(rb"oxvhost: OXV_(?:OpenArchive|GetArchiveInfo): result (-\d+)")


def started_badly(p):
    """A run that says nothing of the plug-in's doing and is tried again:
    now and then wine's loader trips over its own assertion while the
    process exits (exit code 127, the host's own lost); the build folder may
    be rebuilt meanwhile, so that the DLL or the host is briefly missing or
    half written (exit code 1 and no word from the host). A crash inside the
    plug-in repeats and still shows."""
    if p.returncode == 127 and b"Inconsistency detected by ld.so" in p.stderr:
        return True
    if p.returncode != 0 and (b"oxvhost:" not in p.stderr or b"oxvhost: cannot load" in p.stderr
                              or b"has no export" in p.stderr):
        return True
    return False


def host_command(host, *args, env, timeout=EXTRACT_TIMEOUT):
    for attempt in range(3):
        if attempt:
            time.sleep(1)
        try:
            p = subprocess.run(["wine", host, *args], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, f"no answer within {timeout} s"
        if not started_badly(p):
            break
    return p, None


def run_list(host, archive, env):
    """corpus_listing.run_host, with the retries of host_command."""
    p, why = host_command(host, "list", archive, "--tsv", env=env, timeout=listing.HOST_TIMEOUT)
    if p is None:
        return listing.HostResult("failed", why=why)
    if p.returncode == 0:
        records = listing.parse_listing(p.stdout)
        if records is not None:
            return listing.HostResult("listing", records=records)
        return listing.HostResult("failed", why=f"unparsable listing: {p.stdout[:200]!r}")
    m = _OPEN_FAILED.search(p.stderr)
    if p.returncode == 1 and m:
        return listing.HostResult("refused", code=int(m.group(1)))
    return listing.HostResult("failed", why=f"exit code {p.returncode}, stderr {p.stderr[-300:]!r}")


def run_extract(host, archive, out, env, memory=False, password=None, names=()):
    """Extracts into `out` (created empty; it must not exist)."""
    os.makedirs(out)
    args = ["extract", archive, *names, "-d", out]
    if memory:
        args.append("--memory")
    if password is not None:
        args += ["--password", password]
    p, why = host_command(host, *args, env=env)
    if p is None:
        return Run(why=why)
    m = _SUMMARY.search(p.stderr)
    if p.returncode not in (0, 1) or m is None:
        opened = _OPEN_FAILED.search(p.stderr)
        if p.returncode == 1 and opened:
            return Run(why=f"archive refused with result {opened.group(1).decode()}", stderr=p.stderr)
        return Run(why=f"exit code {p.returncode}, stderr {p.stderr[-300:]!r}", stderr=p.stderr)
    codes = {}
    for f in _FAILED_ENTRY.finditer(p.stderr):
        codes.setdefault(f.group(1), []).append(int(f.group(2)))
    return Run(p.returncode, codes, int(m.group(1)), int(m.group(2)), stderr=p.stderr)


def run_test(host, archive, env, password=None):
    """-> (list of (verdict, name) lines, None) or (None, why)."""
    args = ["test", archive] + (["--password", password] if password is not None else [])
    p, why = host_command(host, *args, env=env)
    if p is None:
        return None, why
    if p.returncode not in (0, 1):
        return None, f"exit code {p.returncode}, stderr {p.stderr[-300:]!r}"
    lines = []
    for line in p.stdout.split(b"\n")[:-1]:
        verdict, _, name = line.partition(b"\t")
        lines.append((verdict.decode("ascii", "replace"), name))
    failed = any(v != "OK" for v, _ in lines)
    if p.returncode != int(failed):
        return None, f"exit code {p.returncode} with {'a failed' if failed else 'no failed'} verdict"
    return lines, None


def verdict_of(code):
    return KNOWN_RESULTS.get(code, f"ERROR {code}")


# --------------------------------------------------------------------------
# Expectations and judging


class Expect:
    def __init__(self, name, kind, data=None, codes=None, size=None, crc=None, may_fail=False,
                 why=""):
        self.name, self.kind, self.data, self.codes = name, kind, data, codes
        self.size, self.crc, self.may_fail, self.why = size, crc, may_fail, why

    def as_failure(self, codes, why):
        return Expect(self.name, "fail", codes=codes, why=why)

    def verdict_ok(self, code):
        """Whether a `test` verdict (as a result code) agrees."""
        if self.kind == "bytes":
            return code == 0 or (self.may_fail and code != 0)
        if self.kind == "fail":
            return code != 0 and (self.codes is None or code in self.codes)
        return True


def describe(name):
    return repr(name)[1:]


def judge(expects, run, out, limit=12):
    """Difference lines between a run and its expectations (empty: all met)."""
    if run.why:
        return ["    " + run.why]
    diffs = []
    handled = [e for e in expects if e.kind != "dir" and target_in(out, e.name)[0] != "none"]
    reported = sum(len(v) for v in run.codes.values())
    if run.extracted + run.failed != len(handled) or run.failed != reported:
        diffs.append(f"    host counted {run.extracted} extracted and {run.failed} failed "
                     f"({reported} reported), expected {len(handled)} entries in all")
    if run.returncode != (1 if run.failed else 0):
        diffs.append(f"    exit code {run.returncode} with {run.failed} failed")

    files = output_files(out)
    claims = {}
    for e in expects:
        kind, rel = target_in(out, e.name)
        if kind == "path":
            claims.setdefault(rel.lower(), []).append(e)
    claimed = set(claims)
    unclaimed = [full for key, (k, full) in files.items() if k == "file" and key not in claimed]
    codes = {name: list(v) for name, v in run.codes.items()}

    for e in expects:
        kind, rel = target_in(out, e.name)
        if kind == "none":
            continue
        key = rel.lower() if rel else None
        shared = key is not None and len(claims[key]) > 1  # same file: the last writer wins
        here = files.get(key) if key is not None else None
        if e.kind == "dir":
            if kind == "path" and (here is None or here[0] != "dir") and not shared:
                diffs.append(f"    {describe(e.name)}: no folder {rel}")
            continue
        code = codes[e.name].pop(0) if codes.get(e.name) else 0

        def written():
            """What the entry wrote, or None where that cannot be told."""
            if shared:
                return None
            if kind == "path":
                return read(here[1]) if here and here[0] == "file" else b"<missing>"
            return None

        if e.kind == "fail":
            if code == 0:
                diffs.append(f"    {describe(e.name)}: extracted, expected failure ({e.why})")
            elif e.codes is not None and code not in e.codes:
                diffs.append(f"    {describe(e.name)}: result {code}, expected {sorted(e.codes)} ({e.why})")
            continue
        if code != 0:
            if e.kind == "crc" or e.may_fail or (kind == "odd" and code == -1009):
                continue
            diffs.append(f"    {describe(e.name)}: result {code}, expected success")
            continue
        got = written()
        if got is None and kind == "odd" and not shared:
            # Not at a predictable place: some file nobody else claims must match.
            want_ok = (lambda d: d == e.data) if e.kind == "bytes" else \
                (lambda d: len(d) == e.size and zlib.crc32(d) == e.crc)
            if not any(want_ok(read(f)) for f in unclaimed):
                diffs.append(f"    {describe(e.name)}: extracted, but no output file holds its bytes")
            continue
        if got is None:
            continue
        if e.kind == "bytes" and got != e.data:
            diffs.append(f"    {describe(e.name)}: {first_difference(e.data, got)}")
        elif e.kind == "crc" and (len(got) != e.size or zlib.crc32(got) != e.crc):
            diffs.append(f"    {describe(e.name)}: extracted {len(got)} bytes with CRC "
                         f"{zlib.crc32(got):08x}, the directory says {e.size} bytes, {e.crc:08x}")
    return diffs[:limit] + ([f"    ... {len(diffs) - limit} more"] if len(diffs) > limit else [])


def first_difference(want, got):
    if got == b"<missing>":
        return "no output file"
    n = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    return f"{len(got)} bytes written, expected {len(want)}; first difference at byte {n}"


def judge_test(expects, lines):
    """Difference lines between `test` verdicts and the expectations of the
    non-directory entries, in listing order."""
    wanted = [e for e in expects if e.kind != "dir"]
    if len(lines) != len(wanted):
        return [f"    test printed {len(lines)} verdicts, expected {len(wanted)}"]
    diffs = []
    for e, (verdict, name) in zip(wanted, lines):
        code = 0 if verdict == "OK" else -2 if verdict == "CRC ERROR" else \
            int(verdict[6:]) if re.fullmatch(r"ERROR -?\d+", verdict) else None
        if name != e.name or code is None or not e.verdict_ok(code):
            diffs.append(f"    test: {verdict} {describe(name)}, expected {e.kind} {describe(e.name)}"
                         + (f" ({e.why})" if e.why else ""))
    return diffs


# --------------------------------------------------------------------------
# The traditional cipher's header check


def local_header(path, info):
    """(data offset, DOS time, CRC) from the entry's local header, or None."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        h = f.read(30)
        if len(h) < 30 or h[:4] != b"PK\3\4":
            return None
        n, m = int.from_bytes(h[26:28], "little"), int.from_bytes(h[28:30], "little")
        return info.header_offset + 30 + n + m, int.from_bytes(h[10:12], "little"), \
            int.from_bytes(h[14:18], "little")


def inner_method(info):
    """The compression method, inside the AES encryption for method 99."""
    field = listing.aes_field(info) if info.compress_type == 99 else None
    return field[2] if field else info.compress_type


def aes_verifier_passes(path, info, password):
    """Whether `password` derives the AES entry's 2-byte verification value
    from its salt (PBKDF2-HMAC-SHA1, 1000 iterations)."""
    field, local = listing.aes_field(info), local_header(path, info)
    if field is None or local is None or not 1 <= field[1] <= 3:
        return False
    salt_size, key_size = 4 + 4 * field[1], 8 + 8 * field[1]
    with open(path, "rb") as f:
        f.seek(local[0])
        head = f.read(salt_size + 2)
    if len(head) < salt_size + 2:
        return False
    keys = hashlib.pbkdf2_hmac("sha1", password.encode(), head[:salt_size], 1000, 2 * key_size + 2)
    return keys[-2:] == head[salt_size:]


def header_check_passes(path, info, password):
    """Whether `password` passes the check of the 12-byte encryption header
    (an AES entry: its verification value):
    its last byte against the high byte of the CRC or of the DOS time, from
    the central directory or the local header (a reader may use either)."""
    if info.compress_type == 99:
        return aes_verifier_passes(path, info, password)
    local = local_header(path, info)
    if local is None:
        return False
    with open(path, "rb") as f:
        f.seek(local[0])
        header = f.read(12)
    if len(header) < 12:
        return False
    check = zipfile._ZipDecrypter(password.encode())(header)[11]
    allowed = {info.CRC >> 24, info._raw_time >> 8, local[1] >> 8, local[2] >> 24}
    return check in allowed


def rejected_password(path, infos, start="wrong"):
    """A password that fails the header check of every given entry."""
    for n in range(10000):
        candidate = f"{start}{n}"
        if not any(header_check_passes(path, i, candidate) for i in infos):
            return candidate
    raise RuntimeError("no rejected password found")


def accepted_wrong_password(path, info, start="guess"):
    """A wrong password that passes the entry's header check by chance."""
    for n in range(100000):
        candidate = f"{start}{n}"
        if header_check_passes(path, info, candidate):
            return candidate
    raise RuntimeError("no password passing the check found")


# --------------------------------------------------------------------------
# Oracles


def sevenzip_bytes(path, info, password):
    """The entry's bytes through 7z (for AES, which zipfile and unzip cannot
    decipher), or None when 7z cannot give them."""
    cmd = [b"7z", b"x", b"-so", b"-p" + password.encode(), path.encode(), info.filename.encode("utf-8")]
    p = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL)
    if p.returncode != 0 or len(p.stdout) != info.file_size:
        return None
    return p.stdout


def unzip_bytes(path, info, password=None):
    """The entry's bytes through Info-ZIP unzip -p (for Implode, which
    zipfile cannot decompress), or None when unzip cannot give them."""
    name = listing.raw_name(info)
    # The name literally, but unzip converts names it thinks are in an OEM
    # code page: a non-ASCII run matches anything (the CRC check below tells
    # a wrong match).
    pattern = re.sub(rb"[\x80-\xff]+", b"*", re.sub(rb"([\[\]*?\\])", rb"[\1]", name))
    cmd = [b"unzip", b"-p", b"-qq"] + ([b"-P", password.encode()] if password else []) + \
        [path.encode(), pattern]
    p = subprocess.run(cmd, capture_output=True, stdin=subprocess.DEVNULL)
    if p.returncode != 0 or len(p.stdout) != info.file_size or zlib.crc32(p.stdout) != info.CRC:
        return None
    return p.stdout

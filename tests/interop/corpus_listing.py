#!/usr/bin/env python3
"""Lists every archive of the shared corpus through the reference host and
checks each listing against what Python's zipfile reads from the same central
directory.

    corpus_listing.py --host PATH/oxvhost.exe --corpus DIR [-j N] [-v]

Every archive falls into one of these classes (first rule that matches):

  zip64      the archive holds a value that only ZIP64 fields can: a ZIP64
             end record whose values pass 32 bits, or an entry whose 32-bit
             size or offset field is saturated (0xFFFFFFFF). The plug-in
             reads them as zipfile does (sizes of 4 GiB and more listed as
             0xFFFFFFFF); damaged ones may be refused or listed in part.
  multidisk  the MANIFEST says multidisk, or the end record's disk numbers
             are not 0. The plug-in reads single-disk archives only.
  damaged    the MANIFEST says no-EOCD, CD-broken, count-mismatch or
             cd-offset-beyond; or zipfile stops with an error before the end
             of the central directory; or the end record's two entry counts
             differ (zipfile goes by the directory's size and never sees it).
  unreached  the end record lies where the plug-in does not search: more than
             22 + 65535 bytes before the end of the file, or at position 0 of
             a file that is not an empty archive (0 entries, and the comment
             ends the file).
  good       all the rest.

A good archive must list exactly as zipfile reads it: same number of
records, every field equal. Any other archive must not crash or hang the
host and must either be refused with a negative result or list records that
agree with zipfile's up to the first one that could not be read; from there
on the records are all zero (the count stays that of the end record).

The oracle below is shared with peer_listing.py.
"""

import argparse
import concurrent.futures
import csv
import ctypes
import datetime
import os
import re
import struct
import subprocess
import sys
import time
import zipfile

import names_common

HOST_TIMEOUT = 30  # seconds per host run

# --------------------------------------------------------------------------
# Running the host


def wine_environment():
    """The environment the tests run in under ctest; defaults for a run by
    hand. TZ also drives the mktime of the oracle, so it is set here first."""
    env = dict(os.environ)
    env.setdefault("TZ", "CST-8")
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("LC_ALL", "zh_CN.UTF-8")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d")
    env.pop("DISPLAY", None)
    os.environ["TZ"] = env["TZ"]
    time.tzset()
    return env


ZERO_RECORD = (0, 0, b"", 0, 0, 0, 0, b"")
FIELDS = ("index", "flags", "method", "compressed", "uncompressed", "time", "crc", "name")

# One record of `list --tsv`. A name may hold any byte but NUL, so it ends at
# the newline in front of the next record (or the end of the output).
_RECORD = re.compile(
    rb"(\d+)\t0x([0-9A-F]+)\t([^\t\n]*)\t(\d+)\t(\d+)\t(\d+)\t([0-9a-f]{8})\t(.*?)\n"
    rb"(?=\d+\t0x[0-9A-F]+\t|\Z)",
    re.S,
)
RECOVERED_NOTICE = b"entries recovered from their local headers"
_REFUSED = re.compile(rb"oxvhost: OXV_(?:OpenArchive|GetArchiveInfo): result (-\d+)")


class HostResult:
    """kind: 'listing' (records), 'refused' (code), or 'failed' (why)."""

    def __init__(self, kind, records=None, code=None, why=None, recovered=False):
        self.kind, self.records, self.code, self.why = kind, records, code, why
        # The host said the entries came from their local headers.
        self.recovered = recovered


def parse_listing(out):
    records, pos = [], 0
    while pos < len(out):
        m = _RECORD.match(out, pos)
        if not m:
            return None
        g = m.groups()
        records.append((int(g[0]), int(g[1], 16), g[2], int(g[3]), int(g[4]), int(g[5]),
                        int(g[6], 16), g[7]))
        pos = m.end()
    return records


def run_host(host, archive, env):
    try:
        p = subprocess.run(["wine", host, "list", archive, "--tsv"], env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=HOST_TIMEOUT)
    except subprocess.TimeoutExpired:
        return HostResult("failed", why=f"no answer within {HOST_TIMEOUT} s")
    err = p.stderr.decode("utf-8", "replace").strip()
    if p.returncode == 0:
        records = parse_listing(p.stdout)
        if records is None:
            return HostResult("failed", why=f"unparsable listing: {p.stdout[:200]!r}")
        return HostResult("listing", records=records, recovered=RECOVERED_NOTICE in p.stderr)
    m = _REFUSED.search(p.stderr)
    if p.returncode == 1 and m and int(m.group(1)) < 0:
        return HostResult("refused", code=int(m.group(1)))
    return HostResult("failed", why=f"exit code {p.returncode}, stderr {err[:300]!r}")


# --------------------------------------------------------------------------
# The oracle: the record the plug-in should produce for a zipfile.ZipInfo


class _Tm(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in
                ("sec", "min", "hour", "mday", "mon", "year", "wday", "yday", "isdst")] + \
               [("gmtoff", ctypes.c_long), ("zone", ctypes.c_char_p)]


_libc = ctypes.CDLL(None)
_libc.mktime.restype = ctypes.c_int64
_libc.mktime.argtypes = [ctypes.POINTER(_Tm)]


def dos_filetime(date_time):
    """FILETIME of the DOS fields as stored: C mktime in local time, which
    normalises out-of-range fields (month 0, day 0, hour 31, minute 63)."""
    year, month, day, hour, minute, second = date_time
    tm = _Tm(sec=second, min=minute, hour=hour, mday=day, mon=month - 1, year=year - 1900,
             isdst=-1)
    t = _libc.mktime(ctypes.byref(tm))
    return (t + 11644473600) * 10**7


LISTED_NAME = 259  # the entry record's name field less its terminator


def listed_name(raw):
    """The name as listed: at most 259 bytes of the C string, '/' and '\\'
    turned into one '\\' per run, GBK double-byte characters kept whole so
    that a trail byte 0x5C is not taken for a separator; a name cut at 259
    bytes loses a lead byte left alone at its end (half a character);
    control characters shown as '?'."""
    cut = len(raw) > LISTED_NAME
    raw = raw[:LISTED_NAME]
    cut = cut and b"\0" not in raw
    raw = raw.split(b"\0")[0]
    out = bytearray()
    after_separator = False
    i = 0
    while i < len(raw):
        b = raw[i]
        if b in b"/\\":
            if not after_separator:
                out += b"\\"
            after_separator = True
            i += 1
            continue
        after_separator = False
        if 0x81 <= b <= 0xFE and i + 1 < len(raw):
            out += raw[i:i + 2]
            i += 2
        elif 0x81 <= b <= 0xFE and cut:
            break
        else:
            out.append(b)
            i += 1
    # The host shows control characters as '?' (never part of a GBK pair).
    return bytes(ord("?") if c < 0x20 or c == 0x7F else c for c in out)


def raw_name(info):
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def shown_name(info):
    """The entry's name as the host's record holds it: UTF-8 names (Unicode
    Path field, bit 11, Unix-made) converted to GBK first."""
    return listed_name(names_common.listed_name_of(info))


def aes_field(info):
    """(version, strength, method inside) of the entry's central WinZip AES
    field (0x9901), or None."""
    extra = info.extra
    while len(extra) >= 4:
        ident, size = int.from_bytes(extra[:2], "little"), int.from_bytes(extra[2:4], "little")
        if ident == 0x9901 and size >= 7:
            v = extra[4:4 + size]
            return int.from_bytes(v[:2], "little"), v[4], int.from_bytes(v[5:7], "little")
        extra = extra[4 + size:]
    return None


def method_text(info):
    # An AES entry lists as the method inside it.
    # Deflate and Deflate64 show the level in bits 1-2; the newer methods
    # the names other zippers give them; the rest "???".
    field = aes_field(info) if info.compress_type == 99 else None
    method = field[2] if field else info.compress_type
    level = (info.flag_bits >> 1) & 3
    if method == 8:
        return (b"Defl:N", b"Defl:X", b"Defl:F", b"Defl:F")[level]
    if method == 9:
        return (b"Def64N", b"Def64X", b"Def64F", b"Def64F")[level]
    return {12: b"BZip2", 14: b"LZMA", 93: b"Zstd", 95: b"xz", 98: b"PPMd"}.get(method, b"???")


def expected_record(index, info, stand_in=None):
    # Sizes as the ZIP64 extra field gives them, clamped to the record's
    # 32 bits.
    compressed, uncompressed = (min(v, 0xFFFFFFFF) for v in (info.compress_size, info.file_size))
    name = shown_name(info) if stand_in is None else listed_name(stand_in)
    # A folder by its attribute, or by a name ending in a separator and no data.
    folder = info.external_attr & 0x10 or (uncompressed == 0 and names_common.ends_in_separator(name))
    flags = (0x100 if info.flag_bits & 1 else 0) | (0x1 if folder else 0)
    return (index, flags, method_text(info), compressed, uncompressed,
            dos_filetime(info.date_time), info.CRC, name)


def expected_records(infos):
    """The records of a listing; an entry whose name cannot be placed lists
    under its stand-in (names_common.stand_in_names)."""
    wholes = [names_common.listed_name_of(info) for info in infos]
    stand_ins = names_common.stand_in_names(
        [(w, names_common.lists_as_folder(w, info.external_attr, info.file_size)) for w, info in zip(wholes, infos)])
    return [expected_record(i, info, stand_ins.get(i)) for i, info in enumerate(infos)]


# zipfile replaces 0xFFFFFFFF sizes by those of a ZIP64 extra field; the
# fields as stored are noted (by object: ZipInfo has slots) before that
# happens, for the classification.
_stored_sizes = {}
_decode_extra = zipfile.ZipInfo._decodeExtra


def _note_stored_sizes(self, *args, **kwargs):
    _stored_sizes[id(self)] = (self, self.compress_size, self.file_size, self.header_offset)
    return _decode_extra(self, *args, **kwargs)


zipfile.ZipInfo._decodeExtra = _note_stored_sizes


def saturated(info):
    """True when a 32-bit size or offset field of the entry holds 0xFFFFFFFF,
    which stands for a value in a ZIP64 extra field."""
    noted = _stored_sizes.get(id(info))
    values = noted[1:] if noted and noted[0] is info else (info.compress_size, info.file_size)
    return 0xFFFFFFFF in values


class PartialZipFile(zipfile.ZipFile):
    """zipfile that keeps the entries read before the central directory
    failed it; `damage` holds the error (None when all was read)."""

    def _RealGetContents(self):
        self.damage = None
        try:
            super()._RealGetContents()
        except Exception as e:  # BadZipFile, NotImplementedError, UnicodeDecodeError...
            self.damage = e


# --------------------------------------------------------------------------
# Comparing


def show(record):
    return "\t".join(repr(v) if isinstance(v, bytes) else str(v) for v in record)


def record_diff(i, want, got):
    return [f"    record {i} {FIELDS[k]}: expected {want[k]!r}, got {got[k]!r}"
            for k in range(len(FIELDS)) if want[k] != got[k]]


def compare_exact(expected, records, limit=12):
    """Differences of a listing that must equal `expected` (empty if none)."""
    diffs = []
    if len(records) != len(expected):
        diffs.append(f"    {len(records)} records, expected {len(expected)}")
    for i, (want, got) in enumerate(zip(expected, records)):
        diffs += record_diff(i, want, got)
    return diffs[:limit] + ([f"    ... {len(diffs) - limit} more"] if len(diffs) > limit else [])


def compare_prefix(expected, records, limit=12):
    """Differences of a listing that may end early: filled records first, each
    equal to zipfile's at the same index, then only zero records."""
    filled = 0
    while filled < len(records) and records[filled] != ZERO_RECORD:
        filled += 1
    diffs = []
    if filled > len(expected):
        diffs.append(f"    {filled} filled records, zipfile read only {len(expected)}:")
        diffs += [f"    extra record {i}: {show(records[i])}" for i in range(len(expected), filled)]
    for i in range(min(filled, len(expected))):
        diffs += record_diff(i, expected[i], records[i])
    stray = [i for i in range(filled, len(records)) if records[i] != ZERO_RECORD]
    if stray:
        diffs.append(f"    records after the first zero record are filled: {stray[:10]}")
    return diffs[:limit] + ([f"    ... {len(diffs) - limit} more"] if len(diffs) > limit else [])


# --------------------------------------------------------------------------
# Classifying the corpus

DAMAGE_FEATURES = ("no-EOCD", "CD-broken", "count-mismatch", "cd-offset-beyond")


def end_record(path):
    """(position, file size, disk, cd disk, entries here, entries total,
    comment length) of the end record nearest the end of the file, as
    zipfile finds it, or None."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        start = max(0, size - 65535 - 22)
        f.seek(start)
        data = f.read()
    pos = data.rfind(b"PK\5\6")
    if pos < 0 or len(data) - pos < 22:
        return None
    disk, cd_disk, here, total = struct.unpack("<4H", data[pos + 4:pos + 12])
    comment_length, = struct.unpack("<H", data[pos + 20:pos + 22])
    return start + pos, size, disk, cd_disk, here, total, comment_length


def zip64_values_too_large(path, eocd):
    """True when a ZIP64 locator in front of the end record points at a ZIP64
    end record whose directory size or offset passes 32 bits."""
    if eocd is None or eocd[0] < 76:
        return False
    with open(path, "rb") as f:
        f.seek(eocd[0] - 76)
        data = f.read(76)
    if data[:4] != b"PK\6\6" or data[56:60] != b"PK\6\7":
        return False
    cd_size, cd_offset = struct.unpack("<2Q", data[40:56])
    return cd_size > 0xFFFFFFFF or cd_offset > 0xFFFFFFFF


def classify(path, features, zf):
    eocd = end_record(path)
    if zip64_values_too_large(path, eocd) or (zf is not None and any(saturated(i) for i in zf.infolist())):
        return "zip64"
    if "multidisk" in features or (eocd and (eocd[2] or eocd[3])):
        return "multidisk"
    if (any(f in features for f in DAMAGE_FEATURES) or zf is None or zf.damage is not None
            or eocd is None or eocd[4] != eocd[5]):
        return "damaged"
    pos, size = eocd[0], eocd[1]
    # At position 0 only an empty archive is read: a record saying 0 entries
    # and its comment, nothing after it.
    if size - pos > 22 + 65535 or (pos == 0 and size > 22 and (eocd[4] != 0 or size != 22 + eocd[6])):
        return "unreached"
    return "good"


def check_archive(host, env, root, row):
    """-> (class, outcome, diff lines); outcome is 'equal', 'refused',
    'partial', 'recovered' or 'FAIL'."""
    rel, features = row["local_path"], row["features(auto-parsed)"]
    path = os.path.join(root, rel)
    try:
        zf = PartialZipFile(path)
        infos = zf.infolist()
        zf.close()
    except Exception:  # zipfile could not even start (e.g. an unreadable end record)
        zf, infos = None, []
    kind = classify(path, features, zf)
    expected = expected_records(infos)
    r = run_host(host, path, env)
    if r.kind == "failed":
        return kind, "FAIL", ["    host: " + r.why]
    if kind == "good":
        if r.kind == "refused":
            return kind, "FAIL", [f"    refused with result {r.code}, zipfile lists {len(infos)} entries"]
        diffs = compare_exact(expected, r.records)
        return kind, "FAIL" if diffs else "equal", diffs
    if r.kind == "refused":
        return kind, "refused", []
    if r.recovered:
        # Entries from local headers where the directory failed: never a
        # blank record (the interop recovery test checks their values).
        blank = sum(1 for rec in r.records if rec == ZERO_RECORD)
        if blank:
            return kind, "FAIL", [f"    {blank} blank records in a recovered listing"]
        return kind, "recovered", []
    diffs = compare_prefix(expected, r.records)
    if diffs:
        return kind, "FAIL", diffs
    full = len(r.records) == len(expected) and ZERO_RECORD not in r.records
    return kind, "equal" if full else "partial", []


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", required=True, help="oxvhost.exe")
    ap.add_argument("--corpus", required=True, help="folder holding MANIFEST.tsv")
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("-v", "--verbose", action="store_true", help="one line per archive")
    args = ap.parse_args()

    env = wine_environment()
    with open(os.path.join(args.corpus, "MANIFEST.tsv"), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    if not rows:
        print("no archives in the MANIFEST", file=sys.stderr)
        return 1

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda row: check_archive(args.host, env, args.corpus, row), rows))

    tally, failures = {}, 0
    for row, (kind, outcome, diffs) in zip(rows, results):
        tally.setdefault(kind, {}).setdefault(outcome, 0)
        tally[kind][outcome] += 1
        if outcome == "FAIL":
            failures += 1
        if outcome == "FAIL" or args.verbose:
            print(f"{outcome:8} {kind:10} {row['local_path']}")
            for line in diffs:
                print(line)

    print(f"\n{len(rows)} archives in {time.monotonic() - started:.1f} s")
    for kind in ("good", "zip64", "multidisk", "damaged", "unreached"):
        counts = tally.get(kind, {})
        detail = ", ".join(f"{n} {o}" for o, n in sorted(counts.items()))
        print(f"  {kind:10} {sum(counts.values()):4}  {detail}")
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

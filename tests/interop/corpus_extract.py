#!/usr/bin/env python3
"""Extracts the archives of the shared corpus through the reference host, into
files and through memory, and checks every entry against what Python's
zipfile (or unzip -p, for Implode) gives.

    corpus_extract.py --host PATH/oxvhost.exe --corpus DIR --work DIR [-j N] [-v]

The archives are classed as corpus_listing.py does. What each listed entry
must do:

  - Stored, Deflate, Implode, Deflate64, bzip2, LZMA, xz, Zstandard and PPMd
    entries of a good archive extract to exactly the oracle's bytes (7z's
    for Deflate64 and PPMd; for xz and Zstandard, which zipfile lacks, the
    directory's size and CRC). Encrypted ones (the traditional cipher) get the
    MANIFEST's password.
  - Where the oracle itself finds a CRC mismatch or corrupt data, the entry
    must fail. Where it cannot read the entry for other reasons (a local
    header that disagrees with the directory, say), the entry may fail, and
    if it does not, what it wrote must have the directory's size and CRC.
  - WinZip AES entries of those methods extract with the MANIFEST's
    password to what 7z gives.
  - Other methods (Shrink, Reduce, strong encryption...) fail with a
    non-zero result.
  - An entry whose data reaches another entry's local header (or shares its
    header with another entry) or the central directory, the stuff of zip
    bombs, fails with -1003.
  - In ZIP64, multi-disk, damaged and unreachable archives every entry the
    host lists may fail; one that extracts must be right.
  - Encrypted entries without a known password, and all encrypted entries in
    an extra run with a password that fails their header check, fail with
    result -6.

No run may crash or hang the host (EXTRACT_TIMEOUT). An archive whose listed
entries would write more than TOTAL_GUARD bytes (a zip bomb) is extracted
only in part: its first and last entries. Memory mode needs a buffer of each
entry's size, so it is left out for archives with entries over ENTRY_GUARD.
A few archives are also run through `test`, whose verdicts are checked.
"""

import argparse
import concurrent.futures
import csv
import os
import shutil
import struct
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402
import extract_common as ex  # noqa: E402

TOTAL_GUARD = 256 << 20
ENTRY_GUARD = 64 << 20
SUPPORTED_METHODS = (0, 6, 8, 9, 12, 14, 93, 95, 98)
NO_PASSWORD = ("", "?", "-")

# `test` runs with the verdicts they must print: (archive, password, {name:
# verdict}); every entry not named must be OK. The CRC errors and the zlib
# error are the archives' documented purpose.
TEST_RUNS = [
    ("libzip/broken.zip", "crypt",
     {b"storedcrcerror": "CRC ERROR", b"deflatecrcerror": "CRC ERROR", b"deflatezliberror": "ERROR"}),
    ("libarchive/test_read_format_zip.zip", None, {b"file2": "CRC ERROR"}),
    ("sharpcompress/zipcrypto.zip", "test", {}),
    ("commons-compress/mixed.zip", None, {}),
    # 134 imploded entries and one shrunk one.
    ("commons-compress/moby-imploded.zip", None, {b"moby.122": "ERROR"}),
    # "sample" is wrong but passes the header check: the data must then fail
    # (BAD: any verdict but OK and the wrong password's ERROR -6).
    ("libzip/encrypt-1234.zip", "sample", {b"sample.txt": "BAD"}),
]


def manifest_password(row):
    """The documented password, or None (none documented, or none works)."""
    text = row["password [where documented]"].strip()
    word = text.split(" ", 1)[0] if text else ""
    return None if word in NO_PASSWORD else word


class BadManifest(Exception):
    pass


def oracle_expect(zf, path, info, name, password):
    """The expectation for a readable entry of a supported method."""
    try:
        if info.compress_type in (9, 98, 99):
            data = ex.sevenzip_bytes(path, info, password)
            if data is None:
                return ex.Expect(name, "crc", size=info.file_size, crc=info.CRC, why="7z cannot give it")
        elif info.compress_type == 6:
            data = ex.unzip_bytes(path, info, password)
            if data is None:
                return ex.Expect(name, "crc", size=info.file_size, crc=info.CRC,
                                 why="unzip cannot give it")
        else:
            data = zf.read(info, pwd=password.encode() if password else None)
        return ex.Expect(name, "bytes", data=data)
    except zipfile.BadZipFile as e:
        if "Bad CRC-32" in str(e):
            return ex.Expect(name, "fail", why="zipfile finds a CRC mismatch")
        why = str(e)
    except zlib.error as e:
        return ex.Expect(name, "fail", why=f"zipfile finds corrupt data: {e}")
    except RuntimeError as e:
        if "password" in str(e):  # the MANIFEST's password is wrong: nothing could be checked
            raise BadManifest(f"zipfile rejects the password {password!r} for {ex.describe(name)}")
        why = f"{type(e).__name__}: {e}"
    except Exception as e:  # NotImplementedError, OSError, RuntimeError...
        why = f"{type(e).__name__}: {e}"
    return ex.Expect(name, "crc", size=info.file_size, crc=info.CRC, why=f"zipfile: {why}")


class Archive:
    """What one archive is to be checked with."""

    def __init__(self, row, root):
        self.rel = row["local_path"]
        self.path = os.path.join(root, self.rel)
        self.password = manifest_password(row)
        try:
            self.zf = listing.PartialZipFile(self.path)
            self.infos = self.zf.infolist()
            settle_leading_data(self.zf, self.path)
        except Exception:
            self.zf, self.infos = None, []
        features = row["features(auto-parsed)"]
        self.kind = listing.classify(self.path, features, self.zf)
        self.size = os.path.getsize(self.path) if os.path.isfile(self.path) else 0
        # The plug-in reads an entry only where its local header agrees with
        # the directory; zipfile goes by the directory alone.
        self.lenient = self.kind != "good" or "LFH/CD-mismatch" in features

    def overlapping(self):
        """ids of the infos whose span (local header to the end of the data)
        holds another entry's local header or reaches the directory."""
        if self.zf is None:
            return set()
        starts = sorted(i.header_offset for i in self.infos)
        eocd = listing.end_record(self.path)
        # zipfile may stop before it places the directory (a damaged end
        # record); the plug-in then lists from the local headers.
        directory = (getattr(self.zf, "start_dir", self.size), eocd[0] if eocd else self.size)
        found = set()
        with open(self.path, "rb") as f:
            for info in self.infos:
                if info.header_offset < 0:  # a directory placing it before the file
                    continue
                f.seek(info.header_offset)
                header = f.read(30)
                if len(header) < 30:
                    continue
                name_length, extra_length = struct.unpack("<2H", header[26:30])
                end = info.header_offset + 30 + name_length + extra_length + info.compress_size
                later = [s for s in starts if info.header_offset < s < end]
                shared = starts.count(info.header_offset) > 1
                if later or shared or (info.header_offset < directory[1] and end > directory[0]):
                    found.add(id(info))
        return found

    def matching_info(self, index, record):
        if index < len(self.infos):
            info = self.infos[index]
            if listing.shown_name(info) == record[7]:
                return info
        return None

    def output_bound(self, index, record):
        """At most how many bytes the listed entry can write: no more than
        its listed size, a stored one no more than the archive holds, a
        compressed one no more than Deflate's largest ratio allows."""
        info = self.matching_info(index, record)
        method = ex.inner_method(info) if info is not None else None
        if method not in SUPPORTED_METHODS or record[1] & 1:
            return 0
        compressed = min(record[3], self.size)
        return min(record[4], compressed if method == 0 else 1032 * compressed)

    def expectations(self, records, selected):
        """Expectations for the listed records (only those at `selected`
        indices when not None) and the ZipCrypto entries among them."""
        expects, crypto = [], []
        overlapping = self.overlapping()
        for i, rec in enumerate(records):
            name, flags = rec[7], rec[1]
            if rec == listing.ZERO_RECORD or not name or (selected is not None and i not in selected):
                continue
            if flags & 1:
                expects.append(ex.Expect(name, "dir"))
                continue
            info = self.matching_info(i, rec)
            if info is None:
                expects.append(ex.Expect(name, "crc", size=rec[4], crc=rec[6], why="zipfile lists no such entry"))
                continue
            encrypted = info.flag_bits & 1
            method = ex.inner_method(info)
            if method not in SUPPORTED_METHODS:
                e = ex.Expect(name, "fail", why=f"method {info.compress_type}")
            elif info.flag_bits & 0x40:
                e = ex.Expect(name, "fail", why="strong encryption")
            elif id(info) in overlapping:
                e = ex.Expect(name, "fail", codes={-1003}, why="overlaps another entry")
            elif encrypted and self.password is None:
                # A password that fails the header check is chosen for the runs.
                e = ex.Expect(name, "fail", codes={-6}, why="no password known")
            else:
                e = oracle_expect(self.zf, self.path, info, name, self.password)
            if self.lenient and e.kind == "bytes":
                e.may_fail = True
            if encrypted and not info.flag_bits & 0x40 and method in SUPPORTED_METHODS:
                crypto.append((e, info))
            expects.append(e)
        return expects, crypto


def settle_leading_data(zf, path):
    """zipfile takes whatever the directory offset falls short of the
    directory's place for leading data and adds it to every local header
    offset. The plug-in does so only where the first entry's local header
    lies that much later; where it lies at its offset as it stands (only the
    directory offset was off), it reads every entry at its own offset, as
    unzip does for that entry: the oracle's offsets follow."""
    infos = zf.infolist()
    if not infos:
        return
    with open(path, "rb") as f:
        end = zipfile._EndRecData(f)
        if end is None:
            return
        shift = zf.start_dir - end[zipfile._ECD_OFFSET]
        if shift <= 0:
            return
        first = min(infos, key=lambda i: i.header_offset)
        name_length = len(first.orig_filename.encode("utf-8" if first.flag_bits & 0x800 else "cp437"))

        def local_header_at(position):
            f.seek(position)
            h = f.read(30)
            return len(h) == 30 and h[:4] == b"PK\x03\x04" and struct.unpack("<H", h[26:28])[0] == name_length

        if local_header_at(first.header_offset) or not local_header_at(first.header_offset - shift):
            return
    for info in infos:
        info.header_offset -= shift


def check_archive(host, env, root, work, row):
    """-> (class, outcome, notes, diff lines, {expectation kind: entry
    checks}); outcome is 'ok', 'refused', 'skipped' or 'FAIL'."""
    a = Archive(row, root)
    notes = []
    if not os.path.isfile(a.path):
        return a.kind, "FAIL", notes, [f"    {a.path} is missing"], {}
    listed = ex.run_list(host, a.path, env)
    if listed.kind == "failed":
        return a.kind, "FAIL", notes, ["    listing: " + listed.why], {}
    if listed.kind == "refused":
        if a.kind == "good":
            return a.kind, "FAIL", notes, [f"    listing refused with result {listed.code}"], {}
        return a.kind, "refused", notes, [], {}
    records = listed.records

    # Bombs: only the first and last entries, by name.
    selected, names = None, []
    output = sum(a.output_bound(i, r) for i, r in enumerate(records))
    if output > TOTAL_GUARD:
        picks = [i for i in (0, len(records) - 1) if records[i][4] <= ENTRY_GUARD
                 and records[i][7].isascii() and records[i][7].isalnum()]
        if not picks:
            return a.kind, "skipped", [f"would write {output >> 20} MiB, no entry to sample"], [], {}
        selected = set(picks)
        names = [records[i][7].decode() for i in sorted(selected)]
        notes.append(f"{len(records)} entries, up to {output >> 20} MiB: only {names}")
    try:
        expects, crypto = a.expectations(records, selected)
    except BadManifest as e:
        return a.kind, "FAIL", notes, ["    " + str(e)], {}
    if a.zf is not None:
        a.zf.close()
    memory_ok = all(r[4] <= ENTRY_GUARD for i, r in enumerate(records)
                    if selected is None or i in selected)
    if not memory_ok:
        notes.append("no memory mode: an entry is over the memory guard")

    # The runs: (label, memory, password, expectations).
    runs = []
    main_password = a.password
    if main_password is None and crypto:
        main_password = ex.rejected_password(a.path, [info for _, info in crypto])
    # Encrypted entries that zipfile does not list (recovered from their local
    # headers) get a password from the host too, never the dialog.
    if main_password is None and any(r[1] & 0x100 for r in records):
        main_password = "oxv-unknown-password"
    runs.append(("file", False, main_password, expects))
    if memory_ok:
        runs.append(("memory", True, main_password, expects))
    if a.password is not None and crypto:
        wrong = ex.rejected_password(a.path, [info for _, info in crypto])
        crypted = {id(e) for e, _ in crypto}
        wrong_expects = [e.as_failure({-6}, f"wrong password {wrong!r}") if id(e) in crypted else e
                         for e in expects]
        runs.append((f"wrong password {wrong!r}", memory_ok, wrong, wrong_expects))

    diffs, counts = [], {}
    base = os.path.join(work, a.rel.replace("/", "__"))
    for n, (label, memory, password, wanted) in enumerate(runs):
        for e in wanted:
            key = "may fail" if e.may_fail else e.kind
            counts[key] = counts.get(key, 0) + 1
        out = os.path.join(base, str(n))
        run = ex.run_extract(host, a.path, out, env, memory=memory, password=password, names=names)
        found = ex.judge(wanted, run, out)
        diffs += [f"   [{label}]"] + found if found else []
        if not found:
            shutil.rmtree(out, ignore_errors=True)
    if not diffs:
        shutil.rmtree(base, ignore_errors=True)
    return a.kind, "FAIL" if diffs else "ok", notes, diffs, counts


def check_test_run(host, env, root, case):
    rel, password, verdicts = case
    path = os.path.join(root, rel)
    lines, why = ex.run_test(host, path, env, password)
    if lines is None:
        return ["    " + why]
    diffs = []
    want = verdicts.copy()
    for verdict, name in lines:
        expected = want.pop(name, "OK")
        # "ERROR" alone: any result that is neither success nor a CRC mismatch.
        matches = verdict == expected or (expected == "ERROR" and verdict.startswith("ERROR ")) or \
            (expected == "BAD" and verdict not in ("OK", "ERROR -6"))
        if not matches:
            diffs.append(f"    {ex.describe(name)}: {verdict}, expected {expected}")
    diffs += [f"    {ex.describe(n)}: no verdict" for n in want]
    if not lines:
        diffs.append("    no entry tested")
    return diffs


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--host", required=True, help="oxvhost.exe")
    ap.add_argument("--corpus", required=True, help="folder holding MANIFEST.tsv")
    ap.add_argument("--work", required=True, help="scratch folder (emptied)")
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("-v", "--verbose", action="store_true", help="one line per archive")
    args = ap.parse_args()

    env = listing.wine_environment()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(args.corpus, "MANIFEST.tsv"), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    if not rows:
        print("no archives in the MANIFEST", file=sys.stderr)
        return 1

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda row: check_archive(args.host, env, args.corpus, work, row), rows))
        test_results = list(pool.map(lambda case: check_test_run(args.host, env, args.corpus, case),
                                     TEST_RUNS))

    tally, failures, checks = {}, 0, {}
    for row, (kind, outcome, notes, diffs, counts) in zip(rows, results):
        for k, n in counts.items():
            checks[k] = checks.get(k, 0) + n
        tally.setdefault(kind, {}).setdefault(outcome, 0)
        tally[kind][outcome] += 1
        failures += outcome == "FAIL"
        if outcome == "FAIL" or args.verbose or outcome == "skipped":
            print(f"{outcome:8} {kind:10} {row['local_path']}" + (f"  ({'; '.join(notes)})" if notes else ""))
            for line in diffs:
                print(line)
    for case, diffs in zip(TEST_RUNS, test_results):
        failures += bool(diffs)
        if diffs or args.verbose:
            print(f"{'FAIL' if diffs else 'ok':8} test       {case[0]}")
            for line in diffs:
                print(line)

    print(f"\n{len(rows)} archives in {time.monotonic() - started:.1f} s")
    for kind in ("good", "zip64", "multidisk", "damaged", "unreached"):
        counts = tally.get(kind, {})
        detail = ", ".join(f"{n} {o}" for o, n in sorted(counts.items()))
        print(f"  {kind:10} {sum(counts.values()):4}  {detail}")
    print(f"  test runs  {len(TEST_RUNS):4}  {sum(not d for d in test_results)} ok")
    print("entry checks over all runs: " + ", ".join(f"{n} {k}" for k, n in sorted(checks.items())))
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

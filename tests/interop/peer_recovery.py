#!/usr/bin/env python3
"""Archives cut short, as by a download that stopped, listed and extracted
through the reference host: every entry that lies whole in front of the cut
lists as the whole archive's directory says it, and extracts into files and
through memory to the bytes that were packed; at least as many as 7-Zip
lists; updates of such a file are refused and leave it as it was.

    peer_recovery.py --host PATH/oxvhost.exe --work DIR

The archives come from Python's zipfile (into a file and into a pipe, which
leaves data descriptors, once with every entry stored), Info-ZIP zip (into a
file and into a pipe), 7-Zip, and one behind a self-extractor stub
(unzipsfx); each is cut at several places, the last just in front of its
central directory, and listed whole with its first central header damaged
(every entry then lists, the last one too). DIR is emptied.
"""

import concurrent.futures
import hashlib
import os
import random
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402
import extract_common as ex  # noqa: E402
import peer_extract  # noqa: E402

CUTS = 6  # places spread over the entries, besides the one at the directory
NOTICE = b"entries recovered from their local headers"


def make_pages(src):
    """A comic's worth of pages: incompressible images, some text, a folder."""
    rnd = random.Random(2026)
    files = {"pages/": None}
    for i in range(1, 9):
        files[f"pages/p{i:02d}.jpg"] = rnd.randbytes(rnd.randrange(60_000, 400_000))
    files["notes/info.txt"] = b"".join(b"line %06d of the notes\n" % i for i in range(20000))
    files["notes/empty"] = b""
    for name, data in files.items():
        path = os.path.join(src, name)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def python_file(out, src, files):
    with zipfile.ZipFile(out, "w") as z:
        for name in files:
            method = zipfile.ZIP_DEFLATED if name.endswith(".txt") else zipfile.ZIP_STORED
            z.write(os.path.join(src, name), name, compress_type=method)


class _Pipe:
    """A file that cannot seek, as a pipe: zipfile then writes descriptors."""

    def __init__(self, f):
        self.f, self.n = f, 0

    def write(self, b):
        self.n += len(b)
        return self.f.write(b)

    def tell(self):
        return self.n

    def flush(self):
        self.f.flush()


def python_stream(out, src, files):
    with open(out, "wb") as f, zipfile.ZipFile(_Pipe(f), "w") as z:
        for name in files:
            method = zipfile.ZIP_STORED if name.endswith(".jpg") and name < "pages/p05" else zipfile.ZIP_DEFLATED
            z.write(os.path.join(src, name), name, compress_type=method)


def python_stream_stored(out, src, files):
    with open(out, "wb") as f, zipfile.ZipFile(_Pipe(f), "w") as z:
        for name in files:
            z.write(os.path.join(src, name), name, compress_type=zipfile.ZIP_STORED)


def infozip_file(out, src, files):
    subprocess.run(["zip", "-q", "-X", out, *files], cwd=src, check=True)


def infozip_pipe(out, src, files):
    with open(out, "wb") as f:
        zip_ = subprocess.Popen(["zip", "-q", "-X", "-", *files], cwd=src, stdout=subprocess.PIPE)
        subprocess.run(["cat"], stdin=zip_.stdout, stdout=f, check=True)
        if zip_.wait() != 0:
            raise RuntimeError("zip - failed")


def sevenzip(out, src, files):
    subprocess.run(["7z", "a", "-tzip", "-bd", "-y", out, *files], cwd=src, check=True, stdout=subprocess.DEVNULL)


def self_extractor(out, src, files):
    infozip_file(out + ".inner", src, files)
    with open(out, "wb") as f:
        for part in ("/usr/bin/unzipsfx", out + ".inner"):
            with open(part, "rb") as p:
                f.write(p.read())
    os.remove(out + ".inner")
    subprocess.run(["zip", "-q", "-A", out], check=True)


WRITERS = [("zipfile", python_file), ("zipfile-pipe", python_stream), ("zipfile-pipe-stored", python_stream_stored),
           ("zip", infozip_file),
           ("zip-pipe", infozip_pipe), ("7z", sevenzip), ("sfx", self_extractor)]


def entry_ends(infos, directory_start):
    """Where each entry (its header, data and descriptor) ends: where the
    next one starts, the last at the central directory (zipfile's offsets
    count from the start of the file, leading data included)."""
    offsets = sorted(i.header_offset for i in infos)
    return offsets[1:] + [directory_start]


def sevenzip_names(path):
    """The entry names 7-Zip lists (its first Path line is the archive)."""
    p = subprocess.run(["7z", "l", "-slt", "-tzip", path], capture_output=True)
    names = [line[7:].decode("utf-8", "replace") for line in p.stdout.splitlines() if line.startswith(b"Path = ")]
    return names[1:]


def check_cut(host, env, work, label, full, cut, infos, ends, files, damaged_at=None):
    """The archive cut at `cut`, or, with `damaged_at`, whole with the
    signature of the central header there damaged."""
    path = os.path.join(work, f"{label}-{cut}.zip")
    with open(full, "rb") as f:
        data = f.read(cut)
    if damaged_at is not None:
        data = data[:damaged_at] + b"PK\x01\x03" + data[damaged_at + 4:]
    with open(path, "wb") as f:
        f.write(data)
    whole = sum(1 for e in ends if e <= cut)
    diffs = []
    p, why = ex.host_command(host, "list", path, "--tsv", env=env)
    records = listing.parse_listing(p.stdout) if p is not None and p.returncode == 0 else None
    if records is None:
        return [f"    cut at {cut}: listing failed: {why or p.stderr[-300:]!r}"]
    diffs += listing.compare_exact(listing.expected_records(infos[:whole]), records)
    if NOTICE not in p.stderr:
        diffs.append("    no word of the recovery on stderr")
    # 7-Zip also lists the entry the cut runs through (its data cut short);
    # of the whole entries it lists, none may be missing here.
    seven = sevenzip_names(path) if damaged_at is None else []
    whole_names = {i.filename.rstrip("/") for i in infos[:whole]}
    seven_whole = [n for n in seven if n.replace("\\", "/") in whole_names]
    if damaged_at is None and (len(records) < len(seven_whole) or len(seven) < whole):
        diffs.append(f"    {len(records)} entries listed; 7z lists {len(seven)}, {len(seven_whole)} of them whole")
    expects = [ex.Expect(listing.listed_name(i.filename.encode()), "dir" if i.is_dir() else "bytes",
                         data=files[i.filename]) for i in infos[:whole]]
    for memory in (False, True):
        out = os.path.join(work, f"{label}-{cut}-{'memory' if memory else 'file'}")
        run = ex.run_extract(host, path, out, env, memory=memory)
        found = ex.judge(expects, run, out)
        diffs += [f"   [{'memory' if memory else 'file'}]"] + found if found else []
        shutil.rmtree(out, ignore_errors=True)
    os.remove(path)
    return [f"    cut at {cut} of {os.path.getsize(full)} ({whole} whole entries):"] + diffs if diffs else []


def check_update_refused(host, env, work, label, full, cut, first):
    path = os.path.join(work, f"{label}-update.zip")
    with open(full, "rb") as f:
        data = f.read(cut)
    diffs = []
    new = os.path.join(work, "new.txt")
    with open(new, "wb") as f:
        f.write(b"new\n")
    for update in (["delete", path, first], ["rename", path, first, "renamed"], ["add", path, new]):
        with open(path, "wb") as f:
            f.write(data)
        p, why = ex.host_command(host, *update, env=env)
        with open(path, "rb") as f:
            after = f.read()
        if p is None or p.returncode == 0 or b"-1003" not in p.stderr:
            diffs.append(f"    {update[0]}: not refused with -1003: {why or p.stderr[-200:]!r}")
        if hashlib.sha256(after).digest() != hashlib.sha256(data).digest():
            diffs.append(f"    {update[0]}: the file changed")
    os.remove(path)
    return diffs


def check_writer(host, env, work, src, files, label, writer):
    full = os.path.join(work, label + ".zip")
    writer(full, src, list(files))
    with zipfile.ZipFile(full) as z:
        infos = z.infolist()
        if len(infos) != len(files):
            return [f"    {label} wrote {len(infos)} entries, expected {len(files)}"]
        start = z.start_dir
    ends = entry_ends(infos, start)
    first = infos[0].header_offset
    cuts = sorted({first + (start - first) * k // CUTS for k in range(1, CUTS)} | {start, start - 1, ends[0]})
    diffs = []
    for cut in cuts:
        diffs += check_cut(host, env, work, label, full, cut, infos, ends, files)
    diffs += check_cut(host, env, work, label, full, os.path.getsize(full), infos, ends, files, damaged_at=start)
    diffs += check_update_refused(host, env, work, label, full, start, infos[1].filename)
    print(f"{'FAIL' if diffs else 'ok':5} {label}: cut at {len(cuts)} places, its directory damaged", flush=True)
    return diffs


def main():
    args, env, work, src, _ = peer_extract.start(__doc__)
    os.makedirs(src, exist_ok=True)
    pages = os.path.join(work, "pages-src")
    files = make_pages(pages)
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = {pool.submit(check_writer, args.host, env, work, pages, files, label, writer): label
                for label, writer in WRITERS}
        for job in concurrent.futures.as_completed(jobs):
            diffs = job.result()
            if diffs:
                failures.append((jobs[job], diffs))
    for label, diffs in failures:
        print(f"{label}:")
        print("\n".join(diffs))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(WRITERS) - len(failures)} of {len(WRITERS)} writers' cut archives recovered as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

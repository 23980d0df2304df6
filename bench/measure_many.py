#!/usr/bin/env python3
"""Times listing a ZIP64 archive of 70,000 entries and extracting one entry
of it (the last), through the reference host under wine and with unzip, 7z
and Python's zipfile, and prints the table.

Called by bench/run.sh many; whole-process wall times, round-robin after one
unmeasured warm-up round, as in measure.py. The archive is written by
zipfile (stored entries of a few bytes; the count needs its ZIP64 end
record) into the data folder once.
"""
import os
import statistics
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

ENTRIES = 70000
LAST = f"pages/{ENTRIES - 1:05d}.txt"


def make_archive(path):
    if os.path.exists(path):
        return
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
        for i in range(ENTRIES):
            z.writestr(zipfile.ZipInfo(f"pages/{i:05d}.txt", (2020, 1, 1, 12, 0, 0)), b"page %d\n" % i)
    os.replace(path + ".part", path)


def main():
    args = measure.wine_arguments(__doc__.split("\n\n")[0], runs=7).parse_args()
    archive = os.path.join(args.data, "many70000.zip")
    make_archive(archive)
    env = measure.wine_env(args.wineprefix)
    list_py = f"import zipfile; [i.filename for i in zipfile.ZipFile({archive!r}).infolist()]"
    read_py = f"import zipfile; zipfile.ZipFile({archive!r}).read({LAST!r})"
    out = os.path.join(args.scratch, "out")
    groups = {
        "list": [measure.Contender("oxvzip (wine)", ["wine", args.host, "list", archive], env),
                 measure.Contender("unzip -l", ["unzip", "-l", archive]),
                 measure.Contender("7z l", ["7z", "l", archive]),
                 measure.Contender("python3 zipfile", [sys.executable, "-c", list_py])],
        "extract the last entry": [
            measure.Contender("oxvzip (wine)", ["wine", args.host, "extract", archive, LAST, "-d", out], env),
            measure.Contender("unzip -p", ["unzip", "-p", archive, LAST]),
            measure.Contender("7z e -so", ["7z", "e", "-so", archive, LAST]),
            measure.Contender("python3 zipfile", [sys.executable, "-c", read_py])],
    }
    print(f"\n{ENTRIES} entries, ZIP64 end record ({os.path.getsize(archive) / 1e6:.1f} MB); "
          f"best and median of {args.runs} runs, seconds")
    with tempfile.TemporaryFile() as err:
        for title, contenders in groups.items():
            for round_number in range(args.runs + 1):
                for c in contenders:
                    t = c.run_once(err)
                    if round_number > 0:
                        c.times.append(t)
            print(f"\n{title}")
            print(f"  {'contender':<20} {'best':>8} {'median':>8}")
            for c in contenders:
                print(f"  {c.name:<20} {min(c.times):8.3f} {statistics.median(c.times):8.3f}")


if __name__ == "__main__":
    main()

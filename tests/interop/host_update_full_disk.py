#!/usr/bin/env python3
"""The update exports on a really full disk: a small tmpfs is mounted and
linked as drive T: of the wine prefix, and the reference host adds to,
deletes from, renames in and creates archives there through the DLL.

The free space of each case is set to the byte (tmpfs counts whole pages,
so a filler file leaves any multiple of the page size free) and, where it
matters, the archive is padded so that the old archive's size, or the size
of the archive the operation writes, falls exactly where the case needs it:
an archive a byte over or exactly at ten elevenths of the free space (the
free-space check refuses an archive whose size times 1.1 exceeds the free
space), or a new archive that outgrows the disk inside the copied entries,
inside the new entry's data, in its central directory or a few bytes into
its end record, where the write that hits the limit comes back short.

After a failure the archive must be byte for byte as before, the drive must
hold exactly what it held (no temporary file beside the archive, none in
wine's temporary folder, the same free space), and the result code must be
the one the operation owes: -1007 from the free-space check, -1003 for a
write that does not fit, -1004 for an archive that cannot be created. After
a success unzip -t must accept the archive and zipfile must read back every
entry's bytes, which also shows that T: really is the tmpfs.

Mounting needs root (CAP_SYS_ADMIN); without it the script exits with 77,
which ctest reports as skipped. The drive link and the mount are removed on
every way out."""
import argparse
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import zipfile

import corpus_listing as listing

SKIPPED = 77
PAGE = os.sysconf("SC_PAGE_SIZE")
DISK_SIZE = 4 << 20
ARCHIVE = "T:\\a.zip"
END_RECORD = 22
CDH = 46  # central directory header without its name

# Result codes the host prints.
OK, ARCHIVE_ACCESS, CANNOT_CREATE, DISK_FULL = 0, -1003, -1004, -1007

# Sources in the work folder: name -> size. Random bytes, so that no level
# makes them smaller and the sizes of the archives are predictable.
SOURCES = {
    "page0.bin": 100_000, "page1.bin": 100_000, "page2.bin": 100_000, "page3.bin": 100_000,
    "small.bin": 40_000, "note.txt": 1_000, "big.bin": 200_000,
}
PAGES = ["page0.bin", "page1.bin", "page2.bin", "page3.bin"]

# The free space of the check's cases: with it an archive of FREE_CHECK * 10 / 11
# bytes passes the check and one a byte larger fails it.
FREE_CHECK = 110 * PAGE
AT_LIMIT = FREE_CHECK * 10 // 11


class Case:
    """entries: the archive's entries before the operation (with a pad entry
    whose size is adjusted); op: the host's arguments after the command's
    archive; free: how the free space is set, "fixed" FREE_CHECK, "pages" n
    for n pages, "cut" c for the size of the new archive less c bytes (the
    old archive is padded so that this is a whole number of pages); size:
    the exact size the old archive is padded to, if any; want: the result
    code."""

    def __init__(self, what, entries, command, op, free, want, size=None):
        self.what, self.entries, self.command, self.op = what, entries, command, op
        self.free, self.want, self.size = free, want, size


CASES = [
    # The free-space check: size × 1.1 against the free space.
    Case("add, archive a byte over 10/11 of the free space", PAGES, "add", ["note.txt"],
         ("fixed",), DISK_FULL, size=AT_LIMIT + 1),
    Case("delete, archive a byte over 10/11 of the free space", PAGES, "delete", ["page0.bin"],
         ("fixed",), DISK_FULL, size=AT_LIMIT + 1),
    Case("add, archive at 10/11 of the free space", PAGES, "add", ["note.txt"],
         ("fixed",), OK, size=AT_LIMIT),
    Case("delete, archive at 10/11 of the free space", PAGES, "delete", ["page0.bin"],
         ("fixed",), OK, size=AT_LIMIT),
    # Renaming makes no free-space check; the copy fits.
    Case("rename, archive a byte over 10/11 of the free space", PAGES, "rename",
         ["page0.bin", "page9.bin"], ("fixed",), OK, size=AT_LIMIT + 1),
    Case("delete with two pages free", ["small.bin"], "delete", ["small.bin"], ("pages", 2), DISK_FULL),

    # The check passes, but the new archive does not fit.
    Case("add, disk full in the new entry's data", ["small.bin"], "add", ["big.bin", "--level", "0"],
         ("cut", 100_000), ARCHIVE_ACCESS),
    Case("add at level 6, disk full in the new entry's data", ["small.bin"], "add",
         ["big.bin", "--level", "6"], ("cut", 100_000), ARCHIVE_ACCESS),
    Case("add, disk full in the central directory", ["small.bin"], "add", ["big.bin", "--level", "0"],
         ("cut", END_RECORD + CDH), ARCHIVE_ACCESS),
    Case("add, disk full 10 bytes before the end", ["small.bin"], "add", ["big.bin", "--level", "0"],
         ("cut", 10), ARCHIVE_ACCESS),
    Case("add, the new archive fills the disk exactly", ["small.bin"], "add", ["big.bin", "--level", "0"],
         ("cut", 0), OK),
    Case("rename with no space", PAGES, "rename", ["page0.bin", "page0-renamed.bin"], ("pages", 0),
         ARCHIVE_ACCESS),
    Case("rename, disk full in the copied entries", PAGES, "rename", ["page0.bin", "page0-renamed.bin"],
         ("cut", 250_000), ARCHIVE_ACCESS),
    Case("rename, disk full in the central directory", PAGES, "rename", ["page0.bin", "page0-renamed.bin"],
         ("cut", END_RECORD + CDH), ARCHIVE_ACCESS),
    Case("rename, disk full 10 bytes before the end", PAGES, "rename", ["page0.bin", "page0-renamed.bin"],
         ("cut", 10), ARCHIVE_ACCESS),
    Case("rename, the new archive fills the disk exactly", PAGES, "rename",
         ["page0.bin", "page0-renamed.bin"], ("cut", 0), OK),
    Case("create on a full disk", None, "create", [], ("pages", 0), CANNOT_CREATE),
]

EXPORTS = {"add": "OXV_AddFiles", "delete": "OXV_DeleteFiles", "rename": "OXV_RenameFiles",
           "create": "OXV_CreateArchive"}


class WineExit(Exception):
    """wine's occasional assertion in ld.so at process exit (exit 127): the
    case is set up again and run once more."""


class Harness:
    def __init__(self, host, work, env):
        self.host, self.work, self.env = host, work, env
        self.summary = ""  # what the last case ran with and its result
        self.mount = work / "t"
        prefix = pathlib.Path(env.get("WINEPREFIX", pathlib.Path.home() / ".wine"))
        self.drive = prefix / "dosdevices" / "t:"
        # Wherever wine's %TEMP% may be, with the work folder for a path
        # without a folder.
        self.temp_folders = [*prefix.glob("drive_c/users/*/Temp"),
                             *prefix.glob("drive_c/users/*/AppData/Local/Temp"),
                             prefix / "drive_c/windows/temp", work]

    # ---- the host

    def host_run(self, command, archive, op):
        """The host's result: 0 or the code it reports for the export."""
        r = subprocess.run(["wine", self.host, command, archive, *op], env=self.env, cwd=self.work,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=listing.HOST_TIMEOUT)
        if r.returncode == 0:
            return 0
        err = r.stderr.decode("gbk", "replace")
        m = re.search(rf"oxvhost: {EXPORTS[command]}: result (-?\d+)", err)
        if m and r.returncode == 1:
            return int(m.group(1))
        if r.returncode == 127:
            raise WineExit()
        raise RuntimeError(f"oxvhost {command} {archive} {op}: exit {r.returncode}\n{err}")

    def build(self, entries, pad):
        """An archive of the entries and a pad entry, written by the host."""
        (self.work / "pad.bin").write_bytes(random.Random(pad).randbytes(pad))
        built = self.work / "built.zip"
        built.unlink(missing_ok=True)
        if self.host_run("add", built.name, [*entries, "pad.bin", "--level", "0"]) != 0:
            raise RuntimeError("cannot build an archive")
        return built.read_bytes()

    def dry_run(self, case, data):
        """The size of the archive the operation writes, on a roomy disk."""
        dry = self.work / "dry.zip"
        dry.write_bytes(data)
        if self.host_run(case.command, dry.name, case.op) != 0:
            raise RuntimeError(f"{case.what}: the operation fails on a roomy disk")
        size = dry.stat().st_size
        dry.unlink()
        return size

    def archive_for(self, case):
        """The old archive, padded as the case needs, and for a cut the free
        space that leaves."""
        if case.entries is None:
            return None, None
        pad = 1000
        data = self.build(case.entries, pad)
        if case.size is not None:
            data = self.build(case.entries, pad + case.size - len(data))
            if len(data) != case.size:
                raise RuntimeError(f"{case.what}: padded archive of {len(data)} bytes, not {case.size}")
        if case.free[0] != "cut":
            return data, None
        cut = case.free[1]
        new_size = self.dry_run(case, data)
        data = self.build(case.entries, pad + (cut - new_size) % PAGE)
        new_size = self.dry_run(case, data)
        if (new_size - cut) % PAGE:
            raise RuntimeError(f"{case.what}: the new archive's size {new_size} cannot be cut at {cut}")
        return data, new_size - cut

    # ---- the drive

    def free(self):
        st = os.statvfs(self.mount)
        return st.f_bavail * st.f_frsize

    def clear(self):
        for p in self.mount.iterdir():
            shutil.rmtree(p) if p.is_dir() else p.unlink()

    def fill_to(self, free):
        """A filler file that leaves exactly `free` bytes (whole pages)."""
        filler = self.free() - free
        if filler < 0 or filler % PAGE:
            raise RuntimeError(f"cannot leave {free} bytes free ({self.free()} free now)")
        with open(self.mount / "filler.bin", "wb") as f:
            f.write(bytes(filler))
        if self.free() != free:
            raise RuntimeError(f"{self.free()} bytes free, not {free}")

    def temp_files(self):
        return {p for d in self.temp_folders if d.is_dir()
                for p in d.iterdir() if re.fullmatch(r"zip.*\.tmp", p.name, re.I)}

    # ---- one case

    def run(self, case):
        data, cut_free = self.archive_for(case)
        self.clear()
        if data is not None:
            (self.mount / "a.zip").write_bytes(data)
        kind = case.free[0]
        free = {"fixed": lambda: FREE_CHECK, "pages": lambda: case.free[1] * PAGE,
                "cut": lambda: cut_free}[kind]()
        self.fill_to(free)
        drive_before = sorted(p.name for p in self.mount.iterdir())
        temp_before = self.temp_files()

        code = self.host_run(case.command, ARCHIVE, case.op)
        size = f"archive {len(data)} B, " if data is not None else ""
        self.summary = f"{size}{free} B free: {code}"

        problems = []
        if code != case.want:
            problems.append(f"result {code}, want {case.want}")
        stray = self.temp_files() - temp_before
        if stray:
            problems.append(f"temporary files left in wine's folders: {sorted(p.name for p in stray)}")
            for p in stray:
                p.unlink()
        drive_after = sorted(p.name for p in self.mount.iterdir())
        if drive_after != drive_before:
            problems.append(f"the drive holds {drive_after}, before {drive_before}")
        archive = self.mount / "a.zip"
        if code != 0:
            if data is not None and (not archive.exists() or archive.read_bytes() != data):
                problems.append("the archive is not byte-identical to the old one")
            if self.free() != free:
                problems.append(f"{self.free()} bytes free after the failure, {free} before")
        else:
            problems += self.check_result(case, archive)
        return problems

    def check_result(self, case, archive):
        t = subprocess.run(["unzip", "-t", "-q", str(archive)], capture_output=True)
        if t.returncode != 0:
            return [f"unzip -t exit {t.returncode}: {t.stdout!r}"]
        want = {name: name for name in [*case.entries, "pad.bin"]}
        if case.command == "add":
            want[case.op[0]] = case.op[0]
        elif case.command == "delete":
            del want[case.op[0]]
        elif case.command == "rename":
            want[case.op[1]] = want.pop(case.op[0])
        with zipfile.ZipFile(archive) as z:
            got = {info.filename: z.read(info) for info in z.infolist()}
        if sorted(got) != sorted(want):
            return [f"entries {sorted(got)}, want {sorted(want)}"]
        return [f"{name}: bytes differ from {source}" for name, source in want.items()
                if got[name] != (self.work / source).read_bytes()]


def unmount(path):
    if os.path.ismount(path):
        if subprocess.run(["umount", str(path)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(path)], capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("skipped: mounting a tmpfs needs root")
        return SKIPPED
    env = listing.wine_environment()
    work = pathlib.Path(args.work).resolve()
    unmount(work / "t")  # left by a run that was killed
    shutil.rmtree(work, ignore_errors=True)
    (work / "t").mkdir(parents=True)
    for name, size in SOURCES.items():
        (work / name).write_bytes(random.Random(name).randbytes(size))

    h = Harness(args.host, work, env)
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={DISK_SIZE},mode=0755", "tmpfs", str(h.mount)],
                       capture_output=True, text=True)
    if m.returncode != 0:
        print(f"skipped: cannot mount a tmpfs: {m.stderr.strip()}")
        return SKIPPED
    # A kill by ctest's timeout still unmounts.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        if h.drive.is_symlink() or h.drive.exists():
            h.drive.unlink()
        h.drive.symlink_to(h.mount)
        failures = 0
        for case in CASES:
            for _ in range(3):
                try:
                    problems = h.run(case)
                    break
                except WineExit:
                    problems = ["wine exited with 127 three times"]
            print(f"{'FAIL' if problems else 'ok  '}  {case.what} ({h.summary})")
            for p in problems:
                print(f"      {p}")
            failures += bool(problems)
    finally:
        if h.drive.is_symlink():
            h.drive.unlink()
        unmount(h.mount)
    print(f"{failures} of {len(CASES)} cases failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

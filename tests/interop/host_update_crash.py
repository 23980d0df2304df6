#!/usr/bin/env python3
"""Crash safety of the update exports: the reference host, run under wine,
is killed at a random moment while it adds to, deletes from or renames in
an archive of some tens of megabytes. Whenever it dies, the archive must be
byte for byte either the old archive or the one a complete run writes, and
whole (zipfile's CRC check), and nothing else may be left: no temporary file
beside the archive, none in the system's temporary folder. The plug-in's
temporary file is held for deletion by the system until the moment before
it replaces the archive, so a kill takes it away; the wine server, which
carries that deletion out, must outlive the host, as it does under ctest."""
import argparse
import hashlib
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile

import corpus_listing as listing


def host(args, *rest):
    return [args.wine, args.host, *rest]


def run(cmd, env, work):
    r = subprocess.run(cmd, env=env, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=listing.HOST_TIMEOUT)
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)}: exit {r.returncode}\n{r.stderr!r}")


def group_running(pgid):
    """Whether a process of the group still runs (zombies, which write
    nothing, aside)."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue  # gone meanwhile
        if fields[0] != "Z" and int(fields[2]) == pgid:
            return True
    return False


def kill_group(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # the host had finished and its group was gone
    p.wait()
    deadline = time.monotonic() + 10
    while group_running(p.pid):
        if time.monotonic() > deadline:
            raise SystemExit(f"the host's process group {p.pid} outlived SIGKILL")
        time.sleep(0.01)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def system_temp_folders(env):
    """The prefix's temporary folders (wine 8 gives each user
    AppData\\Local\\Temp; older prefixes had Temp and windows\\temp)."""
    prefix = pathlib.Path(env.get("WINEPREFIX", pathlib.Path.home() / ".wine"))
    found = [*prefix.glob("drive_c/users/*/AppData/Local/Temp"), *prefix.glob("drive_c/users/*/Temp"),
             *prefix.glob("drive_c/windows/temp")]
    return [f for f in found if f.is_dir()]


def plugin_temp_files(folders):
    """The files in `folders` named as the plug-in names its temporary
    files (zip, a hexadecimal number, .tmp, in either case)."""
    out = set()
    for folder in folders:
        for f in folder.iterdir():
            n = f.name.lower()
            if n.startswith("zip") and n.endswith(".tmp"):
                out.add(f)
    return out


# The plug-in's temporary files: "zip", a number and its check, ".tmp".
TEMP_NAME = re.compile(r"zip[0-9A-F]{16}\.tmp", re.I)


def wait_for_temp(p, folder, keep):
    """Polls `folder` until a file other than `keep` appears (the moment,
    as time.monotonic) or the process ends (None)."""
    while p.poll() is None:
        with os.scandir(folder) as it:
            if any(e.name != keep for e in it):
                return time.monotonic()
        time.sleep(0.001)
    return None


def settled_strays(folder, keep):
    """The files in `folder` other than `keep` once the wine server has
    had time to close the dead host's handles: it learns of the death a
    little after the processes are gone, and deletes the temporary file
    then. A file still there after a few seconds stays."""
    deadline = time.monotonic() + 5
    while True:
        left = sorted(f.name for f in folder.iterdir() if f.name != keep)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.01)


def check_orphans_removed(args, env, work, original, archive, op):
    """A temporary file of the plug-in's whose writer is gone, as the two
    instants above leave one, goes at the next update in its folder; files
    of other names stay. The orphan is the plug-in's own: a second link,
    made while the host writes it, keeps it after the rename."""
    box = archive.parent
    aside = work / "aside"
    shutil.rmtree(aside, ignore_errors=True)
    aside.mkdir()
    caught = None
    for _ in range(5):  # a fast run may rename the file before it is seen
        shutil.copyfile(original, archive)
        p = subprocess.Popen(host(args, *op), env=env, cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while caught is None and p.poll() is None:
            for e in os.scandir(box):
                if e.name != archive.name:
                    try:
                        os.link(e.path, aside / e.name)
                        caught = e.name
                    except OSError:
                        pass  # renamed meanwhile
        p.wait(timeout=listing.HOST_TIMEOUT)
        if caught is not None:
            break
    if caught is None:
        return ["no temporary file could be caught beside the archive"]
    # A file of its own (the link shares the new archive's inode).
    (box / caught).write_bytes((aside / caught).read_bytes())
    # Names of others: the form GetTempFileName gives, the plug-in's form
    # with a check that does not fit, another extension.
    altered = caught[:-5] + ("0" if caught[-5] != "0" else "1") + caught[-4:]
    others = ["zip1A2B.tmp", altered, caught[:-4] + ".bak"]
    for n in others:
        (box / n).write_bytes(b"PK\x05\x06" + bytes(18))
    shutil.copyfile(original, archive)
    run(host(args, *op), env, work)
    failures = []
    if not TEMP_NAME.fullmatch(caught):
        failures.append(f"the temporary file {caught} is not named as the plug-in names them")
    if (box / caught).exists():
        failures.append(f"the next update left the orphan {caught}")
    failures += [f"the update removed {n}, not the plug-in's" for n in others if not (box / n).exists()]
    for n in others:
        (box / n).unlink(missing_ok=True)
    # A symbolic link under the plug-in's name (wine shows it as a plain
    # file) is not its file: neither the link nor its target may go.
    linked = work / "linked"
    shutil.rmtree(linked, ignore_errors=True)
    linked.mkdir()
    victim = work / "victim.bin"
    victim.write_bytes(b"not the plug-in's")
    os.symlink(victim, linked / caught)
    shutil.copyfile(original, linked / archive.name)
    run(host(args, op[0], f"{linked.name}/{archive.name}", *op[2:]), env, work)
    if not victim.exists() or not (linked / caught).is_symlink():
        failures.append("an update removed a link under the plug-in's name, or its target")
    shutil.rmtree(linked)
    return failures


def whole(path):
    """Whether zipfile reads every entry with its CRC right."""
    try:
        with zipfile.ZipFile(path) as z:
            return z.testzip() is None
    except (zipfile.BadZipFile, OSError, EOFError) as e:
        print(f"{path}: {e}")
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=12, help="kills per operation")
    ap.add_argument("--wrapped", action="store_true",
                    help="start wine through a shell script that does not exec it, as a launcher may")
    args = ap.parse_args()
    env = listing.wine_environment()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    # By hand, with no server running, the first host would start one in
    # its own process group, and the kill would take it along. (Where one
    # runs, as under ctest, this one exits at once.)
    # wineboot then starts wine's service processes with no pipe of ours.
    for cmd in (["wineserver", "-p30"], ["wineboot"]):
        subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    args.wine = "wine"
    if args.wrapped:
        wrapper = work / "wine-wrapper.sh"
        wrapper.write_text('#!/bin/sh\nwine "$@"\n')
        wrapper.chmod(0o755)
        args.wine = str(wrapper)
    rng = random.Random(11)
    # Incompressible pages, so that the archive is as large as its files
    # and every operation spends its time writing.
    for i in range(6):
        (work / f"page{i}.bin").write_bytes(rng.randbytes(5_000_000))
    (work / "new.bin").write_bytes(rng.randbytes(8_000_000))
    original = work / "original.zip"
    run(host(args, "add", original.name, *[f"page{i}.bin" for i in range(6)], "--level", "1"),
        env, work)
    # The archive lies alone in a folder of its own: after a kill it must
    # be the only file there.
    box = work / "box"
    box.mkdir()
    archive = box / "a.zip"
    temp_folders = system_temp_folders(env)
    if not temp_folders:
        raise SystemExit("the prefix has no temporary folder to watch")
    temp_before = plugin_temp_files(temp_folders)

    operations = {
        "add": ["add", "box/a.zip", "new.bin", "--level", "6"],
        "delete": ["delete", "box/a.zip", "page0.bin"],
        "rename": ["rename", "box/a.zip", "page0.bin", "renamed-page-0.bin"],
    }
    failures = check_orphans_removed(args, env, work, original, archive, operations["delete"])
    outcomes = {}
    for name, op in operations.items():
        # The archive a complete run writes, how long the run takes, and
        # when its temporary file appears beside the archive.
        shutil.copyfile(original, archive)
        start = time.monotonic()
        p = subprocess.Popen(host(args, *op), env=env, cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        appeared = wait_for_temp(p, box, archive.name)
        if p.wait(timeout=listing.HOST_TIMEOUT) != 0:
            raise SystemExit(f"{name}: exit {p.returncode}\n{p.stderr.read()!r}")
        p.stderr.close()
        duration = time.monotonic() - start
        if appeared is None:
            raise SystemExit(f"{name}: no temporary file was seen beside the archive")
        writing = max(duration - (appeared - start), 0.001)
        finished = digest(archive)
        before = digest(original)
        if finished == before:
            raise SystemExit(f"{name}: a complete run left the archive as it was")
        for k in range(args.runs):
            shutil.copyfile(original, archive)
            # The host in a process group of its own, and the whole group
            # killed: a wrapper in front of wine (a script that does not
            # exec) would otherwise die alone and leave the host running.
            p = subprocess.Popen(host(args, *op), env=env, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            # Two kills in three while the temporary file is being written,
            # the third anywhere in the run (start, listing, the replace).
            if k % 3 != 2 and wait_for_temp(p, box, archive.name) is not None:
                time.sleep(rng.uniform(0, writing))
            else:
                time.sleep(rng.uniform(0, duration))
            kill_group(p)
            if not archive.exists():
                failures.append(f"{name} run {k}: the archive is gone")
                continue
            got = digest(archive)
            outcome = "the old archive" if got == before else "the new archive" if got == finished else "broken"
            outcomes[(name, outcome)] = outcomes.get((name, outcome), 0) + 1
            if got not in (before, finished):
                failures.append(f"{name} run {k}: the archive is neither the old nor the new one")
            elif not whole(archive):
                failures.append(f"{name} run {k}: zipfile finds the archive damaged")
            left = settled_strays(box, archive.name)
            if not left:
                continue
            # Two instants are left to a kill, each the span of one system
            # call: after the file's mark for deletion is taken back and
            # before the rename (the new archive whole beside the old one),
            # and after the file is created and before it is marked (an
            # empty file). The next update there removes such a file.
            lingered = "a temporary file, which the next update removed"
            outcomes[(name, lingered)] = outcomes.get((name, lingered), 0) + 1
            for f in left:
                size = (box / f).stat().st_size
                if not TEMP_NAME.fullmatch(f) or not (size == 0 or (got == before and digest(box / f) == finished)):
                    failures.append(f"{name} run {k}: left beside the archive: {f} ({size} bytes)")
            shutil.copyfile(original, archive)
            run(host(args, *op), env, work)
            still = sorted(f.name for f in box.iterdir() if f.name != archive.name)
            if still:
                failures.append(f"{name} run {k}: the next update left {', '.join(still)}")
            if digest(archive) != finished:
                failures.append(f"{name} run {k}: the next update did not write the new archive")
            for f in still:
                (box / f).unlink()  # each run on its own
    # Other tests share the prefix and may have an update of their own
    # under way in the temporary folder: a file counts when it stays.
    for f in sorted(plugin_temp_files(temp_folders) - temp_before):
        if f.exists():
            failures.append(f"left in the system's temporary folder: {f}")
    for (name, outcome), n in sorted(outcomes.items()):
        print(f"{name}: {n} runs left {outcome}")
    for f in failures:
        print(f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

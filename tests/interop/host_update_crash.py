#!/usr/bin/env python3
"""Crash safety of the update exports: the reference host, run under wine,
is killed at a random moment while it adds to, deletes from or renames in
an archive of a few megabytes. Whenever it dies, the archive must be byte
for byte either the old archive or the one a complete run writes, and
unzip -t must accept it. (A temporary file may stay behind after a kill;
nothing then can remove it.)"""
import argparse
import hashlib
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import time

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=8, help="kills per operation")
    ap.add_argument("--wrapped", action="store_true",
                    help="start wine through a shell script that does not exec it, as a launcher may")
    args = ap.parse_args()
    env = listing.wine_environment()
    work = pathlib.Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    args.wine = "wine"
    if args.wrapped:
        wrapper = work / "wine-wrapper.sh"
        wrapper.write_text('#!/bin/sh\nwine "$@"\n')
        wrapper.chmod(0o755)
        args.wine = str(wrapper)
    rng = random.Random(11)
    for i in range(6):
        (work / f"page{i}.bin").write_bytes(rng.randbytes(700_000))
    (work / "new.bin").write_bytes(rng.randbytes(2_000_000))
    original = work / "original.zip"
    run(host(args, "add", original.name, *[f"page{i}.bin" for i in range(6)], "--level", "1"),
        env, work)

    operations = {
        "add": ["add", "a.zip", "new.bin", "--level", "6"],
        "delete": ["delete", "a.zip", "page0.bin"],
        "rename": ["rename", "a.zip", "page0.bin", "renamed-page-0.bin"],
    }
    failures = []
    outcomes = {}
    for name, op in operations.items():
        archive = work / "a.zip"
        # The archive a complete run writes, and how long the run takes.
        shutil.copyfile(original, archive)
        start = time.monotonic()
        run(host(args, *op), env, work)
        duration = time.monotonic() - start
        finished = digest(archive)
        before = digest(original)
        for k in range(args.runs):
            shutil.copyfile(original, archive)
            for stray in work.glob("zip*.tmp"):
                stray.unlink()
            # The host in a process group of its own, and the whole group
            # killed: a wrapper in front of wine (a script that does not
            # exec) would otherwise die alone and leave the host running.
            p = subprocess.Popen(host(args, *op), env=env, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(rng.uniform(0, duration))
            kill_group(p)
            got = digest(archive)
            outcome = "old" if got == before else "new" if got == finished else "broken"
            outcomes[(name, outcome)] = outcomes.get((name, outcome), 0) + 1
            if got not in (before, finished):
                failures.append(f"{name} run {k}: the archive is neither the old nor the new one")
                continue
            t = subprocess.run(["unzip", "-t", "-q", str(archive)], capture_output=True)
            if t.returncode != 0:
                failures.append(f"{name} run {k}: unzip -t exit {t.returncode}")
    for (name, outcome), n in sorted(outcomes.items()):
        print(f"{name}: {n} runs left the {outcome} archive")
    for f in failures:
        print(f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

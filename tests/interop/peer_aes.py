#!/usr/bin/env python3
"""WinZip AES archives both ways through the reference host under wine.

    peer_aes.py --host PATH/oxvhost.exe --work DIR

Read: 7-Zip writes AES-128, -192 and -256 archives, stored and Deflate
(7z a -tzip -mem=AESn), and bsdtar (libarchive, whose AES is nettle's)
AES-128 and -256 ones with data descriptors; each lists with the method
inside, extracts into files and through memory with the right password,
passes `test`, and fails every entry with -6 for a password that fails
every verification value.

Write: the host adds AES-256 entries (`add --aes`, Deflate and stored);
7-Zip tests them and 7-Zip and bsdtar extract the same bytes, the short
ones (under 20 bytes) as AE-2 and the others as AE-1; traditional entries
are still written as before beside them.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus_listing as listing  # noqa: E402
import extract_common as ex  # noqa: E402
import peer_extract as pe  # noqa: E402
import peer_listing as peers  # noqa: E402

PASSWORD = pe.PASSWORD
FILES = pe.SMALL + ["text.txt"]


def rejected(path, infos):
    for n in range(1000):
        candidate = f"wrong{n}"
        if not any(ex.aes_verifier_passes(path, i, candidate) for i in infos):
            return candidate
    raise RuntimeError("no rejected password found")


def read_case(strength, stored, host, env, work, src, sources, tool="7z"):
    name = f"{tool}-aes{strength}-{'stored' if stored else 'deflate'}"
    archive = os.path.join(work, name + ".zip")
    if tool == "7z":
        options = [f"-p{PASSWORD}", f"-mem=AES{strength}"] + (["-mx=0"] if stored else [])
        command = ["7z", "a", "-tzip", *options, archive, *FILES]
    else:
        # bsdtar leaves empty files unencrypted: they stay out.
        options = f"zip:encryption=aes{strength}" + (",zip:compression=store" if stored else "")
        command = ["bsdtar", "--format", "zip", "--options", options, "--passphrase", PASSWORD, "-cf", archive,
                   *[f for f in FILES if sources[f.encode()]]]
    try:
        peers.run(command, src)
    except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
        return name, [f"    building it failed: {e}"], 0
    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
    fields = [listing.aes_field(i) for i in infos]
    want_method = 0 if stored else 8
    if not infos or any(f is None or f[1] != {128: 1, 192: 2, 256: 3}[strength] for f in fields) or \
            not any(f[2] == want_method for f in fields):
        return name, [f"    {tool} did not write AES-{strength} entries with method {want_method}: {fields}"], 0
    listed = ex.run_list(host, archive, env)
    if listed.kind != "listing":
        return name, [f"    listing: {listed.why or listed.code}"], 0
    diffs = []
    for rec, info, field in zip(listed.records, infos, fields):
        method = b"???" if field[2] != 8 else (b"Defl:N", b"Defl:X", b"Defl:F", b"Defl:F")[(info.flag_bits >> 1) & 3]
        if rec[1] != 0x100 or rec[2] != method or rec[4] != info.file_size:
            diffs.append(f"    listed {rec[:5]}, expected flags 0x100, method {method}, size {info.file_size}")
    expects = [ex.Expect(rec[7], "bytes", data=sources[listing.raw_name(i)]) for rec, i in zip(listed.records, infos)]
    wrong = rejected(archive, infos)
    runs = [("file", False, PASSWORD, expects), ("memory", True, PASSWORD, expects),
            (f"wrong password {wrong!r}", True, wrong, [e.as_failure({-6}, "wrong password") for e in expects])]
    for n, (label, memory, password, wanted) in enumerate(runs):
        out = os.path.join(work, f"{name}.{n}")
        found = ex.judge(wanted, ex.run_extract(host, archive, out, env, memory=memory, password=password), out)
        diffs += [f"   [{label}]"] + found if found else []
    lines, why = ex.run_test(host, archive, env, password=PASSWORD)
    diffs += [f"    test: {why}"] if why else ex.judge_test(expects, lines)
    return name, diffs, len(runs) + 1


def write_case(level, host, env, work, src, sources):
    """Our AES-256 entries (and traditional ones beside them) through 7z."""
    name = f"ours-aes256-level{level}"
    archive = os.path.join(work, name + ".zip")
    diffs = []
    plain = os.path.join(work, name + "-traditional.zip")
    for target, extra in ((archive, ["--aes"]), (plain, [])):
        p, why = ex.host_command(host, "add", target, *FILES, "--level", str(level), "--password", PASSWORD,
                                 *extra, env=env)
        if p is None or p.returncode != 0:
            return name, [f"    add {' '.join(extra)}: {why or p.stderr[-300:]!r}"], 1
    with zipfile.ZipFile(archive) as zf:
        infos = {listing.raw_name(i): i for i in zf.infolist()}
    with zipfile.ZipFile(plain) as zf:
        traditional = {listing.raw_name(i): i for i in zf.infolist()}
    for raw, info in infos.items():
        field = listing.aes_field(info)
        size = len(sources[raw])
        version = 2 if size < 20 else 1
        crc = 0 if version == 2 else zlib.crc32(sources[raw])
        if info.compress_type != 99 or not info.flag_bits & 1 or field != (version, 3, 0 if level == 0 else 8) \
                or info.CRC != crc:
            diffs.append(f"    {raw!r}: method {info.compress_type}, field {field}, CRC {info.CRC:08x}; "
                         f"expected AE-{version} AES-256, CRC {crc:08x}")
    for raw, info in traditional.items():
        if info.compress_type == 99 or listing.aes_field(info) is not None or not info.flag_bits & 1:
            diffs.append(f"    traditional {raw!r}: method {info.compress_type}")
    for target in (archive, plain):
        t = subprocess.run(["7z", "t", f"-p{PASSWORD}", target], capture_output=True, stdin=subprocess.DEVNULL)
        if t.returncode != 0:
            diffs.append(f"    7z t {os.path.basename(target)}: exit {t.returncode} "
                         f"{t.stdout.decode(errors='replace')[-400:]}")
        out = target + ".7z-out"
        shutil.rmtree(out, ignore_errors=True)
        x = subprocess.run(["7z", "x", f"-p{PASSWORD}", f"-o{out}", target], capture_output=True,
                           stdin=subprocess.DEVNULL)
        if x.returncode != 0:
            diffs.append(f"    7z x {os.path.basename(target)}: exit {x.returncode}")
            continue
        for raw in FILES:
            got = ex.read(os.path.join(out, raw))
            if got != sources[raw.encode()]:
                diffs.append(f"    7z x {os.path.basename(target)}: {raw} differs")
    # libarchive's AES (nettle's) reads them as well.
    out = archive + ".bsdtar-out"
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    x = subprocess.run(["bsdtar", "--passphrase", PASSWORD, "-xf", archive, "-C", out], capture_output=True,
                       stdin=subprocess.DEVNULL)
    if x.returncode != 0:
        diffs.append(f"    bsdtar -x: exit {x.returncode} {x.stderr[-300:]!r}")
    else:
        for raw in FILES:
            if ex.read(os.path.join(out, raw)) != sources[raw.encode()]:
                diffs.append(f"    bsdtar -x: {raw} differs")
    # The plug-in reads its own entries back.
    lines, why = ex.run_test(host, archive, env, password=PASSWORD)
    if why or any(v != "OK" for v, _ in lines) or len(lines) != len(FILES):
        diffs.append(f"    host test of our archive: {why or lines}")
    # The wrong password is refused by 7z too.
    t = subprocess.run(["7z", "t", "-pnot-it", archive], capture_output=True, stdin=subprocess.DEVNULL)
    if t.returncode == 0:
        diffs.append("    7z t with a wrong password passed")
    return name, diffs, 2


def main():
    args, env, work, src, sources = pe.start(__doc__)
    # The host adds paths as given, relative to where it runs.
    jobs = [lambda s=s, st=st: read_case(s, st, args.host, env, work, src, sources)
            for s in (128, 192, 256) for st in (True, False)]
    jobs += [lambda s=s, st=st: read_case(s, st, args.host, env, work, src, sources, tool="bsdtar")
             for s in (128, 256) for st in (True, False)]
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda job: job(), jobs))
    os.chdir(src)
    results += [write_case(level, args.host, env, work, src, sources) for level in (0, 6)]
    failures = 0
    for name, diffs, runs in results:
        print(f"{'FAIL' if diffs else 'ok':5} {name} ({runs} runs)")
        for line in diffs:
            print(line)
        failures += bool(diffs)
    print(f"\n{len(results)} AES cases in {time.monotonic() - started:.1f} s, "
          + (f"{failures} failed" if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

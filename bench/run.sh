#!/bin/sh
# The benchmarks: build the native core's bench programs and the Windows
# DLL with its host, write the benchmark archives once into build/bench-data,
# and print tables of times per archive for the core, the DLL under wine,
# unzip, 7z and Python's zipfile.
#   bench/run.sh [RUNS]          listing (RUNS whole-process runs per contender, default 7)
#   bench/run.sh extract [RUNS]  extraction of every entry, against the raw zlib and
#                                memcpy limits too (default 5 runs); outputs go to
#                                /dev/shm when it is there, else below build/
#   bench/run.sh walk [RUNS]     deleting and renaming one entry, natively, against
#                                zip -d, 7z d, 7z rn and cp (default 5 runs); the
#                                archives are copied to /dev/shm when it is there
#   bench/run.sh add [RUNS]      a new archive of a text corpus at level 6 and of a
#                                comic-like corpus at levels 0 and 6, natively, against
#                                zip -r, 7z a -tzip, zipfile and raw zlib deflate
#                                (default 3 runs); sources and outputs on /dev/shm
#                                when it is there
# Not a test: nothing in CI runs it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = walk ]; then
    runs=${2:-5}
    for tool in cmake python3 zip 7z; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    cmake --preset native >/dev/null
    cmake --build --preset native --target oxv_walk_bench >/dev/null
    data="$root/build/bench-data"
    python3 "$root/bench/make_fixtures.py" "$data" listing
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        scratch=$(mktemp -d /dev/shm/oxv-walk-bench.XXXXXX)
    else
        mkdir -p "$root/build"
        scratch=$(mktemp -d "$root/build/walk-bench.XXXXXX")
    fi
    trap 'rm -rf "$scratch"' EXIT
    python3 "$root/bench/measure_walk.py" --driver "$root/build/native/bench/oxv_walk_bench" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
if [ "${1:-}" = add ]; then
    runs=${2:-3}
    for tool in cmake python3 zip 7z; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    cmake --preset native >/dev/null
    cmake --build --preset native --target oxv_add_bench >/dev/null
    data="$root/build/bench-data"
    python3 "$root/bench/make_fixtures.py" "$data" extract
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        scratch=$(mktemp -d /dev/shm/oxv-add-bench.XXXXXX)
    else
        mkdir -p "$root/build"
        scratch=$(mktemp -d "$root/build/add-bench.XXXXXX")
    fi
    trap 'rm -rf "$scratch"' EXIT
    python3 "$root/bench/measure_add.py" --maker "$root/build/native/bench/oxv_add_bench" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
bench=list
if [ "${1:-}" = extract ]; then
    bench=extract
    shift
fi
if [ "$bench" = list ]; then
    runs=${1:-7}
    target=oxv_list_bench
    group=listing
else
    runs=${1:-5}
    target=oxv_extract_bench
    group=extract
fi

for tool in cmake python3 wine wineserver unzip 7z x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

echo "bench: building" >&2
cmake --preset native >/dev/null
cmake --build --preset native --target "$target" >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target oxvhost >/dev/null

data="$root/build/bench-data"
echo "bench: archives in $data" >&2
python3 "$root/bench/make_fixtures.py" "$data" "$group"

# A prefix of its own, so that test runs stopping their server do not stop
# this one half-way.
prefix="$data/wineprefix"
echo "bench: wine prefix $prefix" >&2
"$root/scripts/wine-prefix.sh" start "$prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT

export TZ=CST-8
if [ "$bench" = extract ]; then
    # Outputs on tmpfs, so that the disk's write speed is not what is timed.
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        scratch=$(mktemp -d /dev/shm/oxv-extract-bench.XXXXXX)
    else
        mkdir -p "$root/build"
        scratch=$(mktemp -d "$root/build/extract-out.XXXXXX")
    fi
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    python3 "$root/bench/measure_extract.py" --native "$root/build/native/bench/oxv_extract_bench" \
        --host "$root/build/windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
python3 "$root/bench/measure.py" --native "$root/build/native/bench/oxv_list_bench" \
    --host "$root/build/windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" --runs "$runs"

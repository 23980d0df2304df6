#!/bin/sh
# The listing benchmark: builds the native core's bench program and the
# Windows DLL with its host, writes the benchmark archives once into
# build/bench-data, and prints a table of listing times per archive for the
# core, the DLL under wine, unzip, 7z and Python's zipfile.
#   bench/run.sh [RUNS]      RUNS whole-process runs per contender (default 7)
# Not a test: nothing in CI runs it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-7}

for tool in cmake python3 wine wineserver unzip 7z x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

echo "bench: building" >&2
cmake --preset native >/dev/null
cmake --build --preset native --target oxv_list_bench >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target oxvhost >/dev/null

data="$root/build/bench-data"
echo "bench: archives in $data" >&2
python3 "$root/bench/make_fixtures.py" "$data"

# A prefix of its own, so that test runs stopping their server do not stop
# this one half-way.
prefix="$data/wineprefix"
echo "bench: wine prefix $prefix" >&2
"$root/scripts/wine-prefix.sh" start "$prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT

export TZ=CST-8
python3 "$root/bench/measure.py" --native "$root/build/native/bench/oxv_list_bench" \
    --host "$root/build/windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" --runs "$runs"

#!/bin/sh
# The benchmarks: build the native core's bench programs and the Windows
# DLL with its host, write the benchmark archives once into build/bench-data,
# and print tables of times per archive for the core, the DLL under wine,
# unzip, 7z and Python's zipfile.
#   bench/run.sh [RUNS]          listing (RUNS whole-process runs per contender, default 7)
#   bench/run.sh extract [RUNS]  extraction of every entry, against the raw zlib and
#                                memcpy limits too (default 5 runs); outputs go to
#                                /dev/shm when it is there, else below build/
#   bench/run.sh aes [RUNS]      extraction of AES-256 archives (7z -mem=AES256, Deflate text and
#                                stored pages) by the DLL under wine beside 7z t -p and the same
#                                entries unencrypted (default 3 runs)
#   bench/run.sh methods [RUNS]  extraction of a text corpus packed with every method (Deflate,
#                                Deflate64, bzip2, LZMA, PPMd by 7z; xz, zstd by their tools) by the DLL
#                                under wine beside 7z t (default 3 runs)
#   bench/run.sh many [RUNS]     listing a ZIP64 archive of 70,000 entries and extracting its
#                                last entry, the DLL under wine against unzip, 7z and zipfile
#                                (default 7 runs)
#   bench/run.sh recover [RUNS]  recovering cut archives of 300 pages (stored; stored and deflated
#                                with data descriptors) from their local headers, natively in-process,
#                                beside listing them whole (default 5 runs); then cut archives of
#                                compressed zeros with descriptors listed by the reference host
#                                under wine, once each
#   bench/run.sh walk [RUNS]     deleting and renaming one entry, natively, against
#                                zip -d, 7z d, 7z rn and cp (default 5 runs); the
#                                archives are copied to /dev/shm when it is there
#   bench/run.sh add [RUNS]      a new archive of a text corpus at level 6 and of a
#                                comic-like corpus at levels 0 and 6, natively, against
#                                zip -r, 7z a -tzip, zipfile and raw zlib deflate
#                                (default 3 runs); sources and outputs on /dev/shm
#                                when it is there
#   bench/run.sh update [RUNS]   adding the text corpus at level 6 and the comic-like corpus
#                                at level 0 to a new archive, deleting and renaming one entry
#                                of the 300 MB archive: the update exports against the engine
#                                alone in one process, then whole processes of both, of the
#                                DLL under wine (oxvhost add, delete, rename) and of zip, 7z,
#                                Python's zipfile and cp; the in-process comparison also under
#                                wine (default 5 runs); everything on /dev/shm when it is there
#   bench/run.sh grow [RUNS]     adding 2,000 one-byte files to an empty archive and to one of
#                                32,000 entries, and one file to an archive of 300,000 entries
#                                beside listing it: times and peak memory, natively through
#                                the exports (default 5 runs)
#   bench/run.sh libs [RUNS]     the compression libraries side by side on a text and a
#                                binary corpus, natively and under wine: CRC-32, inflate +
#                                CRC, deflate at levels 1-9 with sizes, memcpy + CRC
#                                (default 3 runs, best of them, one pinned core)
# The Windows DLL and host are built in build/bench-windows and run in a wine
# prefix of the benchmarks' own (build/bench-data/wineprefix), so that other
# builds and test runs leave them alone.
# Not a test: nothing in CI runs it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
windows="$root/build/bench-windows"
data="$root/build/bench-data"
prefix="$data/wineprefix"
jobs=${OXV_JOBS:-$(nproc)}

build_windows_host() {
    if [ ! -f "$windows/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$windows" --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$windows" --target oxvhost -j "$jobs" >/dev/null
}

# The update benchmark's program for Windows: the exports against the engine
# under wine, apart from wine's start.
build_windows_update_bench() {
    cmake --build "$windows" --target oxv_update_bench -j "$jobs" >/dev/null
}

# A scratch folder on tmpfs when there is one, so that the disk's speed is
# not what is timed.
make_scratch() {
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        mktemp -d "/dev/shm/oxv-$1-bench.XXXXXX"
    else
        mkdir -p "$root/build"
        mktemp -d "$root/build/$1-bench.XXXXXX"
    fi
}

if [ "${1:-}" = update ]; then
    runs=${2:-5}
    for tool in cmake python3 zip zipnote 7z wine wineserver x86_64-w64-mingw32-g++-posix; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    "$root/scripts/configure.sh" native
    cmake --build --preset native --target oxv_update_bench >/dev/null
    build_windows_host
    build_windows_update_bench
    python3 "$root/bench/make_fixtures.py" "$data" listing
    python3 "$root/bench/make_fixtures.py" "$data" extract
    echo "bench: wine prefix $prefix" >&2
    "$root/scripts/wine-prefix.sh" start "$prefix"
    scratch=$(make_scratch update)
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    export TZ=CST-8
    python3 "$root/bench/measure_update.py" --bench "$root/build/native/bench/oxv_update_bench" \
        --host "$windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" --scratch "$scratch" --runs "$runs" \
        --wine-bench "$windows/bench/oxv_update_bench.exe"
    exit 0
fi
if [ "${1:-}" = aes ]; then
    runs=${2:-3}
    for tool in cmake python3 7z wine wineserver x86_64-w64-mingw32-g++-posix; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    "$root/scripts/configure.sh" native
    cmake --build --preset native --target oxv_crypto_bench >/dev/null
    build_windows_host
    cmake --build "$windows" --target oxv_crypto_bench -j "$jobs" >/dev/null
    python3 "$root/bench/make_fixtures.py" "$data" extract
    echo "bench: wine prefix $prefix" >&2
    "$root/scripts/wine-prefix.sh" start "$prefix"
    scratch=$(make_scratch aes)
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    export TZ=CST-8
    python3 "$root/bench/measure_aes.py" --host "$windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" \
        --scratch "$scratch" --runs "$runs" --crypto "$root/build/native/bench/oxv_crypto_bench" \
        --wine-crypto "$windows/bench/oxv_crypto_bench.exe"
    exit 0
fi
if [ "${1:-}" = methods ]; then
    runs=${2:-3}
    for tool in cmake python3 7z zstd wine wineserver x86_64-w64-mingw32-g++-posix; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    build_windows_host
    python3 "$root/bench/make_fixtures.py" "$data" extract
    echo "bench: wine prefix $prefix" >&2
    "$root/scripts/wine-prefix.sh" start "$prefix"
    scratch=$(make_scratch methods)
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    export TZ=CST-8
    python3 "$root/bench/measure_methods.py" --host "$windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
if [ "${1:-}" = libs ]; then
    runs=${2:-3}
    for tool in cmake python3 wine wineserver taskset x86_64-w64-mingw32-g++-posix; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    "$root/scripts/configure.sh" native
    cmake --build --preset native --target oxv_libs_bench >/dev/null
    build_windows_host
    cmake --build "$windows" --target oxv_libs_bench -j "$jobs" >/dev/null
    python3 "$root/bench/make_fixtures.py" "$data" libs
    "$root/scripts/wine-prefix.sh" start "$prefix"
    trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    python3 "$root/bench/measure_libs.py" --native "$root/build/native/bench/oxv_libs_bench" \
        --windows "$windows/bench/oxv_libs_bench.exe" --wineprefix "$prefix" --data "$data" --runs "$runs"
    exit 0
fi
if [ "${1:-}" = walk ]; then
    runs=${2:-5}
    for tool in cmake python3 zip 7z; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    echo "bench: building" >&2
    "$root/scripts/configure.sh" native
    cmake --build --preset native --target oxv_walk_bench >/dev/null
    python3 "$root/bench/make_fixtures.py" "$data" listing
    scratch=$(make_scratch walk)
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
    "$root/scripts/configure.sh" native
    cmake --build --preset native --target oxv_add_bench >/dev/null
    python3 "$root/bench/make_fixtures.py" "$data" extract
    scratch=$(make_scratch add)
    trap 'rm -rf "$scratch"' EXIT
    python3 "$root/bench/measure_add.py" --maker "$root/build/native/bench/oxv_add_bench" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
bench=list
if [ "${1:-}" = grow ]; then
    runs=${2:-5}
    echo "bench: building" >&2
    cmake --preset native >/dev/null
    cmake --build --preset native --target oxv_update_bench >/dev/null
    scratch=$(make_scratch grow)
    trap 'rm -rf "$scratch"' EXIT
    python3 "$root/bench/measure_grow.py" --bench "$root/build/native/bench/oxv_update_bench" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi

if [ "${1:-}" = recover ]; then
    runs=${2:-5}
    echo "bench: building" >&2
    "$root/scripts/configure.sh" native
    cmake --build --preset native --target oxv_list_bench oxv_extract_bench >/dev/null
    build_windows_host
    mkdir -p "$data"
    "$root/scripts/wine-prefix.sh" start "$prefix"
    scratch=$(make_scratch recover)
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    python3 "$root/bench/measure_recover.py" --bench "$root/build/native/bench/oxv_list_bench" \
        --extract "$root/build/native/bench/oxv_extract_bench" --data "$data" --scratch "$scratch" --runs "$runs" \
        --host "$windows/oxvhost.exe" --wineprefix "$prefix"
    exit 0
fi
if [ "${1:-}" = many ]; then
    runs=${2:-7}
    echo "bench: building" >&2
    build_windows_host
    mkdir -p "$data"
    "$root/scripts/wine-prefix.sh" start "$prefix"
    scratch=$(make_scratch many)
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    export TZ=CST-8
    python3 "$root/bench/measure_many.py" --host "$windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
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
"$root/scripts/configure.sh" native
cmake --build --preset native --target "$target" >/dev/null
build_windows_host

echo "bench: archives in $data" >&2
python3 "$root/bench/make_fixtures.py" "$data" "$group"

# A prefix of its own, so that test runs stopping their server do not stop
# this one half-way.
echo "bench: wine prefix $prefix" >&2
"$root/scripts/wine-prefix.sh" start "$prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT

export TZ=CST-8
if [ "$bench" = extract ]; then
    # Outputs on tmpfs, so that the disk's write speed is not what is timed.
    scratch=$(make_scratch extract)
    trap 'rm -rf "$scratch"; "$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
    python3 "$root/bench/measure_extract.py" --native "$root/build/native/bench/oxv_extract_bench" \
        --host "$windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" \
        --scratch "$scratch" --runs "$runs"
    exit 0
fi
python3 "$root/bench/measure.py" --native "$root/build/native/bench/oxv_list_bench" \
    --host "$windows/oxvhost.exe" --wineprefix "$prefix" --data "$data" --runs "$runs"

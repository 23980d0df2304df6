#!/bin/sh
# Runs every test: installs what is missing, then
#   1. the Win64 DLL, its unit tests, black-box DLL tests and interop tests
#      under wine (code page 936, UTC+8);
#   2. the portable core's unit tests natively under AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   3. the libFuzzer targets, time-bounded ($OXV_FUZZ_SECONDS, default 60);
#   4. real archives of 2.5 and 4.5 GiB and of 70,000 entries through the DLL
#      under wine (made at run time and removed again; about 15 GB of disk
#      at most). OXV_LARGE=0 leaves this stage out.
# Every stage runs; the script fails if any of them failed.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" || exit 1

failed=""
stage() {
    name="$1"
    shift
    echo
    echo "=== $name"
    if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed="$failed $name"; fi
}

windows() {
    cmake --preset windows >/dev/null && cmake --build --preset windows &&
        ctest --preset windows --timeout 900
}
sanitizers() {
    cmake --preset native-asan >/dev/null && cmake --build --preset native-asan &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --preset native-asan --timeout 900
}

large() {
    cmake --preset windows >/dev/null && cmake --build --preset windows &&
        ctest --preset windows-large --timeout 3600
}

stage windows windows
stage sanitizers sanitizers
stage fuzz "$root/scripts/fuzz.sh" "${OXV_FUZZ_SECONDS:-60}"
[ "${OXV_LARGE:-1}" = 0 ] || stage large large

echo
if [ -n "$failed" ]; then
    echo "FAILED:$failed"
    exit 1
fi
echo "all test stages passed"

#!/bin/sh
# Runs the tests in stages, after installing what is missing:
#   windows     the Win64 DLL, its unit tests, black-box DLL tests and interop
#               tests under wine (code page 936, UTC+8);
#   sanitizers  the portable core's unit tests natively under AddressSanitizer
#               and UndefinedBehaviorSanitizer, and the viewer threads' test
#               under ThreadSanitizer;
#   fuzz        the libFuzzer targets, time-bounded ($OXV_FUZZ_SECONDS,
#               default 60, per target);
#   large       real archives of 2.5 and 4.5 GiB and of 70,000 entries through
#               the DLL under wine (made at run time and removed again; about
#               15 GB of disk at most), an add past 2 GiB and one of 65,537
#               files.
#   scripts/test.sh [STAGE...]
# Without a stage it runs all four; OXV_LARGE=0 then leaves out the large
# one. Every stage named runs; the script fails if any of them failed. Builds
# and ctest run as many jobs as the machine has processors ($OXV_JOBS sets
# another number); under CI=true a test whose tool or data is missing fails
# instead of reporting itself skipped.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1

stages="$*"
if [ -z "$stages" ]; then
    stages="windows sanitizers fuzz"
    [ "${OXV_LARGE:-1}" = 0 ] || stages="$stages large"
fi
for name in $stages; do
    case "$name" in
    windows | sanitizers | fuzz | large) ;;
    *)
        echo "usage: $0 [windows|sanitizers|fuzz|large]..." >&2
        exit 2
        ;;
    esac
done

"$root/scripts/setup.sh" || exit 1
jobs=${OXV_JOBS:-$(nproc)}

build() {
    "$root/scripts/configure.sh" "$1" && cmake --build --preset "$1" -j "$jobs"
}

windows() {
    # The tests' wine prefix is made (the first time: 10-15 s) while the
    # build runs; should that fail, the tests' own start makes it again.
    "$root/scripts/wine-prefix.sh" prepare "$root/build/windows/wineprefix" >/dev/null 2>&1 &
    prefix_job=$!
    build windows
    built=$?
    wait "$prefix_job"
    # A wine program now and then ends with exit code 1 and nothing on stderr
    # when many start at once (seen about once in four full runs, a
    # different test each time, never twice in a row): a failed test is run
    # once more, and the log keeps both results. A test that fails twice
    # fails the stage.
    [ "$built" = 0 ] && ctest --preset windows -j "$jobs" --timeout 900 --repeat until-pass:2 --output-on-failure
}
sanitizers() {
    build native-asan &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --preset native-asan -j "$jobs" --timeout 900 || return 1
    # Only the threads test is built and run here (its build preset names
    # it): the rest of the core's tests run on one thread each.
    build native-tsan && ctest --preset native-tsan --timeout 900
}
fuzz() {
    "$root/scripts/fuzz.sh" "${OXV_FUZZ_SECONDS:-60}"
}
large() {
    build windows && ctest --preset windows-large --timeout 3600
}

failed=""
for name in $stages; do
    echo
    echo "=== $name"
    start=$(date +%s)
    if "$name"; then result=passed; else result=FAILED; failed="$failed $name"; fi
    echo "=== $name: $result in $(($(date +%s) - start)) s"
done

echo
if [ -n "$failed" ]; then
    echo "FAILED:$failed"
    exit 1
fi
echo "passed: $stages"

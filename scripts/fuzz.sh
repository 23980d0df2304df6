#!/bin/sh
# Builds the libFuzzer targets and runs each for a bounded time, seeded from
# the shared corpus of archives made by other programs. Inputs that once
# made a target fail are kept in fuzz/findings/<target>/ and run first, so a
# fault that comes back fails the run at once. Any finding fails the script.
# The targets run side by side, each for the whole time. Without the corpus
# they start from the generated seeds alone (under CI=true that fails).
#   scripts/fuzz.sh [SECONDS]   (per target; default 60, or $OXV_FUZZ_SECONDS)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${OXV_FUZZ_SECONDS:-60}}
cd "$root"
"$root/scripts/configure.sh" fuzz
cmake --build --preset fuzz -j "${OXV_JOBS:-$(nproc)}"

work="$root/build/fuzz/run"
seeds="$work/seeds"
mkdir -p "$seeds" "$work/artifacts"
corpus="$root/../shared/corpus"
[ -d "$corpus" ] || corpus=/work/shared/corpus
if [ ! -d "$corpus" ]; then
    if [ "${CI:-}" = true ]; then
        echo "FAILED: the shared corpus was not found (CI=true requires it)" >&2
        exit 1
    fi
    echo "the shared corpus was not found: seeding from generated archives only"
fi
if [ -d "$corpus" ] && [ -z "$(ls -A "$seeds")" ]; then
    # Flatten the corpus into one folder; big files are cut by -max_len.
    find "$corpus" -type f \( -iname '*.zip' -o -iname '*.zipx' -o -iname '*.cbz' -o -iname '*.jar' -o -iname '*.xlsx' \
        -o -iname '*.docx' -o -iname '*.epub' -o -iname '*.apk' -o -iname '*.bin' \) |
    while read -r f; do
        cp "$f" "$seeds/$(echo "$f" | sed "s|^$corpus/||; s|/|_|g")"
    done
fi
# Small archives of every compression method, so that each decoder is
# reached from the start (made again where a folder lacks the newest method).
[ -f "$seeds/methods_7z-ppmd.zip" ] || python3 "$root/fuzz/make_method_seeds.py" "$seeds"

# Small ZIP64 archives, so that both targets start inside the ZIP64 paths.
python3 "$root/fuzz/zip64_seeds.py" "$seeds"

# Small archives without a usable directory, so that both targets start
# inside the walk of local headers.
python3 "$root/fuzz/recovery_seeds.py" "$seeds"

# The targets work on files: theirs go to one folder of this run, in memory
# where the system has it, removed at the end.
shm=/tmp
[ -w /dev/shm ] && shm=/dev/shm
scratch="$shm/oxv-fuzz-run-$$"
trap 'rm -rf "$scratch"' EXIT INT TERM

# Target and the longest input it is given: the reading target takes the
# corpus's largest archives whole; the update target's faults lie in the
# records, which small archives show as well, at a fraction of the cost.
targets="fuzz_list:1048576 fuzz_update:65536"
echo "== $(echo "$targets" | sed 's/:[0-9]*//g') side by side, ${seconds}s each"
for run in $targets; do
    target=${run%%:*}
    max_len=${run#*:}
    mkdir -p "$work/corpus-$target"
    findings="$root/fuzz/findings/$target"
    [ -d "$findings" ] || findings=""
    rm -f "$work/$target.status"
    # shellcheck disable=SC2086
    if OXV_FUZZ_SCRATCH="$scratch" "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
        "$work/corpus-$target" "$seeds" $findings >"$work/$target.log" 2>&1; then
        echo passed
    else
        echo failed
    fi >"$work/$target.status" &
done
wait

status=0
for run in $targets; do
    target=${run%%:*}
    log="$work/$target.log"
    echo "== $target"
    if [ "$(cat "$work/$target.status")" = passed ]; then
        grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' "$log" || true
    else
        echo "$target FAILED; the input that failed is in $work/artifacts:"
        grep -a -m1 'FUZZ ORACLE' "$log" || true
        tail -n 60 "$log"
        status=1
    fi
done
exit $status

#!/bin/sh
# Builds the libFuzzer targets and runs each for a bounded time, seeded from
# the shared corpus of archives made by other programs.
#   scripts/fuzz.sh [SECONDS]   (default 60, or $OXV_FUZZ_SECONDS)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${OXV_FUZZ_SECONDS:-60}}
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work="$root/build/fuzz/run"
seeds="$work/seeds"
mkdir -p "$seeds" "$work/corpus" "$work/artifacts"
corpus="$root/../shared/corpus"
[ -d "$corpus" ] || corpus=/work/shared/corpus
if [ -d "$corpus" ] && [ -z "$(ls -A "$seeds")" ]; then
    # Flatten the corpus into one folder; big files are cut by -max_len.
    find "$corpus" -type f \( -iname '*.zip' -o -iname '*.zipx' -o -iname '*.cbz' -o -iname '*.jar' -o -iname '*.xlsx' \
        -o -iname '*.docx' -o -iname '*.epub' -o -iname '*.apk' -o -iname '*.bin' \) |
    while read -r f; do
        cp "$f" "$seeds/$(echo "$f" | sed "s|^$corpus/||; s|/|_|g")"
    done
fi

status=0
for target in fuzz_list fuzz_update; do
    echo "== $target for ${seconds}s"
    log="$work/$target.log"
    if "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=262144 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
        "$work/corpus" "$seeds" >"$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
    else
        echo "$target FAILED; the input that failed is in $work/artifacts:"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status

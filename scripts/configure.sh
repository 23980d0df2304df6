#!/bin/sh
# Configures the build folder of a preset (CMakePresets.json: build/PRESET),
# quietly. The presets build with Ninja, which runs as many jobs as the
# machine has processors; a folder that an earlier configuration made with
# another generator is configured afresh (what else it holds, such as the
# tests' wine prefix, stays).
#   scripts/configure.sh PRESET [CMAKE-ARGUMENTS...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
preset="$1"
shift
cache="$root/build/$preset/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "$cache" "$root/build/$preset/CMakeFiles"
fi
cd "$root"
cmake --preset "$preset" "$@" >/dev/null

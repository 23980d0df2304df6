#!/bin/sh
# The main job: installs what is missing, builds the plug-in DLL and the
# reference host, and lists a sample comic archive through the DLL under wine,
# exactly as a host loads and calls it, then extracts every entry into memory
# and checks its CRC.
#   scripts/run.sh [ARCHIVE]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
"$root/scripts/configure.sh" windows
cmake --build --preset windows -j "${OXV_JOBS:-$(nproc)}"

prefix="$root/build/windows/wineprefix"
"$root/scripts/wine-prefix.sh" start "$prefix"
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 TZ=CST-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

archive=${1:-}
if [ -z "$archive" ]; then
    mkdir -p "$root/build/sample"
    archive="$root/build/sample/sample.cbz"
    python3 "$root/tools/make_sample.py" "$archive"
fi
host="$root/build/windows/oxvhost.exe"
echo "== oxvhost info"
wine "$host" --utf8 info
echo
echo "== oxvhost list $archive"
wine "$host" --utf8 list "$archive"
echo
echo "== oxvhost test $archive"
wine "$host" --utf8 test "$archive"

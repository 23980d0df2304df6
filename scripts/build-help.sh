#!/bin/sh
# Builds the compiled help file from the sources in help/ (UTF-8 in the
# repository): each source is converted to GBK, the code page the help
# viewer reads a Chinese help file in, and the project is compiled with
# chmcmd.
#   build-help.sh SOURCE_DIR WORK_DIR OUTPUT.chm
set -eu
src="$1"
work="$2"
out="$3"
command -v chmcmd >/dev/null || { echo "build-help: chmcmd is missing (scripts/setup.sh installs fp-utils)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
for file in "$src"/*; do
    iconv -f UTF-8 -t GBK "$file" >"$work/$(basename "$file")"
done
(cd "$work" && chmcmd --verbosity 0 oxvzip.hhp >chmcmd.log 2>&1) || { cat "$work/chmcmd.log" >&2; exit 1; }
[ -s "$work/oxvzip.chm" ] || { cat "$work/chmcmd.log" >&2; echo "build-help: no oxvzip.chm" >&2; exit 1; }
mv "$work/oxvzip.chm" "$out"

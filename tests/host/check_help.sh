#!/bin/sh
# Unpacks the built help file and checks that it holds every page of the
# project, byte for byte in GBK as the viewer reads them, and that every
# link between pages leads to a page that is there.
#   check_help.sh HELP.chm HELP_SOURCE_DIR
set -eu
chm="$1"
src="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
7z x -y -o"$work" "$chm" >/dev/null
status=0
files=$(sed -n '/^\[FILES\]/,/^\[/p' "$src/oxvzip.hhp" | grep -v '^\[' | tr -d '\r')
for name in $files toc.hhc index.hhk; do
    if [ ! -f "$work/$name" ]; then
        echo "missing from the help file: $name"; status=1; continue
    fi
    iconv -f UTF-8 -t GBK "$src/$name" | cmp -s - "$work/$name" || { echo "differs from its source: $name"; status=1; }
done
for page in "$work"/*.html "$work/toc.hhc" "$work/index.hhk"; do
    for target in $(grep -o -E '(href|value)="[a-z]+\.(html|css)"' "$page" | sed 's/.*="\(.*\)"/\1/'); do
        [ -f "$work/$target" ] || { echo "$(basename "$page") links to missing $target"; status=1; }
    done
done
grep -q 'ZIP' "$work/#SYSTEM" || { echo "no title in #SYSTEM"; status=1; }
[ "$status" -eq 0 ] && echo "help file complete: $(echo $files | wc -w) files"
exit $status

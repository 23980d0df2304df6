#!/bin/sh
# Builds the release package as the plug-in's users receive it:
#   dist/oxvzip-VERSION-win64.zip
# holding the DLL, its help file, a read-me in Chinese, the notices of the
# libraries linked into the DLL, the kit for a host's author (sdk/: the
# public header, the example host, the pages on the exports and the
# formats), and a SHA-256 list of those files. Every text file has CRLF line
# ends, as Windows editors expect. The
# archive is written by the plug-in itself, through the reference host under
# wine. VERSION is the CMake project's version.
#
#   scripts/package.sh                     configure and build the windows preset, package into dist/
#   scripts/package.sh --no-build BUILD OUT  package what BUILD holds into OUT (as the tests do)
#
# With WINEPREFIX set, its wine server is the caller's; otherwise the build's
# prefix is started here and stopped at the end.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/windows"
out="$root/dist"
if [ "${1:-}" = "--no-build" ]; then
    [ $# -eq 3 ] || { echo "usage: $0 [--no-build BUILD_DIR OUT_DIR]" >&2; exit 2; }
    build=$(cd "$2" && pwd)
    mkdir -p "$3"
    out=$(cd "$3" && pwd)
else
    [ $# -eq 0 ] || { echo "usage: $0 [--no-build BUILD_DIR OUT_DIR]" >&2; exit 2; }
    (cd "$root" && cmake --preset windows >/dev/null && cmake --build --preset windows)
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
for f in oxvzip.dll oxvzip.chm oxvhost.exe; do
    [ -f "$build/$f" ] || { echo "$build/$f is missing: build the windows preset first" >&2; exit 1; }
done

# The notices, from the sources the set-up script fetched (the mingw zlib and
# the mingw-w64 runtime from their Debian packages' copyright files).
deps=/usr/local/src/oxvzip
notices="libdeflate.txt $deps/libdeflate-1.14/COPYING
zlib.txt /usr/share/doc/libz-mingw-w64-dev/copyright
bzip2.txt $deps/bzip2-1.0.8/LICENSE
xz.txt $deps/xz-utils-5.4.1/COPYING
zstd.txt $deps/libzstd-1.5.4+dfsg2/LICENSE
mingw-w64-runtime.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright"

name="oxvzip-$version-win64"
stage="$out/$name.stage"
package="$out/$name.zip"
rm -rf "$stage"
mkdir -p "$stage/licenses"
trap 'rm -rf "$stage"' EXIT

# A text file with CRLF line ends, whatever its source has.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

cp "$build/oxvzip.dll" "$build/oxvzip.chm" "$stage/"
echo "$notices" | while read -r file source; do
    [ -f "$source" ] || { echo "missing notice $source: run scripts/setup.sh" >&2; exit 1; }
    crlf "$source" "$stage/licenses/$file"
done
mkdir -p "$stage/sdk"
for source in include/oxvzip.h examples/minihost.c docs/hosts.md docs/formats.md; do
    crlf "$root/$source" "$stage/sdk/$(basename "$source")"
done
# The LZMA SDK's C files in the DLL (AES, SHA-1, the PPMd decoder and what
# they include) come with no licence file: each says in its opening comment
# that it is in the public domain. The notice names every file with that
# comment; a file without the statement stops the package.
sdk="$deps/7zip-22.01+really26.01+dfsg/C"
{
    echo "The DLL contains these files of the LZMA SDK (from Debian's 7zip source"
    echo "package, 22.01+really26.01+dfsg-0+deb12u1), each placed in the public domain"
    echo "by its authors, as its opening comment states:"
    for f in Aes.c AesOpt.c Sha1.c Sha1Opt.c Ppmd8.c Ppmd8Dec.c CpuArch.c \
        7zTypes.h 7zWindows.h Aes.h Compiler.h CpuArch.h Ppmd.h Ppmd8.h Precomp.h RotateDefs.h Sha1.h; do
        comment=$(awk 'NR == 1, /\*\//' "$sdk/$f")
        echo "$comment" | grep -qi "public domain" || { echo "$sdk/$f: no public-domain statement" >&2; exit 1; }
        printf '\n== C/%s\n%s\n' "$f" "$comment"
    done
} >"$stage/lzma-sdk.txt"
crlf "$stage/lzma-sdk.txt" "$stage/licenses/lzma-sdk.txt" && rm "$stage/lzma-sdk.txt"
# Windows text: UTF-8 with its byte order mark, so that every Notepad reads
# it as UTF-8 under a Chinese code page too, and CRLF line ends.
sed "s/@VERSION@/$version/g; s/\$/\r/" "$root/scripts/package-readme.txt" | { printf '\357\273\277'; cat; } \
    >"$stage/README.txt"
(cd "$stage" && find . -type f ! -name SHA256SUMS.txt | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) |
    sed 's/$/\r/' >"$stage/SHA256SUMS.txt"

if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$build/wineprefix"
    "$root/scripts/wine-prefix.sh" start "$WINEPREFIX"
    trap 'rm -rf "$stage"; "$root/scripts/wine-prefix.sh" stop "$WINEPREFIX"' EXIT
fi
export WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 TZ=CST-8 WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
rm -f "$package"
# Entry names are the paths as given: run from the staging folder.
(cd "$stage" && wine "$build/oxvhost.exe" --dll "$build/oxvzip.dll" add "$package" \
    oxvzip.dll oxvzip.chm README.txt licenses sdk SHA256SUMS.txt --level 9 >/dev/null)
echo "$package"

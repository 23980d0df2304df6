#!/bin/sh
# Installs everything the build and the tests need on a Debian 12 machine.
# Run as root. It looks first and does nothing (and needs no root) when
# nothing is missing, so the other scripts call it every time.
set -eu

# Installing needs root: say what is missing rather than fail inside apt.
need_root() {
    [ "$(id -u)" = 0 ] && return 0
    echo "setup: missing $1; run $0 as root" >&2
    exit 1
}

PACKAGES="cmake g++ make ninja-build python3 zlib1g-dev googletest locales \
clang-14 libclang-rt-14-dev \
g++-mingw-w64-x86-64 libz-mingw-w64-dev \
wine wine64 xvfb fonts-wqy-zenhei \
zip unzip p7zip-full libarchive-tools \
imagemagick x11-apps fp-utils dpkg-dev \
libbz2-dev liblzma-dev libzstd-dev xz-utils zstd bzip2 libunistring-dev \
default-jdk-headless golang-go node-yauzl node-yazl"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
    need_root "packages:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi

# Wine maps ANSI file names to Unix ones through the Unix locale's character
# set: without a generated UTF-8 Chinese locale, non-ASCII names fail.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    need_root "the locale zh_CN.UTF-8"
    sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi

# libdeflate, the whole-buffer Deflate and CRC-32 the plug-in uses, the
# bzip2, LZMA/xz and Zstandard libraries the DLL links statically, and the
# public-domain C of the LZMA SDK (AES, SHA-1 and the PPMd decoder, from the
# 7zip package's C/ folder), built from Debian's sources at the versions
# tested (native builds use the -dev packages for bzip2, xz and Zstandard).
DEPS=/usr/local/src/oxvzip
# package=version folder file-that-shows-it-is-unpacked
SOURCES="libdeflate=1.14-1 libdeflate-1.14 libdeflate.h
bzip2=1.0.8-5 bzip2-1.0.8 bzlib.h
xz-utils=5.4.1-1+deb12u1 xz-utils-5.4.1 src/liblzma/api/lzma.h
libzstd=1.5.4+dfsg2-5 libzstd-1.5.4+dfsg2 lib/zstd.h
7zip=22.01+really26.01+dfsg-0+deb12u1 7zip-22.01+really26.01+dfsg C/Ppmd8Dec.c"
echo "$SOURCES" | while read -r package folder marker; do
    [ -f "$DEPS/$folder/$marker" ] && continue
    need_root "the source of $package in $DEPS"
    export DEBIAN_FRONTEND=noninteractive
    sources=/etc/apt/sources.list.d/oxvzip-sources.sources
    if [ ! -f "$sources" ]; then
        cat > "$sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
        apt-get update -q
    fi
    # A half-unpacked folder from an interrupted run would make apt-get
    # source refuse: start from nothing.
    rm -rf "${DEPS:?}/$folder"
    mkdir -p "$DEPS"
    (cd "$DEPS" && apt-get source -q "$package" >/dev/null)
    test -f "$DEPS/$folder/$marker"
done

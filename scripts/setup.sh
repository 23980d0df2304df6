#!/bin/sh
# Installs everything the build and the tests need on a Debian 12 machine.
# Run as root. Safe to run again: apt skips what is there already.
set -eu

PACKAGES="cmake g++ make ninja-build python3 zlib1g-dev googletest locales \
clang-14 libclang-rt-14-dev \
g++-mingw-w64-x86-64 libz-mingw-w64-dev \
wine wine64 xvfb fonts-wqy-zenhei \
zip unzip p7zip-full \
imagemagick x11-apps fp-utils dpkg-dev"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi

# Wine maps ANSI file names to Unix ones through the Unix locale's character
# set: without a generated UTF-8 Chinese locale, non-ASCII names fail.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi

# libdeflate, the whole-buffer Deflate and CRC-32 the plug-in uses, built from
# Debian's source at the version tested, for every preset alike (the DLL's
# mingw-w64 build, the native, sanitizer and fuzz builds): CMake compiles it
# from this folder. Its own runtime CPU detection picks the vector code, so
# the DLL runs on any x86-64 machine.
LIBDEFLATE_VERSION=1.14-1
DEPS=/usr/local/src/oxvzip
if [ ! -f "$DEPS/libdeflate-1.14/libdeflate.h" ]; then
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
    rm -rf "$DEPS/libdeflate-1.14"
    mkdir -p "$DEPS"
    (cd "$DEPS" && apt-get source -q "libdeflate=$LIBDEFLATE_VERSION" >/dev/null)
    test -f "$DEPS/libdeflate-1.14/libdeflate.h"
fi

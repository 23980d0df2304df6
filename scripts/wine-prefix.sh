#!/bin/sh
# Prepares and runs the wine prefix the tests and the reference host use.
#   wine-prefix.sh start PREFIX   create the prefix if needed, start a persistent server
#   wine-prefix.sh stop PREFIX    stop the server
# The environment is set here, so callers need nothing else.
set -eu
action="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8   # ANSI code page 936 (GBK)
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export TZ=CST-8
unset DISPLAY

case "$action" in
start)
    if [ ! -f "$WINEPREFIX/.oxv-ready" ]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w
        # No X display in tests: the null graphics driver lets dialogs and
        # message boxes be created headless. CJK font for any text drawn.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /t REG_SZ /d "WenQuanYi Zen Hei" /f >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "宋体" /t REG_SZ /d "WenQuanYi Zen Hei" /f >/dev/null 2>&1
        wineserver -k || true
        wineserver -w
        touch "$WINEPREFIX/.oxv-ready"
    fi
    # A persistent server, every descriptor redirected so nothing holds the
    # caller's pipes open.
    wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
    wineboot </dev/null >/dev/null 2>&1 || true
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac

#!/bin/sh
# Prepares and runs the wine prefix the tests and the reference host use.
#   wine-prefix.sh prepare PREFIX         create the prefix if needed
#   wine-prefix.sh start PREFIX [HOLDER]  create the prefix if needed, start a persistent
#                                         server; with HOLDER (the test build's
#                                         oxv_wine_desktop.exe), keep wine's desktop up
#                                         until the server stops
#   wine-prefix.sh stop PREFIX            stop the server and everything it runs
# The environment is set here, so callers need nothing else.
set -eu
action="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8   # ANSI code page 936 (GBK)
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export TZ=CST-8
unset DISPLAY

# Starts the desktop holder (see tests/host/wine_desktop.cpp) unless one runs
# already, its output to a file so that no caller's pipe is held, and waits
# until the desktop is up.
hold_desktop() {
    holder="$1"
    pidfile="$WINEPREFIX/.oxv-desktop.pid"
    out="$WINEPREFIX/.oxv-desktop.out"
    if [ -f "$pidfile" ] && grep -qs "$(basename "$holder")" "/proc/$(cat "$pidfile")/cmdline"; then
        return 0
    fi
    rm -f "$out"
    wine "$holder" </dev/null >"$out" 2>&1 &
    echo $! >"$pidfile"
    tries=0
    until grep -qs '^ready' "$out"; do
        if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
            echo "the desktop holder exited: $(cat "$out")" >&2
            exit 1
        fi
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || { echo "the desktop holder did not start in 30 s" >&2; exit 1; }
        sleep 0.1
    done
}

# Makes the prefix once (wineboot -i: 10-15 s).
make_prefix() {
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
}

case "$action" in
prepare)
    make_prefix
    ;;
start)
    make_prefix
    # A persistent server, every descriptor redirected so nothing holds the
    # caller's pipes open.
    wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
    wineboot </dev/null >/dev/null 2>&1 || true
    [ $# -lt 3 ] || hold_desktop "$3"
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -f "$WINEPREFIX/.oxv-desktop.pid"
    ;;
*)
    echo "usage: $0 prepare|start|stop PREFIX" >&2
    exit 2
    ;;
esac

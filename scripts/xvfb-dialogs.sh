#!/bin/sh
# Runs the dialog tests with wine's X driver on a private Xvfb server and
# saves screenshots of the dialogs.
#   xvfb-dialogs.sh SHARED_PREFIX X_PREFIX ARTIFACT_DIR TEST_EXE [ARGS...] [-- TEST_EXE [ARGS...]]...
# The test programs run one after the other (paths without blanks).
# X_PREFIX is made once as a copy of SHARED_PREFIX without the null graphics
# driver and with a virtual desktop (windows then close at once instead of
# waiting for a window manager). The test program writes NAME.ready (holding
# the dialog's rectangle) into a shared folder when a dialog is up; this
# script then takes the picture and answers with NAME.done.
set -eu
shared="$1"
xprefix="$2"
artifacts="$3"
shift 3

export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export TZ=CST-8
export WINEPREFIX="$xprefix"
unset DISPLAY

if [ ! -f "$xprefix/.oxv-x-ready" ]; then
    [ -f "$shared/.oxv-ready" ] || { echo "no shared prefix at $shared" >&2; exit 1; }
    rm -rf "$xprefix"
    mkdir -p "$xprefix"
    # Other tests run in the shared prefix meanwhile: the files they make in
    # its %TEMP% (and the drive T: of the full-disk test) stay out of the
    # copy, and a file that changes or goes while it is copied is no error.
    tar -C "$shared" --exclude='./drive_c/users/*/Temp/*' --exclude='./drive_c/users/*/AppData/Local/Temp/*' \
        --exclude='./dosdevices/t:' --exclude='./.oxv-desktop.*' --warning=no-file-changed --warning=no-file-removed -cf - . |
        tar -C "$xprefix" -xf -
    rm -f "$xprefix/.oxv-ready"
    wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f >/dev/null 2>&1
    wineserver -k || true
    wineserver -w
    touch "$xprefix/.oxv-x-ready"
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
    i=$((i + 1))
    [ "$i" -le 100 ] || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"

# A persistent wine server with the desktop up, every descriptor redirected.
wineserver -p </dev/null >/dev/null 2>&1 || true
wineboot </dev/null >/dev/null 2>&1 || true

mkdir -p "$artifacts" "$work/shots"
shots="password-dialog retry-cancel settings-dialog about-dialog help-viewer"
for name in $shots; do rm -f "$artifacts/$name.png" "$artifacts/$name-screen.png"; done
OXV_SCREENSHOT_DIR=$(winepath -w "$work/shots" 2>/dev/null)
export OXV_SCREENSHOT_DIR

# Photograph each dialog once it reports itself, cropped to its rectangle
# with a margin; the whole screen is kept beside it.
run_one() {
    wine "$@" </dev/null &
    test_pid=$!
    while kill -0 "$test_pid" 2>/dev/null; do
        for ready in "$work"/shots/*.ready; do
            [ -f "$ready" ] || continue
            name=$(basename "$ready" .ready)
            read -r x y w h <"$ready"
            import -window root "$artifacts/$name-screen.png"
            convert "$artifacts/$name-screen.png" -crop "$((w + 16))x$((h + 16))+$((x - 8))+$((y - 8))" +repage \
                "$artifacts/$name.png"
            rm -f "$ready"
            touch "$work/shots/$name.done"
        done
        sleep 0.1
    done
    wait "$test_pid"
}

rc=0
command=""
for arg in "$@" --; do
    if [ "$arg" = "--" ]; then
        # shellcheck disable=SC2086
        [ -z "$command" ] || run_one $command || rc=$?
        command=""
    else
        command="$command $arg"
    fi
done

for name in $shots; do
    [ -s "$artifacts/$name.png" ] || { echo "no screenshot $name.png" >&2; rc=1; }
done
[ "$rc" -eq 0 ] && echo "screenshots in $artifacts"
exit "$rc"

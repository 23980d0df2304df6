// Holds wine's desktop for a whole test run.
//
// Every program that uses user32 needs the desktop window, which wine
// provides through a desktop process of its own (explorer.exe /desktop).
// When the last program using the desktop exits, wine closes it about a
// second later, and the next program to start launches a new desktop
// process, which inherits that program's standard handles. A test that
// captures a program's output through a pipe then waits for the pipe to
// close, that is until the desktop process gives up a second after the
// program has exited: about one second lost per program run.
//
// This program asks for the desktop window first, so that the desktop
// process starts from here with this program's handles (which the caller
// points at a file, never at a pipe), and then stays a user of the desktop
// until the wine server is stopped. It prints "ready" once the desktop is up.
#include <windows.h>

#include <cstdio>

int main() {
    if (GetDesktopWindow() == nullptr) {
        std::fputs("no desktop window\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

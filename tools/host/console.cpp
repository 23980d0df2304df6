#include "host/console.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace oxvhost {

bool g_utf8 = false;

std::string for_display(const std::string& ansi) {
    if (!g_utf8 || ansi.empty()) return ansi;
    int wide_len = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, out.data(), len, nullptr, nullptr);
    return out;
}

// A control character can start an escape sequence, move the cursor, end
// the line or clear the screen. '?' is in no Windows file name, so a shown
// name is never mistaken for the file written. The double-byte code pages
// need no stepping: their trail bytes are never below 0x40 and never 0x7F.
void append_without_controls(std::string& out, const std::string& text, bool utf8) {
    size_t clean = 0;  // start of the run not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = utf8 && c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) continue;
        out.append(text, clean, i - clean);
        out += '?';
        if (c1) ++i;
        clean = i + 1;
    }
    out.append(text, clean, std::string::npos);
}

std::string without_controls(const std::string& text, bool utf8) {
    std::string out;
    out.reserve(text.size());
    append_without_controls(out, text, utf8);
    return out;
}

std::string shown_name(const std::string& ansi) { return without_controls(for_display(ansi), g_utf8); }

namespace {

// One WriteFile for the whole text: the runtime's streams are unbuffered on
// a character device (wine says so of /dev/null) and then cost a system call
// per piece.
void write_whole(FILE* stream, DWORD handle_id, const std::string& s) {
    std::fflush(stream);
    HANDLE out = GetStdHandle(handle_id);
    size_t done = 0;
    while (done < s.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(s.size() - done, 1u << 24));
        if (!WriteFile(out, s.data() + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
}

}  // namespace

void print(const std::string& s) { write_whole(stdout, STD_OUTPUT_HANDLE, s); }
void print_error(const std::string& s) { write_whole(stderr, STD_ERROR_HANDLE, s); }

// Machine-readable lines are built by hand into one buffer: a listing can
// have 65535 lines, and formatting them one printf at a time costs more than
// the listing itself.
void append_decimal(std::string& out, uint64_t v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out.push_back(digits[--n]);
}

void append_hex(std::string& out, uint32_t v, int width) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kDigits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(digits[--n]);
}

namespace {

// A console answers GetConsoleMode; a file, a pipe and the null device
// (a character device too) do not. Under wine a Unix terminal is a console.
bool stderr_is_console() {
    static const bool console = [] {
        DWORD mode = 0;
        return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }();
    return console;
}

constexpr uint64_t kRedrawMs = 100;
// When any progress line was last drawn: one clock for every line, so that
// many short entries in a row do not each draw their first state.
uint64_t g_drawn_at = 0;

}  // namespace

ProgressLine::ProgressLine() : enabled_(stderr_is_console()) {}

void ProgressLine::show(const std::string& state, bool final) {
    if (!enabled_) return;
    state_ = state;
    pending_ = true;
    if (final || GetTickCount64() - g_drawn_at >= kRedrawMs) draw();
}

void ProgressLine::draw() {
    print_error("\r" + state_);
    open_ = true;
    pending_ = false;
    g_drawn_at = GetTickCount64();
}

void ProgressLine::clear() {
    if (open_) print_error("\r\x1b[K");
    open_ = false;
    pending_ = false;
}

void ProgressLine::close() {
    if (pending_) draw();
    if (open_) print_error("\n");
    open_ = false;
}

}  // namespace oxvhost

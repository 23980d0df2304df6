// What the reference host writes to the terminal: the plug-in's ANSI texts
// converted for display, archive text with its control characters shown as
// '?', whole outputs in one write, and the progress line that is drawn only
// on a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace oxvhost {

// --utf8: the plug-in's ANSI texts are converted for a UTF-8 terminal.
extern bool g_utf8;

// An ANSI text as the output wants it (UTF-8 under --utf8, else unchanged).
std::string for_display(const std::string& ansi);

// Text from an archive as it may reach a terminal: every control character
// (0x01-0x1F, 0x7F, and the C1 controls U+0080-U+009F when `utf8`) becomes
// '?'.
void append_without_controls(std::string& out, const std::string& text, bool utf8);
std::string without_controls(const std::string& text, bool utf8);
// An entry name (ANSI) as shown: converted for display, controls as '?'.
std::string shown_name(const std::string& ansi);

// Writes `s` to stdout in one WriteFile.
void print(const std::string& s);
// Writes `s` to stderr after what stdio holds there.
void print_error(const std::string& s);

void append_decimal(std::string& out, uint64_t v);
void append_hex(std::string& out, uint32_t v, int width);

// One line of progress on stderr, redrawn in place ("\r" and the state). It
// is drawn only when stderr is a console, and at most about ten times a
// second, counted over every line: a redraw costs a flushed write, which under wine on a character
// device (/dev/null) costs more than extracting a small entry. The final
// state is always drawn, when shown as final or at close().
class ProgressLine {
public:
    ProgressLine();
    // A new state; `final` states are drawn whatever the time.
    void show(const std::string& state, bool final);
    // Clears the line so that other text can take its place.
    void clear();
    // Draws the last state if it was passed over, and ends the line.
    void close();
    bool open() const { return open_; }

private:
    void draw();
    bool enabled_;
    bool open_ = false;     // drawn, no line end yet
    bool pending_ = false;  // state_ not drawn yet
    std::string state_;
};

}  // namespace oxvhost

#include "host/safe_path.h"

#include <windows.h>

#include <cstring>

namespace oxvhost {

namespace {

bool is_lead_byte(const std::string& s, size_t i) {
    return IsDBCSLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
}

std::wstring to_wide(const std::string& ansi) {
    if (ansi.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return wide;
}

// Where the last component of a path starts.
size_t last_component(const std::string& path) {
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (is_lead_byte(path, i)) ++i;
        else if (path[i] == '\\') start = i + 1;
    }
    return start;
}

}  // namespace

std::string safe_relative(const std::string& name) {
    std::string out;
    size_t i = 0;
    if (name.size() >= 2 && name[1] == ':') i = 2;
    std::string part;
    auto flush = [&](bool separator) {
        if (!part.empty() && part != "." && part != "..") {
            out += part;
            if (separator) out += '\\';
        }
        part.clear();
    };
    for (; i < name.size(); ++i) {
        const char c = name[i];
        if (is_lead_byte(name, i)) {
            part += c;
            part += name[++i];
        } else if (c == '\\' || c == '/') {
            flush(true);
        } else {
            part += c;
        }
    }
    flush(false);
    return out;
}

bool can_place(const std::string& relative, bool folder) {
    return !relative.empty() && (folder || !ends_with_separator(relative));
}

// The file name's base, up to its first dot or colon and without the spaces
// before it, is what counts ("nul .txt", "COM1.tar.gz"). Opening such a path
// opens the device: under wine COM1 is the machine's serial port, and NUL
// swallows the data.
bool is_device_name(const std::string& component) {
    // Every such name starts with one of these letters; most components are
    // passed over without a conversion.
    if (component.size() < 3 || !std::strchr("AaCcLlNnPp", component[0])) return false;
    std::wstring base = to_wide(component);
    base = base.substr(0, base.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

// Windows drops trailing dots and spaces from a name, so that "good.txt."
// would be written over "good.txt": each becomes '_' ("good.txt_").
std::string windows_path(const std::string& relative) {
    std::string out, part;
    auto flush = [&] {
        if (is_device_name(part)) part.insert(0, 1, '_');
        // Dots and spaces are never trail bytes of a double-byte character.
        for (size_t i = part.size(); i > 0 && (part[i - 1] == '.' || part[i - 1] == ' '); --i) part[i - 1] = '_';
        out += part;
        part.clear();
    };
    for (size_t i = 0; i < relative.size(); ++i) {
        if (is_lead_byte(relative, i)) {
            part += relative[i];
            part += relative[++i];
        } else if (relative[i] == '\\') {
            flush();
            out += '\\';
        } else {
            part += relative[i];
        }
    }
    flush();
    return out;
}

std::wstring folded(const std::string& path) {
    std::wstring wide = to_wide(path);
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return wide;
}

std::string folder_of(const std::string& path) {
    size_t end = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (is_lead_byte(path, i)) ++i;
        else if (path[i] == '\\' || path[i] == '/') end = i;
    }
    return path.substr(0, end);
}

std::string numbered(const std::string& path, unsigned n) {
    const size_t start = last_component(path);
    size_t dot = std::string::npos;
    for (size_t i = start; i < path.size(); ++i) {
        if (is_lead_byte(path, i)) ++i;
        else if (path[i] == '.') dot = i;
    }
    if (dot == start || dot + 1 == path.size()) dot = std::string::npos;
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

bool ends_with_separator(const std::string& path) {
    bool separator = false;
    for (size_t i = 0; i < path.size(); ++i) {
        separator = path[i] == '\\' || path[i] == '/';
        if (is_lead_byte(path, i)) ++i;
    }
    return separator;
}

void OutputPaths::add_folder(const std::string& relative) {
    // The folder and every folder on its way (a separator at the end
    // names no further folder).
    for (size_t i = 0; i < relative.size(); ++i) {
        if (is_lead_byte(relative, i)) ++i;
        else if (relative[i] == '\\') folders_.insert(folded(relative.substr(0, i)));
    }
    if (!relative.empty() && !ends_with_separator(relative)) folders_.insert(folded(relative));
}

std::string OutputPaths::claim_file(const std::string& relative) {
    const std::wstring key = folded(relative);
    std::string path = relative;
    if (taken(key)) {
        unsigned& n = last_number_[key];
        if (n < 2) n = 1;
        do path = numbered(relative, ++n);
        while (taken(folded(path)));
    }
    files_.insert(folded(path));
    return path;
}

}  // namespace oxvhost

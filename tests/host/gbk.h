// Texts as a host under code page 936 sees them: UTF-16 literals turned into
// GBK bytes, for comparing what the plug-in shows or returns.
#pragma once

#include <windows.h>

#include <string>

namespace oxv::test {

inline std::string gbk(const wchar_t* text) {
    int n = WideCharToMultiByte(936, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(936, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace oxv::test

// What every black-box test program of the DLL shares: the path of the DLL
// it is given, its exports loaded once, and its main().
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/plugin_exports.h"

namespace oxv::test {

// The DLL under test: the program's first argument.
inline std::string g_dll_path;

inline PlugInExports& dll() {
    static PlugInExports d = load_exports(g_dll_path);
    return d;
}

// The program's main(): "PROGRAM PLUGIN.dll [gtest options]", or, with
// `second` (its usage name), one more path before the options, stored in
// `second_path`.
inline int run_dll_tests(int argc, char** argv, const char* second = nullptr, std::string* second_path = nullptr) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < (second != nullptr ? 3 : 2)) {
        std::fprintf(stderr, "usage: %s PLUGIN.dll%s%s [gtest options]\n", argv[0], second != nullptr ? " " : "",
                     second != nullptr ? second : "");
        return 2;
    }
    g_dll_path = argv[1];
    if (second_path != nullptr) *second_path = argv[2];
    return RUN_ALL_TESTS();
}

}  // namespace oxv::test

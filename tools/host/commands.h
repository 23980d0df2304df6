// The reference host's commands, one room per kind: reading (info, list,
// extract, test), updating (create, add, delete, rename) and the dialogs
// (settings, about, help). Each returns the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin.h"

namespace oxvhost {

// --time: the plug-in's own cost of a listing on stderr.
extern bool g_time;

int cmd_info(PlugIn& p);
int cmd_list(PlugIn& p, const char* archive, bool tsv);
int cmd_extract(PlugIn& p, const std::string& archive, const std::vector<std::string>& names, std::string dir,
                const std::string* password, bool to_memory);
int cmd_test(PlugIn& p, const std::string& archive, const std::string* password);

int cmd_create(PlugIn& p, const std::string& archive);
int cmd_add(PlugIn& p, const std::string& archive, const std::vector<std::string>& given, int32_t level,
            const std::string* password, bool aes);
int cmd_delete(PlugIn& p, const std::string& archive, const std::vector<std::string>& names);
int cmd_rename(PlugIn& p, const std::string& archive, const std::vector<std::string>& pairs);

int cmd_settings(PlugIn& p);
int cmd_about(PlugIn& p);
int cmd_help(PlugIn& p);

}  // namespace oxvhost

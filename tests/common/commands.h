// SPDX-License-Identifier: MIT
// The command lines the module hands to the shell, as the tests name them:
// an edit by its sed script (what the rest of its line does is checked by
// running it, test_command.cpp and the integration tests), a line of the
// stop by the tools it runs.
#pragma once

#include <string>

#include "paths.h"

namespace commands {

// How an edit line begins: the file and the sed script, each one
// single-quoted word, the only way the values reach the shell.
inline std::string editHead(const std::string &sScript) {
    return std::string("f='") + paths::kConf + "'; s='" + sScript + "'; ";
}

// An edit, as the tests name it.
inline std::string edit(const std::string &sScript) {
    return "edit " + sScript;
}

// The edit a command line makes, told by its head; empty for another line.
inline std::string editOf(const std::string &sCmd) {
    const std::string sHead = std::string("f='") + paths::kConf + "'; s='";
    size_t unEnd = sCmd.rfind(sHead, 0) == 0 ? sCmd.find("'; ", sHead.size()) : std::string::npos;
    return unEnd == std::string::npos ? "" : edit(sCmd.substr(sHead.size(), unEnd - sHead.size()));
}

// The edit of the line that sets sKey.
inline std::string setLine(const std::string &sKey, const std::string &sValue) {
    return edit("s#^" + sKey + "=.*#" + sKey + "=" + sValue + "#");
}

inline std::string allowRule(const std::string &sRule) {
    return edit("s#^allow 1024-65535.*#allow 1024-65535 " + sRule + " 1024-65535#");
}

inline const std::string kReadBack = std::string("cat ") + paths::kConf + " |grep ^ext_ifname=";

// What a line of the stop does, told by the tools it runs; what each line
// does with them is checked by running it (test_firewall.cpp).
inline std::string role(const std::string &sCmd) {
    // Told by the lines' heads alone: the names that follow may hold any
    // text, a tool's name included.
    const std::string sHead = "set -f;r=0 M=;";
    if (!editOf(sCmd).empty())
        return editOf(sCmd);
    if (sCmd.rfind("r=0;d(){", 0) == 0 && sCmd.find("conntrack -D") != std::string::npos)
        return "flows of the lease file";
    if (sCmd.rfind(sHead + "X=", 0) == 0) {
        size_t unEnd = sCmd.find_first_of(" ;", sHead.size() + 2);
        return "flush " + sCmd.substr(sHead.size() + 2, unEnd - sHead.size() - 2);
    }
    if (sCmd.rfind(sHead, 0) == 0)
        return "flush nft";
    return sCmd;
}

}  // namespace commands

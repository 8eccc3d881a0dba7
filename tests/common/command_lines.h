// SPDX-License-Identifier: MIT
// The command lines the module hands to the shell, as the tests name them:
// an edit by its sed script (what the rest of its line does is checked by
// running it, test_conf_edits.cpp and the integration tests), a line of the
// stop by its script (run for real in test_legacy.cpp).
#pragma once

#include <initializer_list>
#include <string>

#include "test_paths.h"
#include "upnp_scripts.h"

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

// The stop's lines: the legacy tables' listing and flush, each the
// module's script with its arguments set before it.
inline const std::string kListLegacy = "list legacy";
inline const std::string kFlushLegacy = "flush legacy";
inline const std::string kScriptArgs = "set -- ";
// How a stop's line begins: its arguments, each one single-quoted word.
inline std::string scriptArgs(std::initializer_list<const char *> lWords) {
    std::string s = "set --";
    for (const char *pc : lWords)
        s += std::string(" '") + pc + "'";
    return s;
}

// What a line does: an edit by its script, a stop's line by its script.
inline std::string role(const std::string &sCmd) {
    if (!editOf(sCmd).empty())
        return editOf(sCmd);
    auto fnEndsWith = [&sCmd](const std::string &sTail) {
        return sCmd.size() >= sTail.size() && sCmd.compare(sCmd.size() - sTail.size(), sTail.size(), sTail) == 0;
    };
    if (sCmd.rfind(kScriptArgs, 0) == 0 && fnEndsWith(kUpnpLegacyFlushScript))
        return kFlushLegacy;
    if (sCmd.rfind(kScriptArgs, 0) == 0 && fnEndsWith(kUpnpLegacyListScript))
        return kListLegacy;
    return sCmd;
}

}  // namespace commands

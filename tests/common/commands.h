// SPDX-License-Identifier: MIT
// The command lines the module hands to the shell, as the tests expect
// them word for word.
#pragma once

#include <string>

#include "paths.h"

namespace commands {

// A guarded edit: sed into a fresh file beside the configuration, made by
// the shell only where nothing stands, compared with a second run, then
// renamed over it.
inline std::string edit(const std::string &sScript) {
    return std::string("f='") + paths::kConf + "'; s='" + sScript +
           "'; t=\"$f.$$\"; trap 'rm -f \"$t\"; exit 1' HUP INT TERM; set -C; if : >\"$t\" && cp -p \"$f\" \"$t\" && "
           "sed -e \"$s\" \"$f\" >|\"$t\" && sed -e \"$s\" \"$f\" | cmp -s - \"$t\" && mv -f \"$t\" \"$f\"; then exit "
           "0; fi; "
           "rm -f \"$t\"; exit 1";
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

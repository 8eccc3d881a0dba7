// SPDX-License-Identifier: MIT
// The command lines the module hands to the shell, as the tests expect
// them word for word.
#pragma once

#include <string>

#include "paths.h"

namespace commands {

// A guarded edit: sed into a fresh file beside the configuration, the
// result compared with a second run, then renamed over it.
inline std::string edit(const std::string &sScript) {
    return std::string("f=") + paths::kConf + "; s='" + sScript +
           "'; t=$(mktemp \"$f.XXXXXX\") || exit 1; trap 'rm -f \"$t\"; exit 1' HUP INT TERM; if cp -p \"$f\" \"$t\" "
           "&& sed -e \"$s\" \"$f\" >\"$t\" && sed -e "
           "\"$s\" \"$f\" | cmp -s - \"$t\" && mv -f \"$t\" \"$f\"; then exit 0; fi; rm -f \"$t\"; exit 1";
}

// The edit of the line that sets sKey.
inline std::string setLine(const std::string &sKey, const std::string &sValue) {
    return edit("s#^" + sKey + "=.*#" + sKey + "=" + sValue + "#");
}

inline std::string allowRule(const std::string &sRule) {
    return edit("s#^allow 1024-65535.*#allow 1024-65535 " + sRule + " 1024-65535#");
}

inline const std::string kReadBack = std::string("cat ") + paths::kConf + " |grep ^ext_ifname=";
inline const std::string kReadOptions = std::string("cat ") + paths::kConf + " |grep upnp_";

// Empties the daemon's nftables chains (family inet) that exist; sCalls
// names them: "f TABLE CHAIN && f TABLE CHAIN ...".
inline std::string flushNft(const std::string &sCalls =
                                "f filter miniupnpd && f filter prerouting_miniupnpd && f "
                                "filter postrouting_miniupnpd") {
    return "command -v nft >/dev/null 2>&1 || exit 0; f() { nft list chain inet \"$1\" \"$2\" >/dev/null 2>&1 || "
           "return 0; nft flush chain inet \"$1\" \"$2\"; }; " +
           sCalls;
}

// The same for iptables, then the IPv6 pinholes' chain of ip6tables.
inline std::string flushIptables(
    const std::string &sCalls = "f filter MINIUPNPD && f nat MINIUPNPD && f nat MINIUPNPD-POSTROUTING") {
    return "command -v iptables >/dev/null 2>&1 || exit 0; f() { iptables -t \"$1\" -n -L \"$2\" >/dev/null 2>&1 || "
           "return 0; iptables -t \"$1\" -F \"$2\"; }; " +
           sCalls +
           " && { ! command -v ip6tables >/dev/null 2>&1 || ! ip6tables -t filter -n -L MINIUPNPD >/dev/null 2>&1 || "
           "ip6tables -t filter -F MINIUPNPD; }";
}

inline const std::string kRemovePidFile = std::string("rm -f ") + paths::kPidFile;

}  // namespace commands

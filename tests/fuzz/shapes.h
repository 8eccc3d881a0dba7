// The shapes of every command line the module may hand to the shell, with
// what their variable parts may hold.
#pragma once

#include <string>

namespace shapes {

inline const std::string kConf = "/usr/share/miniupnpd/miniupnpd.conf";
inline const std::string kReadBack = "cat /usr/share/miniupnpd/miniupnpd.conf |grep ^ext_ifname=";
inline const std::string kLaunch = "/usr/sbin/miniupnpd -f /usr/share/miniupnpd/miniupnpd.conf";

inline bool isInterfaceName(const std::string &s) {
    if (s.size() > 15)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}

inline bool isDecimal(const std::string &s, unsigned unMax) {
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0'))
        return false;
    unsigned un = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        un = un * 10 + static_cast<unsigned>(c - '0');
    }
    return un <= unMax;
}

// "a.b.c.d/p" with a dotted IPv4 network and a prefix from 0 to 32.
inline bool isNetwork(const std::string &s) {
    size_t unSlash = s.find('/');
    if (unSlash == std::string::npos || !isDecimal(s.substr(unSlash + 1), 32))
        return false;
    std::string sAddr = s.substr(0, unSlash) + ".";
    int nParts = 0;
    for (size_t unStart = 0, unDot; (unDot = sAddr.find('.', unStart)) != std::string::npos; unStart = unDot + 1) {
        if (!isDecimal(sAddr.substr(unStart, unDot - unStart), 255))
            return false;
        ++nParts;
    }
    return nParts == 4;
}

inline bool between(const std::string &s, const std::string &sHead, const std::string &sTail, std::string *psMiddle) {
    if (s.size() < sHead.size() + sTail.size() || s.compare(0, sHead.size(), sHead) != 0 ||
        s.compare(s.size() - sTail.size(), sTail.size(), sTail) != 0)
        return false;
    *psMiddle = s.substr(sHead.size(), s.size() - sHead.size() - sTail.size());
    return true;
}

// True when a command line handed to scapi_spawn has one of the module's
// fixed shapes.
inline bool isModuleCommand(const std::string &s) {
    std::string sPart;
    const std::string sTail = "#' " + kConf;
    if (between(s, "sed -i -e 's#^ext_ifname.*#ext_ifname=", sTail, &sPart))
        return isInterfaceName(sPart);
    if (between(s, "sed -i -e 's#^listening_ip.*#listening_ip=", sTail, &sPart))
        return isInterfaceName(sPart);
    if (between(s, "sed -i -e 's#^allow 1024-65535.*#allow 1024-65535 ", " 1024-65535" + sTail, &sPart))
        return isNetwork(sPart);
    return s == kLaunch;
}

}  // namespace shapes

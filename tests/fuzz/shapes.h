// SPDX-License-Identifier: MIT
// The shapes of every command line the module may hand to the shell, as
// the fuzzer's own splitter reads them, with the fuzzer's own rules for
// what their variable parts may hold (written apart from the module's).
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_lines.h"
#include "shell_words.h"

namespace shapes {

inline bool isNameChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

// An interface name: up to 15 of A-Z a-z 0-9 - . _ (IFNAMSIZ less the zero).
inline bool isInterfaceName(const std::string &s) {
    if (s.size() >= 16)
        return false;
    for (char c : s)
        if (!isNameChar(c))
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

// "a.b.c.d/p" with a dotted IPv4 network and a prefix from 1 to 32.
inline bool isNetwork(const std::string &s) {
    size_t unSlash = s.find('/');
    if (unSlash == std::string::npos || !isDecimal(s.substr(unSlash + 1), 32) || s.substr(unSlash + 1) == "0")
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

inline bool cut(const std::string &s, const std::string &sHead, const std::string &sTail, std::string *psMiddle) {
    if (s.size() < sHead.size() + sTail.size() || s.compare(0, sHead.size(), sHead) != 0 ||
        s.compare(s.size() - sTail.size(), sTail.size(), sTail) != 0)
        return false;
    *psMiddle = s.substr(sHead.size(), s.size() - sHead.size() - sTail.size());
    return true;
}

inline std::vector<shell::Token> tokensOf(const std::string &s) {
    std::vector<shell::Token> v;
    shell::split(s, &v);
    return v;
}

// The text of a line after its head: the same for every line of one key.
// A value that got out of its word would change it.
inline bool sameRest(const std::string &sKey, const std::string &sRest) {
    static std::map<std::string, std::string> mSeen;
    auto [it, bNew] = mSeen.emplace(sKey, sRest);
    return bNew || it->second == sRest;
}

// The sed script of an edit is one of the module's three, with an accepted
// value.
inline bool isEditScript(const std::string &s) {
    std::string sPart;
    if (cut(s, "s#^ext_ifname=.*#ext_ifname=", "#", &sPart))
        return isInterfaceName(sPart);
    if (cut(s, "s#^listening_ip=.*#listening_ip=", "#", &sPart))
        return isInterfaceName(sPart);
    if (cut(s, "s#^allow 1024-65535.*#allow 1024-65535 ", " 1024-65535#", &sPart))
        return isNetwork(sPart);
    return false;
}

// An edit: the file, then its script as one single-quoted word of an
// accepted value, then a rest that is the same for every edit (a value
// that got out of its word would change it).
inline bool isEdit(const std::string &s, const std::vector<shell::Token> &v) {
    if (v.size() < 4 || !shell::sameToken(v[0], tokensOf(std::string("f='") + paths::kConf + "'")[0]) ||
        v[1].sRaw != ";")
        return false;
    const shell::Token &x = v[2];
    if (x.bOperator || x.bExpands || x.sValue.rfind("s=", 0) != 0 || x.sRaw != "s='" + x.sValue.substr(2) + "'" ||
        !isEditScript(x.sValue.substr(2)) || v[3].sRaw != ";")
        return false;
    std::string sHead = commands::editHead(x.sValue.substr(2));
    return s.rfind(sHead, 0) == 0 && sameRest("edit", s.substr(sHead.size()));
}

// True when a command line handed to scapi_spawn has one of the module's
// shapes, as the shell would read it.
inline bool isModuleCommand(const std::string &s) {
    std::vector<shell::Token> v;
    if (!shell::split(s, &v))
        return false;
    auto fnSame = [&v](const std::string &sFixed) {
        std::vector<shell::Token> vWant = tokensOf(sFixed);
        if (v.size() != vWant.size())
            return false;
        for (size_t i = 0; i < v.size(); ++i)
            if (!shell::sameToken(v[i], vWant[i]))
                return false;
        return true;
    };
    // The stop starts no process on a router without legacy tables, the
    // fuzzer's: its firewall and flows go through the kernel's netlink.
    return fnSame(paths::kLaunchLine) || isEdit(s, v);
}

// The pipes the module reads through.
inline bool isModulePipe(const std::string &s) {
    return s == commands::kReadBack;
}

}  // namespace shapes

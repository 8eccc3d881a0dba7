// SPDX-License-Identifier: MIT
// The shapes of every command line the module may hand to the shell, as
// the fuzzer's own splitter reads them, with the fuzzer's own rules for
// what their variable parts may hold (written apart from the module's).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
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

// A firewall table or chain name: 1 to 31 of the same, never an option.
inline bool isFirewallName(const std::string &s) {
    if (s.empty() || s.size() > 31 || s[0] == '-')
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

// An edit: the guarded line word for word, its script word single-quoted
// whole.
inline bool isEdit(const std::vector<shell::Token> &v) {
    const std::vector<shell::Token> vWant = tokensOf(commands::edit("X"));
    if (v.size() != vWant.size())
        return false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == 2) {
            const shell::Token &x = v[i];
            if (x.bOperator || x.bExpands || x.sValue.rfind("s=", 0) != 0 ||
                x.sRaw != "s='" + x.sValue.substr(2) + "'" || !isEditScript(x.sValue.substr(2)))
                return false;
        } else if (!shell::sameToken(v[i], vWant[i])) {
            return false;
        }
    }
    return true;
}

// A flush: the fixed head, then "f TABLE CHAIN" calls joined by &&, then
// the fixed tail; tables limited to pcTables when given.
inline bool isFlush(const std::vector<shell::Token> &v, const std::string &sHeadOf, const std::string &sTailOf,
                    const std::vector<std::string> &vTables) {
    const std::vector<shell::Token> vHead = tokensOf(sHeadOf);
    const std::vector<shell::Token> vTail = tokensOf(sTailOf);
    if (v.size() < vHead.size() + vTail.size() + 3)
        return false;
    for (size_t i = 0; i < vHead.size(); ++i)
        if (!shell::sameToken(v[i], vHead[i]))
            return false;
    for (size_t i = 0; i < vTail.size(); ++i)
        if (!shell::sameToken(v[v.size() - vTail.size() + i], vTail[i]))
            return false;
    size_t unEnd = v.size() - vTail.size();
    for (size_t i = vHead.size(); i < unEnd; i += 4) {
        if (i + 3 > unEnd || v[i].bOperator || v[i].sRaw != "f")
            return false;
        const shell::Token &xTable = v[i + 1], &xChain = v[i + 2];
        if (xTable.bOperator || xChain.bOperator || xTable.sRaw != xTable.sValue || xChain.sRaw != xChain.sValue ||
            !isFirewallName(xTable.sValue) || !isFirewallName(xChain.sValue))
            return false;
        if (!vTables.empty() && std::find(vTables.begin(), vTables.end(), xTable.sValue) == vTables.end())
            return false;
        if (i + 3 < unEnd && (!v[i + 3].bOperator || v[i + 3].sRaw != "&&"))
            return false;
    }
    return true;
}

inline bool isNftFlush(const std::vector<shell::Token> &v) {
    const std::string sFull = commands::flushNft("f T C");
    return isFlush(v, sFull.substr(0, sFull.size() - 5), "", {});
}

inline bool isIptablesFlush(const std::vector<shell::Token> &v) {
    const std::string sFull = commands::flushIptables("f T C");
    size_t unCall = sFull.find("f T C");
    return isFlush(v, sFull.substr(0, unCall), sFull.substr(unCall + 5), {"filter", "nat"});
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
    return fnSame(paths::kLaunchLine) || fnSame(commands::kRemovePidFile) || isEdit(v) || isNftFlush(v) ||
           isIptablesFlush(v);
}

// The pipes the module reads through.
inline bool isModulePipe(const std::string &s) {
    return s == commands::kReadBack || s == commands::kReadOptions;
}

}  // namespace shapes

// SPDX-License-Identifier: MIT
#include "requests.h"

#include <cstdlib>

#include "config_db.h"
#include "sl_module.h"

namespace slhost {
namespace {

// The fields' sizes, less their terminating zero.
constexpr size_t kNameMax = HELP_PARAM_NAME_SIZE - 1;
constexpr size_t kValueMax = HELP_PARAM_VALUE_SIZE - 1;
constexpr size_t kPathMax = HELP_OBJ_NAME_SIZE - 1;

struct NotifyAlias {
    const char *pcName;
    uint32_t unId;
    std::vector<std::string> vNames;  // the parameters the notification carries
};

// An alias also fixes which parameter names may follow it, and parseNotify refuses others. A
// notification given by number has no entry here, so its names are checked for length alone.
const NotifyAlias kAliases[] = {
    {"wan-up", NOTIFY_WAN_UP, {SL_NOTIFY_PARAM_ADDRTYPE, SL_NOTIFY_PARAM_CONN_IFNAME}},
    {"lan-modify",
     NOTIFY_DEFAULT_LAN_MODIFY,
     {SL_NOTIFY_PARAM_OLD_IPADDR, SL_NOTIFY_PARAM_NEW_IPADDR, SL_NOTIFY_PARAM_OLD_SUBNETMASK,
      SL_NOTIFY_PARAM_NEW_SUBNETMASK}},
};

// These words end the open argument lists of get and notify, so none of them can itself be an
// argument there. The match is exact and case-sensitive.
bool isRequestWord(const std::string &s) {
    for (const char *pc : kRequestWords)
        if (s == pc)
            return true;
    return false;
}

bool isObjectPath(const std::string &s) {
    return !s.empty() && s.size() < HELP_OBJ_NAME_SIZE && s[0] != '.' && hasPathCharsOnly(s);
}

// Splits at the first '=', so a value may hold more of them: "a=b=c" gives "a" and "b=c". "a="
// gives an empty value, while "=b" has no name and is refused. On failure the outputs are left as
// they were.
bool splitAssignment(const std::string &s, std::string *psName, std::string *psValue) {
    size_t unEq = s.find('=');
    if (unEq == std::string::npos || unEq == 0)
        return false;
    *psName = s.substr(0, unEq);
    *psValue = s.substr(unEq + 1);
    return true;
}

// The limit of the name is passed in because notify names and set paths go into fields of
// different sizes; values share one limit.
bool checkSizes(const std::string &sName, size_t unNameMax, const std::string &sValue, std::string *psError) {
    if (sName.size() > unNameMax) {
        *psError = "name too long for its field (" + std::to_string(unNameMax) + " characters at most): " + sName;
        return false;
    }
    if (sValue.size() > kValueMax) {
        *psError =
            "value of " + sName + " too long for its field (" + std::to_string(kValueMax) + " characters at most)";
        return false;
    }
    return true;
}

// On entry *punAt is the word after "notify"; on success it is the next request word or the end of
// vArgs, where parseRequests goes on.
bool parseNotify(const std::vector<std::string> &vArgs, size_t *punAt, Request *pxRequest, std::string *psError) {
    if (*punAt >= vArgs.size()) {
        *psError = "notify needs a notification: wan-up, lan-modify or a number";
        return false;
    }
    const std::string &sWhich = vArgs[(*punAt)++];
    pxRequest->sText += " " + sWhich;
    const NotifyAlias *pxAlias = nullptr;
    for (const NotifyAlias &x : kAliases)
        if (sWhich == x.pcName)
            pxAlias = &x;
    if (pxAlias != nullptr) {
        pxRequest->unNotifyId = pxAlias->unId;
    } else {
        char *pcEnd = nullptr;
        unsigned long ulId = std::strtoul(sWhich.c_str(), &pcEnd, 10);
        // strtoul must have consumed the whole word: "12x" stops at 'x' and is refused. An empty
        // word would also end at its terminator, so it is tested separately. The range test keeps
        // the cast below from wrapping where unsigned long has 64 bits: 4294967296 would otherwise
        // become 0.
        if (sWhich.empty() || *pcEnd != '\0' || ulId > 0xFFFFFFFFul) {
            *psError = "unknown notification: " + sWhich + " (wan-up, lan-modify or a number)";
            return false;
        }
        pxRequest->unNotifyId = static_cast<uint32_t>(ulId);
    }
    while (*punAt < vArgs.size() && !isRequestWord(vArgs[*punAt])) {
        std::string sName, sValue;
        if (!splitAssignment(vArgs[*punAt], &sName, &sValue)) {
            *psError = "expected name=value after notify " + sWhich + ", got: " + vArgs[*punAt];
            return false;
        }
        if (!checkSizes(sName, kNameMax, sValue, psError))
            return false;
        if (pxAlias != nullptr) {
            bool bKnown = false;
            for (const std::string &s : pxAlias->vNames)
                bKnown = bKnown || s == sName;
            if (!bKnown) {
                *psError = "notify " + sWhich + " carries no parameter " + sName;
                return false;
            }
        }
        pxRequest->sText += " " + vArgs[*punAt];
        pxRequest->vParams.emplace_back(sName, sValue);
        ++*punAt;
    }
    return true;
}

}  // namespace

// Requests are appended and *pvRequests is not cleared, so the caller passes an empty vector. On
// failure the requests parsed before the bad word stay in it and must not be taken for a complete
// list.
bool parseRequests(const std::vector<std::string> &vArgs, std::vector<Request> *pvRequests, std::string *psError) {
    size_t unAt = 0;
    while (unAt < vArgs.size()) {
        const std::string &sWord = vArgs[unAt++];
        Request xRequest;
        xRequest.sText = sWord;
        if (sWord == requestWord(RequestKind::Init)) {
            xRequest.eKind = RequestKind::Init;
        } else if (sWord == requestWord(RequestKind::Uninit)) {
            xRequest.eKind = RequestKind::Uninit;
        } else if (sWord == requestWord(RequestKind::Get)) {
            xRequest.eKind = RequestKind::Get;
            // "get Device.UPnP init" yields two requests, because "init" ends the paths. A get
            // with no path is accepted and leaves vPaths empty.
            while (unAt < vArgs.size() && !isRequestWord(vArgs[unAt])) {
                if (!isObjectPath(vArgs[unAt])) {
                    *psError = "get takes object paths, such as Device.UPnP; not: " + vArgs[unAt];
                    return false;
                }
                xRequest.vPaths.push_back(vArgs[unAt]);
                xRequest.sText += " " + vArgs[unAt++];
            }
        } else if (sWord == requestWord(RequestKind::Set)) {
            xRequest.eKind = RequestKind::Set;
            // The order of the tests matters: the bound is checked before the word is read, and
            // splitAssignment fills sPath before the search for a dot. "Enable=true" splits well
            // but is refused for having no dot in its path.
            if (unAt >= vArgs.size() || !splitAssignment(vArgs[unAt], &xRequest.sPath, &xRequest.sValue) ||
                xRequest.sPath.find('.') == std::string::npos) {
                *psError = "set needs PATH=VALUE, such as Device.UPnP.Enable=true";
                return false;
            }
            if (!checkSizes(xRequest.sPath, kPathMax, xRequest.sValue, psError))
                return false;
            // What the database file could not hold again is refused here.
            std::string sWhy = entryProblem(xRequest.sPath, xRequest.sValue);
            if (!sWhy.empty()) {
                *psError = "set " + xRequest.sPath + ": " + sWhy;
                return false;
            }
            xRequest.sText += " " + vArgs[unAt++];
        } else if (sWord == requestWord(RequestKind::Notify)) {
            xRequest.eKind = RequestKind::Notify;
            if (!parseNotify(vArgs, &unAt, &xRequest, psError))
                return false;
        } else {
            *psError = "unknown request: " + sWord + " (init, uninit, get [PATH...], set PATH=VALUE, notify ...)";
            return false;
        }
        pvRequests->push_back(xRequest);
    }
    if (pvRequests->empty()) {
        *psError = "no request given";
        return false;
    }
    return true;
}

// Quotes may stand in the middle of a word and are dropped: A.B="x y" becomes the one word A.B=x
// y. There is no escape character, but one kind of quote may hold the other. On failure the words
// already split stay in *pvWords.
bool splitScriptLine(const std::string &sLine, std::vector<std::string> *pvWords, std::string *psError) {
    pvWords->clear();
    size_t i = 0;
    while (i < sLine.size()) {
        if (sLine[i] == ' ' || sLine[i] == '\t' || sLine[i] == '\r') {
            ++i;
            continue;
        }
        // Tested only where a word starts, so "a#b" stays whole, and a quoted '#' is kept because
        // the word then starts with the quote.
        if (sLine[i] == '#')
            break;
        std::string sWord;
        while (i < sLine.size() && sLine[i] != ' ' && sLine[i] != '\t' && sLine[i] != '\r') {
            char c = sLine[i];
            if (c == '\'' || c == '"') {
                size_t unClose = sLine.find(c, i + 1);
                if (unClose == std::string::npos) {
                    *psError = std::string("a ") + c + " is left open";
                    return false;
                }
                // For 'x y' at the start of a line, i is 0 and unClose 4, so three characters are
                // taken from position 1 and i moves on to 5.
                sWord += sLine.substr(i + 1, unClose - i - 1);
                i = unClose + 1;
            } else {
                sWord += c;
                ++i;
            }
        }
        // An empty pair of quotes arrives here too and gives an empty word.
        pvWords->push_back(sWord);
    }
    return true;
}

}  // namespace slhost

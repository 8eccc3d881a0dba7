// SPDX-License-Identifier: MIT
// The requests slhost understands, on its command line or one a line in a
// script, parsed before any of them is run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace slhost {

enum class RequestKind { Init, Uninit, Get, Set, Notify };

// The word that asks for each kind, in the order of RequestKind.
inline constexpr const char *kRequestWords[] = {"init", "uninit", "get", "set", "notify"};
inline const char *requestWord(RequestKind eKind) {
    return kRequestWords[static_cast<int>(eKind)];
}

struct Request {
    RequestKind eKind = RequestKind::Init;
    std::string sText;                                         // as given, for the transcript
    std::string sPath, sValue;                                 // set
    std::vector<std::string> vPaths;                           // get: objects of the database to send
    uint32_t unNotifyId = 0;                                   // notify
    std::vector<std::pair<std::string, std::string>> vParams;  // notify
};

// Parses the requests; false with one line of reason on bad use.
bool parseRequests(const std::vector<std::string> &vArgs, std::vector<Request> *pvRequests, std::string *psError);

// Splits one line of a script into words: blanks separate, '...' and "..."
// quote, and a '#' that begins a word begins a comment. False with a reason
// when a quote is left open.
bool splitScriptLine(const std::string &sLine, std::vector<std::string> *pvWords, std::string *psError);

}  // namespace slhost

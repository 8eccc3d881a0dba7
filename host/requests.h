// The requests slhost understands on its command line, parsed before any
// of them is run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace slhost {

enum class RequestKind { Init, Uninit, Get, Set, Notify };

struct Request {
    RequestKind eKind;
    std::string sText;                                     // as given, for the transcript
    std::string sPath, sValue;                             // set
    uint32_t unNotifyId = 0;                               // notify
    std::vector<std::pair<std::string, std::string>> vParams;  // notify
};

// Parses the requests; false with one line of reason on bad use.
bool parseRequests(const std::vector<std::string> &vArgs, std::vector<Request> *pvRequests, std::string *psError);

}  // namespace slhost

// SPDX-License-Identifier: MIT
// What slhost prints: the transcript of each request, in text or as JSON
// lines, with every byte that could steer a terminal escaped.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dispatch.h"

namespace slhost {

// Control bytes (C0, DEL and C1) and broken UTF-8 as \xHH, a backslash as
// "\\"; everything else as it is.
std::string escaped(const std::string &s);

// A JSON string literal, quotes included.
std::string jsonString(const std::string &s);

class Output {
  public:
    Output(FILE *pxOut, bool bJson, bool bTrace) : pxOut_(pxOut), bJson_(bJson), bTrace_(bTrace) {}

    void request(const Request &xRequest);
    void result(const Request &xRequest, const RequestResult &xResult);
    // The last line: which requests did not give 0, and lists left over.
    void summary(size_t unRequests, const std::vector<std::string> &vFailed, const std::vector<std::string> &vLeaks);

  private:
    void event(const TraceEvent &x);
    FILE *pxOut_;
    bool bJson_;
    bool bTrace_;
};

}  // namespace slhost

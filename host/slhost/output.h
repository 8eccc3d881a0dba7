// SPDX-License-Identifier: MIT
// What slhost prints: the transcript of each request, in text or as JSON
// lines, with every byte that could steer a terminal escaped.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dispatch.h"
#include "json_writer.h"

namespace slhost {

// The version of the JSON stream's objects, the first member of each.
#define SL_JSON_SCHEMA "2"

// Control bytes (C0, DEL and C1) and whatever is not well-formed UTF-8
// (RFC 3629) as \xHH, a backslash as "\\"; everything else as it is.
std::string escaped(const std::string &s);

// "SIGTERM" for 15, "SIG99" for a number without a name here.
std::string signalName(int nSignal);

class Output {
  public:
    Output(FILE *pxOut, bool bJson, bool bTrace) : pxOut_(pxOut), bJson_(bJson), bTrace_(bTrace) {}

    void request(const Request &xRequest);
    // One call of the module into the host, as it happens.
    void event(const TraceEvent &x);
    void result(const Request &xRequest, const RequestResult &xResult);
    // The last line: which requests did not give 0, and lists left over.
    void summary(size_t unRequests, const std::vector<std::string> &vFailed, const std::vector<std::string> &vLeaks);

    // The module ended by a signal: one line, after all it printed, naming
    // the request it served (null: between requests).
    void crash(int nSignal, const Request *pxRequest);
    // A request that had not returned after its bound, ended.
    void timedOut(const Request &xRequest, uint32_t unSeconds);
    // slhost ended by a signal while the module served pxRequest (null:
    // between requests), which had run vRan and was running sRunning.
    void interrupted(int nSignal, const Request *pxRequest, const std::vector<std::string> &vRan,
                     const std::string &sRunning);
    // Processes the module left in its process group after a request,
    // ended.
    void leftovers(const Request &xRequest, const std::vector<std::string> &vProcesses);

  private:
    FILE *pxOut_;
    bool bJson_;
    bool bTrace_;
};

}  // namespace slhost

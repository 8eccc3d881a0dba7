// SPDX-License-Identifier: MIT
// One request's round trip, the same for slhost, the tests and the
// benchmarks: build the request and its lists, call the module, take what
// it sent and what the list holds, release the lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config_db.h"
#include "host_services.h"
#include "module_loader.h"
#include "requests.h"

namespace slhost {

struct RequestResult {
    int32_t nStatus = 0;
    std::vector<SentNotification> vSent;
    std::vector<TraceEvent> vTrace;      // when tracing
    std::vector<ListedObject> vObjects;  // get: what the list held when the module returned
    bool bHostFailed = false;            // the host could not do its part: nothing was sent
    std::string sError;                  // why
};

// The module id a host gives its one module unless it says otherwise.
inline constexpr uint16_t kDefaultModuleId = 1;

// Serves one module's requests from one host state, handed over once.
class Dispatcher {
  public:
    Dispatcher(const LoadedModule &xModule, HostServices &xHost, uint16_t unModuleId = kDefaultModuleId)
        : xModule_(xModule), xHost_(xHost), unModuleId_(unModuleId) {}

    RequestResult run(const Request &xRequest);

  private:
    // The module's entry with the host's call table, xHost_ served for the
    // length of the call.
    int32_t call(SlRequest &xRequest);

    const LoadedModule &xModule_;
    HostServices &xHost_;
    uint16_t unModuleId_;
};

// A request of the given kind without further words: init, uninit, get.
Request simpleRequest(RequestKind eKind);
Request notifyRequest(uint32_t unId, const std::vector<std::pair<std::string, std::string>> &vParams);
Request setRequest(const std::string &sPath, const std::string &sValue);

}  // namespace slhost

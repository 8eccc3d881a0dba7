// SPDX-License-Identifier: MIT
// The module runs in a process of its own, watched by slhost: a crash
// takes only that process, a request that outlives its bound is ended, and
// a SIGTERM, SIGINT or SIGHUP to slhost ends the module and the command it
// runs before slhost goes. The module's process tells slhost, line by
// line on a pipe, which request it serves and which commands it ran.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output.h"
#include "requests.h"

namespace slhost {

// The exit statuses, as --help and slhost(1) give them.
inline constexpr int kAllZero = 0;
inline constexpr int kNotZero = 1;
inline constexpr int kBadUse = 2;  // bad use, or a module refused
inline constexpr int kHostFailed = 3;
inline constexpr int kModuleEnded = 4;  // the module crashed, or was ended at its bound

inline constexpr uint32_t kDefaultRequestTimeoutS = 120;

// The module's process's side of the pipe.
class Reporter {
  public:
    explicit Reporter(int nFd) : nFd_(nFd) {}
    void started(size_t unRequest);
    void finished(size_t unRequest);
    void ran(const std::string &sCommand);

  private:
    void line(const std::string &s);
    int nFd_;
};

struct Watch {
    uint32_t unRequestTimeoutS = kDefaultRequestTimeoutS;
    const std::vector<Request> *pvRequests = nullptr;  // what the indexes name
    Output *pxOut = nullptr;
};

// Runs fnWork in the module's process (its own process group) and watches
// it: fnWork's exit status, or kModuleEnded after a crash or a request
// past its bound, or 128 + the signal that ended slhost's wait.
int supervise(const std::function<int(Reporter &)> &fnWork, const Watch &xWatch);

// The processes of a process group other than its leader, as this PID
// namespace's /proc shows them: "PID (name)" each.
std::vector<std::string> groupMembers(pid_t nGroup);

}  // namespace slhost

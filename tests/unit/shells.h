// SPDX-License-Identifier: MIT
// The module's command lines run for real, by the shells a router may
// have: dash as /bin/sh, and BusyBox's ash ("busybox").
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace shells {

// Runs sLine with sShell as scapi_spawn would, with vEnv ("NAME=value")
// as its whole environment: its exit status, 128 + N for a signal N, -1
// when it could not be started.
inline int run(const std::string &sShell, const std::string &sLine, std::vector<std::string> vEnv) {
    std::vector<std::string> vArgs = sShell == "busybox" ? std::vector<std::string>{"/bin/busybox", "sh", "-c", sLine}
                                                         : std::vector<std::string>{sShell, "-c", sLine};
    std::vector<char *> vArgv, vEnvp;
    for (std::string &s : vArgs)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);
    for (std::string &s : vEnv)
        vEnvp.push_back(s.data());
    vEnvp.push_back(nullptr);
    pid_t nPid = 0;
    if (posix_spawn(&nPid, vArgv[0], nullptr, nullptr, vArgv.data(), vEnvp.data()) != 0)
        return -1;
    int nWait = 0;
    waitpid(nPid, &nWait, 0);
    return WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait);
}

}  // namespace shells

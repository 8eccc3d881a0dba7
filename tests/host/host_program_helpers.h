// SPDX-License-Identifier: MIT
// What the tests of slhost share: the programs' paths, running slhost and
// a shell line, and the files the tests write.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace host_test {

inline const std::string kDir = SL_TEST_DIR;

inline std::string readAll(const std::string &sPath) {
    std::ifstream xIn(sPath, std::ios::binary);
    std::ostringstream x;
    x << xIn.rdbuf();
    return x.str();
}

struct Outcome {
    int nStatus;
    bool bSignalled;
    std::string sOut;
};

// Runs a shell command line; its output and error output together.
inline Outcome shell(const std::string &sCmd) {
    FILE *pxPipe = popen((sCmd + " 2>&1").c_str(), "r");
    std::string sOut;
    char sBuf[4096];
    size_t n;
    while ((n = fread(sBuf, 1, sizeof sBuf, pxPipe)) > 0)
        sOut.append(sBuf, n);
    int nWait = pclose(pxPipe);
    bool bSignalled = WIFSIGNALED(nWait) || (WIFEXITED(nWait) && WEXITSTATUS(nWait) > 128);
    return {WIFEXITED(nWait) ? WEXITSTATUS(nWait) : 128 + WTERMSIG(nWait), bSignalled, sOut};
}

// A sanitized build reports a fault and exits unless told to abort: told
// so, a module's fault ends its process by a signal, as it does without a
// sanitizer.
inline const std::string kSlhost = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}abort_on_error=1 " SL_SLHOST;

inline Outcome runSlhost(const std::string &sArgs) {
    return shell(kSlhost + " " + sArgs);
}

inline std::string writeFile(const std::string &sName, const std::string &sText) {
    std::string sPath = kDir + "/" + sName;
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
    return sPath;
}

inline std::string expand(std::string s) {
    const std::pair<const char *, std::string> kNames[] = {
        {"BADCOUNT", SL_BAD_COUNT},
        {"BADNULLPATH", SL_BAD_NULL_PATH},
        {"BADNULLNAME", SL_BAD_NULL_NAME},
        {"BADNOENTRY", SL_BAD_NO_ENTRY},
        {"BADNODESCRIPTOR", SL_BAD_NO_DESCRIPTOR},
        {"BADWILDNAME", SL_BAD_WILD_NAME},
        {"BADWILDPATH", SL_BAD_WILD_PATH},
        {"BADSHORTID", SL_BAD_SHORT_ID},
        {"BADOTHERABI", SL_BAD_OTHER_ABI},
        {"CALLSSLOTS", SL_BAD_CALLS_SLOTS},
        {"CALLSKILL", SL_BAD_CALLS_KILL},
        {"CALLSECHO", SL_BAD_CALLS_ECHO},
        {"CRASHCTOR", SL_BAD_CRASH_CONSTRUCTOR},
        {"CRASHHANDLER", SL_BAD_CRASH_HANDLER},
        {"HANGSCOMMAND", SL_BAD_HANGS_COMMAND},
        {"HANGSENTRY", SL_BAD_HANGS_ENTRY},
        {"LEAVESCHILD", SL_BAD_LEAVES_CHILD},
        {"PRINTSFIRST", SL_BAD_PRINTS_FIRST},
        {"WRITESOUTSIDE", SL_BAD_WRITES_OUTSIDE},
        {"DATAENTRY", SL_BAD_DATA_ENTRY},
        {"STATICTABLES", SL_BAD_STATIC_TABLES},
        {"MODULE", SL_MODULE},
        {"DIR", kDir},
    };
    for (const auto &[pcName, sValue] : kNames)
        for (size_t at; (at = s.find(pcName)) != std::string::npos;)
            s.replace(at, strlen(pcName), sValue);
    return s;
}

// The processes of this PID namespace that run "sleep 100" (the test runs
// in a namespace of its own).
inline int sleepers() {
    int n = 0;
    for (const auto &xEntry : std::filesystem::directory_iterator("/proc")) {
        std::string sName = xEntry.path().filename();
        if (sName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string sStat = readAll(xEntry.path() / "stat");
        size_t unClose = sStat.rfind(')');
        if (unClose != std::string::npos && sStat.compare(unClose + 2, 1, "Z") != 0 &&
            readAll(xEntry.path() / "cmdline") == std::string("sleep\0"
                                                              "100\0",
                                                              10))
            ++n;
    }
    return n;
}

}  // namespace host_test

// Process control for modules: running a command line through the shell,
// and killing every process of a name.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "help_api.h"

extern char **environ;

namespace {

constexpr size_t kMaxCommand = 1023;
constexpr size_t kCommLen = 15;  // the kernel keeps 15 characters of a name
constexpr int kMaxTargets = 256;
constexpr long kWaitStepNs = 10L * 1000 * 1000;
constexpr int kWaitSteps = 200;  // about 2 s

struct ProcInfo {
    char cState;
    pid_t nParent;
    char sName[kCommLen + 1];
};

// Reads name, state and parent of a process from /proc; false when it is
// gone.
bool readProc(pid_t nPid, ProcInfo *pxInfo) {
    char sPath[40];
    snprintf(sPath, sizeof sPath, "/proc/%d/stat", static_cast<int>(nPid));
    int nFd = open(sPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return false;
    char sStat[512];
    ssize_t nLen = read(nFd, sStat, sizeof sStat - 1);
    close(nFd);
    if (nLen <= 0)
        return false;
    sStat[nLen] = '\0';
    // "pid (name) S ppid ...": the name may hold blanks and parentheses.
    char *pcOpen = strchr(sStat, '(');
    char *pcClose = strrchr(sStat, ')');
    if (pcOpen == nullptr || pcClose == nullptr || pcClose < pcOpen)
        return false;
    size_t unNameLen = static_cast<size_t>(pcClose - pcOpen - 1);
    if (unNameLen > kCommLen)
        unNameLen = kCommLen;
    memcpy(pxInfo->sName, pcOpen + 1, unNameLen);
    pxInfo->sName[unNameLen] = '\0';
    int nParent = 0;
    if (sscanf(pcClose + 1, " %c %d", &pxInfo->cState, &nParent) != 2)
        return false;
    pxInfo->nParent = nParent;
    return true;
}

bool nameMatches(const ProcInfo &xInfo, const char *pcName) {
    return strncmp(xInfo.sName, pcName, kCommLen) == 0;
}

// True while the process still lives under that name. A zombie counts as
// gone; one of ours is reaped on the way.
bool stillRunning(pid_t nPid, const char *pcName) {
    ProcInfo xInfo{};
    if (!readProc(nPid, &xInfo) || !nameMatches(xInfo, pcName))
        return false;
    if (xInfo.cState == 'Z' || xInfo.cState == 'X') {
        if (xInfo.nParent == getpid())
            waitpid(nPid, nullptr, WNOHANG);
        return false;
    }
    return true;
}

void sleepStep() {
    struct timespec xStep = {0, kWaitStepNs};
    nanosleep(&xStep, nullptr);
}

}  // namespace

extern "C" {

int32_t scapi_spawn(const char *pcCmd, uint32_t unWait, int32_t *pnExitStatus) {
    if (pcCmd == nullptr || strnlen(pcCmd, kMaxCommand + 1) > kMaxCommand)
        return -1;
    char sShell[] = "/bin/sh";
    char sFlag[] = "-c";
    char *apcArgv[] = {sShell, sFlag, const_cast<char *>(pcCmd), nullptr};
    pid_t nPid = 0;
    if (posix_spawn(&nPid, sShell, nullptr, nullptr, apcArgv, environ) != 0)
        return -1;
    if (unWait != 1)
        return 0;
    int nWait = 0;
    pid_t nDone;
    do {
        nDone = waitpid(nPid, &nWait, 0);
    } while (nDone < 0 && errno == EINTR);
    if (pnExitStatus != nullptr) {
        if (nDone != nPid)
            *pnExitStatus = -1;
        else if (WIFEXITED(nWait))
            *pnExitStatus = WEXITSTATUS(nWait);
        else if (WIFSIGNALED(nWait))
            *pnExitStatus = 128 + WTERMSIG(nWait);
        else
            *pnExitStatus = -1;
    }
    return 0;
}

int32_t scapi_killAll(const char *pcName, int32_t nSignal) {
    if (pcName == nullptr || pcName[0] == '\0')
        return -1;
    DIR *pxProc = opendir("/proc");
    if (pxProc == nullptr)
        return -1;
    pid_t anTargets[kMaxTargets];
    int nTargets = 0;
    bool bRefused = false;
    const pid_t nSelf = getpid();
    while (struct dirent *pxEntry = readdir(pxProc)) {
        char *pcEnd = nullptr;
        long nPid = strtol(pxEntry->d_name, &pcEnd, 10);
        if (*pcEnd != '\0' || nPid <= 0 || nPid == nSelf)
            continue;
        if (!stillRunning(static_cast<pid_t>(nPid), pcName))
            continue;
        if (kill(static_cast<pid_t>(nPid), nSignal) != 0) {
            if (errno != ESRCH)
                bRefused = true;
            continue;
        }
        if (nTargets < kMaxTargets)
            anTargets[nTargets++] = static_cast<pid_t>(nPid);
    }
    closedir(pxProc);

    for (int nStep = 0; nStep <= kWaitSteps; ++nStep) {
        int nLeft = 0;
        for (int i = 0; i < nTargets; ++i)
            if (stillRunning(anTargets[i], pcName))
                anTargets[nLeft++] = anTargets[i];
        nTargets = nLeft;
        if (nTargets == 0 || nSignal == 0)
            break;
        sleepStep();
    }
    return (bRefused || (nTargets != 0 && nSignal != 0)) ? -1 : 0;
}

}  // extern "C"

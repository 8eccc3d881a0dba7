// SPDX-License-Identifier: MIT
// Process control for modules: running a command line through the shell,
// and killing every process of a name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "help_api.h"
#include "observer.h"
#include "slhost_lib.h"

extern char **environ;

namespace {

constexpr size_t kCommLen = 15;  // the kernel keeps 15 characters of a name
// Processes of the name waited for; a router runs one daemon of a name. More
// are signalled all the same, and the kill then reports that it could not
// see them gone. Kept small: the kill runs on the module's stack.
constexpr int kMaxTargets = 32;
constexpr long kKillWaitNs = 2L * 1000 * 1000 * 1000;  // about 2 s
constexpr long kFirstBackOffNs = 10L * 1000;           // 10 µs, doubled up to...
constexpr long kMaxBackOffNs = 5L * 1000 * 1000;       // ... 5 ms
constexpr uint32_t kDefaultSpawnTimeoutMs = SCAPI_SPAWN_TIMEOUT_DEFAULT_MS;
constexpr long long kTermGraceNs = 500LL * 1000 * 1000;
// The root PID namespace has this fixed inode (PROC_PID_INIT_INO).
constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;

// Every command runs with this search path and nothing of the host's
// environment that could change what runs.
constexpr char kFixedPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// Variables handed on: the time zone only.
const char *const kKeptVariables[] = {"TZ="};

uint32_t gunSpawnTimeoutMs = kDefaultSpawnTimeoutMs;
int gnKillScope = HELP_KILL_GUARDED;
}  // namespace

HelpObserver gxObserver{};

namespace {

long long nowNs() {
    struct timespec x {};
    clock_gettime(CLOCK_MONOTONIC, &x);
    return static_cast<long long>(x.tv_sec) * 1000000000LL + x.tv_nsec;
}

// The next step of a back-off: twice the last, up to kMaxBackOffNs.
long nextBackOff(long nNs) {
    return nNs * 2 < kMaxBackOffNs ? nNs * 2 : kMaxBackOffNs;
}

void sleepNs(long nNs) {
    struct timespec x = {nNs / 1000000000L, nNs % 1000000000L};
    while (nanosleep(&x, &x) != 0 && errno == EINTR) {
    }
}

// The environment of every command: the fixed PATH and the kept variables.
char **commandEnvironment() {
    static char *apcEnv[2 + sizeof kKeptVariables / sizeof kKeptVariables[0]];
    size_t n = 0;
    apcEnv[n++] = const_cast<char *>(kFixedPath);
    for (char **ppc = environ; ppc != nullptr && *ppc != nullptr; ++ppc)
        for (const char *pcKept : kKeptVariables)
            if (strncmp(*ppc, pcKept, strlen(pcKept)) == 0 && n + 1 < sizeof apcEnv / sizeof apcEnv[0])
                apcEnv[n++] = *ppc;
    apcEnv[n] = nullptr;
    return apcEnv;
}

int pidfdOpen(pid_t nPid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, nPid, 0));
#else
    (void)nPid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits for a child until the deadline; true with its wait status, false
// when it still runs then.
bool waitChild(pid_t nPid, long long llDeadline, int *pnWait) {
    int nFd = pidfdOpen(nPid);
    long nBackOff = kFirstBackOffNs;
    for (;;) {
        pid_t nDone = waitpid(nPid, pnWait, WNOHANG);
        if (nDone == nPid || (nDone < 0 && errno != EINTR)) {
            if (nFd >= 0)
                close(nFd);
            if (nDone < 0)
                *pnWait = -1;
            return true;
        }
        long long llLeft = llDeadline - nowNs();
        if (llLeft <= 0)
            break;
        if (nFd >= 0) {
            struct pollfd xPoll = {nFd, POLLIN, 0};
            int nMs = static_cast<int>(llLeft / 1000000 + 1);
            (void)poll(&xPoll, 1, nMs);
        } else {
            sleepNs(nBackOff < llLeft ? nBackOff : static_cast<long>(llLeft));
            nBackOff = nextBackOff(nBackOff);
        }
    }
    if (nFd >= 0)
        close(nFd);
    return false;
}

// Reads a small file whole (pcPath relative to nDir), terminated.
bool readSmallFile(int nDir, const char *pcPath, char *pcBuf, size_t unSize, ssize_t *pnLen) {
    int nFd = openat(nDir, pcPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return false;
    ssize_t nLen = read(nFd, pcBuf, unSize - 1);
    close(nFd);
    if (nLen <= 0)
        return false;
    pcBuf[nLen] = '\0';
    *pnLen = nLen;
    return true;
}

// State, parent and start time of a process, from /proc/PID/stat; false
// when it is gone.
struct ProcState {
    char cState;
    pid_t nParent;
    unsigned long long ullStart;
};

bool readState(pid_t nPid, ProcState *pxState) {
    char sPath[32];
    snprintf(sPath, sizeof sPath, "/proc/%d/stat", static_cast<int>(nPid));
    char sStat[512];
    ssize_t nLen = 0;
    if (!readSmallFile(AT_FDCWD, sPath, sStat, sizeof sStat, &nLen))
        return false;
    // "pid (name) S ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads itrealvalue
    // starttime ...": the name may hold blanks and parentheses.
    char *pc = strrchr(sStat, ')');
    if (pc == nullptr || pc[1] != ' ' || pc[2] == '\0')
        return false;
    pxState->cState = pc[2];
    pc += 3;
    unsigned long long aull[20] = {};
    for (int nField = 0; nField < 20 && *pc != '\0'; ++nField) {
        while (*pc == ' ')
            ++pc;
        bool bNegative = *pc == '-';
        pc += bNegative;
        for (; *pc >= '0' && *pc <= '9'; ++pc)
            aull[nField] = aull[nField] * 10 + static_cast<unsigned>(*pc - '0');
    }
    pxState->nParent = static_cast<pid_t>(aull[0]);
    pxState->ullStart = aull[18];
    return true;
}

// True when the name the kernel keeps for the process is pcName (cut to
// 15): one small file read, relative to /proc (nProc).
bool hasName(int nProc, const char *pcPidDir, const char *pcName) {
    char sPath[24];
    snprintf(sPath, sizeof sPath, "%.10s/comm", pcPidDir);
    char sComm[kCommLen + 2];
    ssize_t nLen = 0;
    if (!readSmallFile(nProc, sPath, sComm, sizeof sComm, &nLen))
        return false;
    if (sComm[nLen - 1] == '\n')
        sComm[--nLen] = '\0';
    return strncmp(sComm, pcName, kCommLen) == 0;
}

// One entry as getdents64 returns it.
struct DirEntry {
    uint64_t unInode;
    int64_t nOffset;
    unsigned short unLength;
    unsigned char ucType;
    char sName[1];
};

constexpr unsigned kDirBufferSize = 4096;

struct Target {
    pid_t nPid;
    unsigned long long ullStart;
    int nPidFd;  // to wait for its exit on; -1 where the kernel has none
};

// Dead: gone from /proc, its PID taken by another, or exited and waiting
// as a zombie for its parent to reap it. A zombie holds nothing but its
// entry; one of ours is reaped here, before the kill returns.
bool isGone(const Target &xTarget) {
    ProcState xState{};
    if (!readState(xTarget.nPid, &xState))
        return true;
    if (xState.ullStart != xTarget.ullStart)
        return true;
    if (xState.cState != 'Z' && xState.cState != 'X')
        return false;
    if (xState.nParent == getpid())
        (void)waitpid(xTarget.nPid, nullptr, WNOHANG);
    return true;
}

// True when /proc shows this process's own PID namespace: /proc/self then
// names this process by the PID it has here. A /proc mounted for another
// namespace (a child PID namespace that kept its parent's) shows other
// PIDs, and a kill through it would signal nothing, or the wrong ones.
bool procIsOurs() {
    char sLink[32] = {};
    ssize_t nLen = readlink("/proc/self", sLink, sizeof sLink - 1);
    return nLen > 0 && strtol(sLink, nullptr, 10) == static_cast<long>(getpid());
}

bool isInitialPidNamespace() {
    struct stat xStat {};
    return stat("/proc/self/ns/pid", &xStat) == 0 && xStat.st_ino == kInitialPidNamespace;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

void help_setObserver(const HelpObserver *pxObserver) {
    gxObserver = pxObserver != nullptr ? *pxObserver : HelpObserver{};
}

void scapi_setSpawnTimeout(uint32_t unMillis) {
    gunSpawnTimeoutMs = unMillis;
}

void help_useCommandEnvironment(void) {
    std::vector<std::string> vKept;
    for (char **ppc = commandEnvironment(); *ppc != nullptr; ++ppc)
        vKept.emplace_back(*ppc);
    clearenv();
    for (const std::string &s : vKept)
        setenv(s.substr(0, s.find('=')).c_str(), s.substr(s.find('=') + 1).c_str(), 1);
}

void scapi_setKillScope(int nScope) {
    gnKillScope = nScope;
}

int32_t scapi_spawn(const char *pcCmd, uint32_t unWait, int32_t *pnExitStatus) {
    long long llStart = nowNs();
    if (pcCmd == nullptr || strnlen(pcCmd, SCAPI_CMD_MAX + 1) > SCAPI_CMD_MAX) {
        if (gxObserver.pfnSpawn != nullptr)
            gxObserver.pfnSpawn(gxObserver.pvContext, pcCmd != nullptr ? pcCmd : "(null)", -1, -1, 0);
        return -1;
    }
    char sShell[] = "/bin/sh";
    char sFlag[] = "-c";
    char *apcArgv[] = {sShell, sFlag, const_cast<char *>(pcCmd), nullptr};

    // Its own process group, so that a command that outlives its time can
    // be ended with all it started; default signals and an empty mask.
    posix_spawnattr_t xAttr;
    posix_spawnattr_init(&xAttr);
    sigset_t xNone, xAll;
    sigemptyset(&xNone);
    sigfillset(&xAll);
    posix_spawnattr_setsigmask(&xAttr, &xNone);
    posix_spawnattr_setsigdefault(&xAttr, &xAll);
    posix_spawnattr_setpgroup(&xAttr, 0);
    posix_spawnattr_setflags(&xAttr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t nPid = 0;
    // What the module printed comes before what its command prints.
    fflush(nullptr);
    int nSpawn = posix_spawn(&nPid, sShell, nullptr, &xAttr, apcArgv, commandEnvironment());
    posix_spawnattr_destroy(&xAttr);
    if (nSpawn != 0) {
        if (gxObserver.pfnSpawn != nullptr)
            gxObserver.pfnSpawn(gxObserver.pvContext, pcCmd, -1, -1, 0);
        return -1;
    }
    if (unWait != SCAPI_SPAWN_WAIT)
        return 0;

    int nWait = 0;
    int32_t nStatus = -1;
    long long llDeadline = llStart + static_cast<long long>(gunSpawnTimeoutMs) * 1000000LL;
    if (!waitChild(nPid, llDeadline, &nWait)) {
        // The group is asked to end first, so that a command may tidy up;
        // what is left then is killed.
        fprintf(stderr, "libslhost: killed after %u ms: %s\n", gunSpawnTimeoutMs, pcCmd);
        kill(-nPid, SIGTERM);
        if (!waitChild(nPid, nowNs() + kTermGraceNs, &nWait)) {
            kill(-nPid, SIGKILL);
            while (waitpid(nPid, &nWait, 0) < 0 && errno == EINTR) {
            }
        }
        kill(-nPid, SIGKILL);
        nStatus = 128 + SIGKILL;
    } else if (nWait != -1 && WIFEXITED(nWait)) {
        nStatus = WEXITSTATUS(nWait);
    } else if (nWait != -1 && WIFSIGNALED(nWait)) {
        nStatus = 128 + WTERMSIG(nWait);
    }
    if (pnExitStatus != nullptr)
        *pnExitStatus = nStatus;
    if (gxObserver.pfnSpawn != nullptr)
        gxObserver.pfnSpawn(gxObserver.pvContext, pcCmd, 0, nStatus, static_cast<uint64_t>((nowNs() - llStart) / 1000));
    return 0;
}

int32_t scapi_killAll(const char *pcName, int32_t nSignal) {
    auto fnReport = [pcName, nSignal](int32_t nResult, uint32_t unSignalled) {
        if (gxObserver.pfnKill != nullptr)
            gxObserver.pfnKill(gxObserver.pvContext, pcName != nullptr ? pcName : "(null)", nSignal, nResult,
                               unSignalled);
        return nResult;
    };
    if (pcName == nullptr || pcName[0] == '\0')
        return fnReport(-1, 0);
    if (gnKillScope == HELP_KILL_GUARDED && geteuid() == 0 && isInitialPidNamespace()) {
        fprintf(stderr,
                "libslhost: refused to signal every process named %s: running as root in the machine's initial PID "
                "namespace (only on the router itself may that be meant)\n",
                pcName);
        return fnReport(-1, 0);
    }
    if (!procIsOurs()) {
        fprintf(stderr,
                "libslhost: refused to signal processes named %s: /proc is not the one of this PID namespace (mount "
                "a /proc of its own)\n",
                pcName);
        return fnReport(-1, 0);
    }
    // The directory is read in small pieces (opendir would take 32 KiB).
    int nProc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *pcEntries = nProc >= 0 ? static_cast<char *>(malloc(kDirBufferSize)) : nullptr;
    if (pcEntries == nullptr) {
        if (nProc >= 0)
            close(nProc);
        return fnReport(-1, 0);
    }
    Target axTargets[kMaxTargets];
    int nTargets = 0;
    uint32_t unSignalled = 0;
    bool bRefused = false;
    bool bTooMany = false;
    const pid_t nSelf = getpid();
    for (long nRead; (nRead = syscall(SYS_getdents64, nProc, pcEntries, kDirBufferSize)) > 0;) {
        for (long nAt = 0; nAt < nRead;) {
            const auto *pxEntry = reinterpret_cast<const DirEntry *>(pcEntries + nAt);
            nAt += pxEntry->unLength;
            const char *pcDir = pxEntry->sName;
            if (pcDir[0] < '1' || pcDir[0] > '9' || !hasName(nProc, pcDir, pcName))
                continue;
            pid_t nPid = static_cast<pid_t>(strtol(pcDir, nullptr, 10));
            ProcState xState{};
            // Itself never; a zombie is already dead and only waits for its
            // parent.
            if (nPid == nSelf || !readState(nPid, &xState) || xState.cState == 'Z' || xState.cState == 'X')
                continue;
            if (kill(nPid, nSignal) != 0) {
                if (errno != ESRCH)
                    bRefused = true;
                continue;
            }
            ++unSignalled;
            if (nTargets < kMaxTargets)
                axTargets[nTargets++] = Target{nPid, xState.ullStart, nSignal != 0 ? pidfdOpen(nPid) : -1};
            else
                bTooMany = true;
        }
    }
    free(pcEntries);
    close(nProc);
    if (nSignal == 0)
        return fnReport(bRefused ? -1 : 0, unSignalled);

    // Until every one has exited: first their exits, waited for on their
    // pidfds, then a look at each in /proc (our own children reaped), in
    // short steps.
    long long llDeadline = nowNs() + kKillWaitNs;
    struct pollfd axPoll[kMaxTargets];
    for (;;) {
        int nOpen = 0;
        for (int i = 0; i < nTargets; ++i)
            if (axTargets[i].nPidFd >= 0)
                axPoll[nOpen++] = pollfd{axTargets[i].nPidFd, POLLIN, 0};
        long long llLeft = llDeadline - nowNs();
        if (nOpen == 0 || llLeft <= 0)
            break;
        if (poll(axPoll, static_cast<nfds_t>(nOpen), static_cast<int>(llLeft / 1000000 + 1)) <= 0)
            break;
        for (int i = 0; i < nTargets; ++i)
            for (int k = 0; k < nOpen; ++k)
                if (axTargets[i].nPidFd == axPoll[k].fd && axPoll[k].revents != 0) {
                    close(axTargets[i].nPidFd);
                    axTargets[i].nPidFd = -1;
                }
    }
    long nBackOff = kFirstBackOffNs;
    for (;;) {
        int nLeft = 0;
        for (int i = 0; i < nTargets; ++i) {
            if (!isGone(axTargets[i])) {
                axTargets[nLeft++] = axTargets[i];
            } else if (axTargets[i].nPidFd >= 0) {
                close(axTargets[i].nPidFd);
            }
        }
        nTargets = nLeft;
        if (nTargets == 0 || nowNs() >= llDeadline)
            break;
        sleepNs(nBackOff);
        nBackOff = nextBackOff(nBackOff);
    }
    for (int i = 0; i < nTargets; ++i)
        if (axTargets[i].nPidFd >= 0)
            close(axTargets[i].nPidFd);
    return fnReport((bRefused || bTooMany || nTargets != 0) ? -1 : 0, unSignalled);
}

}  // extern "C"
#pragma GCC visibility pop

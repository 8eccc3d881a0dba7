// SPDX-License-Identifier: MIT
#include "supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace slhost {
namespace {

constexpr int kPollMs = 100;
constexpr long long kGraceMs = 500;  // a command asked to end may tidy up this long

volatile sig_atomic_t gnSignal = 0;

void onSignal(int nSignal) {
    gnSignal = nSignal;
}

long long nowMs() {
    struct timespec x {};
    clock_gettime(CLOCK_MONOTONIC, &x);
    return static_cast<long long>(x.tv_sec) * 1000 + x.tv_nsec / 1000000;
}

// A small file of /proc, whole: empty when the process is gone (a read
// of a vanished process fails, and must not throw).
std::string readProc(const std::string &sPath) {
    std::string s;
    int nFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return s;
    char ac[4096];
    for (ssize_t n; s.size() < 65536 && (n = read(nFd, ac, sizeof ac)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            s.clear();
            break;
        }
        s.append(ac, static_cast<size_t>(n));
    }
    close(nFd);
    return s;
}

struct Process {
    pid_t nPid = 0;
    pid_t nParent = 0;
    pid_t nGroup = 0;
    std::string sName;
};

// The processes this PID namespace's /proc shows, zombies apart.
std::vector<Process> processes() {
    std::vector<Process> v;
    DIR *pxDir = opendir("/proc");
    if (pxDir == nullptr)
        return v;
    while (const struct dirent *pxEntry = readdir(pxDir)) {
        char *pcEnd = nullptr;
        long nPid = strtol(pxEntry->d_name, &pcEnd, 10);
        if (nPid <= 0 || *pcEnd != '\0')
            continue;
        std::string sStat = readProc(std::string("/proc/") + pxEntry->d_name + "/stat");
        // "PID (NAME) STATE PPID PGRP ...": the name may hold anything, up
        // to the last parenthesis.
        size_t unOpen = sStat.find('('), unClose = sStat.rfind(')');
        if (unOpen == std::string::npos || unClose == std::string::npos || unClose < unOpen)
            continue;
        char cState = 0;
        long nParent = 0, nGroup = 0;
        if (sscanf(sStat.c_str() + unClose + 1, " %c %ld %ld", &cState, &nParent, &nGroup) != 3 || cState == 'Z' ||
            cState == 'X')
            continue;
        v.push_back({static_cast<pid_t>(nPid), static_cast<pid_t>(nParent), static_cast<pid_t>(nGroup),
                     sStat.substr(unOpen + 1, unClose - unOpen - 1)});
    }
    closedir(pxDir);
    return v;
}

// The command a process runs: CMD of "sh -c CMD", else its words.
std::string commandOf(pid_t nPid) {
    std::string sAll = readProc("/proc/" + std::to_string(nPid) + "/cmdline");
    std::vector<std::string> vWords;
    for (size_t unAt = 0; unAt < sAll.size();) {
        size_t unEnd = sAll.find('\0', unAt);
        if (unEnd == std::string::npos)
            unEnd = sAll.size();
        vWords.push_back(sAll.substr(unAt, unEnd - unAt));
        unAt = unEnd + 1;
    }
    if (vWords.size() == 3 && vWords[1] == "-c")
        return vWords[2];
    std::string s;
    for (const std::string &sWord : vWords)
        s += (s.empty() ? "" : " ") + sWord;
    return s;
}

// The commands the module's process runs now: its children that lead a
// process group of their own (scapi_spawn gives each command one).
std::vector<pid_t> commandGroups(pid_t nModule) {
    std::vector<pid_t> v;
    for (const Process &x : processes())
        if (x.nParent == nModule && x.nGroup == x.nPid)
            v.push_back(x.nPid);
    return v;
}

// Ends the module's process and the commands it runs, each with its
// process group. The module is stopped first, so that it starts no
// command while the others end; then it is killed, and the commands are
// asked to end, then killed.
void endModule(pid_t nModule) {
    kill(nModule, SIGSTOP);
    std::vector<pid_t> vCommands = commandGroups(nModule);
    kill(-nModule, SIGKILL);
    int nWait = 0;
    while (waitpid(nModule, &nWait, 0) < 0 && errno == EINTR) {
    }
    for (pid_t nGroup : vCommands)
        kill(-nGroup, SIGTERM);
    long long llEnd = nowMs() + kGraceMs;
    for (pid_t nGroup : vCommands)
        while (kill(-nGroup, 0) == 0 && nowMs() < llEnd) {
            struct timespec xNap = {0, 10 * 1000 * 1000};
            nanosleep(&xNap, nullptr);
        }
    for (pid_t nGroup : vCommands)
        kill(-nGroup, SIGKILL);
}

// Lines of the pipe: "R N" a request starts, "E N" it returned, "C TEXT"
// a command it ran.
struct Progress {
    long long llRequest = -1;  // the request being served, or -1
    long long llDeadline = 0;
    std::vector<std::string> vRan;
    std::string sPending;

    void take(const char *pc, size_t unLen, uint32_t unTimeoutS) {
        sPending.append(pc, unLen);
        for (size_t unEnd; (unEnd = sPending.find('\n')) != std::string::npos; sPending.erase(0, unEnd + 1)) {
            std::string sLine = sPending.substr(0, unEnd);
            if (sLine.size() < 2)
                continue;
            if (sLine[0] == 'R') {
                llRequest = atoll(sLine.c_str() + 2);
                llDeadline = nowMs() + static_cast<long long>(unTimeoutS) * 1000;
                vRan.clear();
            } else if (sLine[0] == 'E') {
                llRequest = -1;
            } else if (sLine[0] == 'C') {
                vRan.push_back(sLine.substr(2));
            }
        }
    }
};

const Request *requestAt(const Watch &xWatch, long long llIndex) {
    if (xWatch.pvRequests == nullptr || llIndex < 0 || static_cast<size_t>(llIndex) >= xWatch.pvRequests->size())
        return nullptr;
    return &(*xWatch.pvRequests)[static_cast<size_t>(llIndex)];
}

}  // namespace

void Reporter::line(const std::string &s) {
    if (nFd_ < 0)
        return;
    std::string sLine = s + "\n";
    for (size_t unAt = 0; unAt < sLine.size();) {
        ssize_t n = write(nFd_, sLine.data() + unAt, sLine.size() - unAt);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        unAt += static_cast<size_t>(n);
    }
}

void Reporter::started(size_t unRequest) {
    line("R " + std::to_string(unRequest));
}

void Reporter::finished(size_t unRequest) {
    line("E " + std::to_string(unRequest));
}

void Reporter::ran(const std::string &sCommand) {
    line("C " + escaped(sCommand));
}

std::vector<std::string> groupMembers(pid_t nGroup) {
    std::vector<std::string> v;
    for (const Process &x : processes())
        if (x.nGroup == nGroup && x.nPid != nGroup)
            v.push_back(std::to_string(x.nPid) + " (" + escaped(x.sName) + ")");
    return v;
}

int supervise(const std::function<int(Reporter &)> &fnWork, const Watch &xWatch) {
    int anPipe[2];
    if (pipe2(anPipe, O_CLOEXEC) != 0) {
        fprintf(stderr, "slhost: cannot start the module's process: %s\n", strerror(errno));
        return kHostFailed;
    }
    fflush(nullptr);
    pid_t nChild = fork();
    if (nChild < 0) {
        fprintf(stderr, "slhost: cannot start the module's process: %s\n", strerror(errno));
        close(anPipe[0]);
        close(anPipe[1]);
        return kHostFailed;
    }
    if (nChild == 0) {
        close(anPipe[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        Reporter xReporter(anPipe[1]);
        int nExit = fnWork(xReporter);
        fflush(nullptr);
        _exit(nExit);
    }
    close(anPipe[1]);
    setpgid(nChild, nChild);
    struct sigaction xOn {
    }, axBefore[3];
    xOn.sa_handler = onSignal;  // no SA_RESTART: the wait below wakes up
    const int anSignals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i)
        sigaction(anSignals[i], &xOn, &axBefore[i]);
    auto fnRestore = [&] {
        for (int i = 0; i < 3; ++i)
            sigaction(anSignals[i], &axBefore[i], nullptr);
        close(anPipe[0]);
    };

    Progress xProgress;
    bool bOpen = true;
    int nWait = 0;
    for (;;) {
        struct pollfd xPoll = {anPipe[0], POLLIN, 0};
        int nReady = bOpen ? poll(&xPoll, 1, kPollMs) : 0;
        if (!bOpen) {
            struct timespec xNap = {0, kPollMs * 1000 * 1000};
            nanosleep(&xNap, nullptr);
        }
        if (nReady > 0) {
            char ac[4096];
            ssize_t n = read(anPipe[0], ac, sizeof ac);
            if (n > 0)
                xProgress.take(ac, static_cast<size_t>(n), xWatch.unRequestTimeoutS);
            else if (n == 0)
                bOpen = false;
        }
        if (int nSignal = gnSignal; nSignal != 0) {
            kill(nChild, SIGSTOP);  // what it runs now is what it was running
            std::string sRunning;
            for (pid_t nCommand : commandGroups(nChild))
                sRunning += (sRunning.empty() ? "" : "; ") + escaped(commandOf(nCommand));
            endModule(nChild);
            xWatch.pxOut->interrupted(nSignal, requestAt(xWatch, xProgress.llRequest), xProgress.vRan, sRunning);
            fnRestore();
            return 128 + nSignal;
        }
        pid_t nDone = waitpid(nChild, &nWait, WNOHANG);
        if (nDone == nChild) {
            // What it wrote before it ended.
            while (bOpen) {
                struct pollfd xLast = {anPipe[0], POLLIN, 0};
                char ac[4096];
                ssize_t n = poll(&xLast, 1, 0) > 0 ? read(anPipe[0], ac, sizeof ac) : 0;
                if (n <= 0)
                    break;
                xProgress.take(ac, static_cast<size_t>(n), xWatch.unRequestTimeoutS);
            }
            break;
        }
        if (xProgress.llRequest >= 0 && nowMs() >= xProgress.llDeadline) {
            endModule(nChild);
            if (const Request *pxRequest = requestAt(xWatch, xProgress.llRequest))
                xWatch.pxOut->timedOut(*pxRequest, xWatch.unRequestTimeoutS);
            fnRestore();
            return kModuleEnded;
        }
    }
    fnRestore();
    if (WIFSIGNALED(nWait)) {
        xWatch.pxOut->crash(WTERMSIG(nWait), requestAt(xWatch, xProgress.llRequest));
        return kModuleEnded;
    }
    return WIFEXITED(nWait) ? WEXITSTATUS(nWait) : kModuleEnded;
}

}  // namespace slhost

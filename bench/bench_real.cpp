// SPDX-License-Identifier: MIT
// Whole requests with the real framework library and the real shell tools
// on the real file, against the floor any host could reach for the same
// command lines: each through posix_spawn of /bin/sh -c, and for a restart
// the signal to the daemon's known PID and a wait for its exit on a pidfd.
// The daemon is a stand-in that forks, writes its pid file and stays; the
// PID namespace holds a router's process table of sleeping processes. The
// module and the floor alternate in rotated order (ABBA) over many rounds;
// the report gives the median ratio with its 95 % confidence interval, and
// a ratio over its goal fails the run. Runs in the sandbox (mode daemon).
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "config_db.h"
#include "dispatch.h"
#include "help_api.h"
#include "host_services.h"
#include "module_loader.h"
#include "paths.h"
#include "router_values.h"
#include "slhost_lib.h"
#include "stats.h"

namespace {

// The least any host could hand a command: the fixed search path alone.
char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char *gapcEnvironment[] = {kPath, nullptr};

using Clock = std::chrono::steady_clock;

slhost::LoadedModule gxModule;
slhost::ConfigDb gxDb;
std::vector<pid_t> gvSleepers;
int gnMissed = 0;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The floor's command: /bin/sh -c, waited for; with bRead its output is
// read to the end through a pipe, as popen would.
void floorCommand(const std::string &sCmd, bool bRead = false) {
    char sShell[] = "/bin/sh", sFlag[] = "-c";
    char *apcArgv[] = {sShell, sFlag, const_cast<char *>(sCmd.c_str()), nullptr};
    int anPipe[2] = {-1, -1};
    posix_spawn_file_actions_t xActions;
    posix_spawn_file_actions_init(&xActions);
    if (bRead && pipe(anPipe) == 0) {
        posix_spawn_file_actions_adddup2(&xActions, anPipe[1], 1);
        posix_spawn_file_actions_addclose(&xActions, anPipe[0]);
    }
    pid_t nPid = 0;
    if (posix_spawn(&nPid, sShell, &xActions, nullptr, apcArgv, gapcEnvironment) == 0) {
        if (anPipe[0] >= 0) {
            close(anPipe[1]);
            char sBuf[4096];
            while (read(anPipe[0], sBuf, sizeof sBuf) > 0) {
            }
            close(anPipe[0]);
        }
        waitpid(nPid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&xActions);
}

pid_t daemonPid() {
    pid_t nPid = 0;
    std::ifstream(paths::kPidFile) >> nPid;
    return nPid;
}

// The floor's kill: the known PID signalled, its exit waited for.
void floorKill() {
    pid_t nPid = daemonPid();
    if (nPid <= 0)
        return;
    int nFd = static_cast<int>(syscall(SYS_pidfd_open, nPid, 0));
    kill(nPid, SIGKILL);
    if (nFd >= 0) {
        struct pollfd x = {nFd, POLLIN, 0};
        poll(&x, 1, 2000);
        close(nFd);
    }
}

// Ends the stand-in daemon just launched, untimed: once it has written its
// pid file.
void clearDaemons() {
    for (int i = 0; i < 100 && daemonPid() <= 0; ++i)
        usleep(1000);
    floorKill();
    std::remove(paths::kPidFile);
}

void writeConf(size_t unSize) {
    std::string s =
        "# benchmark configuration\next_ifname=eth0\nlistening_ip=br0\nport=5555\n"
        "allow 1024-65535 192.168.1.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    while (s.size() + 64 < unSize)
        s += "# " + std::string(60, 'x') + "\n";
    std::ofstream(paths::kConf) << s;
}

// The process table: nCount sleeping processes in this PID namespace.
void fillProcessTable(size_t unCount) {
    while (gvSleepers.size() > unCount) {
        kill(gvSleepers.back(), SIGKILL);
        waitpid(gvSleepers.back(), nullptr, 0);
        gvSleepers.pop_back();
    }
    char sSleep[] = "/bin/sleep", sLong[] = "100000";
    char *apcArgv[] = {sSleep, sLong, nullptr};
    while (gvSleepers.size() < unCount) {
        pid_t nPid = 0;
        if (posix_spawn(&nPid, sSleep, nullptr, nullptr, apcArgv, gapcEnvironment) != 0)
            break;
        gvSleepers.push_back(nPid);
    }
}

int32_t request(const slhost::Request &xRequest) {
    return slhost::Dispatcher(gxModule, gxDb).run(xRequest).nStatus;
}

// The command lines a request spawns, from a traced run of it.
std::vector<std::string> spawnedBy(const slhost::Request &xRequest) {
    slhost::startTracing();
    slhost::RequestResult xResult = slhost::Dispatcher(gxModule, gxDb).run(xRequest);
    slhost::services().bTrace = false;
    std::vector<std::string> v;
    for (const slhost::TraceEvent &x : xResult.vTrace)
        if (x.eKind == slhost::TraceEvent::Kind::Spawn)
            v.push_back(x.sText);
    return v;
}

void report(const char *pcName, const std::vector<double> &vModule, const std::vector<double> &vFloor, double dGoal) {
    stats::Ratio x = stats::medianRatio(vModule, vFloor);
    bool bMet = dGoal <= 0 || x.dMedian <= dGoal;
    printf("| %s | %.0f µs | %.0f µs | %.3f [%.3f, %.3f] | %zu | %s |\n", pcName, stats::median(vModule) * 1e6,
           stats::median(vFloor) * 1e6, x.dMedian, x.dLow, x.dHigh, x.unPairs,
           dGoal <= 0 ? "-" : (std::string(bMet ? "≤ " : "MISSED ≤ ") + std::to_string(dGoal).substr(0, 4)).c_str());
    fflush(stdout);
    gnMissed += !bMet;
}

// A pair a round, the order rotated: module then floor, floor then module;
// fnAfter runs after each, untimed.
template <class A, class B, class C>
void pairs(size_t unRounds, A fnModule, B fnFloor, C fnAfter, std::vector<double> *pvModule,
           std::vector<double> *pvFloor) {
    for (size_t i = 0; i < unRounds; ++i) {
        for (int nHalf = 0; nHalf < 2; ++nHalf) {
            bool bModule = (i % 2 == 0) == (nHalf == 0);
            auto t0 = Clock::now();
            bModule ? fnModule(i) : fnFloor(i);
            (bModule ? pvModule : pvFloor)->push_back(seconds(t0, Clock::now()));
            fnAfter();
        }
    }
}

void nothing() {}

void benchInit(size_t unRounds) {
    writeConf(1024);
    const std::vector<std::string> vCommands = spawnedBy(slhost::simpleRequest(slhost::RequestKind::Init));
    clearDaemons();
    std::vector<double> vModule, vFloor;
    pairs(
        unRounds,
        [](size_t) {
            if (request(slhost::simpleRequest(slhost::RequestKind::Init)) != 0)
                fprintf(stderr, "INIT failed\n");
        },
        [&vCommands](size_t) {
            for (const std::string &s : vCommands)
                floorCommand(s);
        },
        clearDaemons,  // each INIT launched a daemon
        &vModule, &vFloor);
    report("INIT (3 edits, launch)", vModule, vFloor, 1.02);
}

slhost::Request wanUpTo(const std::string &sName) {
    return slhost::notifyRequest(NOTIFY_WAN_UP, {{"addrtype", "DHCP"}, {"conn_ifname", sName}});
}

std::string fileExtIfName() {
    std::ifstream xIn(paths::kConf);
    for (std::string sLine; std::getline(xIn, sLine);)
        if (sLine.rfind("ext_ifname=", 0) == 0)
            return sLine.substr(11);
    return "";
}

// Restarting WAN-ups, module against floor: each moves the daemon to the
// interface the file does not name yet (chosen untimed before each).
void wanUpPairs(size_t unRounds, std::vector<double> *pvModule, std::vector<double> *pvFloor) {
    clearDaemons();
    request(slhost::simpleRequest(slhost::RequestKind::Init));
    // The command lines of the two moves, from traced runs of each.
    std::map<std::string, std::vector<std::string>> mCommands;
    for (int i = 0; i < 2; ++i) {
        std::string sTo = fileExtIfName() == "eth1" ? "eth0" : "eth1";
        mCommands[sTo] = spawnedBy(wanUpTo(sTo));
    }
    std::string sNext;
    auto fnChoose = [&sNext] { sNext = fileExtIfName() == "eth1" ? "eth0" : "eth1"; };
    fnChoose();
    pairs(
        unRounds,
        [&sNext](size_t) {
            if (request(wanUpTo(sNext)) != 0)
                fprintf(stderr, "WAN-up failed\n");
        },
        [&](size_t) {
            // read-back, edit, kill, then the stop's lines and the launch
            const std::vector<std::string> &v = mCommands.at(sNext);
            floorCommand(commands::kReadBack, true);
            floorCommand(v.at(0));
            floorKill();
            for (size_t k = 1; k < v.size(); ++k)
                floorCommand(v[k]);
        },
        fnChoose, pvModule, pvFloor);
    clearDaemons();
}

void benchWanUp(const char *pcName, size_t unRounds, double dGoal) {
    writeConf(1024);
    std::vector<double> vModule, vFloor;
    wanUpPairs(unRounds, &vModule, &vFloor);
    report(pcName, vModule, vFloor, dGoal);
}

// The kill's walk of /proc when no process has the name, against the least
// a walk could do: one small file of each process read.
void walkPairs(size_t unProcesses, std::vector<double> *pvWalk, std::vector<double> *pvFloor) {
    fillProcessTable(unProcesses);
    pairs(
        100,
        [](size_t) {
            if (scapi_killAll("sl-no-such-name", SIGKILL) != 0)
                fprintf(stderr, "the kill failed\n");
        },
        [](size_t) {
            int nProc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR *pxDir = fdopendir(nProc);
            char sBuf[32];
            while (struct dirent *pxEntry = readdir(pxDir)) {
                if (pxEntry->d_name[0] < '1' || pxEntry->d_name[0] > '9')
                    continue;
                snprintf(sBuf, sizeof sBuf, "%.10s/comm", pxEntry->d_name);
                int nFd = openat(nProc, sBuf, O_RDONLY | O_CLOEXEC);
                if (nFd >= 0) {
                    if (read(nFd, sBuf, sizeof sBuf) < 0)
                        fprintf(stderr, "a process's name cannot be read\n");
                    close(nFd);
                }
            }
            closedir(pxDir);
        },
        nothing, pvWalk, pvFloor);
}

size_t heapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char **argv) {
    if (std::getenv("SL_SANDBOX_SCRATCH") == nullptr) {
        fprintf(stderr, "run me through scripts/sandbox.sh DIR daemon: I edit %s\n", paths::kConf);
        return 2;
    }
    size_t unRounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    std::string sError;
    if (!slhost::loadModule(SL_MODULE_PATH, &gxModule, &sError)) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    router::setStartValues(gxDb);
    slhost::services().pxDb = &gxDb;
    // As slhost does: the module's pipes get the commands' environment.
    help_useCommandEnvironment();

    printf(
        "| request, process table | module (median) | floor (median) | ratio [95 %% CI] | pairs | goal |\n"
        "|---|---|---|---|---|---|\n");
    fillProcessTable(100);
    benchInit(unRounds);
    benchWanUp("restarting WAN-up, 100 processes", unRounds, 1.05);
    fillProcessTable(1000);
    benchWanUp("restarting WAN-up, 1,000 processes", unRounds / 2, 0);

    // The walk: its cost per process, and against the floor of a walk.
    printf(
        "\n| processes in the PID namespace | the kill's walk (median) | one file a process (median) | ratio [95 %% "
        "CI] |\n"
        "|---|---|---|---|\n");
    const size_t kCounts[] = {2, 100, 500, 2000};
    double adWalk[4], adFloor[4];
    stats::Ratio xAt2000{};
    for (int i = 0; i < 4; ++i) {
        std::vector<double> vWalk, vFloor;
        walkPairs(kCounts[i] - 2, &vWalk, &vFloor);  // this program and the first process are two
        adWalk[i] = stats::median(vWalk);
        adFloor[i] = stats::median(vFloor);
        stats::Ratio x = stats::medianRatio(vWalk, vFloor);
        xAt2000 = x;
        printf("| %zu | %.0f µs | %.0f µs | %.3f [%.3f, %.3f] |\n", kCounts[i], adWalk[i] * 1e6, adFloor[i] * 1e6,
               x.dMedian, x.dLow, x.dHigh);
    }
    double dPerProcess = (adWalk[3] - adWalk[1]) / (2000 - 100);
    double dFloorPerProcess = (adFloor[3] - adFloor[1]) / (2000 - 100);
    bool bWalkMet = xAt2000.dMedian <= 1.25;
    gnMissed += !bWalkMet;
    printf(
        "\nthe walk per process: %.2f µs; one small file a process: %.2f µs; ratio at 2,000 processes %.3f "
        "(goal ≤ 1.25: %s)\n",
        dPerProcess * 1e6, dFloorPerProcess * 1e6, xAt2000.dMedian, bWalkMet ? "met" : "MISSED");

    fillProcessTable(100);
    printf(
        "\n| configuration file | restarting WAN-up, module (median) | ratio to the floor [95 %% CI] "
        "|\n|---|---|---|\n");
    for (size_t unSize : {size_t{1024}, size_t{100 * 1024}, size_t{10 * 1024 * 1024}}) {
        writeConf(unSize);
        std::vector<double> vModule, vFloor;
        wanUpPairs(unSize > 1024 * 1024 ? 8 : 30, &vModule, &vFloor);
        stats::Ratio x = stats::medianRatio(vModule, vFloor);
        printf("| %zu KiB | %.1f ms | %.3f [%.3f, %.3f] |\n", unSize / 1024, stats::median(vModule) * 1e3, x.dMedian,
               x.dLow, x.dHigh);
    }

    // 2,000 requests in a row: the heap stays flat (the host's record of
    // what was sent is taken after each request).
    writeConf(1024);
    for (int i = 0; i < 100; ++i)
        request(slhost::simpleRequest(slhost::RequestKind::Uninit));
    size_t unAfter100 = heapInUse();
    for (int i = 0; i < 1900; ++i)
        request(slhost::simpleRequest(slhost::RequestKind::Uninit));
    size_t unAfter2000 = heapInUse();
    bool bFlat = unAfter2000 <= unAfter100 + 4096;
    gnMissed += !bFlat;
    printf("\nheap in use after 100 UNINIT requests: %zu B; after 2,000: %zu B (%s)\n", unAfter100, unAfter2000,
           bFlat ? "flat" : "GROWS");
    fillProcessTable(0);
    if (gnMissed != 0)
        printf("\n%d goals missed\n", gnMissed);
    return gnMissed == 0 ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// Whole requests with the real framework library and the real shell tools
// on the real file, against the floor: the least any module could do for
// the same guarantees on an nftables router (the daemon's three chains
// exist and hold rules; no iptables, no conntrack), written from those
// guarantees and not from the module's command lines:
//   an edit     one sh -c of cp -p FILE TMP && sed -e SCRIPT FILE >TMP &&
//               sed -e SCRIPT FILE | cmp -s - TMP && mv -f TMP FILE (the
//               second run: BusyBox sed exits 0 when only its last write to
//               a full filesystem fails, so a floor without it would not
//               keep the whole-file-or-nothing guarantee);
//   INIT        the three edits, then the launch line;
//   MODIFY false  a signal to the known PID with a pidfd wait, one nft run
//               flushing the three chains, the pid file removed with
//               unlink;
//   WAN-up      the read-back pipe, one edit, the kill, flush and unlink as
//               above, the launch.
// Every spawn is posix_spawn of /bin/sh -c with the fixed PATH; the
// daemon's options are read with open/read. The daemon is a stand-in that
// forks, writes its pid file and stays; the PID namespace holds a router's
// process table of sleeping processes. The module and the floor alternate
// in rotated order (ABBA) over many rounds; the report gives the median
// ratio with its 95 % confidence interval and the processes each started
// (in a private PID namespace PIDs come in order: the difference of the
// last PID given before and after), and a ratio over its goal fails the
// run. Runs in the sandbox (mode daemon).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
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

#include "command_lines.h"
#include "config_db.h"
#include "dispatch.h"
#include "help_api.h"
#include "host_services.h"
#include "module_loader.h"
#include "router_values.h"
#include "slhost_lib.h"
#include "stats.h"
#include "test_paths.h"

namespace {

// The least any host could hand a command: the fixed search path alone.
char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char *gapcEnvironment[] = {kPath, nullptr};

using Clock = std::chrono::steady_clock;

slhost::LoadedModule gxModule;
slhost::ConfigDb gxDb;
slhost::HostServices gxHost;
std::vector<pid_t> gvSleepers;
int gnMissed = 0;
int gnChecked = 0;
int gnShown = 0;

// Every figure says whether it is checked against its goal here or only
// shown beside it, and counts as one or the other.
const char *mark(bool bChecked, bool bMet) {
    if (!bChecked) {
        ++gnShown;
        return "shown, not checked";
    }
    ++gnChecked;
    gnMissed += !bMet;
    return bMet ? "checked: met" : "checked: MISSED";
}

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

// The daemon's chains of an nftables router, each holding rules, made anew
// before every run (both sides flush them).
void fillChains() {
    static const char kRules[] =
        "nft -f - <<'NFT'\n"
        "table inet filter {\n"
        " chain miniupnpd { iifname \"wan0\" th dport 8080 ip daddr 192.168.1.20 accept; "
        "iifname \"wan0\" th dport 9000 ip daddr 192.168.1.20 accept; }\n"
        " chain prerouting_miniupnpd { iifname \"wan0\" tcp dport 40001 dnat ip to 192.168.1.20:8080; "
        "iifname \"wan0\" udp dport 40002 dnat ip to 192.168.1.20:9000; }\n"
        " chain postrouting_miniupnpd { ip saddr 192.168.1.20 masquerade; }\n"
        "}\nNFT\n";
    if (std::system(kRules) != 0)
        fprintf(stderr, "the chains cannot be made\n");
}

// The floor's flush: one nft run for the three chains.
void floorFlush() {
    floorCommand(
        "nft 'flush chain inet filter miniupnpd; flush chain inet filter prerouting_miniupnpd; flush chain inet "
        "filter postrouting_miniupnpd'");
}

// The floor's edit of one sed script (as the Parts write them).
void floorEdit(const std::string &sScript) {
    const std::string sFile = paths::kConf, sTemp = sFile + ".floor";
    floorCommand("cp -p " + sFile + " " + sTemp + " && sed -e '" + sScript + "' " + sFile + " >" + sTemp +
                 " && sed -e '" + sScript + "' " + sFile + " | cmp -s - " + sTemp + " && mv -f " + sTemp + " " + sFile);
}

// The floor's read of the daemon's options: the file with open/read.
void floorReadOptions() {
    int nFd = open(paths::kConf, O_RDONLY | O_CLOEXEC);
    char sBuf[4096];
    while (nFd >= 0 && read(nFd, sBuf, sizeof sBuf) > 0) {
    }
    if (nFd >= 0)
        close(nFd);
}

// The last PID given in this PID namespace.
long lastPid() {
    long n = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> n;
    return n;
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
    return slhost::Dispatcher(gxModule, gxHost).run(xRequest).nStatus;
}

// One side's timings and the processes each run started.
struct Side {
    std::vector<double> vSeconds;
    std::vector<double> vProcesses;
};

// On the emulated router the request rows are measured and shown against
// their goals, which are checked on the build machine: there the floor's
// last command is exec'd by BusyBox's sh, and a few rounds of an emulated
// CPU give intervals too wide to check against a goal.
bool gbRequestsChecked = true;

void report(const char *pcName, const Side &xModule, const Side &xFloor, double dGoal) {
    stats::Ratio x = stats::medianRatio(xModule.vSeconds, xFloor.vSeconds);
    std::string sGoal = dGoal <= 0 ? "- (" + std::string(mark(false, true)) + ")"
                                   : "≤ " + std::to_string(dGoal).substr(0, 4) + " (" +
                                         mark(gbRequestsChecked, x.dMedian <= dGoal) + ")";
    printf("| %s | %.0f µs | %.0f µs | %.3f [%.3f, %.3f] | %.0f / %.0f | %zu | %s |\n", pcName,
           stats::median(xModule.vSeconds) * 1e6, stats::median(xFloor.vSeconds) * 1e6, x.dMedian, x.dLow, x.dHigh,
           stats::median(xModule.vProcesses), stats::median(xFloor.vProcesses), x.unPairs, sGoal.c_str());
    fflush(stdout);
}

// A pair a round, the order rotated: module then floor, floor then module;
// fnBefore readies each run and fnAfter tidies after it, both untimed.
template <class A, class B, class C, class D>
void pairs(size_t unRounds, A fnModule, B fnFloor, C fnBefore, D fnAfter, Side *pxModule, Side *pxFloor) {
    for (size_t i = 0; i < unRounds; ++i) {
        for (int nHalf = 0; nHalf < 2; ++nHalf) {
            bool bModule = (i % 2 == 0) == (nHalf == 0);
            fnBefore();
            long nPid = lastPid();
            auto t0 = Clock::now();
            bModule ? fnModule(i) : fnFloor(i);
            auto t1 = Clock::now();
            Side *px = bModule ? pxModule : pxFloor;
            px->vSeconds.push_back(seconds(t0, t1));
            px->vProcesses.push_back(static_cast<double>(lastPid() - nPid));
            fnAfter();
        }
    }
}

void nothing() {}

// The Parts' three edits with the router's values.
const char *const kFloorScripts[] = {"s#^ext_ifname.*#ext_ifname=eth0#", "s#^listening_ip.*#listening_ip=br0#",
                                     "s#^allow 1024-65535.*#allow 1024-65535 192.168.1.0/24 1024-65535#"};
const char kFloorLaunch[] = "/usr/sbin/miniupnpd -f /usr/share/miniupnpd/miniupnpd.conf";

void benchInit(size_t unRounds) {
    writeConf(1024);
    clearDaemons();
    Side xModule, xFloor;
    pairs(
        unRounds,
        [](size_t) {
            if (request(slhost::simpleRequest(slhost::RequestKind::Init)) != 0)
                fprintf(stderr, "INIT failed\n");
        },
        [](size_t) {
            for (const char *pc : kFloorScripts)
                floorEdit(pc);
            floorCommand(kFloorLaunch);
        },
        nothing, clearDaemons,  // each INIT launched a daemon
        &xModule, &xFloor);
    report("INIT (3 edits, launch)", xModule, xFloor, 1.10);
}

// A running daemon and full chains before a stop.
void daemonAndChains() {
    fillChains();
    if (daemonPid() <= 0) {
        floorCommand(kFloorLaunch);
        for (int i = 0; i < 100 && daemonPid() <= 0; ++i)
            usleep(1000);
    }
}

// MODIFY false, module against floor, each stopping a live daemon whose
// chains hold rules.
void modifyFalsePairs(size_t unRounds, Side *pxModule, Side *pxFloor) {
    pairs(
        unRounds,
        [](size_t) {
            if (request(slhost::setRequest(paths::kEnable, "false")) != 0)
                fprintf(stderr, "MODIFY false failed\n");
        },
        [](size_t) {
            floorReadOptions();
            floorKill();
            floorFlush();
            std::remove(paths::kPidFile);
        },
        daemonAndChains, nothing, pxModule, pxFloor);
}

void benchModifyFalse(size_t unRounds) {
    writeConf(1024);
    Side xModule, xFloor;
    modifyFalsePairs(unRounds, &xModule, &xFloor);
    report("MODIFY false (kill, flush, pid file)", xModule, xFloor, 1.25);
}

// A backend without chains costs at most one process: iptables-nft shown
// again beside nft (the hidden names lead to one program, hidden once for
// each), none of its tables in this network namespace.
void benchIdleBackend(size_t unRounds) {
    const char *const kPath = "/usr/sbin/iptables-nft";
    int nShown = 0;
    while (nShown < 16 && umount(kPath) == 0)
        ++nShown;
    if (nShown == 0 || access(kPath, X_OK) != 0) {
        printf("\niptables-nft is not installed here: the cost of a backend without chains is not measured\n");
        return;
    }
    writeConf(1024);
    router::setStartValues(gxDb);
    Side xModule, xFloor;
    modifyFalsePairs(unRounds, &xModule, &xFloor);
    double dModule = stats::median(xModule.vProcesses), dFloor = stats::median(xFloor.vProcesses);
    printf(
        "\nMODIFY false with iptables-nft installed and none of its tables: %.0f processes, the floor's %.0f (goal: "
        "at most one more: %s)\n",
        dModule, dFloor, mark(true, dModule <= dFloor + 1));
    if (mount("/dev/null", kPath, nullptr, MS_BIND, nullptr) != 0)
        fprintf(stderr, "%s cannot be hidden again\n", kPath);
}

// The mappings of a router where a LAN client made many: N rules in the
// daemon's nat chain, each forwarding one UDP port to 127.0.0.1:9000, and
// one tracked flow of each, translated by a nat rule of the router's own
// output chain (this network namespace has only its loopback). Made anew
// before every stop, untimed.
void mappingsWithFlows(size_t unMappings) {
    std::string s = "nft -f - <<'NFT'\nflush chain inet filter prerouting_miniupnpd\n";
    for (size_t i = 0; i < unMappings; ++i)
        s += "add rule inet filter prerouting_miniupnpd udp dport " + std::to_string(20000 + i) +
             " dnat ip to 127.0.0.1:9000\n";
    s += "NFT\n";
    if (std::system(s.c_str()) != 0)
        fprintf(stderr, "the mappings cannot be made\n");
    int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (size_t i = 0; i < unMappings && nFd >= 0; ++i) {
        struct sockaddr_in x {};
        x.sin_family = AF_INET;
        x.sin_port = htons(static_cast<uint16_t>(20000 + i));
        x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)sendto(nFd, "ping", 4, 0, reinterpret_cast<struct sockaddr *>(&x), sizeof x);
    }
    if (nFd >= 0)
        close(nFd);
    if (daemonPid() <= 0) {
        floorCommand(kFloorLaunch);
        for (int i = 0; i < 100 && daemonPid() <= 0; ++i)
            usleep(1000);
    }
}

// MODIFY false with 1,000 mappings, each with a flow, against MODIFY false
// with one: the cost of ending a mapping's flows grows with no process.
void benchManyMappings(size_t unRounds) {
    writeConf(1024);
    router::setStartValues(gxDb);
    if (std::system("ip link set lo up && nft -f - <<'NFT'\ntable ip bench_nat {\n chain out { type nat hook output "
                    "priority -100; udp dport 20000-29999 dnat to 127.0.0.1:9000; }\n}\nNFT\n") != 0) {
        fprintf(stderr, "the router's nat chain cannot be made\n");
        (void)mark(true, false);
        return;
    }
    Side xMany, xOne;
    auto fnStop = [](size_t) {
        if (request(slhost::setRequest(paths::kEnable, "false")) != 0)
            fprintf(stderr, "MODIFY false failed\n");
    };
    // The pairs' order is rotated (many, one; one, many; ...): the k-th run
    // is the many's where k % 4 is 0 or 3, and what runs before it makes
    // what it stops.
    size_t unRun = 0;
    pairs(
        unRounds, fnStop, fnStop,
        [&unRun] {
            mappingsWithFlows(unRun % 4 == 0 || unRun % 4 == 3 ? 1000 : 1);
            ++unRun;
        },
        nothing, &xMany, &xOne);
    if (std::system("nft delete table ip bench_nat") != 0)
        fprintf(stderr, "the router's nat chain cannot be removed\n");
    stats::Ratio x = stats::medianRatio(xMany.vSeconds, xOne.vSeconds);
    // Checked on the build machine; on the emulated router shown, as the
    // other request rows are.
    printf(
        "\nMODIFY false with 1,000 mappings, each with a flow: %.0f µs, with one: %.0f µs, ratio %.3f [%.3f, %.3f], "
        "processes %.0f / %.0f (goal: at most 2.0: %s)\n",
        stats::median(xMany.vSeconds) * 1e6, stats::median(xOne.vSeconds) * 1e6, x.dMedian, x.dLow, x.dHigh,
        stats::median(xMany.vProcesses), stats::median(xOne.vProcesses), mark(gbRequestsChecked, x.dMedian <= 2.0));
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
void wanUpPairs(size_t unRounds, Side *pxModule, Side *pxFloor) {
    router::setStartValues(gxDb);  // the switch on again after MODIFY false
    clearDaemons();
    std::string sNext;
    auto fnBefore = [&sNext] {
        daemonAndChains();
        sNext = fileExtIfName() == "eth1" ? "eth0" : "eth1";
    };
    pairs(
        unRounds,
        [&sNext](size_t) {
            if (request(wanUpTo(sNext)) != 0)
                fprintf(stderr, "WAN-up failed\n");
        },
        [&sNext](size_t) {
            floorCommand(commands::kReadBack, true);
            floorEdit("s#^ext_ifname.*#ext_ifname=" + sNext + "#");
            floorReadOptions();
            floorKill();
            floorFlush();
            std::remove(paths::kPidFile);
            floorCommand(kFloorLaunch);
        },
        fnBefore, nothing, pxModule, pxFloor);
    clearDaemons();
}

void benchWanUp(const char *pcName, size_t unRounds, double dGoal) {
    writeConf(1024);
    Side xModule, xFloor;
    wanUpPairs(unRounds, &xModule, &xFloor);
    report(pcName, xModule, xFloor, dGoal);
}

// The kill's walk of /proc when no process has the name, against the least
// a walk could do: one small file of each process read.
void walkPairs(size_t unProcesses, Side *pxWalk, Side *pxFloor) {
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
        nothing, nothing, pxWalk, pxFloor);
}

size_t heapInUse() {
    return mallinfo2().uordblks;
}

// What a run measures: on this machine, or on the emulated router (a
// process table of a few dozen, a smaller walk, files and heap run).
struct Plan {
    size_t unTable;              // the process table of the request rows
    bool bThousand;              // the WAN-up row with 1,000 processes
    size_t aunWalk[4];           // processes of the walk's rows
    std::vector<size_t> vFiles;  // sizes of the file's growth rows
    int nHeapFirst, nHeapLast;   // requests before the heap's two readings
    bool bRequestsChecked;       // the request rows fail the run (see report)
};
const Plan kMachine = {100, true, {2, 100, 500, 2000}, {1024, 100 * 1024, 10 * 1024 * 1024}, 100, 2000, true};
const Plan kRouter = {30, false, {2, 30, 100, 400}, {1024, 100 * 1024}, 20, 220, false};

}  // namespace

// Usage: bench_real [--router] [--module PATH] [ROUNDS]
int main(int argc, char **argv) {
    if (std::getenv("SL_SANDBOX_SCRATCH") == nullptr) {
        fprintf(stderr, "run me through scripts/sandbox.sh DIR daemon: I edit %s\n", paths::kConf);
        return 2;
    }
    const Plan *pxPlan = &kMachine;
    const char *pcModule = SL_MODULE_PATH;
    size_t unRounds = 200;
    for (int i = 1; i < argc; ++i) {
        std::string sArg = argv[i];
        if (sArg == "--router")
            pxPlan = &kRouter;
        else if (sArg == "--module" && i + 1 < argc)
            pcModule = argv[++i];
        else
            unRounds = std::strtoul(argv[i], nullptr, 10);
    }
    const Plan &xPlan = *pxPlan;
    gbRequestsChecked = xPlan.bRequestsChecked;
    std::string sError;
    if (!slhost::loadModule(pcModule, &gxModule, &sError)) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    router::setStartValues(gxDb);
    gxHost.pxDb = &gxDb;
    // As slhost does: the module's pipes get the commands' environment.
    help_useCommandEnvironment();

    // An nftables router: the tools of the other backends and of
    // connection tracking are not there (in this mount namespace).
    for (const char *pcTool :
         {"iptables", "iptables-nft", "iptables-legacy", "ip6tables", "ip6tables-nft", "ip6tables-legacy", "conntrack"})
        for (const char *pcFolder : {"/usr/sbin/", "/sbin/"}) {
            std::string sPath = std::string(pcFolder) + pcTool;
            if (access(sPath.c_str(), F_OK) == 0 && mount("/dev/null", sPath.c_str(), nullptr, MS_BIND, nullptr) != 0)
                fprintf(stderr, "%s cannot be hidden\n", sPath.c_str());
        }

    printf(
        "| request, process table | module (median) | floor (median) | ratio [95 %% CI] | processes, module / floor "
        "| pairs | goal |\n|---|---|---|---|---|---|---|\n");
    fillProcessTable(xPlan.unTable);
    benchInit(unRounds);
    benchModifyFalse(unRounds);
    const std::string sWanUp = "restarting WAN-up, " + std::to_string(xPlan.unTable) + " processes";
    benchWanUp(sWanUp.c_str(), unRounds, 1.15);
    if (xPlan.bThousand) {
        fillProcessTable(1000);
        benchWanUp("restarting WAN-up, 1,000 processes", unRounds / 2, 1.25);
    }
    fillProcessTable(xPlan.unTable);
    benchIdleBackend(unRounds / 4);
    benchManyMappings(unRounds / 4);

    // The walk: its cost per process, and against the floor of a walk.
    printf(
        "\n| processes in the PID namespace | the kill's walk (median) | one file a process (median) | ratio [95 %% "
        "CI] | goal |\n"
        "|---|---|---|---|---|\n");
    const size_t *const kCounts = xPlan.aunWalk;
    double adWalk[4], adFloor[4];
    stats::Ratio xAtMost{};
    for (int i = 0; i < 4; ++i) {
        Side xWalk, xFloor;
        walkPairs(kCounts[i] - 2, &xWalk, &xFloor);  // this program and the first process are two
        const std::vector<double> &vWalk = xWalk.vSeconds, &vFloor = xFloor.vSeconds;
        adWalk[i] = stats::median(vWalk);
        adFloor[i] = stats::median(vFloor);
        stats::Ratio x = stats::medianRatio(vWalk, vFloor);
        xAtMost = x;
        // From the second row on, each row is checked; with 2 the kill's
        // fixed cost (its directory buffer, its wait) is most of it.
        printf("| %zu | %.0f µs | %.0f µs | %.3f [%.3f, %.3f] | %s (%s) |\n", kCounts[i], adWalk[i] * 1e6,
               adFloor[i] * 1e6, x.dMedian, x.dLow, x.dHigh, i == 0 ? "-" : "≤ 1.25", mark(i != 0, x.dMedian <= 1.25));
    }
    const double dSpan = static_cast<double>(kCounts[3] - kCounts[1]);
    double dPerProcess = (adWalk[3] - adWalk[1]) / dSpan;
    double dFloorPerProcess = (adFloor[3] - adFloor[1]) / dSpan;
    // Per process, as a ratio to the least a walk by name could do (one
    // small file of each process read), never as an absolute time.
    double dPerProcessRatio = dFloorPerProcess > 0 ? dPerProcess / dFloorPerProcess : 0;
    const char *pcPerProcess = mark(true, dPerProcessRatio <= 1.25);
    const char *pcAtMost = mark(true, xAtMost.dMedian <= 1.25);
    printf(
        "\nthe walk per process: %.2f µs; one small file a process: %.2f µs; ratio %.3f (goal ≤ 1.25: %s); ratio "
        "at %zu processes %.3f (goal ≤ 1.25: %s)\n",
        dPerProcess * 1e6, dFloorPerProcess * 1e6, dPerProcessRatio, pcPerProcess, kCounts[3], xAtMost.dMedian,
        pcAtMost);

    fillProcessTable(xPlan.unTable);
    printf(
        "\n| configuration file | restarting WAN-up, module (median) | ratio to the floor [95 %% CI] "
        "| goal |\n|---|---|---|---|\n");
    // The module reads the whole file once more than the floor (its
    // options) and the read-back reads it too: the ratio stays near 1 as
    // the file grows.
    for (size_t unSize : xPlan.vFiles) {
        writeConf(unSize);
        Side xModule, xFloor;
        wanUpPairs(unSize > 1024 * 1024 ? 8 : 30, &xModule, &xFloor);
        stats::Ratio x = stats::medianRatio(xModule.vSeconds, xFloor.vSeconds);
        printf("| %zu KiB | %.1f ms | %.3f [%.3f, %.3f] | ≤ 1.25 (%s) |\n", unSize / 1024,
               stats::median(xModule.vSeconds) * 1e3, x.dMedian, x.dLow, x.dHigh,
               mark(gbRequestsChecked, x.dMedian <= 1.25));
    }

    // Many requests in a row: the heap stays flat (the host's record of
    // what was sent is taken after each request).
    writeConf(1024);
    for (int i = 0; i < xPlan.nHeapFirst; ++i)
        request(slhost::simpleRequest(slhost::RequestKind::Uninit));
    size_t unFirst = heapInUse();
    for (int i = xPlan.nHeapFirst; i < xPlan.nHeapLast; ++i)
        request(slhost::simpleRequest(slhost::RequestKind::Uninit));
    size_t unLast = heapInUse();
    bool bFlat = unLast <= unFirst + 4096;
    printf("\nheap in use after %d UNINIT requests: %zu B; after %d: %zu B (%s: %s)\n", xPlan.nHeapFirst, unFirst,
           xPlan.nHeapLast, unLast, bFlat ? "flat" : "GROWS", mark(true, bFlat));
    fillProcessTable(0);
    printf("\nfigures: %d checked, %d of them missed; %d shown, not checked%s\n", gnChecked, gnMissed, gnShown,
           gbRequestsChecked ? "" : " (the request rows' goals are checked on the build machine)");
    return gnMissed == 0 ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// slhost: loads a service module and drives it the way the router's
// service manager does, one request at a time, with one call table.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config_db.h"
#include "dispatch.h"
#include "host_services.h"
#include "module_loader.h"
#include "output.h"
#include "requests.h"
#include "sandbox.h"
#include "sl_version.h"
#include "slhost_lib.h"
#include "supervisor.h"

namespace {

using slhost::kAllZero;
using slhost::kBadUse;
using slhost::kHostFailed;
using slhost::kModuleEnded;
using slhost::kNotZero;

const char kUsage[] =
    "usage: slhost info MODULE\n"
    "       slhost [OPTION...] MODULE [OPTION...] [--] REQUEST...\n"
    "       slhost [OPTION...] --script FILE MODULE\n"
    "\n"
    "MODULE is a path; a name without a slash is taken from the current folder.\n"
    "\n"
    "options:\n"
    "  --db FILE             the configuration database (Path.Param = value lines)\n"
    "  --log-setting N       what the host answers for the module's log setting: the tens\n"
    "                        are the level, the units the sinks (72: DEBUG on the console)\n"
    "  --script FILE         the requests, one a line, '#' comments; - for standard input\n"
    "  --trace               every call the module makes into the host, one line each\n"
    "  --json                the calls and the results as JSON objects, one a line\n"
    "  --command-timeout S   seconds a command may run before it is killed (default 30)\n"
    "  --request-timeout S   seconds a request may take before the module and its\n"
    "                        commands are ended (default 120)\n"
    "  --system              this machine is the router: requests act on it, and a kill\n"
    "                        by name may hit every process of the name\n"
    "  --sandbox DIR         run in private mount, PID and network namespaces (loopback\n"
    "                        only) with a private /run and /tmp and DIR replaced by a\n"
    "                        scratch copy of itself, 64 MiB at most (repeatable); the\n"
    "                        rest read-only but the database's folder\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "\n"
    "requests: init | uninit | get [PATH...] | set PATH=VALUE\n"
    "          | notify wan-up addrtype=T conn_ifname=IF\n"
    "          | notify lan-modify old_ipaddr=A new_ipaddr=A old_subnetmask=M new_subnetmask=M\n"
    "          | notify ID [name=value]...\n"
    "\n"
    "With --json, standard output holds JSON objects only, one a line, each with\n"
    "\"schema\":" SL_JSON_SCHEMA
    " first; what the module and its commands print goes to standard\n"
    "error. The module runs in a process of its own: if it crashes, one line names\n"
    "the signal and the request after the trace of what it did up to then.\n"
    "\n"
    "As root in this machine's own namespaces, slhost serves a module no request\n"
    "without --sandbox DIR (private namespaces) or --system (this machine is the\n"
    "router); info is served.\n"
    "\n"
    "exit status: 0  every request gave nStatus 0\n"
    "             1  a request gave another nStatus, the module left lists allocated,\n"
    "                or it left processes in its process group\n"
    "             2  bad use, or the module was refused\n"
    "             3  the host failed (the database could not be read or written)\n"
    "             4  the module crashed, or a request was ended at its bound\n"
    "             128+N  slhost was ended by signal N (the module and its commands too)\n"
    "The summary counts only the requests that ran.\n";

struct Options {
    std::string sDb;
    uint32_t unLogSetting = 0;
    std::string sScript;
    bool bTrace = false;
    bool bJson = false;
    bool bSystem = false;
    uint32_t unTimeoutMs = SCAPI_SPAWN_TIMEOUT_DEFAULT_MS;
    uint32_t unRequestTimeoutS = slhost::kDefaultRequestTimeoutS;
    std::vector<std::string> vSandbox;
    std::string sModuleFile;  // in a sandbox: the module by a descriptor taken before
};

int badUse(const std::string &sWhy) {
    fprintf(stderr, "slhost: %s\nTry 'slhost --help'\n", slhost::escaped(sWhy).c_str());
    return kBadUse;
}

// One line for a module the loader refused, or a host failure.
int failed(int nStatus, const std::string &sWhy) {
    fprintf(stderr, "slhost: %s\n", slhost::escaped(sWhy).c_str());
    return nStatus;
}

// True as root in this machine's own namespaces: its initial PID
// namespace, or the network namespace of its PID 1 (seen where /proc shows
// the machine's processes). Requests there would act on the machine's own
// files, firewall and daemons.
bool rootOfTheMachine() {
    if (geteuid() != 0)
        return false;
    struct stat xPid {
    }, xOwnNet{}, xFirstNet{}, xFirstPid{};
    constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;  // PROC_PID_INIT_INO
    if (stat("/proc/self/ns/pid", &xPid) == 0 && xPid.st_ino == kInitialPidNamespace)
        return true;
    return stat("/proc/1/ns/pid", &xFirstPid) == 0 && xFirstPid.st_ino == kInitialPidNamespace &&
           stat("/proc/self/ns/net", &xOwnNet) == 0 && stat("/proc/1/ns/net", &xFirstNet) == 0 &&
           xOwnNet.st_ino == xFirstNet.st_ino && xOwnNet.st_dev == xFirstNet.st_dev;
}

bool number(const char *pc, uint32_t *pun) {
    char *pcEnd = nullptr;
    errno = 0;
    unsigned long ul = std::strtoul(pc, &pcEnd, 10);
    if (*pc == '\0' || *pcEnd != '\0' || errno != 0 || ul > 0xFFFFFFFFul || *pc == '-')
        return false;
    *pun = static_cast<uint32_t>(ul);
    return true;
}

enum {
    kOptDb = 1000,
    kOptLog,
    kOptScript,
    kOptTrace,
    kOptJson,
    kOptTimeout,
    kOptRequestTimeout,
    kOptSystem,
    kOptSandbox
};

const struct option kLongOptions[] = {
    {"db", required_argument, nullptr, kOptDb},
    {"log-setting", required_argument, nullptr, kOptLog},
    {"script", required_argument, nullptr, kOptScript},
    {"trace", no_argument, nullptr, kOptTrace},
    {"json", no_argument, nullptr, kOptJson},
    {"command-timeout", required_argument, nullptr, kOptTimeout},
    {"request-timeout", required_argument, nullptr, kOptRequestTimeout},
    {"system", no_argument, nullptr, kOptSystem},
    {"sandbox", required_argument, nullptr, kOptSandbox},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Reads options from argv[optind] on, up to the first word that is none
// (or "--"). -1 to go on, else the exit status.
int readOptions(int argc, char **argv, Options *pxOptions) {
    opterr = 0;
    for (;;) {
        int nOpt = getopt_long(argc, argv, "+:hV", kLongOptions, nullptr);
        if (nOpt == -1)
            return -1;
        switch (nOpt) {
            case 'h':
                fputs(kUsage, stdout);
                return kAllZero;
            case 'V':
                printf("slhost %s\n", SL_VERSION);
                return kAllZero;
            case kOptDb:
                pxOptions->sDb = optarg;
                break;
            case kOptLog:
                if (!number(optarg, &pxOptions->unLogSetting))
                    return badUse("--log-setting needs a number, such as 72");
                break;
            case kOptScript:
                pxOptions->sScript = optarg;
                break;
            case kOptTrace:
                pxOptions->bTrace = true;
                break;
            case kOptJson:
                pxOptions->bJson = pxOptions->bTrace = true;
                break;
            case kOptTimeout: {
                uint32_t un = 0;
                if (!number(optarg, &un) || un == 0 || un > 24 * 3600)
                    return badUse("--command-timeout needs seconds, from 1 to 86400");
                pxOptions->unTimeoutMs = un * 1000;
                break;
            }
            case kOptRequestTimeout:
                if (!number(optarg, &pxOptions->unRequestTimeoutS) || pxOptions->unRequestTimeoutS == 0 ||
                    pxOptions->unRequestTimeoutS > 24 * 3600)
                    return badUse("--request-timeout needs seconds, from 1 to 86400");
                break;
            case kOptSystem:
                pxOptions->bSystem = true;
                break;
            case kOptSandbox:
                pxOptions->vSandbox.push_back(optarg);
                break;
            case ':':
                return badUse(std::string(argv[optind - 1]) + " needs a value");
            default:
                return badUse(std::string("unknown option ") + argv[optind - 1]);
        }
    }
}

int info(const std::string &sModule) {
    slhost::LoadedModule xModule;
    std::string sError;
    if (!slhost::loadModule(sModule, &xModule, &sError))
        return failed(kBadUse, sError);
    using slhost::escaped;
    const SlDescriptor &x = *xModule.pxDescriptor;
    printf("module: %s\n", escaped(x.pxSlName).c_str());
    printf("words: [4]=%u [8]=%u [28]=%u [32]=%u [36]=%u [40]=%u [52]=%u\n", x.unWord1, x.unWord2, x.aunWords7To10[0],
           x.aunWords7To10[1], x.aunWords7To10[2], x.aunWords7To10[3], x.unWord13);
    printf("supported (%u):\n", x.unSupportedCount);
    for (uint32_t i = 0; i < x.unSupportedCount; ++i)
        printf("  %s\n", escaped(x.pxSupported[i]).c_str());
    printf("depends: %u\n", x.unDependsCount);
    printf("notify (%u):", x.unNotifyCount);
    for (uint32_t i = 0; i < x.unNotifyCount; ++i)
        printf(" %u", x.pxNotify[i]);
    printf("\nentry: %s_handler\n", escaped(x.pxSlName).c_str());
    return kAllZero;
}

// A script: one request a line. Errors name the file and the line.
bool readScript(const std::string &sFile, std::vector<slhost::Request> *pvRequests, std::string *psError) {
    std::ifstream xFile;
    if (sFile != "-") {
        xFile.open(sFile);
        if (!xFile) {
            *psError = sFile + ": cannot be read: " + strerror(errno);
            return false;
        }
    }
    std::istream &xIn = sFile == "-" ? std::cin : xFile;
    std::string sLine;
    for (int nLine = 1; std::getline(xIn, sLine); ++nLine) {
        std::vector<std::string> vWords;
        std::vector<slhost::Request> vLine;
        std::string sWhy;
        if (!slhost::splitScriptLine(sLine, &vWords, &sWhy) ||
            (!vWords.empty() && !slhost::parseRequests(vWords, &vLine, &sWhy))) {
            *psError = sFile + ":" + std::to_string(nLine) + ": " + sWhy;
            return false;
        }
        if (vLine.size() > 1) {
            *psError = sFile + ":" + std::to_string(nLine) + ": one request a line (this one holds " +
                       std::to_string(vLine.size()) + ")";
            return false;
        }
        pvRequests->insert(pvRequests->end(), vLine.begin(), vLine.end());
    }
    if (pvRequests->empty()) {
        *psError = sFile + ": no request given";
        return false;
    }
    return true;
}

void collectLeak(const char *pcFile, uint32_t unLine, uint32_t unSize, void *pv) {
    static_cast<std::vector<std::string> *>(pv)->push_back(std::to_string(unSize) + " bytes from " + pcFile + ":" +
                                                           std::to_string(unLine));
}

// Loads the module and runs the requests, in the module's own process,
// telling slhost which request it serves and what it ran.
int serve(const std::string &sModule, const Options &xOptions, const std::vector<slhost::Request> &vRequests,
          slhost::ConfigDb &xDb, slhost::Output &xOut, slhost::Reporter &xReporter) {
    slhost::LoadedModule xModule;
    std::string sError;
    if (!slhost::loadModule(sModule, &xModule, &sError, xOptions.sModuleFile))
        return failed(kBadUse, sError);

    // The module's own pipes run with what its commands run with.
    help_useCommandEnvironment();
    scapi_setSpawnTimeout(xOptions.unTimeoutMs);
    scapi_setKillScope(xOptions.bSystem ? HELP_KILL_SYSTEM : HELP_KILL_GUARDED);
    slhost::HostServices xHost;
    xHost.pxDb = &xDb;
    xHost.unLogSetting = xOptions.unLogSetting;
    xHost.fnCommand = [&xReporter](const std::string &sCmd) { xReporter.ran(sCmd); };
    slhost::watchCommands(xHost);
    if (xOptions.bTrace) {
        slhost::startTracing(xHost);
        xHost.fnLive = [&xOut](const slhost::TraceEvent &x) { xOut.event(x); };
    }
    slhost::Dispatcher xDispatcher(xModule, xHost);
    std::vector<std::string> vFailed;
    bool bHostFailed = false, bLeft = false;
    size_t unRan = 0;
    for (size_t i = 0; i < vRequests.size(); ++i) {
        const slhost::Request &xRequest = vRequests[i];
        xOut.request(xRequest);
        xReporter.started(i);
        slhost::RequestResult xResult = xDispatcher.run(xRequest);
        xReporter.finished(i);
        xOut.result(xRequest, xResult);
        // What the module started and left behind in its own process group
        // (a daemon leaves it for a session of its own).
        if (std::vector<std::string> vLeft = slhost::groupMembers(getpgrp()); !vLeft.empty()) {
            for (const std::string &sLeft : vLeft)
                kill(static_cast<pid_t>(std::stol(sLeft)), SIGKILL);
            xOut.leftovers(xRequest, vLeft);
            bLeft = true;
        }
        if (xResult.bHostFailed) {
            bHostFailed = true;  // the transcript says why
            break;
        }
        ++unRan;
        if (xResult.nStatus != 0)
            vFailed.push_back(xRequest.sText + " (" + std::to_string(xResult.nStatus) + ")");
    }
    std::vector<std::string> vLeaks;
    help_liveBlocks(collectLeak, &vLeaks);
    if (help_badReleases() != 0)
        vLeaks.push_back(std::to_string(help_badReleases()) + " releases of blocks that were not live");
    xOut.summary(unRan, vFailed, vLeaks);
    if (bHostFailed)
        return kHostFailed;
    return (vFailed.empty() && vLeaks.empty() && !bLeft) ? kAllZero : kNotZero;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(kUsage, stderr);
        return kBadUse;
    }
    if (std::string(argv[1]) == "help") {
        fputs(kUsage, stdout);
        return kAllZero;
    }
    Options xOptions;
    optind = 1;
    if (int nExit = readOptions(argc, argv, &xOptions); nExit != -1)
        return nExit;
    if (optind < argc && std::string(argv[optind]) == "--")
        ++optind;
    if (optind >= argc)
        return badUse("no module given");
    std::string sModule = argv[optind++];
    if (sModule == "info") {
        if (argc - optind != 1)
            return badUse("info takes one module");
        std::string sInfo = argv[optind];
        slhost::Output xCrash(stdout, false, false);
        slhost::Watch xWatch;
        xWatch.pxOut = &xCrash;
        return slhost::supervise([&sInfo](slhost::Reporter &) { return info(sInfo); }, xWatch);
    }
    if (optind < argc && std::string(argv[optind]) != "--")
        if (int nExit = readOptions(argc, argv, &xOptions); nExit != -1)
            return nExit;
    if (optind < argc && std::string(argv[optind]) == "--")
        ++optind;

    std::vector<std::string> vWords(argv + optind, argv + argc);
    std::string sError;
    std::vector<slhost::Request> vRequests;
    if (!xOptions.sScript.empty()) {
        if (!vWords.empty())
            return badUse("requests come from the script or the command line, not both");
        if (!readScript(xOptions.sScript, &vRequests, &sError))
            return badUse(sError);
    } else if (!slhost::parseRequests(vWords, &vRequests, &sError)) {
        return badUse(sError);
    }

    if (!xOptions.bSystem && xOptions.vSandbox.empty() && rootOfTheMachine())
        return failed(kBadUse,
                      "refused to serve the module as root in this machine's own namespaces: give --sandbox DIR to "
                      "run it in private ones, or --system if this machine is the router");

    slhost::ConfigDb xDb;
    if (!xOptions.sDb.empty() && !xDb.load(xOptions.sDb, &sError))
        return std::ifstream(xOptions.sDb) ? badUse(sError) : failed(kHostFailed, sError);

    if (!xOptions.vSandbox.empty()) {
        // The module by a descriptor: its path may lie where the sandbox's
        // private /tmp or /run hides it.
        if (int nFd = open(slhost::modulePath(sModule).c_str(), O_RDONLY | O_CLOEXEC); nFd >= 0)
            xOptions.sModuleFile = "/proc/self/fd/" + std::to_string(nFd);
        int nExit = kBadUse;
        if (!slhost::enterSandbox(xOptions.vSandbox, xOptions.sDb, &nExit, &sError))
            return sError.empty() ? nExit : failed(kBadUse, sError);
    }

    // With --json, standard output is the stream's alone: the process's
    // own standard output (the module's prints, its commands, the lists it
    // prints) goes to standard error.
    FILE *pxOut = stdout;
    if (xOptions.bJson) {
        fflush(stdout);
        int nStream = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (nStream < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || (pxOut = fdopen(nStream, "w")) == nullptr)
            return failed(kHostFailed, std::string("the JSON stream cannot be set up: ") + strerror(errno));
    }
    slhost::Output xOut(pxOut, xOptions.bJson, xOptions.bTrace);
    slhost::Watch xWatch;
    xWatch.unRequestTimeoutS = xOptions.unRequestTimeoutS;
    xWatch.pvRequests = &vRequests;
    xWatch.pxOut = &xOut;
    return slhost::supervise(
        [&](slhost::Reporter &xReporter) { return serve(sModule, xOptions, vRequests, xDb, xOut, xReporter); }, xWatch);
}

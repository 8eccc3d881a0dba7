// SPDX-License-Identifier: MIT
// slhost: loads a service module and drives it the way the router's
// service manager does, one request at a time, with one call table.
#include <getopt.h>

#include <cerrno>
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

namespace {

constexpr int kAllZero = 0;
constexpr int kNotZero = 1;
constexpr int kBadUse = 2;
constexpr uint16_t kModuleId = 1;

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
    "  --system              this machine is the router: a kill by name may hit every\n"
    "                        process of the name (refused as root otherwise)\n"
    "  --sandbox DIR         run in private mount and PID namespaces with a private /run\n"
    "                        and DIR replaced by a scratch copy of itself (repeatable)\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "\n"
    "requests: init | uninit | get [PATH...] | set PATH=VALUE\n"
    "          | notify wan-up addrtype=T conn_ifname=IF\n"
    "          | notify lan-modify old_ipaddr=A new_ipaddr=A old_subnetmask=M new_subnetmask=M\n"
    "          | notify ID [name=value]...\n"
    "\n"
    "exit status: 0 when every request gave nStatus 0, 1 when one did not (or the\n"
    "module left lists allocated), 2 for bad use.\n";

struct Options {
    std::string sDb;
    uint32_t unLogSetting = 0;
    std::string sScript;
    bool bTrace = false;
    bool bJson = false;
    bool bSystem = false;
    uint32_t unTimeoutMs = 30 * 1000;
    std::vector<std::string> vSandbox;
};

int badUse(const std::string &sWhy) {
    fprintf(stderr, "slhost: %s\n", slhost::escaped(sWhy).c_str());
    return kBadUse;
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

enum { kOptDb = 1000, kOptLog, kOptScript, kOptTrace, kOptJson, kOptTimeout, kOptSystem, kOptSandbox };

const struct option kLongOptions[] = {
    {"db", required_argument, nullptr, kOptDb},
    {"log-setting", required_argument, nullptr, kOptLog},
    {"script", required_argument, nullptr, kOptScript},
    {"trace", no_argument, nullptr, kOptTrace},
    {"json", no_argument, nullptr, kOptJson},
    {"command-timeout", required_argument, nullptr, kOptTimeout},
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
        return badUse(sError);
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

bool readScript(const std::string &sFile, std::vector<std::string> *pvWords, std::string *psError) {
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
        std::string sWhy;
        if (!slhost::splitScriptLine(sLine, &vWords, &sWhy)) {
            *psError = sFile + ":" + std::to_string(nLine) + ": " + sWhy;
            return false;
        }
        pvWords->insert(pvWords->end(), vWords.begin(), vWords.end());
    }
    return true;
}

void collectLeak(const char *pcFile, uint32_t unLine, uint32_t unSize, void *pv) {
    static_cast<std::vector<std::string> *>(pv)->push_back(std::to_string(unSize) + " bytes from " + pcFile + ":" +
                                                           std::to_string(unLine));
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
        return info(argv[optind]);
    }
    if (optind < argc && std::string(argv[optind]) != "--")
        if (int nExit = readOptions(argc, argv, &xOptions); nExit != -1)
            return nExit;
    if (optind < argc && std::string(argv[optind]) == "--")
        ++optind;

    std::vector<std::string> vWords(argv + optind, argv + argc);
    std::string sError;
    if (!xOptions.sScript.empty()) {
        if (!vWords.empty())
            return badUse("requests come from the script or the command line, not both");
        if (!readScript(xOptions.sScript, &vWords, &sError))
            return badUse(sError);
    }
    std::vector<slhost::Request> vRequests;
    if (!slhost::parseRequests(vWords, &vRequests, &sError))
        return badUse(sError);

    slhost::ConfigDb xDb;
    if (!xOptions.sDb.empty() && !xDb.load(xOptions.sDb, &sError))
        return badUse(sError);

    if (!xOptions.vSandbox.empty()) {
        int nExit = kBadUse;
        if (!slhost::enterSandbox(xOptions.vSandbox, &nExit, &sError))
            return sError.empty() ? nExit : badUse(sError);
    }

    slhost::LoadedModule xModule;
    if (!slhost::loadModule(sModule, &xModule, &sError))
        return badUse(sError);

    // The module's own pipes run with what its commands run with.
    help_useCommandEnvironment();
    scapi_setSpawnTimeout(xOptions.unTimeoutMs);
    scapi_setKillScope(xOptions.bSystem ? HELP_KILL_SYSTEM : HELP_KILL_GUARDED);
    slhost::services().pxDb = &xDb;
    slhost::services().unLogSetting = xOptions.unLogSetting;
    if (xOptions.bTrace)
        slhost::startTracing();
    slhost::Output xOut(stdout, xOptions.bJson, xOptions.bTrace);
    slhost::Dispatcher xDispatcher(xModule, xDb, kModuleId);
    std::vector<std::string> vFailed;
    bool bHostFailed = false;
    for (const slhost::Request &xRequest : vRequests) {
        xOut.request(xRequest);
        slhost::RequestResult xResult = xDispatcher.run(xRequest);
        xOut.result(xRequest, xResult);
        if (xResult.bHostFailed) {
            bHostFailed = true;
            vFailed.push_back(xRequest.sText + " (host: " + xResult.sError + ")");
            break;
        }
        if (xResult.nStatus != 0)
            vFailed.push_back(xRequest.sText + " (" + std::to_string(xResult.nStatus) + ")");
    }
    std::vector<std::string> vLeaks;
    help_liveBlocks(collectLeak, &vLeaks);
    if (help_badReleases() != 0)
        vLeaks.push_back(std::to_string(help_badReleases()) + " releases of blocks that were not live");
    xOut.summary(vRequests.size(), vFailed, vLeaks);
    return (vFailed.empty() && vLeaks.empty() && !bHostFailed) ? kAllZero : kNotZero;
}

// SPDX-License-Identifier: MIT
// The whole stack a request takes (module, host and C library), measured:
// each request runs on a thread whose stack was painted with a pattern, and
// the deepest byte no longer holding it is the request's depth. The heap is
// counted the same way, through the C library's allocator: what the
// module's lists, popen and the kill's /proc walk take at most at once.
// Runs in the sandbox with a stand-in daemon that stays (mode daemon), so
// that every stop kills a live process, with every log line written to
// both sinks (the deepest path), as the router's 32-bit build; each request
// once with every step succeeding and once with every command failing
// (its runner's ERROR line logged under the command line's buffer). On
// 32-bit MIPS the budget is checked: 8 KiB, with at least 1.5 KiB to spare.
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config_db.h"
#include "dispatch.h"
#include "host_services.h"
#include "module_loader.h"
#include "router_values.h"
#include "slhost_lib.h"
#include "test_paths.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

constexpr size_t kStackSize = 512 * 1024;  // above every PTHREAD_STACK_MIN
constexpr unsigned char kPaint = 0xA5;
constexpr size_t kBudget = 8 * 1024;
constexpr size_t kSpare = 1536;

size_t gunHeapNow = 0;
size_t gunHeapPeak = 0;
bool gbCounting = false;

void counted(void *pv, bool bTaken) {
    if (pv == nullptr || !gbCounting)
        return;
    size_t un = malloc_usable_size(pv);
    if (bTaken) {
        gunHeapNow += un;
        gunHeapPeak = gunHeapNow > gunHeapPeak ? gunHeapNow : gunHeapPeak;
    } else {
        gunHeapNow = un <= gunHeapNow ? gunHeapNow - un : 0;
    }
}

}  // namespace

// The C library's allocator, counted while a request runs.
extern "C" void *malloc(size_t un) {
    void *pv = __libc_malloc(un);
    counted(pv, true);
    return pv;
}
extern "C" void *calloc(size_t unCount, size_t un) {
    void *pv = __libc_calloc(unCount, un);
    counted(pv, true);
    return pv;
}
extern "C" void *realloc(void *pvOld, size_t un) {
    counted(pvOld, false);
    void *pv = __libc_realloc(pvOld, un);
    counted(pv, true);
    return pv;
}
extern "C" void free(void *pv) {
    counted(pv, false);
    __libc_free(pv);
}

namespace {

struct Job {
    const slhost::LoadedModule *pxModule;
    SlRequest *pxRequest;
};

void *runRequest(void *pv) {
    Job *pxJob = static_cast<Job *>(pv);
    if (pxJob->pxRequest != nullptr)
        pxJob->pxModule->pfnHandler(slhost::callTable(), pxJob->pxRequest);
    return nullptr;
}

struct Depth {
    size_t unStack;
    size_t unHeapPeak;
    int32_t nStatus;
};

// Runs one request on a painted stack of its own (none: the thread's own
// share, its control block and thread-local storage at the top included).
Depth measure(const slhost::LoadedModule &xModule, SlRequest *pxRequest) {
    void *pvStack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memset(pvStack, kPaint, kStackSize);
    pthread_attr_t xAttr;
    pthread_attr_init(&xAttr);
    if (pthread_attr_setstack(&xAttr, pvStack, kStackSize) != 0) {
        fprintf(stderr, "the painted stack cannot be given to a thread\n");
        exit(2);
    }
    Job xJob{&xModule, pxRequest};
    pthread_t xThread;
    gunHeapNow = gunHeapPeak = 0;
    gbCounting = true;
    pthread_create(&xThread, &xAttr, runRequest, &xJob);
    pthread_join(xThread, nullptr);
    gbCounting = false;
    pthread_attr_destroy(&xAttr);
    const unsigned char *puc = static_cast<const unsigned char *>(pvStack);
    size_t unUntouched = 0;
    while (unUntouched < kStackSize && puc[unUntouched] == kPaint)
        ++unUntouched;
    munmap(pvStack, kStackSize);
    return Depth{kStackSize - unUntouched, gunHeapPeak, pxRequest != nullptr ? pxRequest->nStatus : 0};
}

// The daemon's file, and a lease file written anew (so that no stamp of a
// stop names it): every start keeps it, every stop keeps and stamps it.
void writeConf(const char *pcIfName) {
    std::ofstream(paths::kConf) << "ext_ifname=" << pcIfName << "\nlistening_ip=br0\n"
                                << "allow 1024-65535 192.168.1.0/24 1024-65535\n"
                                << "lease_file=/usr/share/miniupnpd/upnp.leases\n";
    std::ofstream("/usr/share/miniupnpd/upnp.leases")
        << "TCP:40001:192.168.1.20:8080:1798863625:web\nTCP:48443:192.168.1.1:8443:0:planted\n";
}

// A live stand-in daemon for the request to kill, its pid file written.
void startDaemon() {
    std::remove(paths::kPidFile);
    if (std::system("/usr/sbin/miniupnpd -f /usr/share/miniupnpd/miniupnpd.conf") != 0)
        fprintf(stderr, "the stand-in daemon did not start\n");
    for (int i = 0; i < 200 && access(paths::kPidFile, F_OK) != 0; ++i)
        usleep(5000);
}

// One step of the request fails: the shell (in this mount namespace only)
// is a wrapper that makes every command line holding the step's text exit
// 1, and runs the others; the empty text fails nothing.
const char *const kSteps[] = {"", "cat /usr", "sed -e", "nft", "iptables", "conntrack", "miniupnpd -f"};

// Where /bin/sh is BusyBox (a link to the multi-call binary that the other
// tools are too), the binary stays: /bin gets an overlay in this mount
// namespace whose sh is the wrapper, running BusyBox's sh. Elsewhere the
// wrapper runs a copy of the shell and is mounted over it.
bool failStep(const std::string &sScratch, const char *pcStep) {
    std::ofstream(sScratch + "/fail-step") << pcStep << "\n";
    static bool bWrapped = false;
    if (bWrapped)
        return true;
    char sLink[256] = {};
    const bool bBusyBox = readlink("/bin/sh", sLink, sizeof sLink - 1) > 0 && strstr(sLink, "busybox") != nullptr;
    const std::string sReal = bBusyBox ? "/bin/busybox sh" : sScratch + "/sh.real";
    if (!bBusyBox && std::system(("cp -L /bin/sh " + sReal).c_str()) != 0)
        return false;
    const std::string sWrapper = bBusyBox ? "/bin/sh" : sScratch + "/sh";
    if (bBusyBox) {
        const std::string sUpper = sScratch + "/bin.upper", sWork = sScratch + "/bin.work";
        const std::string sOptions = "lowerdir=/bin,upperdir=" + sUpper + ",workdir=" + sWork;
        if (mkdir(sUpper.c_str(), 0755) != 0 || mkdir(sWork.c_str(), 0755) != 0 ||
            mount("overlay", "/bin", "overlay", 0, sOptions.c_str()) != 0 || unlink("/bin/sh") != 0)
            return false;
    }
    std::ofstream(sWrapper) << "#!" << sReal << "\nread -r s <" << sScratch
                            << "/fail-step\nif [ -n \"$s\" ] && [ \"$1\" = -c ]; then case \"$2\" in *\"$s\"*) exit 1 "
                               ";; esac; fi\nexec "
                            << sReal << " \"$@\"\n";
    bWrapped = chmod(sWrapper.c_str(), 0755) == 0 &&
               (bBusyBox || mount(sWrapper.c_str(), "/bin/sh", nullptr, MS_BIND, nullptr) == 0);
    return bWrapped;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || std::getenv("SL_SANDBOX_SCRATCH") == nullptr) {
        fprintf(stderr, "usage: sandbox.sh DIR daemon stack_paint MODULE\n");
        return 2;
    }
    slhost::LoadedModule xModule;
    std::string sError;
    if (!slhost::loadModule(argv[1], &xModule, &sError)) {
        fprintf(stderr, "%s\n", sError.c_str());
        return 2;
    }
    slhost::ConfigDb xDb;
    router::setStartValues(xDb);
    slhost::HostServices xHost;
    xHost.pxDb = &xDb;
    xHost.unLogSetting = 73;          // DEBUG to the system log and the console
    slhost::Serving xServing(xHost);  // every request below is served from it
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 2;

    struct Case {
        const char *pcName;
        uint32_t unOps;
        uint32_t unNotifyId;
        std::vector<std::pair<const char *, const char *>> vParams;
        const char *pcSwitch;  // the MODIFY value
    };
    const Case kCases[] = {
        {"INIT", SL_OP_INIT, 0, {}, nullptr},
        {"UNINIT", SL_OP_UNINIT, 0, {}, nullptr},
        {"MODIFY true", SL_OP_MODIFY, 0, {}, "true"},
        {"MODIFY false", SL_OP_MODIFY, 0, {}, "false"},
        {"GET", SL_OP_GET, 0, {}, nullptr},
        {"NOTIFY_WAN_UP, restarting",
         SL_OP_NOTIFY,
         NOTIFY_WAN_UP,
         {{"addrtype", "DHCP"}, {"conn_ifname", "eth1"}},
         nullptr},
        {"NOTIFY_DEFAULT_LAN_MODIFY, restarting",
         SL_OP_NOTIFY,
         NOTIFY_DEFAULT_LAN_MODIFY,
         {{"old_ipaddr", "192.168.1.1"},
          {"new_ipaddr", "192.168.2.1"},
          {"old_subnetmask", "255.255.255.0"},
          {"new_subnetmask", "255.255.255.0"}},
         nullptr},
        {"NOTIFY 124", SL_OP_NOTIFY, NOTIFY_UPDATE_DB_FIELDS, {}, nullptr},
        // The stand-in killed from outside first: the start closes what it
        // left, its pid file among it.
        {"INIT after an outside kill", SL_OP_INIT, 0, {}, nullptr},
        {"MODIFY true after an outside kill", SL_OP_MODIFY, 0, {}, "true"},
    };
    const bool bBudget = sizeof(void *) == 4;
    const size_t unThread = measure(xModule, nullptr).unStack;
    int nFailed = 0;
    const std::string sScratch = std::getenv("SL_SANDBOX_SCRATCH");
    fprintf(stderr, "| request | steps | stack | spare of 8 KiB | heap at most |\n|---|---|---|---|---|\n");
    for (const Case &x : kCases) {
        Depth xWorst{};
        const char *pcWorst = "";
        for (const char *pcStep : kSteps) {
            writeConf("eth0");
            if (!failStep(sScratch, "")) {
                fprintf(stderr, "the steps cannot be made to fail here\n");
                return 2;
            }
            startDaemon();
            if (strstr(x.pcName, "outside kill") != nullptr) {
                if (std::system("kill -9 $(cat /var/run/miniupnpd.pid) && sleep 0.1") != 0)
                    fprintf(stderr, "the stand-in daemon could not be killed\n");
            }
            (void)failStep(sScratch, pcStep);
            SlRequest xRequest{};
            xRequest.unOps = x.unOps;
            xRequest.xNotifyMsg.unNotifyId = x.unNotifyId;
            ObjList *pxList = x.pcSwitch != nullptr
                                  ? slhost::modifyList("Device.UPnP", "Enable", SL_PARAM_ID_UPNP_ENABLE, x.pcSwitch)
                                  : help_allocObjHead();
            ParamList *pxParams = help_allocParamHead();
            for (const auto &[pcName, pcValue] : x.vParams)
                help_paramListOnly(pxParams, pcName, HELP_PARAM_NO_ID, pcValue, HELP_PARAM_NO_FLAGS);
            xRequest.pxObjList = pxList;
            xRequest.xNotifyMsg.pxParamList = pxParams;
            Depth xDepth = measure(xModule, &xRequest);
            xDepth.unStack -= unThread;
            help_delObj(xRequest.pxObjList, HELP_DELOBJ_MODE, HELP_DELOBJ_FLAGS);
            help_delParam(pxParams, HELP_DELPARAM_MODE);
            xHost.vSent.clear();
            const bool bFirst = pcStep[0] == '\0';
            if (!bFirst && xDepth.unStack > xWorst.unStack) {
                xWorst = xDepth;
                pcWorst = pcStep;
            }
            if (bFirst || pcStep == kSteps[sizeof kSteps / sizeof kSteps[0] - 1]) {
                const Depth &xRow = bFirst ? xDepth : xWorst;
                long nSpare = static_cast<long>(kBudget) - static_cast<long>(xRow.unStack);
                bool bOk = !bBudget || xRow.unStack + kSpare <= kBudget;
                nFailed += !bOk;
                std::string sSteps = bFirst ? "all succeed" : std::string("\"") + pcWorst + "\" fails";
                fprintf(stderr, "| %s | %s | %zu B | %ld B%s | %zu B |\n", x.pcName, sSteps.c_str(), xRow.unStack,
                        nSpare,
                        !bBudget ? " (shown, not checked here)"
                        : bOk    ? " (checked: met)"
                                 : " (checked: over)",
                        xRow.unHeapPeak);
            }
        }
    }
    (void)failStep(sScratch, "");
    if (std::system("kill -9 $(cat /var/run/miniupnpd.pid 2>/dev/null) 2>/dev/null") != 0)
        fprintf(stderr, "no stand-in daemon was left\n");
    fprintf(stderr, "(the thread's own %zu B, its control block and thread-local storage, not counted)\n", unThread);
    if (bBudget && nFailed != 0)
        fprintf(stderr, "%d requests take more than %zu B of stack\n", nFailed, kBudget - kSpare);
    return nFailed == 0 ? 0 : 1;
}

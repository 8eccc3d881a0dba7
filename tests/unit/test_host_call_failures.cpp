// SPDX-License-Identifier: MIT
// Host-call failures: for each operation, each host call in turn fails, and the
// status is the one the operation promises, with every list the module made
// released exactly once (checked by the fixture).
#include "module_test.h"

namespace {

enum class Fault { Alloc, DbRead, Send, SpawnNotStarted, Exit1, Exit127, Exit128, Exit255, Kill };

const char *faultName(Fault e) {
    switch (e) {
        case Fault::Alloc:
            return "Alloc";
        case Fault::DbRead:
            return "DbRead";
        case Fault::Send:
            return "Send";
        case Fault::SpawnNotStarted:
            return "SpawnNotStarted";
        case Fault::Exit1:
            return "Exit1";
        case Fault::Exit127:
            return "Exit127";
        case Fault::Exit128:
            return "Exit128";
        case Fault::Exit255:
            return "Exit255";
        case Fault::Kill:
            return "Kill";
    }
    return "?";
}

constexpr int32_t kDbCode = 9100;
constexpr int32_t kSendCode = 9200;
constexpr int32_t kKillCode = -9300;

bool isSpawnFault(Fault e) {
    return e != Fault::Alloc && e != Fault::DbRead && e != Fault::Send && e != Fault::Kill;
}

// What a scenario promises when the n-th call of a kind fails.
using Expect = int32_t (*)(Fault, int);

int32_t codeOf(Fault e) {
    switch (e) {
        case Fault::Alloc:
            return -12;
        case Fault::DbRead:
            return kDbCode;
        case Fault::Send:
            return kSendCode;
        case Fault::Kill:
            return kKillCode;
        default:
            return -1;
    }
}

// The start sequence: four reads (each its own list), three edits, the
// announcement (its own list), the launch (the fourth command).
int32_t startExpect(Fault e, int n) {
    if (isSpawnFault(e))
        return n == 3 ? -1 : 0;
    return codeOf(e);
}

// A restart after a request list, the switch read and one edit: the stop
// (list, "false", kill, then the flush and the pid file, commands 1 and 2)
// decides: a failed kill ends it, a failed step after a kill is reported
// and the daemon launched all the same; the "true" announcement does not
// count; the launch is the fourth command.
int32_t restartExpect(Fault e, int n) {
    switch (e) {
        case Fault::Alloc:
            return n == 0 || n == 3 ? 0 : -12;
        case Fault::DbRead:
            return kDbCode;
        case Fault::Send:
            return n == 0 ? kSendCode : 0;
        case Fault::Kill:
            return kKillCode;
        default:
            return n == 0 ? 0 : -1;
    }
}

struct Scenario {
    const char *pcName;
    void (*fnRun)(SlRequest *);
    Expect fnExpect;
    bool bKeepsList;  // a list is left with the request
};

SlRequest modifyRequest(const char *pcValue) {
    SlRequest xRequest{};
    xRequest.unOps = SL_OP_MODIFY;
    xRequest.pxObjList = fake::requestObjList();
    fake::addParam(fake::addObject(xRequest.pxObjList, "Device.UPnP."), "Enable", 3, pcValue);
    return xRequest;
}

SlRequest notifyRequest(uint32_t unId, std::vector<std::pair<const char *, const char *>> vParams) {
    SlRequest xRequest{};
    xRequest.unOps = SL_OP_NOTIFY;
    xRequest.xNotifyMsg.unNotifyId = unId;
    xRequest.xNotifyMsg.pxParamList = fake::requestParamList();
    for (const auto &[pcName, pcValue] : vParams)
        fake::addParam(xRequest.xNotifyMsg.pxParamList, pcName, pcValue);
    return xRequest;
}

const Scenario kScenarios[] = {
    {"Init", [](SlRequest *px) { px->unOps = SL_OP_INIT; },
     [](Fault e, int n) {
         // The switch read comes first: its list, then its database read.
         if (e == Fault::Alloc || e == Fault::DbRead)
             return n == 0 ? codeOf(e) : startExpect(e, n - 1);
         return startExpect(e, n);
     },
     false},
    {"ModifyTrue", [](SlRequest *px) { *px = modifyRequest("true"); }, startExpect, false},
    // Switching off tells when a port may be left open: the kill failed, or
    // the flush (the first command) did; a refused announcement is the
    // host's decision and a pid file left behind opens nothing.
    {"ModifyFalse", [](SlRequest *px) { *px = modifyRequest("false"); },
     [](Fault e, int n) { return e == Fault::Kill || (isSpawnFault(e) && n == 0) ? -1 : 0; }, false},
    {"Uninit", [](SlRequest *px) { px->unOps = SL_OP_UNINIT; }, [](Fault, int) { return 0; }, false},
    {"Get", [](SlRequest *px) { px->unOps = SL_OP_GET; }, [](Fault, int) { return -1; }, true},
    {"WanUp",
     [](SlRequest *px) {
         *px = notifyRequest(NOTIFY_WAN_UP, {{"addrtype", "DHCP"}, {"conn_ifname", "eth1"}});
     },
     restartExpect, true},
    {"LanModify",
     [](SlRequest *px) {
         *px = notifyRequest(NOTIFY_DEFAULT_LAN_MODIFY, {{"old_ipaddr", "192.168.1.1"},
                                                         {"new_ipaddr", "192.168.2.1"},
                                                         {"old_subnetmask", "255.255.255.0"},
                                                         {"new_subnetmask", "255.255.255.0"}});
     },
     restartExpect, true},
};

struct FaultCase {
    const Scenario *pxScenario;
    Fault eFault;
    int nIndex;
};

class FaultTest : public ModuleTest, public ::testing::WithParamInterface<FaultCase> {
  public:
    static void arrange() {
        setStartValues("eth0", "br0", "192.168.1.1", "255.255.255.0");
        host().oReadBack = "ext_ifname=eth0\n";
    }
};

// How many calls of each kind a scenario makes when nothing fails.
std::map<Fault, int> callCounts(const Scenario &xScenario) {
    fake::reset();
    FaultTest::arrange();
    SlRequest xRequest{};
    xScenario.fnRun(&xRequest);
    sl_upnp_handler(&fake::host().xTable, &xRequest);
    std::map<Fault, int> m;
    for (const std::string &s : fake::host().vEvents) {
        if (s.rfind("calloc", 0) == 0)
            ++m[Fault::Alloc];
        if (s.rfind("db", 0) == 0)
            ++m[Fault::DbRead];
        if (s.rfind("notify", 0) == 0)
            ++m[Fault::Send];
        if (s.rfind("kill", 0) == 0)
            ++m[Fault::Kill];
        if (s.rfind("spawn ", 0) == 0)
            for (Fault e : {Fault::SpawnNotStarted, Fault::Exit1, Fault::Exit127, Fault::Exit128, Fault::Exit255})
                ++m[e];
    }
    fake::reset();
    return m;
}

std::vector<FaultCase> faultCases() {
    std::vector<FaultCase> v;
    for (const Scenario &xScenario : kScenarios)
        for (const auto &[eFault, nCount] : callCounts(xScenario))
            for (int n = 0; n < nCount; ++n)
                v.push_back({&xScenario, eFault, n});
    return v;
}

TEST_P(FaultTest, StatusIsTheOnePromised) {
    const FaultCase &x = GetParam();
    arrange();
    fake::Host &h = host();
    switch (x.eFault) {
        case Fault::Alloc:
            h.nFailAllocAt = x.nIndex;
            break;
        case Fault::DbRead:
            h.nFailDbAt = x.nIndex;
            h.nDbFailCode = kDbCode;
            break;
        case Fault::Send:
            h.vSendResults.assign(static_cast<size_t>(x.nIndex), 0);
            h.vSendResults.push_back(kSendCode);
            break;
        case Fault::Kill:
            h.nKillResult = kKillCode;
            break;
        default: {
            fake::SpawnOutcome xOutcome{0, 0};
            if (x.eFault == Fault::SpawnNotStarted)
                xOutcome.nReturn = -1;
            if (x.eFault == Fault::Exit1)
                xOutcome.nExitStatus = 1;
            if (x.eFault == Fault::Exit127)
                xOutcome.nExitStatus = 127;
            if (x.eFault == Fault::Exit128)
                xOutcome.nExitStatus = 128;
            if (x.eFault == Fault::Exit255)
                xOutcome.nExitStatus = 255;
            auto pnCall = std::make_shared<int>(0);
            h.fnSpawn = [pnCall, xOutcome, n = x.nIndex](const std::string &) {
                return (*pnCall)++ == n ? xOutcome : fake::SpawnOutcome{};
            };
        }
    }
    SlRequest xRequest{};
    x.pxScenario->fnRun(&xRequest);
    ObjList *pxGiven = xRequest.pxObjList;
    xRequest.nStatus = 0x5EED;
    EXPECT_EQ(handle(xRequest), x.pxScenario->fnExpect(x.eFault, x.nIndex));
    if (x.pxScenario->bKeepsList && pxGiven == nullptr && xRequest.pxObjList != nullptr)
        vKept.push_back(xRequest.pxObjList);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultTest, ::testing::ValuesIn(faultCases()), [](const auto &xInfo) {
    return std::string(xInfo.param.pxScenario->pcName) + "_" + faultName(xInfo.param.eFault) + "_" +
           std::to_string(xInfo.param.nIndex);
});

}  // namespace

// SPDX-License-Identifier: MIT
// The module's own cost per request, with a host whose calls return at once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "entry.h"
#include "log.h"
#include "null_host.h"

namespace {

struct Lists {
    ObjList xHead;
    ObjList xObj;
    ParamList xParam;
    ParamList xNotifyHead;
    ParamList axNotify[4];
};

// A request of the given kind, with its lists in fixed storage.
SlRequest makeRequest(uint32_t unOps, Lists &x, const char *pcModify = "true", uint32_t unNotifyId = 0) {
    SlRequest xRequest{};
    xRequest.unOps = unOps;
    help_linkInit(&x.xHead.xObjLink);
    help_linkInit(&x.xObj.xParamList);
    if (unOps == SL_OP_MODIFY) {
        x.xParam.unParamId = 3;
        strcpy(x.xParam.sParamValue, pcModify);
        help_linkAppend(&x.xObj.xParamList, &x.xParam.xParamLink);
        help_linkAppend(&x.xHead.xObjLink, &x.xObj.xObjLink);
    }
    xRequest.pxObjList = &x.xHead;
    help_linkInit(&x.xNotifyHead.xParamLink);
    const char *apcWan[][2] = {{"addrtype", "DHCP"}, {"conn_ifname", "eth1"}};
    const char *apcLan[][2] = {{"old_ipaddr", "192.168.1.1"},
                               {"new_ipaddr", "192.168.2.1"},
                               {"old_subnetmask", "255.255.255.0"},
                               {"new_subnetmask", "255.255.255.0"}};
    size_t unCount = unNotifyId == NOTIFY_WAN_UP ? 2 : unNotifyId == NOTIFY_DEFAULT_LAN_MODIFY ? 4 : 0;
    for (size_t i = 0; i < unCount; ++i) {
        const char *const *pcPair = unNotifyId == NOTIFY_WAN_UP ? apcWan[i] : apcLan[i];
        strcpy(x.axNotify[i].sParamName, pcPair[0]);
        strcpy(x.axNotify[i].sParamValue, pcPair[1]);
        help_linkAppend(&x.xNotifyHead.xParamLink, &x.axNotify[i].xParamLink);
    }
    xRequest.xNotifyMsg.unNotifyId = unNotifyId;
    xRequest.xNotifyMsg.pxParamList = &x.xNotifyHead;
    return xRequest;
}

void run(benchmark::State &xState, uint32_t unOps, const char *pcModify = "true", uint32_t unNotifyId = 0,
         bool bToggle = false) {
    static Lists xLists;
    SlRequest xTemplate = makeRequest(unOps, xLists, pcModify, unNotifyId);
    nullhost::resetPeak();
    for (auto _ : xState) {
        SlRequest xRequest = xTemplate;
        nullhost::resetPool();
        if (bToggle)
            nullhost::toggleReadBack();
        sl_upnp_handler(nullhost::table(), &xRequest);
        benchmark::DoNotOptimize(xRequest.nStatus);
    }
    xState.counters["peak_heap_bytes"] = static_cast<double>(nullhost::peakHeap());
}

void Init(benchmark::State &s) {
    run(s, SL_OP_INIT);
}
void Uninit(benchmark::State &s) {
    run(s, SL_OP_UNINIT);
}
void ModifyTrue(benchmark::State &s) {
    run(s, SL_OP_MODIFY, "true");
}
void ModifyFalse(benchmark::State &s) {
    run(s, SL_OP_MODIFY, "false");
}
void Get(benchmark::State &s) {
    run(s, SL_OP_GET);
}
void NotifyWanUpRestart(benchmark::State &s) {
    run(s, SL_OP_NOTIFY, "", NOTIFY_WAN_UP, true);
}
void NotifyLanRestart(benchmark::State &s) {
    run(s, SL_OP_NOTIFY, "", NOTIFY_DEFAULT_LAN_MODIFY);
}
void NotifyOnlyLogged(benchmark::State &s) {
    run(s, SL_OP_NOTIFY, "", 124);
}
void NoOperationBit(benchmark::State &s) {
    run(s, 32);
}

// A statement below the threshold: one comparison, nothing formatted.
void LogBelowThreshold(benchmark::State &xState) {
    unsl_upnpLogLevel = 5;
    int nFormatted = 0;
    for (auto _ : xState) {
        LOG_DEBUG("bench", "%d %s\n", ++nFormatted, "never formatted");
        benchmark::ClobberMemory();
    }
    if (nFormatted != 0)
        xState.SkipWithError("an argument of a suppressed statement was evaluated");
}

BENCHMARK(Init);
BENCHMARK(Uninit);
BENCHMARK(ModifyTrue);
BENCHMARK(ModifyFalse);
BENCHMARK(Get);
BENCHMARK(NotifyWanUpRestart);
BENCHMARK(NotifyLanRestart);
BENCHMARK(NotifyOnlyLogged);
BENCHMARK(NoOperationBit);
BENCHMARK(LogBelowThreshold);

}  // namespace

BENCHMARK_MAIN();

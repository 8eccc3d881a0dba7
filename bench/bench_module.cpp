// SPDX-License-Identifier: MIT
// The module's own cost per request, with a host whose calls return at once
// (null_host.cpp): processor time, the least of several repetitions. The
// module's share of any request must stay under 5 µs; a log statement below
// the threshold must format nothing.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "entry.h"
#include "log.h"
#include "null_host.h"

namespace {

// Builds one request per case, sends it through sl_upnp_handler many times against the null host,
// and prints a table row with the best time per request and the peak list memory. makeRequest
// links nodes held in Lists and returns a request that points into them, so the storage must
// outlive every copy of that request. main reuses a single static Lists for all cases, one after
// another. A last loop times a suppressed log statement, and missed goals decide the exit status.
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
    // The storage still holds the previous case's links, so each head is emptied before anything
    // is appended. Only a MODIFY gets an object; other requests carry an empty object list.
    help_linkInit(&x.xHead.xObjLink);
    help_linkInit(&x.xObj.xParamList);
    if (unOps == SL_OP_MODIFY) {
        x.xParam.unParamId = SL_PARAM_ID_UPNP_ENABLE;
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
    // Any other notify id gives 0 and so an empty parameter list. The count must not exceed the
    // four axNotify slots or the rows of the chosen table.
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

double cpuSeconds() {
    struct timespec x {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &x);
    return static_cast<double>(x.tv_sec) + static_cast<double>(x.tv_nsec) * 1e-9;
}

// pcModify matters only for SL_OP_MODIFY, and unNotifyId picks the notify parameters, 0 meaning
// none.
struct Case {
    const char *pcName;
    uint32_t unOps;
    const char *pcModify;
    uint32_t unNotifyId;
    bool bToggle;  // the read-back alternates, so that every WAN-up restarts
};

constexpr int kIterations = 20000;
constexpr int kRepeats = 5;
constexpr double kGoal = 5e-6;

}  // namespace

int main() {
    const Case kCases[] = {
        {"INIT, switch on (4 reads, 3 edits, announcement, launch)", SL_OP_INIT, "", 0, false},
        {"UNINIT (2 announcements, kill, 2 flushes, pid file)", SL_OP_UNINIT, "", 0, false},
        {"MODIFY true", SL_OP_MODIFY, "true", 0, false},
        {"MODIFY false", SL_OP_MODIFY, "false", 0, false},
        {"GET", SL_OP_GET, "", 0, false},
        {"NOTIFY_WAN_UP with restart", SL_OP_NOTIFY, "", NOTIFY_WAN_UP, true},
        {"NOTIFY_DEFAULT_LAN_MODIFY with restart", SL_OP_NOTIFY, "", NOTIFY_DEFAULT_LAN_MODIFY, false},
        {"NOTIFY 124, only logged", SL_OP_NOTIFY, "", NOTIFY_UPDATE_DB_FIELDS, false},
        {"no operation bit", 32, "", 0, false},
    };
    static Lists xLists;
    int nMissed = 0;
    printf("| request | module's processor time | peak heap (list heads) | goal < 5 µs |\n|---|---|---|---|\n");
    for (const Case &x : kCases) {
        SlRequest xTemplate = makeRequest(x.unOps, xLists, x.pcModify, x.unNotifyId);
        // Larger than any real time in seconds, so the first repetition always replaces it.
        double dBest = 1e9;
        // Clears the live total as well as the peak. The live total then runs on through all the
        // case's requests, so lists left unreleased would push the peak up.
        nullhost::resetPeak();
        for (int nRepeat = 0; nRepeat < kRepeats; ++nRepeat) {
            double t0 = cpuSeconds();
            for (int i = 0; i < kIterations; ++i) {
                // A fresh copy keeps one call's status out of the next. The copy is shallow: its
                // pointers lead to the same lists.
                SlRequest xRequest = xTemplate;
                nullhost::resetPool();
                // The toggle runs inside the timed loop, so its small cost counts towards the
                // case.
                if (x.bToggle)
                    nullhost::toggleReadBack();
                sl_upnp_handler(nullhost::table(), &xRequest);
                // Makes the compiler treat the status as used and memory as changed, so the call's
                // work cannot be dropped.
                __asm__ volatile("" : : "g"(xRequest.nStatus) : "memory");
            }
            double dEach = (cpuSeconds() - t0) / kIterations;
            dBest = dEach < dBest ? dEach : dBest;
        }
        // dBest is in seconds: 0.02 s for 20000 requests is 1e-6, which meets 5e-6; exactly 5e-6
        // would miss.
        bool bMet = dBest < kGoal;
        nMissed += !bMet;
        printf("| %s | %.0f ns | %zu B | %s |\n", x.pcName, dBest * 1e9, nullhost::peakHeap(), bMet ? "met" : "MISSED");
    }

    // A statement below the threshold: one comparison, nothing formatted.
    unsl_upnpLogLevel = 5;
    int nFormatted = 0;
    double t0 = cpuSeconds();
    for (int i = 0; i < 10 * kIterations; ++i) {
        // The increment is a probe: if the macro evaluated its arguments, nFormatted would rise
        // above 0.
        LOG_DEBUG("bench", "%d %s\n", ++nFormatted, "never formatted");
        // Forces the threshold to be read again on every pass instead of once before the loop.
        __asm__ volatile("" : : : "memory");
    }
    double dEach = (cpuSeconds() - t0) / (10 * kIterations);
    printf("\na log statement below the threshold: %.2f ns, %d arguments evaluated\n", dEach * 1e9, nFormatted);
    // Adds one miss at most, however many evaluations there were; the time itself is only printed.
    nMissed += nFormatted != 0;
    if (nMissed != 0)
        printf("%d goals missed\n", nMissed);
    return nMissed == 0 ? 0 : 1;
}

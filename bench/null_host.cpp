// SPDX-License-Identifier: MIT
// A host whose every call returns at once: what remains of a request's cost
// is the module's own. Lists come from a small static pool, the database
// answers from prepared records, commands "run" without a process, and the
// read-back pipe reads from memory (the seam below).
#include <cstdio>
#include <cstring>

#include "help_api.h"
#include "help_objlist.h"
#include "null_host.h"
#include "os.h"
#include "sl_module.h"

namespace nullhost {
namespace {

alignas(16) unsigned char gaucPool[8][sizeof(ObjList)];
unsigned gunNext = 0;
size_t gunLive = 0;
size_t gunPeak = 0;
ObjList gxDbObject;
ParamList gxDbParam;
char gsReadBack[64] = "ext_ifname=eth0\n";
int gnToggle = 0;

int32_t sendNotify(SlNotifyMsg *, uint32_t) {
    return 0;
}
uint32_t getLogLevel(uint32_t) {
    return 0;
}

int32_t getFromDb(ObjList *pxList, void *, const char *pcPath, uint32_t, ...) {
    // One object with one parameter, linked in afresh for every read.
    help_linkInit(&gxDbObject.xParamList);
    gxDbParam.unParamId = 3;
    if (strstr(pcPath, "IPv4Address") != nullptr)
        strcpy(gxDbParam.sParamValue, "192.168.1.1");
    else if (strcmp(pcPath, "Device.UPnP") == 0)
        strcpy(gxDbParam.sParamValue, "true");
    else
        strcpy(gxDbParam.sParamValue, "eth0");
    help_linkAppend(&gxDbObject.xParamList, &gxDbParam.xParamLink);
    help_linkAppend(&pxList->xObjLink, &gxDbObject.xObjLink);
    return 0;
}

SlCallTable gxTable = {nullptr, sendNotify, nullptr, nullptr, getLogLevel, getFromDb};

}  // namespace

SlCallTable *table() {
    return &gxTable;
}

void resetPool() {
    gunNext = 0;
}
size_t peakHeap() {
    return gunPeak;
}
void resetPeak() {
    gunPeak = gunLive = 0;
}

// Alternates the interface the read-back finds, so that every WAN-up
// differs from the file and restarts.
void toggleReadBack() {
    gnToggle ^= 1;
    strcpy(gsReadBack, gnToggle ? "ext_ifname=eth9\n" : "ext_ifname=eth0\n");
}

}  // namespace nullhost

using namespace nullhost;

extern "C" {

void *help_calloc(uint32_t unCount, uint32_t unSize, const char *, uint32_t) {
    void *pv = gaucPool[gunNext++ % 8];
    memset(pv, 0, static_cast<size_t>(unCount) * unSize);
    gunLive += static_cast<size_t>(unCount) * unSize;
    if (gunLive > gunPeak)
        gunPeak = gunLive;
    return pv;
}
int32_t help_paramListOnly(ParamList *, const char *, uint32_t, const char *, uint32_t) {
    return 0;
}
int32_t help_delParam(ParamList *, uint32_t) {
    gunLive -= sizeof(ParamList);
    return 0;
}
int32_t help_getValue(ObjList *, uint32_t, uint32_t, uint32_t, char *pcOut) {
    strcpy(pcOut, "true");
    return 0;
}
int32_t help_delObj(ObjList *, uint32_t, uint32_t) {
    gunLive -= sizeof(ObjList);
    return 0;
}
int32_t help_printObj(ObjList *, uint32_t) {
    return 0;
}
int32_t scapi_spawn(const char *, uint32_t, int32_t *pnExitStatus) {
    *pnExitStatus = 0;
    return 0;
}
int32_t scapi_killAll(const char *, int32_t) {
    return 0;
}

}  // extern "C"

// The C library seen through the module's seam: the read-back reads the
// prepared line, and the log and the clock do nothing.
struct UpnpPipe {
    const char *pcText;
};

namespace {
UpnpPipe gxPipe;
}

UpnpPipe *upnp_osPipeOpen(const char *) {
    gxPipe.pcText = gsReadBack;
    return &gxPipe;
}
bool upnp_osPipeReadLine(UpnpPipe *pxPipe, char *pcBuf, int nSize) {
    if (pxPipe->pcText == nullptr)
        return false;
    snprintf(pcBuf, static_cast<size_t>(nSize), "%s", pxPipe->pcText);
    pxPipe->pcText = nullptr;
    return true;
}
void upnp_osPipeClose(UpnpPipe *) {}
// No file and no tool: an nftables router, whose kernel answers at once.
UpnpFileKind upnp_osFileKind(const char *) {
    return UPNP_FILE_MISSING;
}
int upnp_osOpenRegular(const char *, UpnpFileKind *peKind) {
    *peKind = UPNP_FILE_MISSING;
    return -1;
}
long upnp_osRead(int, char *, unsigned long) {
    return 0;
}
void upnp_osClose(int) {}
bool upnp_osUnlink(const char *) {
    return true;
}
long upnp_osReadLink(const char *, char *, unsigned long) {
    return -1;
}
bool upnp_osIsExecutable(const char *) {
    return false;
}
bool upnp_osFileStamp(const char *, char *, unsigned long) {
    return false;
}
bool upnp_osFindProcess(bool (*)(void *, const char *), void *) {
    return false;
}
int upnp_osCreateLike(const char *, int) {
    return -1;
}
bool upnp_osWriteAll(int, const char *, unsigned long) {
    return false;
}
bool upnp_osSyncClose(int) {
    return false;
}
bool upnp_osRename(const char *, const char *) {
    return false;
}

// The kernel answers every request at once: a dump with its end, a change
// with its acknowledgement (the daemon's chains are there, and empty).
namespace {
struct Answer {
    uint32_t unSeq = 0;
    bool bDump = false;
    bool bPending = false;
};
Answer gxAnswer;
}  // namespace

int upnp_osNetlinkOpen(void) {
    return 3;
}
long upnp_osNetlinkSend(int, const void *pv, unsigned long unLen) {
    // The header of the first message: every message of a request carries
    // the same sequence number.
    const uint8_t *puc = static_cast<const uint8_t *>(pv);
    uint16_t usFlags = 0;
    memcpy(&usFlags, puc + 6, sizeof usFlags);
    memcpy(&gxAnswer.unSeq, puc + 8, sizeof gxAnswer.unSeq);
    gxAnswer.bDump = (usFlags & 0x300) == 0x300;
    gxAnswer.bPending = true;
    return static_cast<long>(unLen);
}
long upnp_osNetlinkReceive(int, void *pv, unsigned long) {
    if (!gxAnswer.bPending)
        return -11;  // EAGAIN
    gxAnswer.bPending = false;
    // NLMSG_DONE or NLMSG_ERROR with the code 0, answering the sequence.
    uint32_t aun[9] = {};
    aun[0] = gxAnswer.bDump ? 20 : 36;
    const uint16_t ausType[2] = {static_cast<uint16_t>(gxAnswer.bDump ? 3 : 2), 0};
    memcpy(&aun[1], ausType, sizeof ausType);
    aun[2] = gxAnswer.unSeq;
    memcpy(pv, aun, aun[0]);
    return aun[0];
}
void upnp_osSyslog(int, const char *, va_list) {}
void upnp_osConsoleText(const char *) {}
void upnp_osConsoleFormat(const char *, va_list) {}
void upnp_osConsoleFlush(void) {}
time_t upnp_osNowSeconds(void) {
    return 0;
}
bool upnp_osLocalTime(time_t, struct tm *) {
    return false;
}

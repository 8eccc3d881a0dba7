// SPDX-License-Identifier: MIT
#include "leases.h"

#include <string.h>

#include "address.h"
#include "buffers.h"
#include "files.h"
#include "links.h"
#include "log.h"
#include "os.h"
#include "scratch.h"
#include "text.h"

namespace {

// The fields of a head, split at its colons: at most seven before the
// description.
struct Fields {
    const char *apc[7];
    size_t aunLen[7];
    size_t unCount;
    bool bDescription;  // a colon closes the last field read
};

Fields split(const char *pc, size_t unLen, size_t unWant) {
    Fields x{};
    size_t unStart = 0;
    for (size_t i = 0; i <= unLen && x.unCount < unWant; ++i) {
        if (i < unLen && pc[i] != ':')
            continue;
        x.apc[x.unCount] = pc + unStart;
        x.aunLen[x.unCount] = i - unStart;
        ++x.unCount;
        x.bDescription = i < unLen;
        unStart = i + 1;
    }
    return x;
}

bool isDigits(const char *pc, size_t unLen, size_t unMax) {
    if (unLen == 0 || unLen > unMax)
        return false;
    for (size_t i = 0; i < unLen; ++i)
        if (pc[i] < '0' || pc[i] > '9')
            return false;
    return true;
}

// A time stamp: the daemon writes an unsigned number of seconds.
constexpr size_t kStampDigitsMax = 20;

}  // namespace

bool upnp_leaseParse(const char *pcHead, size_t unLen, UpnpLease *pxLease) {
    Fields x = split(pcHead, unLen, 4);
    if (x.unCount < 4)
        return false;
    const bool bSix = isDigits(x.apc[3], x.aunLen[3], 5);
    x = split(pcHead, unLen, bSix ? 5 : 6);
    // Every field, the time stamp included, closed by a colon: the
    // description follows it within the head.
    if (x.unCount != (bSix ? 5U : 6U) || !x.bDescription)
        return false;
    uint8_t ucProto = 0;
    if (x.aunLen[0] == 3 && memcmp(x.apc[0], "TCP", 3) == 0)
        ucProto = kUpnpTcp;
    else if (x.aunLen[0] == 3 && memcmp(x.apc[0], "UDP", 3) == 0)
        ucProto = kUpnpUdp;
    uint16_t usExt = 0;
    if (ucProto == 0 || !upnp_parsePort(x.apc[1], x.aunLen[1], &usExt))
        return false;
    const size_t unAddr = bSix ? 2 : 3;
    uint8_t aucRemote[4];
    if (!bSix && x.aunLen[2] != 0 && !upnp_parseIpv4(x.apc[2], x.aunLen[2], aucRemote))
        return false;
    UpnpLease xLease{};
    if (!upnp_parseIpv4(x.apc[unAddr], x.aunLen[unAddr], xLease.xTarget.aucAddr) ||
        !upnp_parsePort(x.apc[unAddr + 1], x.aunLen[unAddr + 1], &xLease.xTarget.usPort) ||
        !isDigits(x.apc[unAddr + 2], x.aunLen[unAddr + 2], kStampDigitsMax))
        return false;
    xLease.unKey = upnp_ruleKey(ucProto, usExt);
    *pxLease = xLease;
    return true;
}

namespace {

// One reading of the file, line by line: each line's head is parsed and
// decided when the line or the head ends; a kept line goes out whole.
struct Reading {
    UpnpMappings *pxMappings;
    bool bWrite;    // the kept lines go to nOutFd
    bool bAllKeys;  // lines outside the window are counted as not kept
    int nOutFd;
    uint32_t unLines;
    uint32_t unKept;
    bool bFailed;  // a read or a write failed
    // The line being read.
    char acHead[UPNP_LEASE_HEAD_SIZE];
    size_t unHead;
    enum State { kHead, kKeep, kSkip } eState;
    size_t unOut;
};

void put(Reading *px, const char *pc, size_t unLen) {
    char *pcOut = upnp_scratch().acText;
    const size_t unCap = sizeof upnp_scratch().acText;
    while (unLen > 0 && !px->bFailed) {
        if (px->unOut == unCap) {
            px->bFailed = !upnp_osWriteAll(px->nOutFd, pcOut, px->unOut);
            px->unOut = 0;
        }
        size_t unTake = unCap - px->unOut < unLen ? unCap - px->unOut : unLen;
        memcpy(pcOut + px->unOut, pc, unTake);
        px->unOut += unTake;
        pc += unTake;
        unLen -= unTake;
    }
}

// The head is complete (the line or the head ended): the line is decided.
void decide(Reading *px, bool bLineEnded) {
    const size_t unText = bLineEnded ? px->unHead - 1 : px->unHead;  // without the line feed
    UpnpLease xLease{};
    bool bKeep = false;
    if (upnp_leaseParse(px->acHead, unText, &xLease) && upnp_mapInWindow(*px->pxMappings, xLease.unKey))
        bKeep = upnp_mapLease(px->pxMappings, xLease.unKey, xLease.xTarget);
    ++px->unLines;
    px->unKept += bKeep ? 1 : 0;
    if (bKeep && px->bWrite)
        put(px, px->acHead, px->unHead);
    px->eState = bLineEnded ? Reading::kHead : (bKeep ? Reading::kKeep : Reading::kSkip);
    px->unHead = 0;
}

void take(Reading *px, const char *pc, size_t unLen) {
    for (size_t i = 0; i < unLen; ++i) {
        const char c = pc[i];
        if (px->eState == Reading::kHead) {
            px->acHead[px->unHead++] = c;
            if (c == '\n' || px->unHead == sizeof px->acHead)
                decide(px, c == '\n');
            continue;
        }
        // The rest of a decided line, up to its line feed.
        size_t unEnd = i;
        while (unEnd < unLen && pc[unEnd] != '\n')
            ++unEnd;
        const bool bEnded = unEnd < unLen;
        if (px->eState == Reading::kKeep && px->bWrite)
            put(px, pc + i, unEnd - i + (bEnded ? 1 : 0));
        if (bEnded)
            px->eState = Reading::kHead;
        i = unEnd;
    }
}

// Reads the whole file once; false when it could not be read.
bool readOnce(const char *pcPath, Reading *px) {
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    int nFd = upnp_osOpenRegular(pcPath, &eKind);
    if (nFd < 0)
        return false;
    char acChunk[UPNP_LEASE_CHUNK_SIZE];
    long nRead = 0;
    while ((nRead = upnp_osRead(nFd, acChunk, sizeof acChunk)) > 0 && !px->bFailed)
        take(px, acChunk, static_cast<size_t>(nRead));
    upnp_osClose(nFd);
    if (px->eState == Reading::kHead && px->unHead > 0)
        decide(px, false);  // a last line without its line feed
    return nRead == 0 && !px->bFailed;
}

struct Windows {
    UpnpMappings *pxMappings;
    UpnpWindowLoader fnLoad;
    void *pvContext;
    bool bWindowed;  // the first listing found more targets than it could keep
};

// Reads the file in each window the mappings need: once where every
// target is known, else once a window, each listed anew.
bool readAll(const char *pcPath, const Windows &xWindows, Reading *px) {
    UpnpMappings &xMap = *xWindows.pxMappings;
    if (!xWindows.bWindowed) {
        upnp_mapForgetLeases(&xMap);
        return readOnce(pcPath, px);
    }
    uint32_t unLo = 0;
    uint32_t unHi = 0;
    uint32_t unLines = 0;
    bool bFirst = true;
    for (uint32_t unFrom = 0; upnp_mapNextWindow(xMap, unFrom, &unLo, &unHi); unFrom = unHi) {
        upnp_mapWindow(&xMap, unLo, unHi);
        if (!xWindows.fnLoad(xWindows.pvContext, unLo, unHi))
            upnp_mapWindow(&xMap, unLo, unLo);  // not listed: no line of it is confirmed
        px->unLines = 0;
        if (!readOnce(pcPath, px))
            return false;
        if (bFirst)
            unLines = px->unLines;
        bFirst = false;
    }
    if (bFirst) {  // no mapping at all: every line goes
        upnp_mapWindow(&xMap, 0, 0);
        return readOnce(pcPath, px);
    }
    px->unLines = unLines;
    return true;
}

}  // namespace

int32_t upnp_leaseKeepConfirmed(const char *pcOp, const char *pcPath, UpnpMappings *pxMappings, UpnpWindowLoader fnLoad,
                                void *pvContext) {
    const UpnpFileKind eKind = upnp_fileKind(pcOp, pcPath);
    if (eKind != UPNP_FILE_REGULAR)
        return eKind == UPNP_FILE_MISSING ? 0 : -1;
    const Windows xWindows{pxMappings, fnLoad, pvContext, pxMappings->bFull};
    Reading xDecide{};
    xDecide.pxMappings = pxMappings;
    bool bDone = readAll(pcPath, xWindows, &xDecide);
    if (bDone && xDecide.unKept == xDecide.unLines)
        return 0;  // every line confirmed: nothing to rewrite

    char sTarget[UPNP_PATH_SIZE];
    sl::TextBuilder<UPNP_PATH_SIZE + 8> xTemp;
    int nOut = -1;
    if (bDone && upnp_followLinks(pcPath, sTarget)) {
        xTemp.append(sTarget).append(".sl-new");
        UpnpFileKind eOld = UPNP_FILE_MISSING;
        int nLike = upnp_osOpenRegular(sTarget, &eOld);
        if (nLike >= 0 && xTemp.complete()) {
            (void)upnp_osUnlink(xTemp.c_str());  // left by a rewrite that was cut short
            nOut = upnp_osCreateLike(xTemp.c_str(), nLike);
        }
        if (nLike >= 0)
            upnp_osClose(nLike);
    }
    if (nOut >= 0) {
        Reading xWrite{};
        xWrite.pxMappings = pxMappings;
        xWrite.bWrite = true;
        xWrite.nOutFd = nOut;
        bDone = readAll(pcPath, xWindows, &xWrite);
        if (bDone && xWrite.unOut > 0)
            bDone = upnp_osWriteAll(nOut, upnp_scratch().acText, xWrite.unOut);
        bDone = upnp_osSyncClose(nOut) && bDone;
        bDone = bDone && upnp_osRename(xTemp.c_str(), sTarget);
        if (bDone)
            return 0;
        (void)upnp_osUnlink(xTemp.c_str());
    }
    // Rather no mapping back than one the daemon did not make.
    LOG_ERROR(pcOp, "Rewriting %s failed\n", pcPath);
    if (!upnp_osUnlink(pcPath))
        LOG_ERROR(pcOp, "Removing %s failed\n", pcPath);
    return -1;
}

namespace {

// Where the stamp of a lease file stands: beside it.
using StampPath = sl::TextBuilder<UPNP_LEASE_PATH_MAX + sizeof kUpnpLeaseStampSuffix>;
constexpr size_t kStampSize = 160;  // two 20-digit numbers, a size and two times

[[nodiscard]] bool stampPath(const char *pcPath, StampPath *px) {
    px->append(pcPath).append(kUpnpLeaseStampSuffix);
    return px->complete();
}

}  // namespace

void upnp_leaseStampWrite(const char *pcPath) {
    StampPath xStamp;
    char acStamp[kStampSize];
    if (!stampPath(pcPath, &xStamp) || !upnp_osFileStamp(pcPath, acStamp, sizeof acStamp))
        return;
    (void)upnp_osUnlink(xStamp.c_str());
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    const int nLike = upnp_osOpenRegular(pcPath, &eKind);
    if (nLike < 0)
        return;
    const int nOut = upnp_osCreateLike(xStamp.c_str(), nLike);
    upnp_osClose(nLike);
    if (nOut < 0)
        return;
    const bool bWritten = upnp_osWriteAll(nOut, acStamp, strlen(acStamp));
    if (!upnp_osSyncClose(nOut) || !bWritten)
        (void)upnp_osUnlink(xStamp.c_str());  // no stamp: the next start keeps the file anew
}

bool upnp_leaseStampTaken(const char *pcPath) {
    StampPath xStamp;
    if (!stampPath(pcPath, &xStamp))
        return false;
    UpnpFileKind eKind = UPNP_FILE_MISSING;
    const int nFd = upnp_osOpenRegular(xStamp.c_str(), &eKind);
    if (nFd < 0)
        return false;
    char acKept[kStampSize];
    const long nRead = upnp_osRead(nFd, acKept, sizeof acKept - 1);
    upnp_osClose(nFd);
    (void)upnp_osUnlink(xStamp.c_str());  // it serves one start
    char acNow[kStampSize];
    if (nRead <= 0 || !upnp_osFileStamp(pcPath, acNow, sizeof acNow))
        return false;
    acKept[nRead] = '\0';
    return strcmp(acKept, acNow) == 0;
}

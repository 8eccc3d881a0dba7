// SPDX-License-Identifier: MIT
#include "conntrack.h"

#include <errno.h>
#include <string.h>

#include "scratch.h"

namespace {

// One direction of a flow: its addresses, protocol and ports.
struct Tuple {
    // An IPv4 address takes the first 4 bytes; readTuple leaves the other 12 zero.
    uint8_t aucSrc[16];
    uint8_t aucDst[16];
    bool bAddresses;
    uint8_t ucProto;
    uint16_t usSrcPort;
    uint16_t usDstPort;
};

// Succeeds only when both addresses were read. A missing protocol or port does not fail it and
// stays 0, as for ICMP flows, which carry no ports.
bool readTuple(NlBytes xTuple, uint8_t ucFamily, Tuple *px) {
    *px = Tuple{};
    NlBytes xIp{}, xProto{}, xValue{};
    if (!upnp_nlFind(xTuple, nf::kTupleIp, &xIp) || !upnp_nlFind(xTuple, nf::kTupleProto, &xProto))
        return false;
    const bool bFour = ucFamily == nf::kFamilyIpv4;
    const uint32_t unLen = bFour ? 4 : 16;
    NlBytes xSrc{}, xDst{};
    // The exact length is required before the copies below, which fill fixed 16-byte arrays.
    px->bAddresses = upnp_nlFind(xIp, bFour ? nf::kIpV4Src : nf::kIpV6Src, &xSrc) && xSrc.unLen == unLen &&
                     upnp_nlFind(xIp, bFour ? nf::kIpV4Dst : nf::kIpV6Dst, &xDst) && xDst.unLen == unLen;
    if (px->bAddresses) {
        memcpy(px->aucSrc, xSrc.puc, unLen);
        memcpy(px->aucDst, xDst.puc, unLen);
    }
    if (upnp_nlFind(xProto, nf::kProtoNum, &xValue) && xValue.unLen == 1)
        px->ucProto = xValue.puc[0];
    if (upnp_nlFind(xProto, nf::kProtoSrcPort, &xValue))
        px->usSrcPort = upnp_nlBe16(xValue);
    if (upnp_nlFind(xProto, nf::kProtoDstPort, &xValue))
        px->usDstPort = upnp_nlBe16(xValue);
    return px->bAddresses;
}

// Carried through the dump's callback. Deletions go out while the dump is still being read, so
// they have a socket of their own and their answers don't mix with its messages.
struct EndContext {
    NlSocket *pxDelete;
    const UpnpMappings *pxMappings;
    uint8_t ucFamily;
    NlWriter *pxBatch;  // deletions not sent yet, all of sequence unSeq
    uint32_t unBatched;
    uint32_t unSeq;
    int32_t nErr;
};

// A flow lacking a part needed for the decision counts as not the daemon's and is left alone.
bool isDaemons(const EndContext &x, NlBytes xPayload) {
    NlBytes xOrig{}, xReply{}, xStatus{};
    Tuple xOut{}, xBack{};
    if (!upnp_nlFind(xPayload, nf::kCtTupleOrig, &xOrig) || !readTuple(xOrig, x.ucFamily, &xOut))
        return false;
    if (x.ucFamily == nf::kFamilyIpv6)
        return upnp_mapIsPinholeFlow(*x.pxMappings, xOut.ucProto, xOut.aucDst, xOut.usDstPort, xOut.aucSrc);
    if (!upnp_nlFind(xPayload, nf::kCtStatus, &xStatus) || (upnp_nlBe32(xStatus) & nf::kStatusDstNat) == 0 ||
        !upnp_nlFind(xPayload, nf::kCtTupleReply, &xReply) || !readTuple(xReply, x.ucFamily, &xBack))
        return false;
    // The answers come from where the destination was translated to.
    UpnpTarget xTarget{};
    // For external port 8080 forwarded to port 80 of a LAN host, the original tuple has
    // destination port 8080 and the reply has that host and port 80 as its source: 8080 goes into
    // the key, host and 80 into the target.
    memcpy(xTarget.aucAddr, xBack.aucSrc, 4);
    xTarget.usPort = xBack.usSrcPort;
    const UpnpMatch eMatch = upnp_mapMatch(*x.pxMappings, upnp_ruleKey(xOut.ucProto, xOut.usDstPort), xTarget);
    return eMatch == UpnpMatch::kSame || eMatch == UpnpMatch::kKeyOnly;
}

// The deletions gathered so far, sent at once; each answered, a flow that
// has changed or ended meanwhile left as it is.
void sendDeletions(EndContext *px) {
    if (px->unBatched == 0)
        return;
    UpnpScratch &xScratch = upnp_scratch();
    // This can run inside the dump's callback, so the answers get a buffer apart from aucDump.
    const int32_t nErr = upnp_nlExchange(px->pxDelete, *px->pxBatch, px->unSeq, px->unBatched, -ENOENT,
                                         xScratch.aucAnswer, sizeof xScratch.aucAnswer, nullptr, nullptr);
    // The first failure is kept, and later batches are still sent.
    if (nErr != 0 && px->nErr == 0)
        px->nErr = nErr;
    px->pxBatch->reset();
    px->unBatched = 0;
}

// The most a deletion takes: its headers, an IPv6 tuple, the id and zone.
constexpr uint32_t kDeletionMax = 256;

// Adds the deletion of one flow, by its original tuple, its id and its
// zone as the kernel sent them, to those to send.
void addDeletion(EndContext *px, NlBytes xPayload) {
    // Sends before a new message is begun, so that no deletion is split or cut short by a full
    // buffer.
    if (px->pxBatch->size() + kDeletionMax > sizeof upnp_scratch().aucDeletions)
        sendDeletions(px);
    // A batch shares one sequence number, taken with its first deletion; unBatched tells the
    // exchange how many answers belong to it.
    if (px->unBatched == 0)
        px->unSeq = upnp_nlNextSeq(px->pxDelete);
    NlBytes xOrig{}, xId{}, xZone{};
    NlWriter &xRequest = *px->pxBatch;
    xRequest.begin(nf::message(nf::kSubsysCtnetlink, nf::kCtDelete), nf::kRequest | nf::kAck, px->unSeq, px->ucFamily);
    (void)upnp_nlFind(xPayload, nf::kCtTupleOrig, &xOrig);
    xRequest.attr(nf::kCtTupleOrig | nf::kAttrNested, xOrig.puc, xOrig.unLen);
    // With the id, the kernel refuses to delete a newer flow that has since taken the same tuple.
    if (upnp_nlFind(xPayload, nf::kCtId, &xId))
        xRequest.attr(nf::kCtId, xId.puc, xId.unLen);
    // The same tuple can exist in several zones; without this one the lookup would use the default
    // zone.
    if (upnp_nlFind(xPayload, nf::kCtZone, &xZone))
        xRequest.attr(nf::kCtZone, xZone.puc, xZone.unLen);
    xRequest.end();
    ++px->unBatched;
}

// Returns true even after a failed deletion, so the dump is read to its end.
bool takeFlow(void *pv, uint16_t usType, uint8_t, NlBytes xPayload) {
    EndContext &x = *static_cast<EndContext *>(pv);
    if (usType == nf::message(nf::kSubsysCtnetlink, nf::kCtNew) && isDaemons(x, xPayload))
        addDeletion(&x, xPayload);
    return true;
}

}  // namespace

int32_t upnp_ctEndFlows(NlSocket *pxDump, NlSocket *pxDelete, uint8_t ucFamily, const UpnpMappings &xMappings,
                        int32_t *pnDeleteErr) {
    UpnpScratch &xScratch = upnp_scratch();
    NlWriter xBatch(xScratch.aucDeletions, sizeof xScratch.aucDeletions);
    EndContext xContext{pxDelete, &xMappings, ucFamily, &xBatch, 0, 0, 0};
    NlWriter xRequest(xScratch.aucRequest, sizeof xScratch.aucRequest);
    const uint32_t unSeq = upnp_nlNextSeq(pxDump);
    xRequest.begin(nf::message(nf::kSubsysCtnetlink, nf::kCtGet), nf::kRequest | nf::kDump, unSeq, ucFamily);
    xRequest.end();
    int32_t nErr = upnp_nlExchange(pxDump, xRequest, unSeq, kUpnpNlDump, 0, xScratch.aucDump, sizeof xScratch.aucDump,
                                   takeFlow, &xContext);
    // Sends the last, partly filled batch, also after a failed dump, so that the flows found until
    // then are still ended.
    sendDeletions(&xContext);
    *pnDeleteErr = xContext.nErr;
    return nErr;
}

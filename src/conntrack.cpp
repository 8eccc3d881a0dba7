// SPDX-License-Identifier: MIT
#include "conntrack.h"

#include <errno.h>
#include <string.h>

#include "scratch.h"

namespace {

// One direction of a flow: its addresses, protocol and ports.
struct Tuple {
    uint8_t aucSrc[16];
    uint8_t aucDst[16];
    bool bAddresses;
    uint8_t ucProto;
    uint16_t usSrcPort;
    uint16_t usDstPort;
};

bool readTuple(NlBytes xTuple, uint8_t ucFamily, Tuple *px) {
    *px = Tuple{};
    NlBytes xIp{}, xProto{}, xValue{};
    if (!upnp_nlFind(xTuple, nf::kTupleIp, &xIp) || !upnp_nlFind(xTuple, nf::kTupleProto, &xProto))
        return false;
    const bool bFour = ucFamily == nf::kFamilyIpv4;
    const uint32_t unLen = bFour ? 4 : 16;
    NlBytes xSrc{}, xDst{};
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

struct EndContext {
    NlSocket *pxDelete;
    const UpnpMappings *pxMappings;
    uint8_t ucFamily;
    uint32_t unEnded;
    int32_t nErr;
};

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
    memcpy(xTarget.aucAddr, xBack.aucSrc, 4);
    xTarget.usPort = xBack.usSrcPort;
    const UpnpMatch eMatch = upnp_mapMatch(*x.pxMappings, upnp_ruleKey(xOut.ucProto, xOut.usDstPort), xTarget);
    return eMatch == UpnpMatch::kSame || eMatch == UpnpMatch::kKeyOnly;
}

// Deletes one flow by its original tuple, its id and its zone, as the
// kernel sent them: a flow that has changed or ended meanwhile is left.
int32_t deleteFlow(EndContext *px, NlBytes xPayload) {
    NlBytes xOrig{}, xId{}, xZone{};
    UpnpScratch &xScratch = upnp_scratch();
    NlWriter xRequest(xScratch.aucRequest, sizeof xScratch.aucRequest);
    const uint32_t unSeq = upnp_nlNextSeq(px->pxDelete);
    xRequest.begin(nf::message(nf::kSubsysCtnetlink, nf::kCtDelete), nf::kRequest | nf::kAck, unSeq, px->ucFamily);
    (void)upnp_nlFind(xPayload, nf::kCtTupleOrig, &xOrig);
    xRequest.attr(nf::kCtTupleOrig | nf::kAttrNested, xOrig.puc, xOrig.unLen);
    if (upnp_nlFind(xPayload, nf::kCtId, &xId))
        xRequest.attr(nf::kCtId, xId.puc, xId.unLen);
    if (upnp_nlFind(xPayload, nf::kCtZone, &xZone))
        xRequest.attr(nf::kCtZone, xZone.puc, xZone.unLen);
    xRequest.end();
    int32_t nErr = upnp_nlExchange(px->pxDelete, xRequest, unSeq, 1, xScratch.aucAnswer, sizeof xScratch.aucAnswer,
                                   nullptr, nullptr);
    return nErr == -ENOENT ? 0 : nErr;
}

bool takeFlow(void *pv, uint16_t usType, uint8_t, NlBytes xPayload) {
    EndContext &x = *static_cast<EndContext *>(pv);
    if (usType != nf::message(nf::kSubsysCtnetlink, nf::kCtNew) || !isDaemons(x, xPayload))
        return true;
    const int32_t nErr = deleteFlow(&x, xPayload);
    if (nErr == 0)
        ++x.unEnded;
    else if (x.nErr == 0)
        x.nErr = nErr;
    return true;
}

}  // namespace

int32_t upnp_ctEndFlows(NlSocket *pxDump, NlSocket *pxDelete, uint8_t ucFamily, const UpnpMappings &xMappings,
                        int32_t *pnDeleteErr, uint32_t *punEnded) {
    EndContext xContext{pxDelete, &xMappings, ucFamily, 0, 0};
    UpnpScratch &xScratch = upnp_scratch();
    NlWriter xRequest(xScratch.aucRequest, sizeof xScratch.aucRequest);
    const uint32_t unSeq = upnp_nlNextSeq(pxDump);
    xRequest.begin(nf::message(nf::kSubsysCtnetlink, nf::kCtGet), nf::kRequest | nf::kDump, unSeq, ucFamily);
    xRequest.end();
    int32_t nErr = upnp_nlExchange(pxDump, xRequest, unSeq, kUpnpNlDump, xScratch.aucDump, sizeof xScratch.aucDump,
                                   takeFlow, &xContext);
    *punEnded = xContext.unEnded;
    *pnDeleteErr = xContext.nErr;
    return nErr;
}

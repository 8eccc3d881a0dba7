// SPDX-License-Identifier: MIT
// The stop's closing, in one pass: list, keep the confirmed leases, flush,
// end the flows; and, before a start's launch, the same for what a daemon
// that ended without the stop left (the leases alone while one runs).
// Which mappings are the daemon's comes from its chains' rules alone, never
// from its lease file or from any text a client wrote.
#include "firewall.h"

#include <errno.h>
#include <string.h>

#include "conf_options.h"
#include "conntrack.h"
#include "iptables.h"
#include "leases.h"
#include "log.h"
#include "mappings.h"
#include "nftables.h"
#include "os.h"
#include "scratch.h"

namespace {

// A chain the daemon may have filled in nftables: its own (family inet,
// tables and chains as its file names them) and those that iptables-nft
// makes for the iptables daemon (ip and ip6, fixed tables).
struct NftPlace {
    uint8_t ucFamily;
    UpnpRole eRole;
    UpnpOption eTable;  // UPNP_OPT_COUNT: the fixed table pcTable
    const char *pcTable;
    UpnpOption eChain;
    const char *pcDefault;
    bool bListed;  // its rules say which mappings or pinholes are the daemon's (all are listed for a rule to flush)
};
constexpr char kIptChainDefault[] = "MINIUPNPD";
constexpr char kIptPostDefault[] = "MINIUPNPD-POSTROUTING";
constexpr NftPlace kNftPlaces[] = {
    {nf::kFamilyInet, UpnpRole::kForward, UPNP_OPT_TABLE, "filter", UPNP_OPT_FORWARD_CHAIN, "miniupnpd", true},
    {nf::kFamilyInet, UpnpRole::kNat, UPNP_OPT_NAT_TABLE, "filter", UPNP_OPT_NAT_CHAIN, "prerouting_miniupnpd", true},
    {nf::kFamilyInet, UpnpRole::kPostrouting, UPNP_OPT_NAT_TABLE, "filter", UPNP_OPT_POSTROUTING_CHAIN,
     "postrouting_miniupnpd", true},
    {nf::kFamilyIpv4, UpnpRole::kForward, UPNP_OPT_COUNT, "filter", UPNP_OPT_FORWARD_CHAIN, kIptChainDefault, false},
    {nf::kFamilyIpv4, UpnpRole::kNat, UPNP_OPT_COUNT, "nat", UPNP_OPT_NAT_CHAIN, kIptChainDefault, true},
    {nf::kFamilyIpv4, UpnpRole::kPostrouting, UPNP_OPT_COUNT, "nat", UPNP_OPT_POSTROUTING_CHAIN, kIptPostDefault, true},
    {nf::kFamilyIpv6, UpnpRole::kForward, UPNP_OPT_COUNT, "filter", UPNP_OPT_FORWARD_CHAIN, kIptChainDefault, true},
};
constexpr size_t kNftPlaceCount = sizeof kNftPlaces / sizeof kNftPlaces[0];

const char *familyName(uint8_t ucFamily) {
    return ucFamily == nf::kFamilyInet ? "inet" : (ucFamily == nf::kFamilyIpv4 ? "ip" : "ip6");
}

// The name an option gives, its default, or null when it was refused.
const char *nameOf(const UpnpOptions &xOptions, UpnpOption eOption, const char *pcDefault) {
    if (xOptions.abRefused[eOption])
        return nullptr;
    return xOptions.abSet[eOption] ? xOptions.asName[eOption] : pcDefault;
}

struct Closer {
    const char *pcOp;
    UpnpMappings *pxMappings;
    UpnpNftChain axChain[kNftPlaceCount];  // pcChain null: a name refused
    bool abFlush[kNftPlaceCount];          // it may hold a rule: listed with one, or not listed
    bool bDaemonMayRun;                    // it may add rules after they were listed
    UpnpChainNames xLegacyNames;
    UpnpLegacy xLegacy;
    bool bLegacy;  // legacy tables are there
    NlSocket xNl;
    bool bNft;  // the kernel has nftables
    int32_t nResult;
};

// What a rule of each role says of the daemon's mappings and pinholes.
void takeRule(void *pv, UpnpRole eRole, const UpnpRule &x) {
    UpnpMappings *pxMap = static_cast<Closer *>(pv)->pxMappings;
    if (x.bComplex)
        return;
    switch (eRole) {
        case UpnpRole::kNat: {
            if (x.eAction != UpnpRule::kDnat)
                return;
            UpnpTarget xTarget{};
            memcpy(xTarget.aucAddr, x.aucTo4, 4);
            xTarget.usPort = x.usToPort != 0 ? x.usToPort : x.usDstPort;
            const bool bShown = x.bTo4 && !x.bTargetHidden;
            upnp_mapAdd(pxMap, upnp_ruleKey(x.ucProto, x.usDstPort), bShown ? &xTarget : nullptr);
            break;
        }
        case UpnpRole::kPostrouting: {
            // The answers of a mapping leave with its external port.
            if (x.eAction != UpnpRule::kMasquerade || !x.bSrc4 || x.usSrcPort == 0)
                return;
            UpnpTarget xTarget{};
            memcpy(xTarget.aucAddr, x.aucSrc4, 4);
            xTarget.usPort = x.usSrcPort;
            upnp_mapShow(pxMap, upnp_ruleKey(x.ucProto, x.usToPort), xTarget);
            break;
        }
        case UpnpRole::kForward:
            if (x.eAction == UpnpRule::kAccept && x.bDst6 && x.usDstPort != 0 &&
                (x.ucProto == kUpnpTcp || x.ucProto == kUpnpUdp))
                upnp_mapAddPinhole(pxMap, x.ucProto, x.aucDst6, x.usDstPort, x.bSrc6 ? x.aucSrc6 : nullptr);
            break;
    }
}

struct RoleOf {
    Closer *pxCloser;
    size_t unPlace;
};

void takeNftRule(void *pv, const UpnpRule &x) {
    const RoleOf &xRole = *static_cast<const RoleOf *>(pv);
    xRole.pxCloser->abFlush[xRole.unPlace] = true;
    if (kNftPlaces[xRole.unPlace].bListed)
        takeRule(xRole.pxCloser, kNftPlaces[xRole.unPlace].eRole, x);
}

// Lists the daemon's chains: those whose rules tell its mappings and
// pinholes, and whether any chain holds a rule to flush (bNatOnly: the nat
// and postrouting chains alone, for a window's targets). False when a
// listing failed; with bReport each failure is logged and reported.
bool listChains(Closer *px, bool bNatOnly, bool bReport) {
    bool bListed = true;
    for (size_t i = 0; i < kNftPlaceCount && px->bNft; ++i) {
        const UpnpNftChain &xChain = px->axChain[i];
        if (xChain.pcChain == nullptr || (bNatOnly && kNftPlaces[i].eRole == UpnpRole::kForward))
            continue;
        RoleOf xRole{px, i};
        int32_t nErr = upnp_nftList(&px->xNl, xChain, takeNftRule, &xRole);
        if (nErr != 0 && upnp_nlUnavailable(nErr)) {
            px->bNft = false;  // no nftables in this kernel: none of its chains is there
        } else if (nErr != 0) {
            px->abFlush[i] = true;  // what it holds is not known
            bListed = false;
            if (bReport)
                LOG_ERROR(px->pcOp, "Listing %s %s %s failed (error %d)\n", familyName(xChain.ucFamily), xChain.pcTable,
                          xChain.pcChain, static_cast<int>(-nErr));
        }
    }
    if (px->bLegacy && upnp_legacyList(px->pcOp, px->xLegacy, px->xLegacyNames, takeRule, px) != 0)
        bListed = false;
    return bListed;
}

bool loadWindow(void *pv, uint32_t, uint32_t) {
    return listChains(static_cast<Closer *>(pv), true, false);
}

// Flushes the chains that may hold a rule (every one of them while the
// daemon may still run), in one batch; where the batch fails, each by
// itself, so that the others are flushed and the failure is named.
void flushChains(Closer *px) {
    UpnpNftChain axFlush[kNftPlaceCount];
    uint32_t unFlush = 0;
    for (size_t i = 0; i < kNftPlaceCount; ++i)
        if (px->axChain[i].pcChain != nullptr && (px->abFlush[i] || px->bDaemonMayRun))
            axFlush[unFlush++] = px->axChain[i];
    int32_t nErr = px->bNft && unFlush > 0 ? upnp_nftFlush(&px->xNl, axFlush, unFlush) : 0;
    if (nErr != 0 && upnp_nlUnavailable(nErr))
        px->bNft = false;
    for (uint32_t i = 0; i < unFlush && nErr != 0 && px->bNft; ++i) {
        const UpnpNftChain &xChain = axFlush[i];
        int32_t nOne = upnp_nftFlush(&px->xNl, &xChain, 1);
        if (nOne != 0 && upnp_nlUnavailable(nOne)) {
            px->bNft = false;
        } else if (nOne != 0) {
            LOG_ERROR(px->pcOp, "Flushing %s %s %s failed (error %d)\n", familyName(xChain.ucFamily), xChain.pcTable,
                      xChain.pcChain, static_cast<int>(-nOne));
            px->nResult = -1;
        }
    }
    if (px->bLegacy && upnp_legacyFlush(px->pcOp, px->xLegacy, px->xLegacyNames) != 0)
        px->nResult = -1;
}

// Ends the flows of the mappings and pinholes. A kernel without its
// connection tracking's netlink keeps its flows until they end or time
// out: nothing can be done there, and nothing is reported.
void endFlows(Closer *px) {
    const UpnpMappings &xMap = *px->pxMappings;
    if (xMap.unMapped == 0 && xMap.unPinholes == 0)
        return;
    NlSocket xDump;
    NlSocket xDelete;
    int32_t nErr = upnp_nlOpen(&xDump);
    if (nErr == 0)
        nErr = upnp_nlOpen(&xDelete);
    int32_t nDeleteErr = 0;
    static constexpr uint8_t kFamilies[] = {nf::kFamilyIpv4, nf::kFamilyIpv6};
    for (uint8_t ucFamily : kFamilies) {
        if (nErr != 0 || (ucFamily == nf::kFamilyIpv4 ? xMap.unMapped : xMap.unPinholes) == 0)
            continue;
        int32_t nFailed = 0;
        nErr = upnp_ctEndFlows(&xDump, &xDelete, ucFamily, xMap, &nFailed);
        if (nErr == -EINTR)  // the table changed while it was read: once more
            nErr = upnp_ctEndFlows(&xDump, &xDelete, ucFamily, xMap, &nFailed);
        if (nDeleteErr == 0)
            nDeleteErr = nFailed;
    }
    upnp_nlClose(&xDump);
    upnp_nlClose(&xDelete);
    if (nErr != 0 && upnp_nlUnavailable(nErr))
        nErr = 0;
    if (nErr != 0 || nDeleteErr != 0) {
        LOG_ERROR(px->pcOp, "Ending the flows of the mappings failed (error %d)\n",
                  static_cast<int>(nErr != 0 ? -nErr : -nDeleteErr));
        px->nResult = -1;
    }
}

void nameChains(Closer *px, const UpnpOptions &xOptions) {
    for (size_t i = 0; i < kNftPlaceCount; ++i) {
        const NftPlace &x = kNftPlaces[i];
        const char *pcTable = x.eTable == UPNP_OPT_COUNT ? x.pcTable : nameOf(xOptions, x.eTable, x.pcTable);
        const char *pcChain = nameOf(xOptions, x.eChain, x.pcDefault);
        px->axChain[i] = UpnpNftChain{x.ucFamily, pcTable, pcTable != nullptr ? pcChain : nullptr};
        // The legacy tables hold the names iptables-nft's do.
        if (x.ucFamily == nf::kFamilyIpv4)
            px->xLegacyNames.apcName[static_cast<int>(x.eRole)] = pcChain;
    }
}

}  // namespace

namespace {

// The chains' names, the legacy tables found and the netlink socket, for
// listing the daemon's chains (and flushing them, bDaemonMayRun as for a
// close).
void openCloser(Closer *px, const char *pcOp, const UpnpOptions &xOptions, bool bDaemonMayRun) {
    px->pcOp = pcOp;
    px->bDaemonMayRun = bDaemonMayRun;
    px->pxMappings = &upnp_scratch().xMappings;
    upnp_mapClear(px->pxMappings);
    nameChains(px, xOptions);
    px->bLegacy = upnp_legacyFind(&px->xLegacy);
    const int32_t nOpen = upnp_nlOpen(&px->xNl);
    px->bNft = nOpen == 0;
    if (nOpen != 0 && !upnp_nlUnavailable(nOpen)) {
        LOG_ERROR(pcOp, "The kernel's netfilter could not be reached (error %d)\n", static_cast<int>(-nOpen));
        px->nResult = -1;
    }
}

}  // namespace

UpnpClose upnp_closeFirewall(const char *pcOp, const UpnpOptions &xOptions, bool bKeepLeases, bool bDaemonMayRun) {
    Closer x{};
    openCloser(&x, pcOp, xOptions, bDaemonMayRun);

    // Mappings that could not be listed cannot have their flows ended, nor
    // their lease lines confirmed: the stop fails, and the lines go.
    if (!listChains(&x, false, true))
        x.nResult = -1;
    UpnpClose xClose{0, 0};
    const char *pcLeases = upnp_leaseFile(xOptions);
    if (bKeepLeases && pcLeases != nullptr) {
        xClose.nLeases = upnp_leaseKeepConfirmed(pcOp, pcLeases, x.pxMappings, loadWindow, &x);
        if (xClose.nLeases == 0)
            upnp_leaseStampWrite(pcLeases);
    }
    flushChains(&x);
    endFlows(&x);
    upnp_nlClose(&x.xNl);
    xClose.nClosed = x.nResult;
    return xClose;
}

int32_t upnp_closeForLaunch(const char *pcOp, const UpnpOptions &xOptions, bool bDaemonDied) {
    const char *pcLeases = upnp_leaseFile(xOptions);
    // A file still as the stop kept it is left as it is.
    const bool bKeep =
        pcLeases != nullptr && upnp_osFileKind(pcLeases) != UPNP_FILE_MISSING && !upnp_leaseStampTaken(pcLeases);
    if (!bKeep && !bDaemonDied)
        return 0;
    Closer x{};
    openCloser(&x, pcOp, xOptions, false);
    // A chain that could not be listed confirms none of its lines.
    (void)listChains(&x, false, true);
    const int32_t nLeases = bKeep ? upnp_leaseKeepConfirmed(pcOp, pcLeases, x.pxMappings, loadWindow, &x) : 0;
    if (bDaemonDied) {
        flushChains(&x);
        endFlows(&x);
    }
    upnp_nlClose(&x.xNl);
    return nLeases;
}

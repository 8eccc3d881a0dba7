// SPDX-License-Identifier: MIT
#include "nftables.h"

#include <errno.h>
#include <string.h>

#include "scratch.h"

namespace {

// What a 32-bit register holds as the rule's expressions run: loaded from
// the packet, from the packet's metadata, or set to a constant.
struct Register {
    // kUnknown is the zero value, so a zeroed Decoder starts with nothing known in any register.
    enum Kind : uint8_t { kUnknown, kPayload, kMeta, kConstant } eKind;
    uint32_t unBase;  // payload: its header; meta: its key
    uint32_t unOffset;
    // In bytes, like unOffset. For a constant it is the length the kernel sent.
    uint32_t unLen;
    // The bytes as sent, zeros behind them. The whole value is kept at the first 32-bit register
    // it occupies, even when it is 16 bytes long.
    uint8_t aucValue[16];  // a constant
};
constexpr int kRegisters = 16;

// The 32-bit register a register number names, or -1: 1 to 4 are the
// 16-byte registers, 8 to 23 the 32-bit ones, over the same space.
int registerIndex(uint32_t unReg) {
    // Register 2 is the second block of 16 bytes and gives index 4, the same as 32-bit register 12
    // (12 - 8), so a value loaded under one name is found under the other.
    if (unReg >= 1 && unReg <= 4)
        return static_cast<int>((unReg - 1) * 4);
    if (unReg >= 8 && unReg < 8 + kRegisters)
        return static_cast<int>(unReg - 8);
    return -1;
}

// The state of one rule's decoding. Expressions talk to each other through registers: one loads, a
// later one compares or translates with what was loaded. What is learnt goes to pxRule.
struct Decoder {
    Register axReg[kRegisters];
    UpnpRule *pxRule;

    // Null for the verdict register and for numbers out of range. An attribute too short for a
    // number reads as 0, which is the verdict register, so it gives null as well.
    Register *reg(NlBytes xValue) {
        int i = registerIndex(upnp_nlBe32(xValue));
        return i < 0 ? nullptr : &axReg[i];
    }

    // Clearing the kind is enough, since the other fields are read only after the kind has been
    // checked.
    void forgetAll() {
        for (Register &x : axReg)
            x.eKind = Register::kUnknown;
    }
};

// A value longer than the room is cut, a shorter one filled up with zeros, so that later
// comparisons of a fixed length read defined bytes.
void copyValue(uint8_t *puc, uint32_t unLen, NlBytes xValue) {
    memset(puc, 0, unLen);
    memcpy(puc, xValue.puc, xValue.unLen < unLen ? xValue.unLen : unLen);
}

// The NFTA_DATA_VALUE inside a data attribute (cmp, immediate).
bool dataValue(NlBytes xData, NlBytes *pxValue) {
    return upnp_nlFind(xData, nf::kDataValue, pxValue);
}

void loadPayload(Decoder *px, NlBytes xData) {
    NlBytes xDreg{}, xBase{}, xOffset{}, xLen{};
    if (!upnp_nlFind(xData, nf::kPayloadDreg, &xDreg) || !upnp_nlFind(xData, nf::kPayloadBase, &xBase) ||
        !upnp_nlFind(xData, nf::kPayloadOffset, &xOffset) || !upnp_nlFind(xData, nf::kPayloadLen, &xLen)) {
        px->forgetAll();  // a payload write, or one the stop cannot read
        return;
    }
    Register *pxReg = px->reg(xDreg);
    if (pxReg == nullptr)
        return;
    *pxReg = Register{Register::kPayload, upnp_nlBe32(xBase), upnp_nlBe32(xOffset), upnp_nlBe32(xLen), {}};
}

void loadMeta(Decoder *px, NlBytes xData) {
    NlBytes xDreg{}, xKey{};
    if (!upnp_nlFind(xData, nf::kMetaDreg, &xDreg) || !upnp_nlFind(xData, nf::kMetaKey, &xKey)) {
        // Without a destination register the expression is not a load, and what it did is not
        // followed: nothing held so far is relied on.
        px->forgetAll();  // a meta write
        return;
    }
    Register *pxReg = px->reg(xDreg);
    if (pxReg != nullptr)
        *pxReg = Register{Register::kMeta, upnp_nlBe32(xKey), 0, 0, {}};
}

// A port is taken from an equality with exactly two bytes. Anything else, such as "not port 80",
// cannot be told as one port, so the rule is marked complex and the port stays as it was.
void setPort(UpnpRule *pxRule, uint16_t *pusPort, NlBytes xValue, bool bEqual) {
    if (!bEqual || xValue.unLen != 2)
        pxRule->bComplex = true;
    else
        *pusPort = upnp_nlBe16(xValue);
}

// The same rule as for ports, with a flag of its own so that an address of all zeros differs from
// one that was not compared.
void setAddress(UpnpRule *pxRule, uint8_t *puc, uint32_t unLen, bool *pbSet, NlBytes xValue, bool bEqual) {
    if (!bEqual || xValue.unLen != unLen) {
        pxRule->bComplex = true;
        return;
    }
    memcpy(puc, xValue.puc, unLen);
    *pbSet = true;
}

// A comparison of a register with a constant: what the rule matches.
void compare(Decoder *px, NlBytes xData) {
    // Gives meaning to a constant by looking at what the register was loaded from. For "tcp dport
    // 8080" the register holds two bytes at offset 2 of the transport header, so 0x1F 0x90 becomes
    // usDstPort 8080.
    NlBytes xSreg{}, xOp{}, xCmpData{}, xValue{};
    if (!upnp_nlFind(xData, nf::kCmpSreg, &xSreg) || !upnp_nlFind(xData, nf::kCmpOp, &xOp) ||
        !upnp_nlFind(xData, nf::kCmpData, &xCmpData) || !dataValue(xCmpData, &xValue))
        return;
    const Register *pxReg = px->reg(xSreg);
    if (pxReg == nullptr)
        return;
    UpnpRule &x = *px->pxRule;
    const bool bEqual = upnp_nlBe32(xOp) == nf::kCmpEq;
    const Register &r = *pxReg;
    // Both keys are single bytes: the transport protocol, and the address family the packet came
    // in with.
    if (r.eKind == Register::kMeta && (r.unBase == nf::kMetaL4proto || r.unBase == nf::kMetaNfproto)) {
        if (!bEqual || xValue.unLen != 1) {
            x.bComplex = true;
        } else if (r.unBase == nf::kMetaL4proto) {
            x.ucProto = xValue.puc[0];
        } else {
            x.ucNfproto = xValue.puc[0];
        }
        return;
    }
    if (r.eKind != Register::kPayload)
        return;  // an interface, a mark: not the stop's business
    // TCP and UDP both begin with the source port at 0 and the destination port at 2, so the
    // protocol need not be known here.
    if (r.unBase == nf::kBaseTransport && r.unLen == 2 && (r.unOffset == 0 || r.unOffset == 2)) {
        setPort(&x, r.unOffset == 2 ? &x.usDstPort : &x.usSrcPort, xValue, bEqual);
    } else if (r.unBase == nf::kBaseNetwork && r.unOffset == 9 && r.unLen == 1) {
        if (!bEqual || xValue.unLen != 1)
            x.bComplex = true;
        else
            x.ucProto = xValue.puc[0];  // IPv4's protocol field
    } else if (r.unBase == nf::kBaseNetwork && r.unLen == 4 && (r.unOffset == 12 || r.unOffset == 16)) {
        // In the IPv4 header the source address is at 12 and the destination at 16, four bytes
        // each.
        if (r.unOffset == 12)
            setAddress(&x, x.aucSrc4, 4, &x.bSrc4, xValue, bEqual);
        else
            setAddress(&x, x.aucDst4, 4, &x.bDst4, xValue, bEqual);
    } else if (r.unBase == nf::kBaseNetwork && r.unLen == 16 && (r.unOffset == 8 || r.unOffset == 24)) {
        // In the IPv6 header the source address is at 8 and the destination at 24. The length of
        // 16 tells these loads from the IPv4 ones, so no family check is needed first.
        if (r.unOffset == 8)
            setAddress(&x, x.aucSrc6, 16, &x.bSrc6, xValue, bEqual);
        else
            setAddress(&x, x.aucDst6, 16, &x.bDst6, xValue, bEqual);
    }
}

void immediate(Decoder *px, NlBytes xData) {
    NlBytes xDreg{}, xImmData{}, xValue{};
    if (!upnp_nlFind(xData, nf::kImmediateDreg, &xDreg) || !upnp_nlFind(xData, nf::kImmediateData, &xImmData))
        return;
    if (upnp_nlBe32(xDreg) == nf::kRegVerdict) {
        NlBytes xVerdict{}, xCode{};
        // An accept counts only while the rule has no other action, so it does not hide a
        // translation found earlier.
        if (upnp_nlFind(xImmData, nf::kDataVerdict, &xVerdict) && upnp_nlFind(xVerdict, nf::kVerdictCode, &xCode) &&
            upnp_nlBe32(xCode) == nf::kVerdictAccept && px->pxRule->eAction == UpnpRule::kNone)
            px->pxRule->eAction = UpnpRule::kAccept;
        return;
    }
    Register *pxReg = px->reg(xDreg);
    if (pxReg == nullptr || !dataValue(xImmData, &xValue))
        return;
    *pxReg = Register{Register::kConstant, 0, 0, xValue.unLen, {}};
    copyValue(pxReg->aucValue, sizeof pxReg->aucValue, xValue);
}

// The constant a NAT attribute's register holds; null when it holds none.
const Register *constantOf(Decoder *px, NlBytes xData, uint16_t usAttr) {
    // Null covers a missing attribute, a register number that names no register, and a register
    // whose content came from the packet or is unknown.
    NlBytes xReg{};
    if (!upnp_nlFind(xData, usAttr, &xReg))
        return nullptr;
    const Register *pxReg = px->reg(xReg);
    return pxReg != nullptr && pxReg->eKind == Register::kConstant ? pxReg : nullptr;
}

// A range whose two ends are different constants: not one target.
bool sameEnds(Decoder *px, NlBytes xData, uint16_t usMin, uint16_t usMax, uint32_t unLen) {
    const Register *pxMin = constantOf(px, xData, usMin);
    const Register *pxMax = constantOf(px, xData, usMax);
    // No constant upper end counts as a single target. An upper end without a known lower one does
    // not, since the two cannot be compared.
    return pxMax == nullptr || (pxMin != nullptr && memcmp(pxMin->aucValue, pxMax->aucValue, unLen) == 0);
}

uint16_t be16Of(const uint8_t *puc) {
    return static_cast<uint16_t>(puc[0] << 8 | puc[1]);
}

// Reads the target from the registers that earlier immediates filled, so it depends on the
// expressions being taken in the rule's order.
void nat(Decoder *px, NlBytes xData) {
    NlBytes xType{}, xFamily{};
    if (!upnp_nlFind(xData, nf::kNatType, &xType) || upnp_nlBe32(xType) != nf::kNatDnat)
        return;  // source translation: not a mapping
    UpnpRule &x = *px->pxRule;
    // Set before the checks below, so a destination translation that cannot be read still shows as
    // one, marked complex and without a target.
    x.eAction = UpnpRule::kDnat;
    const Register *pxAddr = constantOf(px, xData, nf::kNatAddrMin);
    const Register *pxPort = constantOf(px, xData, nf::kNatProtoMin);
    if (!upnp_nlFind(xData, nf::kNatFamily, &xFamily) || upnp_nlBe32(xFamily) != nf::kFamilyIpv4 || pxAddr == nullptr ||
        !sameEnds(px, xData, nf::kNatAddrMin, nf::kNatAddrMax, 4) ||
        !sameEnds(px, xData, nf::kNatProtoMin, nf::kNatProtoMax, 2)) {
        x.bComplex = true;
        return;
    }
    memcpy(x.aucTo4, pxAddr->aucValue, 4);
    x.bTo4 = true;
    // The port is in network byte order: 00 50 gives 80. It is 0 when the rule gives no constant
    // port.
    x.usToPort = pxPort != nullptr ? be16Of(pxPort->aucValue) : 0;
}

void masquerade(Decoder *px, NlBytes xData) {
    UpnpRule &x = *px->pxRule;
    x.eAction = UpnpRule::kMasquerade;
    const Register *pxPort = constantOf(px, xData, nf::kMasqProtoMin);
    // A range of several ports leaves usToPort as it was and does not mark the rule complex.
    if (pxPort != nullptr && sameEnds(px, xData, nf::kMasqProtoMin, nf::kMasqProtoMax, 2))
        x.usToPort = be16Of(pxPort->aucValue);
}

// iptables-nft's compat expressions: the tcp and udp matches (xt_tcp,
// xt_udp: ports in host byte order), and the DNAT and MASQUERADE targets
// (nf_nat_ipv4_multi_range_compat for revision 0, nf_nat_range and
// nf_nat_range2 for 1 and 2: addresses and ports in network byte order).
constexpr uint32_t kNatMapIps = 1;
// Flag bits of a range: the first says that its addresses count, this one that its ports do.
// Fields without their flag are not used.
constexpr uint32_t kNatProtoSpecified = 2;

// Both structures begin with four 16-bit numbers: lowest and highest source port, then lowest and
// highest destination port. unInvAt is where the byte with the inversion flags lies.
void matchPorts(Decoder *px, NlBytes xInfo, uint32_t unInvAt) {
    UpnpRule &x = *px->pxRule;
    // unInvAt is 8 or more, so this check covers the eight bytes of ports too.
    if (xInfo.unLen < unInvAt + 1) {
        x.bComplex = true;
        return;
    }
    uint16_t aus[4];
    memcpy(aus, xInfo.puc, sizeof aus);
    const uint8_t ucInv = xInfo.puc[unInvAt];
    for (int i = 0; i < 2; ++i) {
        const uint16_t usLow = aus[2 * i];
        const uint16_t usHigh = aus[2 * i + 1];
        // Bit 0x01 inverts the source ports, 0x02 the destination ports, the same in both
        // structures.
        const bool bInverted = (ucInv & (i == 0 ? 0x01 : 0x02)) != 0;
        if (usLow == 0 && usHigh == 0xFFFF && !bInverted)
            continue;  // any port
        // 80 to 80 is port 80; 80 to 90, or anything but port 80, is not one port and makes the
        // rule complex.
        if (usLow != usHigh || bInverted)
            x.bComplex = true;
        else
            (i == 0 ? x.usSrcPort : x.usDstPort) = usLow;
    }
}

void compatMatch(Decoder *px, NlBytes xData) {
    NlBytes xName{}, xInfo{};
    if (!upnp_nlFind(xData, nf::kCompatName, &xName) || !upnp_nlFind(xData, nf::kCompatInfo, &xInfo))
        return;
    const bool bTcp = upnp_nlIsText(xName, "tcp");
    if (!bTcp && !upnp_nlIsText(xName, "udp"))
        return;
    // A protocol that an earlier comparison found is kept; the match's name fills it in only when
    // there was none.
    if (px->pxRule->ucProto == 0)
        px->pxRule->ucProto = bTcp ? kUpnpTcp : kUpnpUdp;
    // xt_tcp has three more bytes (the option and two flag masks) between the ports and the
    // inversion flags, xt_udp has none: 8 + 3 = 11 against 8.
    matchPorts(px, xInfo, bTcp ? 11 : 8);
}

void compatTarget(Decoder *px, NlBytes xData) {
    NlBytes xName{}, xRev{}, xInfo{};
    if (!upnp_nlFind(xData, nf::kCompatName, &xName) || !upnp_nlFind(xData, nf::kCompatInfo, &xInfo))
        return;
    const bool bDnat = upnp_nlIsText(xName, "DNAT");
    if (!bDnat && !upnp_nlIsText(xName, "MASQUERADE"))
        return;
    UpnpRule &x = *px->pxRule;
    x.eAction = bDnat ? UpnpRule::kDnat : UpnpRule::kMasquerade;
    // A target without a revision is read as revision 0.
    const uint32_t unRev = upnp_nlFind(xData, nf::kCompatRev, &xRev) ? upnp_nlBe32(xRev) : 0;
    // Where the flags, the two addresses and the two ports are.
    const uint32_t unFlags = unRev == 0 ? 4 : 0;
    // Revision 0 begins with a count of ranges and has 4-byte addresses: flags at 4, addresses at
    // 8 and 12, ports from 16. The later ones begin with the flags and have 16-byte addresses: 4,
    // 20, then ports from 36.
    const uint32_t unAddrMin = unRev == 0 ? 8 : 4;
    const uint32_t unAddrMax = unRev == 0 ? 12 : 20;
    const uint32_t unPortMin = unRev == 0 ? 16 : 36;
    // The two ports take four bytes, so the data must have at least 20 bytes in revision 0 and 40
    // in the others. All reads below stay within that. Revision 0 must also hold exactly one
    // range.
    if (unRev > 2 || xInfo.unLen < unPortMin + 4 || (unRev == 0 && upnp_nlHost32(xInfo, 0) != 1)) {
        x.bComplex = true;
        return;
    }
    const uint32_t unRangeFlags = upnp_nlHost32(xInfo, unFlags);
    const uint8_t *puc = xInfo.puc;
    if ((unRangeFlags & kNatProtoSpecified) != 0) {
        // With different ends the lower port is still stored, but the rule is marked complex.
        if (be16Of(puc + unPortMin) != be16Of(puc + unPortMin + 2))
            x.bComplex = true;
        x.usToPort = be16Of(puc + unPortMin);
    }
    if (!bDnat)
        return;
    // A mapping needs one fixed address: the flag must be set and both ends equal. Four bytes are
    // compared, as an IPv4 address fills only the first four of the wider field.
    if ((unRangeFlags & kNatMapIps) == 0 || memcmp(puc + unAddrMin, puc + unAddrMax, 4) != 0) {
        x.bComplex = true;
        return;
    }
    memcpy(x.aucTo4, puc + unAddrMin, 4);
    x.bTo4 = true;
}

// Ties an expression's name, as the kernel sends it, to the function that reads its data.
struct Expression {
    const char *pcName;
    void (*fnTake)(Decoder *, NlBytes);
};
constexpr Expression kExpressions[] = {
    {"payload", loadPayload}, {"meta", loadMeta},     {"cmp", compare},         {"immediate", immediate}, {"nat", nat},
    {"masq", masquerade},     {"match", compatMatch}, {"target", compatTarget},
};
// Expressions that compare in a way the stop does not read: the rule
// makes no mapping. Any other expression may write a register: what the
// registers held is forgotten.
constexpr const char *kComplex[] = {"lookup", "range", "bitwise", "byteorder", "dynset", "exthdr"};

// A known expression returns early, which lets the registers live on to the next one. For any
// other they are forgotten, even if it writes none, as "counter" does; a nat that relied on them
// then comes out complex rather than with a stale target.
void takeExpression(Decoder *px, NlBytes xName, NlBytes xData) {
    for (const Expression &x : kExpressions)
        if (upnp_nlIsText(xName, x.pcName)) {
            x.fnTake(px, xData);
            return;
        }
    for (const char *pc : kComplex)
        if (upnp_nlIsText(xName, pc))
            px->pxRule->bComplex = true;
    px->forgetAll();
}

// What takeRule needs, passed through the exchange as its context. It lives on the stack of
// upnp_nftList, which outlasts the exchange.
struct ListContext {
    const UpnpNftChain *pxChain;
    UpnpRuleSink fnSink;
    void *pvContext;
};

// Returns true on every path, since false would end the dump with -EBADMSG; messages of other
// types and rules of other chains are just passed over.
bool takeRule(void *pv, uint16_t usType, uint8_t, NlBytes xPayload) {
    const ListContext &x = *static_cast<const ListContext *>(pv);
    if (usType != nf::message(nf::kSubsysNftables, nf::kNftGetRule - 1))  // NFT_MSG_NEWRULE
        return true;
    NlBytes xTable{}, xChain{}, xExpressions{};
    // A kernel that does not filter its dump sends every chain's rules.
    if (!upnp_nlFind(xPayload, nf::kRuleTable, &xTable) || !upnp_nlIsText(xTable, x.pxChain->pcTable) ||
        !upnp_nlFind(xPayload, nf::kRuleChain, &xChain) || !upnp_nlIsText(xChain, x.pxChain->pcChain))
        return true;
    UpnpRule xRule{};
    // A rule without expressions still reaches the sink, with every field zero.
    if (upnp_nlFind(xPayload, nf::kRuleExpressions, &xExpressions))
        upnp_nftDecode(xExpressions, &xRule);
    x.fnSink(x.pvContext, xRule);
    return true;
}

}  // namespace

// The decoder is new for each rule, so no register content passes from one rule to the next.
// *pxRule is added to, not cleared: the caller hands in a zeroed one.
void upnp_nftDecode(NlBytes xExpressions, UpnpRule *pxRule) {
    Decoder xDecoder{};
    xDecoder.pxRule = pxRule;
    NlAttrs xList(xExpressions);
    uint16_t usType = 0;
    NlBytes xElem{};
    while (xList.next(&usType, &xElem)) {
        NlBytes xName{}, xData{};
        if (usType != nf::kListElem || !upnp_nlFind(xElem, nf::kExprName, &xName))
            continue;
        // An expression without data gets an empty run, in which the functions find no attribute,
        // instead of the data of the one before.
        if (!upnp_nlFind(xElem, nf::kExprData, &xData))
            xData = NlBytes{xElem.puc, 0};
        takeExpression(&xDecoder, xName, xData);
    }
    // The expressions behind the malformed one were not read and might have narrowed the rule, so
    // what was decoded cannot be taken as the whole.
    if (xList.broken())
        pxRule->bComplex = true;
}

// Asks for a dump and hands each rule of the chain to fnSink as it arrives. The sink runs while
// the answers lie in aucDump, so it must not call this function or upnp_nftFlush, which use that
// buffer too.
int32_t upnp_nftList(NlSocket *pxSocket, const UpnpNftChain &xChain, UpnpRuleSink fnSink, void *pvContext) {
    UpnpScratch &xScratch = upnp_scratch();
    NlWriter xRequest(xScratch.aucRequest, sizeof xScratch.aucRequest);
    const uint32_t unSeq = upnp_nlNextSeq(pxSocket);
    xRequest.begin(nf::message(nf::kSubsysNftables, nf::kNftGetRule), nf::kRequest | nf::kDump, unSeq, xChain.ucFamily);
    xRequest.attrText(nf::kRuleTable, xChain.pcTable);
    xRequest.attrText(nf::kRuleChain, xChain.pcChain);
    xRequest.end();
    ListContext xContext{&xChain, fnSink, pvContext};
    // With -ENOENT benign, a chain or table that is not there gives 0 without a call of the sink,
    // like an empty chain.
    int32_t nErr = upnp_nlExchange(pxSocket, xRequest, unSeq, kUpnpNlDump, -ENOENT, xScratch.aucDump,
                                   sizeof xScratch.aucDump, takeRule, &xContext);
    return nErr;
}

int32_t upnp_nftFlush(NlSocket *pxSocket, const UpnpNftChain *pxChains, uint32_t unCount) {
    UpnpScratch &xScratch = upnp_scratch();
    // No dump runs now: the dump's buffer holds the batch.
    NlWriter xRequest(xScratch.aucDump, sizeof xScratch.aucDump);
    // All messages of the batch share one number, because the exchange ignores answers with any
    // other.
    const uint32_t unSeq = upnp_nlNextSeq(pxSocket);
    // Changes to nftables go in a batch, committed as one; the kernel
    // acknowledges each deletion, or says why it refused the batch.
    xRequest.begin(nf::kBatchBegin, nf::kRequest, unSeq, nf::kFamilyUnspec, nf::kSubsysNftables);
    xRequest.end();
    for (uint32_t i = 0; i < unCount; ++i) {
        // A deletion that names a table and chain but no rule handle removes every rule of the
        // chain. Only these messages ask for an acknowledgement, so unCount answers are awaited
        // and none for the two batch marks.
        xRequest.begin(nf::message(nf::kSubsysNftables, nf::kNftDelRule), nf::kRequest | nf::kAck, unSeq,
                       pxChains[i].ucFamily);
        xRequest.attrText(nf::kRuleTable, pxChains[i].pcTable);
        xRequest.attrText(nf::kRuleChain, pxChains[i].pcChain);
        xRequest.end();
    }
    xRequest.begin(nf::kBatchEnd, nf::kRequest, unSeq, nf::kFamilyUnspec, nf::kSubsysNftables);
    xRequest.end();
    // One chain alone that is not there is nothing to flush.
    return upnp_nlExchange(pxSocket, xRequest, unSeq, unCount, unCount == 1 ? -ENOENT : 0, xScratch.aucAnswer,
                           sizeof xScratch.aucAnswer, nullptr, nullptr);
}

// The errors taken to mean that the kernel does not offer this interface. Others, such as -ENOENT
// or -ETIMEDOUT, give false, as 0 does.
bool upnp_nlUnavailable(int32_t nErr) {
    return nErr == -EPROTONOSUPPORT || nErr == -EAFNOSUPPORT || nErr == -EOPNOTSUPP || nErr == -EINVAL;
}

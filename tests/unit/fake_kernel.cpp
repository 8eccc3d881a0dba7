// SPDX-License-Identifier: MIT
// The kernel's side of netlink for the tests, written from the kernel's
// own headers (linux/netfilter/*), not from the module's copy of them.
#include "fake_kernel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace nft {

// Builds one netlink attribute. The length counts the 4-byte header and the value but not the
// padding: a 2-byte port gives length 6 in an 8-byte result. The padding lets attributes be joined
// end to end. The length has 16 bits, so a value must stay under 65532 bytes.
Bytes attr(uint16_t usType, const Bytes &xValue) {
    Bytes x(4);
    const uint16_t usLen = static_cast<uint16_t>(4 + xValue.size());
    memcpy(x.data(), &usLen, 2);
    memcpy(x.data() + 2, &usType, 2);
    x.insert(x.end(), xValue.begin(), xValue.end());
    x.resize((x.size() + 3) & ~size_t{3}, 0);
    return x;
}

// The terminating zero is part of the value and counts in the length; textOf takes it off again.
Bytes attrText(uint16_t usType, const std::string &s) {
    Bytes x(s.begin(), s.end());
    x.push_back(0);
    return attr(usType, x);
}

// For the integers that netfilter attributes carry in network order, whatever the host's order is;
// natRange needs host order for its counts and flags and has its own helper.
Bytes be32(uint32_t un) {
    return {static_cast<uint8_t>(un >> 24), static_cast<uint8_t>(un >> 16), static_cast<uint8_t>(un >> 8),
            static_cast<uint8_t>(un)};
}

// Port 8080 becomes 0x1F, 0x90, the order in which a packet holds it, so the result serves both as
// an attribute and as a value to compare with the header.
Bytes be16(uint16_t us) {
    return {static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
}

Bytes ipv4(const std::string &s) {
    Bytes x(4);
    inet_pton(AF_INET, s.c_str(), x.data());
    return x;
}

Bytes ipv6(const std::string &s) {
    Bytes x(16);
    inet_pton(AF_INET6, s.c_str(), x.data());
    return x;
}

namespace {

Bytes join(std::initializer_list<Bytes> l) {
    Bytes x;
    for (const Bytes &y : l)
        x.insert(x.end(), y.begin(), y.end());
    return x;
}

// Sets the flag in the type's high bits that marks a value made of attributes; attrsOf masks it
// off again when it reads a request.
Bytes nested(uint16_t usType, const Bytes &x) {
    return attr(static_cast<uint16_t>(usType | NLA_F_NESTED), x);
}

Bytes data(const Bytes &xValue) {
    return nested(NFTA_DATA_VALUE, xValue);
}

}  // namespace

// Appends one list element: the name, then the data, if there is any. The calls' order is the
// rule's order, so a load must be called before the comparison that reads its register.
Rule &Rule::expression(const std::string &sName, const Bytes &xData) {
    Bytes x = attrText(NFTA_EXPR_NAME, sName);
    if (!xData.empty()) {
        Bytes y = nested(NFTA_EXPR_DATA, xData);
        x.insert(x.end(), y.begin(), y.end());
    }
    Bytes xElem = nested(NFTA_LIST_ELEM, x);
    x_.insert(x_.end(), xElem.begin(), xElem.end());
    return *this;
}

// Loads unLen bytes, from unOffset in the header that unBase selects, into a register for a later
// cmp.
Rule &Rule::payload(uint32_t unBase, uint32_t unOffset, uint32_t unLen, uint32_t unReg) {
    return expression("payload",
                      join({attr(NFTA_PAYLOAD_DREG, be32(unReg)), attr(NFTA_PAYLOAD_BASE, be32(unBase)),
                            attr(NFTA_PAYLOAD_OFFSET, be32(unOffset)), attr(NFTA_PAYLOAD_LEN, be32(unLen))}));
}

Rule &Rule::meta(uint32_t unKey, uint32_t unReg) {
    return expression("meta", join({attr(NFTA_META_DREG, be32(unReg)), attr(NFTA_META_KEY, be32(unKey))}));
}

Rule &Rule::cmp(const Bytes &xValue, uint32_t unOp, uint32_t unReg) {
    return expression("cmp", join({attr(NFTA_CMP_SREG, be32(unReg)), attr(NFTA_CMP_OP, be32(unOp)),
                                   nested(NFTA_CMP_DATA, data(xValue))}));
}

Rule &Rule::immediate(const Bytes &xValue, uint32_t unReg) {
    return expression("immediate",
                      join({attr(NFTA_IMMEDIATE_DREG, be32(unReg)), nested(NFTA_IMMEDIATE_DATA, data(xValue))}));
}

// An accept is an immediate too, but it writes to the verdict register and carries a verdict code
// where the other immediates carry a plain value.
Rule &Rule::accept() {
    Bytes xVerdict = nested(NFTA_DATA_VERDICT, attr(NFTA_VERDICT_CODE, be32(NF_ACCEPT)));
    return expression("immediate",
                      join({attr(NFTA_IMMEDIATE_DREG, be32(NFT_REG_VERDICT)), nested(NFTA_IMMEDIATE_DATA, xVerdict)}));
}

// Takes register numbers, not values: immediates earlier in the rule must have filled them.
// Minimum and maximum name the same register, so the range is one address and one port.
Rule &Rule::dnat(uint32_t unRegAddr, uint32_t unRegPort, uint32_t unFamily) {
    return expression(
        "nat", join({attr(NFTA_NAT_TYPE, be32(NFT_NAT_DNAT)), attr(NFTA_NAT_FAMILY, be32(unFamily)),
                     attr(NFTA_NAT_REG_ADDR_MIN, be32(unRegAddr)), attr(NFTA_NAT_REG_ADDR_MAX, be32(unRegAddr)),
                     attr(NFTA_NAT_REG_PROTO_MIN, be32(unRegPort)), attr(NFTA_NAT_REG_PROTO_MAX, be32(unRegPort)),
                     attr(NFTA_NAT_FLAGS, be32(3))}));
}

Rule &Rule::masq(uint32_t unRegPort) {
    return expression(
        "masq", join({attr(NFTA_MASQ_REG_PROTO_MIN, be32(unRegPort)), attr(NFTA_MASQ_REG_PROTO_MAX, be32(unRegPort))}));
}

// An extension of the older tables in its nf_tables wrapping: name, revision and the extension's
// own structure as raw bytes. The revision decides how a reader must lay out those bytes, so the
// two have to agree.
Rule &Rule::match(const std::string &sName, const Bytes &xInfo, uint32_t unRev) {
    return expression("match", join({attrText(NFTA_MATCH_NAME, sName), attr(NFTA_MATCH_REV, be32(unRev)),
                                     attr(NFTA_MATCH_INFO, xInfo)}));
}

Rule &Rule::target(const std::string &sName, const Bytes &xInfo, uint32_t unRev) {
    return expression("target", join({attrText(NFTA_TARGET_NAME, sName), attr(NFTA_TARGET_REV, be32(unRev)),
                                      attr(NFTA_TARGET_INFO, xInfo)}));
}

Rule &Rule::other(const std::string &sName) {
    return expression(sName, {});
}

// Offset 9 of the IPv4 header is the protocol and offset 2 of the transport header the destination
// port. The interface index 3 is in little-endian host order. Address and port go into registers 1
// and 2 just before dnat reads them.
Rule daemonDnat(uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort) {
    Rule x;
    x.meta(NFT_META_IIF).cmp({3, 0, 0, 0});
    x.payload(NFT_PAYLOAD_NETWORK_HEADER, 9, 1).cmp({ucProto});
    x.payload(NFT_PAYLOAD_TRANSPORT_HEADER, 2, 2).cmp(be16(usExt));
    x.immediate(ipv4(sAddr), 1).immediate(be16(usPort), 2).dnat(1, 2);
    return x;
}

// Offset 16 of the IPv4 header is the destination address. The port is compared ahead of address
// and protocol here, unlike in daemonDnat, so a reader cannot count on one fixed order.
Rule daemonAccept(uint8_t ucProto, const std::string &sAddr, uint16_t usPort) {
    Rule x;
    x.meta(NFT_META_IIF).cmp({3, 0, 0, 0});
    x.payload(NFT_PAYLOAD_TRANSPORT_HEADER, 2, 2).cmp(be16(usPort));
    x.payload(NFT_PAYLOAD_NETWORK_HEADER, 16, 4).cmp(ipv4(sAddr));
    x.payload(NFT_PAYLOAD_NETWORK_HEADER, 9, 1).cmp({ucProto});
    return x.accept();
}

// In the IPv6 header the source stands at offset 8 and the destination at 24, 16 bytes each. An
// empty sSrc leaves out the source comparison, so the rule takes any sender.
Rule daemonPinhole(uint8_t ucProto, const std::string &sDst, uint16_t usPort, const std::string &sSrc) {
    Rule x;
    x.meta(NFT_META_NFPROTO).cmp({NFPROTO_IPV6});
    if (!sSrc.empty())
        x.payload(NFT_PAYLOAD_NETWORK_HEADER, 8, 16).cmp(ipv6(sSrc));
    x.payload(NFT_PAYLOAD_NETWORK_HEADER, 24, 16).cmp(ipv6(sDst));
    x.meta(NFT_META_L4PROTO).cmp({ucProto});
    x.payload(NFT_PAYLOAD_TRANSPORT_HEADER, 2, 2).cmp(be16(usPort));
    return x.accept();
}

namespace {

// struct nf_nat_range2 (revisions 1, 2) or nf_nat_ipv4_multi_range_compat (0).
Bytes natRange(uint32_t unRev, bool bAddr, const std::string &sAddr, uint16_t usPort) {
    // Bit 1 says that the address counts, bit 2 that the port does: both give 3, a port alone
    // gives 2, and port 0 means no port.
    const uint32_t unFlags = (bAddr ? 1U : 0U) | (usPort != 0 ? 2U : 0U);
    Bytes x;
    // Counts and flags of these structures are in host order; only addresses and ports are in
    // network order.
    auto host32 = [&x](uint32_t un) {
        Bytes y(4);
        memcpy(y.data(), &un, 4);
        x.insert(x.end(), y.begin(), y.end());
    };
    Bytes xAddr = bAddr ? ipv4(sAddr) : Bytes(4, 0);
    // Revision 0 starts with the number of ranges, 1, and has room for IPv4 addresses only: 4 + 4
    // + 4 + 4 + 2 + 2 = 20 bytes.
    if (unRev == 0) {
        host32(1);
        host32(unFlags);
        x.insert(x.end(), xAddr.begin(), xAddr.end());
        x.insert(x.end(), xAddr.begin(), xAddr.end());
        Bytes xPort = be16(usPort);
        x.insert(x.end(), xPort.begin(), xPort.end());
        x.insert(x.end(), xPort.begin(), xPort.end());
        return x;
    }
    host32(unFlags);
    // Minimum and maximum address, each in a 16-byte field that could hold IPv6; the IPv4 address
    // takes the first 4 bytes and 12 zeros fill the rest.
    for (int i = 0; i < 2; ++i) {
        x.insert(x.end(), xAddr.begin(), xAddr.end());
        x.insert(x.end(), 12, 0);
    }
    Bytes xPort = be16(usPort);
    x.insert(x.end(), xPort.begin(), xPort.end());
    x.insert(x.end(), xPort.begin(), xPort.end());
    // Revision 1 ends after the ports, at 4 + 32 + 4 = 40 bytes; revision 2 has a base port and
    // padding behind them, which makes 44.
    if (unRev == 2)
        x.insert(x.end(), 4, 0);
    return x;
}

}  // namespace

// The same mapping as daemonDnat in another shape: interface by name, protocol from the packet's
// metadata, a counter in between, and the new address and port inside the target's bytes instead
// of in registers.
Rule iptNftDnat(uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort, uint32_t unRev) {
    Rule x;
    x.meta(NFT_META_IIFNAME).cmp({'w', 'a', 'n', '0', 0, 0, 0, 0});
    x.meta(NFT_META_L4PROTO).cmp({ucProto});
    x.payload(NFT_PAYLOAD_TRANSPORT_HEADER, 2, 2).cmp(be16(usExt));
    x.other("counter");
    return x.target("DNAT", natRange(unRev, true, sAddr, usPort), unRev);
}

// Matches what the inner host sends: offset 12 is the IPv4 source address and transport offset 0
// the source port. The range has no address, so its flags are 2 and only the port usExt is set.
Rule iptNftMasquerade(uint8_t ucProto, const std::string &sAddr, uint16_t usPort, uint16_t usExt) {
    Rule x;
    x.meta(NFT_META_L4PROTO).cmp({ucProto});
    x.payload(NFT_PAYLOAD_NETWORK_HEADER, 12, 4).cmp(ipv4(sAddr));
    x.payload(NFT_PAYLOAD_TRANSPORT_HEADER, 0, 2).cmp(be16(usPort));
    x.other("counter");
    return x.target("MASQUERADE", natRange(0, false, "", usExt), 0);
}

}  // namespace nft

namespace fake {

// A flow from a peer through a port mapping. The original direction goes to the outer port usExt,
// while the reply comes from the inner host and port; that difference between the tuples is what
// shows the mapping.
Flow mappedFlow(const std::string &sName, uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort,
                const std::string &sPeer, uint16_t usPeerPort) {
    Flow x;
    x.sName = sName;
    x.ucProto = ucProto;
    x.sOrigSrc = sPeer;
    x.sOrigDst = "10.0.1.2";
    x.usOrigSport = usPeerPort;
    x.usOrigDport = usExt;
    x.sReplySrc = sAddr;
    x.sReplyDst = sPeer;
    x.usReplySport = usPort;
    x.usReplyDport = usPeerPort;
    x.unStatus = kDstNat | 0x8;  // and confirmed
    return x;
}

namespace {

using nft::Bytes;

Kernel gxKernel;
// Ids are handed out by dumpFlows when a flow is first dumped. resetKernel leaves the counter
// alone, so an id from an earlier test does not come back.
uint32_t gunNextId = 1000;

// The sockets: each one's answers, datagram by datagram. Their numbers
// stay clear of the fake files' (fake_os.cpp, from 100 up, never reused):
// a file and a socket of one number would close each other.
std::map<int, std::deque<Bytes>> gmSockets;
// Also not reset: a number kept from before resetKernel finds no socket and gets -EBADF.
int gnNextFd = 1 << 30;

// The type is held without its flag bits, the value as a copy without header or padding.
struct Attr {
    uint16_t usType;
    Bytes x;
};

// Splits one level of attributes; a nested value stays raw bytes, to be compared whole or split by
// a further call.
std::vector<Attr> attrsOf(const uint8_t *puc, size_t unLen) {
    std::vector<Attr> v;
    size_t i = 0;
    while (i + 4 <= unLen) {
        uint16_t usLen = 0, usType = 0;
        memcpy(&usLen, puc + i, 2);
        memcpy(&usType, puc + i + 2, 2);
        // A length below 4 could not cover its own header, and a length of 0 would keep the loop
        // in place. What was read before the bad attribute is still returned.
        if (usLen < 4 || i + usLen > unLen)
            break;
        v.push_back({static_cast<uint16_t>(usType & NLA_TYPE_MASK), Bytes(puc + i + 4, puc + i + usLen)});
        i += (usLen + 3U) & ~3U;
    }
    return v;
}

// The first attribute of a type wins. The empty optional keeps an absent attribute apart from one
// with an empty value, which deleteFlow needs for id and zone.
std::optional<Bytes> find(const std::vector<Attr> &v, uint16_t usType) {
    for (const Attr &x : v)
        if (x.usType == usType)
            return x.x;
    return std::nullopt;
}

// Drops the last byte unseen, so the sender must include the terminating zero. An absent name and
// an empty one both give an empty string.
std::string textOf(const std::optional<Bytes> &o) {
    if (!o || o->empty())
        return "";
    return std::string(o->begin(), o->end() - 1);
}

std::string familyName(uint8_t uc) {
    return uc == NFPROTO_INET ? "inet" : uc == NFPROTO_IPV4 ? "ip" : uc == NFPROTO_IPV6 ? "ip6" : "?";
}

// The length covers both headers, 16 + 4 bytes, and the payload. Payloads are built from padded
// attributes, so the total is a multiple of 4 and queueDump can join messages without filling.
Bytes message(uint16_t usType, uint16_t usFlags, uint32_t unSeq, uint8_t ucFamily, const Bytes &xPayload) {
    Bytes x(sizeof(nlmsghdr) + sizeof(nfgenmsg));
    nlmsghdr xHeader{static_cast<uint32_t>(x.size() + xPayload.size()), usType, usFlags, unSeq, 0};
    memcpy(x.data(), &xHeader, sizeof xHeader);
    nfgenmsg xGen{ucFamily, NFNETLINK_V0, 0};
    memcpy(x.data() + sizeof xHeader, &xGen, sizeof xGen);
    x.insert(x.end(), xPayload.begin(), xPayload.end());
    return x;
}

// nCode is 0 for an acknowledgement or a negative errno. The request's sequence number and header
// are returned with it, so that the sender can tell which of its messages is meant.
Bytes errorMessage(int nCode, const nlmsghdr &xAbout) {
    Bytes x(sizeof(nlmsghdr) + sizeof(nlmsgerr));
    nlmsghdr xHeader{static_cast<uint32_t>(x.size()), NLMSG_ERROR, 0, xAbout.nlmsg_seq, 0};
    nlmsgerr xErr{};
    xErr.error = nCode;
    xErr.msg = xAbout;
    memcpy(x.data(), &xHeader, sizeof xHeader);
    memcpy(x.data() + sizeof xHeader, &xErr, sizeof xErr);
    return x;
}

// The 4 zero bytes after the header are the dump's final status, 0 for success.
Bytes doneMessage(uint32_t unSeq, uint16_t usFlags = NLM_F_MULTI) {
    Bytes x(sizeof(nlmsghdr) + 4, 0);
    nlmsghdr xHeader{static_cast<uint32_t>(x.size()), NLMSG_DONE, usFlags, unSeq, 0};
    memcpy(x.data(), &xHeader, sizeof xHeader);
    return x;
}

// A dump's messages packed into datagrams of at most unDatagram bytes.
void queueDump(int nFd, const std::vector<Bytes> &vMessages, uint32_t unSeq) {
    Bytes xDatagram;
    for (const Bytes &x : vMessages) {
        // Sends off what is collected before the next message would pass the limit. With a limit
        // of 100, messages of 60, 30 and 40 bytes give 90 and then 40. A message larger than the
        // limit goes out alone, never split.
        if (!xDatagram.empty() && xDatagram.size() + x.size() > gxKernel.unDatagram) {
            gmSockets[nFd].push_back(xDatagram);
            xDatagram.clear();
        }
        xDatagram.insert(xDatagram.end(), x.begin(), x.end());
    }
    // Runs for an empty dump too, so the reader still gets one datagram that tells it the list has
    // ended.
    Bytes xDone = doneMessage(unSeq);
    xDatagram.insert(xDatagram.end(), xDone.begin(), xDone.end());
    gmSockets[nFd].push_back(xDatagram);
}

ChainKey chainOf(uint8_t ucFamily, const std::vector<Attr> &v) {
    return ChainKey{ucFamily, textOf(find(v, NFTA_RULE_TABLE)), textOf(find(v, NFTA_RULE_CHAIN))};
}

void listRules(int nFd, const nlmsghdr &xHeader, uint8_t ucFamily, const std::vector<Attr> &v) {
    const ChainKey xKey = chainOf(ucFamily, v);
    gxKernel.vLog.push_back("list " + familyName(ucFamily) + " " + std::get<1>(xKey) + " " + std::get<2>(xKey));
    // Scripted codes are positive errno values; they are negated on the way out. The listing is
    // already in the log by then, so a failed one is recorded as well.
    auto itErr = gxKernel.mListErrors.find(xKey);
    if (itErr != gxKernel.mListErrors.end()) {
        gmSockets[nFd].push_back(errorMessage(-itErr->second, xHeader));
        return;
    }
    std::vector<Bytes> vMessages;
    // A chain that does not exist gives an empty list and no error, whereas flushCode answers
    // -ENOENT for it.
    auto it = gxKernel.mChains.find(xKey);
    // Handles are counted anew in each listing, from 2 in the order of the rules, so they tell a
    // position and do not identify a rule across listings.
    uint64_t ulHandle = 2;
    if (it != gxKernel.mChains.end())
        for (const Bytes &xRule : it->second) {
            Bytes xPayload = nft::attrText(NFTA_RULE_TABLE, std::get<1>(xKey));
            for (const Bytes &y : {nft::attrText(NFTA_RULE_CHAIN, std::get<2>(xKey)),
                                   nft::attr(NFTA_RULE_HANDLE, {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(ulHandle++)}),
                                   nft::attr(NFTA_RULE_EXPRESSIONS | NLA_F_NESTED, xRule)})
                xPayload.insert(xPayload.end(), y.begin(), y.end());
            vMessages.push_back(message(NFNL_SUBSYS_NFTABLES << 8 | NFT_MSG_NEWRULE, NLM_F_MULTI, xHeader.nlmsg_seq,
                                        ucFamily, xPayload));
        }
    queueDump(nFd, vMessages, xHeader.nlmsg_seq);
}

// The deletions of one batch: applied all, or none where one is refused
// (the kernel answers the refused ones, each with its code).
struct Deletion {
    // Kept because the answer is sent only at the end of the batch and must still quote this
    // request.
    nlmsghdr xHeader;
    ChainKey xKey;
};
// One list for all sockets, so batches of two sockets must not overlap. The begin message empties
// it, deletions fill it and the end message applies it.
std::vector<Deletion> gvBatch;

std::string nameOf(const ChainKey &x) {
    return familyName(std::get<0>(x)) + " " + std::get<1>(x) + " " + std::get<2>(x);
}

// A missing chain takes precedence over a scripted error for the same key. Returns 0 or a negative
// errno, ready for errorMessage.
int flushCode(const ChainKey &xKey) {
    if (gxKernel.mChains.count(xKey) == 0)
        return -ENOENT;
    auto itErr = gxKernel.mFlushErrors.find(xKey);
    return itErr != gxKernel.mFlushErrors.end() ? -itErr->second : 0;
}

void commitBatch(int nFd) {
    // Refusals are looked for over the whole batch first, because the logging and answers below
    // depend on them. With three deletions of which the second names a missing chain, only that
    // one is logged and answered, and all rules stay.
    bool bRefused = false;
    for (const Deletion &x : gvBatch)
        bRefused = bRefused || flushCode(x.xKey) != 0;
    for (const Deletion &x : gvBatch) {
        const int nCode = flushCode(x.xKey);
        if (nCode == -ENOENT)
            gxKernel.vLog.push_back("flush? " + nameOf(x.xKey));
        else if (nCode != 0)
            gxKernel.vLog.push_back("flush failed " + nameOf(x.xKey));
        else if (!bRefused)
            gxKernel.vLog.push_back("flush " + nameOf(x.xKey));
        if (nCode != 0)
            gmSockets[nFd].push_back(errorMessage(nCode, x.xHeader));
        else if (!bRefused)
            gmSockets[nFd].push_back(errorMessage(0, x.xHeader));
    }
    // Empties the chains but keeps their keys, so a second flush of the same chain succeeds and a
    // listing finds no rules.
    if (!bRefused)
        for (const Deletion &x : gvBatch)
            gxKernel.mChains[x.xKey].clear();
    gvBatch.clear();
}

// A flow's tuple as the kernel nests it.
Bytes tupleOf(uint8_t ucFamily, uint8_t ucProto, const std::string &sSrc, const std::string &sDst, uint16_t usSport,
              uint16_t usDport) {
    // Any family other than AF_INET is written as IPv6.
    const bool bFour = ucFamily == AF_INET;
    Bytes xIp = nft::attr(bFour ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, bFour ? nft::ipv4(sSrc) : nft::ipv6(sSrc));
    Bytes y = nft::attr(bFour ? CTA_IP_V4_DST : CTA_IP_V6_DST, bFour ? nft::ipv4(sDst) : nft::ipv6(sDst));
    xIp.insert(xIp.end(), y.begin(), y.end());
    Bytes xProto = nft::attr(CTA_PROTO_NUM, {ucProto});
    for (const Bytes &z :
         {nft::attr(CTA_PROTO_SRC_PORT, nft::be16(usSport)), nft::attr(CTA_PROTO_DST_PORT, nft::be16(usDport))})
        xProto.insert(xProto.end(), z.begin(), z.end());
    Bytes x = nft::attr(CTA_TUPLE_IP | NLA_F_NESTED, xIp);
    y = nft::attr(CTA_TUPLE_PROTO | NLA_F_NESTED, xProto);
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// Used for the dump and for the comparison in deleteFlow, so a tuple sent back exactly as it was
// dumped matches.
Bytes origOf(const Flow &x) {
    return tupleOf(x.ucFamily, x.ucProto, x.sOrigSrc, x.sOrigDst, x.usOrigSport, x.usOrigDport);
}

void dumpFlows(int nFd, const nlmsghdr &xHeader, uint8_t ucFamily) {
    gxKernel.vLog.push_back("dump flows " + std::to_string(ucFamily));
    if (gxKernel.nDumpError != 0) {
        gmSockets[nFd].push_back(errorMessage(-gxKernel.nDumpError, xHeader));
        return;
    }
    // Each dump uses up one interruption: with 2 set, the first two dumps are marked and the third
    // is not. The mark sits on the flow messages, so a dump without any flow shows none.
    const bool bInterrupted = gxKernel.nInterruptedDumps > 0;
    if (bInterrupted)
        --gxKernel.nInterruptedDumps;
    std::vector<Bytes> vMessages;
    for (Flow &x : gxKernel.vFlows) {
        // AF_UNSPEC asks for the flows of all families.
        if (x.ucFamily != ucFamily && ucFamily != AF_UNSPEC)
            continue;
        // Stored in the kernel's own flow, hence the non-const loop variable: later dumps show the
        // same id and deleteFlow can compare with it.
        if (x.unId == 0)
            x.unId = gunNextId++;
        Bytes xPayload = nft::attr(CTA_TUPLE_ORIG | NLA_F_NESTED, origOf(x));
        for (const Bytes &y :
             {nft::attr(CTA_TUPLE_REPLY | NLA_F_NESTED,
                        tupleOf(x.ucFamily, x.ucProto, x.sReplySrc, x.sReplyDst, x.usReplySport, x.usReplyDport)),
              nft::attr(CTA_STATUS, nft::be32(x.unStatus)), nft::attr(CTA_ID, nft::be32(x.unId))})
            xPayload.insert(xPayload.end(), y.begin(), y.end());
        // The zone is sent only where the flow has one; a flow without a zone differs from one in
        // zone 0.
        if (x.oZone) {
            Bytes y = nft::attr(CTA_ZONE, nft::be16(*x.oZone));
            xPayload.insert(xPayload.end(), y.begin(), y.end());
        }
        vMessages.push_back(message(NFNL_SUBSYS_CTNETLINK << 8 | IPCTNL_MSG_CT_NEW,
                                    NLM_F_MULTI | (bInterrupted ? NLM_F_DUMP_INTR : 0), xHeader.nlmsg_seq, x.ucFamily,
                                    xPayload));
    }
    queueDump(nFd, vMessages, xHeader.nlmsg_seq);
}

void deleteFlow(int nFd, const nlmsghdr &xHeader, const std::vector<Attr> &v) {
    auto oOrig = find(v, CTA_TUPLE_ORIG);
    auto oId = find(v, CTA_ID);
    // Stays in place when the request has no original tuple or no flow fits it.
    int nCode = -ENOENT;
    std::string sName = "?";
    if (gxKernel.nDeleteError != 0) {
        nCode = -gxKernel.nDeleteError;
    } else if (oOrig) {
        for (auto it = gxKernel.vFlows.begin(); it != gxKernel.vFlows.end(); ++it) {
            // The tuple is compared byte for byte, including the order of attributes and the
            // nested flags. The id is optional, but a wrong one rules the flow out, as when
            // another flow has since taken the same tuple.
            if (origOf(*it) != *oOrig || (oId && *oId != nft::be32(it->unId)))
                continue;
            auto oZone = find(v, CTA_ZONE);
            // Both must lack a zone or both must name the same one. A request that leaves out the
            // zone of a zoned flow therefore ends with -ENOENT.
            if ((it->oZone.has_value() != oZone.has_value()) || (oZone && *oZone != nft::be16(*it->oZone)))
                continue;
            // Copied before the erase, which destroys the flow and makes the iterator unusable;
            // the loop must end right after it.
            sName = it->sName;
            gxKernel.vFlows.erase(it);
            nCode = 0;
            break;
        }
    }
    gxKernel.vLog.push_back("delete flow " + sName + (nCode == 0 ? "" : " failed"));
    gmSockets[nFd].push_back(errorMessage(nCode, xHeader));
}

void take(int nFd, const nlmsghdr &xHeader, const uint8_t *pucBody, size_t unBody) {
    // Too short for the netfilter header: dropped without an answer.
    if (unBody < sizeof(nfgenmsg))
        return;
    nfgenmsg xGen{};
    memcpy(&xGen, pucBody, sizeof xGen);
    const std::vector<Attr> v = attrsOf(pucBody + sizeof xGen, unBody - sizeof xGen);
    // The type's high byte is the subsystem and the low byte the message. The two batch marks are
    // compared as whole types below, ahead of this split.
    const uint16_t usSubsys = xHeader.nlmsg_type >> 8;
    const uint16_t usMsg = xHeader.nlmsg_type & 0xFF;
    if (xHeader.nlmsg_type == NFNL_MSG_BATCH_BEGIN) {
        // Drops deletions left from a batch that was never ended.
        gvBatch.clear();
        return;
    }
    if (xHeader.nlmsg_type == NFNL_MSG_BATCH_END) {
        commitBatch(nFd);
        return;
    }
    const bool bNft = usSubsys == NFNL_SUBSYS_NFTABLES;
    // A subsystem that is switched off refuses each request with -EINVAL. Deletions then never
    // reach the batch, so its end message changes nothing.
    if ((bNft && !gxKernel.bNftables) || (usSubsys == NFNL_SUBSYS_CTNETLINK && !gxKernel.bConntrack)) {
        gmSockets[nFd].push_back(errorMessage(-EINVAL, xHeader));
        return;
    }
    // NLM_F_DUMP is made of two bits, and both must be set; a request for a single rule falls
    // through to -EOPNOTSUPP. A deletion is only noted here, and as no handle is read from it, it
    // stands for the whole chain.
    if (bNft && usMsg == NFT_MSG_GETRULE && (xHeader.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP)
        listRules(nFd, xHeader, xGen.nfgen_family, v);
    else if (bNft && usMsg == NFT_MSG_DELRULE)
        gvBatch.push_back({xHeader, chainOf(xGen.nfgen_family, v)});
    else if (usSubsys == NFNL_SUBSYS_CTNETLINK && usMsg == IPCTNL_MSG_CT_GET)
        dumpFlows(nFd, xHeader, xGen.nfgen_family);
    else if (usSubsys == NFNL_SUBSYS_CTNETLINK && usMsg == IPCTNL_MSG_CT_DELETE)
        deleteFlow(nFd, xHeader, v);
    else
        gmSockets[nFd].push_back(errorMessage(-EOPNOTSUPP, xHeader));
}

}  // namespace

void Kernel::nftRouter() {
    // Each chain holds a rule that maps nothing (a counter), so that each
    // has something to flush.
    for (const ChainKey &x : {kInetForward, kInetNat, kInetPost})
        addRule(x, nft::Rule().other("counter"));
}

// The reference stays good over resetKernel, which assigns to the same object.
Kernel &kernel() {
    return gxKernel;
}

// The assignment has to come before nftRouter, or it would wipe the chains again. Sockets still
// open are forgotten together with their unread answers.
void resetKernel() {
    gxKernel = Kernel{};
    gxKernel.nftRouter();
    gmSockets.clear();
    gvBatch.clear();
}

// Returns a negative errno on failure and does not count the socket then.
int kernelOpen() {
    if (gxKernel.nSocketError != 0)
        return -gxKernel.nSocketError;
    ++gxKernel.nOpenSockets;
    // The lookup alone creates the empty queue, and its presence is what makes the number valid
    // for sending, receiving and closing.
    gmSockets[gnNextFd];
    return gnNextFd++;
}

// Handles the messages before it returns, so the answers are queued by the time the caller first
// receives. One call may carry a whole batch: begin, deletions and end.
long kernelSend(int nFd, const void *pv, unsigned long unLen) {
    if (gmSockets.count(nFd) == 0)
        return -EBADF;
    const uint8_t *puc = static_cast<const uint8_t *>(pv);
    size_t i = 0;
    // With bNoAnswer the bytes count as sent but nothing is read from them: no state changes, and
    // the next receive runs into -EAGAIN.
    while (i + sizeof(nlmsghdr) <= unLen && !gxKernel.bNoAnswer) {
        nlmsghdr xHeader{};
        memcpy(&xHeader, puc + i, sizeof xHeader);
        // A length below the header's own size would make the body length below wrap around to a
        // huge value.
        if (xHeader.nlmsg_len < sizeof xHeader || i + xHeader.nlmsg_len > unLen)
            break;
        take(nFd, xHeader, puc + i + sizeof xHeader, xHeader.nlmsg_len - sizeof xHeader);
        i += (xHeader.nlmsg_len + 3U) & ~3U;
    }
    return static_cast<long>(unLen);
}

long kernelReceive(int nFd, void *pv, unsigned long unSize) {
    auto it = gmSockets.find(nFd);
    if (it == gmSockets.end())
        return -EBADF;
    if (it->second.empty())
        return -EAGAIN;  // the socket's wait ran out
    Bytes x = it->second.front();
    it->second.pop_front();
    // Copies no more than fits but returns the datagram's full length, so a caller can notice a
    // cut: 5000 bytes into a buffer of 4096 return 5000. The rest is lost, as the datagram has
    // left the queue.
    memcpy(pv, x.data(), std::min<size_t>(unSize, x.size()));
    return static_cast<long>(x.size());
}

// False means that the number is no open socket here, which includes a second close; the count of
// open sockets then stays as it is.
bool kernelClose(int nFd) {
    if (gmSockets.erase(nFd) == 0)
        return false;
    --gxKernel.nOpenSockets;
    return true;
}

}  // namespace fake

// SPDX-License-Identifier: MIT
// The kernel's netlink numbers that the closer speaks: the message and
// attribute headers, nfnetlink, nf_tables and ctnetlink. They are the
// kernel's user interface (linux/netlink.h, linux/netfilter/*.h), stable
// by the kernel's own rule; they are written out here so that the module
// builds against any C library's headers, a small one's included.
#pragma once

#include <stdint.h>

namespace nf {

// linux/netlink.h
inline constexpr int kNetlinkNetfilter = 12;  // NETLINK_NETFILTER
struct MsgHeader {                            // struct nlmsghdr, host byte order
    uint32_t unLen;
    uint16_t usType;
    uint16_t usFlags;
    uint32_t unSeq;
    uint32_t unPid;
};
static_assert(sizeof(MsgHeader) == 16, "struct nlmsghdr");
struct AttrHeader {  // struct nlattr, host byte order
    uint16_t usLen;
    uint16_t usType;
};
static_assert(sizeof(AttrHeader) == 4, "struct nlattr");
inline constexpr uint16_t kRequest = 0x1;        // NLM_F_REQUEST
inline constexpr uint16_t kMulti = 0x2;          // NLM_F_MULTI
inline constexpr uint16_t kAck = 0x4;            // NLM_F_ACK
inline constexpr uint16_t kDumpIntr = 0x10;      // NLM_F_DUMP_INTR
inline constexpr uint16_t kDump = 0x300;         // NLM_F_ROOT | NLM_F_MATCH
inline constexpr uint16_t kMsgError = 0x2;       // NLMSG_ERROR
inline constexpr uint16_t kMsgDone = 0x3;        // NLMSG_DONE
inline constexpr uint16_t kAttrNested = 0x8000;  // NLA_F_NESTED
inline constexpr uint16_t kAttrTypeMask = 0x3FFF;
inline constexpr uint32_t align4(uint32_t un) {
    return (un + 3U) & ~3U;
}

// linux/netfilter/nfnetlink.h: every message begins with this.
struct GenHeader {  // struct nfgenmsg
    uint8_t ucFamily;
    uint8_t ucVersion;
    uint16_t usResId;  // network byte order
};
static_assert(sizeof(GenHeader) == 4, "struct nfgenmsg");
inline constexpr uint16_t kSubsysCtnetlink = 1;
inline constexpr uint16_t kSubsysNftables = 10;
inline constexpr uint16_t kBatchBegin = 0x10;  // NFNL_MSG_BATCH_BEGIN
inline constexpr uint16_t kBatchEnd = 0x11;    // NFNL_MSG_BATCH_END
inline constexpr uint16_t message(uint16_t usSubsys, uint16_t usMsg) {
    return static_cast<uint16_t>(usSubsys << 8 | usMsg);
}

// Address families of nfgenmsg (NFPROTO_*, AF_*).
inline constexpr uint8_t kFamilyUnspec = 0;
inline constexpr uint8_t kFamilyInet = 1;   // NFPROTO_INET
inline constexpr uint8_t kFamilyIpv4 = 2;   // NFPROTO_IPV4, AF_INET
inline constexpr uint8_t kFamilyIpv6 = 10;  // NFPROTO_IPV6, AF_INET6

// linux/netfilter/nf_tables.h
inline constexpr uint16_t kNftGetRule = 7;                                                  // NFT_MSG_GETRULE
inline constexpr uint16_t kNftDelRule = 8;                                                  // NFT_MSG_DELRULE
enum : uint16_t { kRuleTable = 1, kRuleChain = 2, kRuleHandle = 3, kRuleExpressions = 4 };  // NFTA_RULE_*
inline constexpr uint16_t kListElem = 1;                                                    // NFTA_LIST_ELEM
enum : uint16_t { kExprName = 1, kExprData = 2 };                                           // NFTA_EXPR_*
enum : uint16_t { kDataValue = 1, kDataVerdict = 2 };                                       // NFTA_DATA_*
inline constexpr uint16_t kVerdictCode = 1;                                                 // NFTA_VERDICT_CODE
inline constexpr uint32_t kVerdictAccept = 1;                                               // NF_ACCEPT
enum : uint16_t { kPayloadDreg = 1, kPayloadBase = 2, kPayloadOffset = 3, kPayloadLen = 4 };
enum : uint32_t { kBaseNetwork = 1, kBaseTransport = 2 };  // NFT_PAYLOAD_*_HEADER
enum : uint16_t { kMetaDreg = 1, kMetaKey = 2 };
enum : uint32_t { kMetaNfproto = 15, kMetaL4proto = 16 };  // NFT_META_*
enum : uint16_t { kCmpSreg = 1, kCmpOp = 2, kCmpData = 3 };
inline constexpr uint32_t kCmpEq = 0;  // NFT_CMP_EQ
enum : uint16_t { kImmediateDreg = 1, kImmediateData = 2 };
enum : uint16_t { kNatType = 1, kNatFamily = 2, kNatAddrMin = 3, kNatAddrMax = 4, kNatProtoMin = 5, kNatProtoMax = 6 };
inline constexpr uint32_t kNatDnat = 1;  // NFT_NAT_DNAT
inline constexpr uint32_t kNatSnat = 0;  // NFT_NAT_SNAT
enum : uint16_t { kMasqFlags = 1, kMasqProtoMin = 2, kMasqProtoMax = 3 };
enum : uint16_t { kCompatName = 1, kCompatRev = 2, kCompatInfo = 3 };  // NFTA_MATCH_*, NFTA_TARGET_*
// Registers: the verdict, four 16-byte ones (1-4) and sixteen 32-bit ones
// (8-23) over the same space.
inline constexpr uint32_t kRegVerdict = 0;

// linux/netfilter/nfnetlink_conntrack.h
inline constexpr uint16_t kCtNew = 0;     // IPCTNL_MSG_CT_NEW
inline constexpr uint16_t kCtGet = 1;     // IPCTNL_MSG_CT_GET
inline constexpr uint16_t kCtDelete = 2;  // IPCTNL_MSG_CT_DELETE
enum : uint16_t { kCtTupleOrig = 1, kCtTupleReply = 2, kCtStatus = 3, kCtId = 12, kCtZone = 18 };  // CTA_*
enum : uint16_t { kTupleIp = 1, kTupleProto = 2 };                                                 // CTA_TUPLE_*
enum : uint16_t { kIpV4Src = 1, kIpV4Dst = 2, kIpV6Src = 3, kIpV6Dst = 4 };                        // CTA_IP_*
enum : uint16_t { kProtoNum = 1, kProtoSrcPort = 2, kProtoDstPort = 3 };                           // CTA_PROTO_*
inline constexpr uint32_t kStatusDstNat = 1U << 5;                                                 // IPS_DST_NAT

}  // namespace nf

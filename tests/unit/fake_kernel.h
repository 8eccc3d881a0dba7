// SPDX-License-Identifier: MIT
// A kernel's netfilter as the module reaches it through netlink, for the
// unit tests and the fuzzer: nftables chains holding rules (each an
// expression list as the kernel sends it) and a connection-tracking table.
// It reads the module's requests with a parser of its own and answers as
// the kernel does: dumps in datagrams of at most unDatagram bytes, an
// acknowledgement or an error code for each change. Every request is
// recorded.
//
// The rules are built the way the daemons build theirs (nft::Rule): the
// expressions of Debian's miniupnpd-nftables 2.3.1 and of iptables-nft
// 1.8.9, as `nft --debug=netlink` shows them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace nft {

using Bytes = std::vector<uint8_t>;

// One attribute: its type and value, padded as netlink pads.
Bytes attr(uint16_t usType, const Bytes &xValue);
Bytes attrText(uint16_t usType, const std::string &s);
Bytes be32(uint32_t un);
Bytes be16(uint16_t us);
Bytes ipv4(const std::string &s);
Bytes ipv6(const std::string &s);

// A rule's expression list (NFTA_RULE_EXPRESSIONS), expression by
// expression. Registers are numbered as nft numbers them: 1 to 4.
class Rule {
  public:
    Rule &payload(uint32_t unBase, uint32_t unOffset, uint32_t unLen, uint32_t unReg = 1);
    Rule &meta(uint32_t unKey, uint32_t unReg = 1);
    Rule &cmp(const Bytes &xValue, uint32_t unOp = 0, uint32_t unReg = 1);
    Rule &immediate(const Bytes &xValue, uint32_t unReg);
    Rule &accept();
    Rule &dnat(uint32_t unRegAddr, uint32_t unRegPort, uint32_t unFamily = 2);
    Rule &masq(uint32_t unRegPort);
    Rule &match(const std::string &sName, const Bytes &xInfo, uint32_t unRev = 0);
    Rule &target(const std::string &sName, const Bytes &xInfo, uint32_t unRev);
    Rule &other(const std::string &sName);  // an expression the stop does not read (counter, lookup...)
    const Bytes &bytes() const { return x_; }

  private:
    Rule &expression(const std::string &sName, const Bytes &xData);
    Bytes x_;
};

// The rules of the daemons.
Rule daemonDnat(uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort);
Rule daemonAccept(uint8_t ucProto, const std::string &sAddr, uint16_t usPort);
Rule daemonPinhole(uint8_t ucProto, const std::string &sDst, uint16_t usPort, const std::string &sSrc = "");
Rule iptNftDnat(uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort, uint32_t unRev = 2);
Rule iptNftMasquerade(uint8_t ucProto, const std::string &sAddr, uint16_t usPort, uint16_t usExt);

}  // namespace nft

namespace fake {

// A tracked flow: its original and reply tuples, status bits, id, zone.
struct Flow {
    uint8_t ucFamily = 2;  // 2 or 10
    uint8_t ucProto = 6;
    std::string sOrigSrc, sOrigDst, sReplySrc, sReplyDst;
    uint16_t usOrigSport = 0, usOrigDport = 0, usReplySport = 0, usReplyDport = 0;
    uint32_t unStatus = 0;
    uint32_t unId = 0;
    std::optional<uint16_t> oZone;
    std::string sName;  // for the tests' messages
};
inline constexpr uint32_t kDstNat = 0x20;
inline constexpr uint32_t kSrcNat = 0x10;

// A flow from a WAN peer to a mapping (ext) that the router sent to addr:port.
Flow mappedFlow(const std::string &sName, uint8_t ucProto, uint16_t usExt, const std::string &sAddr, uint16_t usPort,
                const std::string &sPeer = "10.0.1.1", uint16_t usPeerPort = 45000);

using ChainKey = std::tuple<uint8_t, std::string, std::string>;  // family, table, chain

struct Kernel {
    // What it is.
    int nSocketError = 0;   // the socket call's errno (EPROTONOSUPPORT: no netlink)
    bool bNftables = true;  // false: requests to nftables answer EINVAL
    bool bConntrack = true;
    std::map<ChainKey, std::vector<nft::Bytes>> mChains;  // the rules, in order
    std::vector<Flow> vFlows;
    uint32_t unDatagram = 4096;  // the most bytes a dump's datagram holds
    // Faults.
    std::map<ChainKey, int> mListErrors;   // errno of a chain's dump
    std::map<ChainKey, int> mFlushErrors;  // errno of a chain's flush
    int nDumpError = 0;                    // errno of every conntrack dump
    int nDeleteError = 0;                  // errno of every flow deletion
    int nInterruptedDumps = 0;             // conntrack dumps marked as changed while they ran
    bool bNoAnswer = false;                // requests get no answer (a receive times out)
    // What happened: "list inet filter x", "flush inet filter x" (the chain
    // was there), "flush? ..." (it was not), "dump flows 2", "delete flow NAME".
    std::vector<std::string> vLog;
    int nOpenSockets = 0;
    size_t unLogTaken = 0;  // entries of vLog the host's events have

    // Default: an nftables router with the daemon's three chains, each
    // holding a rule that maps nothing.
    void nftRouter();
    void addRule(const ChainKey &x, const nft::Rule &xRule) { mChains[x].push_back(xRule.bytes()); }
};

Kernel &kernel();
void resetKernel();

// The seam's netlink, answered by the kernel above.
int kernelOpen();
long kernelSend(int nFd, const void *pv, unsigned long unLen);
long kernelReceive(int nFd, void *pv, unsigned long unSize);
bool kernelClose(int nFd);  // false: not one of its sockets

inline const ChainKey kInetForward{1, "filter", "miniupnpd"};
inline const ChainKey kInetNat{1, "filter", "prerouting_miniupnpd"};
inline const ChainKey kInetPost{1, "filter", "postrouting_miniupnpd"};
inline const ChainKey kIpForward{2, "filter", "MINIUPNPD"};
inline const ChainKey kIpNat{2, "nat", "MINIUPNPD"};
inline const ChainKey kIpPost{2, "nat", "MINIUPNPD-POSTROUTING"};
inline const ChainKey kIp6Forward{10, "filter", "MINIUPNPD"};

}  // namespace fake

// SPDX-License-Identifier: MIT
// What one firewall rule of the daemon's chains says, as far as the stop
// needs it: the packets it matches and what it does with them. Decoded
// from the kernel's own structures (nftables) or the tool's saved rule
// words (legacy iptables), never from text a LAN client wrote: a
// description or comment is skipped whole.
#pragma once

#include <stdint.h>

inline constexpr uint8_t kUpnpTcp = 6;
inline constexpr uint8_t kUpnpUdp = 17;

struct UpnpRule {
    uint8_t ucProto;     // 6 or 17 when the rule matches one; 0 otherwise
    uint8_t ucNfproto;   // 2 (IPv4) or 10 (IPv6) when the rule matches one; 0 otherwise
    uint16_t usDstPort;  // 0: not matched on one port
    uint16_t usSrcPort;
    uint8_t aucSrc4[4];
    uint8_t aucDst4[4];
    uint8_t aucSrc6[16];
    uint8_t aucDst6[16];
    bool bSrc4, bDst4, bSrc6, bDst6;
    // The rule also matches something the stop does not read exactly
    // (an inverted or ranged port, a set): it makes no mapping.
    bool bComplex;

    enum Action : uint8_t { kNone, kAccept, kDnat, kMasquerade } eAction;
    // DNAT: the address and port the packets are sent to (the port 0 when
    // the rule keeps the destination port); masquerade: the port the
    // source is given.
    uint8_t aucTo4[4];
    bool bTo4;
    uint16_t usToPort;
    // DNAT whose target the rule does not show (a target revision the
    // tool cannot print): the mapping's key alone is known.
    bool bTargetHidden;
};

// The mapping key of a rule: protocol and port, 0 when it has none.
[[nodiscard]] inline uint32_t upnp_ruleKey(uint8_t ucProto, uint16_t usPort) {
    if (usPort == 0 || (ucProto != kUpnpTcp && ucProto != kUpnpUdp))
        return 0;
    return (ucProto == kUpnpUdp ? 0x10000U : 0U) | usPort;
}

// SPDX-License-Identifier: MIT
// The daemon's nftables chains through the kernel's netlink interface:
// their rules listed and decoded, and the chains flushed. No nft program
// and no rule text is involved: names go to the kernel as they are, and
// what a rule does is read from its expressions.
#pragma once

#include <stdint.h>

#include "netlink.h"
#include "rules.h"

// One chain: its family (nf::kFamilyInet, kFamilyIpv4, kFamilyIpv6), table
// and chain names.
struct UpnpNftChain {
    uint8_t ucFamily;
    const char *pcTable;
    const char *pcChain;
};

using UpnpRuleSink = void (*)(void *pvContext, const UpnpRule &xRule);

// Lists the chain's rules in order, each decoded and given to fnSink. 0
// when listed (a missing table or chain holds none); otherwise the
// negative errno.
[[nodiscard]] int32_t upnp_nftList(NlSocket *pxSocket, const UpnpNftChain &xChain, UpnpRuleSink fnSink,
                                   void *pvContext);

// Deletes every rule of the chains, in one batch (each commit of nftables
// waits for the kernel's readers, so one is cheaper than several). 0 when
// flushed, or for one chain when its table or the chain is not there;
// otherwise the negative errno, and the batch changed nothing.
[[nodiscard]] int32_t upnp_nftFlush(NlSocket *pxSocket, const UpnpNftChain *pxChains, uint32_t unCount);

// True for the errno of a kernel without nftables (or without netfilter's
// netlink): nothing of the daemon can be in its tables.
[[nodiscard]] bool upnp_nlUnavailable(int32_t nErr);

// Decodes one rule's NFTA_RULE_EXPRESSIONS. Exposed for the tests.
void upnp_nftDecode(NlBytes xExpressions, UpnpRule *pxRule);

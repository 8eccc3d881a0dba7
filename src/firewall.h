// SPDX-License-Identifier: MIT
// Closing what the daemon opened: the rules in its firewall chains, which
// it never removes itself when it is killed, and the tracked flows of its
// mappings, which would go on being forwarded without any rule.
#pragma once

#include <stdint.h>

#include "options.h"

// Flushes the daemon's chains, named as in xOptions or by default, with
// every firewall tool found (nft; iptables-nft and iptables-legacy, or
// iptables; their ip6tables), each chain even when another failed; then,
// where conntrack is found, deletes the tracked flows of the mappings
// (from the lease file, or else from the nat chain before its flush). 0
// when everything that exists was closed (a missing tool or chain has
// nothing to close); -1, logged, when a step failed or a name could not be
// given to a tool.
[[nodiscard]] int32_t upnp_closeFirewall(const char *pcOp, const UpnpOptions &xOptions);

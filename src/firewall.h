// SPDX-License-Identifier: MIT
// Closing what the daemon opened: the rules in its firewall chains, which
// it never removes itself when it is killed, the tracked flows of its
// mappings and pinholes, which would go on being forwarded without any
// rule, and the lines of its lease file that it did not write itself.
#pragma once

#include <stdint.h>

#include "conf_options.h"

// What a close did: nClosed 0 when every chain that may hold the daemon's
// rules was flushed and every flow of its mappings ended (a kernel or a
// router without an interface has nothing there to close), -1 when a step
// failed (each failure logged); nLeases the lease file's rewrite, 0 or -1
// (logged).
struct UpnpClose {
    int32_t nClosed;
    int32_t nLeases;
};

// Lists the daemon's chains (nftables through netlink, its own and
// iptables-nft's; the legacy tables through their tools), which alone say
// which mappings and pinholes are the daemon's; with bKeepLeases rewrites
// its lease file to the lines they confirm, and stamps it; flushes every chain that holds
// a rule (bDaemonMayRun: every chain, since a daemon that was not killed
// may add rules after the listing), each even when another failed; then
// ends the flows of those mappings and pinholes.
[[nodiscard]] UpnpClose upnp_closeFirewall(const char *pcOp, const UpnpOptions &xOptions, bool bKeepLeases,
                                           bool bDaemonMayRun);

// Before a launch, what a daemon that ended without the stop (killed from
// outside, a crash, a power loss) left: the lease file, with every line
// its clients' descriptions wrote, kept to the lines that the daemon's
// chains, as they are now, confirm (a file still as a stop kept it, its
// stamp taken by upnp_leaseStampTaken, is left as it is); and with
// bDaemonDied (its pid file stands and no miniupnpd runs) the chains
// flushed and the flows of their mappings and pinholes ended, so that the
// new daemon restores the mappings onto the WAN its file now names. A
// listing, a flush or the flows' end that failed is logged, and the launch
// goes on. 0 when there is no lease file or it was left or rewritten; -1
// (logged) when it could not be rewritten, and was then removed or (logged
// too) could not be.
[[nodiscard]] int32_t upnp_closeForLaunch(const char *pcOp, const UpnpOptions &xOptions, bool bDaemonDied);

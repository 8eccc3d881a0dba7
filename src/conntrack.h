// SPDX-License-Identifier: MIT
// The tracked flows of the daemon's mappings and pinholes, ended through
// the kernel's connection-tracking netlink interface: one dump of the flow
// table of a family, and one deletion, by its own tuple and id, for each
// flow that the daemon's rules let in. No process is started, whatever the
// number of mappings or flows.
#pragma once

#include <stdint.h>

#include "mappings.h"
#include "netlink.h"

// Which flows are the daemon's:
// - IPv4: flows whose destination the router translated (IPS_DST_NAT) to a
//   mapping's target, on the mapping's protocol and external port (or on
//   its key alone where no rule shows the target). The router's own
//   connections, masqueraded outbound flows and other forwards stay.
// - IPv6: flows to a pinhole's address and port, on its protocol, from
//   its remote host where it names one.
// 0 when the table was read, otherwise the dump's negative errno;
// *pnDeleteErr the first deletion's that failed (0: every such flow was
// ended, or had ended by itself).
[[nodiscard]] int32_t upnp_ctEndFlows(NlSocket *pxDump, NlSocket *pxDelete, uint8_t ucFamily,
                                      const UpnpMappings &xMappings, int32_t *pnDeleteErr);

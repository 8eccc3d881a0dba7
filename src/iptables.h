// SPDX-License-Identifier: MIT
// The legacy interface (ip_tables, ip6_tables), which has no netlink: the
// daemon's chains there are listed and flushed with the router's iptables
// tools, by the scripts of src/sh. A listed rule is read word by word as
// the tool saves it; a quoted word (a comment) is skipped whole.
#pragma once

#include <stdint.h>

#include "rules.h"

// The daemon's chains of one backend, by what they hold.
enum class UpnpRole { kForward, kNat, kPostrouting };
struct UpnpChainNames {
    const char *apcName[3];  // indexed by UpnpRole; null: refused when read
};

// The legacy tables of this network namespace and the tools that reach
// them (iptables-legacy, or plain iptables where no variant is installed).
struct UpnpLegacy {
    bool bNat;      // ip_tables' nat table is there
    bool bFilter;   // its filter table
    bool bFilter6;  // ip6_tables' filter table
    bool bAssumed;  // /proc/net could not be read: the tables may be there
    const char *pcTool;
    const char *pcTool6;
};

// Fills pxLegacy: false when no legacy table is there, so that no chain of
// the daemon can be (where /proc/net cannot be read, every table counts as
// there).
[[nodiscard]] bool upnp_legacyFind(UpnpLegacy *pxLegacy);

// True for a program in one of the commands' search folders.
[[nodiscard]] bool upnp_hasTool(const char *pcTool);

using UpnpRoleSink = void (*)(void *pvContext, UpnpRole eRole, const UpnpRule &xRule);

// Lists the rules of the nat and postrouting chains (ip_tables' nat) and
// of the forward chain (ip6_tables' filter: the pinholes), each decoded
// and given to fnSink. 0, or -1 (logged) when a table could not be listed.
[[nodiscard]] int32_t upnp_legacyList(const char *pcOp, const UpnpLegacy &xLegacy, const UpnpChainNames &xNames,
                                      UpnpRoleSink fnSink, void *pvContext);

// Flushes the daemon's chains in the tables that are there. 0 when each
// was flushed or is not there; -1 (logged) when a flush failed, no tool
// can reach a table that is there, or a name cannot be given to the tool.
[[nodiscard]] int32_t upnp_legacyFlush(const char *pcOp, const UpnpLegacy &xLegacy, const UpnpChainNames &xNames);

// Decodes one rule as the tool's -S prints it, after "-A CHAIN ". Exposed
// for the tests.
void upnp_legacyDecode(const char *pcRule, bool bSix, UpnpRule *pxRule);

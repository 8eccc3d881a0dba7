// SPDX-License-Identifier: MIT
// The daemon's own options that its stop needs: the names of its firewall
// tables and chains, and its lease files (IPv4 mappings, IPv6 pinholes).
// Read from the configuration file itself, as the daemon reads them.
#pragma once

#include <stdint.h>

#include "buffers.h"

enum UpnpOption {
    UPNP_OPT_TABLE,                             // upnp_table_name
    UPNP_OPT_NAT_TABLE,                         // upnp_nat_table_name
    UPNP_OPT_FORWARD_CHAIN,                     // upnp_forward_chain
    UPNP_OPT_NAT_CHAIN,                         // upnp_nat_chain
    UPNP_OPT_POSTROUTING_CHAIN,                 // upnp_nat_postrouting_chain
    UPNP_OPT_NAME_COUNT,                        // the options above name a table or a chain
    UPNP_OPT_LEASE_FILE = UPNP_OPT_NAME_COUNT,  // lease_file
    UPNP_OPT_LEASE_FILE6,                       // lease_file6
    UPNP_OPT_COUNT
};
inline constexpr int kUpnpLeaseFiles = UPNP_OPT_COUNT - UPNP_OPT_LEASE_FILE;

struct UpnpOptions {
    char asName[UPNP_OPT_NAME_COUNT][UPNP_FIREWALL_NAME_MAX + 1];
    // Each path as the daemon opens it once it runs in "/": a relative
    // one taken from there.
    char asLeaseFile[kUpnpLeaseFiles][UPNP_LEASE_PATH_MAX + 2];
    bool abSet[UPNP_OPT_COUNT];      // set in the file, and taken
    bool abRefused[UPNP_OPT_COUNT];  // set in the file, and refused
};

// The option's key as the daemon spells it.
[[nodiscard]] const char *upnp_optionKey(UpnpOption eOption);

// Fills pxOptions from the configuration file. 0 when it was read, or
// when there is none (the daemon's defaults hold); -1, logged, when what
// stands there is not a regular file or cannot be read, or when a value
// was refused: a name that is empty, holds a control byte or is longer
// than UPNP_FIREWALL_NAME_MAX (what nftables takes), or a lease file path
// that holds a control byte or is longer than UPNP_LEASE_PATH_MAX.
[[nodiscard]] int32_t upnp_readDaemonOptions(const char *pcOp, UpnpOptions *pxOptions);

// The lease file the options name (UPNP_OPT_LEASE_FILE or
// UPNP_OPT_LEASE_FILE6), or null when they name none.
[[nodiscard]] inline const char *upnp_leaseFile(const UpnpOptions &xOptions, UpnpOption eFile = UPNP_OPT_LEASE_FILE) {
    const char *pcPath = xOptions.asLeaseFile[eFile - UPNP_OPT_LEASE_FILE];
    return xOptions.abSet[eFile] && pcPath[0] != '\0' ? pcPath : nullptr;
}

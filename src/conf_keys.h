// SPDX-License-Identifier: MIT
// Every line of the daemon's file that the module edits (conf_edits) or
// reads (conf_options), by its key as the daemon spells it: one table.
#pragma once

// The WAN line's key as a literal too: the read-back's command line is
// built from it.
#define UPNP_EXT_IFNAME_KEY "ext_ifname"

enum UpnpConfKey {
    // edited by the module
    UPNP_KEY_EXT_IFNAME,
    UPNP_KEY_LISTENING_IP,
    UPNP_KEY_ALLOW,  // the head of the allow line
    // read by the stop, in the order of UpnpOption
    UPNP_KEY_TABLE,
    UPNP_KEY_NAT_TABLE,
    UPNP_KEY_FORWARD_CHAIN,
    UPNP_KEY_NAT_CHAIN,
    UPNP_KEY_POSTROUTING_CHAIN,
    UPNP_KEY_LEASE_FILE,
    UPNP_KEY_LEASE_FILE6,
    UPNP_KEY_COUNT
};
inline constexpr int kUpnpFirstOptionKey = UPNP_KEY_TABLE;

inline constexpr const char *kUpnpConfKeys[UPNP_KEY_COUNT] = {
    UPNP_EXT_IFNAME_KEY,  "listening_ip",   "allow 1024-65535",           "upnp_table_name", "upnp_nat_table_name",
    "upnp_forward_chain", "upnp_nat_chain", "upnp_nat_postrouting_chain", "lease_file",      "lease_file6",
};

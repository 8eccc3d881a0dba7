// SPDX-License-Identifier: MIT
// Sizes of the module's own buffers, tied to the host's fields they meet.
#pragma once

#include "host.h"

enum {
    UPNP_CMD_SIZE = 1024,          // a command line, and a line read back
    UPNP_SCRIPT_SIZE = 128,        // the sed script of an edit, within its command line
    UPNP_VALUE_SIZE = 1024,        // a parameter value
    UPNP_SWITCH_SIZE = 256,        // the enable switch
    UPNP_IPV4_TEXT_SIZE = 16,      // a dotted IPv4 address, 15 characters at most
    UPNP_IFNAME_MAX = 15,          // characters of an interface name
    UPNP_FIREWALL_NAME_MAX = 255,  // characters of a firewall table or chain name (nftables' limit)
    UPNP_XTABLES_NAME_MAX = 28,    // characters of a chain name the legacy tables can hold
    UPNP_LEASE_PATH_MAX = 255,     // characters of the daemon's lease file path
    UPNP_OPTION_LINE_SIZE = 320,   // the part of an option line that can hold a value taken
    UPNP_DAEMON_LINE_MAX = 1023,   // the daemon reads its file in pieces of this many characters
    UPNP_FILE_CHUNK_SIZE = 1024,   // one read of the configuration file (its frame ends before any command)
    UPNP_LEASE_CHUNK_SIZE = 256,   // one read of the lease file
    UPNP_LEASE_HEAD_SIZE = 96,     // what a lease line holds before its description
    UPNP_PATH_SIZE = 256,          // a path the module follows links to, 255 characters at most
    UPNP_LINK_HOPS_MAX = 8,        // links followed from the configuration's path
    UPNP_TIMESTAMP_SIZE = 50,      // the console line's time stamp
    UPNP_LOG_HEADER_SIZE = 256,    // the console line's header
};

static_assert(+UPNP_CMD_SIZE == SCAPI_CMD_MAX + 1, "a command line fills what scapi_spawn takes");
static_assert(+UPNP_VALUE_SIZE == +HELP_PARAM_VALUE_SIZE, "a value buffer holds a whole parameter value");
static_assert(+UPNP_SWITCH_SIZE == +HELP_GET_VALUE_OUT_SIZE, "help_getValue writes the whole switch buffer");

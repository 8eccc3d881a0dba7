// SPDX-License-Identifier: MIT
// What the daemon leaves behind when it is killed: the rules in its own
// firewall chains, which it never removes itself, and its pid file.
#pragma once

#include <stdint.h>

// Empties the daemon's chains (nftables, and iptables and ip6tables), as
// named in its configuration file or by default. 0 when every chain that
// exists was emptied (a missing tool or chain has nothing to empty); -1
// when a flush failed or a name in the file was refused.
[[nodiscard]] int32_t upnp_flushFirewall(const char *pcOp);

// Removes the daemon's pid file, so that a relaunch never takes a reused
// or unreaped PID for a running daemon. 0, or -1 when the command failed.
[[nodiscard]] int32_t upnp_removePidFile(const char *pcOp);
